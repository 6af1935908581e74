#include "instance/instance.h"

#include "instance/objects.h"

#include <algorithm>

CInstanceIdTable CInstance::ms_ID2Instance;
std::vector<CInstance*> g_InstanceChangeArray;
std::vector<CInstance*> g_InstanceActivateDeactive;

// ---- the id table ----

CInstanceIdTable::~CInstanceIdTable() { Clear(); }

void CInstanceIdTable::Insert(CInstance* instance) {
    if (instance == nullptr || Find(instance->m_ID) != nullptr) return;
    Bucket& bucket = m_buckets[static_cast<uint32_t>(instance->m_ID) & (kBuckets - 1)];
    Node* node = new Node{nullptr, instance->m_ID, instance};
    if (bucket.m_pLast != nullptr)
        bucket.m_pLast->m_pNext = node;
    else
        bucket.m_pFirst = node;
    bucket.m_pLast = node;
    ++m_count;
}

bool CInstanceIdTable::Remove(int32_t id) {
    Bucket& bucket = m_buckets[static_cast<uint32_t>(id) & (kBuckets - 1)];
    Node* previous = nullptr;
    for (Node* node = bucket.m_pFirst; node != nullptr; previous = node, node = node->m_pNext) {
        if (node->m_id != id) continue;
        if (previous != nullptr)
            previous->m_pNext = node->m_pNext;
        else
            bucket.m_pFirst = node->m_pNext;
        if (bucket.m_pLast == node) bucket.m_pLast = previous;
        delete node;
        --m_count;
        return true;
    }
    return false;
}

CInstance* CInstanceIdTable::Find(int32_t id) const {
    if (id < 0) return nullptr;
    const Bucket& bucket = m_buckets[static_cast<uint32_t>(id) & (kBuckets - 1)];
    for (const Node* node = bucket.m_pFirst; node != nullptr; node = node->m_pNext)
        if (node->m_id == id) return node->m_pInstance;
    return nullptr;
}

void CInstanceIdTable::CollectInstances(std::vector<CInstance*>& out) const {
    for (const Bucket& bucket : m_buckets)
        for (const Node* node = bucket.m_pFirst; node != nullptr; node = node->m_pNext) out.push_back(node->m_pInstance);
}

void CInstanceIdTable::Clear() {
    for (Bucket& bucket : m_buckets) {
        for (Node* node = bucket.m_pFirst; node != nullptr;) {
            Node* next = node->m_pNext;
            delete node;
            node = next;
        }
        bucket = Bucket{};
    }
    m_count = 0;
}

// ---- instances ----

CInstance::CInstance(int32_t id) : ZZObjectBase(0, VALUE_UNSET), m_ID(id) { m_kind = OBJECT_KIND_INSTANCE; }

CInstance::CInstance(int32_t id, int32_t objectIndex, bool addToObjectLists) : CInstance(id) {
    SetObjectIndex(objectIndex, addToObjectLists);
}

CInstance::~CInstance() {
    if (m_pObject != nullptr) m_pObject->RemoveInstance(this);
    if (m_pOldObject != nullptr) m_pOldObject->RemoveInstance(this);
    if (ms_ID2Instance.Find(m_ID) == this) ms_ID2Instance.Remove(m_ID);
    auto forget = [this](std::vector<CInstance*>& list) { std::erase(list, this); };
    forget(g_InstanceChangeArray);
    forget(g_InstanceActivateDeactive);
}

void CInstance::SetObjectIndex(int32_t objectIndex, bool addToObjectLists) {
    i_objectindex = objectIndex;
    m_pObject = g_ObjectHash.Find(objectIndex);
    if (m_pObject == nullptr) return;
    if ((m_pObject->m_Flags & OBJECT_FLAG_MANAGED) != 0)
        m_Instflags |= INSTANCE_FLAG_MANAGED;
    else
        m_Instflags &= ~INSTANCE_FLAG_MANAGED;
    if (addToObjectLists) m_pObject->AddInstance(this);
}
