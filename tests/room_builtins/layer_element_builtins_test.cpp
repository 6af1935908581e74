// Background and sprite elements made, found, changed and read back by script.
#include "layer_builtins_fixture.h"
#include "test_sprites.h"

namespace {

class LayerElementBuiltinsTest : public LayerBuiltinsTest {
protected:
    void SetUp() override {
        LayerBuiltinsTest::SetUp();
        ClearTestSprites();
        PutTestSprite(0, TestSpriteSpec{4, 8, 8});
        m_layer = AddLayer(0, "L");
    }
    void TearDown() override {
        LayerBuiltinsTest::TearDown();
        ClearTestSprites();
    }
    // An element of the engine with a name, as the room data gives them.
    template <typename T>
    T* Named(T* element, const char* name) {
        element->m_pName = name;
        CLayerManager::AddNewElement(room.get(), m_layer, element, false);
        return element;
    }
    CLayer* m_layer = nullptr;
};

}  // namespace

TEST_F(LayerElementBuiltinsTest, BackgroundStartsWithItsDefaultsAndStoresValuesUnclamped) {
    const double id = Real("layer_background_create", {Text("L"), N(0)});
    ASSERT_GE(id, 0);
    EXPECT_EQ(Real("layer_background_get_blend", {N(id)}), 4294967295.0);
    EXPECT_EQ(Real("layer_background_get_speed", {N(id)}), 1);
    EXPECT_EQ(Real("layer_background_get_visible", {N(id)}), 1);
    EXPECT_EQ(Real("layer_background_alpha", {N(id), N(3)}), -1);
    EXPECT_EQ(Real("layer_background_get_alpha", {N(id)}), 3);
    Real("layer_background_blend", {N(id), N(0x123456)});
    EXPECT_EQ(Real("layer_background_get_blend", {N(id)}), 0x123456);
    Real("layer_background_htiled", {N(id), N(1)});
    EXPECT_EQ(Real("layer_background_get_htiled", {N(id)}), 1);
    // The two sprite setters are one handler; the sprite reads back as a sprite ref.
    Real("layer_background_change", {N(id), Ref(REFID_SPRITE, 7)});
    EXPECT_EQ(RefOf("layer_background_get_sprite", {N(id)}, REFID_SPRITE), 7);
    Real("layer_background_sprite", {N(id), N(0)});
    EXPECT_EQ(RefOf("layer_background_get_sprite", {N(id)}, REFID_SPRITE), 0);
    EXPECT_NE(Error("layer_background_sprite", {N(id), Ref(REFID_SHADER, 1)}), "");
}

TEST_F(LayerElementBuiltinsTest, BackgroundFrameWrapsIntoTheSpriteFrames) {
    const double id = Real("layer_background_create", {Text("L"), N(0)});  // a sprite of 4 frames
    struct Case {
        double frame, stored;
    };
    for (const Case& c : {Case{5.5, 1.5}, Case{-1, 3}, Case{2, 2}, Case{4, 0}}) {
        Real("layer_background_index", {N(id), N(c.frame)});
        EXPECT_EQ(Real("layer_background_get_index", {N(id)}), c.stored) << c.frame;
    }
    Real("layer_background_sprite", {N(id), N(42)});  // no such sprite: stored as given
    Real("layer_background_index", {N(id), N(5.5)});
    EXPECT_EQ(Real("layer_background_get_index", {N(id)}), 5.5);
}

// Getters of an id that names no element of the family answer their defaults.
TEST_F(LayerElementBuiltinsTest, GettersOfAnotherKindAnswerTheirDefaults) {
    const double sprite = Real("layer_sprite_create", {Text("L"), N(1), N(2), N(0)});
    const double bg = Real("layer_background_create", {Text("L"), N(0)});
    struct Case {
        const char* name;
        double id, value;
    };
    const Case cases[] = {
        {"layer_background_get_visible", sprite, 1}, {"layer_background_get_xscale", sprite, 1},
        {"layer_background_get_index", sprite, -1},  {"layer_background_get_alpha", sprite, 0},
        {"layer_sprite_get_xscale", bg, 1},          {"layer_sprite_get_sprite", bg, -1},
        {"layer_sprite_get_index", bg, -1},          {"layer_sprite_get_alpha", bg, 0},
        {"layer_sprite_get_x", 99999, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(Real(c.name, {N(c.id)}), c.value) << c.name;
    // Setters of another kind change nothing; layer_sprite_index answers 0.
    EXPECT_EQ(Real("layer_sprite_x", {N(bg), N(50)}), -1);
    EXPECT_EQ(Real("layer_sprite_index", {N(bg), N(2)}), 0);
    EXPECT_EQ(Real("layer_background_xscale", {N(sprite), N(3)}), -1);
    EXPECT_EQ(Real("layer_sprite_get_xscale", {N(sprite)}), 1);
    EXPECT_EQ(Real("layer_sprite_get_x", {N(sprite)}), 1);
}

TEST_F(LayerElementBuiltinsTest, SpriteStartsWithItsDefaultsAndReadsBackWhatWasSet) {
    const double id = Real("layer_sprite_create", {Text("L"), N(10), N(20), N(0)});
    EXPECT_EQ(Real("layer_sprite_get_blend", {N(id)}), 4294967295.0);
    EXPECT_EQ(Real("layer_sprite_get_alpha", {N(id)}), 1);
    EXPECT_EQ(Real("layer_sprite_get_speed", {N(id)}), 1);
    EXPECT_EQ(Real("layer_sprite_get_index", {N(id)}), 0);
    EXPECT_EQ(Real("layer_sprite_get_y", {N(id)}), 20);
    // A plain number, where a background answers a sprite ref.
    const RValue sprite = Call("layer_sprite_get_sprite", {N(id)});
    EXPECT_EQ(sprite.kind & KIND_MASK, VALUE_REAL);
    EXPECT_EQ(sprite.val, 0);
    // An ordinary sprite keeps the frame as given.
    EXPECT_EQ(Real("layer_sprite_index", {N(id), N(7)}), 0);
    EXPECT_EQ(Real("layer_sprite_get_index", {N(id)}), 7);
    Real("layer_sprite_angle", {N(id), N(-30)});
    Real("layer_sprite_alpha", {N(id), N(2)});
    Real("layer_sprite_change", {N(id), N(3)});
    EXPECT_EQ(Real("layer_sprite_get_angle", {N(id)}), -30);
    EXPECT_EQ(Real("layer_sprite_get_alpha", {N(id)}), 2);
    EXPECT_EQ(Real("layer_sprite_get_sprite", {N(id)}), 3);
    EXPECT_EQ(Real("layer_sprite_get_index", {N(id)}), 7);  // a new sprite keeps the frame
    EXPECT_EQ(Real("layer_sprite_exists", {Text("L"), N(id)}), 1);
    EXPECT_NE(Error("layer_sprite_create", {Text("none"), N(0), N(0), N(0)}).find(
                  "layer_sprite_create() - could not find specified layer in current room"),
              std::string::npos);
}

// Finding by name: the first element of that name decides, whatever follows it.
TEST_F(LayerElementBuiltinsTest, ElementsAreFoundByTheirNames) {
    // Elements join a room layer at its front: the last added comes first.
    CLayerSpriteElement* t = Named(CLayerManager::GetNewSpriteElement(), "Other");
    Named(CLayerManager::GetNewSpriteElement(), "thing");
    Named(CLayerManager::GetNewBackgroundElement(), "thing")->m_pBackground = new CBackGM();
    EXPECT_EQ(Real("layer_sprite_get_id", {Text("L"), Text("THING")}), -1);
    EXPECT_EQ(Real("layer_sprite_get_id", {Text("L"), Text("other")}), t->m_id);

    // Backgrounds: the one named like its layer, else the last of the layer.
    CLayer* named = AddLayer(5, "sky");
    const double back = Real("layer_background_create", {Text("sky"), N(0)});
    const double front = Real("layer_background_create", {Text("sky"), N(0)});
    EXPECT_EQ(Real("layer_background_get_id", {Text("sky")}), back);
    CLayerManager::GetElementFromID(room.get(), static_cast<int32_t>(front))->m_pName = "SKY";
    EXPECT_EQ(Real("layer_background_get_id", {Text("sky")}), front);
    // An element on another layer is not on this one.
    EXPECT_EQ(Real("layer_background_exists", {Text("L"), N(back)}), 0);
    EXPECT_EQ(Real("layer_background_exists", {LayerRef(named->m_id), N(back)}), 1);
}
