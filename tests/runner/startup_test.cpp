// Start-up, the runner loop and shutdown: a builder-made game loads and its
// global scripts run, failures end the way they should, and the runtime starts
// and stops repeatedly in one process.
#include "runtime_fixture.h"

#include "core/object.h"
#include "core/ref_string.h"
#include "graphics/device.h"
#include "runner/headless_graphics.h"
#include "runner/code_chunks.h"
#include "runner/frame_loop.h"
#include "core/frame_loop_state.h"
#include "core/game_data.h"
#include "runner/runner_main.h"
#include "runner/vari_load.h"
#include "vm/builtin_variables.h"
#include "vm/code.h"
#include "vm/function_registry.h"
#include "vm/interpreter.h"
#include "vm/script.h"
#include "core/variable_names.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {

// A game with code that uses variables and calls, two scripts and two global scripts.
vqgame::GameWriter SampleGame() {
    // AddCode hands out code indices in call order, and the tests below count on it: the global
    // scripts become 0 and 1, mover 2 and helper 3. Inserting an entry in front would shift them.
    vqgame::GameWriter w;
    const int first = w.AddCode("vql_GlobalScript_first", "push.i 1\npopz.i\nexit");
    const int second = w.AddCode("vql_GlobalScript_second", "push.d 2.5\npopz.d\nexit");
    // Every instruction here except popz and exit takes two words, the second being its operand.
    // The operands therefore sit at words 1, 3, 5, 7 and 10, where the load test reads them.
    // Changing this code moves those positions. The variable pace also has to come before xoffs,
    // since slots are numbered by first appearance.
    const int mover = w.AddCode("vql_Script_mover",
                                "pushglb.v global.pace\n"
                                "pop.v.v self.xoffs\n"
                                "push.v self.xoffs\n"
                                "call.i helper #1\n"
                                "popz.v\n"
                                "call.i script_exists #0\n"
                                "popz.v\n"
                                "exit");
    // The same two names appear again in the opposite order, so this code checks that a repeated
    // name gets no second slot.
    const int helper = w.AddCode("vql_Script_helper", "push.v self.xoffs\npop.v.v global.pace\nexit");
    // The order of the AddScript calls sets the script numbers, mover 0 and helper 1, separately
    // from the code indices 2 and 3.
    w.AddScript("mover", mover);
    w.AddScript("helper", helper);
    w.AddGlobalScript(first);
    w.AddGlobalScript(second);
    return w;
}

int32_t Slot(const char* name) { return Code_Variable_Find_Slot_From_Name(nullptr, name); }

}  // namespace

TEST_F(RuntimeTest, BuilderGameLoadsWithEveryBytecodeTable) {
    // The counter runs on across games in one process, so the test compares a difference and not
    // the absolute value.
    const int32_t execsBefore = g_execCount;
    vqgame::GameWriter w = SampleGame();
    ASSERT_TRUE(StartGame(w)) << ConsoleCapture::All();

    // Scripts and their names.
    EXPECT_EQ(Script_Number(), 2);
    EXPECT_EQ(Script_Find("mover"), 0);
    EXPECT_EQ(Script_Find("helper"), 1);
    // Two global scripts and two named scripts make four code entries.
    EXPECT_EQ(g_nZZCode, 4);
    EXPECT_TRUE(g_fCompiledToVM);
    // Variables: one slot per name, in order of first appearance in the chunk.
    EXPECT_EQ(Slot("pace"), 100000);
    EXPECT_EQ(Slot("xoffs"), 100001);
    EXPECT_EQ(g_nGlobalVariables, 1);
    EXPECT_EQ(g_nInstanceVariables, 2);
    // The code's operands now hold the slots and the function ids.
    const vqgame::Image image = w.Build();
    const uint32_t block = image.At("block:vql_Script_mover");
    // Reads the i-th 32-bit word of the block. The memcpy keeps the read valid whatever the
    // alignment of the address.
    auto word = [&](int i) {
        uint32_t v;
        std::memcpy(&v, g_pWADBaseAddress + block + 4 * i, 4);
        return v;
    };
    // The mask keeps the low 27 bits, where the slot is held, and leaves the top five bits of a
    // variable operand out of the comparison. Call operands are compared whole.
    EXPECT_EQ(word(1) & 0x7FFFFFFu, 100000u);       // pushglb global.pace
    EXPECT_EQ(word(3) & 0x7FFFFFFu, 100001u);       // pop self.xoffs
    EXPECT_EQ(word(5) & 0x7FFFFFFu, 100001u);       // push self.xoffs
    // The number equals the slot of xoffs only because both are the second entry of their own
    // numbering: this one is a function id, that one a variable slot.
    EXPECT_EQ(word(7), 100001u);                    // call helper: script 1
    int builtin = -1;
    ASSERT_TRUE(Code_Function_Find("script_exists", &builtin));
    // The popz at word 8 has no operand, so the second call starts at word 9 and its function id
    // is at word 10.
    EXPECT_EQ(word(10), static_cast<uint32_t>(builtin));
    EXPECT_LT(builtin, FUNCTION_ID_SCRIPT_BASE);

    // Both global scripts ran, in order, on the global object.
    EXPECT_EQ(g_numGlobalScripts, 2);
    // Only the global scripts run during the start; mover and helper are loaded and patched but
    // not executed.
    EXPECT_EQ(g_execCount - execsBefore, 2);
    ASSERT_NE(g_ppGlobalScripts, nullptr);
    EXPECT_EQ(g_ppGlobalScripts[0]->m_CodeIndex, 0);
    EXPECT_EQ(g_ppGlobalScripts[1]->m_CodeIndex, 1);
    EXPECT_FALSE(Display_Error_Occurred) << LastErrorReport();
    EXPECT_TRUE(Run_Running);
}

TEST_F(RuntimeTest, ChunkLogLinesFollowTheFileOrder) {
    vqgame::GameWriter w = SampleGame();
    vqgame::Image image = w.Build();
    ASSERT_TRUE(Start(WriteGame(image)));
    // The loop only asks for rising positions, so lines of other chunks may stand between these.
    const char* order[] = {"GEN8", "SCPT", "GLOB", "CODE", "VARI", "FUNC", "STRG"};
    int previous = ConsoleCapture::IndexOf("initialise everything! ");
    ASSERT_GE(previous, 0);
    for (const char* id : order) {
        // A chunk header is a four-character id followed by the size, so the size is read four
        // bytes in.
        const uint32_t size = image.U32(image.At(std::string(id) + "@header") + 4);
        char line[64];
        // The expected text matches the log exactly, spacing included. The megabyte figure is 0.00
        // because every chunk of this small game is far below a hundredth of a megabyte.
        std::snprintf(line, sizeof line, "Process Chunk: %s   %u  (0.00MB)", id, size);
        const int at = ConsoleCapture::IndexOf(line);
        EXPECT_GT(at, previous) << line;
        previous = at;
    }
    // The pre-scan's lines come before the loop's.
    EXPECT_LT(ConsoleCapture::IndexOf("InitVQLFunctions"), ConsoleCapture::IndexOf("initialise everything!"));
    EXPECT_LT(ConsoleCapture::IndexOf("Code_Load()"), ConsoleCapture::IndexOf("VARI_Load()"));
    // After the loop, previous holds the position of the STRG line, so Run_Start has to come after
    // the last chunk checked.
    EXPECT_GT(ConsoleCapture::IndexOf("Run_Start"), previous);
}

// The global scripts store into globals, the second reading what the first
// wrote; the test reads both back from the global object.
TEST_F(RuntimeTest, GlobalScriptsWriteGlobalsInOrder) {
    vqgame::GameWriter w;
    const int first = w.AddCode("vql_GlobalScript_a", "push.i 7\nconv.i.v\npop.v.v global.lives\nexit");
    // Adds 3 to the 7 left by the first script, giving 10. Run in the other order, this script
    // would read lives before anything had stored it.
    const int second = w.AddCode("vql_GlobalScript_b",
                                 "pushglb.v global.lives\npush.i 3\nconv.i.v\nadd.v.v\npop.v.v global.total\nexit");
    w.AddGlobalScript(first);
    w.AddGlobalScript(second);
    ASSERT_TRUE(StartGame(w)) << ConsoleCapture::All();
    EXPECT_FALSE(Display_Error_Occurred) << LastErrorReport();
    // Takes the number from either a real or a 32-bit integer value, so the checks below concern
    // the amount and not the kind the interpreter chose to store.
    auto number = [](const RValue* v) {
        return KindOf(*v) == VALUE_REAL ? v->val : static_cast<double>(v->v32);
    };
    RValue* lives = g_pGlobal->InternalReadZZVar(Slot("lives"));
    RValue* total = g_pGlobal->InternalReadZZVar(Slot("total"));
    ASSERT_NE(lives, nullptr);
    ASSERT_NE(total, nullptr);
    EXPECT_EQ(number(lives), 7.0);
    EXPECT_EQ(number(total), 10.0);
}

TEST_F(RuntimeTest, AFatalErrorInAGlobalScriptStopsTheRest) {
    vqgame::GameWriter w;
    const int ok = w.AddCode("vql_GlobalScript_ok", "push.i 1\npopz.i\nexit");
    // An integer division of 1 by 0 raises the fatal error.
    const int bad = w.AddCode("vql_GlobalScript_bad", "push.i 1\npush.i 0\ndiv.i.i\npopz.i\nexit");
    const int later = w.AddCode("vql_GlobalScript_later", "exit");
    w.AddGlobalScript(ok);
    w.AddGlobalScript(bad);
    w.AddGlobalScript(later);
    const int32_t execsBefore = g_execCount;
    StartGame(w);
    // The failing script counts as an execution too: ok and bad make two, and later is not
    // reached.
    EXPECT_EQ(g_execCount - execsBefore, 2);
    EXPECT_NE(LastErrorReport().find("Divide by zero"), std::string::npos) << LastErrorReport();
    EXPECT_EQ(New_Room, ROOM_ABORTGAME);
    ASSERT_NE(g_ppGlobalScripts, nullptr);
    // The table has a place for the third script, but it stays empty because the run ended before
    // its turn.
    EXPECT_EQ(g_ppGlobalScripts[2], nullptr);
    // The game stops at the end of its first frame.
    iPad_Process();
    EXPECT_FALSE(Run_Running);
}

TEST_F(RuntimeTest, RestartsThreeTimesInOneProcess) {
    vqgame::GameWriter w = SampleGame();
    const std::string path = WriteGame(w.Build());
    // The value -1 means not measured yet. The first run fills in each figure and the later runs
    // must match it, so a table that grows from run to run is noticed.
    int32_t baseline = -1;
    int32_t functions = -1;
    int32_t names = -1;
    for (int run = 0; run < 3; ++run) {
        ASSERT_TRUE(Start(path)) << "run " << run << "\n" << ConsoleCapture::All();
        // Every run reads and patches a fresh image and numbers everything anew.
        EXPECT_EQ(Slot("pace"), 100000) << "run " << run;
        EXPECT_EQ(Script_Number(), 2);
        if (names < 0) names = g_VarNamesInstance.m_count;
        EXPECT_EQ(g_VarNamesInstance.m_count, names);
        if (functions < 0) functions = the_numb;
        EXPECT_EQ(the_numb, functions);
        EXPECT_EQ(g_numGlobalScripts, 2);
        Stop();
        // Nothing of the run is left behind.
        EXPECT_EQ(g_pGameFileBuffer, nullptr);
        EXPECT_EQ(g_pWADBaseAddress, nullptr);
        EXPECT_EQ(g_pGlobal, nullptr);
        EXPECT_EQ(g_instanceVarLookup, nullptr);
        EXPECT_EQ(the_numb, 0);
        EXPECT_EQ(builtin_numb, 0);
        EXPECT_EQ(Script_Number(), 0);
        EXPECT_EQ(g_numGlobalScripts, 0);
        EXPECT_EQ(g_TotalCodeBlocks, 0);
        // The baseline is taken after the first Stop and not before the first start, so objects
        // that the first run creates for the life of the process do not count as left over.
        if (baseline < 0) baseline = g_slotObjects.m_used;
        EXPECT_EQ(g_slotObjects.m_used, baseline) << "script objects left after run " << run;
        EXPECT_FALSE(aborterror);
    }
}

TEST_F(RuntimeTest, ExitSwitchRunsTheNamedGameNext) {
    vqgame::GameWriter a = SampleGame();
    vqgame::GameWriter b;
    // The script name exists only in the second game, so looking it up tells which game is loaded:
    // -1 while the first runs, 0 once the second has started.
    b.AddScript("only_in_b", b.AddCode("vql_Script_only_in_b", "exit"));
    const std::string pathB = WriteGame(b.Build(), "b.ios");
    ASSERT_TRUE(Start(WriteGame(a.Build(), "a.ios"), "-exit \"" + pathB + "\""));
    EXPECT_EQ(Script_Find("only_in_b"), -1);
    Stop();
    // Stopping turns the path given with -exit into a -game command line, quotes included, ready
    // for the next start.
    EXPECT_STREQ(g_pCommandLine, ("-game \"" + pathB + "\"").c_str());
    // The shell starts the next run with the command line RunGame left.
    iPad_Startup();
    // iPad_Startup is called here without the fixture's Start, so the flag has to be set by hand
    // for the fixture to take the game down.
    m_started = true;
    EXPECT_TRUE(g_GameStarted);
    EXPECT_EQ(Script_Find("only_in_b"), 0);
}

TEST_F(RuntimeTest, MissingGameFileEndsTheProcessWithStatusOne) {
    Start(m_dir + "/no_such_game.ios");
    EXPECT_EQ(m_exitStatus, 1);
    EXPECT_TRUE(ConsoleCapture::Has("FAILED to load File " + m_dir + "/no_such_game.ios"));
    EXPECT_TRUE(ConsoleCapture::Has("Velqor: Unable to find game!!: " + m_dir + "/no_such_game.ios"));
}

TEST_F(RuntimeTest, NoGameNameInAHeadlessRunEndsTheProcessSilently) {
    SetCommandLine("-headless");
    // Set before the call, because iPad_Startup leaves by an exception here and a line after it
    // would be skipped.
    m_started = true;
    try {
        iPad_Startup();
    } catch (const ProcessExit& e) {
        m_exitStatus = e.status;
    }
    EXPECT_EQ(m_exitStatus, 1);
    EXPECT_FALSE(ConsoleCapture::Has("Unable to find game"));
}

TEST_F(RuntimeTest, GameWithoutCodeFailsToCompileItsScripts) {
    vqgame::GameWriter w;
    w.AddScript("lonely", w.AddCode("vql_Script_lonely", "exit"));
    // The code entry is still added, since AddScript needs its index, but its chunk is left out of
    // the file. The script then refers to code that does not exist.
    w.Omit("CODE");
    EXPECT_FALSE(StartGame(w));
    EXPECT_TRUE(ConsoleCapture::Has("Velqor: Failed to compile the scripts.")) << ConsoleCapture::All();
    EXPECT_NE(LastErrorReport().find("COMPILATION ERROR in Script: lonely"), std::string::npos) << LastErrorReport();
}

TEST_F(RuntimeTest, ADebugBuildWhosePortsAreTakenGoesOnWithoutADebugServer) {
    // The server tries its port and the four after it; all five are taken here. Another
    // process may hold one of them, so the run of five starts where all five can be bound.
    auto takeFive = [](int from, std::vector<int>& fds) {
        // On return the list holds either five listening sockets or none: the first failure ends
        // the loop, and a partial run is closed and cleared before the next attempt.
        for (int port = from; port < from + 5; ++port) {
            const int fd = socket(AF_INET6, SOCK_STREAM, 0);
            if (fd < 0) break;
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_any;
            a.sin6_port = htons(static_cast<uint16_t>(port));
            // A socket that fails here is not in the list yet, so it is closed on the spot.
            if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0) {
                close(fd);
                break;
            }
            fds.push_back(fd);
        }
        if (fds.size() == 5) return true;
        for (int fd : fds) close(fd);
        fds.clear();
        return false;
    };
    // Bases are multiples of five above 41000, so processes whose ids differ modulo 2000 begin
    // with runs that do not overlap. For example, process id 4321 gives 41000 + 321 x 5 = 42605,
    // covering ports 42605 to 42609.
    int base = 41000 + static_cast<int>(getpid() % 2000) * 5;
    std::vector<int> taken;
    // The base moves on only after a failed attempt, so it names the run that was taken when the
    // loop ends. Each move adds 485 and wraps within 10000: 42605 is followed by 43090. The
    // highest possible base is 50995.
    for (int tries = 0; tries < 50 && !takeFive(base, taken); ++tries) base = 41000 + (base - 41000 + 5 * 97) % 10000;
    ASSERT_EQ(taken.size(), 5u) << "no run of five free ports found";
    vqgame::GameWriter w = SampleGame();
    w.Header().debugByte = 0;
    w.Header().debuggerPort = static_cast<uint32_t>(base);
    EXPECT_TRUE(StartGame(w));
    // The sockets have to stay open until the start has finished, or the server would find a free
    // port. The check above is an EXPECT so that this cleanup runs even when it fails.
    for (int fd : taken) close(fd);
    EXPECT_TRUE(ConsoleCapture::Has("Start debug server2"));
    for (int port = base; port < base + 5; ++port)
        EXPECT_TRUE(ConsoleCapture::Has("Creating Debugger server port:" + std::to_string(port))) << port;
    EXPECT_TRUE(ConsoleCapture::Has("[DbgServer]Failed"));
}

TEST_F(RuntimeTest, AFrameInsideAFrameDoesNothing) {
    ASSERT_TRUE(StartGame(SampleGame()));
    const int64_t frames = g_GlobalGameFrame;
    // Imitates a call that arrives while a frame is still being processed.
    g_insideProcess = 1;
    iPad_Process();
    EXPECT_EQ(g_GlobalGameFrame, frames);
    // The flag was set by hand, so it has to be cleared by hand before a normal frame can run.
    g_insideProcess = 0;
    iPad_Process();
    EXPECT_EQ(g_GlobalGameFrame, frames + 1);
    EXPECT_EQ(g_insideProcess, 0);
}

// ---- the runner loop ----

namespace {

int RunRunner(std::vector<std::string> args) {
    // The first entry stands for the program name, as in a real argument list. The pointers refer
    // to the strings in args, which live until RunnerMain returns.
    std::vector<const char*> argv{"velqor"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    return RunnerMain(static_cast<int>(argv.size()), argv.data());
}

}  // namespace

TEST(HeadlessGraphics, TheContextSizeFromTheGameFileIsBounded) {
    // Both ends of the range are tried at once: the negative width is raised to 1 and the huge
    // height is cut to kHeadlessMaxSide.
    ASSERT_TRUE(HeadlessGraphics_Open(-5, 0x7FFFFFFF));
    EXPECT_EQ(g_DeviceWidth, 1);
    EXPECT_EQ(g_DeviceHeight, kHeadlessMaxSide);
    EXPECT_TRUE(Graphics_HasBackend());
    HeadlessGraphics_Close();
    EXPECT_FALSE(Graphics_HasBackend());
}

TEST_F(RuntimeTest, RunnerStopsAtTheFrameLimit) {
    const std::string path = WriteGame(SampleGame().Build());
    g_HeadlessGraphics = true;
    // Scenes are counted as a difference for the same reason as script executions: earlier games
    // in the process may have drawn some.
    const int32_t scenes = g_SceneBegin;
    EXPECT_EQ(RunRunner({"-game", path, "-headless", "-frames", "5"}), 0);
    EXPECT_EQ(g_GlobalGameFrame, 5);
    // The headless run drew its frames into a GL context it made and released.
    EXPECT_EQ(g_SceneBegin - scenes, 5);
    EXPECT_FALSE(HeadlessGraphics_IsOpen());
    EXPECT_FALSE(g_GraphicsInitialised);
    EXPECT_FALSE(Run_Running);
    EXPECT_EQ(g_pGameFileBuffer, nullptr);  // taken down after the last frame
    // The frame limit stays in the argument list as an unknown switch.
    EXPECT_EQ(ConsoleCapture::Count("Velqor runtime starting"), 1);
}

TEST_F(RuntimeTest, RunnerShowsAFailedLoadOnceAndStops) {
    vqgame::GameWriter w = SampleGame();
    // A chunk id the loader does not know makes the load fail.
    w.AddRawChunk("ZZZZ", {1, 2, 3, 4});
    const std::string path = WriteGame(w.Build());
    // The frame limit is only a backstop, so that a runner which failed to stop would still end. A
    // failed load comes back as a return value, unlike the fatal error in the next test, which
    // ends the process.
    EXPECT_EQ(RunRunner({"-game", path, "-headless", "-frames", "50"}), 1);
    EXPECT_EQ(ConsoleCapture::Count("Velqor runtime starting"), 1);
    EXPECT_EQ(ConsoleCapture::Count("Failed to load the game"), 2);  // the loader's line and the runner's
    EXPECT_EQ(ConsoleCapture::Count("Failed to load the game: unknown Chunk ZZZZ"), 1);
}

TEST_F(RuntimeTest, HeadlessRunnerStopsOnAFatalError) {
    vqgame::GameWriter w;
    w.AddGlobalScript(w.AddCode("vql_GlobalScript_bad", "push.i 1\npush.i 0\ndiv.i.i\npopz.i\nexit"));
    const std::string path = WriteGame(w.Build());
    // The uncaught error is reported and ends the process with status 1.
    try {
        RunRunner({"-game", path, "-headless", "-frames", "50"});
        FAIL() << "the process was not ended";
    } catch (const ProcessExit& e) {
        // The exception carries the exit status out of RunnerMain, so its normal shutdown after
        // the loop is not reached and the fixture has to do it.
        EXPECT_EQ(e.status, 1);
    }
    m_started = true;  // taken down by the fixture
    EXPECT_EQ(ConsoleCapture::Count("Velqor runtime starting"), 1);
    EXPECT_LE(g_GlobalGameFrame, 1);
}

TEST_F(RuntimeTest, GameEndStopsTheRunnerWithTheGamesReturnCode) {
    vqgame::GameWriter w;
    // The argument 3 given to game_end is the value that RunnerMain returns below.
    w.AddGlobalScript(w.AddCode("vql_GlobalScript_quit", "push.i 3\nconv.i.v\ncall.i game_end #1\npopz.v\nexit"));
    const std::string path = WriteGame(w.Build());
    EXPECT_EQ(RunRunner({"-game", path, "-headless", "-frames", "50"}), 3);
    m_started = true;  // taken down by the fixture
    EXPECT_TRUE(ConsoleCapture::Has("###game_end###3"));
    // A count this far under the limit of 50 shows that game_end stopped the loop and not the
    // frame limit.
    EXPECT_LE(g_GlobalGameFrame, 2);
}

TEST_F(RuntimeTest, RunnerEndsWithStatusOneForAMissingGame) {
    try {
        RunRunner({"-game", m_dir + "/missing.ios", "-headless"});
        FAIL() << "the process was not ended";
    } catch (const ProcessExit& e) {
        EXPECT_EQ(e.status, 1);
    }
    m_started = true;  // taken down by the fixture
}

// ---- the launch splash image ----

TEST(SplashQuadTest, FillModesPlaceTheImage) {
    // A 2:1 image on a 4:3 screen: r = 2 / (4/3) = 1.5.
    SplashQuad fit = ComputeSplashQuad(200, 100, 256, 128, 400, 300, 1);
    // Mode 1 keeps the whole image visible. It spans the full width, and its height is 1 / 1.5 of
    // the screen: 400 x 200 pixels on the 400 x 300 screen.
    EXPECT_FLOAT_EQ(fit.x0, -1.0f);
    EXPECT_FLOAT_EQ(fit.x1, 1.0f);
    EXPECT_FLOAT_EQ(fit.y1, 1.0f / 1.5f);
    // The texture is larger than the image, so the coordinates stop where the image ends, at 200 /
    // 256 = 0.78125, and the padding is not drawn.
    EXPECT_FLOAT_EQ(fit.u1, 200.0f / 256.0f);
    EXPECT_FLOAT_EQ(fit.v1, 100.0f / 128.0f);
    SplashQuad cover = ComputeSplashQuad(200, 100, 256, 128, 400, 300, 0);
    EXPECT_FLOAT_EQ(cover.y0, -1.0f);
    EXPECT_FLOAT_EQ(cover.y1, 1.0f);
    // Mode 0 fills the screen and lets the image run over the edges. At full height it is 600
    // pixels wide on a 400 pixel screen, hence 1.5 where the edge is 1.
    EXPECT_FLOAT_EQ(cover.x1, 1.5f);
    SplashQuad stretch = ComputeSplashQuad(200, 100, 256, 128, 400, 300, 2);
    // Mode 2 ignores the image's proportions, so both edges land on 1.
    EXPECT_FLOAT_EQ(stretch.x1, 1.0f);
    EXPECT_FLOAT_EQ(stretch.y1, 1.0f);
    // A tall image fits by its height.
    SplashQuad tall = ComputeSplashQuad(100, 400, 128, 512, 400, 300, 1);
    EXPECT_FLOAT_EQ(tall.y1, 1.0f);
    // The width is 0.25 / 1.3333 = 0.1875 of the screen, which is 75 of 400 pixels beside the full
    // 300 pixel height.
    EXPECT_FLOAT_EQ(tall.x1, (100.0f / 400.0f) / (400.0f / 300.0f));
}
