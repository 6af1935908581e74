// The rollback session library on its own: the state checksum, the ring of
// saved frames, the Session front without a back end, and the two local back
// ends driven by a listener whose "game" is a few integers.
#include "rollback/local_backends.h"
#include "rollback/rollback_platform.h"
#include "rollback/session.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace Rollback;

struct AssertExit {
    int status;
};
// Leaves by exception, so the code behind a failed assertion does not run on and EXPECT_THROW can
// observe the failure.
[[noreturn]] void ThrowAssertExit(int status) { throw AssertExit{status}; }

// A game of two counters: `position` is saved in the state, `hidden` is not
// (a game that keeps hidden state is not deterministic under rollback).
class FakeGame : public SessionListener {
public:
    // Writes position at offset 0 and frame at offset 4, the layout load_game_state reads back.
    // The buffer comes from malloc because free_buffer releases with free.
    int32_t save_game_state(uint8_t** state, int32_t* size, uint8_t** extra, int32_t* extraSize) override {
        *state = static_cast<uint8_t*>(std::malloc(8));
        std::memcpy(*state, &position, 4);
        std::memcpy(*state + 4, &frame, 4);
        *size = 8;
        *extra = nullptr;
        *extraSize = 0;
        ++saves;
        return 1;
    }
    bool compress_game_state(const uint8_t*, int32_t, uint8_t**, int32_t*) override { return false; }
    // Restores the two saved counters but leaves `hidden` at its current value, which is what
    // makes a leaky game replay differently.
    int32_t load_game_state(const uint8_t* state, int32_t size, const uint8_t*, int32_t) override {
        EXPECT_EQ(size, 8);
        std::memcpy(&position, state, 4);
        std::memcpy(&frame, state + 4, 4);
        ++loads;
        return 1;
    }
    bool decompress_game_state(const uint8_t*, int32_t, uint8_t**, int32_t*) override { return false; }
    void log_game_state(const char* name, const uint8_t*, int32_t) override { logs.push_back(name); }
    bool log_game_state_diff(const uint8_t*, int32_t, const uint8_t*, int32_t) override {
        ++diffs;
        return true;
    }
    uint8_t* allocate_buffer(int32_t size) override { return static_cast<uint8_t*>(std::malloc(size)); }
    void free_buffer(uint8_t* buffer) override { std::free(buffer); }
    // Runs for a new frame from Step and also when a back end replays a frame, so the input has to
    // come from synchronize_input and not from the caller.
    bool advance_frame() override {
        // One game frame: read the synchronized input, move, end the frame.
        uint8_t input[8] = {};
        session->synchronize_input(input, static_cast<int32_t>(sizeof input), nullptr);
        // A replay overwrites this as well, so after a step it holds the input of whichever run
        // came last.
        lastInputs.assign(input, input + 8);
        Simulate(input[0]);
        session->advance_frame();
        return true;
    }
    bool on_event(const Event& e) override {
        events.push_back(e);
        return true;
    }
    bool is_ready_to_start() override { return true; }

    // `hidden` counts runs, replays included. With leaky set, input 1 and `hidden` at 0, the first
    // run adds 1 + 1 = 2, while running the same frame again adds 1 + 2 = 3.
    void Simulate(uint8_t input) {
        ++hidden;
        position += input + (leaky ? hidden : 0);
        ++frame;
    }
    // One frame as the rollback step runs it.
    void Step(uint8_t localInput) {
        // idle has to come first: it delivers the running event, and input offered before that is
        // answered with kNotRunning.
        session->idle();
        session->add_local_input(0, &localInput, 1);
        advance_frame();
    }

    // Borrowed, and needed by Step and advance_frame. A FakeGame without it can still receive
    // events.
    Session* session = nullptr;
    int32_t position = 0;
    int32_t frame = 0;
    int32_t hidden = 0;
    bool leaky = false;
    int saves = 0, loads = 0, diffs = 0;
    std::vector<std::string> logs;
    std::vector<Event> events;
    std::vector<uint8_t> lastInputs;
};

class SessionTest : public ::testing::Test {
protected:
    // The hooks are globals shared with the other tests in the program, so the old values are kept
    // for TearDown.
    void SetUp() override {
        m_savedExit = g_pfnRollbackAssertExit;
        g_pfnRollbackAssertExit = ThrowAssertExit;
        m_savedBreak = RollbackPlatform::ms_pfnDebugBreak;
        RollbackPlatform::ms_pfnDebugBreak = nullptr;
        // Zeroed so that a test counts its own breaks and not those of an earlier one.
        RollbackPlatform::ms_breakCount = 0;
        game.session = &session;
    }
    void TearDown() override {
        g_pfnRollbackAssertExit = m_savedExit;
        RollbackPlatform::ms_pfnDebugBreak = m_savedBreak;
    }

    // Declared before `session`: members are destroyed in reverse order, so the session goes while
    // its listener still exists.
    FakeGame game;
    Session session;
    void (*m_savedExit)(int) = nullptr;
    void (*m_savedBreak)() = nullptr;
};

// Both sums start at 0xFFFF, hence the result for no bytes. For "abc" the words are 0x6261 and,
// from the odd last byte, 0x0063: the low sum reaches 0x162C3 and folds to 0x62C4, the high sum
// reaches 0x3C522 and folds to 0xC525.
TEST(StateChecksum, MatchesTheLibrarysFletcherVariant) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint32_t expected;
    };
    const Case cases[] = {
        {{}, 0xFFFFFFFFu},
        {{'a', 'b', 'c'}, 0xC52562C4u},
        {{0xFF, 0xFF}, 0xFFFEFFFEu},
    };
    for (const Case& c : cases) EXPECT_EQ(StateChecksum(c.bytes.data(), static_cast<int32_t>(c.bytes.size())), c.expected);
    // Blocks of 360 words keep the sums from overflowing: a long run of the
    // largest words gives the same result as folding after every word.
    std::vector<uint8_t> big(4000, 0x7F);
    int64_t s1 = 0xFFFF, s2 = 0xFFFF;
    for (size_t i = 0; i < big.size(); i += 2) {
        // Words are signed: 0xFFFF counts as -1, which is why the case {0xFF, 0xFF} ends at 0xFFFE
        // in both halves.
        s1 += static_cast<int16_t>(big[i] | (big[i + 1] << 8));
        s2 += s1;
        // Adding the carry back in keeps the value modulo 65535, so the moment of folding does not
        // change the sum. The 2000 words here span more than five blocks of 360.
        s1 = (s1 & 0xFFFF) + (s1 >> 16);
        s2 = (s2 & 0xFFFF) + (s2 >> 16);
    }
    // One fold can leave a new carry: 0x1FFFF becomes 0x10000, and a second fold brings it to 1.
    s1 = (s1 & 0xFFFF) + (s1 >> 16);
    s2 = (s2 & 0xFFFF) + (s2 >> 16);
    EXPECT_EQ(StateChecksum(big.data(), 4000), (static_cast<uint32_t>(s2) << 16) | static_cast<uint32_t>(s1 & 0xFFFF));
}

TEST_F(SessionTest, WithoutABackEndEveryOperationAnswersOne) {
    // An unlikely start value, so the last check can tell that add_player left the handle alone.
    int32_t handle = -5;
    uint8_t bytes[4] = {};
    EXPECT_EQ(session.add_player(Player{0, 1}, &handle), kNoBackend);
    EXPECT_EQ(session.idle(), kNoBackend);
    EXPECT_EQ(session.add_local_input(0, bytes, 1), kNoBackend);
    EXPECT_EQ(session.synchronize_input(bytes, 4, nullptr), kNoBackend);
    EXPECT_EQ(session.advance_frame(), kNoBackend);
    EXPECT_EQ(session.start_game(), kNoBackend);
    EXPECT_EQ(session.set_player_prefs(bytes, 4), kNoBackend);
    EXPECT_EQ(session.get_last_confirmed_frame(), -1);
    EXPECT_EQ(handle, -5);
}

TEST_F(SessionTest, SavedFramesAreKeptInARingOf22) {
    Sync sync(nullptr);
    sync.Init(Sync::Config{&game, 8, 0, 0});
    // Frame 0 has to be saved by hand, since IncrementFrame saves the frame it arrives at.
    sync.SaveCurrentFrame();
    // Frame f is saved with position 99 + f, so frame 2 holds 101. Frames 0 to 23 are 24 saves for
    // 22 slots, and 23 modulo 22 is 1, which leaves frame 2 as the oldest.
    for (int i = 0; i < 23; ++i) {
        game.position = 100 + i;
        sync.IncrementFrame();
    }
    EXPECT_EQ(sync.GetFrameCount(), 23);
    // Frame 2 is still held, frame 1's slot now holds frame 23.
    sync.LoadFrame(2);
    EXPECT_EQ(game.position, 101);
    EXPECT_EQ(sync.GetFrameCount(), 2);
    EXPECT_THROW(sync.LoadFrame(1), AssertExit);
}

TEST_F(SessionTest, GameInputRefusesEmptyAndOversizedRecords) {
    GameInput g;
    EXPECT_THROW(g.init(nullptr, 0), AssertExit);
    EXPECT_THROW(g.init(nullptr, 31), AssertExit);
    const uint8_t bits[2] = {1, 2};
    // The same object is used after two refusals, and without a frame number it gets -1.
    g.init(bits, 2);
    EXPECT_EQ(g.frame, -1);
    EXPECT_EQ(g.size, 2);
    EXPECT_EQ(g.bits[1], 2);
}

TEST_F(SessionTest, SinglePlayerPassesTheCombinedInputOfAFrame) {
    session.start_singleplayer(&game, false, false);
    int32_t handle = -1;
    // Player numbers count from 1 and handles from 0, so number 0 is refused and number 1 gets
    // handle 0.
    EXPECT_EQ(session.add_player(Player{0, 0}, &handle), kPlayerOutOfRange);
    EXPECT_EQ(session.add_player(Player{0, 1}, &handle), kOK);
    EXPECT_EQ(handle, 0);
    const uint8_t a = 0x01, b = 0x04;
    EXPECT_EQ(session.add_local_input(0, &a, 1), kNotRunning);
    EXPECT_EQ(session.idle(), kOK);
    ASSERT_EQ(game.events.size(), 1u);
    EXPECT_EQ(game.events[0].code, kEventRunning);
    EXPECT_EQ(session.add_local_input(0, &a, 1), kOK);
    // Two inputs for one frame are combined bit by bit: 0x01 | 0x04 gives 0x05.
    EXPECT_EQ(session.add_local_input(0, &b, 1), kOK);
    uint8_t out = 0;
    // Starts nonzero so that the 0 checked below must have been written by the call.
    int32_t flags = 7;
    EXPECT_EQ(session.synchronize_input(&out, 1, &flags), kOK);
    EXPECT_EQ(out, 0x05);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(session.get_last_confirmed_frame(), -1);
    session.advance_frame();
    EXPECT_EQ(session.get_last_confirmed_frame(), 0);
    // Ending the frame cleared the combined input, so nothing carries over into the next one.
    session.synchronize_input(&out, 1, &flags);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(session.use_random_input(true), kUnsupported);
    EXPECT_EQ(session.set_frame_delay(2), kUnsupported);
    EXPECT_EQ(session.sync_on_frame(true), kOK);
}

TEST_F(SessionTest, ManualStartAndPreferencesHoldTheStart) {
    session.start_singleplayer(&game, true, false);
    session.idle();
    EXPECT_TRUE(game.events.empty());
    EXPECT_EQ(session.start_game(), kOK);
    session.idle();
    ASSERT_EQ(game.events.size(), 1u);

    Session prefsSession;
    FakeGame other;
    prefsSession.start_synctest(&other, "g", 2, 1, false, true);
    EXPECT_EQ(prefsSession.start_game(), kInvalidRequest);
    // One byte over the limit of 800. The same buffer then serves for the largest size accepted.
    std::vector<uint8_t> data(801, 0xAB);
    EXPECT_EQ(prefsSession.set_player_prefs(data.data(), 801), kPrefsTooLarge);
    // The preferences event is raised inside this call, without waiting for idle, and only then is
    // start_game accepted.
    EXPECT_EQ(prefsSession.set_player_prefs(data.data(), 800, 1), kOK);
    ASSERT_EQ(other.events.size(), 1u);
    EXPECT_EQ(other.events[0].code, kEventPrefs);
    EXPECT_EQ(other.events[0].u.prefs.player, 1);
    EXPECT_EQ(other.events[0].u.prefs.size, 800);
    EXPECT_EQ(other.events[0].u.prefs.data[799], 0xAB);
    EXPECT_EQ(prefsSession.start_game(), kOK);
    prefsSession.idle();
    EXPECT_EQ(other.events.back().code, kEventRunning);
    // Running: preferences are refused.
    EXPECT_EQ(prefsSession.set_player_prefs(data.data(), 4), kInvalidRequest);
}

TEST_F(SessionTest, ChatIsEchoedAsAnEventWithItsTextCut) {
    session.start_singleplayer(&game, false, false);
    const std::string longText(200, 'x');
    EXPECT_EQ(session.m_backend->SendChatMsg(longText.c_str(), 3), kOK);
    ASSERT_EQ(game.events.size(), 1u);
    EXPECT_EQ(game.events[0].code, kEventChat);
    EXPECT_EQ(game.events[0].u.chat.recipient, 3);
    // Built with an explicit length, because the cut text is expected to fill kMaxChatBytes bytes
    // with no zero to stop at.
    EXPECT_EQ(std::string(game.events[0].u.chat.text, kMaxChatBytes), std::string(kMaxChatBytes, 'x'));
}

TEST_F(SessionTest, SyncTestReplaysEveryFrameAndAgreesWithItself) {
    session.start_synctest(&game, "g", 2, 1, false, false);
    int32_t handle = -1;
    EXPECT_EQ(session.add_player(Player{0, 1}, &handle), kOK);
    EXPECT_EQ(session.add_player(Player{1, 2}, &handle), kOK);
    EXPECT_EQ(handle, 1);
    EXPECT_EQ(session.add_player(Player{1, 3}, &handle), kPlayerOutOfRange);
    EXPECT_EQ(session.get_last_confirmed_frame(), 0);
    std::vector<uint8_t> secondPlayer;
    // The inputs 0, 1, 2 repeat ten times, so position must end at 30. Replays that did not start
    // from a loaded state would push it, and `frame`, higher.
    for (int f = 0; f < 30; ++f) {
        game.Step(static_cast<uint8_t>(f % 3));
        // The first player's byte is the local input; the second's is random.
        EXPECT_EQ(game.lastInputs[0], f % 3);
        secondPlayer.push_back(game.lastInputs[1]);
        if (f == 0) {
            EXPECT_EQ(session.get_last_confirmed_frame(), 0);
        }
    }
    // Every frame after the first was loaded back and simulated again.
    EXPECT_EQ(game.loads, 29);
    EXPECT_EQ(RollbackPlatform::ms_breakCount, 0);
    EXPECT_TRUE(game.logs.empty());
    int expected = 0;
    for (int f = 0; f < 30; ++f) expected += f % 3;
    EXPECT_EQ(game.position, expected);
    EXPECT_EQ(game.frame, 30);
    bool varied = false;
    for (uint8_t b : secondPlayer) varied |= b != secondPlayer[0];
    EXPECT_TRUE(varied);
}

TEST_F(SessionTest, SyncTestReportsAGameWithHiddenState) {
    game.leaky = true;
    session.start_synctest(&game, "g", 1, 1, false, false);
    int32_t handle = -1;
    session.add_player(Player{0, 1}, &handle);
    testing::internal::CaptureStderr();
    // The input stays 1, so a difference can come only from `hidden`. The first frame leaves
    // position 2, the second 2 + 1 + 2 = 5, and its replay 2 + 1 + 3 = 6, so frame 2 is the first
    // to disagree.
    for (int f = 0; f < 3; ++f) game.Step(1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Checksum for frame 2 does not match saved ("), std::string::npos) << err;
    ASSERT_GE(game.logs.size(), 2u);
    EXPECT_EQ(game.logs[0], "state-original.log");
    EXPECT_EQ(game.logs[1], "state-rollback.log");
    EXPECT_GE(game.diffs, 1);
    EXPECT_GE(RollbackPlatform::ms_breakCount, 1);
}

TEST_F(SessionTest, SyncOnFrameSkipsTheNextTwoVerifications) {
    session.start_synctest(&game, "g", 1, 1, false, false);
    int32_t handle = -1;
    session.add_player(Player{0, 1}, &handle);
    game.Step(0);
    game.Step(0);
    // Taken after two steps, so the checks below compare against a count that already includes a
    // verification.
    const int loadsBefore = game.loads;
    session.sync_on_frame(true);
    game.Step(0);
    game.Step(0);
    EXPECT_EQ(game.loads, loadsBefore);
    game.Step(0);
    EXPECT_EQ(game.loads, loadsBefore + 1);
}

// ---- platform services ----

TEST(RollbackPlatformTest, ConfigBoolIsTrueOnlyForTrueInAnyCase) {
    setenv("VQ_RB_FLAG", "TrUe", 1);
    EXPECT_TRUE(RollbackPlatform::GetConfigBool("VQ_RB_FLAG"));
    setenv("VQ_RB_FLAG", "1", 1);
    EXPECT_FALSE(RollbackPlatform::GetConfigBool("VQ_RB_FLAG"));
    unsetenv("VQ_RB_FLAG");
    EXPECT_FALSE(RollbackPlatform::GetConfigBool("VQ_RB_FLAG"));
}

TEST(RollbackPlatformTest, LogIsSilentUnlessSwitchedOnAndPrefixesTheElapsedTime) {
    // The surrounding environment may have these set, and ResetLog makes the next Log call start
    // afresh from the variables and from time zero.
    unsetenv("ggpo_log");
    unsetenv("ggpo_log_file");
    ResetLog();
    testing::internal::CaptureStdout();
    Log("hidden %d\n", 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    setenv("ggpo_log", "TRUE", 1);
    ResetLog();
    testing::internal::CaptureStdout();
    Log("shown %d\n", 2);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "0.000 : shown 2\n");
    unsetenv("ggpo_log");
    ResetLog();
}

TEST(RollbackPlatformTest, LogFileIsNamedByTheProcessId) {
    setenv("ggpo_log", "true", 1);
    setenv("ggpo_log_file", "true", 1);
    ResetLog();
    const std::string name = "log-" + std::to_string(RollbackPlatform::GetProcessID()) + ".log";
    // An earlier process with the same id may have left a file behind.
    std::remove(name.c_str());
    Log("first\n");
    Log("second %s\n", "line");
    ResetLog();  // closes the file
    // Unset before the first assertion that can end the test, so a failure does not leave logging
    // on for later tests.
    unsetenv("ggpo_log");
    unsetenv("ggpo_log_file");
    FILE* f = std::fopen(name.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char buffer[256] = {};
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    std::remove(name.c_str());
    const std::string text(buffer, n);
    EXPECT_NE(text.find(" : first\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" : second line\n"), std::string::npos) << text;
    // rfind at position 0 tests for a prefix: the first line must be stamped below 0.1 seconds.
    EXPECT_EQ(text.rfind("0.0", 0), 0u) << text;
}

}  // namespace
