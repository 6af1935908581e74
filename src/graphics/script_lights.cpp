/*
 * Defines the script-side light values and a reset that writes the same values as the
 * initialisers, so a changed default must be changed in both places.
 */
#include "graphics/script_lights.h"

#include <cstring>

float g_Light_Direction[kScriptLightCount][4] = {};
float g_Light_Point[kScriptLightCount][4] = {};
float g_Light_Colours[kScriptLightCount][4] = {};
float g_Light_Enable[kScriptLightCount] = {};
int32_t g_Light_Type[kScriptLightCount] = {};
uint8_t g_LightingEnabled = 0;
// The one value that does not start at zero, so the reset assigns it.
uint32_t g_AmbientColour = 0xFF000000u;

void ScriptLights_Reset() {
    std::memset(g_Light_Direction, 0, sizeof g_Light_Direction);
    std::memset(g_Light_Point, 0, sizeof g_Light_Point);
    std::memset(g_Light_Colours, 0, sizeof g_Light_Colours);
    std::memset(g_Light_Enable, 0, sizeof g_Light_Enable);
    std::memset(g_Light_Type, 0, sizeof g_Light_Type);
    g_LightingEnabled = 0;
    g_AmbientColour = 0xFF000000u;
}
