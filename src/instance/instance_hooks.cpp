/*
 * Keeps a table of layer kinds by id, and sets or clears an instance's layer flags from it.
 */
#include "instance/instance_hooks.h"

#include <algorithm>
#include <map>

int32_t g_Generic_EventData = -1;

namespace {

std::map<int32_t, int32_t>& Layers() {
    static std::map<int32_t, int32_t> layers;
    return layers;
}

}  // namespace

int32_t Instance_LayerKind(int32_t layerId) {
    auto it = Layers().find(layerId);
    return it != Layers().end() ? it->second : -1;
}

void Instance_RemoveFromLayer(CInstance* instance) {
    // m_nLayerID keeps its old value, so the flag tells whether it applies.
    instance->m_Instflags &= ~(INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_UI_LAYER | INSTANCE_FLAG_UI_LAYER_KIND4);
}

bool Instance_AddToLayer(CInstance* instance, int32_t layerId) {
    const int32_t kind = Instance_LayerKind(layerId);
    if (kind < 0) return false;
    instance->m_nLayerID = layerId;
    // Flags are only added: an instance moving from kind 4 to kind 1 keeps its UI flags unless
    // Instance_RemoveFromLayer runs first.
    instance->m_Instflags |= INSTANCE_FLAG_ON_LAYER;
    if (kind != 1) instance->m_Instflags |= INSTANCE_FLAG_UI_LAYER;
    if (kind == 4) instance->m_Instflags |= INSTANCE_FLAG_UI_LAYER_KIND4;
    return true;
}

void Instance_SetLayer(int32_t layerId, int32_t kind) { Layers()[layerId] = kind; }
void Instance_ClearLayers() { Layers().clear(); }
