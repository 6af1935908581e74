#include "instance/objects.h"

#include "core/ref_string.h"
#include "core/value.h"
#include "instance/instance.h"
#include "room/room.h"
#include "room/run_room.h"

#include <algorithm>

CObjectHash g_ObjectHash;

namespace {

constexpr int32_t kMaxObjectIndex = 99999;

void RemoveFirst(std::vector<CInstance*>& list, CInstance* instance) {
    auto it = std::find(list.begin(), list.end(), instance);
    if (it != list.end()) list.erase(it);
}

}  // namespace

// ---- object definitions ----

CObjectVQ::CObjectVQ(int32_t index) : m_ID(index) { Clear(); }

CObjectVQ::~CObjectVQ() { Clear(); }

void CObjectVQ::Clear() {
    m_Flags = 18;
    m_ParentIndex = -1;
    m_pParent = nullptr;
    SetName(nullptr);
    m_Instances.clear();
    m_InstancesRecursive.clear();
}

void CObjectVQ::SetName(const char* name) {
    if (m_pName != nullptr) ZZStrFree(m_pName);
    m_pName = name != nullptr && name[0] != '\0' ? ZZStrDup(name) : nullptr;
}

bool CObjectVQ::IsDecendentOf(int32_t objectIndex) const {
    // Walks the parent indices; a chain that loops back on itself ends after as
    // many steps as there are objects.
    int32_t parent = m_ParentIndex;
    for (size_t steps = 0; parent >= 0 && steps <= g_ObjectHash.Objects().size(); ++steps) {
        if (parent == objectIndex) return true;
        const CObjectVQ* object = g_ObjectHash.Find(parent);
        if (object == nullptr) return false;
        parent = object->m_ParentIndex;
    }
    return false;
}

void CObjectVQ::AddInstance(CInstance* instance) {
    m_Instances.push_back(instance);
    size_t steps = 0;
    for (CObjectVQ* o = this; o != nullptr && steps <= g_ObjectHash.Objects().size(); o = o->m_pParent, ++steps)
        o->m_InstancesRecursive.push_back(instance);
}

void CObjectVQ::RemoveInstance(CInstance* instance) {
    RemoveFirst(m_Instances, instance);
    size_t steps = 0;
    for (CObjectVQ* o = this; o != nullptr && steps <= g_ObjectHash.Objects().size(); o = o->m_pParent, ++steps)
        RemoveFirst(o->m_InstancesRecursive, instance);
}

// ---- the object table ----

CObjectVQ* CObjectHash::Find(int32_t index) const {
    if (index < 0 || static_cast<size_t>(index) >= m_objects.size()) return nullptr;
    return m_objects[static_cast<size_t>(index)];
}

void CObjectHash::Insert(CObjectVQ* object) {
    if (object == nullptr || object->m_ID < 0 || object->m_ID > kMaxObjectIndex) {
        delete object;
        return;
    }
    const auto index = static_cast<size_t>(object->m_ID);
    if (index >= m_objects.size()) m_objects.resize(index + 1, nullptr);
    delete m_objects[index];
    m_objects[index] = object;
}

void CObjectHash::Clear() {
    for (CObjectVQ* object : m_objects) delete object;
    m_objects.clear();
}

void PatchParents() {
    for (CObjectVQ* object : g_ObjectHash.Objects()) {
        if (object == nullptr) continue;
        const int32_t parent = object->m_ParentIndex;
        object->m_pParent = parent >= 0 && parent <= kMaxObjectIndex && parent != object->m_ID
                                ? g_ObjectHash.Find(parent)
                                : nullptr;
    }
}

bool Object_Exists(int index) { return g_ObjectHash.Find(index) != nullptr; }

const char* Object_Name(int index) {
    const CObjectVQ* object = g_ObjectHash.Find(index);
    if (object == nullptr) return "<undefined>";
    return object->m_pName != nullptr ? object->m_pName : "<undefined>";
}

// The object loader fills the table; until it exists there is nothing to prepare.
void Object_Init() { g_ObjectHash.Clear(); }
bool Object_Prepare() { return true; }
void FINALIZE_Object_Lists() {}
void FINALIZE_Object_Main() { g_ObjectHash.Clear(); }
void FINALIZE_Object_Class() {}

void FINALIZE_Instance_Class() {
    // Every instance still in the id table is deleted; each leaves the table as it goes.
    std::vector<CInstance*> instances;
    CInstance::ms_ID2Instance.CollectInstances(instances);
    for (CInstance* instance : instances) delete instance;
    CInstance::ms_ID2Instance.Clear();
    g_InstanceChangeArray.clear();
    g_InstanceActivateDeactive.clear();
}

// ---- WithObjIterator ----

WithObjIterator::WithObjIterator(int32_t target, ZZObjectBase* self, ZZObjectBase* other, bool includeDeactivated)
    : m_id(target), m_includeDeactivated(includeDeactivated) {
    switch (target) {
    case -1:
        m_pCurrent = self;
        return;
    case -2:
        m_pCurrent = other;
        return;
    case -3:
        m_mode = kAll;
        m_pRoomInstance = Run_Room != nullptr ? Run_Room->m_Active.m_pFirst : nullptr;
        m_pCurrent = m_pRoomInstance;
        return;
    case -5:
        m_pCurrent = g_pGlobal;
        return;
    default:
        break;
    }
    if (target >= 100000) {
        m_pCurrent = CInstance::ms_ID2Instance.Find(target);
        return;
    }
    m_pObject = g_ObjectHash.Find(target);
    if (m_pObject == nullptr) return;
    m_mode = kObjectList;
    m_index = 0;
    Settle();
}

void WithObjIterator::Next() {
    switch (m_mode) {
    case kSingle:
        m_pCurrent = nullptr;
        return;
    case kAll:
        m_pRoomInstance = m_pRoomInstance != nullptr ? m_pRoomInstance->m_pNext : nullptr;
        m_pCurrent = m_pRoomInstance;
        return;
    case kDeactivated:
        m_pRoomInstance = m_pRoomInstance != nullptr ? m_pRoomInstance->m_pNext : nullptr;
        break;
    default:
        ++m_index;
        break;
    }
    Settle();
}

// Moves to the first instance at or after the current position of the object
// phases, passing to the next phase when one is exhausted.
void WithObjIterator::Settle() {
    m_pCurrent = nullptr;
    auto matches = [this](const CInstance* instance) {
        return instance != nullptr && instance->m_pObject != nullptr && instance->m_pObject->IsOrDescendsFrom(m_id);
    };
    for (;;) {
        switch (m_mode) {
        case kObjectList: {
            const auto& list = m_pObject->m_InstancesRecursive;
            if (m_index < list.size() && list[m_index] != nullptr) {
                m_pCurrent = list[m_index];
                return;
            }
            m_mode = kChanged;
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
            break;
        case kActivated:
            for (; m_index < g_InstanceActivateDeactive.size(); ++m_index) {
                CInstance* instance = g_InstanceActivateDeactive[m_index];
                if (matches(instance) && (instance->m_Instflags & INSTANCE_FLAG_IN_DEACTIVE_LIST) != 0) {
                    m_pCurrent = instance;
                    return;
                }
            }
            if (!m_includeDeactivated || Run_Room == nullptr) {
                m_mode = kSingle;
                return;
            }
            m_mode = kDeactivated;
            m_pRoomInstance = Run_Room->m_Deactive.m_pFirst;
            break;
        case kDeactivated:
            for (; m_pRoomInstance != nullptr; m_pRoomInstance = m_pRoomInstance->m_pNext) {
                if (matches(m_pRoomInstance)) {
                    m_pCurrent = m_pRoomInstance;
                    return;
                }
            }
            m_mode = kSingle;
            return;
        default:
            return;
        }
    }
}
