// The gpu_* built-ins: render and sampler states, blending, fog, depth,
// culling, scissor, the state stack and state snapshots in a ds_map.
#pragma once

#include "core/value.h"

class CInstance;

// The renderer's GPU-state and matrix families are registered by Init3DFunctions.
void InitGPUStateFunctions();

// The key, state number and float flag of every render state a snapshot holds,
// and of every sampler state (one key per stage, "%s%d").
struct GPUStateKey {
    const char* key;
    uint32_t state;
    bool isFloat;
};
extern const GPUStateKey g_SaveRenderStates[26];
extern const GPUStateKey g_SaveSamplerStates[10];

void F_GPUGetState(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUSetState(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUPushState(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUPopState(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUSetScissor(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GPUGetScissor(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
