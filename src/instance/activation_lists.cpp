/*
 * Caches the running room's live and deactivated instances per collision domain, and applies an
 * activation region to one instance at a time. Each getter compares its cache with the room's
 * lists and its own dirty flag, then hands back the stored vector or walks the room again. The
 * region functions share one stored rectangle, so SetActivationRegion has to run before them.
 * Activation by target acts on a single instance or walks a copy of the deactivated list.
 */
#include "instance/activation_lists.h"

#include "instance/collision.h"
#include "instance/collision_queries.h"
#include "instance/collision_tests.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "instance/running_room.h"

namespace {

constexpr uint32_t kLifeMask = INSTANCE_NOT_ALIVE_MASK;

// Compares the whole masked field, not one bit, so an instance that is deactivated but also marked
// or provisionally dead fails the test.
bool IsDeactivatedOnly(const CInstance* i) { return (i->m_Instflags & kLifeMask) == INSTANCE_FLAG_DEACTIVATED; }

// One cached list and what it was built for. Besides the dirty flag, the list
// is stale when the room's lists changed size since it was built: instances
// created since are missing from it.
struct CachedList {
    std::vector<CInstance*> instances;
    int32_t domain = -1;
    const CInstanceList* active = nullptr;
    int32_t activeCount = -1;
    int32_t deactiveCount = -1;
    bool built = false;

    // A callback forces a rebuild because it must see each instance collected. A null room list
    // counts as -1, the value Start records for it, so having no room does not by itself make the
    // list stale.
    bool Stale(bool dirty, int32_t wantDomain, InstanceListCallback callback, const CInstanceList* a,
               const CInstanceList* d) const {
        return !built || dirty || callback != nullptr || wantDomain != domain || a != active ||
               (a != nullptr ? a->m_Count : -1) != activeCount || (d != nullptr ? d->m_Count : -1) != deactiveCount;
    }
    void Start(int32_t wantDomain, const CInstanceList* a, const CInstanceList* d) {
        instances.clear();
        // Clearing keeps the capacity, so this matters only while the vector is still small.
        if (instances.capacity() < 32) instances.reserve(32);
        domain = wantDomain;
        active = a;
        activeCount = a != nullptr ? a->m_Count : -1;
        deactiveCount = d != nullptr ? d->m_Count : -1;
        built = true;
    }
    void Take(CInstance* i, InstanceListCallback callback) {
        if (callback != nullptr) callback(i);
        instances.push_back(i);
    }
};

CachedList g_ActiveList;
CachedList g_DeactiveList;

struct Region {
    float left = 0, top = 0, right = 0, bottom = 0;
    bool inside = false;
} g_Region;

// The comparisons are strict, so a box that only touches an edge is not outside: with a region
// starting at left 100, a box whose right is 100 still counts as in it.
bool OutsideBox(const CBBox& box) {
    return box.right < g_Region.left || box.bottom < g_Region.top || box.left > g_Region.right ||
           box.top > g_Region.bottom;
}

}  // namespace

// The reference is to the shared cache, which a later call may refill. Copy it before doing
// anything that activates or deactivates instances.
const std::vector<CInstance*>& GetActiveList(int32_t domain, InstanceListCallback callback) {
    CInstanceList* active = RunRoomActive();
    CInstanceList* deactive = RunRoomDeactive();
    if (!g_ActiveList.Stale(g_ActiveListDirty, domain, callback, active, deactive)) return g_ActiveList.instances;
    // Cleared before the walk, so that a change flagged by a callback during the walk is kept and
    // causes a rebuild on the next call.
    g_ActiveListDirty = false;
    g_ActiveList.Start(domain, active, deactive);
    if (active == nullptr) return g_ActiveList.instances;
    for (CInstance* i = active->m_pFirst; i != nullptr; i = i->m_pNext)
        if (i->IsAlive() && OnCollisionDomain(i, domain)) g_ActiveList.Take(i, callback);
    if (!g_InstanceActivateDeactive.empty() && deactive != nullptr)
        for (CInstance* i = deactive->m_pFirst; i != nullptr; i = i->m_pNext)
            if (i->IsAlive() && OnCollisionDomain(i, domain)) g_ActiveList.Take(i, callback);
    return g_ActiveList.instances;
}

const std::vector<CInstance*>& GetDeactiveList(int32_t domain, InstanceListCallback callback) {
    CInstanceList* active = RunRoomActive();
    CInstanceList* deactive = RunRoomDeactive();
    if (!g_DeactiveList.Stale(g_DeactiveListDirty, domain, callback, active, deactive))
        return g_DeactiveList.instances;
    g_DeactiveListDirty = false;
    g_DeactiveList.Start(domain, active, deactive);
    if (active == nullptr) return g_DeactiveList.instances;
    // Instances deactivated in this step still sit on the room's active list, so it is walked too,
    // but only while moves are pending.
    if (!g_InstanceActivateDeactive.empty())
        for (CInstance* i = active->m_pFirst; i != nullptr; i = i->m_pNext)
            if (IsDeactivatedOnly(i) && OnCollisionDomain(i, domain)) g_DeactiveList.Take(i, callback);
    if (deactive != nullptr)
        for (CInstance* i = deactive->m_pFirst; i != nullptr; i = i->m_pNext)
            if (IsDeactivatedOnly(i) && OnCollisionDomain(i, domain)) g_DeactiveList.Take(i, callback);
    return g_DeactiveList.instances;
}

void SetActivationRegion(float left, float top, float right, float bottom, bool inside) {
    g_Region = Region{left, top, right, bottom, inside};
}

void InstanceRegionDeactivate(CInstance* instance) {
    if (!instance->IsAlive()) return;
    if ((instance->m_Instflags & INSTANCE_FLAG_BBOX_DIRTY) != 0) instance->Compute_BoundingBox(true);
    // A box from 10 to 20 in a region from 0 to 100 is not outside. With inside set, false differs
    // from true and it is deactivated; with inside clear, the two are equal and it stays live.
    if (OutsideBox(instance->i_bbox) != g_Region.inside) instance->Deactivate();
}

void InstanceRegionActivate(CInstance* instance) {
    bool outside;
    if (CollisionSpriteOf(instance) != nullptr) {
        if ((instance->m_Instflags & INSTANCE_FLAG_BBOX_DIRTY) != 0) instance->Compute_BoundingBox(true);
        outside = OutsideBox(instance->i_bbox);
    } else {
        outside = instance->i_y > g_Region.bottom || instance->i_x > g_Region.right || instance->i_x < g_Region.left ||
                  instance->i_y < g_Region.top;
    }
    if (outside != g_Region.inside && IsDeactivatedOnly(instance)) instance->Activate();
}

void ZZVQL_instance_activate_object(CInstance* self, CInstance* other, int32_t target, int32_t domain) {
    auto activateAll = [domain](auto&& wanted) {
        // Activating changes the cached list; walk a copy.
        const std::vector<CInstance*> list = GetDeactiveList(domain, nullptr);
        for (CInstance* i : list)
            if (IsDeactivatedOnly(i) && wanted(i)) i->Activate();
    };
    if (target == kCollisionTargetAll) {
        activateAll([](CInstance*) { return true; });
        return;
    }
    if (target == -1 || target == -2) {
        CInstance* i = target == -1 ? self : other;
        // Neither the domain nor the deactivated flag is looked at here; an instance that is
        // marked or provisionally dead is left alone.
        if (i != nullptr && i->m_kind == OBJECT_KIND_INSTANCE &&
            (i->m_Instflags & (INSTANCE_FLAG_MARKED | INSTANCE_FLAG_PROVISIONALLY_DEAD)) == 0)
            i->Activate();
        return;
    }
    // Numbers above the highest object index are instance ids; the rest fall through to the object
    // search below.
    if (target > OBJECT_MAX_INDEX) {
        CInstance* i = CInstance::ms_ID2Instance.Find(target);
        if (i != nullptr && IsDeactivatedOnly(i)) i->Activate();
        return;
    }
    activateAll([target](CInstance* i) { return i->m_pObject != nullptr && i->m_pObject->IsOrDescendsFrom(target); });
}

// Fresh caches are unbuilt, so the next getter call walks the room and no pointer from the old run
// is handed out.
void ActivationLists_Reset() {
    g_ActiveList = CachedList{};
    g_DeactiveList = CachedList{};
    g_Region = Region{};
}
