// Script errors, warnings and the error display: the report text, throwing versus
// showing, the end of the game, the dialog text and the report sink.
#include "vm/error.h"

#include "console_capture.h"

#include "core/ref_string.h"
#include "error_capture.h"
#include "instance/events.h"
#include "core/device_log.h"
#include "platform/dialogs.h"
#include "runner/game_state.h"
#include "core/run_state.h"
#include "texture/shader.h"
#include "vm/exception.h"
#include "core/variable_names.h"
#include "vm/vm_exec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// The hooks are plain function pointers with no room for a context, so what they receive is
// collected in globals that SetUp clears before each test.
std::vector<std::string> g_dialogs;
std::vector<int> g_exits;
std::vector<VMExec*> g_stopped;
ErrorReportContext g_fakeContext;

void CaptureDialog(const char* text) { g_dialogs.emplace_back(text); }
void CaptureExit(int status) { g_exits.push_back(status); }
void CaptureStop(VMExec* exec) { g_stopped.push_back(exec); }
// Hands out whatever the test put in g_fakeContext, so a test can describe running code without an
// interpreter frame.
void DescribeFake(VMExec*, ErrorReportContext& out) { out = g_fakeContext; }

// Any non-null record: the fake describer never looks at it.
VMExec* FakeExec() { return reinterpret_cast<VMExec*>(&g_fakeContext); }

// What the dialog text starts with: a line break, 43 underscores and another line break, 47
// characters in all.
std::string Separator() { return "\r\n" + std::string(43, '_') + "\r\n"; }

// Gives an empty string when no report has been made. The result is a copy, so a test can hold one
// report and compare it with the next.
std::string LastReport() {
    return Display_Error_Message != nullptr && Display_Error_Message->Get() != nullptr
               ? std::string(Display_Error_Message->Get())
               : std::string();
}

// Replaces the ways an error leaves the engine (device log, dialog, process exit and stopping the
// code) with recorders. A test can then raise fatal errors and look at what each of them would
// have done.
class ErrorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // This has to be off before each error that should be reported, since errors are ignored
        // once the game is ending. Tests that raise several errors clear it again between them.
        aborterror = false;
        Display_Error_Occurred = false;
        Code_Error_Occured = false;
        g_fSuppressErrors = false;
        g_ForceErrorOnWarning = false;
        option_aborterrors = false;
        option_displayerrors = false;
        g_fNoErrorWindow = false;
        New_Room = ROOM_NONE;
        // A create event on object 0 at action index 0 is the starting state behind the header
        // "ERROR in action number 1, of Create Event" in many of the tests. The index counts from
        // zero and the report from one.
        RunningEvent().type = EVENT_CREATE;
        RunningEvent().number = 0;
        RunningEvent().object = 0;
        Current_Action_Index = 0;
        g_pCurrentExec = nullptr;
        g_pfnDescribeExec = nullptr;
        g_pfnStopExec = CaptureStop;
        g_fakeContext = ErrorReportContext{};
        ConsoleCapture::Clear();
        g_dialogs.clear();
        g_exits.clear();
        g_stopped.clear();
        m_savedCodeLoaded = g_fGameCodeLoaded;
        // With no game code loaded an error is shown. LoadGameCode switches a test over to thrown
        // errors.
        g_fGameCodeLoaded = false;
        // Both setters return the hook they replace, which TearDown puts back.
        m_previousLog = SetDeviceLogHook(ConsoleCapture::Hook);
        m_previousDialog = SetMessageDialogBackend(CaptureDialog);
        m_previousExit = g_pfnProcessExit;
        // An interpreter error that is shown ends the process, so the exit is recorded here to let
        // the test go on.
        g_pfnProcessExit = CaptureExit;
    }

    void TearDown() override {
        SetDeviceLogHook(m_previousLog);
        SetMessageDialogBackend(m_previousDialog);
        g_pfnProcessExit = m_previousExit;
        // These hooks are cleared, not restored, because SetUp does not save them.
        g_pfnDescribeExec = nullptr;
        g_pfnStopExec = nullptr;
        g_pCurrentExec = nullptr;
        g_fGameCodeLoaded = m_savedCodeLoaded;
        g_fSuppressErrors = false;  // several tests turn it on; the next suite must not inherit it
        g_ForceErrorOnWarning = false;  // likewise: a later suite's warnings must stay warnings
        // and a later suite's errors go to the console alone, as they do by default
        option_displayerrors = false;
        option_aborterrors = false;
        g_fNoErrorWindow = false;
        aborterror = false;
        Display_Error_Occurred = false;
        New_Room = ROOM_NONE;
        RunningEvent().type = EVENT_CREATE;
    }

    // Game code counts as loaded: errors travel as engine exceptions.
    void LoadGameCode() {
        g_fGameCodeLoaded = true;
    }

    // A running object step event with debug information, two frames deep.
    void RunStepEventCode(const char* debugName) {
        RunningEvent().type = EVENT_STEP;
        RunningEvent().number = 0;
        RunningEvent().object = 4;
        // Index 6 is reported as action 7, unless the name of the running object code supplies
        // another number.
        Current_Action_Index = 6;
        g_fakeContext.codeName = "vql_Object_obj_player_Step_0";
        g_fakeContext.hasDebugInfo = true;
        g_fakeContext.debugName = debugName;
        g_fakeContext.line = 3;
        g_fakeContext.sourceLine = "x = y + 1;";
        // The three frames cover the three forms of a stack line: name with line, name with line
        // and source text, and name alone.
        g_fakeContext.stack = {
            {false, true, "vql_Script_move", 12, nullptr},
            {true, true, "vql_Object_obj_player_Step_0", 3, "move();"},
            {true, false, "vql_Script_helper", 0, nullptr},
        };
        g_pfnDescribeExec = DescribeFake;
        g_pCurrentExec = FakeExec();
    }

    // Picks out the error reports by their prefix, since warnings and the dialog text go to the
    // same console.
    std::vector<std::string> ErrorLines() const {
        std::vector<std::string> found;
        for (const std::string& line : ConsoleCapture::Lines())
            if (line.rfind("ERROR!!! :: ", 0) == 0) found.push_back(line);
        return found;
    }

    bool m_savedCodeLoaded = false;
    DeviceLogHook m_previousLog = nullptr;
    MessageDialogBackend m_previousDialog = nullptr;
    void (*m_previousExit)(int) = nullptr;
};

TEST_F(ErrorTest, SuppressedErrorIsOnlyCounted) {
    g_fSuppressErrors = true;
    // With game code loaded an error would normally be thrown, so the lack of an exception is down
    // to the suppression alone.
    LoadGameCode();
    EXPECT_NO_THROW(ZZError("bad %d", 1));
    EXPECT_NO_THROW(ZZErrorC("bad"));
    EXPECT_TRUE(Code_Error_Occured);
    EXPECT_FALSE(Display_Error_Occurred);
    EXPECT_FALSE(aborterror);
    EXPECT_TRUE(ConsoleCapture::Lines().empty());
    EXPECT_EQ(New_Room, ROOM_NONE);
}

TEST_F(ErrorTest, ErrorWithoutCodeIsShownAndEndsTheGame) {
    Current_Action_Index = 2;
    ZZError("%s :: argument %d is bad", "fn", 1);
    const std::string report = "ERROR in action number 3\nof Create Event for object <undefined>:\nfn :: argument 1 is bad";
    EXPECT_EQ(LastReport(), report);
    // The message is kept without the header that the report puts in front of it.
    EXPECT_EQ(LastErrorMessage(), "fn :: argument 1 is bad");
    EXPECT_EQ(Display_Error_Message->m_refCount, 1);
    EXPECT_EQ(Display_Error_Message->Length(), report.size());
    ASSERT_EQ(ErrorLines().size(), 1u);
    EXPECT_EQ(ErrorLines()[0], "ERROR!!! :: " + report);
    EXPECT_TRUE(Display_Error_Occurred);
    EXPECT_TRUE(aborterror);
    EXPECT_EQ(New_Room, ROOM_ABORTGAME);
    // Showing an ordinary script error leaves this flag alone; a suppressed error or an
    // interpreter error sets it.
    EXPECT_FALSE(Code_Error_Occured);
}

TEST_F(ErrorTest, ErrorAfterTheGameEndedIsIgnored) {
    // The first error sets aborterror, and that is what makes the next two vanish, whether
    // formatted or verbatim. Neither the report nor the console changes.
    ZZError("first");
    const std::string first = LastReport();
    ConsoleCapture::Clear();
    ZZError("second");
    ZZErrorC("third");
    EXPECT_EQ(LastReport(), first);
    EXPECT_TRUE(ConsoleCapture::Lines().empty());
}

TEST_F(ErrorTest, MessagesAreCutAndVerbatimTextIsNotAFormat) {
    // The formatted message holds at most 1023 characters: a run of 1023 is found in the report
    // and one of 1024 is not.
    ZZError("%s", std::string(2000, 'x').c_str());
    std::string report = LastReport();
    EXPECT_NE(report.find(std::string(1023, 'x')), std::string::npos);
    EXPECT_EQ(report.find(std::string(1024, 'x')), std::string::npos);

    aborterror = false;
    // The percent signs must come through unchanged. Read as a format, %s and %d would fetch
    // arguments that were never passed.
    ZZErrorC("100%s %d done");
    EXPECT_NE(LastReport().find(":\n100%s %d done"), std::string::npos);
}

// The header follows the running event type.
TEST_F(ErrorTest, HeaderByEventType) {
    struct Case {
        int type, number, object, action;
        bool fragment;
        std::string header;
    };
    // The shader and room creation headers carry no action number and close with a line break
    // after the message. The event number is joined to the step text without a space, and the two
    // spaces in "of  Step" belong to the expected text.
    const Case cases[] = {
        {EVENT_TIMELINE, 30, 2, 0, false, "ERROR in action number 1\nat time step30 of time line <undefined>:\nmsg"},
        {EVENT_SHADER_ERROR, 0, 0, 0, true,
         "FATAL ERROR in Fragment Shader compilation\n\nShaderName: shd_glow\n\n\nmsg\n"},
        {EVENT_SHADER_ERROR, 0, 0, 0, false, "FATAL ERROR in Vertex Shader compilation\n\nShaderName: shd_glow\n\n\nmsg\n"},
        {EVENT_ROOM_CREATION, 0, 0, 0, false, "FATAL ERROR in Room Creation Code for room <undefined>\n\n\nmsg\n"},
        {EVENT_STEP, 2, 1, 4, false, "ERROR in action number 5\nof  Step Event2 for object <undefined>:\nmsg"},
        {EVENT_ALARM, 5, 1, 0, false, "ERROR in action number 1\nof Alarm Event for alarm 5 for object <undefined>:\nmsg"},
        {EVENT_OTHER, 62, 1, 0, false, "ERROR in action number 1\nof Async Event: HTTP for object <undefined>:\nmsg"},
    };
    g_ShaderErrorName = "shd_glow";
    for (const Case& c : cases) {
        aborterror = false;
        RunningEvent().type = c.type;
        RunningEvent().number = c.number;
        RunningEvent().object = c.object;
        Current_Action_Index = c.action;
        g_ShaderVorP = c.fragment;
        ZZError("msg");
        EXPECT_EQ(LastReport(), c.header) << "event type " << c.type;
    }
    // TearDown does not reset the shader globals, so the test does it.
    g_ShaderErrorName = nullptr;
    g_ShaderVorP = false;
}

TEST_F(ErrorTest, ErrorInStepEventIsThrownWithTheFullReport) {
    LoadGameCode();
    RunStepEventCode("vql_Object_obj_player_Step_0");
    try {
        ZZError("Variable %s not set", "hp");
        FAIL() << "the error was not thrown";
    } catch (const ZZVQLException& e) {
        EXPECT_EQ(e.Message(), "Variable hp not set");
        // The action number is 0, taken from the end of the code name, although the running action
        // would give 7. The code line is part of the long message, while the stack frames are kept
        // apart in the trace.
        EXPECT_EQ(e.LongMessage(),
                  "ERROR in action number 0\n"
                  "of  Step Event0 for object <undefined>:\n"
                  "Variable hp not set\n"
                  " at vql_Object_obj_player_Step_0 (line 3) - x = y + 1;\n");
        EXPECT_EQ(e.Script(), "vql_Object_obj_player_Step_0");
        EXPECT_EQ(e.Line(), 3);
        EXPECT_EQ(e.StackTrace(), (std::vector<std::string>{"vql_Script_move (line 12)",
                                                              "vql_Object_obj_player_Step_0 (line 3) - move();",
                                                              "vql_Script_helper"}));
    }
    // A thrown error has not been shown: no flag is set, nothing reaches the console and the room
    // does not change.
    EXPECT_FALSE(Display_Error_Occurred);
    EXPECT_FALSE(aborterror);
    EXPECT_TRUE(ErrorLines().empty());
    EXPECT_EQ(New_Room, ROOM_NONE);
}

TEST_F(ErrorTest, ActionNumberFromTheTrailingDigitsOfObjectCode) {
    // The number after the last underscore, 2, replaces the 7 that the action index would give.
    // Game code is not loaded here, so the report is shown and can be read back.
    RunStepEventCode("vql_Object_obj_enemy_Other_2");
    ZZError("boom");
    EXPECT_EQ(LastReport().rfind("ERROR in action number 2\n", 0), 0u) << LastReport();

    // Other code keeps the running action's number.
    aborterror = false;
    g_fakeContext.debugName = "vql_Script_scr_move";
    ZZError("boom");
    EXPECT_EQ(LastReport().rfind("ERROR in action number 7\n", 0), 0u) << LastReport();
}

TEST_F(ErrorTest, CodeWithoutDebugInformationIsNamedOnly) {
    Current_Action_Index = 0;
    g_fakeContext.codeName = "vql_Script_scr_a";
    g_fakeContext.hasDebugInfo = false;
    g_fakeContext.line = -1;
    g_pfnDescribeExec = DescribeFake;
    g_pCurrentExec = FakeExec();
    ZZError("oops");
    // Without debug information the last line gives only the name of the code, with no line number
    // or source.
    EXPECT_EQ(LastReport(), "ERROR in action number 1\nof Create Event for object <undefined>:\noops\nat vql_Script_scr_a\n");
}

TEST_F(ErrorTest, ShownInsteadOfThrownWhenForcedOrOffTheMainThread) {
    LoadGameCode();
    // Game code is loaded, so a plain ZZError would throw here; the forced call shows its report
    // instead.
    Error_Show_Action("forced", true, true);
    EXPECT_TRUE(Display_Error_Occurred);
    EXPECT_NE(LastReport().find("forced"), std::string::npos);

    // A worker neither throws nor reads the main thread's running code.
    aborterror = false;
    RunStepEventCode("vql_Object_obj_player_Step_0");
    // The exception has to be caught inside the thread, because one that left the thread function
    // would end the process. A plain bool is enough, since it is read only after the join.
    bool threw = false;
    std::thread worker([&] {
        try {
            ZZError("from a worker");
        } catch (const ZZVQLException&) {
            threw = true;
        }
    });
    worker.join();
    EXPECT_FALSE(threw);
    // The action number is 7 and not the 0 at the end of the code name, and no code line follows.
    // Both show that the running code was not consulted.
    EXPECT_EQ(LastReport(), "ERROR in action number 7\nof  Step Event0 for object <undefined>:\nfrom a worker");
}

TEST_F(ErrorTest, ErrorWithoutContextIsThrownOnceCodeIsLoaded) {
    LoadGameCode();
    try {
        ZZError("late");
        FAIL() << "the error was not thrown";
    } catch (const ZZVQLException& e) {
        // No code is running, so the report stops after the message, the script is named "unknown"
        // and the trace is empty.
        EXPECT_EQ(e.LongMessage(), "ERROR in action number 1\nof Create Event for object <undefined>:\nlate");
        EXPECT_EQ(e.Script(), "unknown");
        EXPECT_TRUE(e.StackTrace().empty());
    }
}

TEST_F(ErrorTest, Warnings) {
    ZZWarning("slow %d", 3);
    ASSERT_EQ(ConsoleCapture::Lines().size(), 1u);
    EXPECT_EQ(ConsoleCapture::Lines()[0], "Warning! - <unknown>(0) : slow 3");

    RunStepEventCode("vql_Object_obj_player_Step_0");
    ZZWarning("slow");
    EXPECT_EQ(ConsoleCapture::Lines().back(), "Warning! - vql_Object_obj_player_Step_0(3) : slow");
    EXPECT_FALSE(Display_Error_Occurred);

    // Forced to an error, the formatted text is the message as it stands.
    g_pCurrentExec = nullptr;
    g_ForceErrorOnWarning = true;
    // The text must be formatted only once. The first pass turns %% into a single percent sign,
    // and a second pass would read "% o" as a conversion.
    ZZWarning("50%% off %s", "today");
    EXPECT_TRUE(Display_Error_Occurred);
    // Clearing g_pCurrentExec removed the code but not the running event, so the header still
    // reports action 7 of the step event.
    EXPECT_EQ(LastReport(), "ERROR in action number 7\nof  Step Event0 for object <undefined>:\n50% off today");
}

TEST_F(ErrorTest, InterpreterErrors) {
    VMError(FakeExec(), "DoAdd :%d: illegal array use", 1);
    EXPECT_TRUE(Code_Error_Occured);
    EXPECT_NE(LastReport().find("DoAdd :1: illegal array use"), std::string::npos);
    // A shown interpreter error ends the process with status -1 and does not go through the stop
    // hook. The suppressed one below does the opposite.
    EXPECT_EQ(g_exits, std::vector<int>{-1});
    EXPECT_TRUE(g_stopped.empty());

    // Suppressed: the running code is stopped, nothing is shown, the process goes on.
    aborterror = false;
    Display_Error_Occurred = false;
    Code_Error_Occured = false;
    g_exits.clear();
    g_fSuppressErrors = true;
    VMError(FakeExec(), "DoSub :2: illegal");
    EXPECT_TRUE(Code_Error_Occured);
    EXPECT_FALSE(Display_Error_Occurred);
    EXPECT_TRUE(g_exits.empty());
    EXPECT_EQ(g_stopped, std::vector<VMExec*>{FakeExec()});
}

// Any one of the abort argument, the abort option or a dialog is enough to end the game. With the
// window turned off the display option has no effect, so the last case goes on. The report is
// recorded in each case.
TEST_F(ErrorTest, WhetherAShownErrorEndsTheGame) {
    struct Case {
        bool abort, abortErrors, displayErrors, noWindow;
        bool ends;
        size_t dialogs;
    };
    // A dialog shown by the game always ends it.
    const Case cases[] = {
        {false, false, false, false, false, 0}, {false, true, false, false, true, 0},
        {true, false, false, false, true, 0},   {false, false, true, false, true, 1},
        {true, false, true, false, true, 1},    {false, false, true, true, false, 0},
    };
    for (const Case& c : cases) {
        aborterror = false;
        New_Room = ROOM_NONE;
        g_dialogs.clear();
        option_aborterrors = c.abortErrors;
        option_displayerrors = c.displayErrors;
        g_fNoErrorWindow = c.noWindow;
        Error_Show("report", c.abort);
        EXPECT_EQ(aborterror, c.ends);
        EXPECT_EQ(New_Room, c.ends ? ROOM_ABORTGAME : ROOM_NONE);
        EXPECT_EQ(g_dialogs.size(), c.dialogs);
        EXPECT_TRUE(Display_Error_Occurred);
        EXPECT_EQ(LastReport(), "report");
    }
}

TEST_F(ErrorTest, DialogTextOfAReport) {
    option_displayerrors = true;
    ZZErrorC("a\tb\nsecond");
    ASSERT_EQ(g_dialogs.size(), 1u);
    const std::string& text = g_dialogs[0];
    // The tab after "a" becomes seven spaces, and each line feed becomes a carriage return and
    // line feed.
    EXPECT_EQ(text, Separator() + "ERROR in action number 1\r\nof Create Event for object <undefined>:\r\na       b\r\nsecond");
    // The form does not keep the text once the dialog has been shown.
    EXPECT_EQ(ErrorForm->m_text, nullptr);
    EXPECT_FALSE(ErrorForm->m_allowContinue);
    // The dialog text also reaches the debug console.
    const std::vector<std::string> lines = ConsoleCapture::Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Velqor: " + text), lines.end());
}

TEST_F(ErrorTest, ShowFormLineBreaks) {
    // Two break characters in a row, in whatever mix, count as one line break. So "\n\n" gives one
    // break, while "\r\n\n" is a pair and a single and gives two.
    const std::pair<const char*, const char*> cases[] = {
        {"a\tb\nc", "a       b\r\nc"},
        {"a\r\nb", "a\r\nb"},
        {"a\n\rb", "a\r\nb"},
        {"a\n\nb", "a\r\nb"},
        {"a\r\n\nb", "a\r\n\r\nb"},
        {"a\n", "a\r\n"},
        {"", ""},
    };
    for (const auto& [report, body] : cases) {
        g_dialogs.clear();
        EXPECT_TRUE(ShowForm(report, true));
        ASSERT_EQ(g_dialogs.size(), 1u);
        EXPECT_EQ(g_dialogs[0], Separator() + body) << report;
    }
    // The form keeps the second argument of the latest ShowForm call.
    EXPECT_TRUE(ErrorForm->m_allowContinue);

    // Tabs widen the text; the dialog text is cut at twice the report length plus 255.
    g_dialogs.clear();
    ShowForm(std::string(100, '\t').c_str(), false);
    ASSERT_EQ(g_dialogs.size(), 1u);
    // The limit is 455 characters and includes the 47 of the separator, so 408 are left for the
    // widened tabs.
    EXPECT_EQ(g_dialogs[0].size(), 2u * 100 + 255);
}

TEST_F(ErrorTest, ReportSinkGrowsBeforeItIsFull) {
    TErrStreamConsole sink;
    EXPECT_EQ(sink.m_capacity, 102400u);
    EXPECT_STREQ(sink.m_text, "");
    EXPECT_TRUE(sink.Create(L"name", true));

    // Fills a sink with 102,390 bytes in pieces of at most 10,000.
    const std::string block(10000, 'a');
    // The pieces stay below the most that one Output call can take. The ASSERT leaves only the
    // lambda, not the test, when it fails.
    auto fill = [&](TErrStreamConsole& target) {
        for (int i = 0; i < 10; ++i) target.Output("%s", block.c_str());
        target.Output("%s", std::string(2390, 'b').c_str());
        ASSERT_EQ(strlen(target.m_text), 102390u);
    };
    fill(sink);
    // The 2 is slack that the sink keeps on top of the text: 102,399 is still under 102,400, so
    // nothing is reallocated.
    sink.Output("%s", "ccccccc");  // 102,390 + 7 + 2 stays below the capacity
    EXPECT_EQ(sink.m_capacity, 102400u);
    EXPECT_EQ(strlen(sink.m_text), 102397u);

    TErrStreamConsole grown;
    fill(grown);
    grown.Output("%s", "dddddddd");  // 102,390 + 8 + 2 reaches it
    // Growth adds the length of the new piece and 1024 more, which makes 103,432.
    EXPECT_EQ(grown.m_capacity, 102400u + 8 + 1024);
    const std::string text = grown.m_text;
    ASSERT_EQ(text.size(), 102398u);
    EXPECT_EQ(text.substr(0, 10000), block);
    // The last two of the earlier characters and the eight new ones show that the old text was
    // kept and the new piece joined on without a gap.
    EXPECT_EQ(text.substr(text.size() - 10), "bbdddddddd");

    TErrStreamConsole cut;
    cut.Output("%s", std::string(20000, 'x').c_str());
    // One call writes at most 16,383 characters, however much room the sink has, and the rest of
    // the 20,000 is dropped.
    EXPECT_EQ(strlen(cut.m_text), 16383u);
}

}  // namespace
