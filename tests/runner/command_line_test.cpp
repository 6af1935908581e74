// The command-line switches: tokenising, the switch table, and what stays in the
// argument list.
#include "audio/audio.h"
#include "core/console.h"
#include "core/gc.h"
#include "core/memory_manager.h"
#include "debug/debug_server.h"
#include "debug/profiler.h"
#include "extension/extension.h"
#include "graphics/graphics_state.h"
#include "net/networking.h"
#include "platform/device.h"
#include "core/device_log.h"
#include "platform/input.h"
#include "runner/command_line.h"
#include "core/frame_loop_state.h"
#include "runner/header.h"
#include "runner/options.h"
#include "vm/interpreter.h"
#include "vm/vm_flags.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Copies the parsed list, so a test can compare all the tokens at once, in order.
std::vector<std::string> Arguments() {
    std::vector<std::string> args;
    for (int32_t i = 0; i < g_nArgC; ++i) args.emplace_back(g_pArgV[i]);
    return args;
}

// Puts every switch this file touches back to its start value.
void ResetAll() {
    // Parsing a line, even an empty one, puts back some switches by itself, such as g_fNoAudio and
    // g_bUseVM. The ones assigned below are not left to that, so that no test depends on the one
    // before it.
    ProcessCommandLine(nullptr);
    g_fVMTrace = false;
    g_fVMDebug = false;
    option_displayerrors = false;
    g_bCrashDump = false;
    g_bFullCrashDump = false;
    g_OutputDebugOutput = false;
    g_SteamWorkshop = false;
    g_bManualClear = false;
    g_DebugNetworkOutput = false;
    g_fHeadless = false;
    g_fNoErrorWindow = false;
    // This one starts as true, because -headless is the switch that turns it off.
    g_fDoGC = true;
    g_fDoWallpaper = false;
    g_WallpaperDisplayMode = 0;
    g_Monitor = 0;
    GraphicsPerf::ms_MinimisedFlags = 0;
    // The -debugoutput switch points init_csol at another console, so it has to be set back as
    // well.
    init_csol = &g_dummyConsole;
}

void DiscardLine(const char*) {}

class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Log lines are thrown away during a test. The old hook returns only after the ResetAll of
        // TearDown, so the output of that call is dropped too.
        m_savedLog = SetDeviceLogHook(DiscardLine);
        ResetAll();
    }
    void TearDown() override {
        ResetAll();
        SetDeviceLogHook(m_savedLog);
        // This comes after ResetAll, which parses once more and so may touch the argument list
        // again.
        FreeArgumentList();
        // These strings belong to MemoryManager and outlive a command line. Looping over the
        // addresses of the pointers lets the loop clear them too, so the next test does not find
        // freed memory.
        for (char** p : {&g_pGameName, &g_pExitGameName, &g_pIO_RecordFileName, &g_ProfileDumpFileName}) {
            if (*p != nullptr) MemoryManager::Free(*p);
            *p = nullptr;
        }
    }
    DeviceLogHook m_savedLog = nullptr;
};

}  // namespace

TEST_F(CommandLineTest, TokensAreSplitAtSpacesAndQuotesKeepSpaces) {
    // The tab and the control character \x01 separate tokens just as spaces do. Quotes are removed
    // and do not end a token, so extra"quoted part" comes out as a single argument.
    ProcessCommandLine("  -game \"/some dir/my game.ios\"\t-noaudio \x01 extra\"quoted part\" ");
    EXPECT_EQ(Arguments(), (std::vector<std::string>{"-game", "/some dir/my game.ios", "-noaudio", "extraquoted part"}));
    ASSERT_NE(g_pGameName, nullptr);
    EXPECT_STREQ(g_pGameName, "/some dir/my game.ios");
    EXPECT_TRUE(g_fNoAudio);
}

TEST_F(CommandLineTest, EmptyCommandLineLeavesNothing) {
    // The first line turns on two switches, so the checks after the empty line show that they were
    // cleared and not merely never set.
    ProcessCommandLine("-noaudio -ext");
    ProcessCommandLine("");
    EXPECT_EQ(g_nArgC, 0);
    EXPECT_FALSE(g_fNoAudio);
    EXPECT_FALSE(ExtDisabled);
    EXPECT_TRUE(g_bUseVM);
    EXPECT_FALSE(g_bInAWindow);
    EXPECT_EQ(GraphicsPerf::ms_DisplayFlags, 0u);
}

TEST_F(CommandLineTest, UnknownSwitchesStayInTheArgumentList) {
    // Unknown switches are neither dropped nor reported as errors, and the words after them stay
    // as separate arguments.
    ProcessCommandLine("-frames 3 -software -mystery value");
    EXPECT_EQ(Arguments(), (std::vector<std::string>{"-frames", "3", "-software", "-mystery", "value"}));
}

TEST_F(CommandLineTest, DebugCountsOnlyBeforeGame) {
    // The two lines differ only in order. With -game first, -debug leaves the flags at 0; with
    // -debug first, the display and the minimised flags both become 0x40000002.
    ProcessCommandLine("-game a.ios -debug");
    EXPECT_EQ(GraphicsPerf::ms_DisplayFlags, 0u);
    ProcessCommandLine("-debug -game a.ios");
    EXPECT_EQ(GraphicsPerf::ms_DisplayFlags, 0x40000002u);
    EXPECT_EQ(GraphicsPerf::ms_MinimisedFlags, 0x40000002u);
}

TEST_F(CommandLineTest, SwitchTable) {
    // One command line and the condition that must hold once it has been processed.
    struct Case {
        const char* line;
        std::function<bool()> holds;
    };
    // Where -noaudio follows a switch with a value, it proves that the value was consumed and
    // parsing went on behind it. Values count as arguments too, so "-minidumpdir /tmp/dumps
    // -noaudio" gives 3. A repeated -game keeps the last name. For -monitor, span gives mode 2,
    // main mode 0, and a number mode 1 with that number in g_Monitor.
    const std::vector<Case> cases = {
        {"-game x.ios", [] { return g_pGameName != nullptr && std::string(g_pGameName) == "x.ios"; }},
        {"-game a.ios -game b.ios", [] { return std::string(g_pGameName) == "b.ios"; }},
        {"-trace", [] { return g_fVMTrace; }},
        {"-vmtrace", [] { return g_fVMDebug; }},
        {"-ext", [] { return ExtDisabled; }},
        {"-noerrors", [] { return g_bNoErrorsSwitch && !option_displayerrors; }},
        {"-oldexec", [] { return !g_bUseVM; }},
        {"-noaudio", [] { return g_fNoAudio; }},
        {"-inawindow", [] { return g_bInAWindow; }},
        {"-minidump", [] { return g_bCrashDump && !g_bFullCrashDump; }},
        {"-fullminidump", [] { return g_bCrashDump && g_bFullCrashDump; }},
        {"-minidumpdir /tmp/dumps -noaudio", [] { return g_fNoAudio && g_nArgC == 3; }},
        {"-outputdebugstring", [] { return g_OutputDebugOutput; }},
        {"-exit other.ios", [] { return g_pExitGameName != nullptr && std::string(g_pExitGameName) == "other.ios"; }},
        {"-dir d -zzdebugpath p -output o -noaudio", [] { return g_fNoAudio && g_pStoredSwitchValues[0] != nullptr; }},
        {"-record rec.dat", [] { return g_IO_Record && !g_IO_Playback && std::string(g_pIO_RecordFileName) == "rec.dat"; }},
        {"-playback rec.dat", [] { return g_IO_Playback && !g_IO_Record; }},
        {"-steam", [] { return g_SteamWorkshop; }},
        {"-intel", [] { return g_bManualClear; }},
        {"-audiodebug", [] { return GraphicsPerf::ms_DisplayFlags == 0x40000010u; }},
        {"-networkdebug", [] { return g_DebugNetworkOutput; }},
        {"-debugoutput log.txt", [] { return init_csol == dbg_csol; }},
        {"-headless",
         [] { return g_fHeadless && g_fNoErrorWindow && !g_fDoGC && g_bCrashDump && !g_bFullCrashDump; }},
        {"-profiledump prof.txt 30",
         [] { return std::string(g_ProfileDumpFileName) == "prof.txt" && g_ProfileDumpInterval == 30; }},
        {"-sleepmargin 4", [] { return g_SleepMargin == 4; }},
        {"-wallpaper", [] { return g_fDoWallpaper; }},
        {"-monitor span", [] { return g_WallpaperDisplayMode == 2; }},
        {"-monitor main", [] { return g_WallpaperDisplayMode == 0; }},
        {"-monitor 3", [] { return g_WallpaperDisplayMode == 1 && g_Monitor == 3; }},
        // Switches are matched exactly and case-sensitively.
        {"-NOAUDIO -noaudiox", [] { return !g_fNoAudio && g_nArgC == 2; }},
        // Switches without an effect here still count as arguments.
        {"-vanillaGFX -multivb -novb -compresstextures -manualvsync -nodirectinput -runTest -nosteamrestart",
         [] { return g_nArgC == 8; }},
    };
    // ResetAll does not cover g_SleepMargin, which the -sleepmargin case sets to 4, so it is saved
    // around the loop.
    const int32_t savedMargin = g_SleepMargin;
    for (const Case& c : cases) {
        // Each case starts from the reset state, otherwise a switch left on by an earlier line
        // could make a later case pass.
        ResetAll();
        ProcessCommandLine(c.line);
        EXPECT_TRUE(c.holds()) << c.line;
    }
    g_SleepMargin = savedMargin;
}

TEST_F(CommandLineTest, AValueSwitchAtTheEndTakesAnEmptyValue) {
    ProcessCommandLine("-noaudio -game");
    ASSERT_NE(g_pGameName, nullptr);
    // With no word left to take, the value is an empty string and not null, and nothing is added
    // to the argument count.
    EXPECT_STREQ(g_pGameName, "");
    EXPECT_EQ(g_nArgC, 2);
}
