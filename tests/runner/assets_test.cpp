// Timelines, asset lookup with the resource registration table, and asset tags,
// on games written with their TMLN and TAGS chunks.
#include "runtime_fixture.h"

#include "core/array.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "core/value_convert.h"
#include "instance/instance.h"
#include "instance/timelines.h"
#include "object_writer.h"
#include "room_writer.h"
#include "runner/resource_builtins.h"
#include "runner/resources.h"
#include "runner/tags.h"
#include "tags_writer.h"
#include "timeline_writer.h"
#include "vm/exception.h"
#include "vm/function_registry.h"

#include "core/memory_manager.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Builds small games in memory, starts them, and calls the built-ins by their registered names as
// a script would. Call finds a name in the_functions, runs its routine without an instance and
// stores the result through Hold; ErrorOf wraps Call and turns a thrown or displayed error into
// text. Strings and call results stay in the shared Held list until TearDown frees them, so tests
// can nest calls without cleaning up. StringsOf and TextForm copy runtime values into standard
// strings for comparison. A test starts its game before its first Call, because the timelines and
// tags it looks at are loaded from that game's chunks.
RValue Real(double d) {
    RValue v{};
    v.val = d;
    v.kind = VALUE_REAL;
    return v;
}
// Values the tests make and read; released at the end of each test.
std::vector<RValue>& Held() {
    // A function-local static lets the free helpers and the fixture's TearDown share one list.
    static std::vector<RValue> held;
    return held;
}
// The list entry is the one TearDown frees, so a caller uses the returned value and must not free
// it.
RValue Hold(RValue v) {
    Held().push_back(v);
    return v;
}
// Going through Hold lets a test write Text("x") directly inside an argument list without keeping
// a variable to release.
RValue Text(const char* t) {
    RValue v{};
    ZZCreateString(&v, t);
    return Hold(v);
}
// Packs the asset family and type into one part of the reference and the index into the other.
// AssetRef(ASSET_TIMELINE, 2) therefore reads back as REF_FAMILY_ASSET | ASSET_TIMELINE through
// RefTypeOf and as 2 through RefIndexOf.
RValue AssetRef(int type, int index) {
    RValue v{};
    v.v64 = MakeRef(REF_FAMILY_ASSET | static_cast<uint32_t>(type), index);
    v.kind = VALUE_REF;
    return v;
}
// Makes the array form of a tag argument. An empty list stores no element, which the empty cases
// of asset_has_tags and asset_has_any_tag rely on.
RValue Strings(std::vector<const char*> items) {
    RValue a{};
    a.kind = VALUE_ARRAY;
    a.pRefArray = ARRAY_RefAlloc();
    for (size_t i = 0; i < items.size(); ++i) {
        RValue t = Text(items[i]);
        SET_RValue_Array(&a, &t, nullptr, static_cast<int>(i));
    }
    return a;
}
// The strings of an array result, in order.
std::vector<std::string> StringsOf(const RValue& v) {
    std::vector<std::string> out;
    // A value that is not an array reads as an empty list, so a check with empty() alone does not
    // tell an empty array from an undefined result.
    if (KindOf(v) != VALUE_ARRAY || v.pRefArray == nullptr) return out;
    for (int i = 0; i < v.pRefArray->m_length; ++i) {
        const char* t = RValue_StringText(v.pRefArray->m_Array[i]);
        // An element without text keeps its place as "?", so a wrong kind shows up in the
        // comparison instead of shortening the list.
        out.push_back(t != nullptr ? t : "?");
    }
    return out;
}
// The text form of a value.
std::string TextForm(const RValue& v) {
    char* start = nullptr;
    char* cursor = nullptr;
    int capacity = 0;
    // The buffer starts as null with capacity 0, so STRING_RValue has to allocate it. The cursor
    // moves as text is written while start keeps the beginning, which is the pointer to read from
    // and to free.
    STRING_RValue(&cursor, &start, &capacity, &v);
    // The text is copied out before the buffer goes back to the memory manager; a null start gives
    // an empty string.
    std::string s = start != nullptr ? start : "";
    MemoryManager::Free(start);
    return s;
}

// The resource family's names with their argument counts, in registration order.
const char* const kResourceTable = R"(
sprite_exists 1 sprite_get_name 1 sprite_get_number 1 sprite_get_width 1
sprite_get_height 1 sprite_get_xoffset 1 sprite_get_yoffset 1 sprite_get_bbox_mode 1
sprite_get_bbox_left 1 sprite_get_bbox_right 1 sprite_get_bbox_top 1 sprite_get_bbox_bottom 1
sprite_collision_mask 9 sprite_set_cache_size 2 sprite_set_cache_size_ext 3 font_set_cache_size 2
sprite_get_tpe 2 sprite_set_offset 3 sprite_set_bbox_mode 2 sprite_set_bbox 5
sprite_set_alpha_from_sprite 2 sprite_add 6 sprite_add_ext 5 sprite_create_from_surface 9
sprite_add_from_surface 8 sprite_replace 7 sprite_save_strip 2 sprite_delete 1
sprite_duplicate 1 sprite_assign 2 sprite_merge 2 sprite_save 3
sprite_prefetch 1 sprite_prefetch_multi 1 sprite_flush 1 sprite_flush_multi 1
sprite_set_speed 3 sprite_get_speed_type 1 sprite_get_speed 1 sprite_get_nineslice 1
sprite_set_nineslice 2 sprite_nineslice_create 0 texture_is_ready 1 texture_prefetch 1
texture_flush 1 texturegroup_get_textures 1 texturegroup_get_sprites 1 texturegroup_get_fonts 1
texturegroup_get_tilesets 1 texturegroup_get_names 0 texturegroup_load -1 texturegroup_unload 1
texturegroup_get_status 1 texturegroup_set_mode -1 texturegroup_exists 1 texture_debug_messages 1
script_exists 1 script_get_name 1 script_execute -1 script_execute_ext -1
path_exists 1 path_get_name 1 path_get_length 1 path_get_kind 1
path_get_closed 1 path_get_precision 1 path_get_number 1 path_get_point_x 2
path_get_point_y 2 path_get_point_speed 2 path_get_x 2 path_get_y 2
path_get_speed 2 path_set_kind 2 path_set_closed 2 path_set_precision 2
path_add 0 path_duplicate 1 path_assign 2 path_append 2
path_delete 1 path_add_point 4 path_insert_point 5 path_change_point 5
path_delete_point 2 path_clear_points 1 path_reverse 1 path_mirror 1
path_flip 1 path_rotate 2 path_rescale 3 path_shift 3
timeline_exists 1 timeline_get_name 1 timeline_add 0 timeline_delete 1
timeline_moment_clear 2 timeline_clear 1 timeline_moment_add_script 3 timeline_size 1
timeline_max_moment 1 object_exists 1 object_get_name 1 object_get_sprite 1
object_get_solid 1 object_get_visible 1 object_get_persistent 1 object_get_mask 1
object_get_parent 1 object_get_physics 1 object_is_ancestor 2 object_set_sprite 2
object_set_solid 2 object_set_visible 2 object_set_persistent 2 object_set_mask 2
room_exists 1 room_get_name 1 room_get_info 1 room_set_width 2
room_set_height 2 room_set_persistent 2 room_set_background_color 3 room_set_background_colour 3
room_set_viewport 7 room_get_viewport 2 room_set_view_enabled 2 room_add 0
room_duplicate 1 room_assign 2 room_instance_add 4 room_instance_clear 1
room_get_camera 2 room_set_camera 3 asset_get_index 1 asset_get_type 1
asset_get_ids 1 animcurve_get 1 animcurve_get_channel 2 animcurve_get_channel_index 2
animcurve_channel_evaluate 2 sequence_create 0 sequence_destroy 1 sequence_get 1
sequence_exists 1 animcurve_create 0 animcurve_destroy 1 animcurve_exists 1
animcurve_channel_new 0 animcurve_point_new 0 sequence_keyframe_new 1 sequence_keyframedata_new 1
sequence_track_new 1 sequence_get_objects 1 sequence_instance_override_object 3 fx_create 1
fx_get_name 1 fx_get_parameter_names 1 fx_get_parameter 2 fx_get_parameters 1
fx_get_single_layer 1 fx_set_parameter -1 fx_set_parameters 2 fx_set_single_layer 2
layer_set_fx 2 layer_get_fx 1 layer_clear_fx 1 layer_enable_fx 2
layer_fx_is_enabled 1 tag_get_asset_ids 2 tag_get_assets 1 asset_get_tags 1
asset_add_tags 2 asset_remove_tags 2 asset_has_tags 2 asset_has_any_tag 2
asset_clear_tags 1
)";

// No game is started in SetUp, because the tests need different ones: the asset game with tags,
// the same game without them, and games with a broken or unknown chunk.
class AssetTest : public RuntimeTest {
protected:
    // Objects obj_a (0) and "thing" (1); a sprite-named object would be found first.
    // Room rm_main; script "thing" (script 0) and "scr_go"; timelines tl_a (0), an
    // empty slot, tl_b (2); tags on object 1 and timeline 2.
    void StartAssetGame(bool withTags = true) {
        vqgame::GameWriter w;
        // Both scripts and both moments of tl_a share this one piece of code. It exits at once,
        // since the tests look at names and indexes and not at what the code does.
        const int exitCode = w.AddCode("vql_Script_exit", "exit\n");
        w.AddScript("thing", exitCode);
        w.AddScript("scr_go", exitCode);
        vqgame::AddObjects(w, {vqgame::Named("obj_a"), vqgame::Named("thing")});
        vqgame::RoomSpec room;
        room.name = "rm_main";
        vqgame::AddRoomChunk(w, {room});
        w.Header().rooms = {0};
        // The nullopt entry writes an empty slot at index 1, so tl_b stays at index 2 and lookups
        // across a gap can be checked.
        vqgame::AddTimelines(w, {vqgame::TimelineSpec{"tl_a", {{10, exitCode}, {50, exitCode}}}, std::nullopt,
                                 vqgame::TimelineSpec{"tl_b", {}}});
        // With withTags false the chunk is left out altogether, which is a different case from a
        // chunk with no tags in it.
        if (withTags)
            vqgame::AddTags(w, {"enemy", "boss", "slow"},
                            {{vqgame::TagKey(ASSET_OBJECT, 1), {"enemy", "boss"}},
                             {vqgame::TagKey(ASSET_TIMELINE, 2), {"slow", "enemy"}}});
        ASSERT_TRUE(StartGame(w)) << ConsoleCapture::All();
    }

    RValue Call(const char* name, std::vector<RValue> args) {
        int id = -1;
        EXPECT_TRUE(Code_Function_Find(name, &id)) << name;
        RValue result{};
        // A built-in that sets no result hands back undefined instead of a number that could pass
        // for an answer.
        result.kind = VALUE_UNDEFINED;
        // Self and other are null, so this helper suits only built-ins that do not need a calling
        // instance.
        the_functions[id].routine(result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
        return Hold(result);
    }
    void TearDown() override {
        // Values are freed while the runtime that made them is still up, before the base class
        // takes it down. Clearing the list afterwards keeps the next test from freeing them again.
        for (RValue& v : Held()) FREE_RValue(&v);
        Held().clear();
        RuntimeTest::TearDown();
    }
    // Errors come out in two ways: as a ZZVQLException, whose message is returned, or as a
    // displayed error, read from the last report. No error gives an empty string, which the
    // sprite_exists check uses as its sign of success. Old reports and the flag are reset first so
    // that an earlier call's error is not taken for this one's.
    std::string ErrorOf(const char* name, std::vector<RValue> args) {
        ResetShownErrors();
        Display_Error_Occurred = false;
        try {
            Call(name, std::move(args));
        } catch (const ZZVQLException& e) {
            return e.Message();
        }
        return Display_Error_Occurred ? LastErrorReport() : std::string();
    }
};

// ---- timelines ----

TEST_F(AssetTest, TimelinesLoadWithTheirMomentsAndSearch) {
    StartAssetGame();
    // The count is of slots, so the empty one at index 1 is included even though it does not exist
    // as a timeline.
    EXPECT_EQ(TimeLine_Number(), 3);
    EXPECT_STREQ(TimeLine_Name(0), "tl_a");
    EXPECT_FALSE(TimeLine_Exists(1));
    EXPECT_EQ(TimeLine_Find("tl_b"), 2);
    // Names are matched with their case.
    EXPECT_EQ(TimeLine_Find("TL_B"), -1);
    const CTimeLine* t = TimeLine_Data(0);
    ASSERT_NE(t, nullptr);
    struct Case {
        double position;
        int larger, smaller;
    };
    // The moments are at 10 and 50. FindLarger gives the first moment at or after the position, or
    // the moment count when there is none; FindSmaller gives the last one at or before it, or -1.
    // At 10.5 that is 1 and 0, at exactly 10 both give 0, and at 51 they give 2 and 1.
    const Case cases[] = {{9.5, 0, -1}, {10, 0, 0}, {10.5, 1, 0}, {50, 1, 1}, {51, 2, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(t->FindLarger(c.position), c.larger) << c.position;
        EXPECT_EQ(t->FindSmaller(c.position), c.smaller) << c.position;
    }
}

TEST_F(AssetTest, TimelineBuiltInsAddReplaceAndDeleteMoments) {
    StartAssetGame();
    const RValue tl = AssetRef(ASSET_TIMELINE, 0);
    EXPECT_EQ(Call("timeline_size", {tl}).val, 2);
    Call("timeline_moment_add_script", {tl, Real(30), Real(100001)});
    EXPECT_EQ(Call("timeline_size", {tl}).val, 3);
    // The new moment at 30 goes between 10 and 50, so it has index 1 and the list stays sorted by
    // time, as the searches need.
    EXPECT_EQ(TimeLine_Data(0)->FindLarger(20), 1);
    // A moment added by script stores twice the script index plus one: 100001 becomes 200003.
    EXPECT_EQ(TimeLine_Data(0)->GetEvent(1), 100001u * 2 + 1);
    // The same time replaces the moment's code.
    Call("timeline_moment_add_script", {tl, Real(30), Real(100000)});
    EXPECT_EQ(Call("timeline_size", {tl}).val, 3);
    EXPECT_EQ(TimeLine_Data(0)->GetEvent(1), 100000u * 2 + 1);
    // Clearing a time without a moment changes nothing; the nearby moment at 30 must survive.
    Call("timeline_moment_clear", {tl, Real(31)});
    EXPECT_EQ(Call("timeline_size", {tl}).val, 3);
    Call("timeline_moment_clear", {tl, Real(50)});
    // With the moment at 50 gone, the latest one left is at 30.
    EXPECT_EQ(Call("timeline_max_moment", {tl}).val, 30);
    Call("timeline_clear", {tl});
    // An empty timeline answers 0 here, just as one whose only moment is at 0 would, so the size
    // is checked as well.
    EXPECT_EQ(Call("timeline_max_moment", {tl}).val, 0);
    EXPECT_EQ(Call("timeline_size", {tl}).val, 0);

    // Slots are never reused: the new timeline follows the deleted one's slot.
    EXPECT_EQ(Call("timeline_delete", {AssetRef(ASSET_TIMELINE, 2)}).val, 1);
    const RValue added = Call("timeline_add", {});
    EXPECT_EQ(RefIndexOf(added.v64), 3);
    // The default name ends in the slot index, here 3.
    EXPECT_EQ(RValue_StringText(Call("timeline_get_name", {added})), std::string("__newtimeline3"));
    EXPECT_EQ(Call("timeline_exists", {AssetRef(ASSET_TIMELINE, 2)}).val, 0);
    // A deleted slot and an index past the end of the list answer with the same placeholder name.
    EXPECT_EQ(RValue_StringText(Call("timeline_get_name", {Real(2)})), std::string("<undefined>"));
    EXPECT_EQ(RValue_StringText(Call("timeline_get_name", {Real(40)})), std::string("<undefined>"));
    EXPECT_EQ(Call("timeline_exists", {Text("tl_a")}).val, 0) << "a string is no timeline";
    // A missing timeline has size -1, while an existing but empty one has size 0.
    EXPECT_EQ(Call("timeline_size", {Real(2)}).val, -1);
    EXPECT_NE(ErrorOf("timeline_delete", {Real(2)}).find("Trying to delete non-existing timeline."), std::string::npos);
}

TEST_F(AssetTest, MalformedTimelineAndTagChunksFailTheLoad) {
    struct Case {
        const char* chunk;
        const char* what;
        std::vector<uint8_t> payload;
    };
    const Case cases[] = {
        {"TMLN", "a list longer than the chunk", {9, 0, 0, 0}},
        {"TMLN", "a record outside the image", {1, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0x0F}},
        {"TAGS", "a chunk too short for its counts", {1, 0, 0, 0}},
        {"TAGS", "a tag list longer than the chunk", {1, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0}},
        {"TAGS", "no room for the asset count", {1, 0, 0, 0, 0, 0, 0, 0}},
        {"TAGS", "an asset record outside the image", {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0x0F}},
    };
    for (const Case& c : cases) {
        vqgame::GameWriter w;
        // The payload goes in raw, because AddTimelines and AddTags build their chunks from specs
        // and not from given bytes.
        w.AddRawChunk(c.chunk, c.payload);
        EXPECT_FALSE(StartGame(w)) << c.what;
        // The console must name the chunk, so a load that fails for some unrelated reason does not
        // pass the case.
        EXPECT_TRUE(ConsoleCapture::Has(std::string(c.chunk) + ":")) << c.what << ConsoleCapture::All();
        // Each case needs the failed start ended and the console emptied. Otherwise a "TMLN:" line
        // from one case would satisfy the next.
        Stop();
        ConsoleCapture::Clear();
    }
}

// ---- asset lookup ----

TEST_F(AssetTest, NamesResolveInTheFamiliesOrder) {
    StartAssetGame();
    struct Case {
        const char* name;
        int type, index;
    };
    // Script indexes start at 100000, so scr_go, the second script, is 100001. The name "thing"
    // belongs to both object 1 and script 100000.
    const Case cases[] = {
        {"obj_a", ASSET_OBJECT, 0},       {"thing", ASSET_OBJECT, 1},  // an object before a script
        {"scr_go", ASSET_SCRIPT, 100001}, {"rm_main", ASSET_ROOM, 0},
        {"tl_b", ASSET_TIMELINE, 2},      {"nothing", -1, -1},
    };
    for (const Case& c : cases) {
        const RValue r = Call("asset_get_index", {Text(c.name)});
        // An unknown name gives the plain number -1 and not a reference, so the kind is checked
        // only for names that are found.
        if (c.index < 0) {
            EXPECT_EQ(r.val, -1) << c.name;
        } else {
            ASSERT_EQ(KindOf(r), static_cast<uint32_t>(VALUE_REF)) << c.name;
            EXPECT_EQ(RefTypeOf(r.v64), REF_FAMILY_ASSET | static_cast<uint32_t>(c.type)) << c.name;
            EXPECT_EQ(RefIndexOf(r.v64), c.index) << c.name;
        }
        EXPECT_EQ(Call("asset_get_type", {Text(c.name)}).val, c.type) << c.name;
    }
    EXPECT_EQ(Call("asset_get_index", {AssetRef(ASSET_ROOM, 0)}).val, 0);
    // The argument may be a reference as well as a name; its own type is the answer.
    EXPECT_EQ(Call("asset_get_type", {AssetRef(ASSET_TIMELINE, 2)}).val, ASSET_TIMELINE);
    // Built-in functions are looked up under the script type too, so ResourceGetName accepts both
    // the id of sqrt and a game script's index. The search does not give out @@throw@@.
    int sqrtId = BuiltInScriptFind("sqrt");
    EXPECT_GE(sqrtId, 0);
    EXPECT_EQ(BuiltInScriptFind("@@throw@@"), -1);
    EXPECT_STREQ(ResourceGetName(sqrtId, ASSET_SCRIPT), "sqrt");
    EXPECT_STREQ(ResourceGetName(100001, ASSET_SCRIPT), "scr_go");
    // No type, or an index past the two objects, gives null, so a caller has to check before using
    // the name as text.
    EXPECT_EQ(ResourceGetName(0, ASSET_NONE), nullptr);
    EXPECT_EQ(ResourceGetName(5, ASSET_OBJECT), nullptr);
}

TEST_F(AssetTest, AssetReferencesPrintTheirNames) {
    StartAssetGame();
    EXPECT_EQ(TextForm(AssetRef(ASSET_OBJECT, 1)), "ref object thing");
    EXPECT_EQ(TextForm(AssetRef(ASSET_ROOM, 0)), "ref room rm_main");
    EXPECT_EQ(TextForm(AssetRef(ASSET_SCRIPT, 100001)), "ref script scr_go");
    EXPECT_EQ(TextForm(AssetRef(ASSET_TIMELINE, 0)), "ref timeline tl_a");
    // There is no object 7, so the index is printed in place of the name.
    EXPECT_EQ(TextForm(AssetRef(ASSET_OBJECT, 7)), "ref object 7");
}

TEST_F(AssetTest, AssetIdsListAFamily) {
    StartAssetGame();
    const RValue ids = Call("asset_get_ids", {Real(ASSET_TIMELINE)});
    // Three slots hold two timelines. The empty one is skipped, so position 1 of the result holds
    // index 2, and positions must not be used as asset indexes.
    ASSERT_EQ(ids.pRefArray->m_length, 2);
    EXPECT_EQ(RefIndexOf(ids.pRefArray->m_Array[1].v64), 2);
    // A type with nothing to list gives an empty array and not an error or undefined.
    EXPECT_EQ(Call("asset_get_ids", {Real(12)}).pRefArray->m_length, 0);
    EXPECT_EQ(Call("asset_get_ids", {Real(99)}).pRefArray->m_length, 0);
}

TEST_F(AssetTest, TheResourceTableRegistersEveryNameInOrder) {
    StartAssetGame();
    // Names and counts as the family lists them, in registration order.
    std::istringstream in(kResourceTable);
    // The table text is read as pairs split by white space, so its line breaks mean nothing, but
    // the order of its entries does.
    std::vector<std::pair<std::string, int>> expected;
    std::string name;
    int argc = 0;
    while (in >> name >> argc) expected.push_back({name, argc});
    // A name added to or removed from the family changes both kResourceTable and this number. The
    // check also catches a table whose reading stopped early at a malformed entry.
    ASSERT_EQ(expected.size(), 177u);
    ASSERT_EQ(g_ResourceFunctionCount, expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(g_ResourceFunctions[i].name, expected[i].first) << i;
        EXPECT_EQ(g_ResourceFunctions[i].argc, expected[i].second) << expected[i].first;
        int id = -1;
        // The name is looked up again in the_functions, so the family's own table and what was
        // registered from it must agree on the argument count.
        ASSERT_TRUE(Code_Function_Find(expected[i].first.c_str(), &id)) << expected[i].first;
        EXPECT_EQ(the_functions[id].argCount, expected[i].second);
    }
    // The sprite rows are the sprite asset built-ins themselves.
    EXPECT_EQ(ErrorOf("sprite_exists", {Real(0)}), "");
    // The game has no sprites, so index 0 is a valid question with the answer 0.
    EXPECT_EQ(Call("sprite_exists", {Real(0)}).val, 0);
    EXPECT_EQ(Call("sprite_set_cache_size", {Real(1), Real(2)}).val, 0);
    // Text where a number is expected must be reported as an argument error.
    EXPECT_NE(ErrorOf("sprite_get_tpe", {Real(0), Text("x")}).find("argument"), std::string::npos);
    // The font asset built-ins register with the fonts, right after this family.
    for (const char* font : {"font_exists", "font_add", "font_delete", "font_replace_sprite_ext"}) {
        int id = -1;
        EXPECT_TRUE(Code_Function_Find(font, &id)) << font;
    }
}

// ---- tags ----

TEST_F(AssetTest, TagsFromTheGameDataAndFromScripts) {
    StartAssetGame();
    // The name resolves to object 1 before the script called "thing", so the object's tags come
    // back, in the order they were written.
    EXPECT_EQ(StringsOf(Call("asset_get_tags", {Text("thing")})), (std::vector<std::string>{"enemy", "boss"}));
    EXPECT_EQ(StringsOf(Call("asset_get_tags", {AssetRef(ASSET_TIMELINE, 2)})),
              (std::vector<std::string>{"slow", "enemy"}));
    // Found by one tag and by several, in the store's order.
    const RValue ids = Call("tag_get_asset_ids", {Text("boss"), Real(ASSET_OBJECT)});
    // Only object 1 carries "boss", and it passes the type filter.
    ASSERT_EQ(ids.pRefArray->m_length, 1);
    EXPECT_EQ(RefTypeOf(ids.pRefArray->m_Array[0].v64), REF_FAMILY_ASSET | ASSET_OBJECT);
    // An asset matches with any one of the tags: tl_b has "slow" and thing has "boss", though
    // neither has both.
    std::vector<std::string> both = StringsOf(Call("tag_get_assets", {Strings({"slow", "boss"})}));
    // Sorting keeps the check independent of the order in which the store lists its assets.
    std::sort(both.begin(), both.end());
    EXPECT_EQ(both, (std::vector<std::string>{"thing", "tl_b"}));
    const RValue any = Call("tag_get_asset_ids", {Text("enemy"), Real(-1)});
    // Type -1 switches the filter off, so object 1 and timeline 2 are both found.
    ASSERT_EQ(any.pRefArray->m_length, 2);
    // The type part comes from the -1 argument, not from the asset. All its bits are set, so
    // adding the family bits leaves 0xFFFFFFFF, and such a reference does not tell an object from
    // a timeline.
    EXPECT_EQ(RefTypeOf(any.pRefArray->m_Array[0].v64), 0xFFFFFFFFu);

    // A new tag is made by adding it; twice adds nothing.
    EXPECT_EQ(Call("asset_add_tags", {Text("obj_a"), Text("new")}).val, 1);
    EXPECT_EQ(Call("asset_add_tags", {Text("obj_a"), Text("new")}).val, 0);
    EXPECT_EQ(StringsOf(Call("tag_get_assets", {Text("new")})), (std::vector<std::string>{"obj_a"}));
    // Removing the first of three leaves (third, second).
    Call("asset_add_tags", {Real(0), Strings({"b", "c"}), Real(ASSET_OBJECT)});
    // Asset 0 with ASSET_OBJECT in the call before is the same asset as "obj_a" here, so its tags
    // are now new, b, c.
    EXPECT_EQ(Call("asset_remove_tags", {Text("obj_a"), Text("new")}).val, 1);
    // The last tag moves into the freed place, giving c, b; code must not count on tag order after
    // a removal.
    EXPECT_EQ(StringsOf(Call("asset_get_tags", {Text("obj_a")})), (std::vector<std::string>{"c", "b"}));

    struct Has {
        const char* builtin;
        RValue tags;
        double answer;
    };
    // The object has "enemy" and "boss". An empty list is answered 1 by asset_has_tags, as no tag
    // is missing, and 0 by asset_has_any_tag, as none matches. One absent tag is enough to fail
    // the first, one present tag is enough to pass the second.
    const Has cases[] = {
        {"asset_has_tags", Strings({}), 1},
        {"asset_has_any_tag", Strings({}), 0},
        {"asset_has_tags", Strings({"enemy", "boss"}), 1},
        {"asset_has_tags", Strings({"enemy", "never"}), 0},
        {"asset_has_any_tag", Strings({"never", "boss"}), 1},
        {"asset_has_any_tag", Text("slow"), 0},
    };
    for (const Has& c : cases) EXPECT_EQ(Call(c.builtin, {Text("thing"), c.tags}).val, c.answer) << c.builtin;

    EXPECT_EQ(Call("asset_clear_tags", {Text("thing")}).val, 1);
    EXPECT_TRUE(StringsOf(Call("asset_get_tags", {Text("thing")})).empty());
    // An unknown asset name is no error: reading gives no tags and adding answers 0.
    EXPECT_TRUE(StringsOf(Call("asset_get_tags", {Text("no_such_asset")})).empty());
    EXPECT_EQ(Call("asset_add_tags", {Text("no_such_asset"), Text("x")}).val, 0);
}

TEST_F(AssetTest, TagBuiltInsReportMisuse) {
    StartAssetGame();
    struct Case {
        const char* builtin;
        std::vector<RValue> args;
        const char* message;
    };
    // A bare index such as 1 fits several asset types, so the type argument is required there.
    // With a name it is optional, but it must agree with the asset found: "thing" is an object, so
    // ASSET_ROOM is refused.
    const std::vector<Case> cases = {
        {"tag_get_asset_ids", {Text("enemy")}, "tag_get_asset_ids() - wrong number of arguments"},
        {"asset_has_tags", {Text("thing")}, "asset_has_tags() - wrong number of arguments"},
        {"asset_get_tags", {Real(1)}, "asset_get_tags() - asset type argument is required for numeric asset indexes"},
        {"asset_add_tags",
         {Text("thing"), Text("x"), Real(ASSET_ROOM)},
         "asset_add_tags() - asset 'thing' is a object, but optional asset type argument specified a room"},
    };
    // Only part of the report is compared, so text around the message may change.
    for (const Case& c : cases) EXPECT_NE(ErrorOf(c.builtin, c.args).find(c.message), std::string::npos) << c.message;
    ConsoleCapture::Clear();
    // A number as the tags argument does not raise an error: the answer is 0 and the complaint
    // goes to the console. Its prefix is asset_has_tag, not the name of the built-in called.
    EXPECT_EQ(Call("asset_has_any_tag", {Text("thing"), Real(3)}).val, 0);
    EXPECT_TRUE(ConsoleCapture::Has("asset_has_tag: parameter 2 should be string or array of strings"));
}

TEST_F(AssetTest, WithoutATagsChunkScriptsStillTag) {
    // The game loads without the chunk and the tag store starts empty but usable, so the first
    // added tag is found at once.
    StartAssetGame(false);
    EXPECT_TRUE(StringsOf(Call("tag_get_assets", {Text("enemy")})).empty());
    EXPECT_EQ(Call("asset_add_tags", {Text("thing"), Text("enemy")}).val, 1);
    EXPECT_EQ(StringsOf(Call("tag_get_assets", {Text("enemy")})), (std::vector<std::string>{"thing"}));
}

TEST_F(AssetTest, AnUnknownTagsVersionLeavesTheStoreEmpty) {
    vqgame::GameWriter w;
    // The last argument is the version written into the chunk. Unlike a malformed chunk, an
    // unknown version does not fail the load; it is reported and its tags are skipped.
    vqgame::AddTags(w, {"enemy"}, {{vqgame::TagKey(0, 0), {"enemy"}}}, 2);
    ASSERT_TRUE(StartGame(w));
    EXPECT_TRUE(ConsoleCapture::Has("unknown TAGS_VERSION:2 expected:1"));
    // An asset without an entry in the store gives null, not an empty list.
    EXPECT_EQ(g_TagManager.GetTags(0, 0), nullptr);
}

}  // namespace
