/*
 * Answers spatial queries about instances by one of two routes: a search of a collision tree, or a
 * walk over a gathered target list. ShouldUseFastCollision picks the route and, the first time an
 * object is queried, enters its instances into the tree so that the search after it can find them.
 * On the tree route UpdateTree runs before the tree is locked, and a callback then makes the exact
 * test on each candidate, either stopping at the first hit or filling the list. Point, ellipse and
 * position queries take the loop alone. Placement queries move self to the asked position, test
 * there, and put it back before returning.
 */
#include "instance/collision_queries.h"

#include "instance/collision.h"
#include "instance/collision_tests.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "instance/running_room.h"
#include "core/console.h"
#include "core/error.h"
#include "sprite/sprites.h"
#include "vm/managed_objects.h"

#include <algorithm>
#include <cfloat>
#include <unordered_set>

// All hooks start out null through the struct's member initialisers, so a caller has to check a
// hook before calling it.
TilemapCollisionHooks g_TilemapCollision;

namespace {

// An object with either flag counts as already entered, and the code that puts instances into the
// tree skips it.
constexpr uint32_t kPairOrQueried = OBJECT_FLAG_COLLISION | OBJECT_FLAG_IN_COLLISION;

// Accepts null, so the result of an id lookup can be passed straight in.
bool IsInstance(const CInstance* i) { return i != nullptr && i->m_kind == OBJECT_KIND_INSTANCE; }

// Puts an instance into its domain's tree for the queries (no tree update
// through the box computation: the entry is made here).
void AddToTree(CInstance* instance) {
    // An instance with any of these flags set is left as it is, with neither a new box nor a new
    // entry.
    if ((instance->m_Instflags & g_CollisionTestFlags) != 0) return;
    // The box is brought up to date first, because the entry is made for the area the instance
    // covers now.
    instance->Maybe_Compute_BoundingBox(false);
    GetCollisionTreeForDomain(CollisionDomainOf(instance))->Insert(CollisionRectOf(instance), instance);
    instance->m_Instflags |= INSTANCE_FLAG_IN_COLLISION_TREE;
}

// A marked object ends the descent and its children are not visited through it. The flag is set
// before the recursion, so an object reached a second time returns at once.
void MarkQueriedRecursive(CObjectVQ* object) {
    if ((object->m_Flags & kPairOrQueried) != 0) return;
    object->m_Flags |= OBJECT_FLAG_IN_COLLISION;
    for (CObjectVQ* child : object->m_children) MarkQueriedRecursive(child);
}

// The alive targets of a loop, in list order.
std::vector<CInstance*> LoopTargets(int32_t target) {
    // The targets are copied out, so a change to the room's or the object's list during the tests
    // does not disturb the caller's loop.
    std::vector<CInstance*> out;
    // A target is read in three ways: above OBJECT_MAX_INDEX it is an instance id and gives at
    // most one entry, kCollisionTargetAll means the whole active list, and otherwise it is an
    // object index that also covers the instances of descendants.
    if (target > OBJECT_MAX_INDEX) {
        CInstance* i = CInstance::ms_ID2Instance.Find(target);
        if (IsInstance(i) && i->IsAlive()) out.push_back(i);
        return out;
    }
    if (target == kCollisionTargetAll) {
        // With no active list the result is empty rather than an error.
        if (CInstanceList* active = RunRoomActive())
            for (CInstance* i = active->m_pFirst; i != nullptr; i = i->m_pNext)
                if (i->IsAlive()) out.push_back(i);
        return out;
    }
    CObjectVQ* object = g_ObjectHash.Find(target);
    if (object == nullptr) return out;
    for (CInstance* i : object->m_InstancesRecursive)
        if (i->IsAlive()) out.push_back(i);
    return out;
}

// Reads target in the same three ways as LoopTargets, but for one candidate that the tree has
// offered. The message is only a log line: the ancestry test still decides afterwards.
bool TargetMatches(const CInstance* i, int32_t target, bool message, const char* text) {
    if (target == kCollisionTargetAll) return true;
    if (target > OBJECT_MAX_INDEX) return i->m_ID == target;
    if (target < 0 && message) dbg_csol->Output("%s\n", text);
    return i->m_pObject != nullptr && i->m_pObject->IsOrDescendsFrom(target);
}

// ---- the search context of the tree searches ----

enum class Shape { kRect, kLine };

// Carries one query through the void pointer of the tree search. With a null list the first hit
// lands in found; with a list, found stays null and the hits are appended.
struct SearchContext {
    std::vector<CInstance*>* list = nullptr;
    CInstance* found = nullptr;
    int32_t target = 0;
    // These stay as the caller gave them, because sorting a line's coordinates would change its
    // slope: (0, 10) to (10, 0) would become (0, 0) to (10, 10).
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    bool precise = false, notme = false, solidOnly = false, message = false;
    CInstance* self = nullptr;
    Shape shape = Shape::kRect;
};

// Returning true carries the search on, false ends it. The tree only narrows candidates down by
// area, so kind, life, target and real shape are all settled here, with the costly shape test
// last.
bool ShapeCallback(CInstance* i, void* context) {
    auto* c = static_cast<SearchContext*>(context);
    if (!IsInstance(i) || !i->IsAlive()) return true;
    if (!TargetMatches(i, c->target, true, "not sure if this should happen")) return true;
    if (c->notme && i == c->self) return true;
    const bool hit = c->shape == Shape::kRect ? Collision_Rectangle(i, c->x1, c->y1, c->x2, c->y2, c->precise)
                                              : Collision_Line(i, c->x1, c->y1, c->x2, c->y2, c->precise);
    if (!hit) return true;
    if (c->list != nullptr) {
        c->list->push_back(i);
        return true;
    }
    c->found = i;
    return false;
}

bool PlaceCallback(CInstance* i, void* context) {
    auto* c = static_cast<SearchContext*>(context);
    if (i == c->self || !IsInstance(i) || !i->IsAlive()) return true;
    if (c->solidOnly && (i->m_Instflags & INSTANCE_FLAG_SOLID) == 0) return true;
    // In a solid-only search the target is not looked at: the solid flag alone chooses the
    // candidates.
    if (!c->solidOnly && !TargetMatches(i, c->target, c->message, "Not sure if this should happen")) return true;
    // Boxes are not refreshed here, since MovedSelf has already computed self's box at the trial
    // position, and a refresh that updates the tree would involve that temporary place.
    if (!Collision_Instance(c->self, i, false)) return true;
    if (c->list != nullptr) {
        c->list->push_back(i);
        return true;
    }
    c->found = i;
    return false;
}

// Self stands at (x, y) while it lives; its position and box come back after.
class MovedSelf {
public:
    MovedSelf(CInstance* self, float x, float y, bool refreshWithTree)
        : m_self(self), m_x(self->i_x), m_y(self->i_y) {
        // Order matters: the box at the real position is refreshed before it is saved, otherwise a
        // stale box would be put back at the end.
        if (refreshWithTree) self->Maybe_Compute_BoundingBox(true);
        m_box = self->i_bbox;
        self->SetPosition(x, y);
        // The trial box is computed without a tree update, so the tree keeps self at its real
        // position.
        self->Maybe_Compute_BoundingBox(false);
    }
    // The saved box is written last, over whatever box the trial position left behind.
    ~MovedSelf() {
        m_self->SetPosition(m_x, m_y);
        m_self->i_bbox = m_box;
    }
    // A copy would run the restoring destructor a second time, so copying is ruled out.
    MovedSelf(const MovedSelf&) = delete;
    MovedSelf& operator=(const MovedSelf&) = delete;

private:
    CInstance* m_self;
    float m_x, m_y;
    CBBox m_box{};
};

// Reports the error itself when it returns true, so a caller only has to leave with its neutral
// answer.
bool NotAnInstance(CInstance* self) {
    if (IsInstance(self)) return false;
    ZZError("current self is not an instance");
    return true;
}

// The place search of instance_place, place_empty and place_free.
CInstance* PlaceSearch(CInstance* self, float x, float y, int32_t target, std::vector<CInstance*>* list,
                       bool solidOnly, bool message) {
    // Runs while self is still at its real position, before the temporary move.
    UpdateTree();
    MovedSelf moved(self, x, y, true);
    CCollisionTree* tree = GetCollisionTreeForDomain(CollisionDomainOf(self));
    SearchContext c;
    c.list = list;
    c.target = target;
    c.self = self;
    c.solidOnly = solidOnly;
    c.message = message;
    {
        // The inner block releases the lock before the destructor of moved puts self back.
        CollisionTreeLock lock(tree);
        CollisionTreeSearch(tree, tree->Root(), CollisionRectOf(self), nullptr, PlaceCallback, &c);
    }
    return c.found;
}

// The loop form of the place search.
CInstance* PlaceLoop(CInstance* self, float x, float y, const std::vector<CInstance*>& targets,
                     std::vector<CInstance*>* list) {
    const float ox = self->i_x, oy = self->i_y;
    // No box is computed here: Collision_Instance is called with refreshBoxes on and brings both
    // boxes up to date for each pair.
    self->SetPosition(x, y);
    const int32_t domain = CollisionDomainOf(self);
    CInstance* found = nullptr;
    for (CInstance* i : targets) {
        // The domain check stands in for what the tree form gets by searching the tree of self's
        // domain only.
        if (i == self || CollisionDomainOf(i) != domain || !i->IsAlive()) continue;
        if (!Collision_Instance(self, i, true)) continue;
        if (list == nullptr) {
            found = i;
            // Leaves the loop instead of returning, so that the position is still put back below.
            break;
        }
        list->push_back(i);
    }
    self->SetPosition(ox, oy);
    return found;
}

}  // namespace

int ShouldUseFastCollision(int32_t target, CObjectVQ** outObject) {
    if (g_enableManagedObjects) {
        // A managed object is looped over whatever its size, and none of its instances are entered
        // here.
        const CObjectVQ* o = g_ObjectHash.Find(target);
        if (o != nullptr && (o->m_Flags & OBJECT_FLAG_MANAGED) != 0) return 2;
    }
    if (target > OBJECT_MAX_INDEX) return 2;
    if (target == kCollisionTargetAll) {
        if (g_fast_collision_add_all_objects) return 1;
        // Set before the pass, which therefore runs once; later queries for all instances return 1
        // straight away while the flag stays set.
        g_fast_collision_add_all_objects = true;
        for (CObjectVQ* object : g_ObjectHash.Objects()) {
            if (object == nullptr || (object->m_Flags & kPairOrQueried) != 0) continue;
            object->m_Flags |= OBJECT_FLAG_IN_COLLISION;
            if (object->m_Instances.empty() || object->m_InstancesRecursive.empty()) continue;
            // Each object's own instances are enough, because the outer loop visits the
            // descendants as objects in their own right. The copy keeps the iteration independent
            // of changes to the list.
            for (CInstance* i : std::vector<CInstance*>(object->m_Instances)) {
                if ((i->m_Instflags & g_CollisionTestFlags) != 0) continue;
                if (CollisionSpriteOf(i) == nullptr) continue;
                AddToTree(i);
            }
        }
        return 1;
    }
    CObjectVQ* object = g_ObjectHash.Find(target);
    // Filled on this path only; the earlier returns leave the caller's pointer untouched.
    if (outObject != nullptr) *outObject = object;
    if (object == nullptr || object->m_InstancesRecursive.empty()) return -1;
    const auto count = static_cast<int32_t>(object->m_InstancesRecursive.size());
    // With fewer instances than the tree has levels, a plain loop is chosen: 3 instances against a
    // root level of 4 give 2. This comes before the marking, so such an object is not entered
    // until it has grown.
    if (count < GetCollisionTreeForDomain(0)->RootLevel() || count < GetCollisionTreeForDomain(1)->RootLevel()) return 2;
    if ((object->m_Flags & kPairOrQueried) != 0 || g_fast_collision_add_all_objects) return 1;
    // Descendants are marked as well, since the recursive list below enters their instances too.
    MarkQueriedRecursive(object);
    for (CInstance* i : std::vector<CInstance*>(object->m_InstancesRecursive)) AddToTree(i);
    return 1;
}

CInstance* Command_CollisionPoint(CInstance* self, float x, float y, int32_t target, bool precise, bool notme,
                                  std::vector<CInstance*>* list) {
    // Self is both the only target and the one to leave out, so there can be no hit.
    if (notme && target > OBJECT_MAX_INDEX && IsInstance(self) && self->m_ID == target) return nullptr;
    for (CInstance* i : LoopTargets(target)) {
        if (notme && i == self) continue;
        // Instances of both domains are tested here, as the caller passes no domain to filter by.
        if (!Collision_Point(i, x, y, precise)) continue;
        if (list == nullptr) return i;
        list->push_back(i);
    }
    return nullptr;
}

CInstance* Command_CollisionEllipse(CInstance* self, float x1, float y1, float x2, float y2, int32_t target,
                                    bool precise, bool notme, std::vector<CInstance*>* list) {
    if (notme && target > OBJECT_MAX_INDEX && IsInstance(self) && self->m_ID == target) return nullptr;
    // Uses the same loop as the point query and never consults ShouldUseFastCollision.
    for (CInstance* i : LoopTargets(target)) {
        if (notme && i == self) continue;
        if (!Collision_Ellipse(i, x1, y1, x2, y2, precise)) continue;
        if (list == nullptr) return i;
        list->push_back(i);
    }
    return nullptr;
}

namespace {

CInstance* ShapeCommand(Shape shape, CInstance* self, float x1, float y1, float x2, float y2, int32_t domain,
                        int32_t target, bool precise, bool notme, std::vector<CInstance*>* list) {
    // Without a real instance as self there is nobody to leave out, and clearing the flag also
    // keeps the id check below from reading a null self.
    if (!IsInstance(self)) notme = false;
    if (notme && IsInstance(self) && self->m_ID == target) return nullptr;
    const int how = ShouldUseFastCollision(target, nullptr);
    if (how == -1) return nullptr;
    if (how == 2) {
        for (CInstance* i : LoopTargets(target)) {
            if (notme && i == self) continue;
            // The target list mixes domains, whereas the tree route gets this filter by choosing
            // one tree.
            if (CollisionDomainOf(i) != domain) continue;
            const bool hit = shape == Shape::kRect ? Collision_Rectangle(i, x1, y1, x2, y2, precise)
                                                   : Collision_Line(i, x1, y1, x2, y2, precise);
            if (!hit) continue;
            if (list == nullptr) return i;
            list->push_back(i);
        }
        return nullptr;
    }
    UpdateTree();
    SearchContext c;
    c.list = list;
    c.target = target;
    c.x1 = x1, c.y1 = y1, c.x2 = x2, c.y2 = y2;
    c.precise = precise;
    c.notme = notme;
    c.self = self;
    c.shape = shape;
    CCollisionTree* tree = GetCollisionTreeForDomain(domain);
    CollisionTreeLock lock(tree);
    if (shape == Shape::kRect) {
        // The tree needs an ordered rectangle, while the context keeps the corners in the order
        // given.
        const CTreeRect r{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
        CollisionTreeSearch(tree, tree->Root(), r, nullptr, ShapeCallback, &c);
    } else if (x1 >= x2) {
        // The line search gets a start point and an extent, always from the left end, so the x
        // extent is not negative: (10, 0) to (4, 6) is passed as start (4, 6) with extent (6, -6).
        CollisionTreeSearchLine(tree, tree->Root(), x2, y2, x1 - x2, y1 - y2, nullptr, ShapeCallback, &c);
    } else {
        CollisionTreeSearchLine(tree, tree->Root(), x1, y1, x2 - x1, y2 - y1, nullptr, ShapeCallback, &c);
    }
    return c.found;
}

}  // namespace

CInstance* Command_CollisionRectangle(CInstance* self, float x1, float y1, float x2, float y2, int32_t domain,
                                      int32_t target, bool precise, bool notme, std::vector<CInstance*>* list) {
    return ShapeCommand(Shape::kRect, self, x1, y1, x2, y2, domain, target, precise, notme, list);
}

CInstance* Command_CollisionLine(CInstance* self, float x1, float y1, float x2, float y2, int32_t domain,
                                 int32_t target, bool precise, bool notme, std::vector<CInstance*>* list) {
    return ShapeCommand(Shape::kLine, self, x1, y1, x2, y2, domain, target, precise, notme, list);
}

CInstance* Command_InstancePosition(float x, float y, int32_t domain, int32_t target, std::vector<CInstance*>* list) {
    for (CInstance* i : LoopTargets(target)) {
        // Differs from the point query in keeping to one domain and in always testing precisely.
        if (CollisionDomainOf(i) != domain) continue;
        if (!Collision_Point(i, x, y, true)) continue;
        if (list == nullptr) return i;
        list->push_back(i);
    }
    return nullptr;
}

CInstance* Command_InstancePlace(CInstance* self, float x, float y, int32_t target, std::vector<CInstance*>* list) {
    // With no room running this returns before the check of self, so no error is raised in that
    // case.
    if (RunRoomActive() == nullptr) return nullptr;
    if (NotAnInstance(self)) return nullptr;
    const int how = ShouldUseFastCollision(target, nullptr);
    if (how == -1) return nullptr;
    CInstance* found = how == 1 ? PlaceSearch(self, x, y, target, list, false, true)
                                : PlaceLoop(self, x, y, LoopTargets(target), list);
    return list == nullptr ? found : nullptr;
}

bool Command_IsEmpty(CInstance* self, float x, float y, int32_t target) {
    if (RunRoomActive() == nullptr) return true;
    if (NotAnInstance(self)) return true;
    const int how = ShouldUseFastCollision(target, nullptr);
    // The same search as instance placement, but with the log line for negative targets turned
    // off.
    if (how == 1) return PlaceSearch(self, x, y, target, nullptr, false, false) == nullptr;
    // An unknown object, or one without instances, leaves the place empty.
    if (how == -1) return true;
    return PlaceLoop(self, x, y, LoopTargets(target), nullptr) == nullptr;
}

bool Command_IsFree(CInstance* self, float x, float y) {
    // Here self is checked before the room, so a bad self is reported even when no room is
    // running.
    if (NotAnInstance(self)) return true;
    if (RunRoomActive() == nullptr) return true;
    // Managed objects go by the loop elsewhere too, so when they are enabled the solid instances
    // are gathered by a walk over the active list.
    if (g_enableManagedObjects) {
        std::vector<CInstance*> solids;
        for (CInstance* i : LoopTargets(kCollisionTargetAll))
            if ((i->m_Instflags & INSTANCE_FLAG_SOLID) != 0) solids.push_back(i);
        return PlaceLoop(self, x, y, solids, nullptr) == nullptr;
    }
    return PlaceSearch(self, x, y, kCollisionTargetAll, nullptr, true, false) == nullptr;
}

bool Command_IsMeeting(CInstance* self, int32_t target, float x, float y) {
    return Command_InstancePlace(self, x, y, target, nullptr) != nullptr;
}

namespace {

CInstance* Extreme(float x, float y, int32_t target, bool nearest) {
    if (target > OBJECT_MAX_INDEX) return nullptr;
    // An unknown object ends here, before any list is built.
    if (target != kCollisionTargetAll && g_ObjectHash.Find(target) == nullptr) return nullptr;
    CInstance* best = nullptr;
    // Squared distances are never negative, so starting from -1 lets even an instance exactly at
    // the point, with distance 0, become the furthest.
    float bestDistance = nearest ? FLT_MAX : -1.0f;
    for (CInstance* i : LoopTargets(target)) {
        const float dx = i->i_x - x, dy = i->i_y - y;
        // The squared distance sorts the same way as the distance and saves a square root: an
        // offset of (3, 4) gives 25.
        const float d = dx * dx + dy * dy;
        // The comparisons are strict, so on a tie the instance earlier in the list stays.
        if (nearest ? d < bestDistance : d > bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

}  // namespace

CInstance* Command_InstanceNearest(float x, float y, int32_t target) { return Extreme(x, y, target, true); }
CInstance* Command_InstanceFurthest(float x, float y, int32_t target) { return Extreme(x, y, target, false); }

int32_t Command_InstanceNumber(int32_t target) {
    CInstanceList* active = RunRoomActive();
    if (active == nullptr) return 0;
    if (target == kCollisionTargetAll) {
        int32_t n = 0;
        for (CInstance* i = active->m_pFirst; i != nullptr; i = i->m_pNext)
            if (i->IsAlive()) ++n;
        return n;
    }
    if (target > OBJECT_MAX_INDEX) {
        const CInstance* i = CInstance::ms_ID2Instance.Find(target);
        return IsInstance(i) && i->IsAlive() ? 1 : 0;
    }
    CObjectVQ* object = g_ObjectHash.Find(target);
    if (object == nullptr) return 0;
    int32_t n = 0;
    // Instances flagged as changed are passed over here and counted from the change array by their
    // current object. With 5 in the list and 1 of them flagged, this loop adds 4.
    for (const CInstance* i : object->m_InstancesRecursive)
        if (i->IsAlive() && (i->m_Instflags & INSTANCE_FLAG_OBJECT_CHANGED) == 0) ++n;
    for (const CInstance* i : g_InstanceChangeArray)
        if (i->IsAlive() && i->m_pObject != nullptr && i->m_pObject->IsOrDescendsFrom(target)) ++n;
    // Entries of this list count only while their flag is still set; the rest are ignored.
    for (const CInstance* i : g_InstanceActivateDeactive)
        if ((i->m_Instflags & INSTANCE_FLAG_IN_DEACTIVE_LIST) != 0 && i->IsAlive() && i->m_pObject != nullptr &&
            i->m_pObject->IsOrDescendsFrom(target))
            ++n;
    return n;
}
