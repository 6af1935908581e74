// The world's step, fixtures, categories, bodies, contacts and ray casts.
#include "world_fixture.h"

#include <cmath>

namespace {

TEST_F(PhysicsTest, BodyFallsAsTheClosedFormOfItsSteps) {
    CPhysicsWorld* w = MakeWorld(0.1f, 60);
    FakeInstance* f = Add(100, 100);
    ASSERT_EQ(BindBox(f, 5, 5, 1), 0);
    // The update speed and the game speed are both 60, so each Update runs one step, and 30
    // updates match the n = 30 used below.
    for (int i = 0; i < 30; ++i) w->Update(60, false);
    // Semi-implicit Euler: after n steps of dt, y = g·dt²·n(n+1)/2 metres.
    const double dt = 1.0 / 60, n = 30;
    // With n = 30, n(n+1)/2 is 465, so the fall is 10 × 465 / 3600 = 1.2917 m. Dividing by 0.1 m
    // per pixel gives 12.917 px below the start, or y = 112.917.
    const double expected = 100 + 10 * dt * dt * n * (n + 1) / 2 / 0.1;
    EXPECT_NEAR(f->y, expected, 0.05);
    EXPECT_FLOAT_EQ(f->x, 100);
    // The instance is written back once per update, so its count follows the number of Update
    // calls.
    EXPECT_EQ(f->writeBacks, 30);
}

TEST_F(PhysicsTest, SubStepsFollowUpdateSpeedOverGameSpeed) {
    // 120 steps a second at 60 frames: two steps per update, twice the fall.
    struct Case {
        int updateSpeed, gameSpeed;
        bool moves;
    } cases[] = {{120, 60, true}, {60, 60, true}, {60, 0, false}, {0, 60, false}, {60, -5, false}};
    for (const Case& c : cases) {
        CPhysicsWorld* w = MakeWorld(0.1f, c.updateSpeed);
        FakeInstance* f = Add(0, 0);
        BindBox(f, 5, 5, 1);
        w->Update(c.gameSpeed, false);
        // Down is positive and the body starts at 0, so a single step under gravity already makes
        // y positive. A speed of zero on either side, or a negative game speed, must give no step
        // at all.
        EXPECT_EQ(f->y > 0, c.moves) << c.updateSpeed << " at " << c.gameSpeed;
        // Each case builds its own world, and the pointer is cleared along with the delete so that
        // nothing reads the freed one.
        delete m_game.world;
        m_game.world = nullptr;
    }
}

TEST_F(PhysicsTest, PausedWorldKeepsBodiesAndMarkedInstancesUntilUnpaused) {
    CPhysicsWorld* w = MakeWorld();
    FakeInstance* f = Add(0, 0);
    BindBox(f, 5, 5, 1);
    w->m_paused = 1;
    f->flags = kPhysicsInstMarked;
    // While paused, Update neither moves the body nor acts on the mark. The mark is kept, and the
    // first update after the pause deletes the body from both the instance and the kit's world.
    w->Update(60, false);
    EXPECT_NE(f->body, nullptr);
    EXPECT_EQ(f->y, 0);
    w->m_paused = 0;
    w->Update(60, false);
    EXPECT_EQ(f->body, nullptr);
    EXPECT_EQ(w->KitWorld()->GetBodyCount(), 0);
}

TEST_F(PhysicsTest, BodyOffsetIsRotatedIntoTheWriteBack) {
    CPhysicsWorld* w = MakeWorld();
    // Without gravity the only change the write-back can show is the one this test makes by hand.
    w->SetGravity(0, 0);
    FakeInstance* f = Add(50, 50);
    CPhysicsFixture* fx = CPhysicsFixtureFactory::CreateFixture();
    fx->SetCircleShape(0.5f);
    fx->m_def.density = 1;
    // The body goes to the instance's position minus the offset: 50 − (−5) = 55. The write-back
    // adds the offset again, 55 − 5 = 50, so an unmoved body leaves its instance where it was.
    w->CreateBody(fx, Inst(f), -5, 0, true);
    // The body sits 5 px right of the instance; with no motion the instance stays.
    EXPECT_NEAR(f->body->m_pBody->GetPosition().x / 0.1f, 55, 1e-4);
    w->Update(60, false);
    EXPECT_NEAR(f->x, 50, 1e-4);
    // Turned a quarter: the offset (-5, 0) becomes (0, -5).
    f->body->m_pBody->SetTransform(f->body->m_pBody->GetPosition(), kPhysicsPi / 2);
    w->Update(60, false);
    // The body is still at (55, 50), and adding the turned offset (0, -5) gives (55, 45). The
    // instance's angle is in degrees and runs against the kit's, so a turn of +π/2 reads as -90.
    EXPECT_NEAR(f->x, 55, 1e-3);
    EXPECT_NEAR(f->y, 45, 1e-3);
    EXPECT_NEAR(f->angle, -90, 1e-3);
}

TEST_F(PhysicsTest, GravityWakesSleepingDynamicBodiesOnlyWhenNonZero) {
    CPhysicsWorld* w = MakeWorld();
    FakeInstance* f = Add(0, 0);
    BindBox(f, 5, 5, 1);
    b2Body* b = f->body->m_pBody;
    b->SetAwake(false);
    w->SetGravity(0, 0);
    // The kit skips sleeping bodies when it integrates, so a new pull would have no effect on this
    // one unless SetGravity woke it. Zero gravity gives nothing to react to and leaves it asleep.
    EXPECT_FALSE(b->IsAwake());
    w->SetGravity(0, 5);
    EXPECT_TRUE(b->IsAwake());
}

TEST_F(PhysicsTest, CopiedWorldTakesSettingsButNoBodies) {
    CPhysicsWorld* w = MakeWorld(0.25f, 45);
    w->SetGravity(1, 2);
    w->m_iterations = 7;
    BindBox(Add(0, 0), 5, 5, 1);
    // The copy gets a kit world of its own: gravity and the numeric settings carry over, while the
    // body bound in the source stays there alone.
    CPhysicsWorld copy(w);
    EXPECT_EQ(copy.m_scale, 0.25f);
    EXPECT_EQ(copy.m_updateSpeed, 45);
    EXPECT_EQ(copy.m_iterations, 7);
    EXPECT_EQ(copy.KitWorld()->GetGravity().y, 2);
    EXPECT_EQ(copy.KitWorld()->GetBodyCount(), 0);
}

// ---- fixtures ----

TEST_F(PhysicsTest, PolygonPointsMustRunClockwiseOnScreenAndStayConvex) {
    struct Case {
        float pts[3][2];
        bool third;
    } cases[] = {
        {{{0, 0}, {10, 0}, {10, 10}}, true},   // clockwise with y down
        {{{0, 0}, {10, 10}, {10, 0}}, false},  // the other way round
        {{{0, 0}, {5, 0}, {10, 0}}, true},     // collinear passes
    };
    for (const Case& c : cases) {
        CPhysicsFixture* fx = CPhysicsFixtureFactory::CreateFixture();
        fx->SetPolygonShape();
        EXPECT_TRUE(fx->AddShapePoint(c.pts[0][0], c.pts[0][1]));
        EXPECT_TRUE(fx->AddShapePoint(c.pts[1][0], c.pts[1][1]));
        // Two points have no direction yet, so the third is the first that can be refused. The
        // cross product of the two edges is 10·10 − 0·0 = 100 in the first case, 10·(−10) − 10·0 =
        // −100 in the second and 0 for the straight line; only the negative turn is refused.
        EXPECT_EQ(fx->AddShapePoint(c.pts[2][0], c.pts[2][1]), c.third);
        EXPECT_EQ(fx->m_pointCount, 3);  // a refused point stays in the list
    }
}

TEST_F(PhysicsTest, FixtureIdsAndShapeLimits) {
    CPhysicsFixture* a = CPhysicsFixtureFactory::CreateFixture();
    EXPECT_EQ(a->m_id, 1);
    CPhysicsFixtureFactory::DestroyFixture(1);
    // Ids keep counting up, so destroying fixture 1 does not free its number for the next one.
    CPhysicsFixture* b = CPhysicsFixtureFactory::CreateFixture();
    EXPECT_EQ(b->m_id, 2);

    // A chain grows 32 -> 48 -> 72 -> 108.
    b->SetChainShape(false);
    // Capacity grows by half when the list is full: 72 points fill the third size, and the 73rd
    // forces the step to 108.
    for (int i = 0; i < 73; ++i) ASSERT_TRUE(b->AddShapePoint(static_cast<float>(i), 0));
    EXPECT_EQ(b->m_pointCapacity, 108);

    // Box, circle and edge take no points; the 33rd polygon point is refused.
    b->SetBoxShape(1, 1);
    EXPECT_FALSE(b->AddShapePoint(0, 0));
    b->SetCircleShape(1);
    EXPECT_FALSE(b->AddShapePoint(0, 0));
    b->SetEdgeShape(0, 0, 1, 0);
    EXPECT_FALSE(b->AddShapePoint(0, 0));
    b->SetPolygonShape();
    // The points are written straight into the list, past AddShapePoint. They all coincide, so
    // there is no wrong turn to object to and the refusal that follows comes from the count of 32.
    for (int i = 0; i < 32; ++i) b->m_points[b->m_pointCount++] = {0, 0};
    EXPECT_FALSE(b->AddShapePoint(0, 0));
    // Setting the polygon again starts an empty list.
    b->SetPolygonShape();
    EXPECT_EQ(b->m_pointCount, 0);
}

// ---- bodies ----

TEST_F(PhysicsTest, SecondFixtureKeepsTheFirstBodyType) {
    CPhysicsWorld* w = MakeWorld();
    FakeInstance* f = Add(0, 0);
    // The binding returns the fixture's index on its body, and a density of 0 makes the body
    // static. The second box has density 1 but finds a type already chosen, so the body stays
    // static while the fixture keeps its own density.
    EXPECT_EQ(BindBox(f, 5, 5, 0), 0);  // static
    EXPECT_EQ(BindBox(f, 5, 5, 1), 1);
    EXPECT_EQ(f->body->m_pBody->GetType(), b2_staticBody);
    EXPECT_EQ(f->body->GetDensity(1), 1.0f);
    EXPECT_EQ(f->body->GetDensity(7), 0.0f);
    // Removing every fixture lets the next binding choose the type again.
    EXPECT_TRUE(f->body->RemoveFixture(0));
    EXPECT_TRUE(f->body->RemoveFixture(1));
    // Removing the same index twice reports false. The next binding gets 2, not 0, because indices
    // of removed fixtures are not handed out again.
    EXPECT_FALSE(f->body->RemoveFixture(1));
    EXPECT_EQ(BindBox(f, 5, 5, 1), 2);
    EXPECT_EQ(f->body->m_pBody->GetType(), b2_dynamicBody);
    (void)w;
}

TEST_F(PhysicsTest, VelocityTurnsAStaticBodyKinematicAndForcesSkipNonDynamic) {
    MakeWorld();
    FakeInstance* f = Add(0, 0);
    BindBox(f, 5, 5, 0);
    b2Body* b = f->body->m_pBody;
    // The body is put to sleep first so that being awake would betray an impulse that got through.
    b->SetAwake(false);
    f->body->ApplyImpulse(0, 0, 5, 5);
    EXPECT_FALSE(b->IsAwake());
    // The kit ignores a velocity set on a static body, so the type has to change to kinematic
    // before the velocity can take hold.
    f->body->SetLinearVelocity(1, 0);
    EXPECT_EQ(b->GetType(), b2_kinematicBody);
    EXPECT_EQ(b->GetLinearVelocity().x, 1);
}

TEST_F(PhysicsTest, BindExtShiftsTheShapeAndLeavesTheDescription) {
    CPhysicsWorld* w = MakeWorld();
    FakeInstance* f = Add(0, 0);
    CPhysicsFixture* fx = CPhysicsFixtureFactory::CreateFixture();
    fx->SetCircleShape(0.5f);
    // With false as the last argument the offset moves the shape inside the body: 10 px × 0.1 = 1
    // m. With true, as in the write-back test, it moves the body instead. The description's own
    // circle stays at 0, so binding it again would not add the shift twice.
    w->CreateBody(fx, Inst(f), 10, 0, false);
    const auto* kit = static_cast<const b2CircleShape*>(f->body->m_pBody->GetFixtureList()->GetShape());
    EXPECT_NEAR(kit->m_p.x, 1.0f, 1e-6);
    EXPECT_EQ(static_cast<b2CircleShape*>(fx->Shape())->m_p.x, 0.0f);
}

// ---- categories and contacts ----

TEST_F(PhysicsTest, OnlyObjectsWithACollisionEventCollide) {
    CPhysicsWorld* w = MakeWorld();
    m_game.pairs = {{1, 2}};
    FakeInstance* ground = Add(100, 120, 2);
    BindBox(ground, 50, 5, 0);
    FakeInstance* a = Add(100, 100, 1);
    BindBox(a, 5, 5, 1);
    FakeInstance* c = Add(130, 100, 3);  // no events: falls through
    BindBox(c, 5, 5, 1);
    // The AND gives back slot 1's bit only if slot 0's mask contains it, which is how the event
    // between objects 1 and 2 reaches the kit's filter.
    EXPECT_EQ(w->m_categories[0].maskBits & w->m_categories[1].categoryBits, w->m_categories[1].categoryBits);
    for (int i = 0; i < 120; ++i) w->Update(60, false);
    EXPECT_NEAR(a->y, 110, 1.0);  // resting on the ground's top at 115 less its half height
    EXPECT_GT(c->y, 200);
    // Each update that touched raised one event per instance of the pair.
    EXPECT_FALSE(a->collisions.empty());
    // Both sides of a touch are told, so the two counts must agree. Each side receives the other's
    // object index, and the contact points can be read while the event runs.
    EXPECT_EQ(a->collisions.size(), ground->collisions.size());
    EXPECT_EQ(a->collisions.back(), 2);
    EXPECT_GT(a->pointsSeen.back(), 0);
    EXPECT_TRUE(c->collisions.empty());
}

TEST_F(PhysicsTest, SubStepsOfOneUpdateGiveOneEventPerInstance) {
    CPhysicsWorld* w = MakeWorld(0.1f, 180);
    m_game.pairs = {{1, 2}};
    FakeInstance* ground = Add(100, 115, 2);
    BindBox(ground, 50, 5, 0);
    FakeInstance* a = Add(100, 105, 1);  // already resting
    BindBox(a, 5, 5, 1);
    // The small box's bottom and the ground's top are both at 110, so the pair touches in each of
    // the 180 / 60 = 3 steps. The repeats must merge into one event per side, and the dispatch
    // leaves the stack empty.
    w->Update(60, false);  // three sub-steps
    EXPECT_EQ(a->collisions.size(), 1u);
    EXPECT_EQ(ground->collisions.size(), 1u);
    EXPECT_EQ(w->m_contacts.count, 0);
}

TEST_F(PhysicsTest, ChildSharesItsParentsCategoryWithTheSamePairCount) {
    CPhysicsWorld* w = MakeWorld();
    m_game.parents = {-1, -1, -1, 1};  // object 3's parent is 1
    m_game.pairs = {{1, 2}, {2, 3}};
    // Only object 3 is bound, yet slot 0 goes to its parent 1, since each of the two has one event
    // pair. Looking up 3 itself gives -1 because the slot is recorded under the parent's index.
    BindBox(Add(0, 0, 3), 5, 5, 1);
    EXPECT_EQ(w->GetCollisionCategory(1), 0);
    EXPECT_EQ(w->GetCollisionCategory(3), -1);
}

TEST_F(PhysicsTest, The33rdCategoryOwnerGetsNoSlot) {
    CPhysicsWorld* w = MakeWorld();
    // Owners start at 10 so that an owner's index cannot be mistaken for its slot number.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(w->AssignCollisionCategory(i + 10), i);
    EXPECT_EQ(static_cast<uint32_t>(w->m_categories[31].categoryBits), 0x80000000u);
    // The last slot's bit is the sign bit of a 32-bit integer, so widening it to 64 bits fills the
    // upper half with ones. The low 32 bits, compared above, still hold the single bit.
    EXPECT_EQ(w->m_categories[31].categoryBits, static_cast<int64_t>(static_cast<int32_t>(0x80000000u)));
    EXPECT_EQ(w->AssignCollisionCategory(99), -1);
}

TEST_F(PhysicsTest, RemovedFixtureIsClearedFromStackedContacts) {
    CPhysicsWorld* w = MakeWorld();
    m_game.pairs = {{1, 2}};
    FakeInstance* ground = Add(100, 115, 2);
    BindBox(ground, 50, 5, 0);
    FakeInstance* a = Add(100, 105, 1);
    BindBox(a, 5, 5, 1);
    // Stepping the kit directly fills the contact stack without dispatching it, which leaves room
    // to remove a fixture in between. The dispatch would otherwise follow a pointer to a fixture
    // that is gone, so the pair must raise nothing on either side.
    w->m_pWorld->Step(1.0f / 60, 10, 10);
    ASSERT_GT(w->m_contacts.count, 0);
    a->body->RemoveFixture(0);
    w->DispatchContactEvents();
    EXPECT_TRUE(a->collisions.empty());
    EXPECT_TRUE(ground->collisions.empty());
}

// ---- ray casts ----

TEST_F(PhysicsTest, RaycastFindsTheNearSideOfABox) {
    MakeWorld();
    FakeInstance* f = Add(50, 0);
    BindBox(f, 10, 10, 0);
    double nx = 0, ny = 0, fraction = 0;
    // The box spans x = 40 to 60, so a ray of 100 px along the axis enters at 40 / 100 = 0.4 and
    // the normal points back to its start. The later cast is cut off at 0.3, or x = 30, short of
    // the box.
    ASSERT_TRUE(f->body->Raycast(0, 0, 100, 0, 1.0, nx, ny, fraction));
    EXPECT_NEAR(fraction, 0.4, 1e-3);  // the skin radius is not part of a ray cast
    EXPECT_NEAR(nx, -1, 1e-6);
    EXPECT_NEAR(ny, 0, 1e-6);
    EXPECT_FALSE(f->body->Raycast(0, 0, 100, 0, 0.3, nx, ny, fraction));
}

// ---- an instance's body goes with its joints ----

TEST_F(PhysicsTest, DeletingABodyRemovesItsJoints) {
    CPhysicsWorld* w = MakeWorld();
    FakeInstance* a = Add(0, 0);
    FakeInstance* b = Add(50, 0);
    BindBox(a, 5, 5, 1);
    BindBox(b, 5, 5, 1);
    const int id = w->CreateDistanceJoint(a->body, b->body, 0, 0, 50, 0, false);
    EXPECT_EQ(id, 1);
    // The kit destroys the joints of a body along with it, so the factory's record must go as
    // well, or its id would lead to a freed joint. The other body lives on, which is why both the
    // record and the kit's count are checked.
    delete a->body;
    a->body = nullptr;
    EXPECT_EQ(CPhysicsJointFactory::FindJoint(static_cast<uint32_t>(id)), nullptr);
    EXPECT_EQ(w->KitWorld()->GetJointCount(), 0);
}

}  // namespace

namespace {

TEST(PhysicsDebugColour, KitColoursCutEachComponentToEightBits) {
    // A static body's colour, and 1.0 which wraps to 0.
    EXPECT_EQ(Physics_KitColour(b2Color(0.5f, 0.9f, 0.5f)), 128u | (230u << 8) | (128u << 16));
    EXPECT_EQ(Physics_KitColour(b2Color(1.0f, 0.0f, 1.0f)), 0u);
}

}  // namespace

namespace {

TEST_F(PhysicsTest, ContactStackGrowsByTenEntries) {
    CPhysicsWorld* w = MakeWorld();
    m_game.pairs = {{1, 2}};
    BindBox(Add(200, 115, 2), 200, 5, 0);
    // The boxes stand at x = 20, 50, … 320, over a ground reaching from 0 to 400, and 30 px apart
    // they do not touch each other. That makes exactly 11 contacts, one more than the first
    // capacity.
    for (int i = 0; i < 11; ++i) BindBox(Add(20.0f + 30.0f * static_cast<float>(i), 105, 1), 5, 5, 1);
    EXPECT_EQ(w->m_contacts.capacity, 10);
    w->m_pWorld->Step(1.0f / 60, 10, 10);
    EXPECT_EQ(w->m_contacts.count, 11);
    EXPECT_EQ(w->m_contacts.capacity, 20);
    w->DispatchContactEvents();
    EXPECT_EQ(w->m_contacts.count, 0);
    EXPECT_EQ(w->m_contacts.capacity, 20);  // never shrinks
}

TEST_F(PhysicsTest, ContactPointsAreNumberedAcrossManifolds) {
    CPhysicsWorld* w = MakeWorld(0.5f);
    FakeInstance* a = Add(0, 0);
    FakeInstance* b = Add(0, 10);
    FakeInstance* outsider = Add(50, 50);
    BindBox(a, 5, 5, 1);
    BindBox(b, 5, 5, 1);
    BindBox(outsider, 5, 5, 1);
    // The entry is built by hand, with one point in each of two manifolds, so the numbering can be
    // checked without depending on what the solver finds.
    PhysicsContactEntry e{};
    e.manifoldCount = 2;
    e.fixtureA = a->body->m_pBody->GetFixtureList();
    e.fixtureB = b->body->m_pBody->GetFixtureList();
    e.manifolds[0].pointCount = 1;
    e.manifolds[1].pointCount = 1;
    e.worldManifolds[0] = {b2Vec2(0, 1), {b2Vec2(1, 2), b2Vec2(0, 0)}};
    e.worldManifolds[1] = {b2Vec2(0, 1), {b2Vec2(3, 4), b2Vec2(0, 0)}};
    w->m_pCurrentContact = &e;
    float x = 0, y = 0;
    EXPECT_EQ(w->GetCurrentContactPointCount(Inst(a)), 2);
    // Index 1 is past the single point of the first manifold and so means the first point of the
    // second, (3, 4) m, which is (6, 8) px at 0.5 m per pixel. Index 2 is past the last point.
    ASSERT_TRUE(w->GetCurrentContactPosition(Inst(a), 1, x, y));
    EXPECT_FLOAT_EQ(x, 6);  // metres over the scale
    EXPECT_FLOAT_EQ(y, 8);
    EXPECT_FALSE(w->GetCurrentContactPosition(Inst(a), 2, x, y));
    // The normal points from A to B, and away from whoever asks.
    ASSERT_TRUE(w->GetCurrentContactNormal(Inst(a), 0, x, y));
    EXPECT_FLOAT_EQ(y, 1);
    ASSERT_TRUE(w->GetCurrentContactNormal(Inst(b), 0, x, y));
    EXPECT_FLOAT_EQ(y, -1);
    // Not one of the pair: nothing.
    EXPECT_EQ(w->GetCurrentContactPointCount(Inst(outsider)), 0);
    EXPECT_FALSE(w->GetCurrentContactNormal(Inst(outsider), 0, x, y));
    // The world holds a pointer to a local entry, so it is cleared before the entry goes out of
    // scope. With no current contact the count is 0 even for a former member of the pair.
    w->m_pCurrentContact = nullptr;
    EXPECT_EQ(w->GetCurrentContactPointCount(Inst(a)), 0);
}

TEST_F(PhysicsTest, ParticleBoxGroupTakesAZeroHalfExtentAsOne) {
    CPhysicsWorld* w = MakeWorld(1.0f);
    w->Particles().m_radius = 0.25f;
    auto count = [&](float hw, float hh) {
        w->BeginParticleGroup(0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0);
        w->ParticleGroupBox(hw, hh);
        return w->GetParticleGroupCount(w->EndParticleGroup());
    };
    EXPECT_EQ(count(0, 5), count(1, 5));
    // Without this check the comparison above would also hold if both boxes came out empty.
    EXPECT_GT(count(1, 5), 0);
    // A circle of negative radius fills as its size.
    w->BeginParticleGroup(0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0);
    w->ParticleGroupCircle(-2);
    EXPECT_GT(w->GetParticleGroupCount(w->EndParticleGroup()), 0);
    // Invalid slots read 0.
    EXPECT_EQ(w->GetParticleGroupCount(-1), 0);
    EXPECT_EQ(w->GetParticleGroupCount(99), 0);
}

}  // namespace
