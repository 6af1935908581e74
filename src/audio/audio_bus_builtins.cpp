#include "audio/audio_bus_builtins.h"

#include "core/gc_containers.h"
#include "core/object.h"
#include "vm/struct_prototypes.h"

namespace {
ZZObjectBase* g_pMainBusStruct = nullptr;
}

ZZObjectBase* AudioBusStructManager::GetMainBusStruct() {
    if (g_pMainBusStruct == nullptr) {
        RValue v{};
        v.kind = VALUE_UNDEFINED;
        g_pMainBusStruct = JS_NewPlainStruct(&v);
        g_pMainBusStruct->m_class = "AudioBus";
        AddGlobalObject(g_pMainBusStruct);
    }
    return g_pMainBusStruct;
}

void AudioBusStructManager::Reset() { g_pMainBusStruct = nullptr; }

void FINALIZE_AudioBus() { AudioBusStructManager::Reset(); }
