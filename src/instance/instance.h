// Instances of objects: the self and other of game code and built-in calls.
//
// An instance is one live copy of an object in the running room: position,
// motion, image state, collision mask and bounding box, twelve alarms, the
// optional path-and-timeline record and its own script variables. The room puts
// instances into its lists and the id table; creating and destroying them with
// their events is in instance_lifecycle.h.
#pragma once

#include "core/object.h"

#include <cstdint>
#include <unordered_set>
#include <vector>

class CObjectVQ;
class CPhysicsObject;
class CRoom;
class IBuffer;

// Bits of the instance flag word.
enum : uint32_t {
    INSTANCE_FLAG_MARKED = 0x1,                // destroyed, waiting for removal
    INSTANCE_FLAG_DEACTIVATED = 0x2,           // deactivation requested
    INSTANCE_FLAG_CREATED = 0x4,               // past its pre-create event
    INSTANCE_FLAG_BBOX_DIRTY = 0x8,
    INSTANCE_FLAG_VISIBLE = 0x10,
    INSTANCE_FLAG_SOLID = 0x20,
    INSTANCE_FLAG_PERSISTENT = 0x40,
    INSTANCE_FLAG_BEING_DESTROYED = 0x80,
    INSTANCE_FLAG_RESTORED_PERSISTENT = 0x100,
    INSTANCE_FLAG_PRECISE_SHAPE = 0x200,       // the precise collision tests apply
    INSTANCE_FLAG_ON_LAYER = 0x400,
    INSTANCE_FLAG_TIMELINE_RUNNING = 0x800,
    INSTANCE_FLAG_TIMELINE_LOOP = 0x1000,
    INSTANCE_FLAG_OUTSIDE_ROOM = 0x2000,
    INSTANCE_FLAG_PLAIN_IMAGE = 0x4000,        // scale 1, angle 0, white blend, alpha 1
    INSTANCE_FLAG_IN_COLLISION_TREE = 0x8000,
    INSTANCE_FLAG_SEQUENCE_CREATED_A = 0x10000,
    INSTANCE_FLAG_IN_SEQUENCE = 0x20000,
    INSTANCE_FLAG_OBJECT_CHANGED = 0x40000,    // object changed this step, lists not updated yet
    INSTANCE_FLAG_IN_DEACTIVE_LIST = 0x80000,  // on the room's deactivated list
    INSTANCE_FLAG_PROVISIONALLY_DEAD = 0x100000,
    INSTANCE_FLAG_MANAGED = 0x200000,          // its object is managed under rollback
    INSTANCE_FLAG_DESTROY_PENDING = 0x400000,  // destroy event pending while provisionally dead
    INSTANCE_FLAG_SEQUENCE_CREATED = 0x800000,
    INSTANCE_FLAG_DRAWN_BY_SEQUENCE = 0x1000000,
    INSTANCE_FLAG_UI_LAYER = 0x2000000,        // on a layer that is not a room layer: collision domain 1
    INSTANCE_FLAG_UI_LAYER_KIND4 = 0x4000000,  // on a layer of kind 4: collision domain 2
};
// An instance is alive for collisions, queries and most loops when none of these is set.
constexpr uint32_t INSTANCE_NOT_ALIVE_MASK =
    INSTANCE_FLAG_MARKED | INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_PROVISIONALLY_DEAD;

class CInstance;

// The id table: a chained hash table of 512 buckets (bucket = id AND 511); new
// nodes go to the tail of their bucket's chain.
class CInstanceIdTable {
public:
    static constexpr int32_t kBuckets = 512;

    CInstanceIdTable() = default;
    ~CInstanceIdTable();
    CInstanceIdTable(const CInstanceIdTable&) = delete;
    CInstanceIdTable& operator=(const CInstanceIdTable&) = delete;

    // Enters the instance under its id (a second entry of the same id is not made).
    void Insert(CInstance* instance);
    // Takes the entry of the id out; false when there was none.
    bool Remove(int32_t id);
    // The instance with the id, or null; a negative id finds nothing.
    CInstance* Find(int32_t id) const;
    // Appends every instance in the table, bucket by bucket.
    void CollectInstances(std::vector<CInstance*>& out) const;
    // Empties the table (the instances themselves are left alone).
    void Clear();
    int32_t Count() const { return m_count; }

private:
    struct Node {
        Node* m_pNext;
        int32_t m_id;
        CInstance* m_pInstance;
    };
    struct Bucket {
        Node* m_pFirst = nullptr;
        Node* m_pLast = nullptr;
    };
    Bucket m_buckets[kBuckets];
    int32_t m_count = 0;
};

// A bounding box in room pixels.
struct CBBox {
    float left = 0;
    float top = 0;
    float right = 0;
    float bottom = 0;
};

// The path-and-timeline record: made by the first operation that needs it.
struct CPathAndTimeline {
    int32_t i_pathindex = -1;
    float i_pathposition = 0;
    float i_pathpositionprevious = 0;
    float i_pathspeed = 0;
    float i_pathscale = 0;
    float i_pathorientation = 0;
    int32_t i_pathend = 0;  // 0 stop, 1 restart, 2 continue, 3 reverse
    float i_pathxstart = 0;
    float i_pathystart = 0;
    int32_t i_timelineindex = -1;
    float i_timelineprevposition = 0;
    float i_timelineposition = 0;
    float i_timelinespeed = 1;
};

// An instance is a collected script object of object kind 1.
class CInstance : public ZZObjectBase {
public:
    static constexpr int kAlarmCount = 12;

    // At (x, y), with the id, of the object with that index (-1 for none); joins
    // the object's instance lists when addToObjectLists is set.
    CInstance(float x, float y, int32_t id, int32_t objectIndex, bool addToObjectLists);
    explicit CInstance(int32_t id) : CInstance(0, 0, id, -1, false) {}
    CInstance(int32_t id, int32_t objectIndex, bool addToObjectLists)
        : CInstance(0, 0, id, objectIndex, addToObjectLists) {}
    // Leaves the pending lists, the collision structures, its object's lists and
    // the id table, and deletes the path record.
    ~CInstance() override;
    CInstance(const CInstance&) = delete;
    CInstance& operator=(const CInstance&) = delete;

    // ---- memory hooks ----
    // The base marking, plus the sequence instance that drives this one.
    bool Mark4GC(uint32_t* markMap, int numSlots) override;
    // Cuts every link: the pending lists, the collision structures, the object's
    // lists and the weak references that point here.
    void PreFree() override;
    // The collector's freeing: the variables, then the instance itself. Free
    // cuts the links first; ThreadFree runs after PreFree, on any thread.
    void Free(bool flag) override;
    void ThreadFree(bool flag, GCContext* context) override;

    // ---- object ----
    // Sets the object and resets depth, mask, sprite and the solid, visible,
    // persistent and managed flags to its defaults.
    void SetObjectIndex(int32_t objectIndex, bool addToObjectLists);
    // Changes the object while the game runs; the lists follow at the list update.
    void ChangeObjectIndex(int32_t objectIndex);
    // Moves the instance from the lists of its old object to those of its object.
    void RelinkObjectTypes();
    // Out of the pending lists, the collision structures and its object's lists.
    void DisconnectFromLists();
    // Copies another instance into this one (id included).
    void Assign(CInstance* source, bool addToObjectLists);

    // ---- physics (instance_physics.cpp) ----
    // Makes the body from the object's physics settings when the object has
    // physics and the room has a world.
    void CreatePhysicsBody(CRoom* room);
    // Drops the body, then makes it again when the object has physics.
    void RebuildPhysicsBody(CRoom* room);
    // Deletes the physics object (its joints and body) and clears the pointer.
    void DeletePhysicsBody();

    // ---- activation ----
    void Deactivate();
    void Activate();
    void SetDeactivated(bool deactivated);

    // ---- image and geometry; each change marks the box dirty ----
    void SetSpriteIndex(int32_t sprite);
    void Set_MaskIndex(int32_t mask);
    void SetImageScaleX(float scale);
    void SetImageScaleY(float scale);
    void SetImageAngle(float angle);
    void SetPosition(float x, float y);
    // Sets or clears solidity with the collision bookkeeping it needs; `object` decides
    // whether a non-solid instance stays in the collision structures.
    void SetSolid(bool solid, const CObjectVQ* object);
    // The bounding box must be computed again, and the collision structures know it.
    void MarkBoxDirty();
    // Recomputes bit 14 from the scales, angle, blend and alpha.
    void UpdatePlainImageFlag();

    // ---- motion (velocity coupling) ----
    void SetDirection(float direction);
    void SetSpeed(float speed);
    void SetHspeed(float hspeed);
    void SetVspeed(float vspeed);
    // hspeed += amount·cos(direction), vspeed −= amount·sin(direction); the new speed.
    float AddTo_Speed(float direction, float amount);
    // Friction and gravity of one step (motion.cpp).
    void Adapt_Speed();
    // Puts the instance on a path (a negative index takes it off).
    void Assign_Path(int32_t path, float speed, float scale, float orientation, bool relative, int32_t endAction);
    // Path following of one step; true when the path ended in it.
    bool Adapt_Path();

    // ---- paths and timelines ----
    // The record, made with its defaults when missing.
    CPathAndTimeline* PathRecord();
    void SetPathPosition(float position);          // clamped to 0..1
    void SetPathPositionPrevious(float position);  // clamped to 0..1
    void SetPathIndex(int32_t path);

    // ---- alarms ----
    int32_t GetTimer(int index) const;
    void SetTimer(int index, int32_t value);

    // ---- image queries ----
    float GetImageIndex();
    int32_t GetImageNumber() const;
    float CollisionImageIndex(bool consume);

    // ---- bounding box ----
    void Compute_BoundingBox(bool updateCollisionTree);
    void Maybe_Compute_BoundingBox(bool updateCollisionTree);

    // ---- saved-game record (instance_serialise.cpp) ----
    // Appends this instance's record to the buffer.
    void Serialise(IBuffer* buffer);
    // Reads one record into this instance, joining its object's lists when
    // addToObjectLists is set and the record is not deactivated. False when the
    // record is cut short or its variable count does not fit in the bytes left;
    // the instance then holds what was read so far.
    bool DeSerialise(IBuffer* buffer, bool addToObjectLists);

    // ---- creation counter ----
    // Takes the counter for a dispatch pass: the value to compare against, after
    // which the module counter moves on. Instances made during the pass have a
    // larger stored value and are skipped by it.
    static uint64_t TakeCreateCounter() { return ms_CurrentCreateCounter++; }
    // Asks the instance only when some instance may hold a larger value than
    // taken: a pass in which no instance is made reads nothing of the
    // instance's own for it.
    bool CreatedAfter(uint64_t taken) const { return ms_HighestCreateCounter > taken && m_CreateCounter > taken; }
    // Sets the instance's counter value (to one already taken).
    void SetCreateCounter(uint64_t counter) {
        m_CreateCounter = counter;
        if (counter > ms_HighestCreateCounter) ms_HighestCreateCounter = counter;
    }

    bool IsAlive() const { return (m_Instflags & INSTANCE_NOT_ALIVE_MASK) == 0; }

    // The flags (m_Instflags) and the object index (i_objectindex) that dispatch
    // reads sit in the object base, in one cache line with the kind; the room's
    // list links come first here.
    int32_t m_ID;  // the instance id
    int32_t i_spriteindex = -1;
    // Links of the room's active or deactivated instance list.
    CInstance* m_pNext = nullptr;
    CInstance* m_pPrev = nullptr;
    uint64_t m_CreateCounter;
    // Mouse enter and leave: bit 0 inside, bit 1 outside at the last test; bits
    // 2 and 3 set when bits 0 and 1 changed at that test. 0 before any test.
    uint16_t m_MouseOverState = 0;
    CObjectVQ* m_pObject = nullptr;
    CPhysicsObject* m_pPhysicsObject = nullptr;  // the physics body, or null
    void* m_pSkeletonAnimation = nullptr;    // skeleton sprite state; none until skeletons arrive
    void* m_pCollisionSkeleton = nullptr;
    ZZObjectBase* m_pSequenceInstance = nullptr;  // not owned
    float i_sequencePos = 0;
    float i_lastSequencePos = 0;
    float i_sequenceDir = 1;
    float i_imageindex = 0;
    float i_imageindexPending = 0;
    float i_imagespeed = 1;
    float i_imagescalex = 1;
    float i_imagescaley = 1;
    float i_imageangle = 0;
    float i_imagealpha = 1;
    uint32_t i_imageblend = 0xFFFFFF;
    float i_x;
    float i_y;
    float i_xstart;
    float i_ystart;
    float i_xprevious;
    float i_yprevious;
    float i_direction = 0;
    float i_speed = 0;
    float i_friction = 0;
    float i_gravitydir = 270;
    float i_gravity = 0;
    float i_hspeed = 0;
    float i_vspeed = 0;
    CBBox i_bbox;
    int32_t timer[kAlarmCount];
    int64_t m_provisionalDeathFrame = -1;
    CPathAndTimeline* pPath = nullptr;
    CObjectVQ* m_pOldObject = nullptr;  // still holds the instance after an object change this step
    int32_t m_nLayerID = -1;
    int32_t i_maskindex = -1;
    int16_t m_nMouseOver = 2;
    float i_depth = 0;
    float i_lastImageNumber = -1;
    int32_t m_lastCollisionPass = -1;
    // Links of the collision lists: 0 the test list, 1 the dirty list.
    struct CollisionLink {
        CInstance* next = nullptr;
        CInstance* prev = nullptr;
        const void* list = nullptr;  // the list the link is in; null when unlinked
    };
    CollisionLink m_collisionLinks[2];
    bool m_linksCut = false;  // PreFree has run: nothing global is left to unlink

    static CInstanceIdTable ms_ID2Instance;
    static uint64_t ms_CurrentCreateCounter;
    // No instance holds a larger counter value than this one (0 before any is made).
    static uint64_t ms_HighestCreateCounter;
    static int32_t ms_markedCount;
    static int32_t ms_provisionallyDeadCount;

private:
    void CutLinks();
    void TakeObjectSettings(const CObjectVQ* object);
};

// Instances whose object changed during this step, before the list update.
extern std::vector<CInstance*> g_InstanceChangeArray;
// Instances whose activation changed during this step, before the list update:
// a hash set (each at most once; maximum load factor 1.0) with no order of its
// own. A walk over it that needs an order, or runs code while it walks, takes
// ActivationChangesById() instead of walking the set.
extern std::unordered_set<CInstance*> g_InstanceActivateDeactive;
// A copy of the activation-change set in ascending instance id order (creation
// order for equal ids). Events may change the set while the copy is held: a
// holder asks the set whether an entry is still there before it touches it.
std::vector<CInstance*> ActivationChangesById();
// Instances whose depth changed during this step (each at most once).
extern std::vector<CInstance*> g_InstanceChangeDepth;
// Set when an activation changes; they invalidate the cached instance lists.
extern bool g_ActiveListDirty;
extern bool g_DeactiveListDirty;
// When set, instances of non-solid objects stay in the collision structures.
extern bool g_fast_collision_add_all_objects;

// The flag word of an object that is an instance; 0 for any other object.
inline uint32_t InstanceFlagsOf(const ZZObjectBase* obj) {
    return obj != nullptr && obj->m_kind == OBJECT_KIND_INSTANCE ? static_cast<const CInstance*>(obj)->m_Instflags
                                                                 : 0u;
}
