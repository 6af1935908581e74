// The script-side bus and effect structs as seen from code that cannot link the
// audio built-ins (the sequence player's audio and audio-effect tracks). The
// audio built-ins install the operations; until they are installed every call
// raises an error naming what is missing.
#pragma once

#include <cstdint>
#include <vector>

class ZZObjectBase;

struct AudioEffectBusHooks {
    // A new bus struct, or null when the audio engine cannot make one.
    ZZObjectBase* (*busCreate)() = nullptr;
    // A new effect struct of the engine kind (no initialiser), or null.
    ZZObjectBase* (*effectCreate)(int32_t kind) = nullptr;
    ZZObjectBase* (*busGetEffect)(ZZObjectBase* bus, int32_t slot) = nullptr;
    // Puts the effect (null: nothing) in the slot, replacing what was there.
    void (*busSetEffect)(ZZObjectBase* bus, int32_t slot, ZZObjectBase* effect) = nullptr;
    // The current parameter values of a bus (isBus) or an effect struct.
    void (*getParams)(ZZObjectBase* target, bool isBus, std::vector<double>& out) = nullptr;
    void (*setParam)(ZZObjectBase* target, bool isBus, int32_t index, double value) = nullptr;
    // The default and integer flag of parameter index; false when there is no such parameter.
    bool (*paramDescriptor)(ZZObjectBase* target, bool isBus, int32_t index, double* defaultValue,
                            bool* integer) = nullptr;
    ZZObjectBase* (*emitterGetBus)(int32_t emitter) = nullptr;
    void (*emitterSetBus)(int32_t emitter, ZZObjectBase* bus) = nullptr;
    void (*busClearEmitters)(ZZObjectBase* bus) = nullptr;
};

extern AudioEffectBusHooks g_AudioEffectBusHooks;

// The installed hooks; raises "audio bus and effect structs are not available"
// when the audio built-ins are not part of the program.
const AudioEffectBusHooks& AudioEffectBus();
