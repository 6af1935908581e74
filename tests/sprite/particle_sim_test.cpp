// The simulation step against hand-computed values: motion with gravity,
// alpha and colour over the life, emission counts and regions, spawned types
// on step and at death, and timed emission.
#include "particle_fixture.h"

#include "core/frame_loop_state.h"
#include "graphics/colour.h"
#include "skeleton_writer.h"
#include "sprite/skeleton_sprite.h"
#include "sprite/sprites.h"

#include <cmath>

namespace {

// Runs the simulation step by step and compares particles with values worked out by hand. The
// fixture makes one system with one emitter, and the helpers go through that pair: One sets a
// point region and bursts a single particle, Emitted repeats bursts and adds up their counts.
// Nothing moves or ages until ParticleSystem_Update is called, so the number of updates is the
// clock in these tests. One step ages and moves particles, lets them spawn others or die, and then
// lets the emitter emit. Random ranges are closed by equal bounds where exact values are needed,
// and sampled many times elsewhere.
class ParticleSimTest : public ParticleTest {
protected:
    void SetUp() override {
        // The base set-up forgets existing systems, so it has to run before this fixture makes its
        // own.
        ParticleTest::SetUp();
        m_system = System();
        m_emitter = ParticleSystem_Emitter_Create(m_system);
    }
    // Looked up afresh on each call through the system table, so the system and the emitter slot
    // must still exist.
    SEmitter* Emitter() { return ParticleSystem_Get(m_system)->emitters[m_emitter]; }
    RParticle* Particle(int32_t i) { return Emitter()->parts.particles[i]; }
    int32_t Count() { return Emitter()->parts.count; }
    // One particle of the type at (x, y), made by a burst from a point region.
    RParticle* One(int32_t type, float x = 0, float y = 0) {
        // Equal bounds shrink the region to a point, which makes the random position exact.
        ParticleSystem_Emitter_Region(m_system, m_emitter, x, x, y, y, 0, 0);
        ParticleSystem_Emitter_Burst(m_system, m_emitter, type, 1);
        // New particles go to the end of the array, so the last one is the one just made. The
        // array holds pointers, so the result stays usable over later updates while the particle
        // lives.
        return Particle(Count() - 1);
    }
    // Emits `number` from the region `times` times and returns the total made.
    int32_t Emitted(float number, int times, bool relative = false, float w = 0, float h = 0) {
        ParticleSystem_Emitter_Region(m_system, m_emitter, 0, w, 0, h, 0, 0);
        ParticleSystem_Emitter_Relative(m_system, m_emitter, relative);
        const int32_t t = ParticleType_Create();
        int32_t total = 0;
        for (int i = 0; i < times; ++i) {
            // Emptying the system before each burst makes Count() the yield of that burst alone.
            ParticleSystem_Particles_Clear(m_system);
            ParticleSystem_Emitter_Burst(m_system, m_emitter, t, number);
            total += Count();
        }
        return total;
    }
    int32_t m_system = -1, m_emitter = -1;
};

}  // namespace

TEST_F(ParticleSimTest, GravityTurnsTheVelocity) {
    const int32_t t = ParticleType_Create();
    ParticleType_Speed(t, 2, 2, 0, 0);
    ParticleType_Gravity(t, 0.5f, 270);
    RParticle* p = One(t, 10, 20);
    ParticleSystem_Update(m_system);
    // The velocity (2, 0) plus gravity of 0.5 downwards becomes (2, 0.5): the length is the root
    // of 4.25, and the angle is 360 - 14.036 = 345.964 degrees.
    EXPECT_NEAR(p->speed, std::sqrt(4.25), 1e-5);
    EXPECT_NEAR(p->direction, 345.9638, 1e-3);
    // The move uses the velocity after gravity: 10 + 2 = 12 and 20 + 0.5 = 20.5. Moving first
    // would leave y at 20.
    EXPECT_NEAR(p->x, 12.0, 1e-4);
    EXPECT_NEAR(p->y, 20.5, 1e-4);
    EXPECT_EQ(p->xprevious, 10.0f);
    EXPECT_EQ(p->age, 1);
}

TEST_F(ParticleSimTest, AlphaFollowsThreeKeysOverTheLife) {
    const int32_t t = ParticleType_Create();
    ParticleType_Life(t, 10, 10);
    ParticleType_Alpha3(t, 1, 0.5f, 0);
    RParticle* p = One(t);
    EXPECT_EQ(p->alpha, 1.0f);
    // The three keys sit at ages 0, 5 and 10 of a life of 10. At age 2 alpha is 1 - 0.5 x 2 / 5 =
    // 0.8, and at age 8 it is 0.5 - 0.5 x 3 / 5 = 0.2.
    const std::pair<int, float> steps[] = {{2, 0.8f}, {5, 0.5f}, {8, 0.2f}};
    // Counts the updates already run, because the ages in the table are totals and not gaps.
    int done = 0;
    for (const auto& [age, alpha] : steps) {
        while (done < age) ParticleSystem_Update(m_system), ++done;
        EXPECT_NEAR(p->alpha, alpha, 1e-6) << "age " << age;
    }
}

TEST_F(ParticleSimTest, TwoColoursBlendOverTheLifeAndTheParticleDies) {
    const int32_t t = ParticleType_Create();
    ParticleType_Life(t, 4, 4);
    ParticleType_Color2(t, 0x0000FF, 0xFF0000);
    RParticle* p = One(t);
    EXPECT_EQ(p->colour, 0x0000FFu);
    ParticleSystem_Update(m_system);
    ParticleSystem_Update(m_system);
    // Two steps of a life of 4 are the halfway point, hence the merge at 0.5.
    EXPECT_EQ(p->colour, Color_Merge(0x0000FF, 0xFF0000, 0.5f));
    ParticleSystem_Update(m_system);
    // At age 3 of 4 the particle still lives; it goes on the step that brings its age up to its
    // life.
    EXPECT_EQ(Count(), 1);
    ParticleSystem_Update(m_system);
    EXPECT_EQ(Count(), 0);
}

TEST_F(ParticleSimTest, RangeColoursAreDrawnOnceAtBirth) {
    const int32_t t = ParticleType_Create();
    ParticleType_Color_RGB(t, 10, 10, 20, 20, 30, 30);
    RParticle* p = One(t);
    // Equal bounds leave one possible colour. Red is the low byte, so 10, 20, 30 become 0x0A, 0x14
    // and 0x1E read from the right.
    EXPECT_EQ(p->colour, 0x1E140Au);
    ParticleSystem_Update(m_system);
    EXPECT_EQ(p->colour, 0x1E140Au);
    ParticleType_Color_HSV(t, 0, 0, 0, 0, 300, 300);  // value clamped to 255: white
    // The type was changed after the first particle was born, so a new one is needed to see the
    // new colour.
    EXPECT_EQ(One(t)->colour, 0xFFFFFFu);
}

TEST_F(ParticleSimTest, EmissionCounts) {
    EXPECT_EQ(Emitted(0, 10), 0);
    EXPECT_EQ(Emitted(3, 10), 30);
    const int32_t half = Emitted(2.5f, 2000);  // 2, and a third half of the time
    // About 1000 of the 2000 bursts should give the extra particle. The standard deviation is near
    // 22, so the margin of 150 leaves room for chance but not for a wrong rate.
    EXPECT_GT(half, 2000 * 2 + 850);
    EXPECT_LT(half, 2000 * 2 + 1150);
    // A negative number n means one particle with a chance of 1 in -n, so 4000 bursts at -4 should
    // give about 1000.
    const int32_t quarter = Emitted(-4, 4000);  // one about one time in four
    EXPECT_GT(quarter, 850);
    EXPECT_LT(quarter, 1150);
    EXPECT_EQ(Emitted(10, 5, true, 100, 100), 15);  // 100 x 100 x 10 x 0.00003 is 3 in single precision
}

TEST_F(ParticleSimTest, RegionShapesKeepTheirPoints) {
    const int32_t t = ParticleType_Create();
    struct Case {
        int32_t shape, distribution;
    };
    // Shapes 0 to 3 are tried with distribution 0, and some of them again with 1 or 2.
    for (const Case& c : {Case{0, 0}, Case{1, 0}, Case{2, 0}, Case{3, 0}, Case{0, 1}, Case{1, 2}, Case{3, 2}}) {
        ParticleSystem_Particles_Clear(m_system);
        ParticleSystem_Emitter_Region(m_system, m_emitter, 100, 140, 200, 220, c.shape, c.distribution);
        ParticleSystem_Emitter_Burst(m_system, m_emitter, t, 400);
        ASSERT_EQ(Count(), 400);
        double spread = 0;
        for (int32_t i = 0; i < Count(); ++i) {
            // Positions are scaled to 0..1 across the region, so one formula fits its unequal
            // sides: x = 120 in 100 to 140 gives 0.5, as does y = 210 in 200 to 220.
            const double fx = (Particle(i)->x - 100) / 40.0, fy = (Particle(i)->y - 200) / 20.0;
            ASSERT_GE(fx, 0.0);
            ASSERT_LE(fx, 1.0);
            ASSERT_GE(fy, 0.0);
            ASSERT_LE(fy, 1.0);
            if (c.shape == 1) {
                // In scaled coordinates the inscribed ellipse is a circle of radius 0.5, so the
                // squared distance from the middle is at most 0.25.
                EXPECT_LE((fx - 0.5) * (fx - 0.5) + (fy - 0.5) * (fy - 0.5), 0.25 + 1e-5);
            }
            if (c.shape == 2) {
                // The diamond touches the middle of each side, where the two distances add up to
                // 0.5.
                EXPECT_LE(std::fabs(fx - 0.5) + std::fabs(fy - 0.5), 0.5 + 1e-5);
            }
            if (c.shape == 3) {
                // A line from corner to corner has the same fraction on both axes.
                EXPECT_NEAR(fx, fy, 1e-5);
            }
            spread += (fx - 0.5) * (fx - 0.5);
        }
        spread /= Count();
        // Uniform: 1/12; gaussian: (1/6)^2 around the centre.
        if (c.shape == 0 && c.distribution == 0) {
            // The two windows, 0.068 to 0.098 here and 0.018 to 0.038 for the gaussian, do not
            // overlap, so mixing up the distributions would fail.
            EXPECT_NEAR(spread, 1.0 / 12, 0.015);
        }
        if (c.shape == 0 && c.distribution == 1) {
            EXPECT_NEAR(spread, 1.0 / 36, 0.01);
        }
    }
}

TEST_F(ParticleSimTest, StepAndDeathSpawnOtherTypes) {
    const int32_t parent = ParticleType_Create(), child = ParticleType_Create();
    ParticleType_Life(parent, 2, 2);
    ParticleType_Step(parent, 1, child);
    ParticleType_Death(parent, 3, child);
    RParticle* p = One(parent, 7, 8);
    (void)p;
    ParticleSystem_Update(m_system);
    EXPECT_EQ(Count(), 2);  // the parent and one step child
    ParticleSystem_Update(m_system);
    // The parent died: three at death, none for its last step; the first child stays.
    ASSERT_EQ(Count(), 4);
    for (int32_t i = 0; i < Count(); ++i) {
        EXPECT_EQ(Particle(i)->type, child);
        // The parent has no speed, so its children, from the step and from the death alike, start
        // where it was made.
        EXPECT_EQ(Particle(i)->xprevious, 7.0f);
    }
    // A spawned particle is still aged by the step that makes it: the child of step 1 has age 2
    // after step 2, and those made at the death already have age 1.
    EXPECT_EQ(Particle(0)->age, 2);  // moved to the front, order kept
    EXPECT_EQ(Particle(1)->age, 1);
    EXPECT_TRUE(ParticleErrors().empty());
}

TEST_F(ParticleSimTest, AParticleCannotStepSpawnItsOwnType) {
    const int32_t t = ParticleType_Create();
    ParticleType_Step(t, 1, t);
    One(t);
    ParticleSystem_Update(m_system);
    ParticleSystem_Update(m_system);
    EXPECT_EQ(Count(), 1);
    // One error for each of the two updates: the refusal is repeated each step, and the parent
    // lives on.
    ASSERT_EQ(ParticleErrors().size(), 2u);
    EXPECT_NE(ParticleErrors()[0].find("Error: a particle cannot spawn another of the same type"), std::string::npos);
}

TEST_F(ParticleSimTest, DeathSpawnOfItsOwnTypeIsAllowedAndBounded) {
    const int32_t t = ParticleType_Create();
    ParticleType_Life(t, 1, 1);
    // With a life of 1, a child aged in the step that makes it would die at once and spawn two
    // more, so a single update could go on for ever unless the chain is cut.
    ParticleType_Death(t, 2, t);
    const int32_t free = ParticleType_Create();
    ParticleType_Destroy(free);
    const int32_t other = ParticleType_Create();
    ParticleType_Life(other, 1, 1);
    ParticleType_Death(other, 5, free);
    One(t);
    One(other);
    ParticleSystem_Update(m_system);  // returns: the chain does not run on without end
    EXPECT_EQ(Count(), 0);
    EXPECT_TRUE(ParticleErrors().empty());
}

TEST_F(ParticleSimTest, DelayedBurstInStepsAndSeconds) {
    const int32_t t = ParticleType_Create();
    SEmitter* e = Emitter();
    // Mode 1 makes the emitter wait for its delay and emit once; without it the stream would emit
    // again and again.
    e->mode = 1;
    ParticleSystem_Emitter_Stream(m_system, m_emitter, t, 1);
    // The last argument picks the unit: 1 counts steps, 0 further down counts seconds. A delay of
    // 3 steps runs out on the third update.
    ParticleSystem_Emitter_Delay(m_system, m_emitter, 3, 3, 1);
    ParticleSystem_Update(m_system);
    ParticleSystem_Update(m_system);
    EXPECT_EQ(Count(), 0);
    ParticleSystem_Update(m_system);
    EXPECT_EQ(Count(), 1);
    ParticleSystem_Update(m_system);
    EXPECT_EQ(Count(), 1);  // a burst emitter emits once

    const int64_t saved = g_VQL_DeltaTime;
    g_VQL_DeltaTime = 400000;  // 0.4 s a frame
    // Setting a delay arms the emitter again although it has already emitted. At 0.4 s a frame the
    // total is 0.4, 0.8, then 1.2, so the third update passes the 1 s mark.
    ParticleSystem_Emitter_Delay(m_system, m_emitter, 1, 1, 0);
    ParticleSystem_Update(m_system);
    ParticleSystem_Update(m_system);
    EXPECT_EQ(Count(), 1);
    ParticleSystem_Update(m_system);
    EXPECT_EQ(Count(), 2);
    // The frame time is a global shared with other tests. The checks above are non-fatal, so this
    // line is reached even when one of them fails.
    g_VQL_DeltaTime = saved;
}

TEST_F(ParticleSimTest, StreamsEmitEachTimeTheirIntervalRunsOut) {
    const int32_t t = ParticleType_Create();
    ParticleSystem_Emitter_Stream(m_system, m_emitter, t, 2);
    ParticleSystem_Emitter_Interval(m_system, m_emitter, 2, 2, 1);
    for (int i = 0; i < 4; ++i) ParticleSystem_Update(m_system);
    EXPECT_EQ(Count(), 4);  // steps 2 and 4
    ParticleSystem_Emitter_Enable(m_system, m_emitter, false);
    for (int i = 0; i < 4; ++i) ParticleSystem_Update(m_system);
    EXPECT_EQ(Count(), 4);
    // The first pair came on step 2 after that step's ageing, so steps 3 and 4 bring it to 2.
    // Ageing through the four disabled steps would have made it 6.
    EXPECT_EQ(Particle(0)->age, 2);  // a disabled emitter's particles do not age
}

TEST_F(ParticleSimTest, SizeChangesPerStepAndStopsAtZero) {
    const int32_t t = ParticleType_Create();
    ParticleType_Size(t, 1, 1, -0.4f, 0);
    RParticle* p = One(t);
    ParticleSystem_Update(m_system);
    // The size goes 1, 0.6, 0.2, and would then be -0.2, which is held at 0.
    EXPECT_NEAR(p->xsize, 0.6f, 1e-6);
    ParticleSystem_Update(m_system);
    ParticleSystem_Update(m_system);
    EXPECT_EQ(p->xsize, 0.0f);  // never below 0
}

TEST_F(ParticleSimTest, StretchedSkeletonParticlesRunThroughTheFirstAnimation) {
    // A skeleton sprite whose first animation ("swing") lasts 1 s.
    const std::string json = vqgame::TestSkeletonJson(), atlas = vqgame::TestSkeletonAtlas();
    std::vector<uint8_t> body = vqgame::SkeletonRecordBody(json, atlas, {{64, 32, 0}});
    auto* s = new CSprite();
    s->SetKind(eSpriteKind_Skeleton);
    s->SetFrameCount(INT32_MAX);
    s->m_pSkeletonSprite = new CSkeletonSprite(body.data(), static_cast<int32_t>(json.size()),
                                               static_cast<int32_t>(atlas.size()), 1, s);
    // Stored at index 0, the sprite number given to the particle type below.
    Sprite_Put(0, s, "spr_skel");
    const int32_t t = ParticleType_Create();
    ParticleType_Sprite(t, 0, true, true, false);
    // A life of 4 makes one update a quarter of the life, and so a quarter of the 1 s animation.
    ParticleType_Life(t, 4, 4);
    RParticle* p = One(t);
    ParticleSystem_Update(m_system);
    // frame + duration x age / life: 1 s x 1 / 4.
    EXPECT_NEAR(p->framepos, p->frame + 0.25f, 1e-6);
    Sprite_Init();  // the sprite table empty again for the tests after this one
}
