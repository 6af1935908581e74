// Whole rollback games: a small assembled game driven through the built-ins,
// stepped frame by frame by the rollback step, in the local sync test (every
// frame simulated twice, from the saved state of the previous one) and in
// single-player mode.
#include "rollback_fixture.h"

#include "core/console.h"
#include "rollback/local_backends.h"
#include "rollback/rollback_platform.h"
#include "rollback/session_listener.h"
#include "room/room.h"
#include "room/run_room.h"
#include "core/support.h"
#include "vm/function_registry.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace {

using namespace rbtest;
using gametrace::Call;
using Rollback::multiplayer;
using Rollback::multiplayerVars;

// Builds a game whose controller creates the rollback session from its Create event, then steps it
// with Frames and inspects the session, the player instances and the trace. The player's step code
// is chosen per test: the random walk must replay identically, while the hidden counter must not.
// Break handling has to be replaced before a game starts, since a mismatch found by the sync test
// would otherwise call the debug break hook.
constexpr int kCtrl = 100001;

// x += irandom(3): the game's own random generator, which the state carries.
const char* kRandomWalk =
    "push.v self.x\npush.i 3\nconv.i.v\ncall.i irandom #1\nadd.v.v\npop.v.v self.x\n";
// global.counter += 1; x = global.counter: a value the state does not carry.
const char* kHiddenCounter =
    "pushglb.v global.counter\npush.i 1\nconv.i.v\nadd.v.v\npop.v.v global.counter\n"
    "pushglb.v global.counter\npop.v.v self.x\n";

class SessionGameTest : public RollbackGameTest {
protected:
    void SetUp() override {
        RollbackGameTest::SetUp();
        // With no hook installed a state mismatch is merely counted, so a test can check
        // ms_breakCount. The counter is static and has to be reset for each test.
        m_savedBreak = RollbackPlatform::ms_pfnDebugBreak;
        RollbackPlatform::ms_pfnDebugBreak = nullptr;
        RollbackPlatform::ms_breakCount = 0;
    }
    void TearDown() override {
        RollbackGameTest::TearDown();
        // Restored after the base TearDown, so the hook stays off while the game is being shut
        // down.
        RollbackPlatform::ms_pfnDebugBreak = m_savedBreak;
    }

    // obj_ctrl (0) sets the game up in its Create event; obj_player (1, managed)
    // runs `playerStep` every step. The room has an "Instances" layer.
    bool StartRollbackGame(const std::string& setup, const std::string& playerStep, bool playerManaged = true) {
        vqgame::ObjectSpec ctrl = vqgame::Named("obj_ctrl");
        // The session is created while the game is starting, so its effects can be checked before
        // the first Frames call. The two empty events are there to appear in the trace.
        ctrl.events = {Event(EVENT_CREATE, 0, setup), Event(EVENT_OTHER, 77, ""), Event(EVENT_OTHER, 78, "")};
        vqgame::ObjectSpec player = vqgame::Named("obj_player");
        // False is passed by the one test that expects the player object to be refused.
        player.managed = playerManaged;
        // The player's own Create event can already read its player variables.
        player.events = {Event(EVENT_STEP, 0, playerStep),
                         Event(EVENT_CREATE, 0, "push.v self.player_id\npop.v.v self.seen_id\n")};
        vqgame::RoomSpec room;
        room.name = "rm_play";
        room.instances = {{.x = 0, .y = 0, .objectIndex = 0, .id = kCtrl}};
        vqgame::LayerSpec layer;
        layer.name = "Instances";
        layer.id = 1;
        layer.type = 2;
        layer.instances = {kCtrl};
        room.layerList = {layer};
        // The order matters: it makes obj_ctrl object 0 and obj_player object 1, the index that
        // the setup code and Players rely on.
        return Play({ctrl, player}, {room});
    }

    // Collects the live player instances from the room's active list, leaving out those flagged as
    // marked.
    std::vector<CInstance*> Players() {
        std::vector<CInstance*> out;
        for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext)
            if (i->i_objectindex == 1 && (i->m_Instflags & INSTANCE_FLAG_MARKED) == 0) out.push_back(i);
        return out;
    }

    void (*m_savedBreak)() = nullptr;
};

TEST_F(SessionGameTest, TwoPlayerSyncTestResimulatesEveryFrameToTheSameState) {
    ASSERT_TRUE(StartRollbackGame(Call("rollback_define_player", {1}) + Call("rollback_create_game", {2}), kRandomWalk))
        << ConsoleCapture::All();
    ASSERT_NE(multiplayer, nullptr);
    EXPECT_EQ(multiplayerVars.sessionType, Rollback::kSessionSyncTest);
    EXPECT_TRUE(ConsoleCapture::Has("Starting in local synctest mode, all events will fire twice."));
    // The cast confirms which back end was chosen and opens its saved frames and its check copy to
    // the comparison below.
    auto* backend = dynamic_cast<Rollback::SyncTestBackend*>(multiplayer->m_backend);
    ASSERT_NE(backend, nullptr);
    int compared = 0;
    for (int f = 0; f < 12; ++f) {
        Frames(1);
        // The state that the re-simulation saved equals the one of the straight run.
        Rollback::SavedFrame& again = backend->m_sync.GetLastSavedFrame();
        // The two copies can be compared only when they belong to the same frame. Frames 0 and 1
        // are left out.
        if (backend->m_check.frame == again.frame && backend->m_check.frame > 1) {
            // The sizes have to agree first, or memcmp could read past the shorter state.
            ASSERT_EQ(static_cast<size_t>(again.stateSize), backend->m_check.state.size());
            EXPECT_EQ(std::memcmp(again.state, backend->m_check.state.data(), backend->m_check.state.size()), 0);
            ++compared;
        }
    }
    // Guards against a loop that passes because the frames never lined up.
    EXPECT_GT(compared, 5);
    EXPECT_EQ(RollbackPlatform::ms_breakCount, 0) << ConsoleCapture::All();
    EXPECT_TRUE(multiplayerVars.gameRunning);
    EXPECT_GT(multiplayerVars.currentFrame, 8);
    // One player instance per player, with their variables.
    std::vector<CInstance*> players = Players();
    ASSERT_EQ(players.size(), 2u);
    std::set<double> ids;
    for (CInstance* p : players) {
        ids.insert(Real(p, "player_id"));
        // Fetched with Var because Real accepts nothing but VALUE_REAL and would return -99999 for
        // a boolean.
        RValue* local = Var(p, "player_local");
        ASSERT_NE(local, nullptr);
        EXPECT_EQ(local->val != 0, Real(p, "player_id") == 0);
        EXPECT_EQ(Text(p, "player_type"), Real(p, "player_id") == 0 ? "User" : "Guest");
        // seen_id was copied in the Create event, so equality shows that player_id was set before
        // that event ran.
        EXPECT_EQ(Real(p, "seen_id"), Real(p, "player_id"));
    }
    EXPECT_EQ(ids, (std::set<double>{0, 1}));
    // The players did walk: the compared states were not trivially equal.
    EXPECT_GT(players[0]->i_x + players[1]->i_x, 0.0f);
    // The start event ran once, on the first running step.
    EXPECT_EQ(std::count_if(gametrace::Trace::Lines().begin(), gametrace::Trace::Lines().end(),
                            [](const std::string& l) { return l.find("event7_77") != std::string::npos; }),
              1);
    Finish();
}

// The counter is not rolled back with the state. If a frame first takes it from 0 to 1, x is 1;
// simulating that frame again takes it to 2, so x is 2 and the saved states differ.
TEST_F(SessionGameTest, HiddenStateIsCaughtAndReported) {
    ASSERT_TRUE(
        StartRollbackGame("push.i 0\nconv.i.v\npop.v.v global.counter\n" + Call("rollback_define_player", {1}) +
                              Call("rollback_create_game", {1}),
                          kHiddenCounter));
    // The mismatch message goes to stderr, while the summary and the diff go to the console
    // capture, so both have to be collected.
    testing::internal::CaptureStderr();
    Frames(6);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("does not match saved ("), std::string::npos) << err;
    EXPECT_GE(RollbackPlatform::ms_breakCount, 1);
    const std::string out = ConsoleCapture::All();
    EXPECT_NE(out.find("** state summary **"), std::string::npos);
    EXPECT_NE(out.find("============= Diff ============="), std::string::npos);
    EXPECT_NE(out.find("(obj_player) diff in i_x: "), std::string::npos) << out;
    Finish();
}

TEST_F(SessionGameTest, SinglePlayerRunsEachFrameOnceAndLeavingEndsTheSession) {
    // Arguments are pushed last to first: 0 is the second argument, not local, and 1 is the player
    // count. Together they select single player.
    ASSERT_TRUE(StartRollbackGame(Call("rollback_define_player", {1}) + "push.i 0\nconv.i.v\npush.i 1\nconv.i.v\n"
                                      "call.i rollback_create_game #2\npopz.v\n",
                                  kRandomWalk));
    ASSERT_NE(multiplayer, nullptr);
    EXPECT_EQ(multiplayerVars.sessionType, Rollback::kSessionSinglePlayer);
    Frames(5);
    EXPECT_EQ(Players().size(), 1u);
    const int64_t frame = multiplayerVars.currentFrame;
    EXPECT_GE(frame, 3);
    // Nothing has to be awaited from other players, so the frame before the current one is already
    // confirmed.
    EXPECT_EQ(multiplayer->get_last_confirmed_frame(), frame - 1);
    RValue r{};
    PFUNC_BUILTIN leave = nullptr;
    const char* name = nullptr;
    int argc = 0;
    Code_Function_GET_the_function(Code_Function_Find_BuiltIn("rollback_leave_game"), &name, &leave, &argc);
    ASSERT_NE(leave, nullptr);
    leave(r, nullptr, nullptr, 0, nullptr);
    // Leaving is just requested by the built-in; the session is taken down in the next frame.
    EXPECT_TRUE(multiplayerVars.leaveRequested);
    // Counted after the request, so an event run during the closing frame would show up as an
    // extra line.
    const size_t traced = gametrace::Trace::Lines().size();
    Frames(1);
    // That frame ran no step part: no event, and the session is gone.
    EXPECT_EQ(gametrace::Trace::Lines().size(), traced);
    EXPECT_EQ(multiplayer, nullptr);
    EXPECT_FALSE(multiplayerVars.gameCreated);
    EXPECT_EQ(multiplayerVars.sessionType, Rollback::kSessionNone);
    Finish();
}

TEST_F(SessionGameTest, WhileTheSessionAsksToWaitNoFrameIsSimulated) {
    ASSERT_TRUE(StartRollbackGame(Call("rollback_define_player", {1}) + Call("rollback_create_game", {1}), kRandomWalk));
    Frames(3);
    ASSERT_TRUE(multiplayerVars.gameRunning);
    const int64_t frame = multiplayerVars.currentFrame;
    // One hour ahead in microseconds, far longer than the test runs, so the wait cannot end by
    // itself.
    Rollback::timesync_sleep_until = Timing_Time() + 3600LL * 1000000;
    const size_t traced = gametrace::Trace::Lines().size();
    Frames(3);
    EXPECT_EQ(multiplayerVars.currentFrame, frame);
    EXPECT_EQ(gametrace::Trace::Lines().size(), traced);
    // A deadline that is not 0 but long past: the next frame finds it expired, resets it to 0,
    // which means no wait, and simulates again.
    Rollback::timesync_sleep_until = 1;
    Frames(1);
    EXPECT_EQ(Rollback::timesync_sleep_until, 0);
    EXPECT_GT(multiplayerVars.currentFrame, frame);
    Finish();
}

TEST_F(SessionGameTest, UnmanagedPlayerObjectsAreRefused) {
    // Installed before the game starts so that errors raised during creation are kept too. The
    // reporter returns, letting the game run on after the refusal.
    CatchErrors(false);
    ASSERT_TRUE(StartRollbackGame(Call("rollback_define_player", {1}) + Call("rollback_create_game", {1}), "", false));
    Frames(3);
    bool found = false;
    // Looks through all messages, because the refusal need not be the last one raised.
    for (const std::string& m : Raised())
        found |= m.find("Player objects must be managed when running multiplayer games.") != std::string::npos;
    EXPECT_TRUE(found);
    Finish();
}

}  // namespace
