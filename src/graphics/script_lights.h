// The script-side copy of the eight lights, the lighting switch and the ambient
// colour as scripts last set them, so that they can be read back. The renderer's
// own light state (builtin_shaders.*) is what drawing uses.
#pragma once

#include <cstdint>

constexpr int32_t kScriptLightCount = 8;

// Directional light: the negated unit direction and 1; all 0 for a point light.
extern float g_Light_Direction[kScriptLightCount][4];
// Point light: x, y, z and range; all 0 for a directional light.
extern float g_Light_Point[kScriptLightCount][4];
// Red, green and blue (each byte / 255) and alpha 1.
extern float g_Light_Colours[kScriptLightCount][4];
extern float g_Light_Enable[kScriptLightCount];
extern int32_t g_Light_Type[kScriptLightCount];  // 0 directional, 1 point
extern uint8_t g_LightingEnabled;
extern uint32_t g_AmbientColour;

// Everything as at program start (ambient 0xFF000000, the rest zero).
void ScriptLights_Reset();
