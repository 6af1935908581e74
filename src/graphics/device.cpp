#include "graphics/device.h"

int32_t g_DeviceOpenWidth = 0;
int32_t g_DeviceOpenHeight = 0;
uint32_t g_DeviceScreenFlags = 0;
bool g_DeviceOpen = false;

// Drawing is not part of this build yet: opening the device records what it was
// asked for and draws nothing.
bool GR_D3D_Init(void* /*window*/, int32_t width, int32_t height, uint32_t flags) {
    g_DeviceOpenWidth = width;
    g_DeviceOpenHeight = height;
    g_DeviceScreenFlags = flags;
    g_DeviceOpen = true;
    return true;
}

void GR_D3D_End() { g_DeviceOpen = false; }

bool GR_D3D_Start_Frame() { return g_DeviceOpen; }

void FINALIZE_Graphics_Display() {}

namespace Graphics {
void EndInit() {}
}

namespace RenderStateManager {
// There are no render states to save until drawing is built.
void SaveStates() {}
}
