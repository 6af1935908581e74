// The built-in effects: the speed factor, the particles each kind makes, the
// sizes, the shared systems and clearing them.
#include "particle_fixture.h"

#include "core/frame_loop_state.h"

#include <cmath>

namespace {

// Creates built-in effects at set frame rates and checks the particles that result. The fixture
// saves the two frame rates and the layer hooks, which are globals, and puts them back after the
// test; SetRates changes the rates, and Particles flattens a system's emitters into one list. An
// effect is made in a system by kind, position, size and colour, and the particle types behind the
// effects are created on demand. Rain also asks the layer hooks for the room size, and the last
// test covers the two shared systems.
class ParticleEffectsTest : public ParticleTest {
protected:
    void SetUp() override {
        ParticleTest::SetUp();
        m_savedFps = g_GameTimerFPS.load();
        m_savedMeasured = Fps;
        m_savedHooks = g_ParticleLayerHooks;
        // At 30 the speed factor is 1, so tests that set no rate of their own see unscaled
        // effects.
        SetRates(30, 30);
    }
    void TearDown() override {
        g_GameTimerFPS = m_savedFps;
        Fps = m_savedMeasured;
        // The rain test replaces a hook, and a hook left behind would change later tests.
        g_ParticleLayerHooks = m_savedHooks;
        ParticleTest::TearDown();
    }
    static void SetRates(double fps, int32_t measured) {
        g_GameTimerFPS = fps;
        Fps = measured;
    }
    // Every particle of a system, oldest first.
    static std::vector<RParticle*> Particles(int32_t system) {
        std::vector<RParticle*> out;
        const RParticleSystem* s = ParticleSystem_Get(system);
        // Emitters are walked in slot order, and particles in array order within each. The system
        // must exist, as its pointer is used unchecked.
        for (SEmitter* e : s->emitters)
            for (int32_t i = 0; i < e->parts.count; ++i) out.push_back(e->parts.particles[i]);
        return out;
    }

    double m_savedFps = 0;
    int32_t m_savedMeasured = 0;
    ParticleLayerHooks m_savedHooks;
};

}  // namespace

TEST_F(ParticleEffectsTest, SpeedFactorFollowsTheGameRate) {
    struct Case {
        double fps;
        int32_t measured;
        double g;
    };
    // The factor is 30 over the measured rate, at most 1: 30 / 60 = 0.5, 30 / 40 = 0.75, and 30 /
    // 20 = 1.5 is held at 1. A game set to 30 gives 1 whatever was measured. The last case expects
    // 30 / 45, not 30 / 45.9.
    for (const Case& c : {Case{60, 60, 0.5}, Case{60, 40, 0.75}, Case{30, 60, 1}, Case{30, 10, 1}, Case{60, 20, 1},
                          Case{45.9, 45, 30.0 / 45}}) {
        SetRates(c.fps, c.measured);
        EXPECT_DOUBLE_EQ(Eff_SpeedFactor(), c.g) << c.fps << " " << c.measured;
    }
}

TEST_F(ParticleEffectsTest, SmallExplosionAtDoubleRate) {
    // Both rates at 60 make the speed factor 0.5, so the speeds, lives and increments below are
    // the ones for that factor.
    SetRates(60, 60);
    Effect_Create(System(), eEffect_Explosion, 50, 60, 0, 0x00FF00);
    ASSERT_TRUE(types_created);
    EXPECT_EQ(ptcount, 35);
    // System() above took id 0, the lowest free slot of an emptied table.
    const std::vector<RParticle*> ps = Particles(0);
    ASSERT_EQ(ps.size(), 21u);
    // The first 20 particles carry the requested colour. The 21st, checked after the loop, comes
    // from a part of the effect that ignores it and is black.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(ps[i]->colour, 0x00FF00u);
        EXPECT_EQ(ps[i]->speed, 1.0f);
        EXPECT_GE(ps[i]->life, 20);
        EXPECT_LE(ps[i]->life, 30);
    }
    EXPECT_EQ(ps[20]->colour, 0u);
    EXPECT_EQ(ps[20]->life, 30);
    const RParticleType* t = ParticleType_Get(pt_explosion[0]);
    // The increments live on the type and not on the particle, so the factor has to be applied
    // there as well.
    EXPECT_FLOAT_EQ(t->speed_incr, -0.05f);
    EXPECT_FLOAT_EQ(t->size_xincr, 0.025f);
    EXPECT_EQ(t->shape, ePartShape_Explosion);
    EXPECT_EQ(t->alpha2, 0.3f);
}

TEST_F(ParticleEffectsTest, SizesAndKinds) {
    struct Case {
        int32_t kind, size;
        size_t particles;
    };
    // Sizes 5 and -1 fall outside 0 to 2 and give the same 150 fireworks particles, while 0 gives
    // 75 and 2 gives 250. Kinds 12 and -1 match no effect and make nothing.
    for (const Case& c : {Case{eEffect_Firework, 0, 75}, Case{eEffect_Firework, 5, 150}, Case{eEffect_Firework, -1, 150},
                          Case{eEffect_Firework, 2, 250}, Case{eEffect_Ring, 1, 1}, Case{eEffect_Cloud, 2, 1},
                          Case{eEffect_Smoke, 1, 11}, Case{12, 1, 0}, Case{-1, 1, 0}}) {
        // Starting from nothing in each round keeps the counts of earlier cases out of this one.
        ForgetParticles();
        const int32_t s = System();
        Effect_Create(s, c.kind, 0, 0, c.size, 0xFFFFFF);
        EXPECT_EQ(Particles(s).size(), c.particles) << c.kind << " size " << c.size;
    }
}

TEST_F(ParticleEffectsTest, LargeSmokeScattersWithin30Pixels) {
    const int32_t s = System();
    Effect_Create(s, eEffect_Smoke, 100, 200, 2, 0xFFFFFF);
    const std::vector<RParticle*> ps = Particles(s);
    ASSERT_EQ(ps.size(), 16u);
    for (const RParticle* p : ps) {
        // The offsets from the centre run from -30 to +29, so x lies in 70 to 129 around 100, and
        // y in 170 to 229 around 200.
        EXPECT_GE(p->x, 70.0f);
        EXPECT_LE(p->x, 129.0f);
        EXPECT_GE(p->y, 170.0f);
        EXPECT_LE(p->y, 229.0f);
        // Offsets are whole pixels, so a whole centre gives whole positions.
        EXPECT_EQ(p->x, std::trunc(p->x));
    }
}

TEST_F(ParticleEffectsTest, SmallStarStartsBetweenItsTwoSizes) {
    const int32_t s = System();
    // The size is drawn at random, so twenty stars sample the range where a single one could fit
    // by luck.
    for (int i = 0; i < 20; ++i) Effect_Create(s, eEffect_Star, 0, 0, 0, 0xFFFFFF);
    for (const RParticle* p : Particles(s)) {
        EXPECT_GE(p->xsize, 0.3f);
        EXPECT_LE(p->xsize, 0.4f);
    }
}

TEST_F(ParticleEffectsTest, RainFallsFromAboveTheRoom) {
    // A missing hook stands for having no room: rain then has no width to spread over and makes
    // nothing.
    g_ParticleLayerHooks.roomSize = nullptr;
    const int32_t s = System();
    Effect_Create(s, eEffect_Rain, 0, 0, 2, 0xFFFFFF);
    EXPECT_TRUE(Particles(s).empty());  // no room running
    g_ParticleLayerHooks.roomSize = [](int32_t* w, int32_t* h) {
        *w = 1000;
        *h = 500;
        return true;
    };
    for (int i = 0; i < 20; ++i) Effect_Create(s, eEffect_Rain, 0, 0, 2, 0xFFFFFF);
    const std::vector<RParticle*> ps = Particles(s);
    // Nine drops for each of the 20 calls; the call made without a room added none.
    ASSERT_EQ(ps.size(), 180u);
    for (const RParticle* p : ps) {
        EXPECT_GE(p->x, 0.0f);
        // Drops start up to 200 pixels past the right edge of the 1000 wide room. Their direction
        // of 260 leans ten degrees left of straight down (270), so these drift into view.
        EXPECT_LT(p->x, 1200.0f);
        EXPECT_GE(p->y, -30.0f);
        EXPECT_LT(p->y, -10.0f);
        EXPECT_EQ(p->life, 100);
        EXPECT_EQ(p->direction, 260.0f);
    }
}

TEST_F(ParticleEffectsTest, SharedSystemsAreMadeAgainAndCleared) {
    Eff_Check_Systems();
    // The id is kept because ps_below may name another system once this one has been destroyed and
    // made again.
    const int32_t below = ps_below;
    ASSERT_TRUE(ParticleSystem_Exists(below));
    ASSERT_TRUE(ParticleSystem_Exists(ps_above));
    EXPECT_EQ(ParticleSystem_Get(below)->depth, 50.0f);
    EXPECT_EQ(ParticleSystem_Get(ps_above)->depth, -15000.0f);
    // An ordinary system, there to show that Effect_Clear empties the two shared ones and leaves
    // others alone.
    const int32_t layer = System();
    Effect_Create(ps_below, eEffect_Ring, 0, 0, 1, 0xFFFFFF);
    Effect_Create(ps_above, eEffect_Ring, 0, 0, 1, 0xFFFFFF);
    Effect_Create(layer, eEffect_Ring, 0, 0, 1, 0xFFFFFF);
    Effect_Clear();
    EXPECT_EQ(ParticleSystem_Particles_Count(ps_below), 0);
    EXPECT_EQ(ParticleSystem_Particles_Count(ps_above), 0);
    EXPECT_EQ(ParticleSystem_Particles_Count(layer), 1);
    ParticleSystem_Destroy(below);
    ParticleSystem_Destroy(layer);
    // The check has to notice that the stored id no longer names a living system and make a new
    // one with the same depth.
    Eff_Check_Systems();
    ASSERT_TRUE(ParticleSystem_Exists(ps_below));
    EXPECT_EQ(ParticleSystem_Get(ps_below)->depth, 50.0f);
    EXPECT_EQ(ptcount, 35);  // the types are made once
}
