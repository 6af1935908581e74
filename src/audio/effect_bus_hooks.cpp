/*
 * Holds the shared table of bus and effect operations and raises an error when it is fetched
 * before installation.
 */
#include "audio/effect_bus_hooks.h"

#include "core/error.h"

AudioEffectBusHooks g_AudioEffectBusHooks;

const AudioEffectBusHooks& AudioEffectBus() {
    if (!g_AudioEffectBusHooks.installed)
        ZZError("audio bus and effect structs are not available (the audio built-ins are not linked)");
    return g_AudioEffectBusHooks;
}
