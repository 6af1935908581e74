// What the physics layer needs of the instances, objects and rooms above it.
// The room library installs these (room/room_physics.cpp); until it does, no
// world has instances to write back to and no collision pairs exist.
#pragma once

#include <cstdint>

class CInstance;
class CRoom;
class CPhysicsObject;
class CPhysicsWorld;

struct PhysicsHost {
    // ---- instances (opaque here) ----
    float (*x)(CInstance*) = nullptr;
    float (*y)(CInstance*) = nullptr;
    float (*imageAngle)(CInstance*) = nullptr;
    uint32_t (*flags)(CInstance*) = nullptr;
    int32_t (*objectIndex)(CInstance*) = nullptr;
    int32_t (*instanceId)(CInstance*) = nullptr;
    // The name of the instance's object ("" when it has none).
    const char* (*objectName)(CInstance*) = nullptr;
    CPhysicsObject* (*getObject)(CInstance*) = nullptr;
    void (*setObject)(CInstance*, CPhysicsObject*) = nullptr;
    // Puts the instance at (x, y) directly, sets its image angle through the
    // angle setter and marks its box and collision entry out of date.
    void (*writeBack)(CInstance*, float x, float y, float imageAngle) = nullptr;
    // Raises the collision event of self with other (type 4, other's object).
    void (*collisionEvent)(CInstance* self, CInstance* other) = nullptr;

    // ---- rooms ----
    // The running room's world, or null (no room, or a room without physics).
    CPhysicsWorld* (*currentWorld)() = nullptr;
    bool (*roomRunning)() = nullptr;
    CRoom* (*currentRoom)() = nullptr;
    CPhysicsWorld* (*roomWorld)(CRoom*) = nullptr;
    // Calls fn for every instance of the running room's active list, in order;
    // the walk reads the next link before the call.
    void (*forEachActive)(void (*fn)(CInstance*, void*), void* context) = nullptr;
    // Path following for the physics step: whether the instance has a path
    // record; one step of the path (true when it ended); the end-of-path event.
    bool (*hasPath)(CInstance*) = nullptr;
    bool (*adaptPath)(CInstance*) = nullptr;
    void (*endOfPath)(CInstance*) = nullptr;

    // ---- objects ----
    // Calls fn for every collision pair (object index a, object index b).
    void (*forEachCollisionPair)(void (*fn)(int32_t a, int32_t b, void*), void* context) = nullptr;
    // The parent's object index, negative when none.
    int32_t (*parentIndex)(int32_t object) = nullptr;
    bool (*objectExists)(int32_t object) = nullptr;
    const char* (*objectNameOf)(int32_t object) = nullptr;

    // ---- frame rate: the game timer's frames per second ----
    double (*fps)() = nullptr;
};
extern PhysicsHost g_PhysicsHost;

// Instance flag bits the physics layer tests.
constexpr uint32_t kPhysicsInstMarked = 0x1;
constexpr uint32_t kPhysicsInstDeactivated = 0x2;
constexpr uint32_t kPhysicsInstProvisionallyDead = 0x100000;
