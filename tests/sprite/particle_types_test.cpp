// Particle types: slots found by scanning, the defaults, what Clear keeps, the
// setters' effect, and setters given an index that names no type.
#include "particle_fixture.h"

#include <cstring>

// Drives the particle type table by index: types are made with ParticleType_Create, changed
// through setters, and read back through the pointer from ParticleType_Get. The tests share one
// global table and its length ptcount, so the expected indices hold only if the table is empty
// when a test starts. Some tests keep a pointer across setter calls, which relies on setters
// writing in place.
TEST_F(ParticleTest, TypeSlotsAreReusedLowestFirst) {
    EXPECT_EQ(ParticleType_Create(), 0);
    ParticleType_Destroy(0);
    EXPECT_EQ(ParticleType_Create(), 0);
    EXPECT_EQ(ParticleType_Create(), 1);
    EXPECT_EQ(ParticleType_Create(), 2);
    // Leaves a hole below the end: the number stays 3 because it counts slots, and the next create
    // fills slot 1 before slot 3 is added.
    ParticleType_Destroy(1);
    EXPECT_FALSE(ParticleType_Exists(1));
    EXPECT_EQ(ParticleType_Number(), 3);
    EXPECT_EQ(ParticleType_Create(), 1);
    EXPECT_EQ(ParticleType_Create(), 3);
    int32_t last = 0, total = 0;
    // Types 0, 1 and 2 remain, so the count is 3 and the last live index 2, while the total still
    // includes the emptied slot 3.
    ParticleType_Destroy(3);
    EXPECT_EQ(CountParticleTypes(&last, &total), 3);
    EXPECT_EQ(last, 2);
    EXPECT_EQ(total, 4);
}

TEST_F(ParticleTest, FreshTypeIsAWhiteStillPixelLiving100Steps) {
    const RParticleType* t = ParticleType_Get(ParticleType_Create());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->sprite, -1);
    EXPECT_EQ(t->shape, ePartShape_Pixel);
    EXPECT_EQ(t->animate, 1);
    EXPECT_EQ(t->size_xmin, 1.0f);
    EXPECT_EQ(t->size_ymax, 1.0f);
    EXPECT_EQ(t->xscale, 1.0f);
    EXPECT_EQ(t->life_min, 100);
    EXPECT_EQ(t->life_max, 100);
    EXPECT_EQ(t->speed_max, 0.0f);
    EXPECT_EQ(t->grav_amount, 0.0f);
    EXPECT_EQ(t->grav_dir, 270.0f);
    EXPECT_EQ(t->colmode, ePartColour_One);
    EXPECT_EQ(t->colpar[0], 0xFFFFFFu);
    EXPECT_EQ(t->alpha1, 1.0f);
    EXPECT_EQ(t->additive, 0);
}

TEST_F(ParticleTest, ClearKeepsAdditiveAndTheLastRangeValues) {
    const int32_t t = ParticleType_Create();
    ParticleType_Blend(t, true);
    // Six distinct values show which entries Clear overwrites: the first three turn white, while
    // 4, 5 and 6 survive.
    ParticleType_Color_RGB(t, 1, 2, 3, 4, 5, 6);
    ParticleType_Life(t, 5, 9);
    ParticleType_Clear(t);
    const RParticleType* p = ParticleType_Get(t);
    EXPECT_EQ(p->additive, 1);
    EXPECT_EQ(p->colmode, ePartColour_One);
    EXPECT_EQ(p->colpar[0], 0xFFFFFFu);
    EXPECT_EQ(p->colpar[1], 0xFFFFFFu);
    EXPECT_EQ(p->colpar[2], 0xFFFFFFu);
    EXPECT_EQ(p->colpar[3], 4u);
    EXPECT_EQ(p->colpar[4], 5u);
    EXPECT_EQ(p->colpar[5], 6u);
    EXPECT_EQ(p->life_min, 100);
}

TEST_F(ParticleTest, SettersWriteTheirFields) {
    const int32_t t = ParticleType_Create();
    const RParticleType* p = ParticleType_Get(t);
    // The middle alpha is the mean of the two ends: (1 + 0) / 2 = 0.5.
    ParticleType_Alpha2(t, 1, 0);
    EXPECT_EQ(p->alpha1, 1.0f);
    EXPECT_EQ(p->alpha2, 0.5f);
    EXPECT_EQ(p->alpha3, 0.0f);
    ParticleType_Sprite(t, 4, false, true, true);
    EXPECT_EQ(p->sprite, 4);
    EXPECT_EQ(p->shape, ePartShape_Pixel);
    // Choosing a shape drops the sprite to -1, whereas setting a sprite leaves the shape alone, so
    // call order matters.
    ParticleType_Shape(t, ePartShape_Star);
    EXPECT_EQ(p->sprite, -1);
    EXPECT_EQ(p->shape, ePartShape_Star);
    ParticleType_Sprite(t, 2, true, false, false);
    EXPECT_EQ(p->shape, ePartShape_Star);  // kept, but the sprite wins when drawn
    ParticleType_Size_X(t, 1, 2, 3, 4);
    ParticleType_Size_Y(t, 5, 6, 7, 8);
    EXPECT_EQ(p->size_xmax, 2.0f);
    EXPECT_EQ(p->size_ywiggle, 8.0f);
    ParticleType_Color_Mix(t, 0x10, 0x20);
    ParticleType_Color1(t, 0x30);
    EXPECT_EQ(p->colmode, ePartColour_One);
    EXPECT_EQ(p->colpar[0], 0x30u);
    EXPECT_EQ(p->colpar[1], 0x20u);  // a mode writes only what it uses
    ParticleType_Orientation(t, 1, 2, 3, 4, true);
    EXPECT_EQ(p->ang_relative, 1);
    EXPECT_EQ(p->ang_wiggle, 4.0f);
    ParticleType_Step(t, 2, 7);
    // A negative number is stored as given, not clamped to zero.
    ParticleType_Death(t, -3, 8);
    EXPECT_EQ(p->step_number, 2);
    EXPECT_EQ(p->step_type, 7);
    EXPECT_EQ(p->death_number, -3);
    EXPECT_EQ(p->death_type, 8);
}

TEST_F(ParticleTest, SettersIgnoreIndicesThatNameNoType) {
    ParticleType_Create();
    // This index, 1, stays below ptcount after the destroy, so a range check alone would let it
    // through.
    const int32_t dead = ParticleType_Create();
    ParticleType_Destroy(dead);
    // Copied by value, since a pointer would follow any stray write and hide it.
    const RParticleType before = *ParticleType_Get(0);
    for (int32_t index : {-1, ptcount, dead, 1000}) {
        ParticleType_Shape(index, 3);
        ParticleType_Size(index, 9, 9, 9, 9);
        ParticleType_Life(index, 1, 1);
        ParticleType_Color3(index, 1, 2, 3);
        ParticleType_Alpha1(index, 0);
        ParticleType_Blend(index, true);
        ParticleType_Clear(index);
        ParticleType_Destroy(index);
    }
    EXPECT_EQ(std::memcmp(&before, ParticleType_Get(0), sizeof before), 0);
    EXPECT_EQ(ptcount, 2);
}
