// An engine on the offline output unit: default hooks, a captured log, a device,
// the mixing context and the mixer, torn down in the engine's order (device,
// mixer, context). Tests render blocks by hand.
#pragma once

#include "audio/al_core.h"
#include "audio/al_device.h"
#include "audio/audio_mixer.h"
#include "audio/engine_links.h"
#include "audio/output_unit.h"
#include "audio/zzal_common.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace audio_test {

struct LogLine {
    int level;
    std::string text;
};

// Taken by CaptureLog and both search helpers, so a line may arrive from another thread during a
// search.
inline std::mutex g_logLock;
inline std::vector<LogLine> g_log;

inline void CaptureLog(int level, const char* text) {
    std::lock_guard<std::mutex> guard(g_logLock);
    g_log.push_back({level, text});
}

// Both level and text must match exactly, including the text's closing newline.
inline bool Logged(int level, const std::string& text) {
    std::lock_guard<std::mutex> guard(g_logLock);
    for (const LogLine& l : g_log)
        if (l.level == level && l.text == text) return true;
    return false;
}

// Counts exact matches whatever their level, unlike Logged.
inline int CountLogged(const std::string& text) {
    std::lock_guard<std::mutex> guard(g_logLock);
    int n = 0;
    for (const LogLine& l : g_log) n += l.text == text ? 1 : 0;
    return n;
}

// A null table selects the engine's own hooks. Logging alone is redirected, to CaptureLog; its
// table is static so that it outlives this call.
inline void InstallDefaultHooks() {
    ZZAL_SetAllocatorFunctions(nullptr);
    ZZAL_SetFilesystemFunctions(nullptr);
    ZZAL_SetMutexFunctions(nullptr);
    ZZAL_SetThreadFunctions(nullptr);
    static const ZZAL_LogFunctions kCapture = {CaptureLog};
    ZZAL_SetLogFunctions(&kCapture);
}

class EngineFixture : public ::testing::Test {
public:
    void SetUp() override { Start(2, 48000.0); }
    void TearDown() override { Stop(); }

    // Hooks go in first so that lines logged while the device opens are captured, and the log is
    // emptied of the previous test's lines. Backend and format are chosen before zzalcOpenDevice.
    void Start(uint32_t channels, double rate, OutputBackend backend = OutputBackend::Offline) {
        InstallDefaultHooks();
        {
            std::lock_guard<std::mutex> guard(g_logLock);
            g_log.clear();
        }
        OutputUnit_SelectBackend(backend);
        OfflineOutput_Configure(channels, rate);
        OfflineOutput_FailAt(0);
        // Both clocks are globals, so they are set back to zero for each start.
        g_mixerTimestamp.store(0);
        g_audioTimestamp = 0;
        m_device = zzalcOpenDevice();
        m_context = zzalcCreateContext(m_device);
        zzalcMakeContextCurrent(m_context);
        g_pAudioMixer.store(new AudioMixer());
        // Drops any error or finished source left over from setup, so that a test's first query
        // sees just its own.
        zzalGetError();
        g_EndOfPlaybackManager.TakeFinishedSources();
    }

    // Both members are nulled here, so a test must call Start before it uses Src, Buf or Render
    // again.
    void Stop() {
        if (m_device != nullptr) zzalcCloseDevice(m_device);
        m_device = nullptr;
        // The exchange empties the global before the delete runs, so g_pAudioMixer never points at
        // a destroyed mixer.
        delete g_pAudioMixer.exchange(nullptr);
        zzalcMakeContextCurrent(nullptr);
        zzalcDestroyContext(m_context);
        m_context = nullptr;
        OutputUnit_SelectBackend(OutputBackend::SDL);
    }

    void Restart(uint32_t channels, double rate, OutputBackend backend = OutputBackend::Offline) {
        Stop();
        Start(channels, rate, backend);
    }

    int32_t Channels() const { return m_device->numChannels; }

    // One block of frames through the offline unit.
    std::vector<float> Render(uint32_t frames) {
        // Samples are interleaved: 768 stereo frames make 1536 floats, with the left channel at
        // even indices.
        std::vector<float> out(static_cast<size_t>(frames) * Channels(), 0.0f);
        EXPECT_TRUE(OfflineOutput_Render(out.data(), frames));
        return out;
    }

    // The size is in bytes, not samples. The error check also fails on an error still pending from
    // an earlier call.
    uint32_t Buffer(int32_t format, const void* data, int32_t bytes, int32_t rate = 48000) {
        uint32_t id = 0;
        zzalGenBuffers(1, &id);
        zzalBufferData(id, format, data, bytes, rate);
        EXPECT_EQ(zzalGetError(), 0);
        return id;
    }

    // Does not read the error state, so a bad buffer id shows up at the caller's next
    // zzalGetError.
    uint32_t Source(uint32_t buffer, bool direct = true) {
        uint32_t id = 0;
        zzalGenSources(1, &id);
        zzalSourcei(id, 0x1009, static_cast<int32_t>(buffer));
        if (direct) zzalSourcei(id, 0xE000, 1);
        return id;
    }

    // The lookups go through the fixture's own context and need it to exist, that is, between
    // Start and Stop.
    ALsource* Src(uint32_t id) { return m_context->FindSource(id); }
    ALbuffer* Buf(uint32_t id) { return m_context->FindBuffer(id); }
    int32_t State(uint32_t id) {
        int32_t s = 0;
        zzalGetSourcei(id, 0x1010, &s);
        return s;
    }

    ALCdevice_struct* m_device = nullptr;
    ALCcontext_struct* m_context = nullptr;
};

}  // namespace audio_test
