// The graphics device as start-up and shutdown see it.
#pragma once

#include <cstdint>

// Opens the graphics device for the window at the given size and screen flags;
// false when it cannot be opened.
bool GR_D3D_Init(void* window, int32_t width, int32_t height, uint32_t flags);
// Releases the device's resources at shutdown.
void GR_D3D_End();
// Begins a graphics frame when the device is ready; the result says whether it was.
bool GR_D3D_Start_Frame();
// Shutdown hook of the display.
void FINALIZE_Graphics_Display();

// The size and screen flags the device was opened with.
extern int32_t g_DeviceOpenWidth;
extern int32_t g_DeviceOpenHeight;
extern uint32_t g_DeviceScreenFlags;
extern bool g_DeviceOpen;

namespace Graphics {
void EndInit();
}

namespace RenderStateManager {
// Saves the current render and sampler states as the ones to return to.
void SaveStates();
}
