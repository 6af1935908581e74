// Where a room meets the layer, camera, collision and rollback code. Each link
// calls the neighbour when this build has it and otherwise does what a room
// without that neighbour needs: nothing to build, no camera, no tree.
#pragma once

#include <cstdint>
#include <vector>

class CRoom;
class CRoomView;
class CInstance;
class CLayer;

// The persistent instances carried into the next room by the room change; a room
// does not create an instance of a record whose id one of them holds, and lets
// them go without destroying them when it ends.
extern std::vector<CInstance*> g_RoomCarriedInstances;
bool RoomLink_IsCarried(int32_t id);

// Layers of a room.
bool RoomLink_BuildLayers(CRoom* room, uint32_t layersOffset);
void RoomLink_DuplicateLayers(CRoom* room, CRoom* source);
void RoomLink_CleanLayers(CRoom* room);
void RoomLink_AddInstance(CRoom* room, CInstance* instance);
void RoomLink_AddInstanceToLayer(CRoom* room, CLayer* layer, CInstance* instance);
void RoomLink_PlaceRecordInstance(CRoom* room, CInstance* instance);
void RoomLink_RemoveInstance(CRoom* room, CInstance* instance);
void RoomLink_UpdateInstanceActivation(CRoom* room, CInstance* instance);
float RoomLink_LayerDepth(const CLayer* layer);

// Cameras of the views: the camera made from a view record, a clone of a camera
// (-1: none).
int32_t RoomLink_CreateCameraFromView(const CRoomView& view);
int32_t RoomLink_CloneCamera(int32_t cameraID);

// The collision tree and the rollback guard on managed instances.
void RoomLink_CollisionInsert(CInstance* instance);
// Removing many instances at once: the trees are dropped first and rebuilt after.
void RoomLink_DeleteCollisionTrees();
void RoomLink_RebuildCollisionTree();
bool RoomLink_ManagedCreateAllowed(CInstance* instance);

// The creation code and pre-creation code an instance got from its room record,
// kept until the instance code holds them itself (the room start runs them).
class CCode;
struct RoomInstanceCode {
    CCode* creation = nullptr;
    CCode* preCreation = nullptr;
};
void RoomLink_SetInstanceCode(CInstance* instance, CCode* creation, CCode* preCreation);
RoomInstanceCode RoomLink_InstanceCode(int32_t instanceId);
void RoomLink_ForgetInstanceCode();
