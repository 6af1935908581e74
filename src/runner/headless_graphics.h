// The GL context of a run without a window: a headless EGL context on Mesa
// (llvmpipe when there is no GPU), made when the device starts and released
// when it ends.
#pragma once

#include <cstdint>

// Makes the context at the given size and installs it for the device; false
// (drawing then stays off) when EGL offers none.
bool HeadlessGraphics_Open(int32_t width, int32_t height);
// Uninstalls and releases the context, when one was made.
void HeadlessGraphics_Close();
bool HeadlessGraphics_IsOpen();
