// Object definitions, the object table and the iterator through which every
// lookup of instances by id, object or keyword goes.
//
// This build holds what the virtual machine's variable access needs of an
// object: its name, index, parent and flags and the lists of its instances.
// Events, sprites, physics settings and the objects chunk arrive with the
// object subsystem.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CInstance;
class ZZObjectBase;

// Bits of an object's flag word.
enum : uint32_t {
    OBJECT_FLAG_SOLID = 0x1,
    OBJECT_FLAG_VISIBLE = 0x2,
    OBJECT_FLAG_PERSISTENT = 0x4,
    OBJECT_FLAG_MANAGED = 0x80,  // its instances take part in rollback state
};

class CObjectVQ {
public:
    explicit CObjectVQ(int32_t index);
    ~CObjectVQ();
    CObjectVQ(const CObjectVQ&) = delete;
    CObjectVQ& operator=(const CObjectVQ&) = delete;

    // Back to the defaults: flags 18 (visible and bit 4), no parent, no name,
    // empty instance lists.
    void Clear();
    // Copies the text as the name; null or empty leaves the object nameless.
    void SetName(const char* name);
    // Whether the object with that index is a proper ancestor of this one.
    bool IsDecendentOf(int32_t objectIndex) const;
    // Whether this object is the one with that index or descends from it.
    bool IsOrDescendsFrom(int32_t objectIndex) const { return m_ID == objectIndex || IsDecendentOf(objectIndex); }
    // Joins the instance to this object's list and to the recursive lists of
    // this object and every ancestor; RemoveInstance takes it out of them again.
    void AddInstance(CInstance* instance);
    void RemoveInstance(CInstance* instance);

    char* m_pName = nullptr;
    CObjectVQ* m_pParent = nullptr;
    // The active instances of this object, and of this object and its descendants,
    // in the order they joined.
    std::vector<CInstance*> m_Instances;
    std::vector<CInstance*> m_InstancesRecursive;
    uint32_t m_Flags = 18;
    int32_t m_ParentIndex = -1;
    int32_t m_ID;
};

// The object table: object index to object definition. The table owns them.
class CObjectHash {
public:
    CObjectVQ* Find(int32_t index) const;
    // Takes ownership; an object already at that index is deleted.
    void Insert(CObjectVQ* object);
    // Deletes every object.
    void Clear();
    const std::vector<CObjectVQ*>& Objects() const { return m_objects; }

private:
    std::vector<CObjectVQ*> m_objects;  // by index; null for empty slots
};
extern CObjectHash g_ObjectHash;

// Links every object to its parent object (parent indices 0 to 99,999 that name
// an object).
void PatchParents();

// Whether an object with that index exists.
bool Object_Exists(int index);
// The object's name, or "<undefined>" when there is no such object.
const char* Object_Name(int index);

// Start of a load: deletes the objects of the previous run and empties the table.
void Object_Init();
// Prepares the loaded objects (event code, collision pairs); false on failure.
bool Object_Prepare();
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

    ZZObjectBase* m_pCurrent = nullptr;
    CInstance* m_pRoomInstance = nullptr;
    CObjectVQ* m_pObject = nullptr;
    size_t m_index = 0;
    int32_t m_id;
    Mode m_mode = kSingle;
    bool m_includeDeactivated;
};
