/*
 * Defines the application surface state and a reset that also sets g_ApplicationWidth and
 * g_ApplicationHeight, which the platform header declares, to -1; the other values match their
 * initialisers here.
 */
#include "texture/app_surface.h"

int32_t g_ApplicationSurface = APPLICATION_SURFACE_NONE;
bool g_NewApplicationSize = false;
int32_t g_NewApplicationWidth = -1;
int32_t g_NewApplicationHeight = -1;
bool g_Application_Surface_Autodraw = true;
int32_t g_CurrentViewSurfaceTexture = -1;

void AppSurface_Reset() {
    g_ApplicationSurface = APPLICATION_SURFACE_NONE;
    g_ApplicationWidth = -1;
    g_ApplicationHeight = -1;
    g_NewApplicationSize = false;
    g_NewApplicationWidth = -1;
    g_NewApplicationHeight = -1;
    g_Application_Surface_Autodraw = true;
    g_CurrentViewSurfaceTexture = -1;
}
