// The GL context of a run without a window: a headless EGL context on Mesa
// (llvmpipe when there is no GPU), made when the device starts and released
// when it ends.
#pragma once

#include <cstdint>

// Whether a headless run makes its context (on unless switched off, as tests of
// the runner alone do).
extern bool g_HeadlessGraphics;
// The largest side of a headless context: the size comes from the game file.
constexpr int32_t kHeadlessMaxSide = 4096;

// Makes the context at the given size (each side clamped to 1 .. the largest) and installs it for the device; false
// (drawing then stays off) when EGL offers none.
bool HeadlessGraphics_Open(int32_t width, int32_t height);
// Uninstalls and releases the context, when one was made.
void HeadlessGraphics_Close();
bool HeadlessGraphics_IsOpen();
