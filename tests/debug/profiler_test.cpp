// The call-tree profiler: tree shape, timing with its own cost left out, frame
// and step accounting, the debugger's profile data and the text report.
#include "core/frame_loop_state.h"
#include "core/timing_source.h"
#include "debug/dbg_wire.h"
#include "debug/debug_commands.h"
#include "debug/profiler.h"
#include "save_area.h"
#include "vm/code.h"
#include "vm/function_registry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A clock that moves only when told to, plus a fixed amount per reading.
class StepClock final : public CFrameClock {
public:
    int64_t Now() override {
        const int64_t reading = now;
        now += perRead;
        return reading;
    }
    void Sleep(int64_t micros) override { now += micros; }
    int64_t now = 1000;
    int64_t perRead = 0;
};

struct NodeRecord {
    uint32_t code;
    uint32_t calls;
    uint32_t time;
    int32_t firstChild;
    int32_t nextSibling;
};
struct Profile {
    int32_t frames = 0;
    float frameMs = 0, stepMs = 0, wallMs = 0;
    int32_t nodeCount = 0;
    std::vector<NodeRecord> nodes;
    bool ended = false;   // the end marker was read
    size_t bytes = 0;
};

Profile Collect() {
    DbgWriter out;
    g_Profiler.WriteProfileData(out);
    DbgReader in(out.m_bytes.data(), out.m_bytes.size());
    Profile p;
    p.bytes = out.m_bytes.size();
    p.frames = in.S32();
    if (p.frames == 0) return p;
    uint32_t f[3];
    for (uint32_t& v : f) v = in.U32();
    std::memcpy(&p.frameMs, &f[0], 4);
    std::memcpy(&p.stepMs, &f[1], 4);
    std::memcpy(&p.wallMs, &f[2], 4);
    p.nodeCount = in.S32();
    if (p.nodeCount >= 2) {
        for (int32_t i = 0; i < p.nodeCount; ++i) {
            NodeRecord r{in.U32(), in.U32(), in.U32(), in.S32(), in.S32()};
            p.nodes.push_back(r);
        }
    }
    p.ended = in.U32() == 0 && !in.Short() && in.Remaining() == 0;
    return p;
}

class ProfilerTest : public SaveAreaTest {
protected:
    void SetUp() override {
        SaveAreaTest::SetUp();
        m_previousClock = Timing_SetFrameClock(&m_clock);
        g_Profiler.Clean();
    }
    void TearDown() override {
        g_Profiler.Clean();
        g_DebugRunnerHooks.gameName = nullptr;
        Timing_SetFrameClock(m_previousClock);
        SaveAreaTest::TearDown();
    }
    void StartEnabled() {
        g_Profiler.Init(nullptr, 0);
        g_Profiler.Enable(true);
    }
    // Runs a span of the given length (clock ticks) with nothing inside.
    void Span(int kind, int id, int64_t length) {
        g_Profiler.Push(kind, id);
        m_clock.now += length;
        g_Profiler.Pop();
    }

    StepClock m_clock;
    CFrameClock* m_previousClock = nullptr;
};

TEST_F(ProfilerTest, CallPathsMakeOneNodePerCallerAndCountRepeatedCalls) {
    StartEnabled();
    g_Profiler.BeginFrame();
    ASSERT_TRUE(g_bProfile);
    // Script 7 called once from script 5 and twice from script 6.
    g_Profiler.Push(1, 5);
    Span(1, 7, 10);
    g_Profiler.Pop();
    g_Profiler.Push(1, 6);
    Span(1, 7, 10);
    Span(1, 7, 10);
    Span(0, 3, 1);
    g_Profiler.Pop();
    g_Profiler.EndFrame();

    const Profile p = Collect();
    ASSERT_EQ(p.frames, 1);
    ASSERT_EQ(p.nodeCount, 6);
    ASSERT_TRUE(p.ended);
    const std::vector<NodeRecord> expected = {
        {0, 0, 0, 1, -1},              // root
        {100005, 1, 10, 2, 3},          // script 5
        {100007, 1, 10, -1, -1},        // script 7 under 5
        {100006, 1, 21, 4, -1},         // script 6
        {100007, 2, 20, -1, 5},         // script 7 under 6, called twice
        {3, 1, 1, -1, -1},              // built-in 3 under 6
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(p.nodes[i].code, expected[i].code) << i;
        EXPECT_EQ(p.nodes[i].calls, expected[i].calls) << i;
        EXPECT_EQ(p.nodes[i].time, expected[i].time) << i;
        EXPECT_EQ(p.nodes[i].firstChild, expected[i].firstChild) << i;
        EXPECT_EQ(p.nodes[i].nextSibling, expected[i].nextSibling) << i;
    }
    // Collecting started a new measurement.
    EXPECT_EQ(g_Profiler.m_nodes.size(), 1u);
    g_Profiler.BeginFrame();
    g_Profiler.EndFrame();
    const Profile again = Collect();
    EXPECT_EQ(again.frames, 1);
    EXPECT_EQ(again.nodeCount, 1);
    EXPECT_TRUE(again.nodes.empty());
    EXPECT_TRUE(again.ended);
}

TEST_F(ProfilerTest, HighIdsShareTheKeyOfTheirLow28Bits) {
    StartEnabled();
    g_Profiler.BeginFrame();
    Span(1, 5, 1);
    Span(1, (1 << 28) + 5, 1);
    g_Profiler.EndFrame();
    const Profile p = Collect();
    ASSERT_EQ(p.nodeCount, 2);
    EXPECT_EQ(p.nodes[1].code, 100005u);
    EXPECT_EQ(p.nodes[1].calls, 2u);
}

TEST_F(ProfilerTest, OwnCostIsLeftOutOfSpansAndFrames) {
    // Every clock reading costs 5 ticks; a push reads twice.
    StartEnabled();
    m_clock.perRead = 5;
    g_Profiler.BeginFrame();           // reads 1000
    g_Profiler.Push(1, 1);             // reads 1005 and 1010: start 1005
    g_Profiler.Push(1, 2);             // reads 1015 and 1020: start 1010
    m_clock.now += 100;
    g_Profiler.Pop();                  // reads 1125
    g_Profiler.Pop();                  // reads 1130
    g_Profiler.EndFrame();             // reads 1135
    m_clock.perRead = 0;
    const Profile p = Collect();
    ASSERT_EQ(p.nodeCount, 3);
    EXPECT_EQ(p.nodes[2].time, 105u);  // not 110: its own push left out
    EXPECT_EQ(p.nodes[1].time, 115u);  // not 125: both pushes left out
    EXPECT_FLOAT_EQ(p.frameMs, 0.125f);
    // The next frame hands the cost to the frame pacing.
    g_Profiler.BeginFrame();
    EXPECT_EQ(g_ProfileCodeTime, 10);
    g_Profiler.EndFrame();
}

TEST_F(ProfilerTest, StepAndWallTotals) {
    StartEnabled();
    for (int frame = 0; frame < 3; ++frame) {
        g_Profiler.BeginFrame();
        m_clock.now += 3;
        g_Profiler.BeginStep();
        m_clock.now += 7;
        g_Profiler.EndStep();
        g_Profiler.EndFrame();
        m_clock.now += 990;
    }
    EXPECT_EQ(g_Profiler.m_lastStepTime, 7u);
    const Profile p = Collect();
    EXPECT_EQ(p.frames, 3);
    EXPECT_FLOAT_EQ(p.stepMs, 0.021f);
    EXPECT_FLOAT_EQ(p.frameMs, 0.030f);
    // The first frame adds nothing; the two later ones add the 1000 between starts.
    EXPECT_FLOAT_EQ(p.wallMs, 2.0f);
    ASSERT_EQ(p.nodeCount, 2);
    EXPECT_EQ(p.nodes[1].code, 600021u);  // the step section
    EXPECT_EQ(p.nodes[1].calls, 3u);
}

TEST_F(ProfilerTest, NothingIsCollectedDuringAFrameOrBeforeTheFirstOne) {
    StartEnabled();
    Profile p = Collect();
    EXPECT_EQ(p.frames, 0);
    EXPECT_EQ(p.bytes, 4u);
    g_Profiler.BeginFrame();
    Span(1, 4, 2);
    p = Collect();
    EXPECT_EQ(p.bytes, 4u);
    g_Profiler.EndFrame();
    p = Collect();  // the frame's data was not lost
    EXPECT_EQ(p.frames, 1);
    ASSERT_EQ(p.nodeCount, 2);
    EXPECT_EQ(p.nodes[1].time, 2u);
}

TEST_F(ProfilerTest, PausedOrDisabledFramesAreNotMeasured) {
    StartEnabled();
    g_Profiler.BeginFrame();
    g_Profiler.Push(1, 1);
    g_Profiler.Pause(true);  // a breakpoint in the middle of the frame
    EXPECT_FALSE(g_bProfile);
    g_Profiler.EndFrame();
    g_Profiler.BeginFrame();  // still paused
    EXPECT_FALSE(g_bProfile);
    g_Profiler.EndFrame();
    EXPECT_EQ(Collect().frames, 0);
    g_Profiler.Pause(false);
    g_Profiler.BeginFrame();  // the open span is dropped
    EXPECT_TRUE(g_bProfile);
    EXPECT_TRUE(g_Profiler.m_spans.empty());
    EXPECT_EQ(g_Profiler.m_currentNode, 0);
    g_Profiler.EndFrame();
    EXPECT_EQ(Collect().frames, 1);

    g_Profiler.Enable(false);
    EXPECT_FALSE(g_bProfile);
    g_Profiler.BeginFrame();
    EXPECT_FALSE(g_bProfile);
    g_Profiler.EndFrame();
    EXPECT_EQ(Collect().frames, 0);
    // Pop with nothing open does nothing.
    g_Profiler.Pop();
}

TEST_F(ProfilerTest, OffUntilEnabledUnlessAReportFileIsGiven) {
    g_Profiler.Init(nullptr, 0);
    g_Profiler.BeginFrame();
    EXPECT_FALSE(g_bProfile);
    g_Profiler.EndFrame();
    g_Profiler.Init("report.txt", 0);
    g_Profiler.BeginFrame();
    EXPECT_TRUE(g_bProfile);
    g_Profiler.EndFrame();
    // A name without a folder lands in the save area; one with a folder is kept.
    EXPECT_EQ(g_Profiler.m_reportPath, SaveDir() + "/report.txt");
    g_Profiler.Init((Root() + "/elsewhere.txt").c_str(), 0);
    EXPECT_EQ(g_Profiler.m_reportPath, Root() + "/elsewhere.txt");
}

std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST_F(ProfilerTest, ReportSumsCallPathsAndSortsByTime) {
    // A built-in to name: the first one of the table, or one made for the test.
    const bool madeBuiltin = the_numb == 0;
    if (madeBuiltin) Function_Add("probe_builtin", nullptr, 0, true);
    const int builtin = 0;
    const std::string builtinName = the_functions[0].name;
    g_DebugRunnerHooks.gameName = [] { return "Probe Game"; };
    // A named code entry, the newest of the code list.
    CCode* code = new CCode(0x7FFFFFF0, false);
    code->m_pName = "vql_Script_walk";
    code->m_CodeIndex = g_TotalCodeBlocks - 1;

    const std::string path = Root() + "/profile.txt";
    g_Profiler.Init(path.c_str(), 0);
    for (int frame = 0; frame < 2; ++frame) {
        g_Profiler.BeginFrame();
        g_Profiler.BeginStep();
        g_Profiler.Push(1, 900);            // an unnamed code entry
        Span(1, code->m_CodeIndex, 30);     // the named one, from two callers
        g_Profiler.Pop();
        Span(1, code->m_CodeIndex, 10);
        Span(0, builtin, 4);
        Span(0, 0x0FFFFFF, 2);              // not a built-in
        g_Profiler.EndStep();
        g_Profiler.EndFrame();
    }
    g_Profiler.ProfileDump();
    delete code;
    if (madeBuiltin) FINALIZE_Code_Function();

    const std::vector<std::string> lines = ReadLines(path);
    ASSERT_GE(lines.size(), 13u);
    auto padded = [](const char* label, const char* format, double value) {
        char text[200];
        const std::string f = std::string("%-30s ") + format;
        if (std::string(format) == "%d")
            std::snprintf(text, sizeof text, f.c_str(), label, static_cast<int>(value));
        else
            std::snprintf(text, sizeof text, f.c_str(), label, value);
        return std::string(text);
    };
    EXPECT_EQ(lines[0], "Probe Game (iOS)");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], padded("Frame Count:", "%d", 2));
    EXPECT_EQ(lines[3], padded("Frame total ms:", "%d", 0));
    EXPECT_EQ(lines[4], padded("Average frame time(ms):", "%.2f", 0.046));
    EXPECT_EQ(lines[5], padded("Average step time(ms):", "%.2f", 0.046));
    EXPECT_EQ(lines[6], "");
    char expectedHeader[200];
    std::snprintf(expectedHeader, sizeof expectedHeader, "%-50s %-12s %-12s %s", "CALL", "MS/FRAME", "MS/CALL",
                  "CALLS/FRAME");
    EXPECT_EQ(lines[7], expectedHeader);
    auto row = [](const char* name, double perFrame, double perCall, double callsPerFrame) {
        char text[200];
        std::snprintf(text, sizeof text, "%-50s %-12.3f %-12.3f %.3f", name, perFrame, perCall, callsPerFrame);
        return std::string(text);
    };
    // Per frame: the step 46, the unnamed entry 30, the named one 30 + 10 over
    // two paths, the built-in 4, the unknown one 2.
    EXPECT_EQ(lines[8], row("[DoAStep]", 0.046, 0.046, 1));
    EXPECT_EQ(lines[9], row("vql_Script_walk", 0.040, 0.020, 2));
    EXPECT_EQ(lines[10], row("<?>", 0.030, 0.030, 1));
    EXPECT_EQ(lines[11], row(builtinName.c_str(), 0.004, 0.004, 1));
    EXPECT_EQ(lines[12], row("<?>", 0.002, 0.002, 1));
    EXPECT_EQ(lines.size(), 13u);
    EXPECT_TRUE(ConsoleCapture::Has("Dumping profile data to " + path));
}

TEST_F(ProfilerTest, ReportIntervalAndUnopenableFile) {
    const std::string path = Root() + "/interval.txt";
    g_Profiler.Init(path.c_str(), 5);
    auto frame = [this](int64_t length) {
        g_Profiler.BeginFrame();
        m_clock.now += length;
        g_Profiler.EndFrame();
    };
    frame(10);  // the interval counts from the first frame's end
    frame(5000000);  // exactly five seconds: not yet
    EXPECT_EQ(SaveAreaTest::Get(path), "<none>");
    frame(1);
    EXPECT_NE(SaveAreaTest::Get(path), "<none>");

    // A report that cannot be written is said on the console; measuring goes on.
    g_Profiler.Init((Root() + "/missing/folder/r.txt").c_str(), 0);
    frame(1);
    ConsoleCapture::Clear();
    g_Profiler.ProfileDump();
    EXPECT_TRUE(ConsoleCapture::Has("...FAILED to open file"));
    frame(1);
    EXPECT_EQ(g_Profiler.m_frameCount, 2);
}

TEST_F(ProfilerTest, ReportOfAGameEndedInItsFirstFramePrintsNotANumber) {
    const std::string path = Root() + "/empty.txt";
    g_Profiler.Init(path.c_str(), 0);
    g_Profiler.ProfileDump();
    const std::vector<std::string> lines = ReadLines(path);
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[2].substr(0, 12), "Frame Count:");
    EXPECT_EQ(lines[2].back(), '0');
    EXPECT_NE(lines[4].find("nan"), std::string::npos) << lines[4];
    // Without a report file, nothing is written at game end.
    g_Profiler.Init(nullptr, 0);
    ConsoleCapture::Clear();
    g_Profiler.ProfileDump();
    EXPECT_FALSE(ConsoleCapture::Has("Dumping profile data"));
}

}  // namespace
