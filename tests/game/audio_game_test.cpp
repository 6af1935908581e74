// A game that plays sounds, fades one, plays on a moving emitter routed through
// a bus with an effect, queues buffer chunks and ends: its asynchronous audio
// events reach the object's events in a fixed order (golden trace), and the
// offline device's output holds the expected samples.
#include "game_trace.h"

#include "audio/audio_bus_builtins.h"
#include "audio/audio_facade.h"
#include "audio/output_unit.h"
#include "sound_writer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using gametrace::Call;
using gametrace::GameTraceTest;
using vqgame::Named;
using vqgame::ObjectSpec;
using vqgame::RoomSpec;

constexpr int kAudioPlayback = 74, kAudioPlaybackEnded = 80;

// A mono 16-bit 48 kHz WAV image of frames samples of one value.
std::vector<uint8_t> ConstantWav(int frames, int16_t value) {
    std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
    auto put32 = [&out](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto put16 = [&out](uint16_t v) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    };
    const uint32_t bytes = static_cast<uint32_t>(frames) * 2;
    put32(36 + bytes);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(16);
    put16(1);
    put16(1);
    put32(48000);
    put32(96000);
    put16(2);
    put16(16);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put32(bytes);
    for (int i = 0; i < frames; ++i) put16(static_cast<uint16_t>(value));
    return out;
}

class AudioGame : public GameTraceTest {
protected:
    void SetUp() override {
        GameTraceTest::SetUp();
        OutputUnit_SelectBackend(OutputBackend::Offline);
        OfflineOutput_Configure(2, 48000);
        OfflineOutput_FailAt(0);
    }
    void TearDown() override {
        GameTraceTest::TearDown();
        OutputUnit_SelectBackend(OutputBackend::SDL);
    }
    std::vector<float> Render(uint32_t frames) {
        std::vector<float> out(frames * 2, 0.0f);
        EXPECT_TRUE(OfflineOutput_Render(out.data(), frames));
        return out;
    }
};

TEST_F(AudioGame, EventsArriveInOrderAndTheOutputHoldsTheMix) {
    vqgame::AddSounds(m_writer, {vqgame::SoundSpec{"snd_tone", 101, "", 1.0f, 0, 0, 0.01f}});
    vqgame::AddAudioGroups(m_writer, {vqgame::GroupSpec{"audiogroup_default", ""}});
    vqgame::AddAudioData(m_writer, {ConstantWav(480, 8192)});

    ObjectSpec player = Named("obj_player");
    // Create: a plain playback, a sound on emitter 0 at the listener, and a play
    // queue of two 480-frame chunks of buffer 0 (silence).
    const std::string create = Call("audio_play_sound", {0, 1, 0}) + Call("audio_emitter_create") +
                               Call("audio_play_sound_on", {0, 0, 0, 1}) + Call("buffer_create", {1920, 0, 1}) +
                               Call("buffer_set_used_size", {0, 1920}) +
                               Call("audio_create_play_queue", {4, 48000, 0}) +
                               Call("audio_queue_sound", {200000, 0, 0, 960}) +
                               Call("audio_queue_sound", {200000, 0, 960, 960}) +
                               Call("audio_play_sound", {200000, 1, 0});
    player.events = {Event(EVENT_CREATE, 0, create), Event(EVENT_OTHER, kAudioPlayback, ""),
                     Event(EVENT_OTHER, kAudioPlaybackEnded, "")};
    RoomSpec room;
    room.name = "rm_audio";
    room.instances = {{.x = 0, .y = 0, .objectIndex = 0, .id = 100001}};
    ASSERT_TRUE(Play({player}, {room})) << ConsoleCapture::All();
    ASSERT_EQ(g_AudioInitState, 1);

    // The emitter feeds a bus whose gain effect halves it; the asset fades
    // towards 0 over 100 ms, which the first block does not yet hear.
    AudioBusStruct* bus = Audio_BusCreate();
    ASSERT_NE(bus, nullptr);
    AudioEffectStruct* gain = Audio_EffectStructCreate(2, nullptr);
    ASSERT_NE(gain, nullptr);
    EXPECT_EQ(gain->GetParams()[1], 0.5);
    bus->SetEffect(0, gain);
    Audio_EmitterSetBus(0, bus);

    const std::vector<float> first = Render(240);
    // Both mono voices are centred with equal power (1/sqrt 2 a channel): the plain
    // one at 0.25, the emitter's through the bus's gain effect at half that.
    const float plain = 8192.0f / 32768.0f;
    const float expected = (plain + plain * 0.5f) * std::sqrt(0.5f);
    EXPECT_NEAR(first[200], expected, 1e-6f);
    EXPECT_NEAR(first[201], expected, 1e-6f);
    Audio_SoundSetGain(0, 0.0f, 100);
    Frames(1);
    Render(800);
    Frames(1);
    Render(800);
    Frames(2);
    EXPECT_EQ(Finish(),
              "0 rm_audio obj_player:100001 create\n"
              "2 rm_audio obj_player:100001 event7_80\n"
              "2 rm_audio obj_player:100001 event7_80\n"
              "2 rm_audio obj_player:100001 event7_74\n"
              "2 rm_audio obj_player:100001 event7_74\n");
}

}  // namespace
