// The sprite asset built-ins on a small game with one sprite on the game's
// texture page: argument reading modes, queries, the collision mask and box,
// adding and replacing, nine-slice access, prefetch lists and the convex hull.
#include "object_writer.h"
#include "room_writer.h"
#include "runtime_fixture.h"
#include "error_capture.h"
#include "sprite_writer.h"
#include "texture_writer.h"

#include "core/array.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "instance/instance.h"
#include "io/file_dirs.h"
#include "sprite/nineslice.h"
#include "sprite/sprites.h"
#include "texture/png_writer.h"
#include "vm/exception.h"
#include "vm/function_registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace {

// Calls the sprite and tileset script functions by name in a small running game, then checks their
// answers, their errors and the sprite data they change. SetUp points the save directory at a new
// temporary folder, where the images written by the tests land, and TearDown restores the
// environment and deletes it. The game is not started there: a test calls StartSpriteGame or
// builds its own before using Call. ErrorOf wraps Call and turns a raised error into text. Results
// and strings are kept in two lists and released together at the end of the test.
RValue Real(double d) {
    RValue v{};
    v.val = d;
    v.kind = VALUE_REAL;
    return v;
}
RValue Undefined() {
    RValue v{};
    v.kind = VALUE_UNDEFINED;
    return v;
}
// Strings made by a test; released when it ends.
std::vector<RValue>& HeldTexts() {
    // A static list, because Text is a free function and cannot reach the fixture's members. It
    // outlives each test, so TearDown has to empty it.
    static std::vector<RValue> held;
    return held;
}
RValue Text(const char* t) {
    RValue v{};
    ZZCreateString(&v, t);
    // The test passes the string on without freeing it; TearDown releases it through this entry.
    HeldTexts().push_back(v);
    return v;
}
// The slot is not checked, so a reference to an empty slot can be made as well, as the prefetch
// test does before filling slot 1 with its own sprite.
RValue SpriteRef(int32_t slot) {
    RValue v{};
    v.v64 = MakeRef(REFID_SPRITE, slot);
    v.kind = VALUE_REF;
    return v;
}

// SetUp prepares only the runtime and the save directory; each test starts its own game.
class SpriteAssetBuiltinsTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        const char* v = std::getenv("XDG_DATA_HOME");
        // The marker stands for a variable that was not set. An empty string could not do this,
        // since a variable can be set to an empty value, and TearDown must know whether to restore
        // or unset it.
        m_savedData = v != nullptr ? v : "\x01";
        // A writable array, because mkdtemp replaces the X characters in place with the name it
        // made.
        char templ[] = "/tmp/vq_sprite_bi_XXXXXX";
        m_root = mkdtemp(templ);
        setenv("XDG_DATA_HOME", m_root.c_str(), 1);
        // Called after each change of the variable, here and in TearDown, so that a directory
        // found under the old value is not used again.
        File_ForgetCacheDir();
    }
    void TearDown() override {
        // Values are released while the runtime is still up.
        for (RValue& held : m_held) FREE_RValue(&held);
        for (RValue& held : HeldTexts()) FREE_RValue(&held);
        // Without this, the next test's TearDown would free the same strings again.
        HeldTexts().clear();
        RuntimeTest::TearDown();
        if (m_savedData == "\x01")
            unsetenv("XDG_DATA_HOME");
        else
            setenv("XDG_DATA_HOME", m_savedData.c_str(), 1);
        File_ForgetCacheDir();
        // Comes last, once the runtime is down and the variable no longer points here.
        std::filesystem::remove_all(m_root);
    }

    // spr_box (16 x 16, origin 8, 8, box 2..13 x 1..14) on a white page; slot 1 empty.
    void StartSpriteGame() {
        vqgame::GameWriter w;
        vqgame::TexturePageSpec page;
        // Every pixel is opaque white, which the hull test and the pixel check on a duplicated
        // sprite depend on.
        page.data = vqgame::EncodeQOI(std::vector<uint8_t>(16 * 16 * 4, 0xFF), 16, 16);
        vqgame::AddTexturePages(w, {page}, {{0, 0, 16, 16, 0, 0, 16, 16, 16, 16, 0}});
        vqgame::SpriteSpec box = vqgame::SpriteNamed("spr_box", 16, 16);
        box.version = 2;
        box.xorigin = box.yorigin = 8;
        box.bboxLeft = 2;
        box.bboxRight = 13;
        box.bboxTop = 1;
        box.bboxBottom = 14;
        // Refers to the one texture entry added above, which covers the whole page.
        box.frames = {0};
        // The empty second slot lets tests tell an index inside the table with no sprite in it, 1,
        // from one far outside it, 999.
        vqgame::AddSprites(w, {box, std::nullopt});
        // Two instances: one drawn with spr_box, one only masked by it.
        vqgame::ObjectSpec drawn = vqgame::Named("obj_drawn");
        drawn.sprite = 0;
        vqgame::ObjectSpec masked = vqgame::Named("obj_masked");
        masked.mask = 0;
        // Has neither sprite nor mask and serves as the control: a change to spr_box must not
        // touch its instance.
        vqgame::ObjectSpec other = vqgame::Named("obj_other");
        vqgame::AddObjects(w, {drawn, masked, other});
        vqgame::RoomSpec room;
        room.name = "rm_one";
        // The object indices follow the order of the list passed to AddObjects. The IDs are what
        // the last test uses to find the instances again.
        room.instances = {{.x = 10, .y = 10, .objectIndex = 0, .id = 100001},
                          {.x = 40, .y = 10, .objectIndex = 1, .id = 100002},
                          {.x = 70, .y = 10, .objectIndex = 2, .id = 100003}};
        room.creationOrder = {100001, 100002, 100003};
        vqgame::AddRoomChunk(w, {room});
        w.Header().rooms = {0};
        ASSERT_TRUE(StartGame(w)) << ConsoleCapture::All();
    }

    // Runs the function without a calling instance and holds its result until TearDown. The
    // arguments are taken by value because the routine gets a modifiable pointer to them.
    RValue Call(const char* name, std::vector<RValue> args) {
        int id = -1;
        EXPECT_TRUE(Code_Function_Find(name, &id)) << name;
        RValue result{};
        result.kind = VALUE_UNDEFINED;
        // An unknown name has already failed the expectation; returning here avoids indexing the
        // table with -1.
        if (id < 0) return result;
        the_functions[id].routine(result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
        m_held.push_back(result);
        return result;
    }
    std::string ErrorOf(const char* name, std::vector<RValue> args) {
        // Clears what an earlier call left, so the text returned belongs to this call. An error
        // can arrive as an exception or through the flag; an empty string means neither happened.
        ResetShownErrors();
        Display_Error_Occurred = false;
        try {
            Call(name, std::move(args));
        } catch (const ZZVQLException& e) {
            return e.Message();
        }
        return Display_Error_Occurred ? LastErrorReport() : std::string();
    }

    std::vector<RValue> m_held;
    std::string m_root, m_savedData;
};

}  // namespace

// Two bad arguments tell the modes apart. Undefined passes in sprite_exists but is a type error in
// sprite_get_width; 999 gives -1 in sprite_get_width but is an error in sprite_get_height.
TEST_F(SpriteAssetBuiltinsTest, ReadingModesOfTheSpriteArgument) {
    StartSpriteGame();
    // Lenient: no error for anything.
    EXPECT_EQ(ErrorOf("sprite_exists", {Undefined()}), "");
    EXPECT_EQ(Call("sprite_exists", {Undefined()}).val, 0);
    EXPECT_EQ(Call("sprite_exists", {Real(-1)}).val, 0);
    // Slot 1 is inside the table but empty, which counts as not existing.
    EXPECT_EQ(Call("sprite_exists", {Real(1)}).val, 0);
    EXPECT_EQ(Call("sprite_exists", {SpriteRef(0)}).val, 1);
    // Index-lenient: an invalid slot is no error.
    EXPECT_EQ(ErrorOf("sprite_get_width", {Real(999)}), "");
    EXPECT_EQ(Call("sprite_get_width", {Real(999)}).val, -1);
    EXPECT_NE(ErrorOf("sprite_get_width", {Undefined()}).find("incorrect type"), std::string::npos);
    RValue name = Call("sprite_get_name", {Real(999)});
    // The name query answers an invalid slot with this text where the width query gives -1.
    EXPECT_STREQ(RValue_StringText(name), "<undefined>");
    // Strict: an invalid slot is an error.
    EXPECT_NE(ErrorOf("sprite_get_height", {Real(999)}).find("invalid reference"), std::string::npos);
}

TEST_F(SpriteAssetBuiltinsTest, QueriesReadTheGamesSprite) {
    StartSpriteGame();
    struct Case {
        const char* fn;
        double expected;
    };
    // The expected values repeat the spec in StartSpriteGame, so a change there has to be made
    // here too.
    for (const Case& c : {Case{"sprite_get_number", 1}, Case{"sprite_get_width", 16}, Case{"sprite_get_height", 16},
                          Case{"sprite_get_xoffset", 8}, Case{"sprite_get_yoffset", 8},
                          Case{"sprite_get_bbox_mode", 0}, Case{"sprite_get_bbox_left", 2},
                          Case{"sprite_get_bbox_right", 13}, Case{"sprite_get_bbox_top", 1},
                          Case{"sprite_get_bbox_bottom", 14}})
        EXPECT_EQ(Call(c.fn, {SpriteRef(0)}).val, c.expected) << c.fn;
    RValue name = Call("sprite_get_name", {SpriteRef(0)});
    EXPECT_STREQ(RValue_StringText(name), "spr_box");

    // Placed after the table of queries, because it replaces the origin of 8, 8 that the table
    // expects.
    Call("sprite_set_offset", {SpriteRef(0), Real(3), Real(4)});
    EXPECT_EQ(Call("sprite_get_xoffset", {SpriteRef(0)}).val, 3);
    EXPECT_EQ(Call("sprite_get_yoffset", {SpriteRef(0)}).val, 4);
    Call("sprite_set_speed", {SpriteRef(0), Real(12), Real(1)});
    EXPECT_EQ(Call("sprite_get_speed", {SpriteRef(0)}).val, 12);
    EXPECT_EQ(Call("sprite_get_speed_type", {SpriteRef(0)}).val, 1);
}

TEST_F(SpriteAssetBuiltinsTest, BoxAndCollisionMask) {
    StartSpriteGame();
    // One solid colour, so the automatic box covers the whole image, 0 to 15.
    std::vector<uint32_t> red(16 * 16, 0xFF0000FFu);
    ASSERT_TRUE(WritePNG32("red.png", red.data(), 16, 16));
    const RValue spr = Call("sprite_add", {Text("red.png"), Real(1), Real(0), Real(0), Real(0), Real(0)});
    ASSERT_GE(RefIndexOf(spr.v64), 0);
    // In automatic mode the box cannot be set.
    Call("sprite_set_bbox", {spr, Real(0), Real(0), Real(5), Real(5)});
    // Still 15 and not the 5 just passed: the call was ignored.
    EXPECT_EQ(Call("sprite_get_bbox_right", {spr}).val, 15);
    // Edges given the wrong way round are exchanged: manual box 3..12 x 4..9.
    Call("sprite_collision_mask", {spr, Real(0), Real(2), Real(12), Real(9), Real(3), Real(4), Real(1), Real(0)});
    EXPECT_EQ(Call("sprite_get_bbox_mode", {spr}).val, 2);
    EXPECT_EQ(Call("sprite_get_bbox_left", {spr}).val, 3);
    EXPECT_EQ(Call("sprite_get_bbox_right", {spr}).val, 12);
    EXPECT_EQ(Call("sprite_get_bbox_top", {spr}).val, 4);
    EXPECT_EQ(Call("sprite_get_bbox_bottom", {spr}).val, 9);
    EXPECT_EQ(Sprite_Data(RefIndexOf(spr.v64))->m_collisionKind, eCollision_Rectangle);
    // Now manual: sprite_set_bbox takes effect.
    Call("sprite_set_bbox", {spr, Real(1), Real(1), Real(5), Real(6)});
    EXPECT_EQ(Call("sprite_get_bbox_bottom", {spr}).val, 6);
    // Kind 4 is refused with an error, yet the sprite does change: it falls back to the precise
    // kind and does not keep the rectangle from the earlier call.
    EXPECT_NE(ErrorOf("sprite_collision_mask", {spr, Real(0), Real(2), Real(0), Real(0), Real(3), Real(3), Real(4), Real(0)})
                      .find("kind cannot be bboxkind_spine for bitmap sprites"),
              std::string::npos);
    EXPECT_EQ(Sprite_Data(RefIndexOf(spr.v64))->m_collisionKind, eCollision_Precise);
}

TEST_F(SpriteAssetBuiltinsTest, AddingReplacingCopyingAndDeleting) {
    StartSpriteGame();
    std::vector<uint32_t> red(8 * 8, 0xFF0000FFu);
    ASSERT_TRUE(WritePNG32("red.png", red.data(), 8, 8));
    // The new sprite is expected at the old table size, so it is appended and the empty slot 1 is
    // not reused.
    const int32_t before = g_NumberOfSprites;
    RValue added = Call("sprite_add", {Text("red.png"), Real(2), Real(0), Real(0), Real(1), Real(2)});
    ASSERT_EQ(added.kind, VALUE_REF);
    EXPECT_EQ(RefTypeOf(added.v64), static_cast<uint32_t>(REFID_SPRITE));
    const int32_t slot = RefIndexOf(added.v64);
    EXPECT_EQ(slot, before);
    EXPECT_EQ(Call("sprite_get_number", {SpriteRef(slot)}).val, 2);
    // The 8 pixel wide image is split into the two frames asked for, 4 pixels each.
    EXPECT_EQ(Call("sprite_get_width", {SpriteRef(slot)}).val, 4);

    // A successful replace answers 1 whatever the slot.
    RValue replaced = Call("sprite_replace", {SpriteRef(0), Text("red.png"), Real(1), Real(0), Real(0),
                                              Real(0), Real(0)});
    // The index in the answer is a success flag here, not a slot: slot 0 was replaced and the
    // answer is 1. The failing call below answers 0.
    EXPECT_EQ(RefIndexOf(replaced.v64), 1);
    EXPECT_EQ(Call("sprite_get_width", {SpriteRef(0)}).val, 8);
    RValue failed = Call("sprite_replace", {SpriteRef(0), Text("none.png"), Real(1), Real(0), Real(0),
                                            Real(0), Real(0)});
    EXPECT_EQ(RefIndexOf(failed.v64), 0);

    RValue copy = Call("sprite_duplicate", {SpriteRef(slot)});
    EXPECT_EQ(Call("sprite_get_number", {copy}).val, 2);
    EXPECT_EQ(Call("sprite_delete", {copy}).val, 1);
    // The old reference still holds its slot number, but nothing is found there any more.
    EXPECT_EQ(Call("sprite_exists", {copy}).val, 0);
    // Queries of a deleted sprite answer -1 and name it on the console.
    ConsoleCapture::Clear();
    const std::string gone = "Sprite id " + std::to_string(RefIndexOf(copy.v64)) + " not found";
    EXPECT_EQ(Call("sprite_get_speed_type", {copy}).val, -1);
    EXPECT_TRUE(ConsoleCapture::Has(gone.c_str()));
    ConsoleCapture::Clear();
    EXPECT_EQ(Call("sprite_get_nineslice", {copy}).val, -1);
    EXPECT_TRUE(ConsoleCapture::Has(gone.c_str()));

    // A surface area of no width makes nothing.
    const int32_t count = g_NumberOfSprites;
    RValue none = Call("sprite_create_from_surface",
                       {Real(0), Real(0), Real(0), Real(0), Real(4), Real(0), Real(0), Real(0), Real(0)});
    EXPECT_EQ(RefIndexOf(none.v64), -1);
    EXPECT_EQ(g_NumberOfSprites, count);

    // The source is the empty slot 1.
    EXPECT_NE(ErrorOf("sprite_assign", {SpriteRef(0), Real(1)}).find("invalid reference"), std::string::npos);
}

TEST_F(SpriteAssetBuiltinsTest, NineSliceAccess) {
    StartSpriteGame();
    RValue made = Call("sprite_nineslice_create", {});
    ASSERT_EQ(made.kind, VALUE_OBJECT);
    EXPECT_EQ(made.pObj->m_kind, OBJECT_KIND_NINESLICE);

    // Both reads must give the very object stored on the sprite, not a new one for each call, or
    // changes a script makes through it would be lost.
    RValue first = Call("sprite_get_nineslice", {SpriteRef(0)});
    RValue again = Call("sprite_get_nineslice", {SpriteRef(0)});
    ASSERT_EQ(first.kind, VALUE_OBJECT);
    EXPECT_EQ(first.pObj, again.pObj);
    EXPECT_EQ(Sprite_Data(0)->m_pNineSlice, first.pObj);

    Call("sprite_set_nineslice", {SpriteRef(0), made});
    EXPECT_EQ(Sprite_Data(0)->m_pNineSlice, made.pObj);  // shared, not copied
    ConsoleCapture::Clear();
    // A number that is neither an object nor -1 is reported on the console and leaves the current
    // object in place; -1 removes it.
    Call("sprite_set_nineslice", {SpriteRef(0), Real(5)});
    EXPECT_TRUE(ConsoleCapture::Has("Invalid second argument passed to sprite_set_nineslice()"));
    EXPECT_EQ(Sprite_Data(0)->m_pNineSlice, made.pObj);
    Call("sprite_set_nineslice", {SpriteRef(0), Real(-1)});
    EXPECT_EQ(Sprite_Data(0)->m_pNineSlice, nullptr);
    EXPECT_NE(ErrorOf("sprite_get_nineslice", {SpriteRef(0), Real(1)}).find("should be 1 argument"),
              std::string::npos);
}

TEST_F(SpriteAssetBuiltinsTest, PrefetchListsStopAtTheFirstVectorSprite) {
    StartSpriteGame();
    // Fills the empty slot 1, so the game has one bitmap sprite and one vector sprite.
    auto* vector = new CSprite();
    vector->SetKind(eSpriteKind_Vector);
    Sprite_Put(1, vector, "spr_vector");
    RValue list{};
    list.pRefArray = ARRAY_RefAlloc();
    list.kind = VALUE_ARRAY;
    for (int i = 2; i >= 0; --i) {
        // The finished list is 0, 1, 0. The vector sprite sits behind a valid entry, and the
        // message must name its ID, 1.
        RValue e = SpriteRef(i == 1 ? 1 : 0);
        SET_RValue_Array(&list, &e, nullptr, i);
    }
    ConsoleCapture::Clear();
    EXPECT_EQ(Call("sprite_prefetch_multi", {list}).val, -1);
    EXPECT_TRUE(ConsoleCapture::Has("sprite_prefetch_multi: not supported for vector sprites (sprite id 1)"));
    // The same function family answers 0 for the bitmap sprite and -1 for a vector sprite or an
    // argument that is no array.
    EXPECT_EQ(Call("sprite_prefetch", {SpriteRef(0)}).val, 0);
    EXPECT_EQ(Call("sprite_flush", {SpriteRef(1)}).val, -1);
    EXPECT_EQ(Call("sprite_flush_multi", {Real(3)}).val, -1);
    EXPECT_TRUE(ConsoleCapture::Has("sprite_flush_multi: parameter should be array of sprite indices"));
}

TEST_F(SpriteAssetBuiltinsTest, ConvexHullArguments) {
    StartSpriteGame();
    RValue hull = Call("sprite_get_convex_hull", {SpriteRef(0), Undefined(), Undefined()});
    ASSERT_EQ(hull.kind, VALUE_ARRAY);
    // The white frame read back from the page: its four corners.
    ASSERT_EQ(hull.pRefArray->m_length, 8);
    // The corners follow the sprite's box, 2 to 13 by 1 to 14, and not the 16 by 16 frame,
    // although the whole frame is opaque. The order is (13, 14), (13, 1), (2, 1), (2, 14).
    const double expected[] = {13, 14, 13, 1, 2, 1, 2, 14};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(hull.pRefArray->m_Array[i].val, expected[i]) << i;
    RValue limited = Call("sprite_get_convex_hull", {SpriteRef(0), Real(3)});
    // A limit of 3 points gives 3 * 2 = 6 entries.
    EXPECT_EQ(limited.pRefArray->m_length, 6);
    RValue other = Call("sprite_get_convex_hull", {SpriteRef(0), Real(0), Real(4)});
    // No hull here means an empty array, not an error or -1.
    EXPECT_EQ(other.pRefArray->m_length, 0);
    EXPECT_NE(ErrorOf("sprite_get_convex_hull", {SpriteRef(0), Real(0), Real(0), Real(0)})
                      .find("sprite_get_convex_hull takes 1,2 or 3 parameters, called with 4"),
              std::string::npos);
}

TEST_F(SpriteAssetBuiltinsTest, TilesetInfoListsTheAnimatedTiles) {
    // Builds its own game, since StartSpriteGame adds no tileset.
    vqgame::GameWriter w;
    vqgame::TilesetSpec ts;
    ts.name = "ts_anim";
    ts.tileCount = 7;
    ts.frameCount = 4;
    // Reads back as 250 in frame_length_ms, a thousandth of the number stored.
    ts.frameLength = 250000;
    // Tile 3 animates through 7 and 8; tile 5 shows only itself; the rest stop at 0.
    for (uint32_t t = 0; t < 7; ++t) {
        const std::vector<uint32_t> row = t == 3   ? std::vector<uint32_t>{3, 7, 8, 0}
                                          : t == 5 ? std::vector<uint32_t>{5, 5, 5, 5}
                                                   : std::vector<uint32_t>{t, 0, 0, 0};
        // Rows are laid end to end, four entries per tile, so the row of tile t starts at t * 4;
        // tile 3 begins at 12.
        ts.frames.insert(ts.frames.end(), row.begin(), row.end());
    }
    vqgame::AddTilesetChunk(w, {ts});
    vqgame::RoomSpec room;
    room.name = "rm_one";
    vqgame::AddRoomChunk(w, {room});
    w.Header().rooms = {0};
    ASSERT_TRUE(StartGame(w)) << ConsoleCapture::All();

    RValue name = Call("tileset_get_name", {Real(0)});
    EXPECT_STREQ(RValue_StringText(name), "ts_anim");
    RValue info = Call("tileset_get_info", {Real(0)});
    ASSERT_EQ(info.kind, VALUE_OBJECT);
    EXPECT_EQ(info.pObj->FindValue("tile_count")->val, 7);
    EXPECT_EQ(info.pObj->FindValue("frame_length_ms")->val, 250);
    EXPECT_EQ(info.pObj->FindValue("width")->val, 256);
    const RValue* frames = info.pObj->FindValue("frames");
    ASSERT_NE(frames, nullptr);
    ASSERT_EQ(frames->kind, VALUE_OBJECT);
    // Keys are tile numbers written as text, and tiles without an animation have no key at all.
    const RValue* three = frames->pObj->FindValue("3");
    ASSERT_NE(three, nullptr);
    ASSERT_EQ(three->kind, VALUE_ARRAY);
    // The row 3, 7, 8, 0 ends at its 0, which leaves three entries.
    ASSERT_EQ(three->pRefArray->m_length, 3);
    EXPECT_EQ(three->pRefArray->m_Array[2].val, 8);
    for (const char* none : {"0", "1", "5", "6"}) EXPECT_EQ(frames->pObj->FindValue(none), nullptr) << none;
    // An index with no tileset gives undefined rather than an object with empty fields.
    EXPECT_EQ(Call("tileset_get_info", {Real(4)}).kind, VALUE_UNDEFINED);
}

TEST_F(SpriteAssetBuiltinsTest, SavingFramesAndStripsAsPNGFiles) {
    StartSpriteGame();
    std::vector<uint32_t> pixels(8 * 4);
    // Each of the 32 pixels gets its own low byte, from 0 up to 31 * 8 = 248, so a shifted or
    // swapped column would show. The top byte keeps them all opaque.
    for (int i = 0; i < 8 * 4; ++i) pixels[i] = 0xFF000000u | static_cast<uint32_t>(i * 8);
    ASSERT_TRUE(WritePNG32("src.png", pixels.data(), 8, 4));
    const RValue spr = Call("sprite_add", {Text("src.png"), Real(2), Real(0), Real(0), Real(0), Real(0)});
    Call("sprite_save", {spr, Real(1), Text("frame1.png")});
    Call("sprite_save_strip", {spr, Text("strip.png")});
    // The saved files are loaded again as sprites, so their pixels can be compared with the
    // source.
    const RValue frame = Call("sprite_add", {Text("frame1.png"), Real(1), Real(0), Real(0), Real(0), Real(0)});
    const RValue strip = Call("sprite_add", {Text("strip.png"), Real(1), Real(0), Real(0), Real(0), Real(0)});
    const CSprite* f = Sprite_Data(RefIndexOf(frame.v64));
    const CSprite* s = Sprite_Data(RefIndexOf(strip.v64));
    ASSERT_NE(f, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(f->m_width, 4);
    EXPECT_EQ(s->m_width, 8);
    // Frame 1 is columns 4..7 of the source; the strip is the source again.
    EXPECT_EQ(f->m_ppBitmaps[0]->GetData()[1 * 4 + 2], pixels[1 * 8 + 6]);
    for (int i = 0; i < 8 * 4; ++i) EXPECT_EQ(s->m_ppBitmaps[0]->GetData()[i], pixels[i]) << i;

    // A frame that does not exist writes nothing; names go through the save area only.
    ConsoleCapture::Clear();
    // The sprite has frames 0 and 1 only.
    Call("sprite_save", {spr, Real(5), Text("none.png")});
    EXPECT_TRUE(ConsoleCapture::Has("sprite_save() failed - no bitmap data available"));
    // The name tries to climb two levels up, so both the temporary folder and its parent are
    // checked for the file.
    Call("sprite_save", {spr, Real(0), Text("../../escaped.png")});
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(m_root).parent_path() / "escaped.png"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(m_root) / "escaped.png"));
}

TEST_F(SpriteAssetBuiltinsTest, MergingAndAddingNeedSpritesOfTheirOwn) {
    StartSpriteGame();
    std::vector<uint32_t> pixels(8 * 8, 0xFF00FF00u);
    ASSERT_TRUE(WritePNG32("green.png", pixels.data(), 8, 8));
    // Loaded from a file, so it has bitmaps of its own and may be changed, unlike the game's
    // sprite in slot 0.
    const RValue made = Call("sprite_add", {Text("green.png"), Real(1), Real(0), Real(0), Real(0), Real(0)});
    // Frames only on the game's page: the sprite must be duplicated first.
    EXPECT_NE(ErrorOf("sprite_add_from_surface", {SpriteRef(0), Real(0), Real(0), Real(0), Real(4), Real(3), Real(0),
                                                  Real(0)})
                      .find("requires the destination sprite to have been duplicated"),
              std::string::npos);
    // Merging into the game's sprite is refused; into a loaded one it appends,
    // the game's frame read back from its page and stretched.
    EXPECT_NE(ErrorOf("sprite_merge", {SpriteRef(0), made}).find("sprite_merge() requires the destination sprite"),
              std::string::npos);
    Call("sprite_merge", {made, SpriteRef(0)});
    EXPECT_EQ(Call("sprite_get_number", {made}).val, 2);
    // Merging keeps the size of the destination, so the 16 pixel frame is scaled down to 8.
    // sprite_assign below does the opposite and takes over the source's width of 16.
    EXPECT_EQ(Call("sprite_get_width", {made}).val, 8);
    EXPECT_EQ(ErrorOf("sprite_assign", {made, SpriteRef(0)}), "");
    EXPECT_EQ(Call("sprite_get_width", {made}).val, 16);
    // The source is again the empty slot 1, an error even though the destination is a valid one.
    EXPECT_NE(ErrorOf("sprite_merge", {made, Real(1)}).find("invalid reference"), std::string::npos);

    // A copy of the game's sprite has bitmaps, textures and entries of its own.
    const RValue copy = Call("sprite_duplicate", {SpriteRef(0)});
    const CSprite* c = Sprite_Data(RefIndexOf(copy.v64));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->m_numBitmaps, 1);
    EXPECT_TRUE(c->m_TPEOwned);
    // The copy must not share its entry with the original, and that entry must point at the copy's
    // own texture.
    EXPECT_NE(c->m_ppTPE[0], Sprite_Data(0)->m_ppTPE[0]);
    EXPECT_EQ(c->m_ppTPE[0]->texture, c->m_pTextures[0]);
    // The pixel at column 5, row 5 is opaque white, as on the page it was read back from.
    EXPECT_EQ(c->m_ppBitmaps[0]->GetData()[5 * 16 + 5], 0xFFFFFFFFu);
}

TEST_F(SpriteAssetBuiltinsTest, ChangingASpriteMarksTheInstancesThatCollideWithIt) {
    StartSpriteGame();
    CInstance* drawn = CInstance::ms_ID2Instance.Find(100001);
    CInstance* masked = CInstance::ms_ID2Instance.Find(100002);
    CInstance* other = CInstance::ms_ID2Instance.Find(100003);
    ASSERT_NE(drawn, nullptr);
    ASSERT_NE(masked, nullptr);
    ASSERT_NE(other, nullptr);
    // Cleared first, so that a flag found set below can only come from the call that follows.
    for (CInstance* i : {drawn, masked, other}) i->m_Instflags &= ~INSTANCE_FLAG_BBOX_DIRTY;
    Call("sprite_set_offset", {SpriteRef(0), Real(1), Real(1)});
    EXPECT_NE(drawn->m_Instflags & INSTANCE_FLAG_BBOX_DIRTY, 0u);
    // This instance uses the sprite just as a mask, which affects its collision box as much as a
    // sprite of its own would.
    EXPECT_NE(masked->m_Instflags & INSTANCE_FLAG_BBOX_DIRTY, 0u);
    EXPECT_EQ(other->m_Instflags & INSTANCE_FLAG_BBOX_DIRTY, 0u);
}
