// The script-side bus and effect structs as seen from code that cannot link the
// audio built-ins (the sequence player's audio and audio-effect tracks). The
// audio built-ins install the operations; until they are installed every call
// raises an error naming what is missing.
#pragma once

#include <cstdint>
#include <vector>

class ZZObjectBase;

// Until the audio built-ins install theirs, every operation does nothing and
// makes nothing, so a caller that goes on after the error stays safe.
struct AudioEffectBusHooks {
    bool installed = false;
    // A new bus struct, or null when the audio engine cannot make one.
    ZZObjectBase* (*busCreate)() = []() -> ZZObjectBase* { return nullptr; };
    // A new effect struct of the engine kind (no initialiser), or null.
    ZZObjectBase* (*effectCreate)(int32_t kind) = [](int32_t) -> ZZObjectBase* { return nullptr; };
    ZZObjectBase* (*busGetEffect)(ZZObjectBase* bus, int32_t slot) = [](ZZObjectBase*, int32_t) -> ZZObjectBase* {
        return nullptr;
    };
    // Puts the effect (null: nothing) in the slot, replacing what was there.
    void (*busSetEffect)(ZZObjectBase* bus, int32_t slot, ZZObjectBase* effect) = [](ZZObjectBase*, int32_t,
                                                                                     ZZObjectBase*) {};
    // The current parameter values of a bus (isBus) or an effect struct.
    void (*getParams)(ZZObjectBase* target, bool isBus, std::vector<double>& out) =
        [](ZZObjectBase*, bool, std::vector<double>& out) { out.clear(); };
    void (*setParam)(ZZObjectBase* target, bool isBus, int32_t index, double value) = [](ZZObjectBase*, bool, int32_t,
                                                                                         double) {};
    // The default and integer flag of parameter index; false when there is no such parameter.
    bool (*paramDescriptor)(ZZObjectBase* target, bool isBus, int32_t index, double* defaultValue, bool* integer) =
        [](ZZObjectBase*, bool, int32_t, double*, bool*) { return false; };
    ZZObjectBase* (*emitterGetBus)(int32_t emitter) = [](int32_t) -> ZZObjectBase* { return nullptr; };
    void (*emitterSetBus)(int32_t emitter, ZZObjectBase* bus) = [](int32_t, ZZObjectBase*) {};
    void (*busClearEmitters)(ZZObjectBase* bus) = [](ZZObjectBase*) {};
};

extern AudioEffectBusHooks g_AudioEffectBusHooks;

// The installed hooks; raises "audio bus and effect structs are not available"
// when the audio built-ins are not part of the program.
const AudioEffectBusHooks& AudioEffectBus();
