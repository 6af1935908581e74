// The display and window built-ins as scripts call them by name: the settings
// they keep, the clamps, and the fixed answers of a full-screen view.
#include "builtin_test_helpers.h"

#include "core/builtin_call.h"
#include "core/frame_loop_state.h"
#include "core/game_globals.h"
#include "core/game_header.h"
#include "core/ref_string.h"
#include "core/timing_source.h"
#include "graphics/display_builtins.h"
#include "graphics/graphics_state.h"
#include "platform/platform_variables.h"
#include "room/window_colour.h"
#include "room/window_views.h"
#include "vm/function_registry.h"

#include <string>

namespace {

class DisplayBuiltinsTest : public ::testing::Test {
protected:
    // Order matters: the function registry and the display settings are cleared first, then the
    // built-ins are registered, so that Handler can find them by name. The four globals are saved
    // because they outlive a test, and TearDown writes them back.
    void SetUp() override {
        FINALIZE_Code_Function();
        DisplaySettings_Reset();
        InitDisplayFunctions();
        m_savedMethod = g_FrameTimingMethod;
        m_savedMargin = g_SleepMargin;
        m_savedVersion = g_wadVersion;
        m_savedColour = g_WindowColour;
    }
    void TearDown() override {
        FINALIZE_Code_Function();
        DisplaySettings_Reset();
        g_FrameTimingMethod = m_savedMethod;
        g_SleepMargin = m_savedMargin;
        g_wadVersion = m_savedVersion;
        g_WindowColour = m_savedColour;
        GR_Window_Set_Caption(nullptr, false);
    }

    // Goes from name to id and from id to routine, the way a script's call by name is resolved.
    // EXPECT_GE reports an unknown name without ending the test.
    static PFUNC_BUILTIN Handler(const char* name) {
        const int id = Code_Function_Find_BuiltIn(name);
        EXPECT_GE(id, 0) << name;
        PFUNC_BUILTIN routine = nullptr;
        const char* n = nullptr;
        int count = 0;
        Code_Function_GET_the_function(id, &n, &routine, &count);
        return routine;
    }
    // The result passes to the caller, so a string or array that comes back has to be freed with
    // FREE_RValue.
    static RValue Run(const char* name, std::vector<RValue> args = {}) { return CallBuiltin(Handler(name), args, name); }
    // Reads val whatever the kind is. Results held as integers are read from Run through v32 or
    // v64 instead.
    static double Real(const char* name, std::vector<RValue> args = {}) { return Run(name, std::move(args)).val; }

    int32_t m_savedMethod = 1, m_savedMargin = 10, m_savedVersion = 0;
    uint32_t m_savedColour = 0;
};

TEST_F(DisplayBuiltinsTest, TimingMethodAcceptsOnlyItsThreeValues) {
    // A known starting value, so that the refused 3 shows as an unchanged 1.
    g_FrameTimingMethod = 1;
    Run("display_set_timing_method", {Num(3)});
    EXPECT_EQ(Real("display_get_timing_method"), 1);
    Run("display_set_timing_method", {Num(2)});
    EXPECT_EQ(Real("display_get_timing_method"), 2);
    // The setting reaches the game timer as well: method 2 leaves it without a fixed rate and
    // method 0 gives it one.
    EXPECT_FALSE(g_GameTimer.IsFixedRate());
    Run("display_set_timing_method", {Num(0)});
    EXPECT_TRUE(g_GameTimer.IsFixedRate());
}

TEST_F(DisplayBuiltinsTest, SleepMarginReadsBackUnsigned) {
    Run("display_set_sleep_margin", {Num(-1)});
    // The margin is read back as an unsigned 32-bit number, so -1 becomes 2^32 - 1 = 4294967295.
    EXPECT_EQ(Real("display_get_sleep_margin"), 4294967295.0);
    Run("display_set_sleep_margin", {Num(12)});
    EXPECT_EQ(Real("display_get_sleep_margin"), 12.0);
}

TEST_F(DisplayBuiltinsTest, LevelsAndFractionsAreClampedToZeroOne) {
    struct Case {
        const char* set;
        const char* get;
        double value, stored;
    };
    // Values outside 0 to 1 are pulled to the nearer end, 2 to 1 and -1 to 0, while 0.25 passes
    // through unchanged.
    const Case cases[] = {
        {"draw_set_swf_aa_level", "draw_get_swf_aa_level", 2, 1},
        {"draw_set_swf_aa_level", "draw_get_swf_aa_level", -1, 0},
        {"draw_set_svg_aa_level", "draw_get_svg_aa_level", 0.25, 0.25},
        {"vector_sprite_cache_prune_fraction", "vector_sprite_cache_get_prune_fraction", 5, 1},
    };
    for (const Case& c : cases) {
        Run(c.set, {Num(c.value)});
        EXPECT_EQ(Real(c.get), c.stored) << c.set << " " << c.value;
    }
}

TEST_F(DisplayBuiltinsTest, VectorCacheSettingsAndAnEmptyCache) {
    Run("vector_sprite_cache_limit", {Num(1000)});
    RValue limit = Run("vector_sprite_cache_get_limit");
    // The kind is checked as well as the number, because v32 means something only for an int32
    // result.
    EXPECT_EQ(limit.kind & KIND_MASK, static_cast<uint32_t>(VALUE_INT32));
    EXPECT_EQ(limit.v32, 1000);
    Run("vector_sprite_cache_prune_age", {Num(77)});
    EXPECT_EQ(Run("vector_sprite_cache_get_prune_age").v32, 77);
    RValue age = Run("vector_sprite_cache_get_oldest_entry_age");
    EXPECT_EQ(age.kind & KIND_MASK, static_cast<uint32_t>(VALUE_INT64));
    // With no entries there is no oldest one, and the age is then -1 as an int64.
    EXPECT_EQ(age.v64, -1);
    EXPECT_EQ(Run("vector_sprite_cache_get_used").v32, 0);
}

TEST_F(DisplayBuiltinsTest, WindowColourCursorAndFixedAnswers) {
    Run("window_set_colour", {Num(0x123456)});
    EXPECT_EQ(Real("window_get_colour"), 0x123456);
    // The global keeps an opaque top byte that the getter strips: 0x123456 is stored as
    // 0xFF123456.
    EXPECT_EQ(g_WindowColour, 0xFF123456u);
    // A top byte given by the script is dropped too, so 0xFF00FF00 reads back as 0x00FF00.
    Run("window_set_color", {Num(0xFF00FF00)});
    EXPECT_EQ(Real("window_get_color"), 0x00FF00);
    Run("window_set_cursor", {Num(3)});
    EXPECT_EQ(gMainWindowCursor, 3);
    // The getter does not follow the setter: the 3 is kept in gMainWindowCursor, yet the script is
    // answered 0.
    EXPECT_EQ(Real("window_get_cursor"), 0);
    struct Fixed {
        const char* name;
        double value;
    };
    // These answers hold without any setup, since none of the calls depends on a setting made
    // above.
    for (const Fixed& f : {Fixed{"window_get_fullscreen", 1}, Fixed{"window_get_showborder", 1},
                           Fixed{"window_get_visible", 1}, Fixed{"window_get_stayontop", 0}, Fixed{"window_get_x", 0},
                           Fixed{"window_get_borderless_fullscreen", 0}, Fixed{"display_mouse_get_x", 0},
                           Fixed{"window_mouse_get_delta_y", 0}})
        EXPECT_EQ(Real(f.name), f.value) << f.name;
    // Window and display width both come from this one global.
    g_DeviceWidth = 320;
    EXPECT_EQ(Real("window_get_width"), 320);
    EXPECT_EQ(Real("display_get_width"), 320);
    RValue locked = Run("window_mouse_get_locked");
    EXPECT_EQ(locked.kind & KIND_MASK, static_cast<uint32_t>(VALUE_BOOL));
    EXPECT_EQ(locked.val, 0.0);
    RValue rects = Run("window_get_visible_rects", {Num(0), Num(0), Num(10), Num(10)});
    // Numbers also returns an empty list for a value that is no array, so the kind has to be
    // checked before the emptiness means anything.
    EXPECT_EQ(rects.kind & KIND_MASK, static_cast<uint32_t>(VALUE_ARRAY));
    EXPECT_TRUE(Numbers(rects).empty());
    FREE_RValue(&rects);
}

TEST_F(DisplayBuiltinsTest, CaptionChangesOnlyForGameDataVersionsTwoAndThree) {
    // Set directly rather than through the script call, so that the version check cannot stop it.
    GR_Window_Set_Caption("before", false);
    // With version 1 the script call is ignored and "before" stays.
    g_wadVersion = 1;
    RValue text{};
    ZZCreateString(&text, "after");
    Run("window_set_caption", {text});
    RValue caption = Run("window_get_caption");
    EXPECT_STREQ(caption.pRefString->Get(), "before");
    // Each caption read is a value of its own and is released before the variable is used again.
    FREE_RValue(&caption);
    g_wadVersion = 2;
    Run("window_set_caption", {text});
    caption = Run("window_get_caption");
    EXPECT_STREQ(caption.pRefString->Get(), "after");
    FREE_RValue(&caption);
    // The same text value served both calls and still belongs to the test, so it is freed once,
    // here.
    FREE_RValue(&text);
}

TEST_F(DisplayBuiltinsTest, DrawEventSwitchAndReset) {
    // The fixture does not save this switch, so the test puts it back itself.
    const bool saved = Draw_Automatic;
    Run("draw_enable_drawevent", {Num(0)});
    EXPECT_FALSE(Draw_Automatic);
    Run("draw_enable_drawevent", {Num(1)});
    EXPECT_TRUE(Draw_Automatic);
    Draw_Automatic = saved;
    // Cleared first so that a 1 can come only from display_reset, and cleared again below so that
    // no reset request is left for later tests.
    g_DoReset = 0;
    Run("display_reset", {Num(4), Num(1)});
    EXPECT_EQ(g_DoReset, 1);
    g_DoReset = 0;
}

}  // namespace
