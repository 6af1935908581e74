/*
 * Holds the table of object definitions and the data derived from it. Object_Load reads the
 * records into CObjectVQ objects, PatchParents then links parents, copies inherited events and
 * spreads collision events to descendants, and a dummy definition is added last.
 * Create_Object_Lists turns the finished event tables into lists of object indices per event, so
 * it must run after loading. WithObjIterator walks the instances that a target number selects.
 * Code that changes event tables calls Events_TablesChanged afterwards.
 */
#include "instance/objects.h"

#include "core/console.h"
#include "core/ref_string.h"
#include "core/support.h"
#include "core/value.h"
#include "instance/events.h"
#include "instance/instance.h"
#include "instance/running_room.h"
#include "instance/target_access.h"
#include "core/game_data.h"
#include "core/game_data.h"
#include "core/game_header.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

CObjectHash g_ObjectHash;
// One past the highest index given out, empty slots included; Object_Add uses it as the next free
// index.
int32_t g_ObjectNumber = 0;
// Index of the definition that Object_Load adds after the loaded ones; FINALIZE_Object_Main
// removes it by this number.
int32_t g_DummyObjectIndex = 0;
// Raised by a loaded record with the managed flag; it makes CreateColPairs record pairs.
bool g_AnyManagedObject = false;
// Indexed by type, then subtype. Only the first obj_numb_event[type][subtype] elements of a list
// are valid; the rest is spare capacity.
CObjectEventList obj_has_event[OBJECT_EVENT_TYPES][OBJECT_EVENT_SUBTYPES];
int32_t obj_numb_event[OBJECT_EVENT_TYPES][OBJECT_EVENT_SUBTYPES];
std::unordered_set<uint64_t> g_col_pairs;

namespace {

// Object_Add builds names from this prefix, and Object_List uses it to leave those objects out.
constexpr const char* kInternalPrefix = "__ZZInternalObject__";

// Erases one occurrence and keeps the order of the others; an instance that is not listed is
// ignored.
void RemoveFirst(std::vector<CInstance*>& list, CInstance* instance) {
    auto it = std::find(list.begin(), list.end(), instance);
    if (it != list.end()) list.erase(it);
}

// Copying with memcpy allows offsets that are not aligned to four bytes. There is no range check
// here, so the caller must have made one.
uint32_t ReadU32At(const uint8_t* base, uint64_t offset) {
    uint32_t v;
    std::memcpy(&v, base + offset, 4);
    return v;
}
int32_t ReadI32At(const uint8_t* base, uint64_t offset) { return static_cast<int32_t>(ReadU32At(base, offset)); }
float ReadF32At(const uint8_t* base, uint64_t offset) {
    float v;
    std::memcpy(&v, base + offset, 4);
    return v;
}

// Scratch of the collision expansion: (event, named object) per entry, kept for the run.
std::vector<std::pair<CEvent*, CObjectVQ*>>& EventCache() {
    static std::vector<std::pair<CEvent*, CObjectVQ*>> cache;
    return cache;
}

// The chain from the object up to (not including) the first ancestor that
// satisfies done, nearest first. Parent chains end: PatchParents cuts cycles.
template <typename Done>
std::vector<CObjectVQ*> PendingChain(CObjectVQ* object, Done done) {
    // The size test is a second bound: even a chain that loops stops after about as many steps as
    // the table has slots.
    std::vector<CObjectVQ*> chain;
    for (CObjectVQ* o = object; o != nullptr && !done(o) && chain.size() <= g_ObjectHash.Objects().size();
         o = o->m_pParent)
        chain.push_back(o);
    return chain;
}

}  // namespace

// ---- object definitions ----

uint32_t g_EventTablesVersion = 1;

// Searches m_events and caches the answer, including a null one, so a repeated miss is remembered
// too. Each object compares its own version with the global one, so a table change need not visit
// every object's cache.
CEvent* CObjectVQ::LookUpEvent(uint64_t key) const {
    if (m_eventCacheVersion != g_EventTablesVersion) {
        // Key 0 (create, subtype 0) is asked like any other: an empty entry must
        // never match it, so every entry gets a key that no event has.
        for (EventCacheEntry& entry : m_eventCache) entry = EventCacheEntry{~0ull, nullptr};
        m_eventCacheVersion = g_EventTablesVersion;
    }
    auto it = m_events.find(key);
    CEvent* event = it != m_events.end() ? it->second : nullptr;
    // The filler key is not cached, since an entry holding it stands for an empty one.
    if (key != ~0ull) m_eventCache[EventCacheSlot(key)] = EventCacheEntry{key, event};
    return event;
}

CObjectVQ::CObjectVQ(int32_t index) : m_ID(index) {
    m_children.reserve(4);
    m_events.reserve(8);
    // Clear reads m_pName and m_physicsVertices before it sets them, so both need a null initial
    // value in the class.
    Clear();
}

CObjectVQ::~CObjectVQ() { Clear(); }

// Restores the defaults and frees the name and vertices. The events are only dropped from the
// table, not deleted, because inheritance and collision expansion let several objects hold the
// same CEvent.
void CObjectVQ::Clear() {
    m_Flags = 18;
    m_SpriteIndex = -1;
    m_Depth = 0;
    m_ParentIndex = -1;
    m_pParent = nullptr;
    m_MaskIndex = -1;
    SetName(nullptr);
    m_Instances.clear();
    m_InstancesRecursive.clear();
    m_events.clear();
    Events_TablesChanged();
    std::free(m_physicsVertices);
    m_physicsVertices = nullptr;
    m_physicsVertexCount = 0;
}

// Takes a private copy; null or an empty string leaves the name null. The old copy is freed first,
// so the argument must not point into the object's current name.
void CObjectVQ::SetName(const char* name) {
    if (m_pName != nullptr && m_nameOwned) ZZStrFree(m_pName);
    m_pName = name != nullptr && name[0] != '\0' ? ZZStrDup(name) : nullptr;
    m_nameOwned = true;
}

// Keeps the caller's pointer, so the string must outlive the definition or its next change of
// name. Clearing m_nameOwned keeps it from being freed here.
void CObjectVQ::SetNameRef(const char* name) {
    if (m_pName != nullptr && m_nameOwned) ZZStrFree(m_pName);
    m_pName = const_cast<char*>(name);
    m_nameOwned = false;
}

// Stops with false at the first range that does not fit, leaving the fields read so far in place;
// the object can still be inserted and destroyed. m_ID must be set beforehand, because the events
// take it as their owner.
bool CObjectVQ::LoadFromChunk(uint32_t recordOffset, uint8_t* base) {
    Clear();
    // The fixed part is nine four-byte fields, the last at offset 32.
    if (!WadRangeValid(recordOffset, 36)) return false;
    const uint64_t at = recordOffset;
    const uint32_t nameOffset = ReadU32At(base, at);
    // Offset 0 stands for no name; any other offset must yield a string or the record is refused.
    if (nameOffset != 0) {
        const char* name = WadString(nameOffset);
        if (name == nullptr) return false;
        SetName(name);
    }
    m_SpriteIndex = ReadI32At(base, at + 4);
    const bool visible = ReadI32At(base, at + 8) != 0;
    const bool managed = ReadI32At(base, at + 12) != 0;
    const bool solid = ReadI32At(base, at + 16) != 0;
    m_Depth = ReadI32At(base, at + 20);
    const bool persistent = ReadI32At(base, at + 24) != 0;
    m_ParentIndex = ReadI32At(base, at + 28);
    m_MaskIndex = ReadI32At(base, at + 32);
    // The mask keeps part of the default flags and the record decides the rest: of the 18 set by
    // Clear, 0x78 keeps 16 and drops 2.
    m_Flags = (m_Flags & 0x78u) | (solid ? OBJECT_FLAG_SOLID : 0u) | (visible ? OBJECT_FLAG_VISIBLE : 0u) |
              (persistent ? OBJECT_FLAG_PERSISTENT : 0u) | (managed ? OBJECT_FLAG_MANAGED : 0u);
    if (managed) g_AnyManagedObject = true;

    uint64_t pos = at + 36;
    m_physicsObject = false;
    m_physicsSensor = false;
    if (g_wadVersion >= 6) {
        // Nine four-byte fields, or twelve from version 9 on, which adds friction, awake and
        // kinematic at offsets 36, 40 and 44.
        const uint64_t fixed = g_wadVersion >= 9 ? 48 : 36;
        if (!WadRangeValid(pos, fixed)) return false;
        m_physicsObject = ReadI32At(base, pos) != 0;
        m_physicsSensor = ReadI32At(base, pos + 4) != 0;
        m_physicsShape = ReadI32At(base, pos + 8);
        m_physicsDensity = ReadF32At(base, pos + 12);
        m_physicsRestitution = ReadF32At(base, pos + 16);
        m_physicsGroup = ReadI32At(base, pos + 20);
        m_physicsLinearDamping = ReadF32At(base, pos + 24);
        m_physicsAngularDamping = ReadF32At(base, pos + 28);
        const int32_t vertices = ReadI32At(base, pos + 32);
        if (g_wadVersion >= 9) {
            m_physicsFriction = ReadF32At(base, pos + 36);
            m_physicsAwake = ReadI32At(base, pos + 40) != 0;
            m_physicsKinematic = ReadI32At(base, pos + 44) != 0;
        } else {
            // Older records lack these three fields, so fixed values take their place.
            m_physicsFriction = 0.2f;
            m_physicsAwake = true;
            m_physicsKinematic = false;
        }
        pos += fixed;
        // The count is checked against the data before anything is allocated for it, and the
        // product is computed in 64 bits so that it cannot wrap.
        if (vertices < 0 || !WadRangeValid(pos, static_cast<uint64_t>(vertices) * 8)) return false;
        m_physicsVertexCount = vertices;
        // Room for at least one vertex is requested, because malloc(0) may return null, which the
        // next test would take for a failure.
        m_physicsVertices = static_cast<PhysicsVertex*>(std::malloc(sizeof(PhysicsVertex) * (vertices > 0 ? vertices : 1)));
        if (m_physicsVertices == nullptr) return false;
        for (int32_t i = 0; i < vertices; ++i) {
            m_physicsVertices[i].x = ReadF32At(base, pos + 8ull * i);
            m_physicsVertices[i].y = ReadF32At(base, pos + 8ull * i + 4);
        }
        // The event part follows directly after the last vertex, so its position depends on the
        // vertex count.
        pos += static_cast<uint64_t>(vertices) * 8;
    }

    // Event part: per event type, a list of entries {i32 subtype, event record}.
    if (!WadRangeValid(pos, 4)) return false;
    const uint32_t types = ReadU32At(base, pos);
    if (!WadRangeValid(pos + 4, static_cast<uint64_t>(types) * 4)) return false;
    for (uint32_t t = 0; t < types; ++t) {
        const uint32_t listOffset = ReadU32At(base, pos + 4 + 4ull * t);
        // Offset 0 marks an event type without entries.
        if (listOffset == 0) continue;
        if (!WadRangeValid(listOffset, 4)) return false;
        // A list is a count followed by that many offsets: with 3 entries at 1000, the count is at
        // 1000 and the offsets are at 1004, 1008 and 1012.
        const uint32_t entries = ReadU32At(base, listOffset);
        if (!WadRangeValid(listOffset + 4ull, static_cast<uint64_t>(entries) * 4)) return false;
        for (uint32_t e = 0; e < entries; ++e) {
            const uint32_t entry = ReadU32At(base, listOffset + 4ull + 4ull * e);
            if (!WadRangeValid(entry, 4)) return false;
            const int32_t subtype = ReadI32At(base, entry);
            CEvent* event = Event_New();
            event->m_OwnerObjectIndex = m_ID;
            if (!event->LoadFromChunk(entry + 4, base)) return false;
            // Assignment and not emplace: if a type and subtype occur twice, the later record
            // wins.
            m_events[EventKey(static_cast<int32_t>(t), subtype)] = event;
            Events_TablesChanged();
        }
    }
    return true;
}

// Follows indices and not m_pParent, so it does not depend on PatchParents having set the links.
// The object itself does not count: with 9 under 5 and 5 under 1, object 9 gives true for 5 and 1
// but false for 9.
bool CObjectVQ::IsDecendentOf(int32_t objectIndex) const {
    // Walks the parent indices; the walk is bounded so that no chain can hang it.
    int32_t parent = m_ParentIndex;
    for (size_t steps = 0; parent >= 0 && steps <= g_ObjectHash.Objects().size(); ++steps) {
        if (parent == objectIndex) return true;
        const CObjectVQ* object = g_ObjectHash.Find(parent);
        if (object == nullptr) return false;
        parent = object->m_ParentIndex;
    }
    return false;
}

// Enters the instance in its own object's list and in the recursive list of that object and its
// ancestors, so a walk over a parent object finds the instances of its children without a search.
// The parent links must already be set.
void CObjectVQ::AddInstance(CInstance* instance) {
    m_Instances.push_back(instance);
    size_t steps = 0;
    for (CObjectVQ* o = this; o != nullptr && steps <= g_ObjectHash.Objects().size(); o = o->m_pParent, ++steps)
        o->m_InstancesRecursive.push_back(instance);
}

// Undoes AddInstance by the same route. The parent links must be the same as when the instance was
// added, or an entry would stay behind in a former ancestor's list.
void CObjectVQ::RemoveInstance(CInstance* instance) {
    RemoveFirst(m_Instances, instance);
    size_t steps = 0;
    for (CObjectVQ* o = this; o != nullptr && steps <= g_ObjectHash.Objects().size(); o = o->m_pParent, ++steps)
        RemoveFirst(o->m_InstancesRecursive, instance);
}

// The predicate that never holds collects every ancestor, nearest first. Since emplace leaves
// existing keys alone, the object's own events win, then those of the nearest ancestor.
void CObjectVQ::CopyParentEvents() {
    for (CObjectVQ* ancestor : PendingChain(m_pParent, [](CObjectVQ*) { return false; }))
        for (const auto& [key, event] : ancestor->m_events) m_events.emplace(key, event);
    Events_TablesChanged();
}

// Enters the same event under the index of each descendant of named. A key already present is
// kept, so a handler that names a child directly takes precedence over one that names its parent.
void CObjectVQ::AddEventForChildrenRecursively(CEvent* event, CObjectVQ* named, int32_t type) {
    // Depth first over the named object's descendants, without recursion so that a
    // deep hierarchy cannot exhaust the stack.
    std::vector<CObjectVQ*> pending(named->m_children.rbegin(), named->m_children.rend());
    size_t visits = 0;
    while (!pending.empty() && visits++ <= g_ObjectHash.Objects().size()) {
        CObjectVQ* child = pending.back();
        pending.pop_back();
        m_events.emplace(EventKey(type, child->m_ID), event);
        Events_TablesChanged();
        // Children are pushed in reverse, so the first child is popped first.
        pending.insert(pending.end(), child->m_children.rbegin(), child->m_children.rend());
    }
}

// Marks the object and its descendants. A branch ends at an object that already has either flag,
// so nothing below that object is visited through it.
void CObjectVQ::SetInCollisionRecursive() {
    std::vector<CObjectVQ*> pending{this};
    while (!pending.empty()) {
        CObjectVQ* o = pending.back();
        pending.pop_back();
        if ((o->m_Flags & (OBJECT_FLAG_COLLISION | OBJECT_FLAG_IN_COLLISION)) != 0) continue;
        o->m_Flags |= OBJECT_FLAG_IN_COLLISION;
        pending.insert(pending.end(), o->m_children.begin(), o->m_children.end());
    }
}

// If an object handles collisions with P, and C is a child of P, the object gains the same event
// under C's key. The expanded flag ends the chain, so an object that has it is not processed
// again.
void CObjectVQ::ExpandCollisionEvents() {
    // Ancestors first: the furthest unexpanded one is expanded before its children.
    std::vector<CObjectVQ*> chain =
        PendingChain(this, [](CObjectVQ* o) { return (o->m_Flags & OBJECT_FLAG_COLLISION_EXPANDED) != 0; });
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        CObjectVQ* o = *it;
        // The entries are gathered before any are added, because inserting into m_events while
        // looping over it could invalidate the loop's iterator.
        auto& cache = EventCache();
        cache.clear();
        for (const auto& [key, event] : o->m_events) {
            if (EventKeyType(key) != EVENT_COLLISION) continue;
            CObjectVQ* named = g_ObjectHash.Find(EventKeySubtype(key));
            // A named object without children has nothing to spread to.
            if (named != nullptr && !named->m_children.empty()) cache.emplace_back(event, named);
        }
        // The most specific named object first, so that a descendant reached from
        // two named objects gets the event of the nearer one, whatever the table's
        // order.
        auto depth = [](const CObjectVQ* named) {
            size_t d = 0;
            for (const CObjectVQ* p = named->m_pParent; p != nullptr && d <= g_ObjectHash.Objects().size();
                 p = p->m_pParent)
                ++d;
            return d;
        };
        // If Q is a child of P and both are named, Q has the greater depth and goes first; P's
        // later emplace then changes nothing for Q's children. Equal depths are settled by the
        // lower index, which keeps the result repeatable.
        std::sort(cache.begin(), cache.end(), [&depth](const auto& a, const auto& b) {
            const size_t da = depth(a.second), db = depth(b.second);
            return da != db ? da > db : a.second->m_ID < b.second->m_ID;
        });
        for (const auto& [event, named] : cache) o->AddEventForChildrenRecursively(event, named, EVENT_COLLISION);
        // The parent comes earlier in this loop or was expanded before, so its table already holds
        // the spread keys. They are merged after the object's own expansion, which therefore takes
        // precedence.
        if (CObjectVQ* parent = o->m_pParent) {
            for (const auto& [key, event] : parent->m_events) {
                if (EventKeyType(key) == EVENT_COLLISION && Object_Exists(EventKeySubtype(key)))
                    o->m_events.emplace(key, event);
            }
            Events_TablesChanged();
        }
        o->m_Flags |= OBJECT_FLAG_COLLISION_EXPANDED;
    }
}

// ---- the object table ----

void CObjectHash::Insert(CObjectVQ* object) {
    if (object == nullptr || object->m_ID < 0 || object->m_ID > OBJECT_MAX_INDEX) {
        delete object;
        return;
    }
    const auto index = static_cast<size_t>(object->m_ID);
    if (index >= m_objects.size()) m_objects.resize(index + 1, nullptr);
    delete m_objects[index];
    m_objects[index] = object;
    // Dispatch keeps answers by object index.
    Events_TablesChanged();
}

// Passes ownership to the caller, or returns null for an index without a definition. Empty slots
// at the end are trimmed, so the table may shrink by more than one.
CObjectVQ* CObjectHash::Remove(int32_t index) {
    CObjectVQ* object = Find(index);
    if (object != nullptr) m_objects[static_cast<size_t>(index)] = nullptr;
    while (!m_objects.empty() && m_objects.back() == nullptr) m_objects.pop_back();
    Events_TablesChanged();
    return object;
}

void CObjectHash::Clear() {
    for (CObjectVQ* object : m_objects) delete object;
    m_objects.clear();
    Events_TablesChanged();
}

// Groups the definitions by index modulo 512, ascending within a group: 0, 1, 512 and 513 come out
// as 0, 512, 1, 513. Object_Find and Object_List follow this order, so it shows in their results.
std::vector<CObjectVQ*> CObjectHash::InTableOrder() const {
    std::vector<CObjectVQ*> out;
    out.reserve(m_objects.size());
    for (size_t bucket = 0; bucket < 512; ++bucket)
        for (size_t i = bucket; i < m_objects.size(); i += 512)
            if (m_objects[i] != nullptr) out.push_back(m_objects[i]);
    return out;
}

// Expects all definitions to be in the table, since parents are found by lookup. The steps build
// on each other: inheritance needs links without cycles, and collision expansion needs both the
// child lists and the inherited events.
void PatchParents() {
    const std::vector<CObjectVQ*>& objects = g_ObjectHash.Objects();
    // 1. Parents, with self-parents and cycles cut.
    for (CObjectVQ* object : objects)
        if (object != nullptr) object->m_children.clear();
    for (CObjectVQ* object : objects) {
        if (object == nullptr) continue;
        const int32_t parent = object->m_ParentIndex;
        object->m_pParent = nullptr;
        if (parent == object->m_ID) {
            dbg_csol->Output("Object %s is its own parent: the link is ignored\n", Object_Name(object->m_ID));
            // The index is cut along with the pointer, because some walks, such as IsDecendentOf,
            // follow the index.
            object->m_ParentIndex = -1;
            continue;
        }
        // A parent index with no definition keeps its number but gets no link, so the object
        // counts as a root when pointers are followed.
        if (parent < 0 || parent > OBJECT_MAX_INDEX) continue;
        if (CObjectVQ* p = g_ObjectHash.Find(parent)) {
            object->m_pParent = p;
            p->m_children.push_back(object);
        }
    }
    // The walk ends at a root, at the object itself, or at the step bound when it has entered a
    // cycle that the object is not part of; only the second case cuts. With 1 under 2, 2 under 3
    // and 3 under 1, object 1 loses its link, and the walks from 2 and 3 then end normally.
    for (CObjectVQ* object : objects) {
        if (object == nullptr) continue;
        size_t steps = 0;
        const CObjectVQ* o = object->m_pParent;
        while (o != nullptr && o != object && steps++ <= objects.size()) o = o->m_pParent;
        if (o != object) continue;
        dbg_csol->Output("Object %s is its own ancestor: its parent link is ignored\n", Object_Name(object->m_ID));
        // Must come before the pointer is cleared, as it is reached through m_pParent.
        std::erase(object->m_pParent->m_children, object);
        object->m_pParent = nullptr;
        object->m_ParentIndex = -1;
    }
    // 2. Inherited events, ancestors first, so that each object copies the
    // already complete table of its parent and every key resolves to the nearest
    // definition.
    std::vector<bool> done(objects.size(), false);
    for (CObjectVQ* object : objects) {
        if (object == nullptr) continue;
        // The chain stops at the first completed ancestor, so an object shared by many chains is
        // processed once.
        std::vector<CObjectVQ*> chain =
            PendingChain(object, [&done](CObjectVQ* o) { return done[static_cast<size_t>(o->m_ID)]; });
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            CObjectVQ* o = *it;
            if (o->m_pParent != nullptr)
                for (const auto& [key, event] : o->m_pParent->m_events) o->m_events.emplace(key, event);
            Events_TablesChanged();
            done[static_cast<size_t>(o->m_ID)] = true;
        }
    }
    // 3. Collision events reach the descendants of the objects they name.
    const int64_t start = Timing_Time();
    for (CObjectVQ* object : g_ObjectHash.InTableOrder()) object->ExpandCollisionEvents();
    Events_TablesChanged();
    rel_csol->Output("Collision Event time(microsecs)=%ld\n", static_cast<long>(Timing_Time() - start));
}

bool Object_Exists(int index) { return g_ObjectHash.Find(index) != nullptr; }

// A real name belongs to the definition and stays valid only until that is renamed or deleted.
const char* Object_Name(int index) {
    const CObjectVQ* object = g_ObjectHash.Find(index);
    if (object == nullptr) return "<undefined>";
    return object->m_pName != nullptr ? object->m_pName : "<undefined>";
}

// Matches the whole name, case included. If two objects share a name, the first in table order
// wins, which need not be the lowest index: between 1 and 512 it is 512.
int Object_Find(const char* name) {
    if (name == nullptr) return -1;
    for (const CObjectVQ* object : g_ObjectHash.InTableOrder())
        if (object->m_pName != nullptr && std::strcmp(object->m_pName, name) == 0) return object->m_ID;
    return -1;
}

// Appends to out without clearing it; objects without a name are left out as well.
void Object_List(std::vector<int32_t>& out) {
    const size_t prefix = std::strlen(kInternalPrefix);
    for (const CObjectVQ* object : g_ObjectHash.InTableOrder())
        if (object->m_pName != nullptr && std::strncmp(object->m_pName, kInternalPrefix, prefix) != 0)
            out.push_back(object->m_ID);
}

// With 40 slots in use, the new object gets index 40, the name __ZZInternalObject__40, and the
// count becomes 41.
int Object_Add() {
    const int32_t index = g_ObjectNumber;
    auto* object = new CObjectVQ(index);
    object->SetName((kInternalPrefix + std::to_string(index)).c_str());
    g_ObjectHash.Insert(object);
    ++g_ObjectNumber;
    return index;
}

void Object_Init() {
    // The tables that point at events go before the events themselves are freed.
    g_ObjectHash.Clear();
    Event_FreeAll();
    g_ObjectNumber = 0;
    g_DummyObjectIndex = 0;
    g_AnyManagedObject = false;
}

// The payload holds a count and then one record offset per slot; those offsets count from base,
// not from the payload.
bool Object_Load(uint8_t* payload, uint32_t size, uint8_t* base) {
    if (size < 4) {
        GameFile_Fail("OBJT: the chunk holds %u bytes, too few for its count", size);
        return false;
    }
    const uint32_t count = ReadU32At(payload, 0);
    // Dividing the room avoids an overflow that multiplying the count could cause, and size is
    // known to be at least 4 here. A chunk of 20 bytes has room for (20 - 4) / 4 = 4 offsets.
    if (count > (size - 4) / 4) {
        GameFile_Fail("OBJT: %u object slots do not fit in the chunk's %u bytes", count, size);
        return false;
    }
    // A count equal to OBJECT_MAX_INDEX still passes: the slots end one below it, and the dummy
    // takes the last index.
    if (count > static_cast<uint32_t>(OBJECT_MAX_INDEX)) {
        GameFile_Fail("OBJT: %u object slots are more than the runtime can hold", count);
        return false;
    }
    g_ObjectNumber = static_cast<int32_t>(count);
    bool ok = true;
    for (uint32_t i = 0; i < count && ok; ++i) {
        const uint32_t record = ReadU32At(payload, 4 + 4ull * i);
        // An empty slot still uses up its index, so later objects keep their numbers.
        if (record == 0) continue;
        auto* object = new CObjectVQ(static_cast<int32_t>(i));
        if (!object->LoadFromChunk(record, base)) {
            GameFile_Fail("OBJT: the record of object %u lies outside the game data", i);
            ok = false;
        }
        // Inserted even when only partly read, so that the table owns it and frees it.
        g_ObjectHash.Insert(object);
    }
    // The table is made whole even after a fault, so that shutdown finds it consistent.
    PatchParents();
    // Added after PatchParents, so the dummy takes no part in the linking.
    g_DummyObjectIndex = Object_Add();
    return ok;
}

bool Object_Prepare() { return true; }

// ---- per-event lists and collision pairs ----

void CreateList(int type, int highestSubtype) {
    if (type < 0 || type >= OBJECT_EVENT_TYPES) return;
    // The counts of all subtypes are reset but the arrays stay, so a rebuild reuses their storage.
    std::fill(std::begin(obj_numb_event[type]), std::end(obj_numb_event[type]), 0);
    highestSubtype = std::min(highestSubtype, OBJECT_EVENT_SUBTYPES - 1);
    for (int subtype = 0; subtype <= highestSubtype; ++subtype) {
        CObjectEventList& entry = obj_has_event[type][subtype];
        int32_t& count = obj_numb_event[type][subtype];
        // Going through the indices upwards leaves each list in ascending order.
        for (int32_t index = 0; index < g_ObjectNumber; ++index) {
            const CObjectVQ* object = g_ObjectHash.Find(index);
            if (object == nullptr) continue;
            const CEvent* event = object->GetEventRecursive(type, subtype);
            // Alarm events are listed even without code; for other types an event without code
            // counts as absent.
            if (event == nullptr || (type != EVENT_ALARM && !event->HasCode())) continue;
            if (count >= entry.capacity) {
                // Capacity grows five at a time, from 0 to 5 to 10, so the sixth object causes the
                // second allocation. On the first there is nothing to copy.
                const int32_t capacity = entry.capacity + 5;
                auto* grown = new int32_t[static_cast<size_t>(capacity)];
                if (count > 0) std::memcpy(grown, entry.list, sizeof(int32_t) * static_cast<size_t>(count));
                delete[] entry.list;
                entry.list = grown;
                entry.capacity = capacity;
            }
            entry.list[count++] = index;
        }
    }
}

void CreateColPairs() {
    const int64_t start = Timing_Time();
    bool anyPhysics = false;
    for (const CObjectVQ* object : g_ObjectHash.Objects())
        if (object != nullptr && object->m_physicsObject) anyPhysics = true;
    // The collision flags below are set in any case; this only decides whether the pair set is
    // filled.
    const bool pairs = g_AnyManagedObject || anyPhysics || ((g_FunctionClassifications >> 57) & 1u) != 0;
    int32_t withCollision = 0;
    for (CObjectVQ* a : g_ObjectHash.Objects()) {
        if (a == nullptr) continue;
        bool any = false;
        for (const auto& [key, event] : a->m_events) {
            if (EventKeyType(key) != EVENT_COLLISION) continue;
            any = true;
            // Both sides are flagged: the object that has the event and, if it exists, the one the
            // event names.
            a->m_Flags |= OBJECT_FLAG_COLLISION;
            CObjectVQ* b = g_ObjectHash.Find(EventKeySubtype(key));
            if (b == nullptr) continue;
            b->m_Flags |= OBJECT_FLAG_COLLISION;
            if (pairs) {
                // Putting the larger index in the upper half makes the key the same from either
                // side: 3 against 8 and 8 against 3 both give (8 << 32) | 3, which the set keeps
                // once.
                const auto hi = static_cast<uint64_t>(std::max(a->m_ID, b->m_ID));
                const auto lo = static_cast<uint64_t>(std::min(a->m_ID, b->m_ID));
                g_col_pairs.insert((hi << 32) | lo);
            }
        }
        if (any && pairs) ++withCollision;
    }
    const int64_t elapsed = Timing_Time() - start;
    rel_csol->Output(
        "CreateColPairs took %lfs %lld usecs for %d object types obj_col_numb=%d physobjcount=%d resizes %d final size %d\n",
        static_cast<double>(elapsed / 1000) / 1000.0, static_cast<long long>(elapsed), g_ObjectNumber, 0, withCollision, 0,
        static_cast<int>(g_col_pairs.size()));
}

void Create_Object_Lists() {
    CreateList(EVENT_CREATE, 0);
    CreateList(EVENT_DESTROY, 0);
    // The last subtype is included, so this covers subtypes 0 to 12.
    CreateList(EVENT_ALARM, 12);
    CreateList(EVENT_STEP, 16);
    // Collision subtypes are object indices, so no lists are built for them; CreateColPairs
    // handles this type.
    std::fill(std::begin(obj_numb_event[EVENT_COLLISION]), std::end(obj_numb_event[EVENT_COLLISION]), 0);
    CreateList(EVENT_KEYBOARD, 128);
    CreateList(EVENT_MOUSE, 128);
    CreateList(EVENT_OTHER, 128);
    CreateList(EVENT_DRAW, 77);
    CreateList(EVENT_KEYPRESS, 128);
    CreateList(EVENT_KEYRELEASE, 128);
    CreateList(EVENT_GESTURE, 128);
    CreateList(EVENT_PRE_CREATE, 0);
    CreateColPairs();
}

void FINALIZE_Object_Lists() {
    for (auto& row : obj_has_event) {
        for (CObjectEventList& entry : row) {
            delete[] entry.list;
            // Null with capacity 0 is the state CreateList grows from, so lists can be built again
            // later and a second call here deletes nothing.
            entry.list = nullptr;
            entry.capacity = 0;
        }
    }
    // The counts go with the lists, so that nothing reads a freed list.
    for (auto& row : obj_numb_event) std::fill(std::begin(row), std::end(row), 0);
    g_col_pairs.clear();
}

void FINALIZE_Object_Main() {
    delete g_ObjectHash.Remove(g_DummyObjectIndex);
    g_DummyObjectIndex = 0;
    g_ObjectNumber = 0;
    g_ObjectHash.Clear();
    Event_FreeAll();
}

void FINALIZE_Object_Class() {}

void FINALIZE_Instance_Class() {
    // Every instance still in the id table is deleted; each leaves the table as it goes.
    std::vector<CInstance*> instances;
    // The pointers are copied out first, because the deletions change the table and must not
    // happen during a walk over it.
    CInstance::ms_ID2Instance.CollectInstances(instances);
    for (CInstance* instance : instances) delete instance;
    CInstance::ms_ID2Instance.Clear();
    // Both containers hold plain pointers to instances, which would dangle after the deletions.
    g_InstanceChangeArray.clear();
    g_InstanceActivateDeactive.clear();
}

// ---- WithObjIterator ----

WithObjIterator::WithObjIterator(int32_t target, ZZObjectBase* self, ZZObjectBase* other, bool includeDeactivated)
    : m_id(target), m_includeDeactivated(includeDeactivated) {
    // Negative targets select directly: -1 and -2 give one of the two objects passed in, -3 walks
    // the active room list and -5 gives the global object. The branches with a single result leave
    // m_mode at its initial value.
    switch (target) {
    case -1:
        m_pCurrent = self;
        return;
    case -2:
        m_pCurrent = other;
        return;
    case -3:
        m_mode = kAll;
        m_pRoomInstance = RunRoomActive() != nullptr ? RunRoomActive()->m_pFirst : nullptr;
        m_pCurrent = m_pRoomInstance;
        return;
    case -5:
        m_pCurrent = g_pGlobal;
        return;
    default:
        break;
    }
    // Splits instance ids from object indices: 100000 is looked up as an instance, 99999 as an
    // object.
    if (target >= 100000) {
        m_pCurrent = CInstance::ms_ID2Instance.Find(target);
        return;
    }
    m_pObject = g_ObjectHash.Find(target);
    if (m_pObject == nullptr) return;
    m_mode = kObjectList;
    m_index = 0;
    // Places the iterator on its first match, so the caller can read a result before any call to
    // Next.
    Settle();
}

void WithObjIterator::Next() {
    switch (m_mode) {
    case kSingle:
        m_pCurrent = nullptr;
        return;
    case kAll:
        // The link is read from the instance just visited, so that instance must still exist when
        // Next is called.
        m_pRoomInstance = m_pRoomInstance != nullptr ? m_pRoomInstance->m_pNext : nullptr;
        m_pCurrent = m_pRoomInstance;
        return;
    case kDeactivated:
        m_pRoomInstance = m_pRoomInstance != nullptr ? m_pRoomInstance->m_pNext : nullptr;
        break;
    default:
        // Steps past the current entry in whichever list the phase uses; Settle then checks the
        // new position.
        ++m_index;
        break;
    }
    Settle();
}

// Appends, in id order, the activation changes that came after the walk took
// its copy; false when there are none.
bool WithObjIterator::TakeLaterActivationChanges() {
    if (g_InstanceActivateDeactive.empty()) return false;
    // Instances already copied are skipped, so none is visited twice in this phase.
    const std::unordered_set<CInstance*> taken(m_activated.begin(), m_activated.end());
    bool any = false;
    for (CInstance* instance : ActivationChangesById()) {
        if (taken.count(instance) != 0) continue;
        // Appending keeps m_index valid: it stands at the old size, which is the position of the
        // first new entry.
        m_activated.push_back(instance);
        any = true;
    }
    return any;
}

// Moves to the first instance at or after the current position of the object
// phases, passing to the next phase when one is exhausted.
void WithObjIterator::Settle() {
    // The phases run from kObjectList through kChanged and kActivated to kDeactivated, the last
    // only on request. When all are exhausted this null remains and marks the end.
    m_pCurrent = nullptr;
    // The changed, activation and deactivated lists can hold instances of other objects, so their
    // entries are tested against the target; the object's own recursive list needs no such test.
    auto matches = [this](const CInstance* instance) {
        return instance != nullptr && instance->m_pObject != nullptr && instance->m_pObject->IsOrDescendsFrom(m_id);
    };
    for (;;) {
        switch (m_mode) {
        case kObjectList: {
            const auto& list = m_pObject->m_InstancesRecursive;
            // A null entry ends this phase just as the end of the list does.
            if (m_index < list.size() && list[m_index] != nullptr) {
                m_pCurrent = list[m_index];
                return;
            }
            m_mode = kChanged;
            // The index is shared by the phases, so each new one must start it at 0.
            m_index = 0;
            break;
        }
        case kChanged:
            for (; m_index < g_InstanceChangeArray.size(); ++m_index) {
                if (matches(g_InstanceChangeArray[m_index])) {
                    m_pCurrent = g_InstanceChangeArray[m_index];
                    return;
                }
            }
            m_mode = kActivated;
            m_index = 0;
            m_activated = ActivationChangesById();
            break;
        case kActivated:
            do {
                for (; m_index < m_activated.size(); ++m_index) {
                    CInstance* instance = m_activated[m_index];
                    // The body may have destroyed an instance taken earlier: one
                    // that left the set is not touched.
                    if (g_InstanceActivateDeactive.count(instance) != 0 && matches(instance) &&
                        (instance->m_Instflags & INSTANCE_FLAG_IN_DEACTIVE_LIST) != 0) {
                        m_pCurrent = instance;
                        return;
                    }
                }
            } while (TakeLaterActivationChanges());
            m_activated.clear();
            if (!m_includeDeactivated || RunRoomDeactive() == nullptr) {
                m_mode = kSingle;
                return;
            }
            m_mode = kDeactivated;
            m_pRoomInstance = RunRoomDeactive()->m_pFirst;
            break;
        case kDeactivated:
            for (; m_pRoomInstance != nullptr; m_pRoomInstance = m_pRoomInstance->m_pNext) {
                if (matches(m_pRoomInstance)) {
                    m_pCurrent = m_pRoomInstance;
                    return;
                }
            }
            // With kSingle and no current instance, a further Next leaves the iterator at its end.
            m_mode = kSingle;
            return;
        default:
            return;
        }
    }
}

namespace {
// The error report names what runs through this.
const bool kObjectNameInstalled = (g_EventStateNames.objectName = &Object_Name, true);
}  // namespace

namespace {
// The VM selects instances through the instance model; every program that has
// objects has it.
const bool kInstanceTargetsInstalled = (InstanceTargets_Install(), true);
}  // namespace
