#include "audio/engine_lifecycle.h"

#include "audio/al_core.h"
#include "audio/al_device.h"
#include "audio/audio_mixer.h"
#include "audio/buffer_sounds.h"
#include "audio/capture.h"
#include "audio/decoding.h"
#include "audio/emitters.h"
#include "audio/engine_links.h"
#include "audio/sound_assets.h"
#include "audio/sound_engine.h"
#include "audio/sync_groups.h"
#include "audio/voices.h"

#include <atomic>

int g_AudioDecodingThreadMode = Engine::THREAD_MODE;

namespace {

bool g_engineUp = false;
std::atomic<int32_t> g_running{1};
bool g_debugMode = false;
std::vector<std::unique_ptr<SyncGroup>> g_syncGroups;

void StopAllVoices() {
    for (CNoise* v : playingsounds) Audio_StopSoundNoise(v, true);
}

}  // namespace

bool ZZAL_IsRunning() { return g_engineUp; }

zzal_result_t ZZAL_Init() {
    if (g_engineUp) return ZZAL_OK;
    ALCdevice_struct* device = zzalcOpenDevice();
    ALCcontext_struct* context = zzalcCreateContext(device);
    zzalcMakeContextCurrent(context);
    g_running.store(1, std::memory_order_release);
    if (g_pAudioMixer.load() == nullptr) g_pAudioMixer.store(new AudioMixer());
    zzalDistanceModel(AL_INVERSE_DISTANCE);
    __CheckAL("Setting distance model", "Audio_Main", "ZZAL_Init", __LINE__);
    // Sources, decoding, the listener at the origin looking along z, and group 0.
    SoundEngine_Start(128, g_AudioDecodingThreadMode);
    g_engineUp = true;
    return ZZAL_OK;
}

zzal_result_t ZZAL_Quit() {
    if (!g_engineUp) return ZZAL_OK;
    StopAllVoices();
    Capture_CloseAll();
    g_syncGroups.clear();
    SoundEngine_Stop();
    BufferSounds_Clear();
    SoundAssets_Clear();
    ALCcontext_struct* context = zzalcGetCurrentContext();
    if (context != nullptr) {
        if (ALCdevice_struct* device = zzalcGetContextsDevice(context)) zzalcCloseDevice(device);
        zzalcSetContextsDevice(context, nullptr);
    }
    delete g_pAudioMixer.exchange(nullptr);
    if (context != nullptr) {
        zzalcMakeContextCurrent(nullptr);
        zzalcDestroyContext(context);
    }
    g_running.store(1, std::memory_order_release);
    g_debugMode = false;
    g_engineUp = false;
    return ZZAL_OK;
}

zzal_result_t ZZAL_Tick() {
    if (!g_engineUp || Engine::IsSuspended()) return ZZAL_OK;
    Engine::TickSyncGroups();
    g_audioTimestamp = g_SoundClock != nullptr ? g_SoundClock() : 0;
    // End records, failed decoding, ramps, gains, finished voices, emitters, groups.
    SoundEngine_Tick();
    BufferSounds_TickQueues();
    return ZZAL_OK;
}

zzal_result_t ZZAL_SubTick() {
    if (!g_engineUp || Engine::IsSuspended()) return ZZAL_OK;
    if (DecodingThreadPool* pool = Engine::GetDecodingThreadPool()) pool->TickAll();
    return ZZAL_OK;
}

zzal_result_t ZZAL_Suspend() {
    Engine::Suspend();
    return ZZAL_OK;
}

zzal_result_t ZZAL_Unsuspend() {
    Engine::Unsuspend();
    return ZZAL_OK;
}

zzal_result_t ZZAL_DevicePause() {
    alcPauseCurrentDevice();
    return ZZAL_OK;
}

zzal_result_t ZZAL_DeviceResume() {
    alcResumeCurrentDevice();
    return ZZAL_OK;
}

zzal_result_t ZZAL_EngineSetNumVoices(int32_t count) {
    const int32_t n = count < 0 ? 0 : count;
    if (!g_engineUp || n == Engine::GetVoiceCount()) return ZZAL_OK;
    zzal::log::_prelog(4, "Setting audio channel count to %d\n", n);
    Engine::SetVoiceCount(n);
    return ZZAL_OK;
}

zzal_result_t ZZAL_EngineIsAvailable(bool* out) {
    if (out == nullptr) return zzal::error::Set(ZZAL_NULL_ARGUMENT, "A given parameter was nullptr\n");
    *out = true;
    return ZZAL_OK;
}

zzal_result_t ZZAL_EngineGetNumSources(int32_t* out) {
    if (out == nullptr) return zzal::error::Set(ZZAL_NULL_ARGUMENT, "A given parameter was nullptr\n");
    ALCcontext_struct* c = zzalcGetCurrentContext();
    if (c == nullptr) return zzal::error::Set(ZZAL_NOT_INITIALISED, "Audio context has not been initialised\n");
    zzal::lock_guard guard(c->lock);
    *out = static_cast<int32_t>(c->sources.size());
    return ZZAL_OK;
}

zzal_result_t ZZAL_DeviceGetSampleRate(int32_t* out) {
    if (out == nullptr) return zzal::error::Set(ZZAL_NULL_ARGUMENT, "A given parameter was nullptr\n");
    ALCcontext_struct* c = zzalcGetCurrentContext();
    ALCdevice_struct* d = c != nullptr ? zzalcGetContextsDevice(c) : nullptr;
    if (d == nullptr)
        return zzal::error::Set(ZZAL_NOT_INITIALISED, "Audio output device has not been initialised\n");
    *out = static_cast<int32_t>(d->frequency);
    return ZZAL_OK;
}

zzal_result_t ZZAL_EngineSetDebugMode(bool on) {
    Engine::SetDebugMode(on);
    return ZZAL_OK;
}

namespace Engine {

void Suspend() {
    if (!g_engineUp) return;
    int32_t expected = 1;
    if (g_running.compare_exchange_strong(expected, 0, std::memory_order_acq_rel))
        if (DecodingThreadPool* pool = GetDecodingThreadPool()) pool->SuspendAll();
}

void Unsuspend() {
    if (!g_engineUp || g_running.load(std::memory_order_acquire) != 0) return;
    if (DecodingThreadPool* pool = GetDecodingThreadPool()) pool->ResumeAll();
    g_running.store(1, std::memory_order_release);
}

bool IsSuspended() { return g_engineUp && g_running.load(std::memory_order_acquire) == 0; }

int32_t GetVoiceCount() { return g_engineUp ? g_AudioVoiceCount : 0; }

void SetVoiceCount(int32_t n) {
    // The pool is rebuilt: every voice stops, sources and decoding restart for n,
    // and playbacks still on record end as stopped.
    StopAllVoices();
    g_syncGroups.clear();
    const int threadMode = GetDecodingThreadPool() != nullptr ? GetDecodingThreadPool()->ThreadMode()
                                                               : g_AudioDecodingThreadMode;
    g_EndOfPlaybackManager.Reset();
    SoundEngine_Restart(n, threadMode);
}

bool GetDebugMode() { return g_debugMode; }
void SetDebugMode(bool on) { g_debugMode = on; }

int32_t CreateSyncGroup(bool loop) {
    for (size_t i = 0; i < g_syncGroups.size(); ++i)
        if (!g_syncGroups[i]) {
            g_syncGroups[i] = std::make_unique<SyncGroup>(loop);
            return static_cast<int32_t>(i);
        }
    g_syncGroups.push_back(std::make_unique<SyncGroup>(loop));
    return static_cast<int32_t>(g_syncGroups.size() - 1);
}

bool DestroySyncGroup(int32_t id) {
    if (id < 0 || static_cast<size_t>(id) >= g_syncGroups.size() || !g_syncGroups[id]) return false;
    g_syncGroups[id].reset();
    return true;
}

SyncGroup* GetSyncGroup(int32_t id) {
    if (id < 0 || static_cast<size_t>(id) >= g_syncGroups.size()) return nullptr;
    return g_syncGroups[id].get();
}

void TickSyncGroups() {
    for (auto& g : g_syncGroups)
        if (g) g->Tick();
}

}  // namespace Engine
