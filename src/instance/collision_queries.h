// Where instances are: which instance meets a point, rectangle, ellipse or
// line; which an instance would meet somewhere else; whether a place is free or
// empty; the nearest and furthest instance; how many instances an object has.
// Each command searches the collision tree or loops over its targets.
#pragma once

#include <cstdint>
#include <vector>

class CInstance;
class CObjectVQ;

constexpr int32_t kCollisionTargetAll = -3;

// -1 nothing to find, 1 search the tree, 2 loop over the targets.
int ShouldUseFastCollision(int32_t target, CObjectVQ** outObject);

// Each command returns the first hit, or with a list gathers every hit into it
// and returns null.
CInstance* Command_CollisionPoint(CInstance* self, float x, float y, int32_t target, bool precise, bool notme,
                                  std::vector<CInstance*>* list);
CInstance* Command_CollisionRectangle(CInstance* self, float x1, float y1, float x2, float y2, int32_t domain,
                                      int32_t target, bool precise, bool notme, std::vector<CInstance*>* list);
CInstance* Command_CollisionEllipse(CInstance* self, float x1, float y1, float x2, float y2, int32_t target,
                                    bool precise, bool notme, std::vector<CInstance*>* list);
CInstance* Command_CollisionLine(CInstance* self, float x1, float y1, float x2, float y2, int32_t domain,
                                 int32_t target, bool precise, bool notme, std::vector<CInstance*>* list);
CInstance* Command_InstancePosition(float x, float y, int32_t domain, int32_t target, std::vector<CInstance*>* list);
CInstance* Command_InstancePlace(CInstance* self, float x, float y, int32_t target, std::vector<CInstance*>* list);
bool Command_IsEmpty(CInstance* self, float x, float y, int32_t target);
bool Command_IsFree(CInstance* self, float x, float y);
bool Command_IsMeeting(CInstance* self, int32_t target, float x, float y);
CInstance* Command_InstanceNearest(float x, float y, int32_t target);
CInstance* Command_InstanceFurthest(float x, float y, int32_t target);
int32_t Command_InstanceNumber(int32_t target);

// Tilemap tests, installed by the room code (tilemaps live there). Each returns
// true on a hit and then adds the tilemap's ref value to the list when given.
struct TilemapCollisionHooks {
    bool (*point)(float x, float y, int64_t tilemap, std::vector<int64_t>* list) = nullptr;
    bool (*rect)(float x1, float y1, float x2, float y2, int64_t tilemap, std::vector<int64_t>* list,
                 bool precise) = nullptr;
    bool (*ellipse)(float x1, float y1, float x2, float y2, int64_t tilemap, std::vector<int64_t>* list,
                    bool precise) = nullptr;
    bool (*line)(float x1, float y1, float x2, float y2, int64_t tilemap, std::vector<int64_t>* list,
                 bool precise) = nullptr;
    bool (*instancePlace)(CInstance* instance, float x, float y, int64_t tilemap, std::vector<int64_t>* list,
                          bool precise) = nullptr;
    // The element's x and y when the ref names a tilemap element on a layer with
    // tile data; false otherwise.
    bool (*elementPosition)(int64_t tilemap, float* x, float* y) = nullptr;
};
extern TilemapCollisionHooks g_TilemapCollision;
