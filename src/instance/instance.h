// Instances of objects: the self and other of game code and built-in calls.
//
// This is the part of the instance that the virtual machine's variable access
// needs: the id and the id table, the object and its instance lists, the flag
// word and the links of the room's instance lists. Position, motion, drawing and
// the rest of an instance's state arrive with the instance subsystem.
#pragma once

#include "core/object.h"

#include <cstdint>
#include <vector>

class CObjectVQ;

// Bits of the instance flag word.
enum : uint32_t {
    INSTANCE_FLAG_MARKED = 0x1,                // destroyed, waiting for removal
    INSTANCE_FLAG_DEACTIVATED = 0x2,           // deactivation requested
    INSTANCE_FLAG_CREATED = 0x4,               // past its pre-create event
    INSTANCE_FLAG_OBJECT_CHANGED = 0x40000,    // object changed this step, lists not updated yet
    INSTANCE_FLAG_IN_DEACTIVE_LIST = 0x80000,  // on the room's deactivated list
    INSTANCE_FLAG_PROVISIONALLY_DEAD = 0x100000,
    INSTANCE_FLAG_MANAGED = 0x200000,          // its object is managed under rollback
    INSTANCE_FLAG_DRAWN_BY_SEQUENCE = 0x1000000,
};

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

// An instance is a collected script object of object kind 1 that carries its
// instance id.
class CInstance : public ZZObjectBase {
public:
    explicit CInstance(int32_t id);
    // An instance of the object with that index; joins the object's instance
    // lists when addToObjectLists is set.
    CInstance(int32_t id, int32_t objectIndex, bool addToObjectLists);
    // Leaves the object's instance lists and the id table when it is in them.
    ~CInstance() override;
    CInstance(const CInstance&) = delete;
    CInstance& operator=(const CInstance&) = delete;

    // Sets the object (null for an index that names none) and, when asked,
    // joins its instance lists.
    void SetObjectIndex(int32_t objectIndex, bool addToObjectLists);

    CObjectVQ* m_pObject = nullptr;
    CObjectVQ* m_pOldObject = nullptr;  // still holds the instance after an object change this step
    uint32_t m_Instflags = INSTANCE_FLAG_DRAWN_BY_SEQUENCE;
    int32_t m_ID;
    int32_t i_objectindex = -1;
    // Links of the room's active or deactivated instance list.
    CInstance* m_pNext = nullptr;
    CInstance* m_pPrev = nullptr;

    static CInstanceIdTable ms_ID2Instance;
};

// Instances whose object changed during this step, before the list update.
extern std::vector<CInstance*> g_InstanceChangeArray;
// Instances whose activation changed during this step, before the list update.
extern std::vector<CInstance*> g_InstanceActivateDeactive;

// The flag word of an object that is an instance; 0 for any other object.
inline uint32_t InstanceFlagsOf(const ZZObjectBase* obj) {
    return obj != nullptr && obj->m_kind == OBJECT_KIND_INSTANCE ? static_cast<const CInstance*>(obj)->m_Instflags
                                                                 : 0u;
}
