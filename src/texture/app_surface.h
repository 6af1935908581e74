// The application surface: the render target the game draws into, and its size.
#pragma once

// The application surface's size (g_ApplicationWidth, g_ApplicationHeight) is
// the platform's: the window sets it.
#include "platform/device.h"

#include <cstdint>

// No application surface yet.
constexpr int32_t APPLICATION_SURFACE_NONE = static_cast<int32_t>(0xFEEEDEADu);

extern int32_t g_ApplicationSurface;
extern bool g_NewApplicationSize;
extern int32_t g_NewApplicationWidth;
extern int32_t g_NewApplicationHeight;
extern bool g_Application_Surface_Autodraw;
// The texture of the current view's surface; -1 none.
extern int32_t g_CurrentViewSurfaceTexture;

// Puts every setting above back to its value before the first run.
void AppSurface_Reset();
