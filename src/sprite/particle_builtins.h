// The particle built-ins: types, assets, systems, particles, emitters and
// effects, registered by InitParticlesFunctions (declared in particles.h).
#pragma once

#include <cstdint>

struct RValue;
class CInstance;

// The registration table, in registration order.
struct ParticleBuiltinRow {
    const char* name;
    void (*handler)(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
    int32_t argc;
};
extern const ParticleBuiltinRow kParticleFunctions[];
extern const int32_t kParticleFunctionCount;
