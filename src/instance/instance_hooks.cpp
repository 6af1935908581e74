#include "instance/instance_hooks.h"

#include <algorithm>
#include <unordered_set>
#include <map>

std::vector<CInstance*> g_CollisionDirtyList;
int32_t g_Generic_EventData = -1;

namespace {

// Membership of the dirty queue, so that queueing stays constant-time in rooms
// of many moving instances. Rebuilt whenever the queue was emptied or changed
// behind its back.
std::unordered_set<CInstance*>& DirtyIndex() {
    static std::unordered_set<CInstance*> index;
    if (index.size() != g_CollisionDirtyList.size()) index = {g_CollisionDirtyList.begin(), g_CollisionDirtyList.end()};
    return index;
}

}  // namespace

void CollisionMarkDirty(CInstance* instance) {
    if (instance == nullptr) return;
    if (DirtyIndex().insert(instance).second) g_CollisionDirtyList.push_back(instance);
}

void CollisionRemove(CInstance* instance) {
    if (instance == nullptr) return;
    if (DirtyIndex().erase(instance) != 0) std::erase(g_CollisionDirtyList, instance);
    instance->m_Instflags &= ~INSTANCE_FLAG_IN_COLLISION_TREE;
}

void CollisionUpdate(CInstance* instance, const CBBox&) {
    if (instance != nullptr) instance->m_Instflags |= INSTANCE_FLAG_IN_COLLISION_TREE;
}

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
    instance->m_Instflags &= ~(INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_UI_LAYER | INSTANCE_FLAG_UI_LAYER_KIND4);
}

bool Instance_AddToLayer(CInstance* instance, int32_t layerId) {
    const int32_t kind = Instance_LayerKind(layerId);
    if (kind < 0) return false;
    instance->m_nLayerID = layerId;
    instance->m_Instflags |= INSTANCE_FLAG_ON_LAYER;
    if (kind != 1) instance->m_Instflags |= INSTANCE_FLAG_UI_LAYER;
    if (kind == 4) instance->m_Instflags |= INSTANCE_FLAG_UI_LAYER_KIND4;
    return true;
}

void Instance_SetLayer(int32_t layerId, int32_t kind) { Layers()[layerId] = kind; }
void Instance_ClearLayers() { Layers().clear(); }
