#include "room/room_links.h"

#include "instance/collision.h"
#include "room/tilemap_collision.h"

#include "instance/instance.h"
#include "room/cameras.h"
#include "room/layers.h"
#include "room/room.h"

#include <algorithm>

std::vector<CInstance*> g_RoomCarriedInstances;

bool RoomLink_IsCarried(int32_t id) {
    return std::any_of(g_RoomCarriedInstances.begin(), g_RoomCarriedInstances.end(),
                       [id](const CInstance* i) { return i != nullptr && i->m_ID == id; });
}

// ---- layers ----
// The layer manager keeps the room's layers; a room that has never built layers
// gets the pools the first time an instance needs a layer.

namespace {

void EnsureLayerPools() {
    if (!CLayerManager::m_bInitialised) CLayerManager::Init();
}

}  // namespace

bool RoomLink_BuildLayers(CRoom* room, uint32_t layersOffset) {
    return CLayerManager::BuildRoomLayers(room, layersOffset);
}

void RoomLink_DuplicateLayers(CRoom* room, CRoom* source) { CLayerManager::DuplicateRoomLayers(room, source); }

void RoomLink_CleanLayers(CRoom* room) { CLayerManager::CleanRoomLayers(room); }

void RoomLink_AddInstance(CRoom* room, CInstance* instance) {
    EnsureLayerPools();
    CLayerManager::AddInstance(room, instance);
}

void RoomLink_AddInstanceToLayer(CRoom* room, CLayer* layer, CInstance* instance) {
    EnsureLayerPools();
    CLayerManager::AddInstanceToLayer(room, layer, instance, 0);
}

// An instance made from a room record joins the layer whose instance list names
// its id; one that no layer names is placed by depth when the room starts.
void RoomLink_PlaceRecordInstance(CRoom* room, CInstance* instance) {
    const int32_t layerID = CLayerManager::GetLayerIDForInstance(room, instance->m_ID);
    if (layerID == -1) return;
    CLayerManager::AddInstanceToLayer(room, CLayerManager::GetLayerFromID(room, layerID), instance, 0);
}

void RoomLink_RemoveInstance(CRoom* room, CInstance* instance) { CLayerManager::RemoveInstance(room, instance); }

void RoomLink_UpdateInstanceActivation(CRoom* room, CInstance* instance) {
    CLayerManager::UpdateInstanceActivation(room, instance);
}

float RoomLink_LayerDepth(const CLayer* layer) { return static_cast<float>(layer->m_depth); }

// ---- cameras ----

int32_t RoomLink_CreateCameraFromView(const CRoomView& view) {
    CCamera* c = g_CM.CreateCameraFromView(&view);
    return c != nullptr ? c->GetID() : -1;
}
int32_t RoomLink_CloneCamera(int32_t cameraID) {
    CCamera* c = g_CM.CloneCamera(cameraID);
    return c != nullptr ? c->GetID() : -1;
}

// ---- collision and rollback ----
// No rollback guard in this build.

void RoomLink_CollisionInsert(CInstance* instance) { CollisionInsert(instance); }
namespace {
// Tilemaps answer the collision queries through the hooks installed here.
const bool kTilemapCollisionInstalled = (InstallTilemapCollision(), true);
}  // namespace
void RoomLink_DeleteCollisionTrees() { DeleteCollisionTrees(); }
void RoomLink_RebuildCollisionTree() { RebuildTree(false); }
bool RoomLink_ManagedCreateAllowed(CInstance*) { return true; }

// ---- record code of instances ----

#include <unordered_map>

namespace {
std::unordered_map<int32_t, RoomInstanceCode> s_instanceCode;
}

void RoomLink_SetInstanceCode(CInstance* instance, CCode* creation, CCode* preCreation) {
    if (creation == nullptr && preCreation == nullptr)
        s_instanceCode.erase(instance->m_ID);
    else
        s_instanceCode[instance->m_ID] = RoomInstanceCode{creation, preCreation};
}

RoomInstanceCode RoomLink_InstanceCode(int32_t instanceId) {
    auto it = s_instanceCode.find(instanceId);
    return it == s_instanceCode.end() ? RoomInstanceCode{} : it->second;
}

void RoomLink_ForgetInstanceCode() { s_instanceCode.clear(); }
