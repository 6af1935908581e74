// The game header chunk, the options chunk and the options file.
#include "runtime_fixture.h"

#include "audio/audio.h"
#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "graphics/graphics_state.h"
#include "io/ini_file.h"
#include "io/io_services.h"
#include "platform/device.h"
#include "room/room_table.h"
#include "room/window_colour.h"
#include "core/game_data.h"
#include "runner/header.h"
#include "runner/options.h"
#include "core/timing_source.h"
#include "texture/app_surface.h"
#include "vm/interpreter.h"
#include "core/number_parse.h"
#include "vm/vm_flags.h"

#include <cstring>
#include <vector>

namespace {

// Copies the raw array into a vector, so one comparison covers length, values and order, and a
// failure prints the ids. A count of zero gives an empty vector.
std::vector<int32_t> RoomOrder() { return std::vector<int32_t>(g_RoomOrder, g_RoomOrder + g_RoomOrderCount); }

}  // namespace

// Loads the same header settings in several format versions. The fields a version lacks must end
// at the value listed for it, not at the one given to the writer.
TEST_F(RuntimeTest, HeaderFieldsDependOnTheFormatVersion) {
    struct Case {
        int version;
        uint32_t roomList;
        bool screen, display, classifications, speed;
    };
    // Offsets of the room list count from GEN8 and grow as fields are added before it. Between the
    // listed versions, the screen size first appears at 9, the display name at 10, the
    // classifications at 12 and the speed at 14. Versions 14 and 15 share the offset 0x80 and
    // differ here only in g_subFunctionsOption.
    const Case cases[] = {
        {7, 0x2C, false, false, false, false},  {9, 0x64, true, false, false, false},
        {10, 0x68, true, true, false, false},   {12, 0x78, true, true, true, false},
        {13, 0x7C, true, true, true, false},    {14, 0x80, true, true, true, true},
        {15, 0x80, true, true, true, true},
    };
    for (const Case& c : cases) {
        vqgame::GameWriter w(c.version);
        // The ids are deliberately unsorted, so a loader that sorted them or used the index as the
        // id would fail.
        w.Header().rooms = {4, 2, 9};
        w.Header().width = 1024;
        w.Header().height = 768;
        // Bits 57 and 0 are set, so losing either 32-bit half of the field would show.
        w.Header().classifications = 0x0200000000000001ull;
        w.Header().gameSpeed = 45.0f;
        // Seeded before each start to tell an untouched speed from a loaded one: version 13 must
        // leave 60, version 14 must replace it with 45.
        g_WadGameSpeed = 60.0;
        vqgame::Image image = w.Build();
        // Checks the image the writer made, before the loader sees it. If the layout were wrong,
        // the later failures would say nothing about the loader.
        ASSERT_EQ(image.At("header:rooms") - image.At("GEN8"), c.roomList) << c.version;
        ASSERT_TRUE(Start(WriteGame(image))) << c.version << "\n" << ConsoleCapture::All();
        EXPECT_EQ(g_wadVersion, c.version);
        EXPECT_EQ(g_subFunctionsOption, c.version > 14 ? 1u : 0u);
        EXPECT_EQ(RoomOrder(), (std::vector<int32_t>{4, 2, 9})) << c.version;
        EXPECT_EQ(g_InitialScreenSizeX, c.screen ? 1024 : 0) << c.version;
        EXPECT_EQ(g_ApplicationWidth, c.screen ? 1024 : 0) << c.version;
        EXPECT_STREQ(g_pGameDisplayName, c.display ? "Test Game" : nullptr) << c.version;
        EXPECT_EQ(g_FunctionClassifications, c.classifications ? 0x0200000000000001ull : ~0ull) << c.version;
        EXPECT_EQ(g_WadGameSpeed, c.speed ? 45.0 : 60.0) << c.version;
        if (c.speed) {
            EXPECT_EQ(g_GameTimer.m_FPS, 45.0);
        }
        // Word 31 of headers from version 14 names the port; older ones leave it.
        if (c.speed) {
            EXPECT_EQ(g_DebuggerServerPort, 6502) << c.version;
        }
        // From here on the expected values are not set in this test; they come from the writer's
        // own header settings.
        EXPECT_EQ(Game_Id, 4242);
        EXPECT_STREQ(g_pGameProjectName, "TestGame");
        EXPECT_STREQ(g_pKivoConfig, "Default");
        EXPECT_EQ(room_maxid, 100000);
        EXPECT_EQ(Game_GUID[15], 16);
        Stop();
    }
}

// The speed has no fixed offset because it is stored after the room list, so the number of rooms
// moves it. Five rooms put it at 0xC0, and a loader that did not step over the whole list would
// read something other than 50.
TEST_F(RuntimeTest, GameSpeedFollowsTheRoomListAndCheckBlock) {
    vqgame::GameWriter w(14);
    w.Header().rooms = {0, 1, 2, 3, 4};
    w.Header().gameSpeed = 50.0f;
    vqgame::Image image = w.Build();
    EXPECT_EQ(image.At("header:speed") - image.At("GEN8"), 0xC0u);
    ASSERT_TRUE(Start(WriteGame(image)));
    EXPECT_EQ(g_WadGameSpeed, 50.0);
    EXPECT_EQ(g_RoomOrderCount, 5);
}

TEST_F(RuntimeTest, HeaderNamesAndScreenFlags) {
    vqgame::GameWriter w;
    w.Header().configName = "Release";
    w.Header().screenFlags = 0x1001;  // full screen, workshop
    ASSERT_TRUE(StartGame(w));
    EXPECT_STREQ(g_pKivoConfig, "Release");
    EXPECT_EQ(g_InitialScreenFlags, 0x1001u);
    EXPECT_TRUE(g_SteamWorkshop);
    Stop();
    // In a window, bit 0 is cleared when the header is read.
    ASSERT_TRUE(StartGame(w, "-inawindow"));
    // 0x1001 without bit 0 is 0x1000; the workshop bit must survive.
    EXPECT_EQ(g_InitialScreenFlags, 0x1000u);
    Stop();
    // Stop must reset the header's name pointers to null, so nothing from the stopped game can be
    // read through them.
    EXPECT_EQ(g_pKivoConfig, nullptr);
    EXPECT_EQ(g_pGameProjectName, nullptr);
}

// ---- the options chunk ----

TEST_F(RuntimeTest, OptionFlagsReachTheirSettings) {
    vqgame::GameWriter w;
    // A reference into the writer, so the flags assigned further down reach the second start
    // without building a new writer.
    vqgame::OptionsSpec& o = w.Options();
    o.flags = (1ull << 0) | (1ull << 21) | (1ull << 27) | (1ull << 30) | (1ull << 31) | (1ull << 32) | (1ull << 34) |
              (1ull << 35);
    o.windowColour = 0x123456;
    ASSERT_TRUE(StartGame(w));
    EXPECT_TRUE(option_fullscreen);
    EXPECT_FALSE(option_showcursor);
    EXPECT_TRUE(option_aborterrors);
    EXPECT_TRUE(g_Collision_Compatibility_Mode);
    // Some bits switch a setting off rather than on: with this set, copy on write and the strict
    // checks are off, and the second run, without bits 30 to 32, 34 and 35, has copy on write and
    // strict JSON on.
    EXPECT_EQ(g_fCopyOnWriteEnabled, 0);
    EXPECT_FALSE(g_strictJsonHandling);
    EXPECT_FALSE(g_strictStringNumberConversion);
    EXPECT_FALSE(g_strictMethodOther);
    EXPECT_TRUE(g_AudioThrowOnError);
    EXPECT_TRUE(g_Allow_Instance_Change);
    EXPECT_EQ(g_CoordFixScaleX, 1.0f);
    EXPECT_EQ(option_windowcolor, 0x123456u);
    // The option keeps the colour as stored, while the window colour gets a full top byte:
    // 0x123456 becomes 0xFF123456.
    EXPECT_EQ(g_WindowColour, 0xFF123456u);
    Stop();

    // The opposite bits, and full screen off in a window.
    o.flags = (1ull << 0) | (1ull << 4) | (1ull << 29) | (1ull << 33);
    ASSERT_TRUE(StartGame(w, "-inawindow"));
    // Bit 0 is set again in this run, so the false comes from the -inawindow switch.
    EXPECT_FALSE(option_fullscreen);
    EXPECT_TRUE(option_showcursor);
    EXPECT_FALSE(option_aborterrors);
    EXPECT_EQ(g_fCopyOnWriteEnabled, 1);
    EXPECT_TRUE(g_strictJsonHandling);
    EXPECT_TRUE(g_strictStringNumberConversion);
    EXPECT_FALSE(g_AudioThrowOnError);
    EXPECT_EQ(g_CoordFixScaleX, 0.0f);
    EXPECT_EQ(g_CoordFixScaleY, 0.0f);
    Stop();

    // A run without the chunk starts from the defaults again.
    w.Omit("OPTN");
    ASSERT_TRUE(StartGame(w));
    // The run before left 0 here, so 1 shows that the start itself restores the default.
    EXPECT_EQ(g_CoordFixScaleX, 1.0f);
    EXPECT_TRUE(option_displayerrors);
    EXPECT_TRUE(option_showcursor);
    EXPECT_FALSE(option_aborterrors);
}

// Constants whose names begin with @@ set runner settings, and the others go into the option
// constant list. Of the eight given, six are settings, so Lives and Title remain, in their
// original order.
TEST_F(RuntimeTest, OptionConstants) {
    struct Case {
        const char* drawColour;
        uint32_t expected;
    };
    // The text is read with its prefix: 0x means hexadecimal and a leading 0 octal, so 010 gives
    // 8. The first value is above the signed 32-bit range and must not be clamped.
    const Case cases[] = {{"0xFF0000FF", 4278190335u}, {"255", 255u}, {"010", 8u}};
    for (const Case& c : cases) {
        vqgame::GameWriter w;
        w.Options().constants = {{"@@SleepMargin", "7"},     {"Lives", "3"},          {"@@DrawColour", c.drawColour},
                                 {"@@VersionMajor", "2"},    {"@@VersionMinor", "5"}, {"@@VersionBuild", "11"},
                                 {"@@VersionRevision", "9"}, {"Title", "Quest"}};
        ASSERT_TRUE(StartGame(w));
        EXPECT_EQ(Draw_Color, c.expected) << c.drawColour;
        EXPECT_EQ(g_InitialDrawColor, c.expected);
        EXPECT_EQ(g_SleepMargin, 7);
        EXPECT_EQ(g_GameVersionMajor, 2);
        EXPECT_EQ(g_GameVersionMinor, 5);
        EXPECT_EQ(g_GameVersionBuild, 11);
        EXPECT_EQ(g_GameVersionRevision, 9);
        // An assertion, because the lines below index entries 0 and 1.
        ASSERT_EQ(g_OptionConstantCount, 2);
        EXPECT_STREQ(g_pOptionConstants[0].name, "Lives");
        EXPECT_STREQ(g_pOptionConstants[0].value, "3");
        EXPECT_STREQ(g_pOptionConstants[1].name, "Title");
        Stop();
    }
}

// The first pass gives the chunk version 1, the second a zero marker. Either way the whole chunk
// must be ignored, flags and constants alike, while the game still starts.
TEST_F(RuntimeTest, OptionsOfAnotherVersionOrFormChangeNothing) {
    for (int which = 0; which < 2; ++which) {
        vqgame::GameWriter w;
        vqgame::OptionsSpec& o = w.Options();
        o.flags = (1ull << 21) | (1ull << 27);
        o.constants = {{"@@DrawColour", "255"}, {"Kept", "1"}};
        if (which == 0)
            o.version = 1;
        else
            o.marker = 0;
        ASSERT_TRUE(StartGame(w)) << which;  // the loop ignores the loader's answer
        EXPECT_FALSE(option_aborterrors);
        EXPECT_FALSE(g_Collision_Compatibility_Mode);
        EXPECT_EQ(Draw_Color, 0xFF000000u);
        EXPECT_EQ(g_OptionConstantCount, 0);
        Stop();
    }
}

// The switch has to win over the options loaded in the same start; without it option_displayerrors
// is true by default.
TEST_F(RuntimeTest, NoErrorsSwitchOutlastsTheOptions) {
    vqgame::GameWriter w;
    w.Options();
    ASSERT_TRUE(StartGame(w, "-noerrors"));
    EXPECT_FALSE(option_displayerrors);
}

// ---- the options file ----

namespace {

// Calls Platform_Setup directly, without a game. The teardown undoes what the texts can switch on,
// since these globals would otherwise reach later tests.
class OptionsFileTest : public ::testing::Test {
protected:
    void TearDown() override {
        Debug_FreeServer();
        GraphicsPerf::ms_DisplayFlags = 0;
        g_fVMTrace = false;
    }
    // The parsed file lives only for this call, so anything the tests read afterwards must not
    // point into it.
    static void Apply(const char* text) {
        IniFile ini(text);
        Platform_Setup(&ini);
    }
};

void Discard(const char*) {}

}  // namespace

TEST_F(OptionsFileTest, OrientationsDebugTraceAndDebuggerAddress) {
    DeviceLogHook saved = SetDeviceLogHook(ConsoleCapture::Hook);
    ConsoleCapture::Clear();
    Apply("[iOS]\nOrientLandscape = 1\nOrientPortrait=False\nOrientPortraitFlipped=2.5\nDebug=1\nTrace=1\n"
          "debugIP=10.0.0.5:6510\n");
    // OrientLandscape=1 and OrientPortraitFlipped=2.5 each give one bit, so a nonzero fraction
    // counts as on; False gives none.
    EXPECT_EQ(g_OrientationAllowed, 2 | 8);
    EXPECT_EQ(GraphicsPerf::ms_DisplayFlags, 0x40000002u);
    EXPECT_TRUE(g_fVMTrace);
    // The port after the last colon is where the announcement goes; the
    // server keeps its own port.
    const int32_t serverPort = g_DebuggerServerPort;
    EXPECT_STREQ(g_pszDebuggerIP, "10.0.0.5");
    EXPECT_EQ(g_DebuggerIPPort, 6510);
    EXPECT_EQ(g_DebuggerServerPort, serverPort);
    EXPECT_TRUE(ConsoleCapture::Has("debugIP=10.0.0.5 Port=6510"));

    // Absent keys keep what an earlier start set; an address without a port
    // keeps the port.
    Apply("[iOS]\nOrientLandscapeFlipped=True\nTrace=0\ndebugIP=host.local\n");
    // The new key adds 1 to the kept 2 and 8, giving 11.
    EXPECT_EQ(g_OrientationAllowed, 1 | 2 | 8);
    EXPECT_FALSE(g_fVMTrace);
    EXPECT_STREQ(g_pszDebuggerIP, "host.local");
    EXPECT_EQ(g_DebuggerIPPort, 6510);

    // Nothing allowed means everything allowed.
    Apply("[iOS]\nOrientLandscape=0\nOrientLandscapeFlipped=False\nOrientPortraitFlipped=0\n");
    // The three keys clear 1, 2 and 8, and portrait was already off. The empty set then turns into
    // 1 + 2 + 4 + 8 = 15.
    EXPECT_EQ(g_OrientationAllowed, 15);
    SetDeviceLogHook(saved);
}

TEST_F(OptionsFileTest, WithoutAFileOnlyTheDefaultsAreSet) {
    DeviceLogHook saved = SetDeviceLogHook(Discard);
    // A value unlike the default, so the check proves that setup writes it even without a file.
    g_SplashTime = 1;
    Platform_Setup(nullptr);
    EXPECT_EQ(g_SplashTime, 500000);
    Apply("[iOS]\niosSplashTime=3\n");
    // The file's number is multiplied by a million: 3 becomes 3000000.
    EXPECT_EQ(g_SplashTime, 3000000);
    SetDeviceLogHook(saved);
}
