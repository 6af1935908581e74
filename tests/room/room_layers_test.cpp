// Room layers from the room record, copies of them, runtime data and saved layers.
#include "layer_fixture.h"

#include "io/buffer.h"
#include "room/room_layers.h"
#include "room/tilesets.h"
#include "core/game_data.h"

#include <cstring>

namespace {

using vqgame::LayerSpec;

// Sets only the four fields shared by the layers here and leaves the rest at their LayerSpec
// defaults. Mind the order of the arguments: type, id and depth are all int32_t, so swapping two
// still compiles. The types used below are 1 for a background, 2 for instances, 3 for assets, 4
// for a tilemap and 6 for an effect.
LayerSpec Layer(int32_t type, int32_t id, int32_t depth, const char* name) {
    LayerSpec l;
    l.type = type;
    l.id = id;
    l.depth = depth;
    l.name = name;
    return l;
}

// Builds one layer of each of four types into the room definition, checks every layer there, then
// copies the definition into a live room. The specs are listed with depths 300, 100, 200, 400 and
// ids 3, 7, 5, 9, so neither list order nor id order could pass for depth order.
TEST_F(LayerTest, EveryLayerTypeAndElementKindIsBuiltWithItsFields) {
    LayerSpec bg = Layer(1, 3, 300, "Background");
    bg.x = 4.5f;
    bg.hspeed = -1.0f;
    // The colour packs alpha in its top byte: 0x80112233 must split into alpha 0x80 = 128, or
    // 128/255, and blend 0x112233.
    bg.background = {.visible = true, .flag2 = true, .sprite = 9, .htiled = true, .vtiled = false, .stretch = true,
                     .colour = 0x80112233u, .imageIndex = 2.0f, .imageSpeed = 0.5f, .speedType = 1};
    LayerSpec inst = Layer(2, 7, 100, "Instances");
    inst.instances = {100001, 100002};
    LayerSpec assets = Layer(3, 5, 200, "Assets");
    // Left and top come back as m_xo and m_yo. The colour 0xFF0000FF splits into alpha 255/255 = 1
    // and blend 0x0000FF.
    assets.tiles.push_back({.x = 16, .y = 32, .index = 4, .left = 8, .top = 24, .width = 16, .height = 8, .depth = 1,
                            .id = 2, .xscale = 2.0f, .yscale = 3.0f, .colour = 0xFF0000FFu});
    assets.sprites.push_back({.name = "spr", .sprite = 2, .x = 10, .y = 20, .xscale = 1.5f, .yscale = 1.0f,
                              .colour = 0x7F00FF00u, .imageSpeed = 2.0f, .speedType = 1, .frame = 3.0f, .angle = 45.0f});
    assets.sequences.push_back({.name = "seq", .sequence = 1, .x = 1, .y = 2, .speed = 0.5f, .head = 4.0f});
    assets.particles.push_back({.name = "ps", .instanceIndex = 6, .asset = 2, .x = 5, .y = 6, .angle = 90.0f});
    // The alignment word carries four bytes, lowest first: 0x04030201 gives m_halign 1, m_valign 2
    // and the extras 3 and 4. No frame height is set here, and the built element must show -1 for
    // it.
    assets.texts.push_back({.name = "txt", .x = 3, .y = 4, .font = 1, .colour = 0xFF00FFFFu, .text = "Hello",
                            .alignment = 0x04030201u, .frameW = 100.0f, .wrap = true, .wrapMode = 2, .origin = 5});
    LayerSpec tiles = Layer(4, 9, 400, "Tiles");
    tiles.tileset = 0;
    tiles.width = 3;
    tiles.height = 2;
    // Six cells for a 3 x 2 map: a repeated value, then single ones, one of them with bit 28 set,
    // which must survive the encoding and the later decoding.
    tiles.cellStream = vqgame::EncodeTilemapCells({1, 1, 1, 2, 3 | (1u << 28), 0});
    // Each inner list is one room's layers, and Publish returns for each the offset in the image
    // where that layer list starts. BuildRoomLayers takes such an offset.
    auto lists = Publish({{bg, inst, assets, tiles}});
    ASSERT_TRUE(CLayerManager::BuildRoomLayers(room.get(), lists[0]));

    // Depth order: instances (100), assets (200), background (300), tiles (400).
    auto layers = Layers();
    // An assertion rather than an expectation, because the lines below index layers[0] to
    // layers[3].
    ASSERT_EQ(layers.size(), 4u);
    EXPECT_EQ(layers[0]->m_id, 7);
    EXPECT_EQ(layers[1]->m_id, 5);
    EXPECT_EQ(layers[2]->m_id, 3);
    EXPECT_EQ(layers[3]->m_id, 9);
    // The highest id in the record is 9, and the watermark must not stay below it after a load.
    EXPECT_GE(CLayerManager::m_LayerIDWatermark, 9);
    EXPECT_STREQ(layers[2]->m_pName, "Background");
    EXPECT_TRUE(MemoryInWad(layers[2]->m_pName));  // not copied
    EXPECT_EQ(layers[2]->m_xoffset, 4.5f);
    EXPECT_EQ(layers[2]->m_hspeed, -1.0f);
    EXPECT_FALSE(layers[2]->m_dynamic);

    auto* b = static_cast<CLayerBackgroundElement*>(layers[2]->m_elements.m_pFirst);
    ASSERT_EQ(b->Kind(), eLayerElementType_Background);
    EXPECT_TRUE(b->m_pBackground->flag2);
    EXPECT_EQ(b->m_pBackground->index, 9);
    EXPECT_TRUE(b->m_pBackground->stretch);
    EXPECT_EQ(b->m_pBackground->blend, 0x112233u);
    EXPECT_FLOAT_EQ(b->m_pBackground->alpha, 128.0f / 255.0f);
    // The spec gives no scale, so this is the value the build itself fills in, even with stretch
    // set.
    EXPECT_EQ(b->m_pBackground->xscale, 1.0f);
    EXPECT_EQ(b->m_pBackground->speedType, 1);
    // Compares pointers, not text: the background element shares the layer's name instead of
    // holding its own.
    EXPECT_EQ(b->m_pName, layers[2]->m_pName);

    auto ie = Elements(layers[0]);
    ASSERT_EQ(ie.size(), 2u);
    // Instance elements go to the front, so the second listed id comes first.
    EXPECT_EQ(static_cast<CLayerInstanceElement*>(ie[0])->m_instanceID, 100002);
    EXPECT_EQ(static_cast<CLayerInstanceElement*>(ie[1])->m_instanceID, 100001);
    // Building stores only the instance ids. The pointers stay null until
    // BuildRoomLayerRuntimeData links them to instances that exist by then.
    EXPECT_EQ(static_cast<CLayerInstanceElement*>(ie[0])->m_pInstance, nullptr);
    // The lookup already works here, so it must go by the stored ids and not by linked instances.
    EXPECT_EQ(CLayerManager::GetLayerIDForInstance(room.get(), 100001), 7);

    auto ae = Elements(layers[1]);
    ASSERT_EQ(ae.size(), 5u);
    // Collects one bit per element kind. The order of the asset elements is left open, so the loop
    // recognises each by Kind() and casts only after that.
    int kinds = 0;
    for (CLayerElementBase* e : ae) {
        kinds |= 1 << e->Kind();
        switch (e->Kind()) {
            case eLayerElementType_Tile: {
                auto* t = static_cast<CLayerTileElement*>(e);
                EXPECT_EQ(t->m_x, 16.0f);
                EXPECT_EQ(t->m_index, 4);
                EXPECT_EQ(t->m_xo, 8);
                EXPECT_EQ(t->m_yo, 24);
                EXPECT_EQ(t->m_w, 16);
                EXPECT_EQ(t->m_h, 8);
                EXPECT_EQ(t->m_yscale, 3.0f);
                EXPECT_EQ(t->m_blend, 0x0000FFu);
                EXPECT_EQ(t->m_alpha, 1.0f);
                EXPECT_TRUE(t->m_tileVisible);
                break;
            }
            case eLayerElementType_Sprite: {
                auto* s = static_cast<CLayerSpriteElement*>(e);
                EXPECT_STREQ(s->m_pName, "spr");
                EXPECT_EQ(s->m_spriteIndex, 2);
                EXPECT_EQ(s->m_imageIndex, 3.0f);
                // The sequence head starts at the spec's frame, the same 3 as the image index.
                EXPECT_EQ(s->m_sequencePos, 3.0f);
                EXPECT_EQ(s->m_imageBlend, 0x00FF00u);
                EXPECT_FLOAT_EQ(s->m_imageAlpha, 127.0f / 255.0f);
                EXPECT_EQ(s->m_imageAngle, 45.0f);
                EXPECT_EQ(s->m_speedType, 1);
                break;
            }
            case eLayerElementType_Sequence: {
                auto* s = static_cast<CLayerSequenceElement*>(e);
                EXPECT_EQ(s->m_sequenceIndex, 1);
                EXPECT_EQ(s->m_playbackSpeed, 0.5f);
                EXPECT_EQ(s->m_headPosition, 4.0f);
                break;
            }
            case eLayerElementType_ParticleSystem: {
                auto* p = static_cast<CLayerParticleElement*>(e);
                // The spec's instanceIndex becomes m_systemID and its asset becomes m_ps; 6 and 2
                // differ so that a swap would show.
                EXPECT_EQ(p->m_systemID, 6);
                EXPECT_EQ(p->m_ps, 2);
                EXPECT_EQ(p->m_y, 6.0f);
                EXPECT_EQ(p->m_angle, 90.0f);
                break;
            }
            case eLayerElementType_Text: {
                auto* t = static_cast<CLayerTextElement*>(e);
                EXPECT_STREQ(t->m_pText, "Hello");
                EXPECT_EQ(t->m_fontIndex, 1);
                EXPECT_EQ(t->m_halign, 1);
                EXPECT_EQ(t->m_valign, 2);
                EXPECT_EQ(t->m_alignExtra[0], 3);
                EXPECT_EQ(t->m_alignExtra[1], 4);
                EXPECT_EQ(t->m_frameW, 100.0f);
                // Negative one stands where the spec gave no height, while the width of 100 beside
                // it was given.
                EXPECT_EQ(t->m_frameH, -1.0f);
                EXPECT_TRUE(t->m_wrap);
                EXPECT_EQ(t->m_wrapMode, 2);
                EXPECT_EQ(t->m_origin, 5);
                break;
            }
            default: ADD_FAILURE() << "unexpected kind " << e->Kind();
        }
    }
    // Five elements that set five different bits can only be one of each kind, so none was built
    // twice or left out.
    EXPECT_EQ(kinds, (1 << 4) | (1 << 6) | (1 << 7) | (1 << 8) | (1 << 9));

    auto* tm = static_cast<CLayerTilemapElement*>(layers[3]->m_elements.m_pFirst);
    ASSERT_EQ(tm->Kind(), eLayerElementType_Tilemap);
    EXPECT_EQ(tm->m_mapWidth, 3);
    EXPECT_EQ(tm->m_mapHeight, 2);
    EXPECT_TRUE(MemoryInWad(tm->m_pTiles));  // still the encoded stream

    // The live copy decodes the cells and keeps every id.
    CRoom live;
    // The definition in room stays as it is. The copy is a second set of layers with its own
    // elements, which is why both are looked up side by side below.
    CLayerManager::DuplicateRoomLayers(&live, room.get());
    CLayer* liveTiles = CLayerManager::GetLayerFromID(&live, 9);
    ASSERT_NE(liveTiles, nullptr);
    auto* ltm = static_cast<CLayerTilemapElement*>(liveTiles->m_elements.m_pFirst);
    // Equal element ids let the same id find the element in either room.
    EXPECT_EQ(ltm->m_id, tm->m_id);
    // The cells have moved out of the image into memory of the copy, six plain 32-bit values that
    // can be indexed directly. In the definition m_pTiles still points at packed bytes and must
    // not be indexed like this.
    EXPECT_FALSE(MemoryInWad(ltm->m_pTiles));
    EXPECT_EQ(std::vector<uint32_t>(ltm->m_pTiles, ltm->m_pTiles + 6),
              (std::vector<uint32_t>{1, 1, 1, 2, 3 | (1u << 28), 0}));
    // Looks up every asset element in the live room by its id in the definition. The owner comes
    // back through the third argument and must be the assets layer, id 5.
    for (CLayerElementBase* e : ae) {
        CLayer* owner = nullptr;
        CLayerElementBase* copy = CLayerManager::GetElementFromID(&live, e->m_id, &owner);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->Kind(), e->Kind());
        EXPECT_EQ(owner->m_id, 5);
    }
    EXPECT_EQ(Elements(CLayerManager::GetLayerFromID(&live, 7)).size(), 2u);
    // The copy's layers are released by hand before the local room goes out of scope; the other
    // tests do the same for each local room they fill.
    CLayerManager::CleanRoomLayers(&live);
}

TEST_F(LayerTest, EffectParameterValuesOfAnotherKindAreNotStored) {
    // A name first given a text and then numbers, and one the other way round:
    // each keeps the kind of its first value and the others are left out.
    LayerSpec fx = Layer(6, 1, 0, "Effect");
    fx.effectType = "_filter_tint";
    // An entry is a kind, a name and a value; kind 0 is a number, 1 a colour and 2 a text. For "t"
    // the text "noise" comes first, so "2" and the colour are dropped. For "n" the number 1 comes
    // first, so "grain" is dropped. Five entries thus leave two parameters with one value each, in
    // the order their names first appear.
    fx.effects = {{2, "t", "noise"}, {0, "t", "2"}, {1, "t", "#FF000080"}, {0, "n", "1"}, {2, "n", "grain"}};
    auto lists = Publish({{fx}});
    ASSERT_TRUE(CLayerManager::BuildRoomLayers(room.get(), lists[0]));
    const CLayerEffectInfo& info = *CLayerManager::GetLayerFromID(room.get(), 1)->m_pEffectInfo;
    ASSERT_EQ(info.m_numParams, 2);
    EXPECT_EQ(info.m_pParams[0].m_type, CLayerEffectParam::kText);
    ASSERT_EQ(info.m_pParams[0].m_count, 1);
    // m_pValues has to be cast by m_type: an array of char pointers for text, an array of floats
    // for numbers. Mixed kinds under one name would make either cast wrong.
    EXPECT_STREQ(static_cast<char**>(info.m_pParams[0].m_pValues)[0], "noise");
    EXPECT_EQ(info.m_pParams[1].m_type, CLayerEffectParam::kFloat);
    ASSERT_EQ(info.m_pParams[1].m_count, 1);
    EXPECT_EQ(static_cast<float*>(info.m_pParams[1].m_pValues)[0], 1.0f);
    // Copies and the release of the layers free each value by its kind.
    CRoom live;
    CLayerManager::DuplicateRoomLayers(&live, room.get());
    EXPECT_STREQ(static_cast<char**>(CLayerManager::GetLayerFromID(&live, 1)->m_pEffectInfo->m_pParams[0].m_pValues)[0],
                 "noise");
    CLayerManager::CleanRoomLayers(&live);
}

TEST_F(LayerTest, EffectNumbersThatAreNotNumbersFailTheLayers) {
    // A number parameter written as "wide" or a colour "#zz": the room's layers
    // fail to build, with no script error thrown through the load.
    for (const char* value : {"wide", "#zz"}) {
        SCOPED_TRACE(value);
        LayerSpec fx = Layer(6, 1, 0, "Effect");
        fx.effectType = "_filter_tint";
        // The bad value sits between two good ones, so the build has already read "a" when it
        // fails. The kind follows the value: "#zz" is passed as a colour, "wide" as a number.
        fx.effects = {{0, "a", "1"}, {value[0] == '#' ? 1 : 0, "b", value}, {0, "c", "2"}};
        auto lists = Publish({{fx}});
        // A new room for each value keeps what a failed build leaves behind away from the next
        // round and from the fixture's room.
        auto fresh = std::make_unique<CRoom>();
        EXPECT_FALSE(CLayerManager::BuildRoomLayers(fresh.get(), lists[0]));
        // Cleaning is done after a failed build too, since the room may hold part of the layers,
        // and it must cope with a layer that is half filled.
        CLayerManager::CleanRoomLayers(fresh.get());
    }
}

TEST_F(LayerTest, EffectParametersAccumulateByNameAndSkipImages) {
    LayerSpec fx = Layer(6, 1, 0, "Effect");
    fx.effectType = "_filter_tint";
    // Six entries become three parameters. The two values of "a" are joined into one with count 2,
    // "b" is dropped because its text names an image file, "c" is dropped because it has no value,
    // and "col" and "t" are kept.
    fx.effects = {{0, "a", "1.5"}, {0, "a", "2"}, {2, "b", "tex.png"}, {1, "col", "#FF000080"}, {0, "c", std::nullopt},
                  {2, "t", "noise"}};
    // A background layer that also carries an effect, to set against the effect layer above.
    LayerSpec plain = Layer(1, 2, 10, "Back");
    plain.effectType = "_filter_tint";
    auto lists = Publish({{fx, plain}});
    ASSERT_TRUE(CLayerManager::BuildRoomLayers(room.get(), lists[0]));
    CLayer* layer = CLayerManager::GetLayerFromID(room.get(), 1);
    ASSERT_NE(layer->m_pEffectInfo, nullptr);
    const CLayerEffectInfo& info = *layer->m_pEffectInfo;
    EXPECT_STREQ(info.m_pEffectName, "_filter_tint");
    EXPECT_FALSE(info.m_bSingleLayerOnly);  // an effect layer applies beneath it
    ASSERT_EQ(info.m_numParams, 3);
    EXPECT_STREQ(info.m_pParams[0].m_pName, "a");
    ASSERT_EQ(info.m_pParams[0].m_count, 2);
    EXPECT_EQ(static_cast<float*>(info.m_pParams[0].m_pValues)[0], 1.5f);
    EXPECT_EQ(static_cast<float*>(info.m_pParams[0].m_pValues)[1], 2.0f);
    EXPECT_STREQ(info.m_pParams[1].m_pName, "col");
    // One colour takes four floats, so m_count counts floats, not colours. In "#FF000080" the last
    // pair, 0x80 = 128, lands in slot 0 as 128/255, and the first pair, 0xFF, in slot 3 as 1. The
    // two middle pairs are both zero, so their order is not tested here.
    ASSERT_EQ(info.m_pParams[1].m_count, 4);
    const float* rgba = static_cast<float*>(info.m_pParams[1].m_pValues);
    EXPECT_FLOAT_EQ(rgba[0], 128.0f / 255.0f);
    EXPECT_EQ(rgba[1], 0.0f);
    EXPECT_EQ(rgba[2], 0.0f);
    EXPECT_EQ(rgba[3], 1.0f);
    EXPECT_EQ(info.m_pParams[2].m_type, CLayerEffectParam::kText);
    EXPECT_STREQ(static_cast<char**>(info.m_pParams[2].m_pValues)[0], "noise");
    // On a layer of another type the effect is limited to that layer, unlike the one on the effect
    // layer.
    EXPECT_TRUE(CLayerManager::GetLayerFromID(room.get(), 2)->m_pEffectInfo->m_bSingleLayerOnly);

    // Copies carry their own effect info.
    CRoom live;
    CLayerManager::DuplicateRoomLayers(&live, room.get());
    const CLayerEffectInfo* copy = CLayerManager::GetLayerFromID(&live, 1)->m_pEffectInfo;
    ASSERT_NE(copy, nullptr);
    // A separate object is needed because each room releases its own layers; a shared one would be
    // freed twice.
    EXPECT_NE(copy, &info);
    EXPECT_EQ(copy->m_numParams, 3);
    EXPECT_STREQ(static_cast<char**>(copy->m_pParams[2].m_pValues)[0], "noise");
    CLayerManager::CleanRoomLayers(&live);
}

TEST_F(LayerTest, TilemapCopiesHandleStreamsOfTheWrongLength) {
    LayerSpec longer = Layer(4, 1, 0, "Long");
    longer.tileset = 0;
    longer.width = 2;
    longer.height = 2;
    // Seven cells for a 2 x 2 map: the first four must be kept and the other three dropped, not
    // written past the array.
    longer.cellStream = vqgame::EncodeTilemapCells({5, 5, 5, 5, 5, 5, 5});  // one run of 7
    LayerSpec shorter = Layer(4, 2, 1, "Short");
    shorter.tileset = 0;
    shorter.width = 2;
    shorter.height = 2;
    // A header byte with its top bit clear counts the literal cells that follow, four bytes each,
    // lowest byte first. So 0x00 brings none and must not stop the decoding, and 0x01 brings the
    // single cell 7.
    shorter.cellStream = {0x00, 0x01, 7, 0, 0, 0};  // an empty group, then one cell
    LayerSpec none = Layer(4, 3, 2, "None");
    none.tileset = -1;
    none.width = 4;
    none.height = 4;
    auto lists = Publish({{longer, shorter, none}});
    ASSERT_TRUE(CLayerManager::BuildRoomLayers(room.get(), lists[0]));
    // With tileset -1 the layer itself is still made and can be found by id, but it holds no
    // element in spite of its 4 x 4 size.
    EXPECT_EQ(CLayerManager::GetLayerFromID(room.get(), 3)->m_elements.m_Count, 0);  // no tilemap element

    // The encoded stream of "Short" ends at the image end: cut the image right after it.
    CRoom live;
    ErrorCapture capture;
    CLayerManager::DuplicateRoomLayers(&live, room.get());
    auto* l = static_cast<CLayerTilemapElement*>(CLayerManager::GetLayerFromID(&live, 1)->m_elements.m_pFirst);
    EXPECT_EQ(std::vector<uint32_t>(l->m_pTiles, l->m_pTiles + 4), (std::vector<uint32_t>{5, 5, 5, 5}));
    auto* s = static_cast<CLayerTilemapElement*>(CLayerManager::GetLayerFromID(&live, 2)->m_elements.m_pFirst);
    EXPECT_EQ(s->m_pTiles[0], 7u);
    // The short stream runs into the following layer records; whatever it reads stays in bounds and
    // only width x height cells are written.
    EXPECT_EQ(s->m_tiledataMask, 0x7FFFFFFFu);
    CLayerManager::CleanRoomLayers(&live);

    // Decoding on its own: more cells than asked writes exactly the asked count; a cut stream stops.
    uint32_t cells[4] = {9, 9, 9, 9};
    // A header with its top bit set is a run of one value, and its low seven bits hold the length
    // less one: 0x86 is a run of 6 + 1 = 7 cells. The decoder returns the number of cells written,
    // here 4 and not 7.
    const uint8_t run[] = {0x86, 5, 0, 0, 0};
    EXPECT_EQ(DecodeTilemapCells(run, sizeof run, cells, 4), 4);
    // The header promises two literal cells, but only two of the second cell's four bytes are
    // there. One cell is written and the second slot keeps its 9.
    const uint8_t cut[] = {0x02, 1, 0, 0, 0, 2, 0};
    uint32_t few[4] = {9, 9, 9, 9};
    EXPECT_EQ(DecodeTilemapCells(cut, sizeof cut, few, 4), 1);
    EXPECT_EQ(few[1], 9u);
    // The length function gives 0 when the stream ends before the cells asked for. When it is long
    // enough the result is the bytes used: one header and one four-byte value make 5, though the
    // run reaches past the 4 cells.
    EXPECT_EQ(TilemapStreamLength(cut, sizeof cut, 2), 0u);
    EXPECT_EQ(TilemapStreamLength(run, sizeof run, 4), 5u);
}

TEST_F(LayerTest, SizeMismatchIsReported) {
    LayerSpec longer = Layer(4, 1, 0, "Long");
    longer.tileset = 0;
    longer.width = 2;
    longer.height = 2;
    // 0x81 is a run of 1 + 1 = 2 cells, half of what the 2 x 2 map needs.
    longer.cellStream = {0x81, 5, 0, 0, 0};  // two cells only; the image ends after the stream
    auto lists = Publish({{longer}});
    ASSERT_TRUE(CLayerManager::BuildRoomLayers(room.get(), lists[0]));
    auto* tm = static_cast<CLayerTilemapElement*>(CLayerManager::GetLayerFromID(room.get(), 1)->m_elements.m_pFirst);
    // In the definition m_pTiles points into the image, so subtracting the image's start gives the
    // stream's offset; its 5 bytes are one header and one cell value.
    size_t end = reinterpret_cast<const uint8_t*>(tm->m_pTiles) - image.bytes.data() + 5;
    // Length and end address describe the same limit and are moved together. Without the cut,
    // decoding would go on into whatever bytes follow the stream and find more cells there.
    g_nWADFileLength = end;
    g_pWADEndAddress = image.bytes.data() + end;
    CRoom live;
    ErrorCapture capture;
    CLayerManager::DuplicateRoomLayers(&live, room.get());
    Publish(image.bytes);  // the whole image again, so the definition's texts count as in it
    EXPECT_NE(capture.Text().find("size mismatch got 2 expected 4 - sz=2"), std::string::npos) << capture.Text();
    auto* copy = static_cast<CLayerTilemapElement*>(CLayerManager::GetLayerFromID(&live, 1)->m_elements.m_pFirst);
    // The two decoded cells are kept although the size is reported as wrong, and the cells that
    // got no data read as zero.
    EXPECT_EQ(copy->m_pTiles[1], 5u);
    EXPECT_EQ(copy->m_pTiles[2], 0u);
    CLayerManager::CleanRoomLayers(&live);
}

TEST_F(LayerTest, SpriteCopiesStartTheirSequenceHeadAtTheImageIndex) {
    CLayer* layer = CLayerManager::AddLayer(room.get(), 0, "S", 1);
    auto* s = CLayerManager::GetNewSpriteElement();
    // The source gets a head position, direction and tiling that differ from what a copy starts
    // with, so a plain field-by-field copy would fail the checks below.
    s->m_imageIndex = 3.0f;
    s->m_sequencePos = 0.5f;
    s->m_sequenceDir = -1.0f;
    s->m_htiled = true;
    int32_t id = CLayerManager::AddNewElement(room.get(), layer, s, false);
    auto* t = CLayerManager::GetNewTilemapElement();
    t->m_mapWidth = 2;
    t->m_mapHeight = 1;
    // Eight bytes for 2 x 1 cells of four bytes. This memory lies outside the image, so the
    // duplication has to copy the cells as they are instead of decoding them as a packed stream.
    t->m_pTiles = static_cast<uint32_t*>(MemoryManager::Alloc(8, __FILE__, __LINE__, true));
    t->m_pTiles[1] = 44;
    t->m_tiledataMask = 0xFF;
    int32_t tid = CLayerManager::AddNewElement(room.get(), layer, t, false);
    CRoom copy;
    CLayerManager::DuplicateRoomLayers(&copy, room.get());
    auto* c = static_cast<CLayerSpriteElement*>(CLayerManager::GetElementFromID(&copy, id));
    ASSERT_NE(c, nullptr);
    // The head is taken from the image index, 3, and not from the source's position of 0.5.
    // Direction and tiling go back to their starting values too.
    EXPECT_EQ(c->m_sequencePos, 3.0f);
    EXPECT_EQ(c->m_sequenceDir, 1.0f);
    EXPECT_FALSE(c->m_htiled);
    auto* ct = static_cast<CLayerTilemapElement*>(CLayerManager::GetElementFromID(&copy, tid));
    EXPECT_EQ(ct->m_pTiles[1], 44u);          // private copy of cells not in the image
    EXPECT_NE(ct->m_pTiles, t->m_pTiles);
    EXPECT_EQ(ct->m_tiledataMask, 0x7FFFFFFFu);  // the default, not the source's
    CLayerManager::CleanRoomLayers(&copy);
}

TEST_F(LayerTest, RuntimeDataLinksInstancesAndDropsElementsWithoutOne) {
    LayerSpec inst = Layer(2, 7, 100, "Instances");
    // Only the first of these ids gets an instance below.
    inst.instances = {100001, 100099};
    auto lists = Publish({{inst}});
    ASSERT_TRUE(CLayerManager::BuildRoomLayers(room.get(), lists[0]));
    CRoom live;
    CLayerManager::DuplicateRoomLayers(&live, room.get());
    // Instances must exist before BuildRoomLayerRuntimeData runs, since that is when the ids
    // stored in the elements are looked up. The second argument is the depth.
    CInstance* present = MakeInstance(100001, 5.0f);
    CInstance* stray = MakeInstance(100003, 42.0f);  // on no layer of the record: a dynamic layer
    // A deactivated instance must be given a layer as well, not passed over.
    stray->m_Instflags |= INSTANCE_FLAG_DEACTIVATED;
    CLayerManager::BuildRoomLayerRuntimeData(&live);
    CLayer* layer = CLayerManager::GetLayerFromID(&live, 7);
    ASSERT_NE(layer, nullptr);
    ASSERT_EQ(layer->m_elements.m_Count, 1);  // 100099 never existed: its element is gone, the layer stays
    auto* e = static_cast<CLayerInstanceElement*>(layer->m_elements.m_pFirst);
    EXPECT_EQ(e->m_pInstance, present);
    EXPECT_TRUE(e->m_bRuntimeDataInitialised);
    EXPECT_EQ(present->m_nLayerID, 7);
    EXPECT_EQ(present->i_depth, 5.0f);  // linking keeps the instance's own depth
    EXPECT_NE(present->m_Instflags & INSTANCE_FLAG_ON_LAYER, 0u);
    CLayer* dyn = CLayerManager::GetLayerFromID(&live, stray->m_nLayerID);
    ASSERT_NE(dyn, nullptr);
    EXPECT_TRUE(dyn->m_dynamic);

    // Undoes the linking from both sides: the instance loses its layer id and flag, the element
    // loses its pointer. The element is not deleted, so e can still be read afterwards.
    CLayerManager::CleanRoomLayerRuntimeData(&live);
    EXPECT_EQ(present->m_nLayerID, -1);
    EXPECT_EQ(present->m_Instflags & INSTANCE_FLAG_ON_LAYER, 0u);
    EXPECT_EQ(e->m_pInstance, nullptr);
    EXPECT_EQ(layer->m_elements.m_Count, 1);  // the element stays for the next start
    CLayerManager::CleanRoomLayers(&live);
}

TEST_F(LayerTest, LegacyTileBlocksHoldThirtyTwoTilesEach) {
    EXPECT_EQ(CLayerManager::GetTilesFromPool(0).m_Count, 0);
    CLayer* layer = CLayerManager::AddLayer(room.get(), 0, "Old", 1);
    auto* old = CLayerManager::GetNewOldTilemapElement();
    // One tile more than a block holds, so the tiles must split into 32 and 1.
    const int32_t n = 33;
    // A single allocation holds the header, then n pointers, then n tile records, so one release
    // frees all three. The copy has to build the same layout with pointers into its own records.
    size_t bytes = sizeof(CLegacyTileArray) + (sizeof(CLegacyTile*) + sizeof(CLegacyTile)) * n;
    auto* a = static_cast<CLegacyTileArray*>(MemoryManager::Alloc(bytes, __FILE__, __LINE__, true));
    a->count = n;
    a->tiles = reinterpret_cast<CLegacyTile**>(a + 1);
    // The records begin where the pointer table ends; a->tiles must be set first, as this address
    // is derived from it.
    auto* records = reinterpret_cast<CLegacyTile*>(a->tiles + n);
    for (int32_t i = 0; i < n; ++i) {
        // Position and id depend on i, so a tile can be recognised after the split. The last one,
        // i = 32, has x 32, y 64 and id 532, and must be the first tile of the second block.
        records[i] = CLegacyTile{i, 2 * i, 1, 0, 0, 16, 16, 1000, 500 + i, 1.0f, 1.0f, 0x80FFFFFFu};
        a->tiles[i] = &records[i];
    }
    old->m_pTiles = a;
    // With the last argument true the blocks are already filled when the call returns, as the next
    // check needs.
    CLayerManager::AddNewElement(room.get(), layer, old, true);
    ASSERT_EQ(old->m_Blocks.m_Count, 2);
    EXPECT_EQ(old->m_Blocks.m_pFirst->count, 32);
    EXPECT_EQ(old->m_Blocks.m_pLast->count, 1);
    const CRuntimeTile& last = old->m_Blocks.m_pLast->tiles[0];
    EXPECT_EQ(last.x, 32.0f);
    EXPECT_EQ(last.y, 64.0f);
    EXPECT_EQ(last.depth, 1000.0f);
    EXPECT_EQ(last.id, 532);
    // The top byte of 0x80FFFFFF is not part of the blend.
    EXPECT_EQ(last.blend, 0xFFFFFFu);
    EXPECT_TRUE(last.visible);

    CRoom copy;
    CLayerManager::DuplicateRoomLayers(&copy, room.get());
    auto* c = static_cast<CLayerOldTilemapElement*>(CLayerManager::GetElementFromID(&copy, old->m_id));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->m_Blocks.m_Count, 2);
    EXPECT_TRUE(c->m_bRuntimeDataInitialised);
    EXPECT_EQ(c->m_pTiles->tiles[32]->id, 532);
    // The array is duplicated and not shared, so cleaning the copy leaves the source's tiles
    // alone.
    EXPECT_NE(c->m_pTiles, a);
    CLayerManager::CleanRoomLayers(&copy);
}

TEST_F(LayerTest, TileIndicesPastTheTilesetAreEmpty) {
    CTileset* saved = nullptr;
    // The tileset table is global and is pointed at locals of this test below, so the old count
    // and table must be put back before it returns. The checks in between are all EXPECT, which do
    // not return early, so a failing one cannot skip the restore.
    int32_t savedNumber = Tileset_Main::number;
    CTileset** savedTable = Tileset_Main::tilesets;
    CTileset ts;
    ts.tileCount = 10;
    CTileset* table[1] = {&ts};
    Tileset_Main::tilesets = table;
    Tileset_Main::number = 1;
    (void)saved;
    CLayerTilemapElement tm;
    tm.m_backgroundIndex = 0;
    // With 10 tiles, 9 is the last valid index, and the flip bit must be stripped before the
    // comparison or the cell would look far out of range.
    EXPECT_EQ(TilemapCellTile(&tm, 9 | kTileFlipBit), 9u);
    // The first index past the end gives 0, the empty tile. So does 0x7FFFF, with all of its low
    // nineteen bits set.
    EXPECT_EQ(TilemapCellTile(&tm, 10), 0u);
    EXPECT_EQ(TilemapCellTile(&tm, 0x7FFFF), 0u);
    // The tilemap's own mask is applied to the cell: 6 & 3 = 2.
    tm.m_tiledataMask = 0x3;
    EXPECT_EQ(TilemapCellTile(&tm, 6), 2u);
    tm.m_backgroundIndex = 4;  // no such tileset
    EXPECT_EQ(TilemapCellTile(&tm, 1), 0u);
    Tileset_Main::tilesets = savedTable;
    Tileset_Main::number = savedNumber;
}

// Hostile layer lists: every one fails the build cleanly.
TEST_F(LayerTest, HostileLayerListsFailCleanly) {
    LayerSpec ok = Layer(2, 1, 0, "Instances");
    ok.instances = {1, 2};
    LayerSpec tm = Layer(4, 2, 0, "Tiles");
    tm.tileset = 0;
    // 65536 x 65536 is 2^32, which wraps to 0 in 32 bits, so testing the wrapped product alone
    // would take this for an empty map.
    tm.width = 65536;
    tm.height = 65536;  // product overflows 32 bits
    tm.cellStream = {0x81, 1, 0, 0, 0};
    LayerSpec neg = tm;
    // The product of the two negative sizes is +15, which looks reasonable, so each size has to be
    // tested by itself.
    neg.width = -3;
    neg.height = -5;
    LayerSpec text = Layer(3, 3, 0, "Assets");
    text.sprites.push_back({.name = "spr"});
    // Four separate lists in one image, so damage to one room's record leaves the others readable.
    auto lists = Publish({{ok}, {tm}, {neg}, {text}});
    // A case names the list to build from and an edit made to a copy of the image bytes first. The
    // two cases with bad tilemap sizes need no edit, because their specs are already wrong.
    struct Case {
        const char* what;
        uint32_t list;
        std::function<void(std::vector<uint8_t>&)> damage;
    };
    // Overwrites four bytes at an image offset. The edits take their offsets from the unchanged
    // image, so one edit cannot mislead the next.
    auto put = [](std::vector<uint8_t>& b, uint32_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
    // A list starts with its layer count, followed by the record offsets, so lists[n] + 4 holds
    // the first record's offset. In a record the name offset is at 0, the effect count at 44, and
    // the data of the layer's type starts at 48. The count 0x40000000 times four bytes per offset
    // is 2^32, which wraps to 0 in 32 bits and would slip through a size test done in that width.
    std::vector<Case> cases = {
        {"layer count larger than the image", lists[0], [&](auto& b) { put(b, lists[0], 0x40000000u); }},
        {"record offset outside the image", lists[0],
         [&](auto& b) { put(b, lists[0] + 4, static_cast<uint32_t>(b.size()) + 100); }},
        {"instance count larger than the image", lists[0],
         [&](auto& b) { put(b, image.U32(lists[0] + 4) + 48, 0x7FFFFFFFu); }},
        {"effect entry count larger than the image", lists[0],
         [&](auto& b) { put(b, image.U32(lists[0] + 4) + 44, 0x20000000u); }},
        {"tilemap sizes whose product overflows", lists[1], [](auto&) {}},
        {"negative tilemap sizes", lists[2], [](auto&) {}},
        {"name offset outside the image", lists[0],
         [&](auto& b) { put(b, image.U32(lists[0] + 4), static_cast<uint32_t>(b.size()) + 8); }},
        {"asset list offset outside the image", lists[3],
         [&](auto& b) { put(b, image.U32(lists[3] + 4) + 48 + 4, 0xFFFFFFF0u); }},
        {"sprite record offset outside the image", lists[3],
         [&](auto& b) {
             // Follows the list to the assets record, and from offset 52 in it to the sprite list.
             // Its first entry, after the count, is set to eight bytes before the image's end: the
             // record would start inside the image but could not fit.
             uint32_t list = image.U32(image.U32(lists[3] + 4) + 48 + 4);
             put(b, list + 4, static_cast<uint32_t>(b.size()) - 8);
         }},
    };
    for (const Case& c : cases) {
        // A new copy for each case, so damage does not add up.
        std::vector<uint8_t> bytes = image.bytes;
        c.damage(bytes);
        Publish(bytes);
        CRoom victim;
        EXPECT_FALSE(CLayerManager::BuildRoomLayers(&victim, c.list)) << c.what;
        // Done while the damaged image is still published, since names pointing into the image are
        // told apart from allocated ones by its bounds.
        CLayerManager::CleanRoomLayers(&victim);
    }
    // With the undamaged image back, the same lists build, which shows that the failures came from
    // the edits.
    Publish(image.bytes);
    EXPECT_TRUE(CLayerManager::BuildRoomLayers(room.get(), lists[0]));
    EXPECT_TRUE(CLayerManager::BuildRoomLayers(room.get(), lists[3]));
}

// A saved layer record as the room's save writer lays it out.
void WriteSavedLayer(IBuffer& b, int cells) {
    // The three helpers wrap a number in a real RValue, as the buffer takes its values in that
    // form, and name the type it is stored as. A double holds every 32-bit integer exactly, so
    // nothing is lost on the way.
    auto s32 = [&](int32_t v) {
        RValue r{};
        r.kind = VALUE_REAL;
        r.val = v;
        b.Write(eBuffer_S32, &r);
    };
    auto f32 = [&](float v) {
        RValue r{};
        r.kind = VALUE_REAL;
        r.val = v;
        b.Write(eBuffer_F32, &r);
    };
    auto u32 = [&](uint32_t v) {
        RValue r{};
        r.kind = VALUE_REAL;
        r.val = v;
        b.Write(eBuffer_U32, &r);
    };
    // The fields carry no tags, so DeSerializeLayer reads them purely by position, and this order
    // must match its reads. First come the layer's id, name and depth.
    s32(42);
    b.Write("Saved");
    s32(15);
    // The last of these four is read back as the vertical speed, 0.25.
    f32(1.0f), f32(2.0f), f32(0.5f), f32(0.25f);
    s32(1), s32(0), s32(-1), s32(-1), s32(-1), s32(-1);
    // Each group of elements starts with its count: here one background, one tilemap, one sprite
    // and no tiles, three elements in all.
    s32(1);  // backgrounds
    s32(1), s32(0), s32(3), s32(1), s32(0), f32(2.0f), f32(2.0f), s32(0), s32(0xFF00FF), f32(0.5f), f32(1.0f),
        f32(0.0f), s32(0);
    s32(1);  // tilemaps
    s32(0);
    b.Write("tm");
    // The two integers are the map's width and height, so a complete record needs 2 x 2 = 4 cells.
    f32(0), f32(0), s32(2), s32(2), f32(0);
    // Saved cells are plain 32-bit values from 1 upward, not the packed runs of the game image.
    // The tile data mask follows straight after them.
    for (int i = 0; i < cells; ++i) u32(static_cast<uint32_t>(i + 1));
    u32(0xFFFF);
    s32(1);  // sprites
    s32(4), f32(1), s32(0), f32(1), f32(1), f32(0), u32(0xFFFFFFFF), f32(1), f32(8), f32(9);
    s32(0);  // tiles
}

TEST_F(LayerTest, SavedLayersAreRestoredWithFreshIds) {
    IBuffer buffer;
    WriteSavedLayer(buffer, 4);
    // Writing left the position at the end, and reading starts from the current position.
    buffer.Seek(eBuffer_Start, 0);
    // The layer keeps its saved id 42, but its elements take new ids from this counter: before,
    // before + 1 and before + 2, leaving it 3 higher.
    int32_t before = CLayerManager::m_CurrentElementID;
    ASSERT_TRUE(CLayerManager::DeSerializeLayer(room.get(), &buffer));
    CLayer* layer = CLayerManager::GetLayerFromID(room.get(), 42);
    ASSERT_NE(layer, nullptr);
    EXPECT_STREQ(layer->m_pName, "Saved");
    EXPECT_EQ(layer->m_depth, 15);
    EXPECT_EQ(layer->m_vspeed, 0.25f);
    EXPECT_EQ(layer->m_elements.m_Count, 3);
    EXPECT_EQ(CLayerManager::m_CurrentElementID, before + 3);
    for (CLayerElementBase* e : Elements(layer)) {
        EXPECT_GE(e->m_id, before);
        if (e->Kind() == eLayerElementType_Tilemap) {
            auto* t = static_cast<CLayerTilemapElement*>(e);
            EXPECT_EQ(std::vector<uint32_t>(t->m_pTiles, t->m_pTiles + 4), (std::vector<uint32_t>{1, 2, 3, 4}));
            // The mask comes from the record, whereas a tilemap copied by DuplicateRoomLayers gets
            // the default mask.
            EXPECT_EQ(t->m_tiledataMask, 0xFFFFu);
        }
    }

    // A record cut short inside the cells fails without reading past the buffer.
    IBuffer cut;
    WriteSavedLayer(cut, 4);
    cut.Resize(cut.m_Position - 40);
    cut.Seek(eBuffer_Start, 0);
    CRoom other;
    EXPECT_FALSE(CLayerManager::DeSerializeLayer(&other, &cut));
    // Releases whatever was read before the failure.
    CLayerManager::CleanRoomLayers(&other);
}

}  // namespace

// Copying clears m_dynamic, with one exception that needs both the flag and the name "Sequence".
// The three layers cover both conditions together and each of them alone.
TEST_F(LayerTest, CopiesAreNotMadeAtRunTimeExceptTheSequenceLayer) {
    CLayer* sequences = CLayerManager::AddLayer(room.get(), 0, "Sequence");
    sequences->m_dynamic = true;
    // Dynamic, but made from a depth and not given that name: its copy must come out as an
    // ordinary layer.
    CLayer* depth = CLayerManager::AddDynamicLayer(room.get(), 100);
    // Has the name but not the flag, so copying must not turn it dynamic because of its name.
    CLayer* named = CLayerManager::AddLayer(room.get(), 200, "Sequence");  // same name, made by a script
    CRoom live;
    CLayerManager::DuplicateRoomLayers(&live, room.get());
    // The copies are found by the ids of their sources, which duplication keeps; searching by name
    // would be ambiguous with two layers called "Sequence".
    EXPECT_TRUE(CLayerManager::GetLayerFromID(&live, sequences->m_id)->m_dynamic);
    EXPECT_FALSE(CLayerManager::GetLayerFromID(&live, depth->m_id)->m_dynamic);
    EXPECT_FALSE(CLayerManager::GetLayerFromID(&live, named->m_id)->m_dynamic);
    CLayerManager::CleanRoomLayers(&live);
}
