// The global built-in variables: their fixed ids, and reads and writes from
// assembled code and through the registry, with the edge cases of each family.
#include "variable_fixture.h"

#include "audio/audio_bus_builtins.h"
#include "core/console.h"
#include "core/ref_names.h"
#include "instance/event_dispatch.h"
#include "instance/events.h"
#include "platform/input_state.h"
#include "room/room_table.h"
#include "core/timing_source.h"
#include "io/file_dirs.h"

#include <cmath>
#include <string>

namespace {

using namespace varfix;

// The global built-ins in id order, from g_nStartGlobalVariables upwards.
const char* const kGlobalOrder[] = {
    "argument_relative", "argument", "argument0", "argument1", "argument2", "argument3", "argument4", "argument5",
    "argument6", "argument7", "argument8", "argument9", "argument10", "argument11", "argument12", "argument13",
    "argument14", "argument15", "argument_count", "debug_mode", "pointer_invalid", "pointer_null", "undefined", "NaN",
    "infinity", "room", "room_first", "room_last", "transition_kind", "transition_steps", "score", "lives", "health",
    "game_id", "game_display_name", "game_project_name", "game_save_id", "working_directory", "temp_directory",
    "cache_directory", "program_directory", "instance_count", "instance_id", "room_width", "room_height",
    "room_caption", "room_speed", "room_persistent", "view_enabled", "view_current", "view_visible", "view_xview",
    "view_yview", "view_wview", "view_hview", "view_xport", "view_yport", "view_wport", "view_hport", "view_angle",
    "view_hborder", "view_vborder", "view_hspeed", "view_vspeed", "view_object", "view_surface_id", "view_camera",
    "mouse_x", "mouse_y", "mouse_button", "mouse_lastbutton", "keyboard_key", "keyboard_lastkey",
    "keyboard_lastchar", "keyboard_string", "cursor_sprite", "show_score", "show_lives", "show_health",
    "caption_score", "caption_lives", "caption_health", "fps", "fps_real", "current_time", "current_year",
    "current_month", "current_day", "current_weekday", "current_hour", "current_minute", "current_second",
    "event_type", "event_number", "event_object", "event_action", "error_occurred", "error_last",
    "application_surface", "font_texture_page_size", "audio_bus_main",
    // the platform's, rollback's and the live wallpaper's
    "os_type", "os_device", "os_version", "os_browser", "browser_width", "browser_height", "rollback_current_frame",
    "rollback_confirmed_frame", "rollback_event_id", "rollback_event_param", "rollback_game_running",
    "rollback_api_server", "wallpaper_config", "wallpaper_subscription_data",
};

int g_noMoreLives = 0;
int g_noMoreHealth = 0;
void CountNoMoreLives(CInstance*, CInstance*) { ++g_noMoreLives; }
void CountNoMoreHealth(CInstance*, CInstance*) { ++g_noMoreHealth; }

// Tests reach a variable by two routes: Run, WriteThenRead and Read go through assembled code,
// while Get and Set call the registry's routines directly. The saved members hold process-wide
// values that the tests overwrite, so that TearDown can put them back.
class GlobalVarsTest : public VariableTest {
protected:
    void SetUp() override {
        // The base set-up comes first, since the lookups on the next line need a filled registry.
        // The ids go into m_symbols so that assembled code can name a variable, as in
        // builtin.score.
        VariableTest::SetUp();
        for (const char* name : kGlobalOrder) m_symbols[name] = Variable_BuiltIn_Find(name);
        m_savedScore = Score;
        m_savedLives = Lives;
        m_savedHealth = Health;
        m_savedRate = g_GameTimer.m_FPS;
        IO_State_Reset();
    }
    void TearDown() override {
        Score = m_savedScore;
        Lives = m_savedLives;
        Health = m_savedHealth;
        g_GameTimer.m_FPS = m_savedRate;
        Transition_Kind = 0;
        Event_ClearHandlers();
        IO_State_Reset();
        VariableTest::TearDown();
    }

    // Runs "push.d <value>; store into <target>; read <read>; return it".
    Outcome WriteThenRead(const std::string& target, double value, const std::string& read) {
        // The value goes on the stack as a double and conv.d.v wraps it, because pop.v.v takes a
        // variable-typed value. Target and read may be several instructions, so an indexed access
        // brings its own push.i. Tests that care just about the write pass push.d 0 as the read,
        // which leaves a value for ret.v.
        return Run("push.d " + Text(value) + "\nconv.d.v\n" + target + "\n" + read + "\nret.v", Loop::Release);
    }
    Outcome Read(const std::string& read) { return Run(read + "\nret.v", Loop::Release); }

    static std::string Text(double d) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.17g", d);
        return buf;
    }

    // Calls a built-in's getter or setter directly (strings have no pool here).
    RValue Get(const char* name, int index = ARRAY_INDEX_NO_INDEX) {
        RValue v{};
        v.kind = VALUE_UNDEFINED;
        EXPECT_TRUE(builtin_variables[Variable_BuiltIn_Find(name)].f_getroutine(a, index, &v)) << name;
        return v;
    }
    bool Set(const char* name, RValue value, int index = ARRAY_INDEX_NO_INDEX) {
        // The result is the setter's own, and f_canset is not looked at, so this is meant for
        // writable rows. The setter gets the address of the parameter, not of the caller's
        // variable; callers still free their own string afterwards.
        return builtin_variables[Variable_BuiltIn_Find(name)].f_setroutine(a, index, &value);
    }

    int32_t m_savedScore = 0, m_savedLives = 0;
    double m_savedHealth = 0, m_savedRate = 0;
};

std::string TextOf(RValue& v) {
    // The text is copied out before the value is released, since the record may go away with its
    // last reference. The argument is used up by this: the caller must not read its string
    // afterwards.
    std::string out = KindOf(v) == VALUE_STRING && v.pRefString != nullptr ? v.pRefString->m_thing : "<not a string>";
    FREE_RValue(&v);
    return out;
}

TEST_F(GlobalVarsTest, EveryGlobalBuiltInHasItsFixedId) {
    // The fixture's registry ends in one test variable after the global ones.
    ASSERT_EQ(builtin_numb - g_nStartGlobalVariables - 1, static_cast<int32_t>(std::size(kGlobalOrder)));
    // The table index is the offset from g_nStartGlobalVariables: argument_relative is at +0,
    // argument at +1, argument0 at +2. A name inserted in the middle shifts the ones after it.
    for (size_t i = 0; i < std::size(kGlobalOrder); ++i)
        EXPECT_EQ(Variable_BuiltIn_Find(kGlobalOrder[i]), g_nStartGlobalVariables + static_cast<int32_t>(i))
            << kGlobalOrder[i];
    EXPECT_EQ(Variable_BuiltIn_Find("argument"), g_nStartGlobalVariables + 1);
    // Read-only rows have no setter; writable ones do.
    EXPECT_FALSE(builtin_variables[Variable_BuiltIn_Find("instance_count")].f_canset);
    EXPECT_FALSE(builtin_variables[Variable_BuiltIn_Find("os_type")].f_canset);
    EXPECT_TRUE(builtin_variables[Variable_BuiltIn_Find("transition_steps")].f_canset);
    EXPECT_TRUE(builtin_variables[Variable_BuiltIn_Find("view_camera")].f_canset);
}

// Integer fields round to the nearest, halves to even.
struct RoundCase {
    double written;
    double stored;
};
TEST_F(GlobalVarsTest, ScoreRoundsHalvesToEven) {
    // The ties tell the rounding rules apart: 2.5 gives 2 where rounding halves away from zero
    // would give 3, and 3.5 gives 4 where truncation would give 3. The first element spells out
    // RoundCase because the list's type is deduced from it.
    for (RoundCase c : {RoundCase{2.5, 2}, {3.5, 4}, {-2.5, -2}, {2.4999, 2}, {7, 7}}) {
        Outcome out = WriteThenRead("pop.v.v builtin.score", c.written, "push.v builtin.score");
        ASSERT_EQ(out.error, "") << c.written;
        EXPECT_EQ(out.result.val, c.stored) << c.written;
        EXPECT_EQ(Score, static_cast<int32_t>(c.stored));
    }
}

TEST_F(GlobalVarsTest, TransitionKindAlwaysReadsBackZero) {
    Outcome out = WriteThenRead("pop.v.v builtin.transition_kind", 5, "push.v builtin.transition_kind");
    ASSERT_EQ(out.error, "");
    EXPECT_EQ(out.result.val, 0);
    EXPECT_EQ(Transition_Kind, 0);
}

TEST_F(GlobalVarsTest, RoomSpeedChecksTheRoundedValueAndSetsTheValueItself) {
    // 0.6 rounds to 1, which passes the test for being above 0, and the unrounded 0.6 is then
    // stored. 0.4 rounds to 0 and is refused before the store, which is why the timer still holds
    // 0.6 after the error.
    ASSERT_EQ(WriteThenRead("pop.v.v builtin.room_speed", 0.6, "push.d 0").error, "");
    EXPECT_DOUBLE_EQ(g_GameTimer.m_FPS, 0.6);

    Outcome low = WriteThenRead("pop.v.v builtin.room_speed", 0.4, "push.d 0");
    EXPECT_NE(low.error.find("Trying to set the room speed to a value <= 0."), std::string::npos) << low.error;
    EXPECT_DOUBLE_EQ(g_GameTimer.m_FPS, 0.6);  // unchanged
}

TEST_F(GlobalVarsTest, LivesAndHealthRaiseTheirEventsOnlyWhenTheyRunOut) {
    // a (obj_parent) and b (obj_child, inheriting) are active; c is deactivated.
    Event_SetHandler(0, EVENT_OTHER, 6, CountNoMoreLives);
    Event_SetHandler(0, EVENT_OTHER, 9, CountNoMoreHealth);
    struct LivesCase {
        double from, to;
        int raisedPerInstance;
    };
    // The event depends on crossing from above 0 to 0 or below, after rounding. 1 to 0 crosses; 0
    // to -1 was already out; 3 to 2 has some left; 2 to 0.4 crosses because 0.4 is stored as 0.
    for (LivesCase c : {LivesCase{1, 0, 1}, {0, -1, 0}, {3, 2, 0}, {2, 0.4, 1}}) {
        Lives = static_cast<int32_t>(c.from);
        g_noMoreLives = 0;
        ASSERT_EQ(WriteThenRead("pop.v.v builtin.lives", c.to, "push.d 0").error, "");
        EXPECT_EQ(g_noMoreLives, 2 * c.raisedPerInstance) << c.from << " -> " << c.to;
    }
    // Health is compared as it stands, so 10 to 0.25 raises nothing, where the same 0.25 written
    // to lives would round to 0 and count as running out.
    for (LivesCase c : {LivesCase{0.5, 0, 1}, {0, -5, 0}, {10, 0.25, 0}}) {
        Health = c.from;
        g_noMoreHealth = 0;
        Outcome out = WriteThenRead("pop.v.v builtin.health", c.to, "push.v builtin.health");
        ASSERT_EQ(out.error, "");
        EXPECT_EQ(out.result.val, c.to);  // not rounded
        EXPECT_EQ(g_noMoreHealth, 2 * c.raisedPerInstance) << c.from << " -> " << c.to;
    }
}

TEST_F(GlobalVarsTest, ViewIndexOutsideTheEightViewsNamesViewZero) {
    // view 3 := 7 and view 0 := 11 through indexed and plain writes.
    ASSERT_EQ(Run("push.d 7\nconv.d.v\npush.i 3\npop.v.v builtin.view_xview[]\n"
                  "push.d 11\nconv.d.v\npop.v.v builtin.view_xview\nexit.i",
                  Loop::Release)
                  .error,
              "");
    EXPECT_EQ(m_room.m_Views[3]->xview, 7.0f);
    EXPECT_EQ(m_room.m_Views[0]->xview, 11.0f);
    // Views 0 and 3 hold different values, 11 and 7, so that a fall-back from 9 or -1 to the wrong
    // view would be seen.
    EXPECT_EQ(Read("push.i 9\npush.v builtin.view_xview[]").result.val, 11);
    EXPECT_EQ(Read("push.i -1\npush.v builtin.view_xview[]").result.val, 11);
    EXPECT_EQ(Read("push.v builtin.view_xview").result.val, 11);
    EXPECT_EQ(Read("push.i 3\npush.v builtin.view_xview[]").result.val, 7);
    // Ports are integers (rounded), areas 32-bit floats.
    ASSERT_EQ(WriteThenRead("push.i 2\npop.v.v builtin.view_wport[]", 100.5, "push.i 2\npush.v builtin.view_wport[]")
                  .result.val,
              100);
    // 0.1 has no exact 32-bit form, so the value comes back as the nearest float widened to
    // double, about 0.10000000149. Comparing with plain 0.1 would fail.
    EXPECT_EQ(WriteThenRead("pop.v.v builtin.view_angle", 0.1, "push.v builtin.view_angle").result.val,
              static_cast<double>(0.1f));

    // With no room: reads give -1 (view_camera 0) and writes change nothing.
    Run_Room = nullptr;
    EXPECT_EQ(Read("push.v builtin.view_xview").result.val, -1);
    EXPECT_EQ(Read("push.v builtin.view_camera").result.val, 0);
    EXPECT_EQ(Read("push.v builtin.room_width").result.val, -1);
    EXPECT_EQ(Read("push.v builtin.instance_count").result.val, -1);
    EXPECT_EQ(WriteThenRead("pop.v.v builtin.room_width", 5, "push.d 0").error, "");
    Run_Room = &m_room;
    EXPECT_EQ(m_room.m_width, 640);
}

TEST_F(GlobalVarsTest, InstanceIdWalksTheActiveListAndGivesNooneBeyondIt) {
    // The fixture's room lists a, b and c (c flagged deactivated, still listed).
    Outcome count = Read("push.v builtin.instance_count");
    // c is counted although it is deactivated, because it is still on the list. Index 2 is
    // therefore the last valid one, and index 3 below is the first past the end.
    ASSERT_EQ(count.result.val, 3);
    Outcome second = Read("push.i 1\npush.v builtin.instance_id[]");
    ASSERT_EQ(KindOf(second.result), VALUE_REF);
    EXPECT_EQ(static_cast<uint64_t>(second.result.v64), (uint64_t{REFID_INSTANCE} << 32) | 100002u);
    for (const char* access : {"push.i 3\npush.v builtin.instance_id[]", "push.i -1\npush.v builtin.instance_id[]"}) {
        Outcome past = Read(access);
        // 0xFFFFFFFC is -4 as an unsigned 32-bit number. The literal is unsigned so that it fills
        // just the lower half; a sign-extended -4 would overwrite the kind bits.
        EXPECT_EQ(static_cast<uint64_t>(past.result.v64), (uint64_t{REFID_INSTANCE} << 32) | 0xFFFFFFFCu) << access;
    }
}

TEST_F(GlobalVarsTest, RoomWritesGoThroughTheRoomRequest) {
    const int room = Room_Add();
    ASSERT_GE(room, 0);
    Outcome out = WriteThenRead("pop.v.v builtin.room", room, "push.d 0");
    EXPECT_EQ(out.error, "");
    EXPECT_EQ(New_Room, room);

    // The request is cleared so that the check on New_Room below sees what the second write did.
    // An index 50 above the new room's is not in the table, so that write raises the error and
    // turns the request into ROOM_ABORTGAME.
    New_Room = ROOM_NONE;
    Outcome missing = WriteThenRead("pop.v.v builtin.room", room + 50, "push.d 0");
    EXPECT_NE(missing.error.find("Unexisting room number: " + std::to_string(room + 50)), std::string::npos)
        << missing.error;
    EXPECT_EQ(New_Room, ROOM_ABORTGAME);
    New_Room = ROOM_NONE;
    Room_Init();
}

TEST_F(GlobalVarsTest, ClockReadsWholeMillisecondsAndCalendarFieldsInRange) {
    const double t = Read("push.v builtin.current_time").result.val;
    EXPECT_EQ(t, std::floor(t));
    EXPECT_GE(t, 0);
    const double month = Read("push.v builtin.current_month").result.val;
    EXPECT_GE(month, 1);
    EXPECT_LE(month, 12);
    EXPECT_GE(Read("push.v builtin.current_year").result.val, 2000);
}

TEST_F(GlobalVarsTest, ConstantsHaveTheirKindsAndBits) {
    RValue nan = Read("push.v builtin.NaN").result;
    uint64_t bits;
    // NaN compares unequal to itself, so the bits are copied out and compared as an integer. This
    // also fixes the sign and payload, which std::isnan would let through.
    std::memcpy(&bits, &nan.val, sizeof bits);
    EXPECT_EQ(bits, 0x7FF8000000000000ull);
    RValue invalid = Read("push.v builtin.pointer_invalid").result;
    EXPECT_EQ(KindOf(invalid), VALUE_PTR);
    EXPECT_EQ(reinterpret_cast<intptr_t>(invalid.ptr), -1);
    EXPECT_TRUE(std::isinf(Read("push.v builtin.infinity").result.val));
    EXPECT_EQ(KindOf(Read("push.v builtin.undefined").result), VALUE_UNDEFINED);
    RValue page = Read("push.v builtin.font_texture_page_size").result;
    EXPECT_EQ(KindOf(page), VALUE_INT64);
}

TEST_F(GlobalVarsTest, InputRowsKeepOnlyWhatTheInputLayerStores) {
    // Buttons 1..5 are stored; 0 leaves the button as it was.
    ASSERT_EQ(WriteThenRead("pop.v.v builtin.mouse_button", 2, "push.v builtin.mouse_button").result.val, 2);
    EXPECT_EQ(WriteThenRead("pop.v.v builtin.mouse_button", 0, "push.v builtin.mouse_button").result.val, 2);
    EXPECT_EQ(WriteThenRead("pop.v.v builtin.mouse_button", 6, "push.v builtin.mouse_button").result.val, 2);

    RValue s{};
    s.kind = VALUE_UNDEFINED;
    ZZCreateString(&s, "\xC3\xA9t\xC3\xA9");
    ASSERT_TRUE(Set("keyboard_string", s));
    ASSERT_TRUE(Set("keyboard_lastchar", s));
    FREE_RValue(&s);
    RValue typed = Get("keyboard_string");
    EXPECT_EQ(TextOf(typed), "\xC3\xA9t\xC3\xA9");
    EXPECT_STREQ(KeyboardGetUIset(), "\xC3\xA9t\xC3\xA9");
    RValue last = Get("keyboard_lastchar");
    // 0xC3 taken as a code point is U+00C3, and UTF-8 writes that as 110 00011 and 10 000011, the
    // bytes C3 83.
    EXPECT_EQ(TextOf(last), "\xC3\x83");  // the first byte, 0xC3, as a character
    // A number written to keyboard_string empties it and hands its text on.
    ASSERT_TRUE(Set("keyboard_string", Num(12)));
    RValue emptied = Get("keyboard_string");
    EXPECT_EQ(TextOf(emptied), "");
    EXPECT_STREQ(KeyboardGetUIset(), "12");
}

TEST_F(GlobalVarsTest, CaptionsAndTheLastErrorShareTheWrittenString) {
    RValue s{};
    s.kind = VALUE_UNDEFINED;
    ZZCreateString(&s, "Points: ");
    // The pointer is kept to compare identity: equal text would also pass if the setter or getter
    // made a copy.
    RefString* record = s.pRefString;
    ASSERT_TRUE(Set("caption_score", s));
    EXPECT_EQ(Score_Caption, record);
    RValue read = Get("caption_score");
    EXPECT_EQ(read.pRefString, record);
    EXPECT_EQ(TextOf(read), "Points: ");
    FREE_RValue(&s);

    RefString* const savedError = Display_Error_Message;
    // The extra count keeps the old message alive while the setter puts another in its place.
    // Without it the pointer restored at the end could refer to a freed record.
    if (savedError != nullptr) savedError->Inc();
    ASSERT_TRUE(Set("error_last", Num(3)));  // kept as its text
    RValue err = Get("error_last");
    EXPECT_EQ(TextOf(err), "3");
    // 0.5 is true here, unlike a value rounded half to even, which would turn it into 0; 0.49 is
    // the near miss on the other side.
    ASSERT_TRUE(Set("error_occurred", Num(0.5)));
    EXPECT_TRUE(Display_Error_Occurred);
    ASSERT_TRUE(Set("error_occurred", Num(0.49)));
    EXPECT_FALSE(Display_Error_Occurred);
    if (Display_Error_Message != nullptr) Display_Error_Message->Dec();
    Display_Error_Message = savedError;
}

TEST_F(GlobalVarsTest, RoomCaptionIsCopiedAndTheMainBusIsOneStruct) {
    RValue s{};
    s.kind = VALUE_UNDEFINED;
    ZZCreateString(&s, "Level 1");
    ASSERT_TRUE(Set("room_caption", s));
    // Freeing the written string before looking at the room shows that m_caption is a copy of its
    // own.
    FREE_RValue(&s);
    ASSERT_NE(m_room.m_caption, nullptr);
    EXPECT_STREQ(m_room.m_caption, "Level 1");
    RValue caption = Get("room_caption");
    EXPECT_EQ(TextOf(caption), "Level 1");
    ASSERT_TRUE(Set("room_caption", Num(1)));  // not a string: no caption
    EXPECT_EQ(m_room.m_caption, nullptr);

    RValue bus = Get("audio_bus_main");
    ASSERT_EQ(KindOf(bus), VALUE_OBJECT);
    EXPECT_EQ(bus.pObj, Get("audio_bus_main").pObj);
    AudioBusStructManager::Reset();
}

TEST_F(GlobalVarsTest, DirectoriesEndInOneSlash) {
    RValue program = Get("program_directory");
    const std::string dir = TextOf(program);
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
    EXPECT_NE(dir.substr(0, dir.size() - 1).back(), '/');
    MakeTempDir();
    RValue temp = Get("temp_directory");
    ASSERT_EQ(KindOf(temp), VALUE_STRING);
    const std::string tempDir = TextOf(temp);
    FREE_RValue(&temp);
    // Two characters are needed for the index below: with a size of 1, size() - 2 would wrap round
    // to a huge unsigned number.
    ASSERT_GE(tempDir.size(), 2u);
    EXPECT_EQ(tempDir.back(), '/');
    EXPECT_NE(tempDir[tempDir.size() - 2], '/');
}

}  // namespace
