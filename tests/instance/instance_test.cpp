// Instances: construction from an object, the id table, creation and
// destruction with events, the creation counter, activation, object change,
// copying, the image setters and the bounding box.
#include "instance_fixture.h"

#include "core/gc.h"
#include "runner/game_step.h"

#include <cmath>
#include <limits>
#include <unordered_set>

namespace {

using instfix::EventLog;
using instfix::Holds;
using instfix::InstanceTest;
using instfix::kOther;
using instfix::kPlain;
using instfix::kSolid;

// ---- construction and the object's defaults ----

TEST_F(InstanceTest, ConstructionTakesTheObjectsDefaults) {
    g_ObjectHash.Find(kSolid)->m_SpriteIndex = 1;
    g_ObjectHash.Find(kSolid)->m_MaskIndex = 2;
    g_ObjectHash.Find(kSolid)->m_Depth = -40;
    CInstance* s = Loose(10, 20, 100001, kSolid);
    EXPECT_EQ(s->i_spriteindex, 1);
    EXPECT_EQ(s->i_maskindex, 2);
    EXPECT_EQ(s->i_depth, -40);
    EXPECT_EQ(s->m_Instflags & 0xFFu,
              INSTANCE_FLAG_SOLID | INSTANCE_FLAG_VISIBLE | INSTANCE_FLAG_BBOX_DIRTY);
    EXPECT_NE(s->m_Instflags & INSTANCE_FLAG_DRAWN_BY_SEQUENCE, 0u);
    EXPECT_EQ(s->m_Instflags & INSTANCE_FLAG_CREATED, 0u);
    EXPECT_EQ(s->i_xstart, 10);
    EXPECT_EQ(s->i_yprevious, 20);
    EXPECT_EQ(s->i_gravitydir, 270);
    EXPECT_EQ(s->GetTimer(11), -1);
    EXPECT_TRUE(Holds(g_ObjectHash.Find(kSolid)->m_Instances, s));
    EXPECT_TRUE(g_CollisionDirtyList.Contains(s));

    CInstance* p = Loose(0, 0, 100002, kPlain);
    EXPECT_EQ(p->m_Instflags & (INSTANCE_FLAG_SOLID | INSTANCE_FLAG_VISIBLE | INSTANCE_FLAG_PERSISTENT),
              INSTANCE_FLAG_PERSISTENT);

    // No object: index 0 and no object, and no lists joined.
    CInstance* none = Loose(0, 0, 100003, -1);
    EXPECT_EQ(none->i_objectindex, 0);
    EXPECT_EQ(none->m_pObject, nullptr);
    EXPECT_FALSE(Holds(g_ObjectHash.Find(0)->m_Instances, none));
}

TEST_F(InstanceTest, SetObjectIndexResetsSolidityAndLeavesTheTree) {
    CInstance* s = Loose(0, 0, 100001, kSolid);
    s->m_Instflags |= INSTANCE_FLAG_IN_COLLISION_TREE;
    s->SetObjectIndex(kOther, true);
    EXPECT_EQ(s->m_Instflags & INSTANCE_FLAG_SOLID, 0u);
    EXPECT_EQ(s->m_Instflags & INSTANCE_FLAG_IN_COLLISION_TREE, 0u);  // out of the tree
    EXPECT_FALSE(Holds(g_ObjectHash.Find(kSolid)->m_Instances, s));
    EXPECT_TRUE(Holds(g_ObjectHash.Find(kOther)->m_Instances, s));
    // Objects that take part in collision events keep their instances in the tree.
    g_ObjectHash.Find(kPlain)->m_Flags |= 0x8;
    s->m_Instflags |= INSTANCE_FLAG_IN_COLLISION_TREE;
    s->SetObjectIndex(kPlain, true);
    EXPECT_NE(s->m_Instflags & INSTANCE_FLAG_IN_COLLISION_TREE, 0u);
}

// ---- the id table ----

TEST_F(InstanceTest, IdTableChainsIdsThatShareABucket) {
    CInstanceIdTable table;
    CInstance* a = Loose(0, 0, 100001, -1);
    CInstance* b = Loose(0, 0, 100001 + 512, -1);
    CInstance* c = Loose(0, 0, 100001 + 1024, -1);
    for (CInstance* i : {a, b, c}) table.Insert(i);
    table.Insert(a);  // a second entry of the same id is not made
    EXPECT_EQ(table.Count(), 3);
    std::vector<CInstance*> order;
    table.CollectInstances(order);
    EXPECT_EQ(order, (std::vector<CInstance*>{a, b, c}));  // new nodes at the tail
    EXPECT_TRUE(table.Remove(100001 + 512));
    EXPECT_FALSE(table.Remove(100001 + 512));
    EXPECT_EQ(table.Find(100001 + 1024), c);
    EXPECT_EQ(table.Find(100001 + 512), nullptr);
    table.Insert(b);  // the chain's tail was kept right by the removal
    order.clear();
    table.CollectInstances(order);
    EXPECT_EQ(order, (std::vector<CInstance*>{a, c, b}));
    EXPECT_EQ(table.Find(-4), nullptr);
    table.Clear();
}

// ---- creation and destruction ----

TEST_F(InstanceTest, CreateRaisesPreCreateThenCreateWithFreshIds) {
    room_maxid = 100500;
    CInstance* a = Create(kSolid, 5, 6);
    CInstance* b = Create(kPlain);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->m_ID, 100501);
    EXPECT_EQ(b->m_ID, 100502);
    EXPECT_EQ(room_maxid, 100502);
    // Pre-create runs before the created flag, create after it.
    EXPECT_EQ(EventLog(), (std::vector<std::string>{"14:100501-", "0:100501+", "14:100502-", "0:100502+"}));
    EXPECT_EQ(CInstance::ms_ID2Instance.Find(100501), a);
    EXPECT_EQ(m_room.m_Active.m_pFirst, a);
    EXPECT_EQ(Create(99), nullptr);  // no such object
    EXPECT_EQ(room_maxid, 100502);
}

TEST_F(InstanceTest, DestroyWithAndWithoutEvents) {
    CInstance* a = Create(kSolid);
    CInstance* b = Create(kPlain);
    EventLog().clear();
    Instance_DestroyWithEvents(a, true);
    Instance_DestroyWithEvents(a, true);  // already being destroyed: nothing again
    Instance_DestroyWithEvents(b, false);
    EXPECT_EQ(EventLog(), (std::vector<std::string>{"1:100001", "12:100001"}));
    EXPECT_EQ(CInstance::ms_markedCount, 2);
    EXPECT_NE(a->m_Instflags & INSTANCE_FLAG_MARKED, 0u);
    EXPECT_NE(b->m_Instflags & INSTANCE_FLAG_MARKED, 0u);
    EXPECT_FALSE(a->IsAlive());
    // Still in the room and the id table until the removal pass.
    EXPECT_EQ(CInstance::ms_ID2Instance.Find(100002), b);
    m_room.RemoveMarked(false);
    EXPECT_EQ(m_room.m_Active.m_Count, 0);
    EXPECT_EQ(CInstance::ms_ID2Instance.Find(100001), nullptr);
    EXPECT_EQ(CInstance::ms_ID2Instance.Find(100002), nullptr);
    EXPECT_TRUE(g_ObjectHash.Find(kSolid)->m_Instances.empty());
    EXPECT_FALSE(g_CollisionDirtyList.Contains(a));
    // With the collector on, the room hands them over; freeing them is the collector's.
    if (g_fGarbageCollection) {
        ZZObjectBase::Free(a, true);
        ZZObjectBase::Free(b, true);
    }
}

// A pass over the room's instances as the step's event passes make it.
std::vector<int32_t> RunPass(CRoom& room) {
    std::vector<int32_t> visited;
    const uint64_t taken = CInstance::TakeCreateCounter();
    for (CInstance* inst = room.m_Active.m_pFirst; inst != nullptr; inst = inst->m_pNext) {
        if (inst->CreatedAfter(taken)) continue;
        visited.push_back(inst->m_ID);
        if (visited.size() == 1) Instance_CreateWithEvents(&room, 0, 0, kOther);  // made during the pass
    }
    return visited;
}

TEST_F(InstanceTest, AnInstanceMadeDuringAPassIsSkippedByIt) {
    Create(kSolid);
    Create(kPlain);
    EXPECT_EQ(RunPass(m_room), (std::vector<int32_t>{100001, 100002}));
    // The instance made in the first pass (100003) gets the next one.
    EXPECT_EQ(RunPass(m_room), (std::vector<int32_t>{100001, 100002, 100003}));
}

// ---- activation ----

TEST_F(InstanceTest, DeactivationAndActivationGoThroughTheListUpdate) {
    CInstance* a = Create(kSolid);
    CInstance* b = Create(kSolid);
    CObjectVQ* solid = g_ObjectHash.Find(kSolid);
    g_ActiveListDirty = g_DeactiveListDirty = false;

    a->Deactivate();
    a->Deactivate();
    EXPECT_NE(a->m_Instflags & INSTANCE_FLAG_DEACTIVATED, 0u);
    EXPECT_TRUE(g_ActiveListDirty && g_DeactiveListDirty);
    EXPECT_EQ(g_InstanceActivateDeactive, (std::unordered_set<CInstance*>{a}));
    EXPECT_EQ(g_InstanceActivateDeactive.max_load_factor(), 1.0f);
    EXPECT_TRUE(Holds(solid->m_Instances, a));  // lists follow at the update

    UpdateActiveLists();
    EXPECT_NE(a->m_Instflags & INSTANCE_FLAG_IN_DEACTIVE_LIST, 0u);
    EXPECT_EQ(m_room.m_Active.m_pFirst, b);
    EXPECT_EQ(m_room.m_Deactive.m_pFirst, a);
    EXPECT_FALSE(Holds(solid->m_Instances, a));
    EXPECT_TRUE(g_InstanceActivateDeactive.empty());

    g_CollisionDirtyList.clear();
    g_ActiveListDirty = false;
    a->Activate();
    EXPECT_EQ(a->m_Instflags & INSTANCE_FLAG_DEACTIVATED, 0u);
    EXPECT_TRUE(g_ActiveListDirty);
    EXPECT_TRUE(g_CollisionDirtyList.Contains(a));
    UpdateActiveLists();
    EXPECT_EQ(a->m_Instflags & INSTANCE_FLAG_IN_DEACTIVE_LIST, 0u);
    EXPECT_EQ(m_room.m_Active.m_pLast, a);  // back at the end of the active list
    EXPECT_EQ(m_room.m_Deactive.m_Count, 0);
    EXPECT_TRUE(Holds(solid->m_Instances, a));

    // Deactivated and reactivated within one step: nothing moves.
    a->Deactivate();
    a->Activate();
    UpdateActiveLists();
    EXPECT_EQ(m_room.m_Active.m_Count, 2);

    // SetDeactivated touches the bit only.
    b->SetDeactivated(true);
    EXPECT_NE(b->m_Instflags & INSTANCE_FLAG_DEACTIVATED, 0u);
    EXPECT_TRUE(g_InstanceActivateDeactive.empty());
    b->SetDeactivated(false);
}

// A with-walk reaches the instances being activated this step in id order
// whatever order they came in, skips one that leaves the set during the walk
// and still reaches one activated during it.
TEST_F(InstanceTest, WithWalkOverPendingActivationsGoesByIdAndSurvivesChanges) {
    CInstance* a = Create(kSolid);
    CInstance* b = Create(kSolid);
    CInstance* c = Create(kSolid);
    CInstance* d = Create(kSolid);
    for (CInstance* inst : {a, b, c, d}) inst->Deactivate();
    UpdateActiveLists();
    ASSERT_EQ(m_room.m_Deactive.m_Count, 4);

    c->Activate();
    a->Activate();
    b->Activate();
    std::vector<int32_t> seen;
    for (WithObjIterator it(kSolid, nullptr, nullptr, false); *it != nullptr; it.Next()) {
        auto* inst = static_cast<CInstance*>(*it);
        seen.push_back(inst->m_ID);
        if (inst == a) {
            g_InstanceActivateDeactive.erase(b);  // as when b is destroyed
            d->Activate();
        }
    }
    EXPECT_EQ(seen, (std::vector<int32_t>{a->m_ID, c->m_ID, d->m_ID}));
}

// ---- object change ----

TEST_F(InstanceTest, ObjectChangeKeepsTheOldListsUntilTheUpdate) {
    CInstance* a = Create(kSolid);
    a->i_depth = 7;
    a->ChangeObjectIndex(kPlain);
    a->ChangeObjectIndex(kOther);  // a second change in the same step
    EXPECT_EQ(a->i_objectindex, kOther);
    EXPECT_EQ(a->m_pObject, g_ObjectHash.Find(kOther));
    EXPECT_EQ(a->m_pOldObject, g_ObjectHash.Find(kSolid));
    EXPECT_NE(a->m_Instflags & INSTANCE_FLAG_OBJECT_CHANGED, 0u);
    EXPECT_EQ(a->m_Instflags & INSTANCE_FLAG_SOLID, 0u);
    EXPECT_EQ(a->i_depth, 7);
    EXPECT_EQ(g_InstanceChangeArray, (std::vector<CInstance*>{a}));
    EXPECT_TRUE(Holds(g_ObjectHash.Find(kSolid)->m_Instances, a));
    EXPECT_FALSE(Holds(g_ObjectHash.Find(kOther)->m_Instances, a));

    UpdateActiveLists();
    EXPECT_FALSE(Holds(g_ObjectHash.Find(kSolid)->m_Instances, a));
    EXPECT_TRUE(Holds(g_ObjectHash.Find(kOther)->m_Instances, a));
    EXPECT_EQ(a->m_pOldObject, nullptr);
    EXPECT_EQ(a->m_Instflags & INSTANCE_FLAG_OBJECT_CHANGED, 0u);
    EXPECT_TRUE(g_InstanceChangeArray.empty());
}

TEST_F(InstanceTest, AssignCopiesStateAndTheId) {
    CInstance* s = Create(kSolid, 3, 4);
    s->SetTimer(2, 9);
    s->PathRecord()->i_pathposition = 1.5f;
    s->i_imageblend = 0xFF;
    s->m_nLayerID = 12;
    CInstance* d = Loose(0, 0, 100900, kPlain);
    d->Assign(s, true);
    EXPECT_EQ(d->m_ID, s->m_ID);
    EXPECT_EQ(d->i_x, 3);
    EXPECT_EQ(d->GetTimer(2), 9);
    EXPECT_EQ(d->m_Instflags, s->m_Instflags);
    EXPECT_EQ(d->pPath->i_pathposition, 1.0f);  // clamped
    EXPECT_EQ(d->i_imageblend, 0xFFu);
    EXPECT_EQ(d->m_nLayerID, 12);
    EXPECT_FALSE(Holds(g_ObjectHash.Find(kPlain)->m_Instances, d));
    EXPECT_TRUE(Holds(g_ObjectHash.Find(kSolid)->m_Instances, d));
    d->m_ID = 100900;  // the caller restores a fresh id
}

// ---- image setters ----

TEST_F(InstanceTest, SpriteChangeResetsTheImageIndexOnlyPastTheFrames) {
    CInstance* a = Loose(0, 0, 100001, kOther);
    a->i_imageindex = 2.9f;
    a->SetSpriteIndex(1);  // 3 frames: 2.9 stays
    EXPECT_FLOAT_EQ(a->i_imageindex, 2.9f);
    a->i_imageindexPending = 4;
    a->SetSpriteIndex(2);  // 2 frames: back to 0
    EXPECT_EQ(a->i_imageindex, 0);
    EXPECT_EQ(a->i_imageindexPending, 0);
    EXPECT_EQ(a->GetImageNumber(), 2);
    a->SetSpriteIndex(7);  // no such sprite
    EXPECT_EQ(a->GetImageNumber(), 0);
}

TEST_F(InstanceTest, PlainImageFlagAndAngleChecks) {
    CInstance* a = Loose(0, 0, 100001, kOther);
    a->SetImageScaleX(2);
    EXPECT_EQ(a->m_Instflags & INSTANCE_FLAG_PLAIN_IMAGE, 0u);
    a->SetImageScaleX(1);
    EXPECT_NE(a->m_Instflags & INSTANCE_FLAG_PLAIN_IMAGE, 0u);
    a->SetImageAngle(std::numeric_limits<float>::quiet_NaN());
    EXPECT_NE(LastErrorMessage().find("Attempting to set image angle to NaN"), std::string::npos);
    EXPECT_TRUE(std::isnan(a->i_imageangle));  // stored when the error returns
}

TEST_F(InstanceTest, AlarmsOutsideTheRangeReadMinusOneAndAreNotWritten) {
    CInstance* a = Loose(0, 0, 100001, kOther);
    a->SetTimer(12, 5);
    a->SetTimer(-1, 5);
    a->SetTimer(11, 5);
    EXPECT_EQ(a->GetTimer(12), -1);
    EXPECT_EQ(a->GetTimer(-1), -1);
    EXPECT_EQ(a->GetTimer(11), 5);
}

// ---- bounding box ----

struct BoxCase {
    const char* name;
    int32_t sprite;
    float x, y, sx, sy, angle;
    bool compat;
    CBBox expected;
};

void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.name; }

class BoundingBoxTest : public InstanceTest, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(BoundingBoxTest, Box) {
    const BoxCase& c = GetParam();
    g_Collision_Compatibility_Mode = c.compat;
    CInstance* a = Loose(c.x, c.y, 100001, kOther);
    a->SetSpriteIndex(c.sprite);
    a->SetImageScaleX(c.sx);
    a->SetImageScaleY(c.sy);
    a->SetImageAngle(c.angle);
    a->Maybe_Compute_BoundingBox(true);
    EXPECT_NEAR(a->i_bbox.left, c.expected.left, 1e-4);
    EXPECT_NEAR(a->i_bbox.top, c.expected.top, 1e-4);
    EXPECT_NEAR(a->i_bbox.right, c.expected.right, 1e-4);
    EXPECT_NEAR(a->i_bbox.bottom, c.expected.bottom, 1e-4);
    EXPECT_EQ(a->m_Instflags & INSTANCE_FLAG_BBOX_DIRTY, 0u);
}

const BoxCase kBoxes[] = {
    {"exact_edges", 0, 0, 0, 1, 1, 0, false, {0, 0, 32, 32}},
    {"compat_inclusive_edges", 0, 0, 0, 1, 1, 0, true, {0, 0, 31, 31}},
    {"origin_and_position", 1, 100, 50, 1, 1, 0, false, {88, 44, 112, 56}},
    {"scaled", 1, 100, 50, 2, 0.5f, 0, false, {76, 47, 124, 53}},
    {"mirrored_swaps_edges", 1, 100, 50, -1, 1, 0, false, {88, 44, 112, 56}},
    {"compat_rounds_half_pixels", 0, 0.5f, 0.25f, 1, 1, 0, true, {0, 0, 31, 31}},
    {"exact_keeps_half_pixels", 0, 0.5f, 0.25f, 1, 1, 0, false, {0.5f, 0.25f, 32.5f, 32.25f}},
    {"rotated_90", 0, 0, 0, 1, 1, 90, false, {0, -32, 32, 0}},
    {"compat_rotated_90", 0, 0, 0, 1, 1, 90, true, {0, -32, 31, -1}},
    {"rotated_180", 0, 10, 10, 1, 1, 180, false, {-22, -22, 10, 10}},
    {"no_sprite_is_a_point", 9, 7, 8, 1, 1, 0, false, {7, 8, 7, 8}},
};

INSTANTIATE_TEST_SUITE_P(Modes, BoundingBoxTest, ::testing::ValuesIn(kBoxes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstanceTest, BoxUsesTheMaskAndEntersTheTree) {
    CInstance* a = Loose(0, 0, 100001, kOther);
    a->SetSpriteIndex(0);
    a->Set_MaskIndex(2);  // 8x8 per-pixel mask
    a->Maybe_Compute_BoundingBox(true);
    // Only instances of queried or colliding objects, or solid ones, are kept in the tree.
    EXPECT_EQ(a->m_Instflags & INSTANCE_FLAG_IN_COLLISION_TREE, 0u);
    g_ObjectHash.Find(kOther)->m_Flags |= OBJECT_FLAG_IN_COLLISION;
    a->Compute_BoundingBox(true);
    EXPECT_EQ(a->i_bbox.right, 8);
    EXPECT_NE(a->m_Instflags & INSTANCE_FLAG_PRECISE_SHAPE, 0u);
    EXPECT_NE(a->m_Instflags & INSTANCE_FLAG_IN_COLLISION_TREE, 0u);
    // A clean box is not recomputed; a move marks it dirty again.
    a->i_bbox.right = 99;
    a->Maybe_Compute_BoundingBox(true);
    EXPECT_EQ(a->i_bbox.right, 99);
    a->SetPosition(1, 0);
    EXPECT_NE(a->m_Instflags & INSTANCE_FLAG_BBOX_DIRTY, 0u);
    a->Maybe_Compute_BoundingBox(true);
    EXPECT_EQ(a->i_bbox.right, 9);
}

TEST_F(InstanceTest, InvalidBoundsRaiseAndLeaveTheTree) {
    CInstance* a = Loose(0, 0, 100001, kOther);
    a->SetSpriteIndex(0);
    a->SetPosition(std::numeric_limits<float>::infinity(), 0);
    a->Compute_BoundingBox(true);
    EXPECT_NE(LastErrorMessage().find("Attempting to set Instance id 100001 with Object Index 2 (obj_other) with "
                                      "invalid bound top 0.000000 bottom 32.000000 left inf right"),
              std::string::npos);
    EXPECT_EQ(a->m_Instflags & INSTANCE_FLAG_IN_COLLISION_TREE, 0u);
}

}  // namespace
