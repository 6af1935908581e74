/*
 * Gives the shared drawing state its start values, before options or scripts change them.
 */
#include "graphics/graphics_state.h"

bool g_QuickDrawStale = true;
float GR_Depth = 0.0f;
uint32_t Draw_Color = 0xFF000000u;
uint32_t g_InitialDrawColor = 0xFF000000u;
float Draw_Alpha = 1.0f;
float g_CoordFixScaleX = 1.0f;
float g_CoordFixScaleY = 1.0f;
int32_t g_SleepMargin = 10;
bool g_bManualClear = false;
