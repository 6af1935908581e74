// The audio built-ins as scripts reach them: every name registered once, in
// order, with its argument count; the facade's guard, its checks of buffer
// sounds and queues with the buffers' in-use counts; and the asynchronous
// events of a frame's audio tick.
#include "audio/audio.h"
#include "audio/audio_builtins.h"
#include "audio/audio_facade.h"
#include "audio/capture.h"
#include "audio/engine_lifecycle.h"
#include "audio/output_unit.h"
#include "audio/sound_assets.h"

#include "async_pump.h"
#include "core_error_capture.h"
#include "core/console.h"
#include "core/value.h"
#include "io/buffer_table.h"
#include "vm/error.h"
#include "vm/function_registry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Tests the layer between scripts and the sound engine from three sides. The function table is
// filled and compared row by row with a list written out here. The facade functions are called
// directly with the offline output as the device, and the lines they log are collected in g_lines.
// Events for scripts are taken from the asynchronous list by PumpAudio, which turns each into a
// type and a set of numbers. A test sets its globals, calls Start, makes its calls and then pumps;
// the fixture puts the globals back.
struct Expected {
    const char* name;
    int argc;
};

// The registration order and counts scripts rely on.
const Expected kExpected[] = {
    {"audio_listener_position", 3},
    {"audio_listener_velocity", 3},
    {"audio_listener_orientation", 6},
    {"audio_emitter_create", 0},
    {"audio_emitter_free", 1},
    {"audio_emitter_exists", 1},
    {"audio_emitter_get_x", 1},
    {"audio_emitter_get_y", 1},
    {"audio_emitter_get_z", 1},
    {"audio_emitter_position", 4},
    {"audio_emitter_get_vx", 1},
    {"audio_emitter_get_vy", 1},
    {"audio_emitter_get_vz", 1},
    {"audio_emitter_velocity", 4},
    {"audio_emitter_falloff", 4},
    {"audio_emitter_get_gain", 1},
    {"audio_emitter_gain", 2},
    {"audio_emitter_get_pitch", 1},
    {"audio_emitter_pitch", 2},
    {"audio_emitter_get_listener_mask", 1},
    {"audio_emitter_set_listener_mask", 2},
    {"audio_emitter_get_bus", 1},
    {"audio_emitter_bus", 2},
    {"audio_system", 0},
    {"audio_play_sound", -1},
    {"audio_play_sound_on", -1},
    {"audio_play_sound_at", -1},
    {"audio_play_sound_ext", 1},
    {"audio_falloff_set_model", 1},
    {"audio_stop_sound", 1},
    {"audio_pause_sound", 1},
    {"audio_resume_sound", 1},
    {"audio_pause_all", 0},
    {"audio_resume_all", 0},
    {"audio_is_playing", 1},
    {"audio_is_paused", 1},
    {"audio_exists", 1},
    {"audio_system_is_available", 0},
    {"audio_system_is_initialised", 0},
    {"audio_sound_is_playable", 1},
    {"audio_master_gain", 1},
    {"audio_get_type", 1},
    {"audio_channel_num", 1},
    {"audio_play_music", 2},
    {"audio_stop_music", 0},
    {"audio_pause_music", 0},
    {"audio_resume_music", 0},
    {"audio_music_is_playing", 0},
    {"audio_music_gain", 2},
    {"audio_sound_gain", 2},
    {"audio_sound_pitch", 2},
    {"audio_stop_all", 0},
    {"audio_sound_length", 1},
    {"audio_listener_set_position", 4},
    {"audio_listener_set_velocity", 4},
    {"audio_listener_set_orientation", 7},
    {"audio_listener_get_data", 1},
    {"audio_set_master_gain", 2},
    {"audio_get_master_gain", 1},
    {"audio_sound_get_gain", 1},
    {"audio_sound_get_pitch", 1},
    {"audio_get_name", 1},
    {"audio_sound_get_asset", 1},
    {"audio_sound_set_track_position", 2},
    {"audio_sound_get_track_position", 1},
    {"audio_sound_loop", 2},
    {"audio_sound_get_loop", 1},
    {"audio_sound_loop_start", 2},
    {"audio_sound_get_loop_start", 1},
    {"audio_sound_loop_end", 2},
    {"audio_sound_get_loop_end", 1},
    {"audio_group_load", 1},
    {"audio_group_unload", 1},
    {"audio_group_is_loaded", 1},
    {"audio_group_load_progress", 1},
    {"audio_group_name", 1},
    {"audio_group_stop_all", 1},
    {"audio_group_set_gain", 2},
    {"audio_group_get_gain", 1},
    {"audio_group_get_assets", 1},
    {"audio_sound_get_audio_group", 1},
    {"audio_create_buffer_sound", 6},
    {"audio_free_buffer_sound", 1},
    {"audio_create_play_queue", 3},
    {"audio_free_play_queue", 1},
    {"audio_queue_sound", 4},
    {"audio_start_recording", 1},
    {"audio_stop_recording", 1},
    {"audio_get_recorder_count", 0},
    {"audio_get_recorder_info", 1},
    {"audio_sound_get_listener_mask", 1},
    {"audio_sound_set_listener_mask", 2},
    {"audio_get_listener_mask", 0},
    {"audio_set_listener_mask", 1},
    {"audio_get_listener_info", 1},
    {"audio_get_listener_count", 0},
    {"audio_create_sync_group", 1},
    {"audio_destroy_sync_group", 1},
    {"audio_play_in_sync_group", 2},
    {"audio_start_sync_group", 1},
    {"audio_pause_sync_group", 1},
    {"audio_resume_sync_group", 1},
    {"audio_stop_sync_group", 1},
    {"audio_sync_group_get_track_pos", 1},
    {"audio_sync_group_debug", 1},
    {"audio_sync_group_is_playing", 1},
    {"audio_sync_group_is_paused", 1},
    {"audio_create_stream", 1},
    {"audio_destroy_stream", 1},
    {"audio_bus_create", 0},
    {"audio_effect_create", -1},
    {"audio_bus_get_emitters", 1},
    {"audio_bus_clear_emitters", 1},
    {"audio_debug", 1},
    {"audio_throw_on_error", 1},
    {"lin_to_db", 1},
    {"db_to_lin", 1},
};

TEST(AudioRegistration, RegistersAllNamesInOrderWithTheirCounts) {
    // The table has to be empty first, because the checks below expect the first audio name at
    // index 0 and no other entries.
    FINALIZE_Code_Function();
    InitSoundFunctions();
    constexpr int count = static_cast<int>(sizeof(kExpected) / sizeof(kExpected[0]));
    // Adding or dropping a row above fails to compile until this number is changed too.
    static_assert(count == 117);
    ASSERT_EQ(the_numb, count);
    for (int i = 0; i < count; ++i) {
        EXPECT_STREQ(the_functions[i].name, kExpected[i].name) << "entry " << i;
        EXPECT_EQ(the_functions[i].argCount, kExpected[i].argc) << kExpected[i].name;
        // Looking a name up must lead back to its place in the order of registration.
        EXPECT_EQ(Code_Function_Find_BuiltIn(kExpected[i].name), i);
    }
    FINALIZE_Code_Function();
}


// The asynchronous list delivered as the game step does, keeping every numeric
// entry of the audio events' maps.
std::vector<PumpedEvent> PumpAudio() {
    std::vector<PumpedEvent> events;
    // Held for the whole walk, callbacks included, so that code taking the same mutex cannot
    // change the links between the status test and the unlink.
    MutexGuard http(HttpMutex());
    HTTP_REQ_CONTEXT* prev = nullptr;
    HTTP_REQ_CONTEXT* r = g_pHttpHead;
    while (r != nullptr) {
        // Polled before the status is read, so a request that completes in its own poll is
        // delivered in this same walk.
        if (r->m_pPoll != nullptr) r->m_pPoll(r);
        if (r->m_Status != HTTP_STATUS_COMPLETE) {
            // An unfinished request stays on the list and becomes the predecessor that a later
            // unlink needs.
            prev = r;
            r = r->m_pNext;
            continue;
        }
        AsyncList_Unlink(prev, r);
        // Stays -1 when the request has no process callback, and then there is no map to destroy
        // further down.
        int32_t map = -1;
        PumpedEvent e;
        e.type = r->m_pProcess != nullptr ? r->m_pProcess(r, r->m_pUserData, &map) : 0;
        {
            DS_AutoMutex lock;
            if (CDS_Map* m = GetDsMap(map)) {
                // Keys that the event does not carry are left out of numbers. Tests that read them
                // with at() therefore fail with an exception and do not see a made-up 0.
                for (const char* key : {"sound_id", "asset_id", "was_stopped", "queue_id", "buffer_id",
                                        "queue_shutdown", "channel_index", "data_len", "group_id"}) {
                    RValue k{};
                    ZZCreateString(&k, key);
                    if (CDS_MapEntry* v = m->Find(&k)) e.numbers[key] = v->m_value.val;
                    FREE_RValue(&k);
                }
            }
        }
        events.push_back(e);
        if (map >= 0) DestroyDsMap(map, false);
        if (r->m_pCleanup != nullptr) r->m_pCleanup(r);
        delete r;
        // The request is deleted and its callbacks may have changed the list, so the walk starts
        // again at the head. Unfinished requests passed earlier are polled once more.
        prev = nullptr;
        r = g_pHttpHead;
    }
    return events;
}

// Global because the warning hook is a plain function pointer and cannot carry a pointer to the
// fixture.
std::vector<std::string> g_lines;
void KeepLine(const char* text) { g_lines.emplace_back(text); }

// Runs each test on a stereo 48000 Hz offline output with the warnings captured. SetUp does not
// start audio, because some tests need the state before Audio_Init; the others call Start.
class AudioFacade : public ::testing::Test {
public:
    void SetUp() override {
        g_lines.clear();
        m_previous = g_pfnAudioWarning;
        g_pfnAudioWarning = KeepLine;
        OutputUnit_SelectBackend(OutputBackend::Offline);
        OfflineOutput_Configure(2, 48000);
        g_AudioDecodingThreadMode = 0;
    }
    void TearDown() override {
        Audio_Quit();
        ZZAL_Quit();
        Audio_FacadeReset();
        Capture_CloseAll();
        FakeInput_Configure(0, {});
        // Tests change these switches and may return early from a failed ASSERT, so they are
        // restored here and not at the end of each test.
        g_fNoAudio = false;
        g_AudioThrowOnError = true;
        g_AudioDecodingThreadMode = 1;
        g_pfnAudioWarning = m_previous;
        FreeAllBuffers();
        // Delivers and drops whatever is left on the global list, so that the next test does not
        // count events of this one.
        PumpAudio();
        OutputUnit_SelectBackend(OutputBackend::SDL);
    }
    void Start() {
        Audio_Init();
        // The engine's own log lines are not what these tests look at.
        g_lines.clear();
    }
    // Marks the whole buffer as used without writing to it, because a sound's region is checked
    // against the used size. A buffer straight from CreateBuffer serves as the empty one in the
    // buffer sound test.
    int Buffer(int bytes, eBuffer_Format format = eBuffer_Format_Fixed) {
        const int b = CreateBuffer(bytes, format, 1);
        if (IBuffer* ib = GetIBuffer(b)) ib->m_UsedSize = format == eBuffer_Format_Grow ? bytes : bytes;
        return b;
    }

    void (*m_previous)(const char*) = nullptr;
};

TEST_F(AudioFacade, SwitchedOffAnswersDefaultsSilently) {
    // Must be set before Audio_Init, which then leaves the state at 0.
    g_fNoAudio = true;
    Audio_Init();
    EXPECT_EQ(g_AudioInitState, 0);
    EXPECT_EQ(Audio_EmitterCreate(), -1);
    EXPECT_STREQ(Audio_SoundGetName(3), "<undefined>");
    // Even plain conversions answer a fixed default while audio is off: 0.5 would be about -6 dB,
    // but the answer is minus infinity.
    EXPECT_TRUE(std::isinf(Audio_LinToDb(0.5)) && Audio_LinToDb(0.5) < 0);
    EXPECT_EQ(Audio_DbToLin(6), 0.0);
    EXPECT_EQ(Audio_SoundPlay(Audio_PlaybackPropsCreate()), -1);
    EXPECT_EQ(Audio_EngineGetVersion(), 1);
    Audio_Tick();
    EXPECT_TRUE(g_lines.empty());
}

TEST_F(AudioFacade, CallsOutsideTheRunWarnAndASecondQuitIsSilent) {
    // Called before Start on purpose: the guard logs one line that names the function called and
    // does not reach the engine.
    Audio_SoundStop(5);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0], "Warning: Prevented call into an uninitialised zzal from Audio_SoundStop\n");
    Start();
    Audio_Quit();
    Audio_SoundStop(5);
    EXPECT_EQ(g_lines.back(), "Warning: Prevented call into an uninitialised zzal from Audio_SoundStop\n");
    const size_t before = g_lines.size();
    // Quitting twice is allowed, so unlike other calls outside the run it adds no line.
    Audio_Quit();
    EXPECT_EQ(g_lines.size(), before);
}

TEST_F(AudioFacade, EngineResultsBecomeLinesOrErrors) {
    Start();
    // This switch chooses where a bad result goes: off, it becomes a logged line; on, a script
    // error and no line. The same call is made in both settings.
    g_AudioThrowOnError = false;
    Audio_EmitterSetGain(999, 1.0, 0);  // result 5
    ASSERT_FALSE(g_lines.empty());
    EXPECT_EQ(g_lines.back().rfind("Error: ", 0), 0u);
    g_lines.clear();
    // Result 8 is handed back to the caller without a line, unlike result 5 above.
    EXPECT_EQ(CheckZZAL(8), 8);
    EXPECT_TRUE(g_lines.empty());
    // 12 has no text of its own and gets the general message.
    CheckZZAL(12);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0], "Error: Unknown zzal error - please report this as a bug!\n");
    g_AudioThrowOnError = true;
    CoreErrors().Clear();
    g_lines.clear();
    Audio_EmitterSetGain(999, 1.0, 0);
    EXPECT_TRUE(CoreErrors().occurred) << "with throwing on, result 5 is a script error";
    EXPECT_TRUE(g_lines.empty());
    CoreErrors().Clear();
}

TEST_F(AudioFacade, BufferSoundChecksStopAtTheFirstFailure) {
    Start();
    g_AudioThrowOnError = false;
    const int b = Buffer(1000);
    const int grow = Buffer(64, eBuffer_Format_Grow);
    const int empty = CreateBuffer(64, eBuffer_Format_Fixed, 1);
    // A null message means that the row only requires some line to be logged, whatever its text.
    struct Case {
        int buffer, type, rate, offset, length, channels;
        const char* message;
    };
    // The order of the checks matters: the row with offset -2 and length 0 breaks two rules and
    // must report the offset. Offset 900 with length 102 ends at 1002, 2 bytes past the 1000 in
    // use. The last row, with an odd length of 101, gets through the argument checks and is
    // refused only when the data is handed over.
    const Case cases[] = {
        {77, 4, 22050, 0, 100, 0, "audio_create_buffer_sound: invalid buffer id: 77\n"},
        {grow, 4, 22050, 0, 10, 0, "audio_create_buffer_sound: unsupported buffer type (buffer_grow)\n"},
        {empty, 4, 22050, 0, 10, 0, nullptr},
        {b, 2, 22050, 0, 100, 0, "audio_create_buffer_sound: unsupported format (use buffer_u8 or buffer_s16)\n"},
        {b, 4, 7999, 0, 100, 0, nullptr},
        {b, 4, 48001, 0, 100, 0, nullptr},
        {b, 4, 22050, -2, 0, 0, "audio_create_buffer_sound: offset cannot be a negative value\n"},
        {b, 4, 22050, 900, 102, 0,
         "audio_create_buffer_sound: not enough data in buffer to create sound with offset 900 length 102\n"},
        {b, 4, 22050, 0, 100, 3, "audio_create_buffer_sound: channels should be audio_mono, audio_stereo, or audio_3d\n"},
        {b, 4, 22050, 0, 0, 0, "audio_create_buffer_sound: length must be greater than zero\n"},
        {b, 4, 22050, 0, 101, 0, "Failed to buffer the given data\n"},
    };
    for (const Case& c : cases) {
        g_lines.clear();
        EXPECT_EQ(Audio_BufferSoundCreate(c.buffer, c.type, c.rate, c.offset, c.length, c.channels), -1)
            << c.buffer << " " << c.length;
        ASSERT_FALSE(g_lines.empty()) << c.length;
        if (c.message != nullptr) {
            EXPECT_EQ(g_lines.back(), std::string("Error: ") + c.message);
        }
    }
    // A refused sound must not leave the count raised, or the buffer could never be deleted.
    EXPECT_EQ(GetIBuffer(b)->m_InUse, 0);
    // Rates 8000 and 48000 and a region ending at the used size are accepted.
    const int32_t low = Audio_BufferSoundCreate(b, 1, 8000, 0, 1000, 2);
    const int32_t high = Audio_BufferSoundCreate(b, 4, 48000, 900, 100, 1);
    // Ids of buffer sounds start at 100000, and the eleven refusals above have not used any up.
    EXPECT_EQ(low, 100000);
    EXPECT_EQ(high, 100001);
    // Each sound counts as one holder, even when two of them play from the same buffer.
    EXPECT_EQ(GetIBuffer(b)->m_InUse, 2);
    int32_t holders = 0;
    EXPECT_FALSE(DeleteIBufferIfFree(b, &holders)) << "a buffer that sounds play from stays";
    EXPECT_TRUE(Audio_BufferSoundFree(low));
    EXPECT_TRUE(Audio_BufferSoundFree(high));
    EXPECT_EQ(GetIBuffer(b)->m_InUse, 0);
    // Freeing again must fail; a second success could take the count below 0.
    EXPECT_FALSE(Audio_BufferSoundFree(high));
}

TEST_F(AudioFacade, AFreedQueuePostsItsChunksAndGivesTheBuffersBack) {
    Start();
    const int b = Buffer(400);
    const int32_t q = Audio_QueueCreate(4, 22050, 0, true);
    ASSERT_EQ(q, 200000);
    ASSERT_GE(Audio_QueueBuffer(q, b, 0, 200), 0);
    ASSERT_GE(Audio_QueueBuffer(q, b, 200, 200), 0);
    // The count goes up per queued chunk, not per queue, so two halves of the same buffer count as
    // 2.
    EXPECT_EQ(GetIBuffer(b)->m_InUse, 2);
    ASSERT_TRUE(Audio_QueueFree(q));
    // Checked before the pump: the buffers are given back by the free itself and do not wait for
    // the events to be delivered.
    EXPECT_EQ(GetIBuffer(b)->m_InUse, 0);
    const std::vector<PumpedEvent> events = PumpAudio();
    int shutdown = 0;
    for (const PumpedEvent& e : events)
        if (e.type == 74) {
            EXPECT_EQ(e.numbers.at("queue_id"), q);
            EXPECT_EQ(e.numbers.at("buffer_id"), b);
            shutdown += e.numbers.at("queue_shutdown") == 1 ? 1 : 0;
        }
    // Each of the two pending chunks gets its own event, and both carry the shutdown mark.
    EXPECT_EQ(shutdown, 2);
}

TEST_F(AudioFacade, AnEndedPlaybackPostsItsMap) {
    int32_t group = -1;
    // No game data is loaded here, so the test makes the default group itself before the engine
    // starts.
    ASSERT_EQ(ZZAL_GroupCreate("audiogroup_default", "", &group), 0);
    Start();
    // 960 bytes hold at most 960 frames, so the single render of 1024 frames below runs past the
    // end of the first playback.
    const int b = Buffer(960);
    const int32_t sound = Audio_BufferSoundCreate(b, 4, 48000, 0, 960, 0);
    ZZAL_PlaybackProperties p = Audio_PlaybackPropsCreate();
    p.sound = sound;
    const int32_t first = Audio_SoundPlay(p);
    const int32_t second = Audio_SoundPlay(p);
    ASSERT_GT(first, 0);
    Audio_SoundStop(second);
    std::vector<float> out(2 * 1024);
    ASSERT_TRUE(OfflineOutput_Render(out.data(), 1024));
    Audio_Tick();
    std::vector<std::vector<double>> ended;
    for (const PumpedEvent& e : PumpAudio())
        if (e.type == 80)
            ended.push_back({e.numbers.at("sound_id"), e.numbers.at("asset_id"), e.numbers.at("was_stopped")});
    ASSERT_EQ(ended.size(), 2u);
    // The stopped playback comes first although it was started second: events follow the order of
    // ending, not of starting.
    EXPECT_EQ(ended[0], (std::vector<double>{double(second), double(sound), 1}));
    EXPECT_EQ(ended[1], (std::vector<double>{double(first), double(sound), 0}));
    EXPECT_TRUE(Audio_BufferSoundFree(sound));
}

TEST_F(AudioFacade, GroupLoadsRefuseTheDefaultGroupAndMissingFiles) {
    int32_t group = -1;
    ASSERT_EQ(ZZAL_GroupCreate("audiogroup_default", "", &group), 0);
    ASSERT_EQ(ZZAL_GroupCreate("audiogroup_music", "no_such_group_file.dat", &group), 0);
    Start();
    EXPECT_FALSE(Audio_GroupLoad(0)) << "the default group is loaded with the engine";
    // No group 7 exists. Like the default group, it is refused without a line, which is why
    // g_lines is still empty below.
    EXPECT_FALSE(Audio_GroupLoad(7));
    EXPECT_TRUE(g_lines.empty());
    EXPECT_FALSE(Audio_GroupLoad(group)) << "an unreadable file leaves the group unloaded";
    EXPECT_FALSE(Audio_GroupIsLoaded(group));
    EXPECT_TRUE(Audio_GroupIsLoaded(0));
}

TEST_F(AudioFacade, RecordedDataArrivesAsBuffersWithItsEvent) {
    Start();
    // A tenth of a second at each session rate comes out at 16000 Hz, 16-bit mono.
    for (double rate : {48000.0, 44100.0, 16000.0}) {
        // Gives 4800, 4410 and 1600 frames for the three rates, each a tenth of a second.
        const uint32_t frames = static_cast<uint32_t>(rate / 10);
        FakeInput_Configure(rate, std::vector<int16_t>(frames, 500));
        const int32_t slot = Audio_InputStart(0);
        ASSERT_EQ(slot, 0) << rate;
        FakeInput_Deliver(frames);
        // Empties the list before the tick, so that the events counted below come from this tick
        // alone.
        PumpAudio();
        Audio_Tick();
        const std::vector<PumpedEvent> events = PumpAudio();
        int seen = 0;
        for (const PumpedEvent& e : events)
            if (e.type == 73) {
                ++seen;
                EXPECT_EQ(e.numbers.count("buffer_id"), 1u);
                EXPECT_GE(e.numbers.at("buffer_id"), 0);
                EXPECT_EQ(e.numbers.at("channel_index"), slot);
                // A tenth of a second at 16000 Hz is 1600 samples of 2 bytes, 3200 bytes. The
                // margin of 40 bytes allows the rate conversion 20 samples either way.
                EXPECT_NEAR(e.numbers.at("data_len"), 3200, 40) << rate;
                EXPECT_EQ(static_cast<int>(e.numbers.at("data_len")) % 2, 0);
            }
        EXPECT_EQ(seen, 1) << rate;
        // Stopping frees the slot; the next rate expects to get slot 0 again.
        EXPECT_EQ(Audio_InputStop(slot), 0);
    }
}

}  // namespace
