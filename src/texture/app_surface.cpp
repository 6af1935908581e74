#include "texture/app_surface.h"

int32_t g_ApplicationSurface = APPLICATION_SURFACE_NONE;
bool g_NewApplicationSize = false;
int32_t g_NewApplicationWidth = -1;
int32_t g_NewApplicationHeight = -1;
bool g_Application_Surface_Autodraw = true;
int32_t g_CurrentViewSurfaceTexture = -1;
