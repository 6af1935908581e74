/*
 * Keeps a container's arrays and structs alive by making its proxy a global root on construction.
 * When the collector marks the proxy, Mark4GC runs the walk installed for that container kind in
 * g_markWalks. DS_EnsureProxy makes the proxy at the first value that needs one, and
 * DS_DetachProxy unhooks it before the container goes.
 */
#include "io/ds_proxy.h"

#include "core/gc.h"
#include "core/gc_containers.h"

namespace {

DSMarkWalk g_markWalks[8] = {};

void MarkValue(RValue* value) { AddGCRefRValue(value); }

}  // namespace

void DS_SetMarkWalk(int32_t containerKind, DSMarkWalk walk) {
    if (containerKind >= 0 && containerKind < 8) g_markWalks[containerKind] = walk;
}

DS_GCProxy::DS_GCProxy(int32_t containerKind, void* container)
    : ZZObjectBase(0, VALUE_UNSET), m_containerKind(containerKind), m_pContainer(container) {
    m_kind = OBJECT_KIND_CONTAINER;
    RegisterNew(this);
    AddGlobalObject(this);
}

bool DS_GCProxy::Mark4GC(uint32_t* markMap, int numSlots) {
    const bool marked = ZZObjectBase::Mark4GC(markMap, numSlots);
    // Detach sets the kind to -1, which fails this range test, so a detached proxy that is still
    // waiting to be freed marks nothing.
    if (marked && m_containerKind > 0 && m_containerKind < 8 && m_pContainer != nullptr &&
        g_markWalks[m_containerKind] != nullptr)
        g_markWalks[m_containerKind](m_pContainer, MarkValue);
    return marked;
}

void DS_GCProxy::Free(bool flag) {
    FreeVars(this, flag, nullptr);
    delete this;
}

void DS_GCProxy::ThreadFree(bool flag, GCContext* context) {
    FreeVars(this, flag, context);
    delete this;
}

void DS_GCProxy::Detach() {
    m_containerKind = DS_KIND_DETACHED;
    m_pContainer = nullptr;
    RemoveGlobalObject(this);
}

void DS_EnsureProxy(DS_GCProxy*& proxy, int32_t containerKind, void* container, const RValue& value) {
    if (proxy == nullptr && DS_NeedsProxy(value)) proxy = new DS_GCProxy(containerKind, container);
}

void DS_DetachProxy(DS_GCProxy*& proxy) {
    if (proxy == nullptr) return;
    proxy->Detach();
    proxy = nullptr;
}
