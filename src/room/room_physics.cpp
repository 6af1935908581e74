// What the physics layer reaches of instances, objects and rooms, installed
// when this file is linked; and the physics step of the running room.
#include "room/room_physics.h"

#include "core/timing_source.h"
#include "instance/event_dispatch.h"
#include "instance/instance.h"
#include "instance/instance_hooks.h"
#include "instance/objects.h"
#include "physics/physics_host.h"
#include "physics/physics_world.h"
#include "room/room.h"
#include "room/run_room.h"
#include "vm/debug_hooks.h"

namespace {

constexpr int32_t kEventCollision = 4;
constexpr int32_t kEventOther = 7;
constexpr int32_t kOtherEndOfPathSubtype = 8;

const char* NameOf(const CObjectVQ* o) { return o != nullptr && o->m_pName != nullptr ? o->m_pName : ""; }

// The position is written straight into the fields, so the bounding box and the collision entry
// must be marked stale by hand; otherwise later queries could still use the place the instance had
// before the physics step.
void WriteBack(CInstance* i, float x, float y, float angle) {
    i->i_x = x;
    i->i_y = y;
    i->SetImageAngle(angle);
    i->m_Instflags |= INSTANCE_FLAG_BBOX_DIRTY;
    CollisionMarkDirty(i);
}

// The subtype is the object index of the other instance: hitting an instance of object 12 performs
// event 4 with subtype 12. Only self gets the event, so the other side needs its own call with the
// arguments swapped.
void CollisionEvent(CInstance* self, CInstance* other) {
    Perform_Event(self, other, kEventCollision, other->i_objectindex);
}

CPhysicsWorld* CurrentWorld() { return Run_Room != nullptr ? Run_Room->m_pPhysicsWorld : nullptr; }

void ForEachActive(void (*fn)(CInstance*, void*), void* ctx) {
    CRoom* room = Run_Room;
    if (room == nullptr) return;
    for (CInstance* i = room->m_Active.m_pFirst; i != nullptr;) {
        // The successor is read before the callback runs, so the callback may take the current
        // instance off the list. The successor itself has to stay on it.
        CInstance* next = i->m_pNext;
        fn(i, ctx);
        i = next;
    }
}

void ForEachPair(void (*fn)(int32_t, int32_t, void*), void* ctx) {
    // Each key packs two ids, the first in the low 32 bits and the second in the high 32. For
    // example, 0x0000000500000003 calls fn with 3 and 5.
    for (uint64_t key : g_col_pairs)
        fn(static_cast<int32_t>(key & 0xFFFFFFFFu), static_cast<int32_t>(key >> 32), ctx);
}

// Gives -1 both for an unknown object and for one without a parent, so a walk up the ancestors
// ends on the same value in either case.
int32_t ParentIndex(int32_t object) {
    const CObjectVQ* o = g_ObjectHash.Find(object);
    return o != nullptr && o->m_pParent != nullptr ? o->m_pParent->m_ID : -1;
}

const bool g_installed = [] {
    PhysicsHost& h = g_PhysicsHost;
    h.x = [](CInstance* i) { return i->i_x; };
    h.y = [](CInstance* i) { return i->i_y; };
    h.imageAngle = [](CInstance* i) { return i->i_imageangle; };
    h.flags = [](CInstance* i) { return i->m_Instflags; };
    h.objectIndex = [](CInstance* i) { return i->i_objectindex; };
    h.instanceId = [](CInstance* i) { return i->m_ID; };
    h.objectName = [](CInstance* i) { return NameOf(i->m_pObject); };
    h.getObject = [](CInstance* i) { return i->m_pPhysicsObject; };
    h.setObject = [](CInstance* i, CPhysicsObject* o) { i->m_pPhysicsObject = o; };
    h.writeBack = WriteBack;
    h.collisionEvent = CollisionEvent;
    h.currentWorld = CurrentWorld;
    h.roomRunning = [] { return Run_Room != nullptr; };
    h.currentRoom = []() -> CRoom* { return Run_Room; };
    h.roomWorld = [](CRoom* r) { return r != nullptr ? r->m_pPhysicsWorld : nullptr; };
    h.forEachActive = ForEachActive;
    h.hasPath = [](CInstance* i) { return i->pPath != nullptr; };
    h.adaptPath = [](CInstance* i) { return i->Adapt_Path(); };
    // No second instance takes part in this event, so the instance is passed as both self and
    // other.
    h.endOfPath = [](CInstance* i) { Perform_Event(i, i, kEventOther, kOtherEndOfPathSubtype); };
    h.forEachCollisionPair = ForEachPair;
    h.parentIndex = ParentIndex;
    h.objectExists = [](int32_t o) { return Object_Exists(o); };
    h.objectNameOf = [](int32_t o) { return Object_Name(o); };
    h.fps = [] { return g_GameTimer.GetFPS(); };
    return true;
}();

}  // namespace

bool Physics_UpdateWorld(CRoom* room, int32_t fps, bool anyPaths) {
    if (room == nullptr || room->m_pPhysicsWorld == nullptr) return false;
    // Created after the early return and alive until the function ends, so it covers the update,
    // and a room without a world opens no span.
    VMProfileSpan span(6, 6);
    room->m_pPhysicsWorld->Update(fps, anyPaths);
    return true;
}
