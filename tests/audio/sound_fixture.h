// The sound layers on the offline device: an engine with its voices, decoding
// threads driven by hand on a simulated clock, and helpers that play, render and
// tick. Assets and groups come from a game image built by the test-data builder.
#pragma once

#include "audio/decoding.h"
#include "audio/emitters.h"
#include "audio/sound_assets.h"
#include "audio/sound_engine.h"
#include "audio/voices.h"

#include "audio_fixture.h"
#include "sound_data.h"

#include "core/game_data.h"
#include "game_writer.h"
#include "sound_writer.h"

#include <cstring>

namespace audio_test {

inline int64_t g_soundNow = 0;
inline int64_t SoundTestClock() { return g_soundNow; }

class SoundFixture : public EngineFixture {
public:
    void SetUp() override {
        EngineFixture::SetUp();
        g_soundNow = 1000000000;
        g_SoundClock = SoundTestClock;
        GameFile_ResetFailures();
    }
    void TearDown() override {
        SoundEngine_Stop();
        SoundAssets_Clear();
        g_pWADBaseAddress = nullptr;
        g_nWADFileLength = 0;
        g_SoundClock = nullptr;
        GameFile_ResetFailures();
        EngineFixture::TearDown();
    }

    // Reads the sound chunks of a built image as the game-data loader does.
    void LoadChunks(const vqgame::Image& image) {
        m_image = image.bytes;
        g_pWADBaseAddress = m_image.data();
        g_nWADFileLength = m_image.size();
        size_t at = 8;
        while (at + 8 <= m_image.size()) {
            uint32_t size;
            std::memcpy(&size, &m_image[at + 4], 4);
            const std::string tag(reinterpret_cast<const char*>(&m_image[at]), 4);
            const uint8_t* body = &m_image[at + 8];
            if (tag == "SOND") Audio_WADLoadAssets(body, size);
            else if (tag == "AGRP") Audio_WADLoadGroups(body, size);
            else if (tag == "AUDO") Audio_WADLoadAudioDataForGroup(body, size, m_image.data(), m_image.size(), 0);
            at += 8 + size;
        }
    }

    void StartSounds(int voices = 128) { SoundEngine_Start(voices, 0); }

    // A sound of every asset in group 0 from WAV images (mono, 16-bit, 48 kHz).
    void LoadWavSounds(const std::vector<std::vector<int16_t>>& sounds, bool withGroup = true) {
        vqgame::GameWriter w;
        std::vector<std::optional<vqgame::SoundSpec>> specs;
        std::vector<vqgame::AudioEntry> entries;
        for (size_t i = 0; i < sounds.size(); ++i) {
            specs.push_back(vqgame::SoundSpec{"snd_" + std::to_string(i), 101, "", 1.0f, 0, static_cast<int32_t>(i),
                                              static_cast<float>(sounds[i].size() / 48000.0)});
            WavSpec spec;
            spec.rate = 48000;
            spec.data = Bytes16(sounds[i]);
            entries.push_back(MakeWav(spec));
        }
        vqgame::AddSounds(w, specs);
        if (withGroup) vqgame::AddAudioGroups(w, {vqgame::GroupSpec{"audiogroup_default", ""}});
        vqgame::AddAudioData(w, entries);
        LoadChunks(w.Build());
    }

    int32_t Play(int32_t sound, double priority = 0, bool loop = false, int kind = 0, int32_t emitter = -1) {
        ZZAL_PlaybackProperties p;
        p.sound = sound;
        p.priority = priority;
        p.loop = loop;
        p.kind = kind;
        p.emitter = emitter;
        int32_t handle = -2;
        EXPECT_EQ(ZZAL_AudioPlay(&p, &handle), ZZAL_OK);
        return handle;
    }

    // Left channel of n frames, with the decoders ticked before.
    std::vector<float> Left(uint32_t frames) {
        if (DecodingThreadPool* pool = Engine::GetDecodingThreadPool()) pool->TickAll();
        std::vector<float> out = Render(frames), left;
        for (size_t i = 0; i < out.size(); i += static_cast<size_t>(Channels())) left.push_back(out[i]);
        return left;
    }

    std::vector<ZZAL_EndOfPlaybackEvent> Events() {
        std::vector<ZZAL_EndOfPlaybackEvent> out;
        ZZAL_EndOfPlaybackEvent e{};
        while (ZZAL_PopEndOfPlaybackEvent(&e) == ZZAL_OK) out.push_back(e);
        return out;
    }

    CNoise* Voice(int32_t handle) { return Audio_FindLiveVoice(handle); }

    std::vector<uint8_t> m_image;
};

}  // namespace audio_test
