// Input recording: a scripted run of input steps is recorded raw (-record) and
// through the input sink, then played back into a fresh input state; both give
// the same trace of the state the game reads. Damaged or foreign recordings end
// cleanly and touch nothing they should not.
#include "async_pump.h"
#include "core/random.h"
#include "core/ref_string.h"
#include "io/buffer.h"
#include "io/load_save.h"
#include "platform/game_view.h"
#include "platform/input.h"
#include "platform/input_recording.h"
#include "platform/input_sink.h"
#include "platform/input_state.h"
#include "save_area.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

// What a game reads of the input after a step.
struct Snapshot {
    std::string keys;  // key 65..67: down, pressed, released
    std::string buttons;
    int32_t mouseX, mouseY, lastKey;
    std::u32string live;  // the live keyboard string
    bool operator==(const Snapshot&) const = default;
};

Snapshot Take() {
    Snapshot s{};
    for (int k = 65; k <= 67; ++k) {
        s.keys += IO_Key_Down(k) ? 'D' : '-';
        s.keys += IO_Key_Pressed(k) ? 'P' : '-';
        s.keys += IO_Key_Released(k) ? 'R' : '-';
    }
    for (int d = 0; d < 2; ++d) {
        s.buttons += IO_Button_Down(1, d) ? 'D' : '-';
        s.buttons += IO_Button_Pressed(1, d) ? 'P' : '-';
        s.buttons += IO_Button_Released(1, d) ? 'R' : '-';
    }
    s.mouseX = g_MouseX;
    s.mouseY = g_MouseY;
    s.lastKey = _IO_LastKey;
    s.live.assign(reinterpret_cast<const char32_t*>(l_IO_InputString), static_cast<size_t>(g_IO_String_Curr));
    return s;
}

// The scripted input of one step, fed before it.
void Feed(int step) {
    switch (step) {
    case 0:  // three characters typed within one step
        registerRunnerKeyEvent(0, 65, 'a');
        registerRunnerKeyEvent(0, 66, 'b');
        registerRunnerKeyEvent(0, 67, 'c');
        g_DoMouseButton[0] = 1;
        updateMousePos(0, 12, 34);
        break;
    case 1:
        registerRunnerKeyEvent(1, 65, 'a');
        registerRunnerKeyEvent(0, 8, 8);  // a backspace
        updateMousePos(0, 40, 34);
        break;
    case 2:
        registerRunnerKeyEvent(1, 66, 'b');
        g_DoMouseButton[0] = 0;
        break;
    default:
        break;
    }
}
constexpr int kSteps = 4;

class InputRecordingTest : public SaveAreaTest {
protected:
    void SetUp() override {
        SaveAreaTest::SetUp();
        PumpAsync(64);  // what earlier tests left
        Fresh();
    }
    void TearDown() override {
        PumpAsync(64);
        g_pInputSink->Reset();
        IO_Quit();
        g_IO_Record = g_IO_Playback = false;
        IO_State_Reset();
        SaveAreaTest::TearDown();
    }
    static void Fresh() {
        IO_Quit();
        IO_State_Reset();
        IO_Init();
        IO_Start_Step();
    }
    std::vector<Snapshot> Run(bool feed, int steps = kSteps) {
        std::vector<Snapshot> trace;
        for (int i = 0; i < steps; ++i) {
            if (feed) Feed(i);
            IO_Start_Step();
            trace.push_back(Take());
        }
        return trace;
    }
    std::string RawPath() const { return Root() + "/raw.bin"; }
    void StartRaw(bool playback) {
        IO_Quit();
        IO_State_Reset();
        g_pIO_RecordFileName = ZZStrDup(RawPath().c_str());
        g_IO_Record = !playback;
        g_IO_Playback = playback;
        IO_Init();
    }
    // A recording made by hand: the header (version and flags given), then the
    // bytes the body writer adds; compressed and put in the save area.
    void PutRecording(const std::string& name, int32_t version, int32_t flags,
                      const std::function<void(IBuffer&)>& body) {
        IBuffer b;
        auto s32 = [&](int32_t v) {
            RValue r{};
            r.kind = VALUE_REAL;
            r.val = v;
            b.Write(eBuffer_S32, &r);
        };
        s32(version);
        for (int i = 0; i < 18; ++i) s32(7);  // seed, index, 16 state words
        s32(0);
        s32(1);
        s32(flags);
        b.Write("made");
        body(b);
        uLongf size = compressBound(static_cast<uLong>(b.m_UsedSize));
        std::string packed(size, '\0');
        compress(reinterpret_cast<Bytef*>(packed.data()), &size, b.m_pData, static_cast<uLong>(b.m_UsedSize));
        packed.resize(size);
        PutSave(name, packed);
    }
};

TEST_F(InputRecordingTest, RawRecordingReplaysTheSameTraceAndIgnoresLiveInput) {
    StartRaw(false);
    ASSERT_NE(g_hIOFile, nullptr);
    const std::vector<Snapshot> recorded = Run(true);
    IO_Quit();
    EXPECT_EQ(Get(RawPath()).size(), static_cast<size_t>(kSteps * kRawInputFrameBytes));
    // A frame cut short at the end is never applied.
    Put(RawPath(), Get(RawPath()) + std::string(100, '\x7f'));

    StartRaw(true);
    EXPECT_FALSE(g_IO_Record);
    std::vector<Snapshot> played;
    for (int i = 0; i < kSteps; ++i) {
        registerRunnerKeyEvent(0, 67, 'z');  // live input: not seen
        IO_Start_Step();
        played.push_back(Take());
    }
    for (size_t i = 0; i < recorded.size(); ++i) {
        EXPECT_EQ(played[i].keys, recorded[i].keys) << i;
        EXPECT_EQ(played[i].buttons, recorded[i].buttons) << i;
        EXPECT_EQ(played[i].mouseX, recorded[i].mouseX) << i;
        EXPECT_EQ(played[i].lastKey, recorded[i].lastKey) << i;
    }
    EXPECT_EQ(g_MouseX, 40);
    EXPECT_EQ(std::u32string(reinterpret_cast<const char32_t*>(_IO_InputString)), U"ab");
    // Past the end: the state stays, only the per-step flags clear.
    registerRunnerKeyEvent(0, 65, 'a');
    IO_Start_Step();
    EXPECT_EQ(Take().keys, "------D--");
    EXPECT_EQ(std::u32string(reinterpret_cast<const char32_t*>(_IO_InputString)), U"ab");
}

TEST_F(InputRecordingTest, AnUnopenableRawFileSwitchesRecordingOffQuietly) {
    IO_Quit();
    g_pIO_RecordFileName = ZZStrDup((Root() + "/no/such/folder/raw.bin").c_str());
    g_IO_Playback = true;
    IO_Init();
    EXPECT_EQ(g_hIOFile, nullptr);
    EXPECT_FALSE(g_IO_Playback);
    registerRunnerKeyEvent(0, 65, 'a');
    IO_Start_Step();
    EXPECT_TRUE(IO_Key_Pressed(65));
}

// The sink records mouse device 0 and the keyboard with the random generator's
// state, saves compressed, and plays back over live input to the same trace.
TEST_F(InputRecordingTest, SinkRecordingRoundTripsAndRestoresTheGenerator) {
    InitRandom(99);
    for (int i = 0; i < 5; ++i) ZZRandom();
    RndState atStart{};
    GetRndState(atStart);
    g_pInputSink->StartRecording(kSinkMouse0 | kSinkKeyboard);
    const std::vector<Snapshot> recorded = Run(true);
    g_pInputSink->SaveRecording("rec.bin");
    EXPECT_FALSE(g_pInputSink->m_recording);
    EXPECT_EQ(g_pInputSink->m_recordBuffer, -1);
    EXPECT_EQ(recorded[0].live, U"abc");
    EXPECT_EQ(recorded[1].live, U"ab");

    for (int i = 0; i < 9; ++i) ZZRandom();
    Fresh();
    ConsoleCapture::Clear();
    g_pInputSink->LoadPlaybackBuffer("rec.bin");
    EXPECT_TRUE(ConsoleCapture::Has("Found input playback of 4 frames"));
    RndState restored{};
    GetRndState(restored);
    EXPECT_EQ(std::memcmp(restored.state, atStart.state, sizeof(atStart.state)), 0);
    EXPECT_EQ(restored.index, atStart.index);
    g_pInputSink->StartPlayback();
    const std::vector<Snapshot> played = Run(false);
    EXPECT_EQ(played, recorded);

    // The data ends 16 bytes early: the next frame ends the playback.
    PumpAsync();
    IO_Start_Step();
    EXPECT_FALSE(g_pInputSink->m_playing);
    EXPECT_TRUE(ConsoleCapture::Has("Ending playback as we have reached the end of the buffer"));
    const std::vector<PumpedEvent> events = PumpAsync();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, kInputSinkEventType);
}

TEST_F(InputRecordingTest, SinkRefusalsOnlySaySo) {
    g_pInputSink->RecordFrame();
    EXPECT_TRUE(ConsoleCapture::Has("Not recording, can't record frame"));
    g_pInputSink->SaveRecording("x.bin");
    EXPECT_TRUE(ConsoleCapture::Has("Unable to find RecordBuffer, can't save recording"));
    g_pInputSink->StartRecording(kSinkKeyboard);
    g_pInputSink->StartRecording(kSinkKeyboard);
    EXPECT_TRUE(ConsoleCapture::Has("Input already recording, can't record"));
    g_pInputSink->StartPlayback();
    EXPECT_TRUE(ConsoleCapture::Has("Input already recording, can't playback"));
    g_pInputSink->LoadPlaybackBuffer("missing.bin");
    EXPECT_TRUE(ConsoleCapture::Has("Unable to load file unable to playback input missing.bin"));
}

TEST_F(InputRecordingTest, ASecondRecordingCountsOnlyItsOwnFrames) {
    g_pInputSink->StartRecording(kSinkMouse0);
    Run(false, 3);
    g_pInputSink->SaveRecording("a.bin");
    g_pInputSink->StartRecording(kSinkMouse0);
    Run(false, 2);
    g_pInputSink->SaveRecording("b.bin");
    ConsoleCapture::Clear();
    g_pInputSink->LoadPlaybackBuffer("b.bin");
    EXPECT_TRUE(ConsoleCapture::Has("Found input playback of 2 frames"));
}

TEST_F(InputRecordingTest, ARecordingOfNothingEndsInItsFirstFrame) {
    g_pInputSink->StartRecording(0);
    Run(true, 2);
    g_pInputSink->SaveRecording("empty.bin");
    Fresh();
    g_pInputSink->LoadPlaybackBuffer("empty.bin");
    g_pInputSink->StartPlayback();
    registerRunnerKeyEvent(0, 65, 'a');
    IO_Start_Step();
    EXPECT_FALSE(g_pInputSink->m_playing);
    EXPECT_TRUE(IO_Key_Pressed(65));  // live input untouched
    const std::vector<PumpedEvent> events = PumpAsync();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, kInputSinkEventType);
}

TEST_F(InputRecordingTest, AnotherVersionRestoresNothingAndPlaysNothing) {
    g_pInputSink->m_flags = 5;
    g_pInputSink->m_frameCount = 77;
    InitRandom(5);
    RndState before{};
    GetRndState(before);
    PutRecording("old.bin", 20832, kSinkKeyboard, [](IBuffer&) {});
    g_pInputSink->LoadPlaybackBuffer("old.bin");
    EXPECT_TRUE(ConsoleCapture::Has("Version mismatch in input playback 20832 to 20833"));
    EXPECT_EQ(g_pInputSink->m_flags, 5);
    EXPECT_EQ(g_pInputSink->m_frameCount, 77);
    RndState after{};
    GetRndState(after);
    EXPECT_EQ(std::memcmp(before.state, after.state, sizeof(before.state)), 0);
    // Playback started anyway ends at once, reading nothing of the new data.
    g_pInputSink->StartPlayback();
    IO_Start_Step();
    EXPECT_FALSE(g_pInputSink->m_playing);
}

// A keyboard frame whose text would run past the live string's 1024
// characters, or that names more characters than the data holds.
TEST_F(InputRecordingTest, PlaybackTextIsBoundedByTheStringAndTheData) {
    auto frame = [](IBuffer& b, int32_t n, int32_t charsWritten) {
        auto s32 = [&](double v) {
            RValue r{};
            r.kind = VALUE_REAL;
            r.val = v;
            b.Write(eBuffer_S32, &r);
        };
        s32(65);
        s32(0);
        s32('x');
        s32(n);
        for (int i = 0; i < charsWritten; ++i) s32('x');
        for (int i = 0; i < 768 + 3; ++i) s32(i % 3 == 0 && i / 3 == 70);
        for (int i = 0; i < 8; ++i) s32(0);  // past the end margin
    };
    PutRecording("long.bin", kInputSinkVersion, kSinkKeyboard, [&](IBuffer& b) { frame(b, 2000, 2000); });
    g_pInputSink->LoadPlaybackBuffer("long.bin");
    g_pInputSink->StartPlayback();
    IO_Start_Step();
    EXPECT_EQ(g_IO_String_Curr, kInputStringMax);
    EXPECT_EQ(l_IO_InputString[kInputStringMax], 0u);
    EXPECT_TRUE(IO_Key_Down(70));
    IO_Start_Step();
    EXPECT_FALSE(g_pInputSink->m_playing);

    Fresh();
    PutRecording("short.bin", kInputSinkVersion, kSinkKeyboard, [&](IBuffer& b) { frame(b, 1 << 28, 3); });
    g_pInputSink->LoadPlaybackBuffer("short.bin");
    g_pInputSink->StartPlayback();
    IO_Start_Step();
    EXPECT_FALSE(g_pInputSink->m_playing);
    EXPECT_EQ(g_IO_String_Curr, 0);
}

}  // namespace
