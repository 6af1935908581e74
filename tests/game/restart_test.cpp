// The runtime taken down and started again in one process, as after a fatal
// error or a game's end: every run of the same game must behave as the first,
// and the memory in use after a run must not grow from run to run.
#include "game_trace.h"

#include "assembler.h"
#include "core/memory_manager.h"
#include "core/value.h"
#include "runner/game_state.h"
#include "vm/error.h"
#include "vm/exceptions.h"
#include "vm/function_registry.h"
#include "vm/global_scope.h"
#include "core/variable_names.h"

#include <gtest/gtest.h>

#if defined(__has_include)
#if __has_include(<sanitizer/lsan_interface.h>) && defined(VQ_SANITIZED)
#include <sanitizer/lsan_interface.h>
#define VQ_HAVE_LSAN 1
#endif
#endif

#include <array>
#include <string>
#include <vector>

namespace {

using gametrace::Call;
using gametrace::GameTraceTest;
using gametrace::PushInt;
using gametrace::SetAlarm;
using gametrace::Trace;
using vqgame::Named;
using vqgame::ObjectSpec;
using vqgame::RoomSpec;

constexpr int kOtherGameStart = 2, kOtherGameEnd = 3, kOtherRoomStart = 4, kOtherRoomEnd = 5;

// Appends try { throw <value> } catch (e) { global.caught += e } to the code:
// the catch offset is the byte offset of the label from the code's start, which
// does not depend on the value the hook is given.
void AppendThrowAndCatch(std::string& code, int value) {
    static int serial = 0;
    const std::string n = std::to_string(++serial);
    auto block = [&](uint32_t catchAt) {
        return PushInt(-1) + PushInt(static_cast<int>(catchAt)) + "call.i @@try_hook@@ #2\npopz.v\n" +
               PushInt(value) + "call.i @@throw@@ #1\npopz.v\nb done" + n + "\n" + "catch" + n +
               ":\ncall.i @@try_unhook@@ #0\npopz.v\ncall.i @@finish_catch@@ #0\npopz.v\n"
               "pushglb.v global.caught\nadd.v.v\npop.v.v global.caught\n" +
               "done" + n + ":\n";
    };
    vqasm::SymbolTable any;
    for (const char* name : {"@@try_hook@@", "@@throw@@", "@@try_unhook@@", "@@finish_catch@@",
                             "@@NewVQLArray@@", "@@NewVQLObject@@", "instance_create_depth", "caught", "score",
                             "list", "record", "created", "rolled", "irandom", "alarm"})
        any[name] = 0;
    const vqasm::Program first = vqasm::Assemble(code + block(0), any);
    code += block(first.labels.at("catch" + n));
}

// The memory manager's figures: bytes in counted blocks, then the blocks in use
// in each size class. Made without allocating, so that taking them changes none.
using MemoryFigures = std::array<int64_t, 9>;
MemoryFigures MemoryInUse() {
    // Blocks resting in this thread's cache count as handed out until returned.
    MemoryManager::FlushThreadCache();
    MemoryFigures figures{MemoryManager::m_InUse};
    size_t i = 1;
    for (Bucket* b : {&_8byte, &_16byte, &_32byte, &_64byte, &_128byte, &_256byte, &_512byte, &_16Kbyte}) {
        SLockGuard guard(b->m_lock);
        figures[i++] = b->m_usedCount;
    }
    return figures;
}

#ifdef VQ_REPLACE_GLOBAL_NEW
// Where the manager also serves the program's own allocations, the first run
// also makes what lasts for the process (the job system, the texture loader) and
// this test's own buffers: the second run is the one to compare with.
constexpr int kBaselineRun = 2;
#else
constexpr int kBaselineRun = 1;
#endif

// The value of a global variable as text, "<none>" when it is not set.
std::string Global(const char* name) {
    if (g_pGlobal == nullptr) return "<no globals>";
    const int32_t slot = Code_Variable_Find_Slot_From_Name(g_pGlobal, name);
    const RValue* cell = slot >= 0 ? g_pGlobal->InternalReadZZVar(slot) : nullptr;
    if (cell == nullptr) return "<none>";
    switch (KindOf(*cell)) {
    case VALUE_REAL: return std::to_string(cell->val);
    case VALUE_ARRAY: return "array";
    case VALUE_OBJECT: return "struct";
    default: return "kind " + std::to_string(KindOf(*cell));
    }
}

class Restart : public GameTraceTest {
protected:
    void SetUp() override {
        GameTraceTest::SetUp();
        // The manager counts its own blocks only when it serves them, and serves
        // them from its size classes only once it is set up: set up before the
        // first run, it serves the first run's command line as it serves the
        // later ones'.
        m_savedPassThrough = MemoryManager::s_PassThrough.exchange(false);
        MemoryManager::Init();
    }
    void TearDown() override {
        GameTraceTest::TearDown();
        MemoryManager::s_PassThrough = m_savedPassThrough;
    }

    // One run of the game in the file: three frames, then the shutdown. The
    // trace, then the globals the game set.
    std::string RunOnce(const std::string& path) {
        Trace::Lines().clear();
        ConsoleCapture::Clear();
        Trace::Frame() = "0";
        m_frame = 0;
        EXPECT_TRUE(Start(path)) << ConsoleCapture::All();
        Frames(3);
        std::string values;
        for (const char* name : {"score", "caught", "list", "record", "created", "rolled"})
            values += std::string(name) + "=" + Global(name) + "\n";
        Trace::Frame() = "end";
        Stop();
        return Trace::Text() + values;
    }

    bool m_savedPassThrough = true;
};

TEST_F(Restart, AHundredRunsBehaveAsTheFirstAndHoldNoMoreMemory) {
    // rm_a: the controller sets globals (one drawn from the random generator,
    // which every run starts from the same seed), makes an array and a struct,
    // throws and catches twice, makes an instance, and goes to rm_b on its alarm;
    // rm_b's guest throws and catches again when the room starts.
    ObjectSpec ctrl = Named("obj_ctrl");
    std::string create = PushInt(0) + "pop.v.v global.caught\n" + PushInt(5) + "pop.v.v global.score\n" +
                         PushInt(3) + PushInt(2) + PushInt(1) + "call.i @@NewVQLArray@@ #3\npop.v.v global.list\n" +
                         "call.i @@NewVQLObject@@ #0\npop.v.v global.record\n" + PushInt(1000000) +
                         "call.i irandom #1\npop.v.v global.rolled\n";
    AppendThrowAndCatch(create, 7);
    AppendThrowAndCatch(create, 11);
    create += Call("instance_create_depth", {0, 0, 0, 2}) + PushInt(1) + "pop.v.v global.created\n" + SetAlarm(0, 1);
    ctrl.events = {Event(EVENT_CREATE, 0, create), Event(EVENT_ALARM, 0, Call("room_goto", {1}))};
    ObjectSpec guest = Named("obj_guest");
    std::string roomStart;
    AppendThrowAndCatch(roomStart, 100);
    guest.events = {Event(EVENT_OTHER, kOtherRoomStart, roomStart)};
    ObjectSpec made = Named("obj_made");
    made.events = {Event(EVENT_STEP, 0, "")};

    vqgame::AddObjects(m_writer, {ctrl, guest, made});
    RoomSpec a, b;
    a.name = "rm_a";
    a.instances.push_back({.x = 16, .y = 16, .objectIndex = 0, .id = 100001});
    b.name = "rm_b";
    b.instances.push_back({.x = 16, .y = 16, .objectIndex = 1, .id = 100002});
    for (RoomSpec* r : {&a, &b})
        for (const vqgame::RoomInstanceSpec& i : r->instances) r->creationOrder.push_back(i.id);
    m_writer.Header().maxInstanceId = 100100;
    vqgame::AddRoomChunk(m_writer, {a, b});
    m_writer.Header().rooms = {0, 1};
    const std::string path = WriteGame(m_writer.Build());

    const std::string first = RunOnce(path);
    MemoryFigures baseline = MemoryInUse();
    // What the game did: the catches added 7 + 11 + 100, and rm_b was entered.
    EXPECT_NE(first.find("caught=118.000000"), std::string::npos) << first;
    EXPECT_NE(first.find("rm_b obj_guest:100002 room_start"), std::string::npos) << first;
    EXPECT_NE(first.find("list=array"), std::string::npos) << first;
    EXPECT_NE(first.find("record=struct"), std::string::npos) << first;

    for (int run = 2; run <= 100; ++run) {
        {
            const std::string text = RunOnce(path);
            if (text != first) {
                ADD_FAILURE() << "run " << run << " differs from the first:\n" << text;
                break;
            }
        }
        if (run == kBaselineRun) baseline = MemoryInUse();
    }
    EXPECT_EQ(MemoryInUse(), baseline) << "memory in use after the 100th run differs from after run " << kBaselineRun;
#ifdef VQ_HAVE_LSAN
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "blocks lost by the runs";
#endif
}

// A run that ends in a fatal error leaves nothing behind for the next: the error
// flags and the stop it asked for are gone, so the next run of a game restarts it
// with its clean-up events and plays exactly as before the error.
TEST_F(Restart, AFatalErrorLeavesNothingForTheNextRun) {
    ObjectSpec ctrl = Named("obj_ctrl");
    ctrl.events = {Event(EVENT_CREATE, 0, SetAlarm(0, 1)), Event(EVENT_ALARM, 0, Call("game_restart")),
                   Event(EVENT_CLEANUP, 0, ""),           Event(EVENT_OTHER, kOtherGameStart, ""),
                   Event(EVENT_OTHER, kOtherGameEnd, ""), Event(EVENT_OTHER, kOtherRoomEnd, "")};
    vqgame::AddObjects(m_writer, {ctrl});
    RoomSpec room;
    room.name = "rm_only";
    room.instances.push_back({.x = 16, .y = 16, .objectIndex = 0, .id = 100001});
    room.creationOrder = {100001};
    m_writer.Header().maxInstanceId = 100100;
    vqgame::AddRoomChunk(m_writer, {room});
    m_writer.Header().rooms = {0};
    const std::string clean = WriteGame(m_writer.Build(), "clean.ios");

    // The same room, whose instance adds a number to a struct when it is made:
    // an interpreter error, which ends the run.
    vqgame::GameWriter fatalWriter;
    ObjectSpec thrower = Named("obj_thrower");
    const int code = fatalWriter.AddCode("vql_Object_thrower_create",
                                         PushInt(5) + "call.i @@NewVQLObject@@ #0\nadd.v.v\npopz.v\nexit\n");
    thrower.events = {{EVENT_CREATE, 0, code}};
    vqgame::AddObjects(fatalWriter, {thrower});
    room.instances[0].objectIndex = 0;
    vqgame::AddRoomChunk(fatalWriter, {room});
    fatalWriter.Header().rooms = {0};
    const std::string fatal = WriteGame(fatalWriter.Build(), "fatal.ios");

    const std::string first = RunOnce(clean);
    EXPECT_NE(first.find("clean_up"), std::string::npos) << first;

    Start(fatal);
    EXPECT_TRUE(Code_Error_Occured) << ConsoleCapture::All();
    EXPECT_TRUE(Display_Error_Occurred);
    Stop();
    EXPECT_FALSE(Code_Error_Occured);
    EXPECT_FALSE(Display_Error_Occurred);
    EXPECT_FALSE(aborterror);
    EXPECT_EQ(New_Room, ROOM_NONE);

    EXPECT_EQ(RunOnce(clean), first);
}

// The handler a game gives for exceptions nothing catches is that game's: it
// goes with the run, so the next game's uncaught exceptions never call it.
TEST_F(Restart, TheUnhandledExceptionHandlerEndsWithItsRun) {
    m_writer.AddScript("on_unhandled", m_writer.AddCode("vql_Script_on_unhandled", "exit\n"));
    ObjectSpec ctrl = Named("obj_ctrl");
    ctrl.events = {Event(EVENT_CREATE, 0, Call("exception_unhandled_handler", {FUNCTION_ID_SCRIPT_BASE}))};
    vqgame::AddObjects(m_writer, {ctrl});
    RoomSpec room;
    room.name = "rm_only";
    room.instances.push_back({.x = 16, .y = 16, .objectIndex = 0, .id = 100001});
    room.creationOrder = {100001};
    m_writer.Header().maxInstanceId = 100100;
    vqgame::AddRoomChunk(m_writer, {room});
    m_writer.Header().rooms = {0};

    ASSERT_TRUE(StartGame(m_writer)) << ConsoleCapture::All();
    EXPECT_EQ(KindOf(g_unhandledException), VALUE_OBJECT) << ConsoleCapture::All();
    Stop();
    EXPECT_EQ(KindOf(g_unhandledException), VALUE_UNDEFINED);
}

}  // namespace
