// Sprites made from surfaces through the built-ins, on the recorder.
#include "sprite/sprite_fixture.h"

#include "core/ref_names.h"
#include "sprite/sprite_asset_builtins.h"
#include "sprite/sprite_runtime.h"
#include "texture/surfaces.h"

namespace {

RValue Real(double d) {
    RValue v{};
    v.val = d;
    v.kind = VALUE_REAL;
    return v;
}

// Calls the handlers directly and with no instance, so it suits only built-ins that do not touch
// self or other.
class SpriteSurfaceBuiltinsTest : public SpriteRecordingTest {
protected:
    // Surfaces are released before the base class takes down what they were made on.
    void TearDown() override {
        GR_Surface_FreeAll();
        SpriteRecordingTest::TearDown();
    }
    // The arguments are not freed here. The tests pass only numbers and references, so the same id
    // can serve several calls.
    RValue Call(PFUNC_BUILTIN handler, std::vector<RValue> args) {
        RValue result{};
        result.kind = VALUE_UNDEFINED;
        handler(result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
        return result;
    }
};

}  // namespace

TEST_F(SpriteSurfaceBuiltinsTest, CreateFromAndAddFromASurface) {
    const int32_t surface = GR_Surface_Create(8, 6, -1, eTextureFormat_A8R8G8B8);
    ASSERT_GE(surface, 0);
    RValue id{};
    id.v64 = MakeRef(REFID_SURFACE, surface);
    id.kind = VALUE_REF;
    const int32_t before = g_NumberOfSprites;
    const RValue made = Call(F_SpriteCreateFromSurface,
                             {id, Real(0), Real(0), Real(8), Real(6), Real(0), Real(0), Real(2), Real(3)});
    ASSERT_EQ(made.kind, VALUE_REF);
    const int32_t slot = RefIndexOf(made.v64);
    // The new sprite goes to the end of the list, so its slot equals the sprite count from before
    // the call.
    EXPECT_EQ(slot, before);
    const CSprite* s = Sprite_Data(slot);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->m_numb, 1);
    EXPECT_EQ(s->m_width, 8);
    EXPECT_EQ(s->m_height, 6);
    // The last two arguments are the origin, 2 and 3 here.
    EXPECT_EQ(s->m_xOrigin, 2);
    EXPECT_EQ(s->m_collisionKind, eCollision_Precise);
    EXPECT_EQ(std::string(Sprite_Name(slot)), "__newsprite" + std::to_string(slot));

    // Adds a second frame from a 4 by 3 area, smaller than the 8 by 6 sprite, to exercise the
    // scaling.
    Call(F_SpriteAddFromSurface, {made, id, Real(0), Real(0), Real(4), Real(3), Real(0), Real(0)});
    EXPECT_EQ(s->m_numb, 2);
    EXPECT_EQ(s->m_ppBitmaps[1]->GetWidth(), 8);  // stretched to the sprite
    EXPECT_EQ(s->m_numTextures, 2);

    // No area: nothing made.
    const RValue none = Call(F_SpriteCreateFromSurface,
                             {id, Real(0), Real(0), Real(0), Real(6), Real(0), Real(0), Real(0), Real(0)});
    // The result still holds a reference, but with index -1, and the sprite count has not moved.
    EXPECT_EQ(RefIndexOf(none.v64), -1);
    EXPECT_EQ(g_NumberOfSprites, before + 1);
}

TEST_F(SpriteSurfaceBuiltinsTest, PlaceholderIsA64By64CircleSprite) {
    // The placeholder fills a slot that must already exist. The call at the end uses slot + 1,
    // which was never added, and gets -1.
    const int32_t slot = Sprite_AddEmpty(nullptr);
    EXPECT_EQ(Sprite_CreatePlaceholder(slot), slot);
    const CSprite* s = Sprite_Data(slot);
    EXPECT_EQ(s->m_numb, 1);
    EXPECT_EQ(s->m_width, 64);
    EXPECT_EQ(s->m_height, 64);
    EXPECT_EQ(s->m_collisionKind, eCollision_Precise);
    EXPECT_FALSE(s->m_preload);
    // The surface is gone and the target is the screen again.
    EXPECT_EQ(ZZVQL_surface_get_target(), -1);
    EXPECT_EQ(Sprite_CreatePlaceholder(slot + 1), -1);
}
