// The effect built-ins: effect instances made by name, their parameters and
// single-layer switch, and the effect of a room layer (registered with the
// resource built-ins).
#pragma once

#include "core/value.h"

#define VQ_EFFECT_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
VQ_EFFECT_BUILTIN(F_FXCreate);
VQ_EFFECT_BUILTIN(F_FXGetName);
VQ_EFFECT_BUILTIN(F_FXGetParameterNames);
VQ_EFFECT_BUILTIN(F_FXGetParameter);
VQ_EFFECT_BUILTIN(F_FXGetParameters);
VQ_EFFECT_BUILTIN(F_FXGetSingleLayer);
VQ_EFFECT_BUILTIN(F_FXSetParameter);
VQ_EFFECT_BUILTIN(F_FXSetParameters);
VQ_EFFECT_BUILTIN(F_FXSetSingleLayer);
VQ_EFFECT_BUILTIN(F_LayerSetFX);
VQ_EFFECT_BUILTIN(F_LayerGetFX);
VQ_EFFECT_BUILTIN(F_LayerClearFX);
VQ_EFFECT_BUILTIN(F_LayerEnableFX);
VQ_EFFECT_BUILTIN(F_LayerFXIsEnabled);
#undef VQ_EFFECT_BUILTIN
