// The skeleton built-ins: the registration table, the defaults of instances
// without a skeleton, positions and frames of tracks, skins, attachments,
// slot colours, bounds and the sprite-level lists.
#include "sprite/sprite_fixture.h"
#include "skeleton_writer.h"

#include "core/arguments.h"
#include "core/array.h"
#include "core/memory_manager.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "instance/skeleton_link.h"
#include "io/ds_list.h"
#include "sprite/skeleton_builtins.h"
#include "sprite/skeleton_sprite.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Builds a number argument. The value is zeroed first, so the fields not set here have a known
// content.
RValue Real(double d) {
    RValue v{};
    v.val = d;
    v.kind = VALUE_REAL;
    return v;
}
// Makes a string argument. Call releases it after the handler has run, so the tests write
// Text(...) inline and never free it themselves.
RValue Text(const char* s) {
    RValue v{};
    ZZCreateString(&v, s);
    return v;
}
// Packs the reference type and the index into the 64-bit field, the form in which the sprite-level
// built-ins receive a sprite here.
RValue SpriteRef(int32_t index) {
    RValue v{};
    v.v64 = MakeRef(REFID_SPRITE, index);
    v.kind = VALUE_REF;
    return v;
}

// Searches the registration table by exact name, so each test also proves that the built-in is
// registered. An unknown name records a failure and yields nullptr.
PFUNC_BUILTIN Handler(const char* name) {
    for (int32_t i = 0; i < kSkeletonFunctionCount; ++i)
        if (std::strcmp(kSkeletonFunctions[i].name, name) == 0) return kSkeletonFunctions[i].handler;
    ADD_FAILURE() << "no built-in " << name;
    return nullptr;
}

// Gives each test two sprites, a skeleton in slot 0 and a plain one in slot 1, and an instance at
// (100, 100) that shows slot 0. Tests reach the built-ins through Call or its wrappers Num and
// Str.
class SkeletonBuiltinsTest : public SpriteRecordingTest {
protected:
    void SetUp() override {
        SpriteRecordingTest::SetUp();
        m_texture = WhiteTexture(64, 32);
        // One entry covers the whole 64 by 32 texture. The texture index is cast because brace
        // initialisation rejects an implicit narrowing from int32_t.
        m_entry = ZZTPageEntry{0, 0, 64, 32, 0, 0, 64, 32, 64, 32, static_cast<int16_t>(m_texture)};
        auto* s = new CSprite();
        s->SetKind(eSpriteKind_Skeleton);
        s->m_collisionKind = eCollision_Skeleton;
        s->SetFrameCount(INT32_MAX);
        // The array has room for one pointer, and that pointer refers to the fixture's own
        // m_entry. The entry is a member so that it outlives SetUp and is still there during
        // TearDown.
        s->m_ppTPE = static_cast<ZZTPageEntry**>(VQ_ALLOC(sizeof(ZZTPageEntry*), true));
        s->m_ppTPE[0] = &m_entry;
        s->m_numTPE = 1;
        // The record is built from the test JSON, the atlas and one page of 64 by 32, the size of
        // the texture made above. It is kept in a member so that the pointer passed on below stays
        // valid for the whole test.
        m_body = vqgame::SkeletonRecordBody(vqgame::TestSkeletonJson(), vqgame::TestSkeletonAtlas(), {{64, 32, 0}});
        // The JSON and atlas lengths are passed apart from the body, so they must come from the
        // same two texts that built it.
        s->m_pSkeletonSprite =
            new CSkeletonSprite(m_body.data(), static_cast<int32_t>(vqgame::TestSkeletonJson().size()),
                                static_cast<int32_t>(vqgame::TestSkeletonAtlas().size()), 1, s);
        Sprite_Put(0, s, "spr_skeleton");
        auto* plain = new CSprite();
        plain->SetFrameCount(1);
        Sprite_Put(1, plain, "spr_plain");
        g_ObjectHash.Insert(new CObjectVQ(0));
        m_inst = new CInstance(100, 100, 100001, 0, true);
        // Slot 0 makes the instance a skeleton instance. A test that needs one without a skeleton
        // switches this index to 1.
        m_inst->i_spriteindex = 0;
    }
    // Undoes SetUp in reverse: the instance goes first, then the object table, and the sprites are
    // left to the base class.
    void TearDown() override {
        delete m_inst;
        g_ObjectHash.Clear();
        SpriteRecordingTest::TearDown();
    }

    // Runs a handler with the same instance as self and other, m_inst unless one is given. The
    // result starts as undefined, so a handler that writes nothing is seen as such. All arguments
    // are freed afterwards, so a test must not free a value it has passed in.
    RValue Call(const char* name, std::vector<RValue> args, CInstance* self = nullptr) {
        RValue result{};
        result.kind = VALUE_UNDEFINED;
        Handler(name)(result, self != nullptr ? self : m_inst, self != nullptr ? self : m_inst,
                      static_cast<int>(args.size()), args.data());
        for (RValue& a : args) FREE_RValue(&a);
        return result;
    }
    // Gives -999 for a result that is neither number nor boolean, which keeps a wrong kind apart
    // from the real results -1, 0 and 1.
    double Num(const char* name, std::vector<RValue> args, CInstance* self = nullptr) {
        RValue r = Call(name, std::move(args), self);
        return KindOf(r) == VALUE_REAL || KindOf(r) == VALUE_BOOL ? r.val : -999;
    }
    // Copies the characters into a std::string before freeing the result, because the text belongs
    // to the result value.
    std::string Str(const char* name, std::vector<RValue> args) {
        RValue r = Call(name, std::move(args));
        std::string s = KindOf(r) == VALUE_STRING ? ZZGetString(&r, 0) : "<not a string>";
        FREE_RValue(&r);
        return s;
    }
    // An array result as text: numbers as written by %g, strings quoted.
    std::string ArrayText(RValue r) {
        if (KindOf(r) != VALUE_ARRAY) return "<not an array>";
        std::string out;
        const int n = Array_GetLength(r.pRefArray);
        for (int i = 0; i < n; ++i) {
            // The entry is a pointer into the array, so the array may be freed only after the
            // loop.
            RValue* e = Array_GetEntry(r.pRefArray, i);
            char buf[64];
            if (KindOf(*e) == VALUE_STRING)
                out += std::string("\"") + ZZGetString(e, 0) + "\"";
            else {
                // With %g a whole number has no decimals, so 90.0 is written as 90 and the
                // expected texts stay short.
                std::snprintf(buf, sizeof buf, "%g", e->val);
                out += buf;
            }
            if (i + 1 < n) out += ",";
        }
        FREE_RValue(&r);
        return out;
    }

    int32_t m_texture = -1;
    ZZTPageEntry m_entry{};
    std::vector<uint8_t> m_body;
    CInstance* m_inst = nullptr;
};

}  // namespace

// Pins the order, the spelling and the argument count of every row, so adding, moving or renaming
// a built-in means changing this list too.
TEST_F(SkeletonBuiltinsTest, RegistrationTableNamesAndCounts) {
    const std::vector<std::pair<const char*, int>> expected = {
        {"skeleton_animation_set", 1}, {"skeleton_animation_get", 0}, {"skeleton_animation_mix", 3},
        {"skeleton_animation_set_ext", 2}, {"skeleton_animation_get_ext", 1}, {"skeleton_animation_get_duration", 1},
        {"skeleton_animation_get_frames", 1}, {"skeleton_animation_clear", 1}, {"skeleton_skin_set", 2},
        {"skeleton_skin_get", 2}, {"skeleton_skin_create", 2}, {"skeleton_attachment_set", 2},
        {"skeleton_attachment_get", 2}, {"skeleton_attachment_create", 8}, {"skeleton_attachment_create_colour", 10},
        {"skeleton_attachment_create_color", 10}, {"skeleton_attachment_replace", 8},
        {"skeleton_attachment_replace_colour", 10}, {"skeleton_attachment_replace_color", 10},
        {"skeleton_attachment_destroy", 1}, {"skeleton_attachment_exists", 1}, {"skeleton_collision_draw_set", 1},
        {"skeleton_bone_data_get", 2}, {"skeleton_bone_data_set", 2}, {"skeleton_bone_state_get", 2},
        {"skeleton_bone_state_set", 2}, {"draw_skeleton", 11}, {"draw_skeleton_time", 11},
        {"draw_skeleton_instance", 4}, {"draw_skeleton_collision", 9}, {"draw_enable_skeleton_blendmodes", 1},
        {"draw_get_enable_skeleton_blendmodes", 0}, {"draw_enable_skeleton_blend_override", 1},
        {"draw_get_enable_skeleton_blend_override", 0}, {"skeleton_animation_list", 2}, {"skeleton_skin_list", 2},
        {"skeleton_bone_list", 2}, {"skeleton_slot_list", 2}, {"skeleton_slot_data", 2},
        {"skeleton_slot_data_instance", 1}, {"skeleton_slot_colour_set", 3}, {"skeleton_slot_color_set", 3},
        {"skeleton_slot_colour_get", 1}, {"skeleton_slot_color_get", 1}, {"skeleton_slot_alpha_get", 1},
        {"skeleton_animation_get_frame", 1}, {"skeleton_animation_set_frame", 2},
        {"skeleton_animation_is_looping", 1}, {"skeleton_animation_is_finished", 1},
        {"skeleton_animation_get_position", 1}, {"skeleton_animation_set_position", 2},
        {"skeleton_animation_get_event_frames", 2}, {"skeleton_get_minmax", 0}, {"skeleton_get_num_bounds", 0},
        {"skeleton_get_bounds", 1}, {"skeleton_find_slot", 3}};
    // This must be an ASSERT: with a shorter table the loop below would read past its end.
    ASSERT_EQ(kSkeletonFunctionCount, static_cast<int32_t>(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_STREQ(kSkeletonFunctions[i].name, expected[i].first) << "row " << i;
        EXPECT_EQ(kSkeletonFunctions[i].argc, expected[i].second) << expected[i].first;
    }
    // Both spellings of colour share one handler. The plain and the _ext getter do too, so that
    // handler has to tell them apart by the number of arguments.
    EXPECT_EQ(Handler("skeleton_slot_colour_set"), Handler("skeleton_slot_color_set"));
    EXPECT_EQ(Handler("skeleton_animation_get"), Handler("skeleton_animation_get_ext"));
}

TEST_F(SkeletonBuiltinsTest, InstancesWithoutASkeletonGiveTheRowDefaults) {
    // Slot 1 has no skeleton, so each call below gives its own fallback. The fallbacks differ:
    // skeleton_animation_set gives 0 where skeleton_animation_set_ext gives -1.
    m_inst->i_spriteindex = 1;
    EXPECT_EQ(Num("skeleton_animation_set", {Text("swing")}), 0);
    EXPECT_EQ(Num("skeleton_animation_set_ext", {Text("swing"), Real(0)}), -1);
    EXPECT_EQ(Str("skeleton_animation_get", {}), "");
    EXPECT_EQ(Num("skeleton_get_num_bounds", {}), 0);
    EXPECT_EQ(ArrayText(Call("skeleton_get_minmax", {})), "0,0,0,0");
    EXPECT_EQ(ArrayText(Call("skeleton_animation_get_event_frames", {Text("swing"), Text("hit")})), "-1");
}

TEST_F(SkeletonBuiltinsTest, AnimationsTracksAndPositions) {
    // No animation has been set yet, so this reads the one the instance starts with.
    EXPECT_EQ(Str("skeleton_animation_get", {}), "swing");
    EXPECT_EQ(Num("skeleton_animation_set", {Text("idle")}), 1);
    EXPECT_EQ(Str("skeleton_animation_get", {}), "idle");
    // Two arguments read track 0, exactly one reads that track.
    EXPECT_EQ(Str("skeleton_animation_get", {Real(3), Real(4)}), "idle");
    // Track 1 holds no animation, which reads as an empty string and not as an error.
    EXPECT_EQ(Str("skeleton_animation_get_ext", {Real(1)}), "");
    EXPECT_EQ(Num("skeleton_animation_is_looping", {Real(0)}), 1);
    const double fps = static_cast<int32_t>(Skeleton_GameFPS());
    // The frame count is duration times whole game speed, rounded by adding 0.5 and truncating. At
    // a speed of 60 the ten-second animation gives 600.5, hence 600.
    EXPECT_EQ(Num("skeleton_animation_get_frames", {Text("long")}), static_cast<int32_t>(fps * 10 + 0.5));
    EXPECT_NEAR(Num("skeleton_animation_get_duration", {Text("long")}), 10, 1e-6);
    EXPECT_EQ(Num("skeleton_animation_get_duration", {Text("nothing")}), 0);
    // Positions: set 1.0 is frame 0, -0.25 is (int)(0.75 n).
    const int n = static_cast<int>(Skeleton_GameFPS());
    Call("skeleton_animation_set_position", {Real(0), Real(1.0)});
    // Reads the track time directly, to show that position 1.0 wraps round to the start and does
    // not stay at the end.
    EXPECT_NEAR(spAnimationState_getCurrent(Instance_SkeletonAnimation(m_inst)->m_state, 0)->trackTime, 0,
                1e-6);
    Call("skeleton_animation_set_position", {Real(0), Real(-0.25)});
    // Position -0.25 wraps to 0.75 and the frame is truncated. With n = 30 that is 22.5, so frame
    // 22.
    EXPECT_NEAR(Num("skeleton_animation_get_frame", {Real(0)}), static_cast<int>(0.75 * n), 1e-3);
    EXPECT_EQ(Num("skeleton_animation_get_position", {Real(5)}), -1);
    // The event sits halfway through the first n frames, and integer division gives its frame: n =
    // 30 gives 15. One event makes an array of one entry, written without a comma.
    EXPECT_EQ(ArrayText(Call("skeleton_animation_get_event_frames", {Text("swing"), Text("hit")})),
              std::to_string(n / 2));
}

TEST_F(SkeletonBuiltinsTest, SkinsAttachmentsSlotsAndBounds) {
    RValue names{};
    names.pRefArray = ARRAY_RefAlloc();
    names.kind = VALUE_ARRAY;
    RValue alt = Text("alt");
    // Stores the string at index 0. The local copy is freed next, so the array has to hold the
    // string on its own account.
    SET_RValue_Array(&names, &alt, nullptr, 0);
    FREE_RValue(&alt);
    RValue skin = Call("skeleton_skin_create", {Text("combo"), names});
    ASSERT_EQ(KindOf(skin), VALUE_OBJECT);
    // Setting a skin by the struct from skeleton_skin_create gives -1, whereas setting it by name
    // gives 1. The name read back next shows that the struct did take effect.
    EXPECT_EQ(Num("skeleton_skin_set", {skin}), -1);
    EXPECT_EQ(Str("skeleton_skin_get", {}), "combo");
    EXPECT_EQ(Num("skeleton_skin_set", {Text("default")}), 1);
    // The error text is emptied first, so that the comparison sees only what the next call
    // reports.
    LastSpriteError().clear();
    Call("skeleton_skin_create", {Text("x"), Real(3)});
    EXPECT_EQ(LastSpriteError(), "skeleton_skin_create argument 2 incorrect type (number) expecting an Array");

    // The number -1 in place of an attachment name empties the slot, and the getter then gives an
    // empty string.
    EXPECT_EQ(Num("skeleton_attachment_set", {Text("hand"), Real(-1)}), 1);
    EXPECT_EQ(Str("skeleton_attachment_get", {Text("hand")}), "");
    EXPECT_EQ(Num("skeleton_attachment_set", {Text("hand"), Text("hand")}), 1);
    EXPECT_EQ(Str("skeleton_attachment_get", {Text("hand")}), "hand");

    // 4294967295 is 0xFFFFFFFF, so a missing slot reads as opaque white, with alpha 1 below.
    EXPECT_EQ(Num("skeleton_slot_colour_get", {Text("missing")}), 4294967295.0);
    EXPECT_EQ(Num("skeleton_slot_alpha_get", {Text("missing")}), 1);
    EXPECT_EQ(Num("skeleton_slot_colour_set", {Text("body"), Real(0x0000FF), Real(0.5)}), 1);
    // The colour comes back with 0xFF in its top byte although alpha was set to 0.5. The unsigned
    // literal keeps the expected value positive, 4278190335.
    EXPECT_EQ(Num("skeleton_slot_colour_get", {Text("body")}), static_cast<double>(0xFF0000FFu));

    EXPECT_EQ(Num("skeleton_get_num_bounds", {}), 1);
    // There is one bound, so index 1 is past the end and gives zero points and an empty name.
    EXPECT_EQ(ArrayText(Call("skeleton_get_bounds", {Real(1)})), "0,\"\"");
    // The y direction is global state, so it is put back at the end of the test. Only EXPECT
    // checks stand in between, and these do not leave the test early.
    spBone_setYDown(1);
    // The array holds the point count, the name and then x, y pairs in room coordinates. The box
    // is 20 by 10 around the instance at (100, 100), and minmax below gives its least x and y,
    // then its greatest.
    EXPECT_EQ(ArrayText(Call("skeleton_get_bounds", {Real(0)})), "4,\"box\",90,105,110,105,110,95,90,95");
    EXPECT_EQ(ArrayText(Call("skeleton_get_minmax", {})), "90,95,110,105");
    spBone_setYDown(0);
}

TEST_F(SkeletonBuiltinsTest, SpriteListsAndTheirErrors) {
    CDS_List* list = new CDS_List();
    const int32_t id = DsList_Publish(list);
    // The names arrive in the list, and the return value is -1 even on success.
    EXPECT_EQ(Num("skeleton_bone_list", {SpriteRef(0), Real(id)}), -1);
    ASSERT_EQ(list->Size(), 2);
    EXPECT_STREQ(ZZGetString(list->GetValue(1), 0), "arm");
    // Slots under a room point, topmost first: the box (last drawn), then the body.
    spBone_setYDown(1);
    Call("skeleton_find_slot", {Real(101), Real(101), Real(id)});
    // The list already held two bone names, so a size of two shows that it is emptied before it is
    // filled.
    ASSERT_EQ(list->Size(), 2);
    EXPECT_STREQ(ZZGetString(list->GetValue(0), 0), "hit");
    EXPECT_STREQ(ZZGetString(list->GetValue(1), 0), "body");
    // Eight units further right the hand slot is hit as well. It comes between the box and the
    // body, which makes three names.
    Call("skeleton_find_slot", {Real(109), Real(101), Real(id)});
    ASSERT_EQ(list->Size(), 3);
    EXPECT_STREQ(ZZGetString(list->GetValue(0), 0), "hit");
    EXPECT_STREQ(ZZGetString(list->GetValue(1), 0), "hand");
    spBone_setYDown(0);
    LastSpriteError().clear();
    Call("skeleton_bone_list", {SpriteRef(1), Real(id)});
    // The message names skeleton_skin_list although skeleton_bone_list was called, and the test
    // holds it to that exact text.
    EXPECT_EQ(LastSpriteError(), "skeleton_skin_list: Sprite is not a Skeleton");
    LastSpriteError().clear();
    Call("skeleton_slot_data", {SpriteRef(1), Real(id)});
    EXPECT_EQ(LastSpriteError(), "skeleton_slot_map: Sprite is not a Skeleton");
    LastSpriteError().clear();
    Call("skeleton_animation_list", {SpriteRef(0), Real(id + 50)});
    EXPECT_EQ(LastSpriteError(), "Data structure with index does not exist.");
}

// Checks that the blend switch reads back what was set, leaving it off, and that the blend
// override is on without being set.
TEST_F(SkeletonBuiltinsTest, BlendSwitchesAndDrawSkeleton) {
    Call("draw_enable_skeleton_blendmodes", {Real(1)});
    EXPECT_EQ(Num("draw_get_enable_skeleton_blendmodes", {}), 1);
    Call("draw_enable_skeleton_blendmodes", {Real(0)});
    EXPECT_EQ(Num("draw_get_enable_skeleton_blendmodes", {}), 0);
    EXPECT_EQ(Num("draw_get_enable_skeleton_blend_override", {}), 1);
    // The recorder is emptied before each draw, so that Drawn shows the output of that call alone.
    g_GLRecorder.Clear();
    RValue undef{};
    undef.kind = VALUE_UNDEFINED;
    Call("draw_skeleton", {SpriteRef(0), Text("idle"), undef, Real(0), Real(50), Real(50), Real(1), Real(1), Real(0),
                           Real(0xFFFFFF), Real(1)});
    EXPECT_EQ(Drawn().size(), 12u);
    g_GLRecorder.Clear();
    Call("draw_skeleton", {SpriteRef(1), Text("idle"), undef, Real(0), Real(50), Real(50), Real(1), Real(1), Real(0),
                           Real(0xFFFFFF), Real(1)});
    // A plain sprite passed to draw_skeleton is ignored and leaves nothing on the recorder.
    EXPECT_TRUE(Drawn().empty());
}
