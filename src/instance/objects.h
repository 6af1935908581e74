// Object definitions: the object table and its loading from the objects chunk,
// parents and the inheritance of events, the per-event object lists that the
// dispatchers walk, the object pairs that have collision events, and the
// iterator through which every lookup of instances by id, object or keyword goes.
#pragma once

#include "core/game_globals.h"

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class CEvent;
class CInstance;
class ZZObjectBase;

// Bits of an object's flag word.
enum : uint32_t {
    OBJECT_FLAG_SOLID = 0x1,
    OBJECT_FLAG_VISIBLE = 0x2,
    OBJECT_FLAG_PERSISTENT = 0x4,
    OBJECT_FLAG_COLLISION = 0x8,           // has a collision event or is named by one
    OBJECT_FLAG_DEFAULT = 0x10,            // set by default and carried unchanged
    OBJECT_FLAG_IN_COLLISION = 0x20,       // set by SetInCollisionRecursive
    OBJECT_FLAG_COLLISION_EXPANDED = 0x40, // collision events reach the named objects' descendants
    OBJECT_FLAG_MANAGED = 0x80,            // its instances take part in rollback state
};

// Raised by Events_TablesChanged: an object's cached event answers hold while
// it is unchanged. Starts at 1, so a new object's empty cache is stale.
extern uint32_t g_EventTablesVersion;
// To be called after any change to an object's event table; it also empties
// dispatch's direct event table (g_DirectEventRows, core/game_globals.h).
inline void Events_TablesChanged() {
    if (++g_EventTablesVersion == 0) g_EventTablesVersion = 1;
    EventRows_Forget();
}

// Highest index an object may have; larger values are instance ids.
constexpr int32_t OBJECT_MAX_INDEX = 99999;

// The key of an event in an object's event table.
inline uint64_t EventKey(int32_t type, int32_t subtype) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(type)) << 32) |
           static_cast<uint64_t>(static_cast<int64_t>(subtype));
}
inline int32_t EventKeyType(uint64_t key) { return static_cast<int32_t>(key >> 32); }
inline int32_t EventKeySubtype(uint64_t key) { return static_cast<int32_t>(static_cast<uint32_t>(key)); }

struct PhysicsVertex {
    float x;
    float y;
};

class CObjectVQ {
public:
    explicit CObjectVQ(int32_t index);
    ~CObjectVQ();
    CObjectVQ(const CObjectVQ&) = delete;
    CObjectVQ& operator=(const CObjectVQ&) = delete;

    // Back to the defaults: flags 18 (visible and bit 4), sprite and mask -1,
    // depth 0, no parent, no name, empty instance lists and event table.
    void Clear();
    // Copies the text as the name; null or empty leaves the object nameless.
    void SetName(const char* name);
    // Keeps the given text as the name without copying it (it is not freed).
    void SetNameRef(const char* name);
    // Fills the object from its record (at the offset from the image start) in
    // the objects chunk; false when the record or one of its parts lies outside
    // the image.
    bool LoadFromChunk(uint32_t recordOffset, uint8_t* base);

    // The object's event for the type and subtype, its own or inherited; null
    // when it has none. Inheritance is resolved at load into the event table;
    // the answers for the keys asked are kept in a small direct-mapped cache
    // (an absent event too) until any object's event table changes.
    CEvent* GetEventRecursive(int32_t type, int32_t subtype) const {
        const uint64_t key = EventKey(type, subtype);
        if (m_eventCacheVersion == g_EventTablesVersion) [[likely]] {
            const EventCacheEntry& entry = m_eventCache[EventCacheSlot(key)];
            if (entry.key == key) return entry.event;
        }
        return LookUpEvent(key);
    }
    // Answered from the same cache (the draw passes ask it for every instance).
    bool HasEventRecursive(int32_t type, int32_t subtype) const { return GetEventRecursive(type, subtype) != nullptr; }
    // Whether the object with that index is a proper ancestor of this one (an
    // object is not its own descendant).
    bool IsDecendentOf(int32_t objectIndex) const;
    // Whether this object is the one with that index or descends from it.
    bool IsOrDescendsFrom(int32_t objectIndex) const { return m_ID == objectIndex || IsDecendentOf(objectIndex); }
    // Joins the instance to this object's list and to the recursive lists of
    // this object and every ancestor; RemoveInstance takes it out of them again.
    void AddInstance(CInstance* instance);
    void RemoveInstance(CInstance* instance);

    // Adds every event of the ancestors that this object lacks, nearest first.
    void CopyParentEvents();
    // Adds the collision event under (type, child index) for every descendant of
    // the object that lacks one.
    void AddEventForChildrenRecursively(CEvent* event, CObjectVQ* named, int32_t type);
    // Marks the object and its children as taking part in collisions.
    void SetInCollisionRecursive();
    // Lets each collision event also reach the descendants of the object it names.
    void ExpandCollisionEvents();

    char* m_pName = nullptr;
    CObjectVQ* m_pParent = nullptr;
    // Direct children in ascending index order.
    std::vector<CObjectVQ*> m_children;
    // Own and inherited events by EventKey; the events are shared, never owned.
    // Whoever changes any object's table calls Events_TablesChanged afterwards.
    std::unordered_map<uint64_t, CEvent*> m_events;
    PhysicsVertex* m_physicsVertices = nullptr;
    bool m_physicsObject = false;
    bool m_physicsSensor = false;
    bool m_physicsAwake = false;
    bool m_physicsKinematic = false;
    int32_t m_physicsShape = 0;
    int32_t m_physicsGroup = 0;
    float m_physicsDensity = 0.0f;
    float m_physicsRestitution = 0.0f;
    float m_physicsLinearDamping = 0.0f;
    float m_physicsAngularDamping = 0.0f;
    float m_physicsFriction = 0.0f;
    int32_t m_physicsVertexCount = 0;
    // The active instances of this object, and of this object and its descendants,
    // in the order they joined.
    std::vector<CInstance*> m_Instances;
    std::vector<CInstance*> m_InstancesRecursive;
    uint32_t m_Flags = 18;
    int32_t m_SpriteIndex = -1;
    int32_t m_Depth = 0;
    int32_t m_ParentIndex = -1;
    int32_t m_MaskIndex = -1;
    int32_t m_ID;

private:
    struct EventCacheEntry {
        uint64_t key;
        CEvent* event;
    };
    static constexpr int kEventCacheBits = 5;
    static int EventCacheSlot(uint64_t key) {
        return static_cast<int>((key * 0x9E3779B97F4A7C15ull) >> (64 - kEventCacheBits));
    }
    // The table probe behind GetEventRecursive; fills the cache.
    CEvent* LookUpEvent(uint64_t key) const;

    bool m_nameOwned = false;
    mutable uint32_t m_eventCacheVersion = 0;
    mutable EventCacheEntry m_eventCache[1 << kEventCacheBits];
};

// The object table: object index to object definition. The table owns them.
class CObjectHash {
public:
    CObjectVQ* Find(int32_t index) const {
        if (index < 0 || static_cast<size_t>(index) >= m_objects.size()) return nullptr;
        return m_objects[static_cast<size_t>(index)];
    }
    // Takes ownership; an object already at that index is deleted. An index
    // outside 0 to 99,999 is refused (the object is deleted).
    void Insert(CObjectVQ* object);
    // Takes the object out without deleting it.
    CObjectVQ* Remove(int32_t index);
    // Deletes every object.
    void Clear();
    // By index; null for empty slots.
    const std::vector<CObjectVQ*>& Objects() const { return m_objects; }
    // The objects in table order: 512 buckets by index AND 511, each chain in
    // insertion (ascending index) order; ascending index order below 513 objects.
    std::vector<CObjectVQ*> InTableOrder() const;

private:
    std::vector<CObjectVQ*> m_objects;
};
extern CObjectHash g_ObjectHash;

extern int32_t g_ObjectNumber;       // object slots, empty ones and the internal object included
extern int32_t g_DummyObjectIndex;   // the internal object added after the file's objects
extern bool g_AnyManagedObject;

// Per-event object lists: [type][subtype] the indices of the objects that handle it.
struct CObjectEventList {
    int32_t capacity = 0;
    int32_t* list = nullptr;
};
constexpr int OBJECT_EVENT_TYPES = 15;
constexpr int OBJECT_EVENT_SUBTYPES = 256;
extern CObjectEventList obj_has_event[OBJECT_EVENT_TYPES][OBJECT_EVENT_SUBTYPES];
extern int32_t obj_numb_event[OBJECT_EVENT_TYPES][OBJECT_EVENT_SUBTYPES];
// Pairs of object indices where one has a collision event naming the other:
// (max << 32) | min.
extern std::unordered_set<uint64_t> g_col_pairs;

// Links every object to its parent, resolves inherited events and expands
// collision events. Self-parents and parent cycles are cut (reported on the
// debug console) so that every parent chain ends.
void PatchParents();

// Whether an object with that index exists.
bool Object_Exists(int index);
// The object's name, or "<undefined>" when there is no such object.
const char* Object_Name(int index);
// The first object in table order with exactly that name; -1 when none.
int Object_Find(const char* name);
// Appends the index of every named object in table order, the internal one aside.
void Object_List(std::vector<int32_t>& out);
// Adds the internal object at index g_ObjectNumber and returns its index.
int Object_Add();

// Start of a load: deletes the objects of the previous run and empties the table.
void Object_Init();
// The objects chunk loader; false (and the load failed) on malformed data.
bool Object_Load(uint8_t* payload, uint32_t size, uint8_t* base);
bool Object_Prepare();
// Builds the per-event lists and the collision pairs (game start).
void Create_Object_Lists();
void CreateList(int type, int highestSubtype);
void CreateColPairs();
// Shutdown hooks of the object lists, the object table and the object class.
void FINALIZE_Object_Lists();
void FINALIZE_Object_Main();
void FINALIZE_Object_Class();
// Shutdown hook of the instance class: empties the id table.
void FINALIZE_Instance_Class();

// What a target designates: -1 self, -2 other, -3 every active instance of the
// room, -5 the global object, an id of 100,000 or more the instance with that id,
// any other value the instances of the object with that index and its
// descendants (those whose object change or activation is pending in this step
// included; with includeDeactivated also the room's deactivated ones). Nothing
// is filtered: each user applies its own flag test.
//
//   for (WithObjIterator it(target, self, other, false); *it != nullptr; it.Next()) ...
class WithObjIterator {
public:
    WithObjIterator(int32_t target, ZZObjectBase* self, ZZObjectBase* other, bool includeDeactivated);
    // The current object (an instance, or self, other or the global object for
    // the single-object targets), or null when the selection is over.
    ZZObjectBase* operator*() const { return m_pCurrent; }
    void Next();

private:
    enum Mode : int32_t { kSingle = -1, kAll = -2, kObjectList = 0, kChanged = 1, kActivated = 2, kDeactivated = 3 };
    void Settle();
    bool TakeLaterActivationChanges();

    ZZObjectBase* m_pCurrent = nullptr;
    // The activation changes being walked, taken when the walk reaches them (in
    // id order) and extended by those that came while the walk ran.
    std::vector<CInstance*> m_activated;
    CInstance* m_pRoomInstance = nullptr;
    CObjectVQ* m_pObject = nullptr;
    size_t m_index = 0;
    int32_t m_id;
    Mode m_mode = kSingle;
    bool m_includeDeactivated;
};
