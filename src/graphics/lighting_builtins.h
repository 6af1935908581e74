// The light built-ins (eight lights, the ambient colour and the lighting
// switch, kept script-side so that scripts can read them back) and the two
// built-ins that force the vertex batch out.
#pragma once

#include "core/value.h"

#include <cstdint>

class CInstance;

#define VQ_LIGHT_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
VQ_LIGHT_BUILTIN(F_D3DSetLighting);
VQ_LIGHT_BUILTIN(F_D3DGetLighting);
VQ_LIGHT_BUILTIN(F_D3DLightSetAmbient);
VQ_LIGHT_BUILTIN(F_D3DLightGetAmbient);
VQ_LIGHT_BUILTIN(F_D3DLightDefineDirection);
VQ_LIGHT_BUILTIN(F_D3DLightDefinePoint);
VQ_LIGHT_BUILTIN(F_D3DLightEnable);
VQ_LIGHT_BUILTIN(F_D3DLightGet);
VQ_LIGHT_BUILTIN(F_Kivo_DrawFlush);
VQ_LIGHT_BUILTIN(F_Kivo_DrawTextureFlush);
#undef VQ_LIGHT_BUILTIN

// Sends a tagged notice to the remote debugger; installed by the debugger, null
// (no notice) until then.
extern void (*g_pfnDebugAddTag)(int32_t kind, const char* text);
