// Tile elements: creation on a layer, the setters and getters of every field,
// the existence test in its two forms, destruction and the count errors.
#include "element_builtins_fixture.h"

namespace {

using TileElementTest = ElementBuiltinsTest;

TEST_F(TileElementTest, CreateFillsEveryFieldAndGettersReadThemBack) {
    CLayer* l = AddLayer("Tiles", 0);
    // The arguments are the layer, x, y, the sprite and then the four numbers of the region. All
    // of them differ, so two swapped fields would show up in the checks below.
    const double id = Call("layer_tile_create", {Str("tiles"), Num(10), Num(20), Num(3), Num(16), Num(32), Num(8), Num(9)});
    ASSERT_GE(id, 0);
    auto* t = static_cast<CLayerTileElement*>(CLayerManager::GetElementFromID(room, static_cast<int32_t>(id)));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->m_pLayer, l);
    EXPECT_TRUE(t->m_bRuntimeDataInitialised);  // built at once in the running room
    EXPECT_EQ(Call("layer_tile_get_sprite", {Num(id)}), 3);
    EXPECT_EQ(Call("layer_tile_get_x", {Num(id)}), 10);
    EXPECT_EQ(Call("layer_tile_get_y", {Num(id)}), 20);
    EXPECT_EQ(Call("layer_tile_get_xscale", {Num(id)}), 1);
    // Scale, blend, alpha and visibility are not arguments of the call. These checks fix their
    // starting values, with the blend at all 32 bits set.
    EXPECT_EQ(Call("layer_tile_get_blend", {Num(id)}), 4294967295.0);
    EXPECT_EQ(Call("layer_tile_get_alpha", {Num(id)}), 1);
    EXPECT_EQ(Call("layer_tile_get_visible", {Num(id)}), 1);
    // The parentheses around the vector are needed, because the macro would otherwise split its
    // arguments at the commas inside the braces.
    EXPECT_EQ(CallArray("layer_tile_get_region", {Num(id)}), (std::vector<double>{16, 32, 8, 9}));
}

TEST_F(TileElementTest, SettersStoreValuesUnchanged) {
    CLayer* l = AddLayer("t", 0);
    const double id = Put(l, CLayerManager::GetNewTileElement());
    struct Case {
        const char* set;
        double value;
        const char* get;
        double expected;
    };
    // The sprite index is stored without being checked, so -1 comes back as -1. A visibility of
    // 0.2 must give 1, which cutting the number to an integer first would turn into 0.
    const Case cases[] = {
        {"layer_tile_change", -1, "layer_tile_get_sprite", -1},
        {"layer_tile_change", 7, "layer_tile_get_sprite", 7},
        {"layer_tile_xscale", -2.5, "layer_tile_get_xscale", -2.5},
        {"layer_tile_yscale", 3, "layer_tile_get_yscale", 3},
        {"layer_tile_blend", -16776961.0, "layer_tile_get_blend", 4278190335.0},  // 0xFF0000FF read unsigned
        {"layer_tile_alpha", 0.25, "layer_tile_get_alpha", 0.25},
        {"layer_tile_x", -40, "layer_tile_get_x", -40},
        {"layer_tile_y", 12.5, "layer_tile_get_y", 12.5},
        {"layer_tile_visible", 0.2, "layer_tile_get_visible", 1},  // any non-zero number
        {"layer_tile_visible", 0, "layer_tile_get_visible", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        EXPECT_EQ(Call(c.set, {Num(id), Num(c.value)}), -1);
        EXPECT_EQ(Call(c.get, {Num(id)}), c.expected);
    }
    // The region takes five arguments and so does not fit the table. The third number, -8, must
    // come back with its sign.
    Call("layer_tile_region", {Num(id), Num(1), Num(2), Num(-8), Num(4)});
    EXPECT_EQ(CallArray("layer_tile_get_region", {Num(id)}), (std::vector<double>{1, 2, -8, 4}));
}

TEST_F(TileElementTest, OtherKindsAndMissingIdsAreNotTiles) {
    CLayer* l = AddLayer("t", 0);
    auto* sprite = CLayerManager::GetNewSpriteElement();
    const double id = Put(l, sprite);
    EXPECT_EQ(Call("layer_tile_xscale", {Num(id), Num(5)}), -1);
    // The setter returns -1 in either case, so the unchanged scale is what shows that the sprite
    // was not treated as a tile.
    EXPECT_EQ(sprite->m_imageScaleX, 1.0f);
    EXPECT_EQ(Call("layer_tile_get_x", {Num(id)}), -1);
    RValue region = Value("layer_tile_get_region", {Num(id + 40)});
    // Callers that expect four numbers have to check the kind first, since a missing tile gives a
    // plain real.
    EXPECT_EQ(region.kind & KIND_MASK, VALUE_REAL);  // -1, not an array
    EXPECT_EQ(region.val, -1);
}

TEST_F(TileElementTest, ExistsWithOneArgumentTakesAnyElementWithTwoOnlyTilesOnTheLayer) {
    CLayer* l = AddLayer("t", 0);
    const double sprite = Put(l, CLayerManager::GetNewSpriteElement());
    const double tile = Put(l, CLayerManager::GetNewTileElement());
    // With one argument the id alone is looked up, whatever the element's kind. With a layer in
    // front, the kind and the layer count as well.
    EXPECT_EQ(Call("layer_tile_exists", {Num(sprite)}), 1);
    EXPECT_EQ(Call("layer_tile_exists", {Str("t"), Num(sprite)}), 0);
    EXPECT_EQ(Call("layer_tile_exists", {Str("t"), Num(tile)}), 1);
    // Destroyed in the running room: pending until the step's list update.
    EXPECT_EQ(Call("layer_tile_destroy", {Num(tile)}), -1);
    // A pending tile can still be found by id, so the short form says 1 until the list update. The
    // form with a layer and the getters already treat it as gone.
    EXPECT_EQ(Call("layer_tile_exists", {Num(tile)}), 1);
    EXPECT_EQ(Call("layer_tile_exists", {Str("t"), Num(tile)}), 0);
    EXPECT_EQ(Call("layer_tile_get_x", {Num(tile)}), -1);
    Call("layer_tile_destroy", {Num(tile)});  // twice is harmless
    ListUpdate();
    EXPECT_EQ(Call("layer_tile_exists", {Num(tile)}), 0);
    EXPECT_EQ(l->m_elements.m_Count, 1);
    EXPECT_EQ(Call("layer_tile_exists", {Str("missing"), Num(sprite)}), 0);
}

TEST_F(TileElementTest, DestroyTakesAnElementOfAnyKindAndItsEmptiedDynamicLayer) {
    CLayer* dyn = CLayerManager::AddDynamicLayer(room, 77);
    // The id is copied now because the layer is removed along with its last element, and dyn must
    // not be used after ListUpdate.
    const int32_t layerId = dyn->m_id;
    const double sprite = Put(dyn, CLayerManager::GetNewSpriteElement());
    // There is no check of the kind here, unlike layer_sequence_destroy in the running room, which
    // leaves a sprite alone.
    Call("layer_tile_destroy", {Num(sprite)});
    ListUpdate();
    EXPECT_EQ(CLayerManager::GetElementFromID(room, static_cast<int32_t>(sprite)), nullptr);
    EXPECT_EQ(CLayerManager::GetLayerFromID(room, layerId), nullptr);
}

TEST_F(TileElementTest, CreateOnAMissingLayerWarnsAndReturnsMinusOne) {
    ConsoleCapture console;
    EXPECT_EQ(Call("layer_tile_create", {Str("none"), Num(0), Num(0), Num(0), Num(0), Num(0), Num(1), Num(1)}), -1);
    EXPECT_NE(console.Text().find("layer_tile_create() - could not find specified layer in current room"),
              std::string::npos);
    // A missing layer is only a console warning for tiles. The text and sequence versions of this
    // call raise an error instead.
    EXPECT_EQ(LastErrorReport(), "");
}

TEST_F(TileElementTest, WrongCountMessages) {
    struct Case {
        const char* name;
        int argc;
        const char* message;
    };
    // Most counts are one off from what the function accepts, for example 7 where creation takes
    // 8. The last two messages carry quotation marks around the name, and these are part of the
    // expected text.
    const Case cases[] = {
        {"layer_tile_exists", 3, "layer_tile_exists() - takes one or two parameters"},
        {"layer_tile_create", 7, "layer_tile_create() - wrong number of arguments"},
        {"layer_tile_destroy", 2, "layer_tile_destroy() - wrong number of arguments"},
        {"layer_tile_region", 4, "layer_tile_region() - wrong number of arguments"},
        {"layer_tile_get_region", 2, "layer_tile_get_region() - wrong number of arguments"},
        {"layer_tile_x", 1, "\"layer_tile_x\"() - wrong number of arguments"},
        {"layer_tile_get_visible", 2, "\"layer_tile_get_visible\"() - wrong number of arguments"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(Reports(Error(c.name, std::vector<RValue>(static_cast<size_t>(c.argc), Num(0))), c.message));
    }
}

}  // namespace
