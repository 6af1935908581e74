// Instances colliding: the exact tests (boxes in both modes, rotated
// rectangles, per-pixel masks), the collision pass with its events and solid
// rule, the trees kept current, and the collision and place commands.
#include "instance_fixture.h"
#include "sprite/mask_shapes.h"
#include "skeleton_writer.h"
#include "sprite/skeleton_sprite.h"

#include "instance/collision.h"
#include "instance/collision_queries.h"
#include "instance/collision_tests.h"

#include <algorithm>
#include <cmath>

using namespace instfix;

namespace {

// Checks collisions on three levels: exact tests on pairs of instances, the trees that hold
// instance boxes, and the pass and commands that search those trees. Moving an instance puts it on
// a dirty list, and a tree update then refreshes its entry before a search relies on it. Loose
// instances go straight to the exact tests, while room instances take the route through the trees.
// The trees, dirty list, compatibility mode, event handlers and collision log are shared state, so
// set-up, tear-down and scope objects put back what a test here changes.
constexpr int32_t kRotatedSprite = 3;  // 32 x 32, rotated-rectangle kind
constexpr int32_t kEllipseSprite = 4;  // 16 x 16 ellipse mask
constexpr int32_t kSolidMaskSprite = 5;  // 32 x 32 per-pixel, every pixel set

// At makes loose instances with a finished box, for the exact tests. InRoom makes instances that
// the tree update, the collision pass and the commands can find, and leaves their boxes to those.
class CollisionTest : public InstanceTest {
protected:
    void SetUp() override {
        InstanceTest::SetUp();
        CleanCollisions();
        PutTestSprite(kRotatedSprite, TestSpriteSpec{1, 32, 32, 0, 0, 0, 0, 31, 31, eCollision_RotatedRectangle});
        // release() gives up the smart pointer's ownership as the sprite is handed to the sprite
        // table.
        Sprite_Put(kEllipseSprite, maskfix::MaskSprite(16, 16, 0, 0, 1, maskfix::Ellipse(16, 16)).release(), "spr_e");
        Sprite_Put(kSolidMaskSprite, maskfix::MaskSprite(32, 32, 0, 0, 1, maskfix::Solid()).release(), "spr_s");
        g_CollisionLog.clear();
    }
    void TearDown() override {
        // The base fixture is torn down first and the collision state cleared after it, so nothing
        // its tear-down leaves in the trees or the dirty list reaches the next test.
        InstanceTest::TearDown();
        CleanCollisions();
        g_fast_collision_add_all_objects = false;
    }
    // A loose instance of kPlain with a sprite at (x, y).
    CInstance* At(float x, float y, int32_t sprite = 0, float angle = 0, float scale = 1) {
        // Loose ids start at 100100 to stay clear of room instances, whose ids begin at 100001. A
        // test that mixes both kinds must keep its room instances below a hundred.
        CInstance* i = Loose(x, y, 100100 + static_cast<int32_t>(m_loose.size()), kPlain);
        i->SetSpriteIndex(sprite);
        i->SetImageAngle(angle);
        i->SetImageScaleX(scale);
        i->SetImageScaleY(scale);
        // The box depends on sprite, angle and scale, so it is computed after all three are set.
        i->Compute_BoundingBox(false);
        return i;
    }
    CInstance* InRoom(int32_t object, float x, float y, int32_t sprite = 0) {
        CInstance* i = Create(object, x, y);
        i->SetSpriteIndex(sprite);
        return i;
    }

public:
    // Static and public because the event handlers are plain functions without access to the
    // fixture object. SetUp empties it for each test.
    static inline std::vector<std::string> g_CollisionLog;
};

// Sets the global compatibility mode for one block and puts the earlier value back on leaving it,
// also when a failed ASSERT returns early.
struct CompatScope {
    explicit CompatScope(bool on) : m_saved(g_Collision_Compatibility_Mode) { g_Collision_Compatibility_Mode = on; }
    ~CompatScope() { g_Collision_Compatibility_Mode = m_saved; }
    bool m_saved;
};

}  // namespace

// ---- the exact tests ----

TEST_F(CollisionTest, BoxEdgesInBothModes) {
    struct Case {
        bool compat;
        const char* what;
        std::function<bool(CInstance*)> test;
        bool hit;
    };
    // The instance covers 0 to 32 on both axes. The ellipse 30..50 has centre (40, 40) and radius
    // 10, and the corner (32, 32) is 11.3 away, so it misses; with centre (35, 35) the distance is
    // 4.2 and it hits. The line from (50, 40) to (-10, 0) is at y = 28 where x = 32, inside the
    // box, while the one ending at (50, 33) is still at about y = 35 there.
    const Case cases[] = {
        {false, "left edge", [](CInstance* i) { return Collision_Point(i, 0, 0, false); }, true},
        {false, "right edge", [](CInstance* i) { return Collision_Point(i, 32, 5, false); }, false},
        {true, "right edge +1", [](CInstance* i) { return Collision_Point(i, 31.5f, 5, false); }, true},
        {true, "past right +1", [](CInstance* i) { return Collision_Point(i, 32, 5, false); }, false},
        {false, "rect swapped", [](CInstance* i) { return Collision_Rectangle(i, 40, 5, 20, 8, false); }, true},
        {false, "rect thin", [](CInstance* i) { return Collision_Rectangle(i, 31.6f, 5, 40, 8, false); }, false},
        {true, "rect thin compat", [](CInstance* i) { return Collision_Rectangle(i, 31.6f, 5, 40, 8, false); }, true},
        {false, "ellipse 0.4 wide", [](CInstance* i) { return Collision_Ellipse(i, 10.1f, -5, 10.5f, 5, false); }, true},
        {false, "ellipse off corner", [](CInstance* i) { return Collision_Ellipse(i, 30, 30, 50, 50, false); }, false},
        {false, "ellipse on corner", [](CInstance* i) { return Collision_Ellipse(i, 25, 25, 45, 45, false); }, true},
        {false, "line right to left", [](CInstance* i) { return Collision_Line(i, 50, 40, -10, 0, false); }, true},
        {false, "line left to right", [](CInstance* i) { return Collision_Line(i, -10, 0, 50, 40, false); }, true},
        {false, "line below", [](CInstance* i) { return Collision_Line(i, -10, 40, 50, 33, false); }, false},
        // Undefined or infinite script coordinates meet nothing (and reach no whole-number conversion).
        {true, "NaN point", [](CInstance* i) { return Collision_Point(i, NAN, 5, true); }, false},
        {true, "infinite rect", [](CInstance* i) { return Collision_Rectangle(i, -INFINITY, 0, INFINITY, 9, true); }, false},
        {true, "NaN line", [](CInstance* i) { return Collision_Line(i, NAN, 0, 5, 5, true); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The scope opens before At so that the box is computed and tested under the same mode.
        CompatScope compat(c.compat);
        CInstance* i = At(0, 0);
        EXPECT_EQ(c.test(i), c.hit);
    }
}

TEST_F(CollisionTest, InstanceBoxesMeetOnlyOverPixelCentres) {
    for (bool compat : {false, true}) {
        CompatScope scope(compat);
        SCOPED_TRACE(compat);
        CInstance* a = At(0, 0);
        // Boxes 0..32 and 32..64 share just an edge. At 31 they overlap in 31..32, which contains
        // the pixel centre 31.5.
        EXPECT_FALSE(Collision_Instance(a, At(32, 0), false));
        EXPECT_TRUE(Collision_Instance(a, At(31, 0), false));
        EXPECT_FALSE(Collision_Instance(a, a, false));  // never itself
    }
    struct Case {
        float aRight, bLeft;
        bool hit;
    };
    // The overlap 10.6..10.7 lies between the centres 10.5 and 11.5, so it does not count;
    // 10.4..11.6 contains both.
    for (const Case& c : {Case{10.7f, 10.6f, false}, Case{11.6f, 10.4f, true}}) {
        CInstance* a = At(0, 0);
        CInstance* b = At(0, 0);
        // The boxes are overwritten after At has computed them, which gives fractional edges that
        // no sprite here would produce. The order is left, top, right, bottom.
        a->i_bbox = {0, 0, c.aRight, 10};
        b->i_bbox = {c.bLeft, 0, 20, 10};
        EXPECT_EQ(Collision_Instance(a, b, false), c.hit) << c.aRight;
    }
    // Marked and provisionally dead instances never collide; deactivated ones do.
    CInstance* a = At(0, 0);
    CInstance* b = At(5, 5);
    b->m_Instflags |= INSTANCE_FLAG_DEACTIVATED;
    EXPECT_TRUE(Collision_Instance(a, b, false));
    // The deactivated flag is still set, so this also shows that provisionally dead wins over it.
    b->m_Instflags |= INSTANCE_FLAG_PROVISIONALLY_DEAD;
    EXPECT_FALSE(Collision_Instance(a, b, false));
    EXPECT_FALSE(Collision_Point(b, 6, 6, false));
}

TEST_F(CollisionTest, RotatedRectanglesUseSeparatingAxes) {
    // At 45 degrees the box reaches (40, -20); the turned square does not.
    EXPECT_TRUE(Collision_Point(At(0, 0, 0, 45), 40, -20, false));
    // The square turns about its top left corner into a diamond with corners (0, 0), (22.6,
    // -22.6), (45.3, 0) and (22.6, 22.6). Its upper right edge is x - y = 45.3, and the point (40,
    // -20) gives 60, so it lies outside although the box contains it.
    EXPECT_FALSE(Collision_Point(At(0, 0, kRotatedSprite, 45), 40, -20, false));
    EXPECT_TRUE(Collision_Point(At(0, 0, kRotatedSprite, 45), 22, 0, false));
    // The corner of this rectangle nearest to the diamond is (38, -16), which gives x - y = 54,
    // still beyond the edge at 45.3.
    EXPECT_FALSE(Collision_Rectangle(At(0, 0, kRotatedSprite, 45), 38, -22, 44, -16, false));
    // Both ends give x - y = 58, so the line runs parallel to the edge and outside it, yet within
    // the box.
    EXPECT_FALSE(Collision_Line(At(0, 0, kRotatedSprite, 45), 36, -22, 44, -14, false));
    EXPECT_TRUE(Collision_Line(At(0, 0, kRotatedSprite, 45), 10, -30, 10, 30, false));
    EXPECT_FALSE(Collision_Ellipse(At(0, 0, kRotatedSprite, 45), 38, -24, 46, -16, false));
    // Two turned squares whose boxes overlap only beyond the diamonds' edges.
    EXPECT_TRUE(Collision_Instance(At(0, 0, 0, 45), At(40, 18, 0, 45), false));
    // The first diamond ends at x + y = 45.3 and the second, moved by (40, 18), begins at 58. That
    // diagonal separates them, though their boxes overlap.
    EXPECT_FALSE(Collision_Instance(At(0, 0, kRotatedSprite, 45), At(40, 18, kRotatedSprite, 45), false));
    // The same layout with fully set masks: the per-pixel test must reach the same answer from the
    // turned pixels.
    EXPECT_FALSE(Collision_Instance(At(0, 0, kSolidMaskSprite, 45), At(40, 18, kSolidMaskSprite, 45), false));
}

TEST_F(CollisionTest, PreciseMasksInBothGenerations) {
    for (bool compat : {false, true}) {
        CompatScope scope(compat);
        SCOPED_TRACE(compat);
        // Ellipses on a diagonal: boxes overlap at 10 and 12, the masks only at 10.
        EXPECT_TRUE(Collision_Instance(At(0, 0, kEllipseSprite), At(10, 10, kEllipseSprite), false));
        // The masks are circles of radius 8, which meet when their centres are less than 16 apart.
        // A shift of (10, 10) puts the centres 14.1 apart and (12, 12) puts them 17.0 apart.
        // Doubling the first gives radius 16 and centre (16, 16), so the shift (20, 20) leaves
        // 17.0 against a reach of 24.
        EXPECT_FALSE(Collision_Instance(At(0, 0, kEllipseSprite), At(12, 12, kEllipseSprite), false));
        // Scaled by 2 the first ellipse reaches the second.
        EXPECT_TRUE(Collision_Instance(At(0, 0, kEllipseSprite, 0, 2), At(20, 20, kEllipseSprite), false));
        // Points and shapes: the corner of the frame is outside the ellipse.
        EXPECT_TRUE(Collision_Point(At(0, 0, kEllipseSprite), 0.4f, 0.4f, false));
        // The last argument chooses between box and mask. The point is 10.7 from the centre (8,
        // 8), so the box contains it and the mask does not.
        EXPECT_FALSE(Collision_Point(At(0, 0, kEllipseSprite), 0.4f, 0.4f, true));
        EXPECT_TRUE(Collision_Point(At(0, 0, kEllipseSprite), 8, 8, true));
        EXPECT_FALSE(Collision_Rectangle(At(0, 0, kEllipseSprite), 0, 0, 1.2f, 1.2f, true));
        EXPECT_TRUE(Collision_Rectangle(At(0, 0, kEllipseSprite), 0, 6, 2, 10, true));
        // The line x + y = 2 passes the centre at a distance of 9.9, more than the radius 8.
        EXPECT_FALSE(Collision_Line(At(0, 0, kEllipseSprite), 0, 2, 2, 0, true));
        EXPECT_TRUE(Collision_Line(At(0, 0, kEllipseSprite), 0, 8, 16, 8, true));
        // This circle has centre (-1.5, -1.5) and radius 4.5. The centres are 13.4 apart and the
        // radii add up to 12.5, so it just misses.
        EXPECT_FALSE(Collision_Ellipse(At(0, 0, kEllipseSprite), -6, -6, 3, 3, true));
        EXPECT_TRUE(Collision_Ellipse(At(0, 0, kEllipseSprite), 4, 4, 12, 12, true));
    }
}

// ---- the trees ----

TEST_F(CollisionTest, OnlyCollidingQueriedOrSolidInstancesEnterTheTree) {
    // kPlain is not solid here, has no collision flag and has not been the target of a query, so
    // nothing puts it in the tree yet.
    CInstance* plain = InRoom(kPlain, 0, 0);
    CInstance* solid = InRoom(kSolid, 50, 0);
    UpdateTree();
    EXPECT_EQ(plain->m_Instflags & INSTANCE_FLAG_IN_COLLISION_TREE, 0u);
    EXPECT_NE(solid->m_Instflags & INSTANCE_FLAG_IN_COLLISION_TREE, 0u);
    std::vector<CInstance*> all;
    GetCollisionTreeForDomain(0)->CollectAll(all);
    EXPECT_EQ(all, (std::vector<CInstance*>{solid}));
    // A query on the object puts its instances in the tree for later queries.
    EXPECT_EQ(Command_CollisionRectangle(nullptr, 0, 0, 10, 10, 0, kPlain, false, false, nullptr), plain);
    // The query itself added the instance and marked its object, so the result must be right on
    // the first query and not just on later ones.
    EXPECT_NE(plain->m_Instflags & INSTANCE_FLAG_IN_COLLISION_TREE, 0u);
    EXPECT_NE(g_ObjectHash.Find(kPlain)->m_Flags & OBJECT_FLAG_IN_COLLISION, 0u);
    // Moving it updates the entry in the next batch.
    plain->SetPosition(200, 200);
    EXPECT_TRUE(g_CollisionDirtyList.Contains(plain));
    // The command applies the pending dirty list before it searches; without that the stale entry
    // at the old place would still be found.
    EXPECT_EQ(Command_CollisionRectangle(nullptr, 0, 0, 10, 10, 0, kPlain, false, false, nullptr), nullptr);
    EXPECT_EQ(Command_CollisionRectangle(nullptr, 200, 200, 210, 210, 0, kPlain, false, false, nullptr), plain);
}

TEST_F(CollisionTest, AnUpdateDuringASearchIsAppliedAfterIt) {
    CInstance* solid = InRoom(kSolid, 0, 0);
    UpdateTree();
    CCollisionTree* tree = GetCollisionTreeForDomain(0);
    {
        // While this lock is held, changes to the tree are put off, so a search that is under way
        // does not have nodes changed beneath it.
        CollisionTreeLock lock(tree);
        solid->SetPosition(300, 0);
        solid->Compute_BoundingBox(true);  // as a test inside a search callback does
        int count = 0;
        // Without a callback the search just counts the entries whose boxes meet the rectangle.
        CollisionTreeSearch(tree, tree->Root(), CTreeRect{0, 0, 10, 10}, &count, nullptr, nullptr);
        EXPECT_EQ(count, 1);  // the old entry stays while the search runs
    }
    // The delayed change must stay queued, or the UpdateTree below would have nothing to apply and
    // the entry would remain at the old position.
    EXPECT_TRUE(g_CollisionDirtyList.Contains(solid));
    UpdateTree();
    int before = 0, after = 0;
    CollisionTreeSearch(tree, tree->Root(), CTreeRect{0, 0, 10, 10}, &before, nullptr, nullptr);
    CollisionTreeSearch(tree, tree->Root(), CTreeRect{300, 0, 310, 10}, &after, nullptr, nullptr);
    EXPECT_EQ(before, 0);
    EXPECT_EQ(after, 1);
}

TEST_F(CollisionTest, ManyRemovalsRebuildTheTreesOnce) {
    std::vector<CInstance*> made;
    // A grid of 30 columns and 10 rows at a spacing of 40, so the 32-pixel boxes do not touch.
    for (int i = 0; i < 300; ++i) made.push_back(InRoom(kSolid, static_cast<float>((i % 30) * 40), static_cast<float>((i / 30) * 40)));
    UpdateTree();
    for (int i = 0; i < 260; ++i) {
        // The flag and the counter of marked instances go together, so both are raised by hand
        // here.
        made[static_cast<size_t>(i)]->m_Instflags |= INSTANCE_FLAG_MARKED;
        ++CInstance::ms_markedCount;
    }
    // The first 260 instances are removed in one go. Their pointers in made are not followed after
    // this.
    m_room.RemoveMarked(false);
    std::vector<CInstance*> inTree;
    GetCollisionTreeForDomain(0)->CollectAll(inTree);
    // Both lists are sorted by address because the order in which the tree hands out its entries
    // is not part of what is tested.
    std::sort(inTree.begin(), inTree.end());
    std::vector<CInstance*> left(made.begin() + 260, made.end());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(inTree, left);
    // A rebuild has to leave the survivors flagged as being in the tree, in step with the entries
    // that were put back.
    for (CInstance* i : left) EXPECT_NE(i->m_Instflags & INSTANCE_FLAG_IN_COLLISION_TREE, 0u);
    // The rebuilt tree answers like a fresh one.
    EXPECT_EQ(Command_CollisionRectangle(nullptr, 1180, 360, 1181, 361, 0, kSolid, false, false, nullptr), made[299]);
}

// ---- the collision pass ----

namespace {

// Writes an entry such as "100001>100002@-30": self, other and the x of self when the event runs,
// cut to a whole number. The position shows whether the solid rule moved the instance before or
// after the event.
void LogCollision(CInstance* self, CInstance* other) {
    CollisionTest::g_CollisionLog.push_back(std::to_string(self->m_ID) + ">" + std::to_string(other->m_ID) + "@" +
                                            std::to_string(static_cast<int>(self->i_x)));
}

}  // namespace

TEST_F(CollisionTest, EventsOncePerPairEachStepWithTheSolidRuleFirst) {
    // kPlain has a collision event for kOther; kOther one for kPlain.
    Event_SetHandler(kPlain, EVENT_COLLISION, kOther, LogCollision);
    Event_SetHandler(kOther, EVENT_COLLISION, kPlain, LogCollision);
    // The handler alone is not relied on: the object flag is set as well, so that instances of
    // this object take part in the collision pass.
    g_ObjectHash.Find(kPlain)->m_Flags |= OBJECT_FLAG_COLLISION;
    g_ObjectHash.Find(kOther)->m_Flags |= OBJECT_FLAG_COLLISION;
    CInstance* a = InRoom(kPlain, 0, 0);
    CInstance* b = InRoom(kOther, 20, 0);
    CInstance* far = InRoom(kOther, 500, 0);
    // a covers 0 to 32 and b 20 to 52, so they form a pair, while far has no partner. Both
    // directions have a handler, hence two entries for the pair.
    HandleCollision();
    // b was queued last, so it searched first and is the pair's first instance.
    EXPECT_EQ(g_CollisionLog, (std::vector<std::string>{"100002>100001@20", "100001>100002@0"}));
    g_CollisionLog.clear();
    HandleCollision();  // neither moved: the found partner was queued again
    EXPECT_EQ(g_CollisionLog.size(), 2u);

    // Solid: both go back to their previous positions before either event runs.
    g_CollisionLog.clear();
    b->SetSolid(true, b->m_pObject);
    // The previous positions are set by hand so that a step back is visible: a should return to
    // -30 and b to 60.
    a->i_xprevious = -30;
    b->i_xprevious = 60;
    a->SetPosition(2, 0);
    HandleCollision();
    // Back there the boxes, -30..2 and 60..92, no longer meet, yet both events still run because
    // the pair was found before the step back. Each entry already carries the restored x, so
    // neither event saw the overlapping positions.
    EXPECT_EQ(g_CollisionLog, (std::vector<std::string>{"100001>100002@-30", "100002>100001@60"}));
    EXPECT_EQ(a->i_x, -30);
    EXPECT_EQ(b->i_x, 60);
    (void)far;
}

TEST_F(CollisionTest, AnInstanceDestroyedByAnEarlierEventRaisesNoMore) {
    // The lambda has no captures, so it can serve as a plain event handler; it reaches the log
    // through the static member.
    Event_SetHandler(kPlain, EVENT_COLLISION, kOther, [](CInstance* self, CInstance* other) {
        LogCollision(self, other);
        other->m_Instflags |= INSTANCE_FLAG_MARKED;  // as instance_destroy marks it
        ++CInstance::ms_markedCount;
    });
    g_ObjectHash.Find(kPlain)->m_Flags |= OBJECT_FLAG_COLLISION;
    g_ObjectHash.Find(kOther)->m_Flags |= OBJECT_FLAG_COLLISION;
    InRoom(kPlain, 0, 0);
    InRoom(kPlain, 10, 0);
    InRoom(kOther, 5, 0);
    HandleCollision();
    // Both kPlain instances overlap the single kOther one, which makes two pairs. The first event
    // marks the shared instance, so the second pair must be dropped although it was found in the
    // same pass.
    EXPECT_EQ(g_CollisionLog.size(), 1u);
}

TEST_F(CollisionTest, DomainsKeepUiLayerInstancesApart) {
    Instance_SetLayer(7, 4);
    Event_SetHandler(kPlain, EVENT_COLLISION, kOther, LogCollision);
    g_ObjectHash.Find(kPlain)->m_Flags |= OBJECT_FLAG_COLLISION;
    g_ObjectHash.Find(kOther)->m_Flags |= OBJECT_FLAG_COLLISION;
    CInstance* a = InRoom(kPlain, 0, 0);
    CInstance* ui = InRoom(kOther, 5, 0);
    Instance_AddToLayer(ui, 7);
    // Marks the box after the change of layer, so the next update files the instance under its new
    // domain, 2, instead of 0.
    ui->MarkBoxDirty();
    EXPECT_EQ(CollisionDomainOf(ui), 2);
    EXPECT_EQ(GetCollisionDomainForContext(ui), 2);
    EXPECT_TRUE(OnCollisionDomain(ui, COLLISION_DOMAIN_ANY));
    EXPECT_FALSE(OnCollisionDomain(a, 2));
    HandleCollision();
    // The boxes 0..32 and 5..37 overlap, so it is the separate domains that keep this pair from
    // colliding.
    EXPECT_TRUE(g_CollisionLog.empty());
    // The rectangle and place commands keep to their domain; the point command does not.
    EXPECT_EQ(Command_CollisionRectangle(a, 0, 0, 40, 40, 0, kOther, false, false, nullptr), nullptr);
    EXPECT_EQ(Command_CollisionRectangle(ui, 0, 0, 40, 40, 2, kOther, false, false, nullptr), ui);
    EXPECT_EQ(Command_InstancePlace(a, 0, 0, kOther, nullptr), nullptr);
    // The point lies inside both instances, and although the call is made from a in domain 0 it
    // finds the target in domain 2.
    EXPECT_EQ(Command_CollisionPoint(a, 6, 6, kOther, false, false, nullptr), ui);
}

// ---- the commands ----

TEST_F(CollisionTest, ShapeCommandsFindTargetsInTreeAndLoop) {
    CInstance* a = InRoom(kPlain, 0, 0);
    CInstance* b = InRoom(kPlain, 40, 0);
    CInstance* c = InRoom(kOther, 80, 0);
    // notme from the one instance of the target object finds nothing.
    CInstance* lone = InRoom(kSolid, 200, 200);
    // lone is both the caller and the one match. The second flag excludes the caller; the next
    // call, without it, finds lone.
    EXPECT_EQ(Command_CollisionRectangle(lone, 190, 190, 240, 240, 0, kSolid, false, true, nullptr), nullptr);
    EXPECT_EQ(Command_CollisionRectangle(lone, 190, 190, 240, 240, 0, kSolid, false, false, nullptr), lone);
    // Lines either way find the same instances.
    for (int32_t target : {kCollisionTargetAll, static_cast<int32_t>(kPlain)}) {
        std::vector<CInstance*> forward, backward;
        // With a list the matches go into it instead of the return value. Their order may depend
        // on the direction, so both lists are sorted before they are compared.
        Command_CollisionLine(nullptr, -5, 10, 60, 12, 0, target, false, false, &forward);
        Command_CollisionLine(nullptr, 60, 12, -5, 10, 0, target, false, false, &backward);
        std::sort(forward.begin(), forward.end());
        std::sort(backward.begin(), backward.end());
        std::vector<CInstance*> want{a, b};
        std::sort(want.begin(), want.end());
        EXPECT_EQ(forward, want) << target;
        EXPECT_EQ(backward, want) << target;
    }
    EXPECT_EQ(Command_CollisionLine(nullptr, 60, 12, 100, 12, 0, c->m_ID, false, false, nullptr), c);
    // Naming the caller by its own id does not get round the exclusion of the caller.
    EXPECT_EQ(Command_CollisionRectangle(a, 0, 0, 10, 10, 0, a->m_ID, false, true, nullptr), nullptr);
    // b ends at x = 72, short of this ellipse, which starts at 75, so c is the one match. Moved 5
    // to the left it starts at 70 and touches both, and without a list a single instance, b, comes
    // back.
    EXPECT_EQ(Command_CollisionEllipse(nullptr, 75, -10, 135, 50, kCollisionTargetAll, false, false, nullptr), c);
    EXPECT_EQ(Command_CollisionEllipse(nullptr, 70, -10, 130, 50, kCollisionTargetAll, false, false, nullptr), b);
    // 777 names neither an object nor an instance, and such a target finds nothing.
    EXPECT_EQ(Command_CollisionRectangle(nullptr, 0, 0, 10, 10, 0, 777, false, false, nullptr), nullptr);
    EXPECT_EQ(Command_InstancePosition(45, 5, 0, kPlain, nullptr), b);
    EXPECT_EQ(Command_InstanceNearest(79, 0, kPlain), b);
    EXPECT_EQ(Command_InstanceFurthest(79, 0, kCollisionTargetAll), lone);
    // The nearest search takes an object or all instances; an instance id gives null here,
    // although the count command below accepts one.
    EXPECT_EQ(Command_InstanceNearest(0, 0, c->m_ID), nullptr);
    EXPECT_EQ(Command_InstanceNumber(kPlain), 2);
    EXPECT_EQ(Command_InstanceNumber(kCollisionTargetAll), 4);
    EXPECT_EQ(Command_InstanceNumber(c->m_ID), 1);
    // An instance changing into another object counts under the new one.
    c->ChangeObjectIndex(kPlain);
    // c moves from one object's count to the other's at once: 2 becomes 3, and kOther drops from 1
    // to 0.
    EXPECT_EQ(Command_InstanceNumber(kPlain), 3);
    EXPECT_EQ(Command_InstanceNumber(kOther), 0);
}

TEST_F(CollisionTest, PlaceCommands) {
    CInstance* self = InRoom(kPlain, 0, 0);
    CInstance* other = InRoom(kOther, 40, 0);
    // No solid instance: free even where another instance is.
    EXPECT_TRUE(Command_IsFree(self, 40, 0));
    // The free check looks at solid instances, while the empty check looks at instances whether
    // solid or not, so the same place can be free but not empty.
    EXPECT_FALSE(Command_IsEmpty(self, 40, 0, kCollisionTargetAll));
    EXPECT_TRUE(Command_IsEmpty(self, 100, 0, kCollisionTargetAll));
    // At x = 30 self would cover 30 to 62 and so meets other, which covers 40 to 72.
    EXPECT_EQ(Command_InstancePlace(self, 30, 0, kOther, nullptr), other);
    EXPECT_EQ(Command_InstancePlace(self, 30, 0, other->m_ID, nullptr), other);
    // This command takes the target before the position, unlike the place and empty commands.
    EXPECT_TRUE(Command_IsMeeting(self, kOther, 30, 0));
    EXPECT_FALSE(Command_IsMeeting(self, self->m_ID, 0, 0));  // never meets itself
    // The place commands leave self where it was, box and all.
    EXPECT_EQ(self->i_x, 0);
    // Brings the box up to date if the trial positions left it dirty; a right edge of 32 then
    // shows that it matches x = 0 again.
    self->Maybe_Compute_BoundingBox(false);
    EXPECT_EQ(self->i_bbox.right, 32);
    other->SetSolid(true, other->m_pObject);
    EXPECT_FALSE(Command_IsFree(self, 30, 0));
    EXPECT_TRUE(Command_IsFree(self, -40, 0));
    std::vector<CInstance*> list;
    // With a list the command returns null even when it finds something, so a caller has to look
    // at the list.
    EXPECT_EQ(Command_InstancePlace(self, 30, 0, kCollisionTargetAll, &list), nullptr);
    EXPECT_EQ(list, (std::vector<CInstance*>{other}));
    // A self that is not an instance is an error and finds nothing.
    EXPECT_TRUE(Command_IsFree(nullptr, 0, 0));
    // The null self above yields "free" along with this error, so the result alone does not show
    // that the call failed.
    EXPECT_NE(LastErrorMessage().find("current self is not an instance"), std::string::npos);
}

// ---- skeleton sprites collide by their bounding-box polygons ----

TEST_F(CollisionTest, SkeletonInstancesCollideByTheirPolygons) {
    constexpr int32_t kSkeletonSprite = 6;
    const std::string json = vqgame::TestSkeletonJson(), atlas = vqgame::TestSkeletonAtlas();
    std::vector<uint8_t> body = vqgame::SkeletonRecordBody(json, atlas, {{64, 32, 0}});
    auto* s = new CSprite();
    s->SetKind(eSpriteKind_Skeleton);
    s->m_collisionKind = eCollision_Skeleton;
    s->SetFrameCount(INT32_MAX);
    s->m_pSkeletonSprite = new CSkeletonSprite(body.data(), static_cast<int32_t>(json.size()),
                                               static_cast<int32_t>(atlas.size()), 1, s);
    // Stops here if the skeleton data did not load, since the boxes and polygons checked below all
    // come from it.
    ASSERT_TRUE(s->m_pSkeletonSprite->HasData());
    Sprite_Put(kSkeletonSprite, s, "spr_skel");
    // A global switch of the Spine runtime, which must be set before At computes the pose. It is
    // put back on the last line of the test, and the checks in between are EXPECTs because a
    // failed ASSERT would return before that.
    spBone_setYDown(1);
    // The box of the pose: the polygon -10..10 x -5..5 about the position.
    CInstance* a = At(100, 100, kSkeletonSprite);
    // The position (100, 100) plus the polygon's -10..10 and -5..5 gives 90..110 across and
    // 95..105 down.
    EXPECT_FLOAT_EQ(a->i_bbox.left, 90);
    EXPECT_FLOAT_EQ(a->i_bbox.right, 110);
    EXPECT_FLOAT_EQ(a->i_bbox.top, 95);
    EXPECT_FLOAT_EQ(a->i_bbox.bottom, 105);
    EXPECT_TRUE(Collision_Point(a, 108, 100, true));
    EXPECT_FALSE(Collision_Point(a, 100, 108, true));
    EXPECT_TRUE(Collision_Line(a, 80, 100, 120, 100, true));
    // A rectangle inside the polygon crosses none of its edges.
    EXPECT_FALSE(Collision_Rectangle(a, 95, 98, 97, 99, true));
    CInstance* near = At(115, 100, kSkeletonSprite);
    CInstance* far = At(150, 100, kSkeletonSprite);
    // near covers 105 to 125 and overlaps a, which ends at 110; far starts at 140.
    EXPECT_TRUE(Collision_Instance(a, near, true));
    EXPECT_FALSE(Collision_Instance(a, far, true));
    // Against a per-pixel sprite: its mask decides with the polygon.
    CInstance* solid = At(105, 90, kSolidMaskSprite);
    // The mask is fully set and covers 105..137 by 90..122, so it shares 105..110 by 95..105 with
    // the polygon.
    EXPECT_TRUE(Collision_Instance(a, solid, true));
    CInstance* rotated = At(100, 100, kSkeletonSprite, 90);
    // A quarter turn swaps the extents to 95..105 across and 90..110 down. The tolerance allows
    // for rounding in the rotation.
    EXPECT_NEAR(rotated->i_bbox.left, 95, 1e-4);
    EXPECT_NEAR(rotated->i_bbox.bottom, 110, 1e-4);
    spBone_setYDown(0);
}
