/*
 * Keeps one search tree per collision domain in step with instance boxes, and turns overlaps into
 * collision events once per pass. Changed instances wait on a dirty list until UpdateTree
 * recomputes their boxes, and CollisionUpdate replaces the tree entry of a changed box.
 * HandleCollision brings the trees up to date, searches them for each instance on the test list,
 * and raises events only after all searches are done. Event code therefore never runs while a tree
 * is being searched by the pass.
 */
#include "instance/collision.h"

#include "instance/collision_tests.h"
#include "instance/event_dispatch.h"
#include "instance/instance.h"
#include "instance/instance_hooks.h"
#include "instance/instance_pending.h"
#include "instance/objects.h"
#include "instance/running_room.h"
#include "core/game_options.h"
#include "sprite/sprites.h"
#include "vm/debug_hooks.h"
#include "vm/event_state.h"
#include "vm/managed_objects.h"

#include <algorithm>
#include <memory>

// The number picks which of an instance's two links the list uses, so one instance can be on the
// test list and the dirty list at once.
CCollisionInstanceList g_CollisionTestList(0);
CCollisionInstanceList g_CollisionDirtyList(1);
uint32_t g_CollisionTestFlags = INSTANCE_FLAG_MARKED | INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_PROVISIONALLY_DEAD |
                                INSTANCE_FLAG_IN_COLLISION_TREE;
uint32_t g_CollisionPassNumber = 0;

namespace {

constexpr uint32_t kPairOrQueried = OBJECT_FLAG_COLLISION | OBJECT_FLAG_IN_COLLISION;
constexpr uint32_t kCollisionEnabled = OBJECT_FLAG_DEFAULT;

// Slots stay null until GetCollisionTreeForDomain first asks for them, so direct users have to
// check.
std::unique_ptr<CCollisionTree> g_collision_trees[kCollisionDomains];

struct SCollision {
    CInstance* a;
    CInstance* b;
};
std::vector<SCollision> g_pairBuffer;

// Takes the instance's entry out of its domain's tree, or out of another
// domain's tree when it changed layers since it was stored.
void RemoveFromTrees(CInstance* instance, const CTreeRect& rect) {
    const int32_t domain = CollisionDomainOf(instance);
    if (g_collision_trees[domain] && g_collision_trees[domain]->RemoveAnywhere(rect, instance)) return;
    for (int32_t d = 0; d < kCollisionDomains; ++d)
        if (d != domain && g_collision_trees[d] && g_collision_trees[d]->RemoveAnywhere(rect, instance)) return;
}

}  // namespace

// ---- the intrusive lists ----

void CCollisionInstanceList::AddFront(CInstance* instance) {
    CInstance::CollisionLink& link = instance->m_collisionLinks[m_link];
    if (link.list == this) Remove(instance);
    else if (link.list != nullptr) return;  // a link is in one list only
    link.prev = nullptr;
    link.next = m_first;
    link.list = this;
    if (m_first != nullptr) m_first->m_collisionLinks[m_link].prev = instance;
    else m_last = instance;
    m_first = instance;
}

// Does nothing for an instance that is not in this list, so callers need not ask first.
void CCollisionInstanceList::Remove(CInstance* instance) {
    CInstance::CollisionLink& link = instance->m_collisionLinks[m_link];
    if (link.list != this) return;
    if (link.prev != nullptr) link.prev->m_collisionLinks[m_link].next = link.next;
    else m_first = link.next;
    if (link.next != nullptr) link.next->m_collisionLinks[m_link].prev = link.prev;
    else m_last = link.prev;
    // Resetting the link also clears its list pointer, which Contains and AddFront use to tell
    // whether the instance is linked.
    link = CInstance::CollisionLink{};
}

bool CCollisionInstanceList::Contains(const CInstance* instance) const {
    return instance->m_collisionLinks[m_link].list == this;
}

CInstance* CCollisionInstanceList::Next(const CInstance* instance) const {
    return instance->m_collisionLinks[m_link].next;
}

// Writes to the link of each instance, so they must all still exist; Forget is for when they do
// not.
void CCollisionInstanceList::clear() {
    while (m_first != nullptr) Remove(m_first);
}

std::vector<CInstance*> CCollisionInstanceList::Contents() const {
    std::vector<CInstance*> out;
    for (CInstance* i = m_first; i != nullptr; i = Next(i)) out.push_back(i);
    return out;
}

// ---- domains ----

int32_t CollisionDomainOf(const CInstance* instance) {
    // Tested first, so an instance that carries both layer flags belongs to domain 2.
    if ((instance->m_Instflags & INSTANCE_FLAG_UI_LAYER_KIND4) != 0) return 2;
    if ((instance->m_Instflags & INSTANCE_FLAG_UI_LAYER) != 0) return 1;
    return 0;
}

// A null context, or one that is not an instance, counts as domain 0.
int32_t GetCollisionDomainForContext(const ZZObjectBase* context) {
    if (context != nullptr && context->m_kind == OBJECT_KIND_INSTANCE)
        return CollisionDomainOf(static_cast<const CInstance*>(context));
    return 0;
}

bool OnCollisionDomain(const ZZObjectBase* context, int32_t domain) {
    return domain == COLLISION_DOMAIN_ANY || GetCollisionDomainForContext(context) == domain;
}

CCollisionTree* GetCollisionTreeForDomain(int32_t domain) {
    // The filter value COLLISION_DOMAIN_ANY is 3 and has no tree of its own, so it ends up at
    // domain 0 like any other number out of range.
    if (domain < 0 || domain >= kCollisionDomains) domain = 0;
    auto& tree = g_collision_trees[domain];
    if (!tree) tree = std::make_unique<CCollisionTree>();
    return tree.get();
}

// Orders the edges, since a box may hold them reversed: left 50 and right 10 become 10 to 50.
CTreeRect CollisionRectOf(const CInstance* instance) {
    const CBBox& b = instance->i_bbox;
    return CTreeRect{std::min(b.left, b.right), std::min(b.top, b.bottom), std::max(b.left, b.right),
                     std::max(b.top, b.bottom)};
}

// ---- keeping the trees current ----

void CollisionMarkDirty(CInstance* instance) {
    if (instance == nullptr || instance->m_pObject == nullptr) return;
    const uint32_t objectFlags = instance->m_pObject->m_Flags;
    // An instance that is not solid, and whose object has neither collision flag, needs no tree
    // entry and is not queued.
    if ((objectFlags & kPairOrQueried) == 0 && (instance->m_Instflags & INSTANCE_FLAG_SOLID) == 0) return;
    g_CollisionDirtyList.AddFront(instance);
    // Being solid or queried only calls for a current box; the search for events is for objects
    // with the collision flag.
    if ((objectFlags & OBJECT_FLAG_COLLISION) != 0) g_CollisionTestList.AddFront(instance);
}

// Expects i_bbox to hold the new box already, and oldBox the one the entry was stored under, which
// is used to find and remove it.
void CollisionUpdate(CInstance* instance, const CBBox& oldBox) {
    if (instance == nullptr) return;
    const bool inTree = (instance->m_Instflags & INSTANCE_FLAG_IN_COLLISION_TREE) != 0;
    // An instance that is no longer live is followed only while it still has an entry; it never
    // gets a first one.
    if (!inTree && !instance->IsAlive()) return;
    const CObjectVQ* object = instance->m_pObject;
    if (object == nullptr) return;
    CCollisionTree* tree = GetCollisionTreeForDomain(CollisionDomainOf(instance));
    if (tree->m_locked) {
        // A box refreshed inside a search: the entry is brought up to date by the
        // next batch update instead of being left stale.
        g_CollisionDirtyList.AddFront(instance);
        return;
    }
    if ((object->m_Flags & kCollisionEnabled) == 0) return;
    if ((object->m_Flags & kPairOrQueried) == 0 && (instance->m_Instflags & INSTANCE_FLAG_SOLID) == 0 &&
        !g_fast_collision_add_all_objects)
        return;
    // Managed instances stay out of the trees while managed objects are enabled;
    // HandleManagedCollisions tests them pair by pair instead.
    if ((instance->m_Instflags & INSTANCE_FLAG_MANAGED) != 0 && g_enableManagedObjects) return;
    if (inTree) {
        // Ordered the same way as in CollisionRectOf, so that the rectangle matches the one used
        // at insertion.
        const CTreeRect old{std::min(oldBox.left, oldBox.right), std::min(oldBox.top, oldBox.bottom),
                            std::max(oldBox.left, oldBox.right), std::max(oldBox.top, oldBox.bottom)};
        RemoveFromTrees(instance, old);
    }
    tree->Insert(CollisionRectOf(instance), instance);
    instance->m_Instflags |= INSTANCE_FLAG_IN_COLLISION_TREE;
}

void CollisionInsert(CInstance* instance) {
    if (instance == nullptr) return;
    // The box is computed at once here, not left to the next batch update as CollisionMarkDirty
    // does.
    instance->Compute_BoundingBox(true);
    if (instance->m_pObject != nullptr && (instance->m_pObject->m_Flags & OBJECT_FLAG_COLLISION) != 0)
        g_CollisionTestList.AddFront(instance);
}

void CollisionRemove(CInstance* instance) {
    if (instance == nullptr) return;
    if ((instance->m_Instflags & INSTANCE_FLAG_IN_COLLISION_TREE) != 0) {
        RemoveFromTrees(instance, CollisionRectOf(instance));
        instance->m_Instflags &= ~INSTANCE_FLAG_IN_COLLISION_TREE;
    }
    // Both lists are left as well, so neither keeps a pointer to an instance that is going away.
    g_CollisionDirtyList.Remove(instance);
    g_CollisionTestList.Remove(instance);
}

bool CollisionIsRemoved(CInstance*) { return false; }

// The instance is unlinked after its box is computed, so the loop still ends if that step queues
// it again. Instances no longer live are just dropped from the list.
void UpdateTree() {
    while (CInstance* instance = g_CollisionDirtyList.First()) {
        if (instance->IsAlive()) instance->Compute_BoundingBox(true);
        g_CollisionDirtyList.Remove(instance);
    }
}

void DeleteCollisionTrees() {
    for (auto& tree : g_collision_trees) tree.reset();
}

void RebuildTree(bool clearQueried) {
    for (auto& tree : g_collision_trees) tree = std::make_unique<CCollisionTree>();
    CInstanceList* active = RunRoomActive();
    if (active == nullptr) return;
    // Has to come before the loop below, because CollisionMarkDirty reads this flag to decide
    // which instances to queue.
    if (clearQueried)
        for (CObjectVQ* object : g_ObjectHash.Objects())
            if (object != nullptr) object->m_Flags &= ~OBJECT_FLAG_IN_COLLISION;
    for (CInstance* instance = active->m_pFirst; instance != nullptr; instance = instance->m_pNext) {
        // The new trees are empty, so the old mark is no longer true. It must go before the test
        // below, since g_CollisionTestFlags contains this same flag and would skip each instance
        // that had been in a tree.
        instance->m_Instflags &= ~INSTANCE_FLAG_IN_COLLISION_TREE;
        instance->m_Instflags |= INSTANCE_FLAG_BBOX_DIRTY;
        CollisionMarkDirty(instance);
        if ((instance->m_Instflags & g_CollisionTestFlags) != 0) continue;
        if (instance->m_pObject == nullptr || (instance->m_pObject->m_Flags & kCollisionEnabled) == 0) continue;
        instance->Compute_BoundingBox(true);
    }
    // Deactivated instances get no new entry, but their mark must go too, or a later update would
    // look for an entry in trees that no longer exist.
    if (CInstanceList* deactive = RunRoomDeactive())
        for (CInstance* instance = deactive->m_pFirst; instance != nullptr; instance = instance->m_pNext)
            instance->m_Instflags &= ~INSTANCE_FLAG_IN_COLLISION_TREE;
}

void CleanCollisions() {
    for (auto& tree : g_collision_trees) tree = std::make_unique<CCollisionTree>();
    g_CollisionDirtyList.clear();
    g_CollisionTestList.clear();
}

void Collision_RebuildTree() { RebuildTree(true); }

void Runner_StartRollbackMultiplayerGame() {
    // Set before the rebuild, which reads these flags and then passes over managed instances.
    g_CollisionTestFlags |= INSTANCE_FLAG_MANAGED;
    RebuildTree(true);
}

void Runner_EndRollbackMultiplayerGame() {
    g_CollisionTestFlags &= ~INSTANCE_FLAG_MANAGED;
    RebuildTree(true);
}

// ---- the collision pass ----

namespace {

bool HasCollisionEventFor(const CInstance* self, const CInstance* other) {
    return self->m_pObject != nullptr && self->m_pObject->GetEventRecursive(EVENT_COLLISION, other->i_objectindex) != nullptr;
}

// Only collects pairs. The tree is locked while this runs, so events wait until processCollision.
bool collisionResult(CInstance* other, void* context) {
    auto* self = static_cast<CInstance*>(context);
    if (other == self) return true;
    // The other instance has already done its own search in this pass, so the pair was considered
    // then. If A searches first and stores (A, B), B later meets A, finds it stamped with this
    // pass and skips it, and the events are not raised twice.
    if (other->m_lastCollisionPass == static_cast<int32_t>(g_CollisionPassNumber)) return true;
    // One side having an event for the other is enough to keep the pair.
    if (!HasCollisionEventFor(self, other) && !HasCollisionEventFor(other, self)) return true;
    // Grows by doubling with a floor: an empty buffer gets room for 64 pairs, and a full one of 64
    // gets room for 128.
    if (g_pairBuffer.size() == g_pairBuffer.capacity())
        g_pairBuffer.reserve(2 * std::max<size_t>(g_pairBuffer.capacity(), 32));
    g_pairBuffer.push_back(SCollision{self, other});
    return true;
}

bool IsSolid(const CInstance* instance) { return (instance->m_Instflags & INSTANCE_FLAG_SOLID) != 0; }

// The path position goes back together with the coordinates, so that the two still agree.
void MoveBack(CInstance* instance) {
    instance->SetPosition(instance->i_xprevious, instance->i_yprevious);
    if (instance->pPath != nullptr) instance->SetPathPosition(instance->pPath->i_pathpositionprevious);
}

// The solid rule, the two events and the legacy re-test of a found pair.
void RaisePair(CInstance* a, CInstance* b) {
    // One solid partner is enough to move both back to their previous positions, and this happens
    // before the events, which then see the restored coordinates.
    if (IsSolid(a) || IsSolid(b)) {
        MoveBack(a);
        MoveBack(b);
    }
    Perform_Event(a, b, EVENT_COLLISION, b->i_objectindex);
    Perform_Event(b, a, EVENT_COLLISION, a->i_objectindex);
    // Solidity is read again because the events may have changed it. Both instances then take a
    // trial step: with x 100 and hspeed 4, a is tested at 104. If they still meet, both return to
    // their previous positions.
    if (g_Collision_Compatibility_Mode && (IsSolid(a) || IsSolid(b))) {
        Instance_AdaptPath(a);
        Instance_AdaptPath(b);
        a->SetPosition(a->i_x + a->i_hspeed, a->i_y + a->i_vspeed);
        b->SetPosition(b->i_x + b->i_hspeed, b->i_y + b->i_vspeed);
        if (Collision_Instance(a, b, true)) {
            MoveBack(a);
            MoveBack(b);
        }
    }
}

void processCollision(const SCollision& pair) {
    CInstance* a = pair.a;
    CInstance* b = pair.b;
    // The search compared rectangles at the start of the pass. This tests the pair as it is now,
    // since events of earlier pairs may have moved either one.
    if (!Collision_Instance(a, b, false)) return;
    // An event of an earlier pair may have deactivated one of them after the pair was collected.
    if (((a->m_Instflags | b->m_Instflags) & INSTANCE_FLAG_DEACTIVATED) != 0) return;
    // The partner may not have been on the test list itself; adding it gives it a search of its
    // own in the next pass.
    if (b->m_pObject != nullptr && (b->m_pObject->m_Flags & OBJECT_FLAG_COLLISION) != 0)
        g_CollisionTestList.AddFront(b);
    RaisePair(a, b);
}

// During a rollback game managed objects are tested pair by pair.
void HandleManagedCollisions() {
    // Walks a copy, as events may change the set. Each key packs two object indices:
    // 0x0000000500000002 gives 2 from the low half and 5 from the high half.
    for (uint64_t key : std::vector<uint64_t>(g_col_pairs.begin(), g_col_pairs.end())) {
        CObjectVQ* first = g_ObjectHash.Find(static_cast<int32_t>(key & 0xFFFFFFFFu));
        CObjectVQ* second = g_ObjectHash.Find(static_cast<int32_t>(key >> 32));
        if (first == nullptr || second == nullptr) continue;
        if (((first->m_Flags | second->m_Flags) & OBJECT_FLAG_MANAGED) == 0) continue;
        // Copied because events can create or destroy instances; for the same reason both are
        // checked for being alive before each test.
        const std::vector<CInstance*> as = first->m_Instances, bs = second->m_Instances;
        for (CInstance* a : as)
            for (CInstance* b : bs) {
                if (a == b || !a->IsAlive() || !b->IsAlive()) continue;
                if (Collision_Instance(a, b, true)) RaisePair(a, b);
            }
    }
}

}  // namespace

void HandleCollision() {
    VMProfileSpan span(6, 0);
    g_pairBuffer.clear();
    // Boxes queued since the last update must be in the trees before the searches, or overlaps
    // would be missed.
    UpdateTree();
    std::vector<CInstance*> again;
    while (CInstance* instance = g_CollisionTestList.First()) {
        if (!instance->IsAlive()) {
            g_CollisionTestList.Remove(instance);
            continue;
        }
        CCollisionTree* tree = GetCollisionTreeForDomain(CollisionDomainOf(instance));
        {
            CollisionTreeLock lock(tree);
            CollisionTreeSearch(tree, tree->Root(), CollisionRectOf(instance), nullptr, collisionResult, instance);
        }
        g_CollisionTestList.Remove(instance);
        // A precise mask with two or more frames can change shape without the instance moving, so
        // it is queued again for the next pass. The mask index, when set, takes the place of the
        // sprite.
        if ((instance->m_Instflags & INSTANCE_FLAG_PRECISE_SHAPE) != 0) {
            const CSprite* mask = Sprite_Data(instance->i_maskindex >= 0 ? instance->i_maskindex : instance->i_spriteindex);
            if (mask != nullptr && mask->m_numb >= 2) again.push_back(instance);
        }
        // Stamped only after its own search, which is what lets collisionResult skip it when a
        // later instance finds it.
        instance->m_lastCollisionPass = static_cast<int32_t>(g_CollisionPassNumber);
    }
    // Raised once all searches are done, so the stamps stay comparable for the whole pass and none
    // of them match in the next one.
    ++g_CollisionPassNumber;
    // From here on the list belongs to the next pass: it is emptied, the animated masks go back
    // in, and the events below add partners.
    g_CollisionTestList.clear();
    for (CInstance* instance : again) g_CollisionTestList.AddFront(instance);
    // Events add partners to the test list, never pairs to the buffer.
    for (size_t i = 0; i < g_pairBuffer.size(); ++i) processCollision(g_pairBuffer[i]);
    if (g_enableManagedObjects) HandleManagedCollisions();
}

void Collision_Finalise() {
    DeleteCollisionTrees();
    g_CollisionDirtyList.Forget();
    g_CollisionTestList.Forget();
    g_pairBuffer.clear();
    g_CollisionPassNumber = 0;
    // Also takes out the managed flag that a rollback game may have added.
    g_CollisionTestFlags = INSTANCE_FLAG_MARKED | INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_PROVISIONALLY_DEAD |
                           INSTANCE_FLAG_IN_COLLISION_TREE;
    g_fast_collision_add_all_objects = false;
}
