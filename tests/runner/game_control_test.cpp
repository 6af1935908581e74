// The game-control, miscellaneous and unsupported-platform built-ins and their
// registration tables.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/game_header.h"
#include "core/timing_source.h"
#include "runner/game_builtins.h"
#include "runner/game_control_builtins.h"
#include "runner/runner_builtins.h"
#include "save_area.h"
#include "vm/function_registry.h"

namespace {

using Row = std::pair<const char*, int>;

// Checks which built-ins each family registers, with their argument counts and order, and then how
// some of them behave. A test starts with an empty function table, runs one family's Init function
// and reads the table back as rows, which are compared with the lists here position by position.
// Handlers are mostly looked up by name in that same table and called directly, with no script
// running. Their effects are read from the result value, the last error, the console, the global
// game timer or a clock that records sleeps. The table, the timer and the workshop flag are
// global, so they are put back after use.
const std::vector<Row> kMiscExpected = {
    {"event_inherited", 0},
    {"event_perform", 2},
    {"event_perform_async", 2},
    {"event_user", 1},
    {"event_perform_object", 3},
    {"external_define", -1},
    {"external_call", -1},
    {"external_free", 1},
    {"window_handle", 0},
    {"window_device", 0},
    {"window_post_message", 1},
    {"show_debug_message", -1},
    {"show_debug_message_ext", 2},
    {"show_debug_overlay", -1},
    {"is_debug_overlay_open", 0},
    {"show_debug_log", 1},
    {"debug_event", -1},
    {"debug_get_callstack", 0},
    {"gif_add_surface", 3},
    {"gif_save", 2},
    {"gif_save_buffer", 1},
    {"gif_open", -1},
    {"alarm_set", 2},
    {"alarm_get", 1},
    {"variable_global_exists", 1},
    {"variable_global_get", 1},
    {"variable_global_set", 2},
    {"variable_instance_exists", 2},
    {"variable_instance_get", 2},
    {"variable_instance_set", 3},
    {"variable_instance_get_names", 1},
    {"variable_instance_names_count", 1},
    {"variable_struct_exists", 2},
    {"variable_struct_get", 2},
    {"variable_struct_set", 3},
    {"variable_struct_set_pre", 3},
    {"variable_struct_set_post", 3},
    {"variable_struct_get_names", 1},
    {"variable_struct_names_count", 1},
    {"variable_struct_remove", 2},
    {"variable_clone", -1},
    {"variable_get_hash", 1},
    {"struct_exists", 2},
    {"struct_exists_from_hash", 2},
    {"struct_get", 2},
    {"struct_get_from_hash", 2},
    {"struct_set", 3},
    {"struct_set_from_hash", 3},
    {"struct_get_names", 1},
    {"struct_names_count", 1},
    {"struct_remove", 2},
    {"struct_remove_from_hash", 2},
    {"struct_foreach", 2},
    {"static_get", 1},
    {"static_set", 2},
    {"gc_collect", 0},
    {"gc_enable", 1},
    {"gc_is_enabled", 0},
    {"gc_get_stats", 0},
    {"gc_target_frame_time", 1},
    {"gc_get_target_frame_time", 1},
    {"clipboard_has_text", 0},
    {"clipboard_set_text", 1},
    {"clipboard_get_text", 0},
    {"date_current_datetime", 0},
    {"date_create_datetime", 6},
    {"date_valid_datetime", 6},
    {"date_inc_year", 2},
    {"date_inc_month", 2},
    {"date_inc_week", 2},
    {"date_inc_day", 2},
    {"date_inc_hour", 2},
    {"date_inc_minute", 2},
    {"date_inc_second", 2},
    {"date_get_year", 1},
    {"date_get_month", 1},
    {"date_get_week", 1},
    {"date_get_day", 1},
    {"date_get_hour", 1},
    {"date_get_minute", 1},
    {"date_get_second", 1},
    {"date_get_weekday", 1},
    {"date_get_day_of_year", 1},
    {"date_get_hour_of_year", 1},
    {"date_get_minute_of_year", 1},
    {"date_get_second_of_year", 1},
    {"date_year_span", 2},
    {"date_month_span", 2},
    {"date_week_span", 2},
    {"date_day_span", 2},
    {"date_hour_span", 2},
    {"date_minute_span", 2},
    {"date_second_span", 2},
    {"date_compare_datetime", 2},
    {"date_compare_date", 2},
    {"date_compare_time", 2},
    {"date_date_of", 1},
    {"date_time_of", 1},
    {"date_datetime_string", 1},
    {"date_date_string", 1},
    {"date_time_string", 1},
    {"date_days_in_month", 1},
    {"date_days_in_year", 1},
    {"date_leap_year", 1},
    {"date_is_today", 1},
    {"date_set_timezone", 1},
    {"date_get_timezone", 0},
    {"game_set_speed", 2},
    {"game_get_speed", 2},
    {"extension_exists", 1},
    {"extension_get_version", 1},
    {"extension_get_options", 1},
    {"extension_get_option_count", 1},
    {"extension_get_option_names", 1},
    {"extension_get_option_value", 2},
};

// The two prefixes do not mirror each other, so a row cannot be derived from its twin:
// win8_appbar_add_element takes 6 arguments and uwp_appbar_add_element 7, and only the uwp rows
// have a template_add.
const std::vector<Row> kMetroExpected = {
    {"win8_livetile_tile_notification", 4},
    {"win8_livetile_tile_clear", 0},
    {"win8_livetile_badge_notification", 1},
    {"win8_livetile_badge_clear", 0},
    {"win8_livetile_queue_enable", 1},
    {"win8_appbar_enable", 1},
    {"win8_appbar_add_element", 6},
    {"win8_appbar_remove_element", 1},
    {"win8_share_image", 3},
    {"win8_share_screenshot", 2},
    {"win8_share_file", 3},
    {"win8_share_url", 3},
    {"win8_share_text", 3},
    {"win8_settingscharm_add_entry", 2},
    {"win8_settingscharm_add_html_entry", 3},
    {"win8_settingscharm_add_xaml_entry", 4},
    {"win8_settingscharm_set_xaml_property", 4},
    {"win8_settingscharm_get_xaml_property", 3},
    {"win8_settingscharm_remove_entry", 1},
    {"win8_search_enable", 1},
    {"win8_search_disable", 0},
    {"win8_search_add_suggestions", 1},
    {"win8_device_touchscreen_available", 0},
    {"win8_secondarytile_pin", 8},
    {"win8_secondarytile_delete", 1},
    {"win8_secondarytile_badge_notification", 2},
    {"win8_livetile_notification_begin", 1},
    {"win8_livetile_notification_secondary_begin", 2},
    {"win8_livetile_notification_expiry", 1},
    {"win8_livetile_notification_tag", 1},
    {"win8_livetile_notification_text_add", 1},
    {"win8_livetile_notification_image_add", 1},
    {"win8_livetile_notification_end", 0},
    {"uwp_livetile_tile_clear", 0},
    {"uwp_livetile_badge_notification", 1},
    {"uwp_livetile_badge_clear", 0},
    {"uwp_livetile_queue_enable", 1},
    {"uwp_secondarytile_pin", 8},
    {"uwp_secondarytile_delete", 1},
    {"uwp_secondarytile_badge_notification", 2},
    {"uwp_secondarytile_tile_clear", 1},
    {"uwp_secondarytile_badge_clear", 1},
    {"uwp_livetile_notification_begin", 1},
    {"uwp_livetile_notification_secondary_begin", 2},
    {"uwp_livetile_notification_expiry", 1},
    {"uwp_livetile_notification_tag", 1},
    {"uwp_livetile_notification_text_add", 1},
    {"uwp_livetile_notification_image_add", 1},
    {"uwp_livetile_notification_end", 0},
    {"uwp_livetile_notification_template_add", 1},
    {"uwp_appbar_enable", 1},
    {"uwp_appbar_add_element", 7},
    {"uwp_appbar_remove_element", 1},
    {"uwp_device_touchscreen_available", 0},
};

class TablesTest : public SaveAreaTest {
protected:
    // The rows are compared from index 0, so anything left in the table by earlier code would
    // shift them all. The base fixture is set up first and torn down last.
    void SetUp() override {
        SaveAreaTest::SetUp();
        FINALIZE_Code_Function();
    }
    void TearDown() override {
        FINALIZE_Code_Function();
        // The flag changes what InitMiscFunctions registers. Resetting it here rather than in the
        // test also covers a test that an ASSERT ended early.
        g_SteamWorkshop = false;
        SaveAreaTest::TearDown();
    }
    // A row holds only a pointer to the name, not a copy, so use the rows before the table is
    // finalized or filled again.
    static std::vector<Row> Registered() {
        std::vector<Row> rows;
        for (int i = 0; i < the_numb; ++i) rows.emplace_back(the_functions[i].name, the_functions[i].argCount);
        return rows;
    }
    // An ASSERT leaves only this helper, not the calling test. It still has to come first, because
    // the loop indexes both lists by the size of one. Names are compared as text, since the
    // pointers differ.
    static void ExpectRows(const std::vector<Row>& got, const std::vector<Row>& expect) {
        ASSERT_EQ(got.size(), expect.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_STREQ(got[i].first, expect[i].first) << "row " << i;
            EXPECT_EQ(got[i].second, expect[i].second) << expect[i].first;
        }
    }
    // Finds a name only after its family's Init function has run. Otherwise it gives nullptr,
    // which the caller must not call.
    static PFUNC_BUILTIN Handler(const char* name) {
        const int i = Code_Function_Find_BuiltIn(name);
        return i >= 0 ? the_functions[i].routine : nullptr;
    }
    static RValue Real(double d) {
        RValue v{};
        v.kind = VALUE_REAL;
        v.val = d;
        return v;
    }
};

// Records the sleeps asked of the frame loop's clock.
class RecordingClock : public CFrameClock {
public:
    int64_t Now() override { return m_now; }
    void Sleep(int64_t micros) override {
        // Sleeps are added up, so one wait split into several pieces gives the same total, and a
        // total of 0 does not tell a sleep of 0 from no sleep.
        slept += micros;
        m_now += micros;
    }
    int64_t slept = 0;

private:
    int64_t m_now = 0;
};

}  // namespace

// The flex panel family registers first; its own rows are checked with the flex panels.
std::vector<Row> AfterFlexPanelRows(std::vector<Row> rows) {
    // This count has to follow the flex panel family: if a row is added there, the rows cut off
    // below no longer end at the right place.
    constexpr size_t kFlexRows = 68;
    EXPECT_GE(rows.size(), kFlexRows);
    // EXPECT does not stop the function, and ASSERT cannot be used in one that returns a value.
    // This return keeps the indexing and the erase below inside the vector.
    if (rows.size() < kFlexRows) return rows;
    // The first and the last row to be cut, 0 and 67, are checked by name, so a family that moved
    // or changed its length is noticed before its rows are dropped.
    EXPECT_STREQ(rows.front().first, "flexpanel_create_node");
    EXPECT_STREQ(rows[kFlexRows - 1].first, "flexpanel_node_style_set_height");
    rows.erase(rows.begin(), rows.begin() + kFlexRows);
    return rows;
}

TEST_F(TablesTest, MiscellaneousFamilyIsCompleteAndInOrder) {
    InitMiscFunctions();
    ExpectRows(AfterFlexPanelRows(Registered()), kMiscExpected);

    // A workshop game has no external calls.
    FINALIZE_Code_Function();
    // The flag is read while the family registers, so it has to be set before the Init call; the
    // table was emptied just above so that the second run starts at row 0 again.
    g_SteamWorkshop = true;
    InitMiscFunctions();
    std::vector<Row> expect;
    // A search from position 0 that must match there keeps a row unless its name starts with the
    // prefix. That drops external_define, external_call and external_free.
    for (const Row& r : kMiscExpected)
        if (std::string(r.first).rfind("external_", 0) != 0) expect.push_back(r);
    // The full list has 115 rows, less the three external ones. The number is written out, so a
    // row added to the list has to be counted here too.
    ASSERT_EQ(expect.size(), 112u);
    ExpectRows(AfterFlexPanelRows(Registered()), expect);
}

TEST_F(TablesTest, UnsupportedPlatformFamilyAnswersZeroAndSaysSo) {
    InitMetroFunctions();
    ExpectRows(Registered(), kMetroExpected);
    const struct { const char* name; const char* line; } cases[] = {
        {"win8_share_text", "Windows8 functionality not supported"},
        {"uwp_appbar_enable", "Windows UWP functionality not supported"},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so that the count of 1 below covers this call alone.
        ConsoleCapture::Clear();
        RValue result{};
        // Starting from undefined shows that the real kind found afterwards was set by the
        // handler.
        result.kind = VALUE_UNDEFINED;
        // No arguments are passed, although the table gives 3 for win8_share_text: these handlers
        // have to answer without reading any.
        Handler(c.name)(result, nullptr, nullptr, 0, nullptr);
        EXPECT_EQ(KindOf(result), VALUE_REAL);
        EXPECT_EQ(result.val, 0.0);
        EXPECT_EQ(ConsoleCapture::Count(c.line), 1) << c.name;
    }
}

TEST_F(TablesTest, SavedGameRowsFollowGameRestartInTheGameFamily) {
    InitGameFunctions();
    // The rows are checked relative to game_restart, so built-ins registered before it may change
    // without touching this test.
    const int restart = Code_Function_Find_BuiltIn("game_restart");
    ASSERT_GE(restart, 0);
    const std::vector<Row> expect = {
        {"game_load", 1},   {"game_save", 1}, {"game_save_buffer", 1},         {"game_load_buffer", 1},
        {"game_change", 2}, {"sleep", 1},     {"scheduler_resolution_set", 1}, {"scheduler_resolution_get", 0},
    };
    // Keeps the loop inside the table: with game_restart at index 10, the eight rows are 11 to 18
    // and the table needs at least 19 entries.
    ASSERT_LE(restart + 1 + static_cast<int>(expect.size()), the_numb);
    std::vector<Row> got;
    for (size_t i = 0; i < expect.size(); ++i) {
        const auto& f = the_functions[restart + 1 + static_cast<int>(i)];
        got.emplace_back(f.name, f.argCount);
    }
    ExpectRows(got, expect);
}

TEST_F(TablesTest, GameSpeedSetAndGet) {
    const double saved = g_GameTimer.GetFrameRate();
    const bool savedFixed = g_GameTimer.IsFixedRate();
    InitMiscFunctions();
    PFUNC_BUILTIN set = Handler("game_set_speed");
    PFUNC_BUILTIN get = Handler("game_get_speed");
    RValue result{};
    // Type 0 gives frames per second and type 1 microseconds per frame, so 30 of type 1 becomes
    // 1000000 / 30, about 33333.3 frames a second. The order matters: the last case expects 0
    // because the case before it left the rate at 0.
    const struct { double speed; int type; double rate; } cases[] = {
        {60, 0, 60}, {30, 1, 1000000.0 / 30}, {0, 0, 0}, {45, 7, 0},  // an unknown type changes nothing
    };
    for (const auto& c : cases) {
        RValue args[2] = {Real(c.speed), Real(c.type)};
        set(result, nullptr, nullptr, 2, args);
        EXPECT_DOUBLE_EQ(g_GameTimer.GetFrameRate(), c.rate) << c.speed << " type " << c.type;
    }
    g_GameTimer.SetFrameRate(60);
    g_GameTimer.SetFixedRate(true);
    // The getter takes its type from the first argument, while the setter has it in the second.
    // The 99 is no known type, so the right answer shows that the second argument is not used for
    // it.
    RValue type1[2] = {Real(1), Real(99)};
    get(result, nullptr, nullptr, 2, type1);
    EXPECT_DOUBLE_EQ(result.val, 1000000.0 / 60);
    RValue type0[2] = {Real(0), Real(0)};
    get(result, nullptr, nullptr, 2, type0);
    EXPECT_DOUBLE_EQ(result.val, 60);

    // Negative speed: the error, and the rate stays.
    RValue back[2] = {Real(-1), Real(0)};
    set(result, nullptr, nullptr, 2, back);
    EXPECT_EQ(LastError(), "game_set_speed() - game time can't run backwards");
    EXPECT_DOUBLE_EQ(g_GameTimer.GetFrameRate(), 60);
    // The checks above are EXPECTs, so a failed one still gets here and the global timer is
    // restored for later tests.
    g_GameTimer.SetFrameRate(saved);
    g_GameTimer.SetFixedRate(savedFixed);
}

TEST_F(TablesTest, ExtensionCallsCheckTheirArgumentCountFirst) {
    InitMiscFunctions();
    RValue result{};
    // The unset kind is a marker: finding it unchanged after the call shows that the handler
    // returned before it wrote a result.
    result.kind = VALUE_UNSET;
    Handler("extension_exists")(result, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(LastError(), "extension_exists() - requires one argument to be passed in");
    EXPECT_EQ(KindOf(result), VALUE_UNSET);
    RValue one = Real(1);
    // One argument where two are needed. The different message also shows that this is a new
    // error, not the one left by the call before.
    Handler("extension_get_option_value")(result, nullptr, nullptr, 1, &one);
    EXPECT_EQ(LastError(), "extension_get_option_value() - requires two arguments to be passed in");
    EXPECT_EQ(KindOf(result), VALUE_UNSET);
}

TEST_F(TablesTest, SleepIsCappedAtThreeSecondsAndSchedulerAnswersMinusOne) {
    RecordingClock clock;
    CFrameClock* previous = Timing_SetFrameClock(&clock);
    RValue result{};
    // The argument is in milliseconds and the clock counts microseconds: 20 becomes 20000, 5000
    // would be 5000000 and is cut to 3000000, and a negative time adds no sleep.
    const struct { double ms; int64_t slept; } cases[] = {{5000, 3000000}, {20, 20000}, {-5, 0}};
    for (const auto& c : cases) {
        clock.slept = 0;
        RValue arg = Real(c.ms);
        F_Sleep(result, nullptr, nullptr, 1, &arg);
        EXPECT_EQ(clock.slept, c.slept) << c.ms;
    }
    // The clock is a local variable, so the global must stop pointing at it before the test
    // returns.
    Timing_SetFrameClock(previous);
    F_SchedulerResolutionGet(result, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(result.val, -1.0);
}
