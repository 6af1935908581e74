/*
 * Brings the audio engine up and down, drives its periodic work, swaps the output device in a live
 * context and exposes debug data. ZZAL_Init must run first; ZZAL_Tick and ZZAL_SubTick return
 * ZZAL_OK without doing anything while the engine is down or suspended. Two flags carry that
 * state: g_engineUp spans init to quit, and g_running drops to 0 between suspend and unsuspend.
 * Rendered blocks reach a debug reader through hooks and a two-buffer DebugSignal. Sync groups
 * live in a slot table whose index is the group id.
 */
#include "audio/engine_lifecycle.h"

#include "audio/al_core.h"
#include "audio/al_device.h"
#include "audio/audio_effect.h"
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

#include <algorithm>
#include <atomic>
#include <cmath>

// Read by ZZAL_Init, and by Engine::SetVoiceCount only when there is no decoding pool to take the
// mode from, so a change while a pool exists waits for the next init.
int g_AudioDecodingThreadMode = Engine::THREAD_MODE;

namespace {

// Set as the last step of ZZAL_Init and cleared at the end of ZZAL_Quit.
bool g_engineUp = false;
// 1 while running, 0 while suspended. It means something only together with g_engineUp.
std::atomic<int32_t> g_running{1};
// The output device is paused (ZZAL_DevicePause); a reopened device stays paused.
bool g_devicePaused = false;
// Read by the render thread after every block.
std::atomic<bool> g_debugMode{false};
// Made before the engine's device opens and destroyed after it closes, so the
// render thread never sees it change while it runs.
std::atomic<DebugSignal*> g_debugSignal{nullptr};
// The index is the group id. A destroyed group leaves a null slot, so the other ids stay valid and
// each walk has to test for null.
std::vector<std::unique_ptr<SyncGroup>> g_syncGroups;

// Relaxed order is enough because the flag publishes no other data; a change may just be noticed a
// block later.
bool HookDebugMode() { return g_debugMode.load(std::memory_order_relaxed); }
void HookStoreDebugSignal(const AudioBuffer& block) { Engine::StoreDebugSignal(block); }

// The constructor of this static object fills the hooks during static initialisation, so no init
// call has to do it.
const struct DebugHooksInstaller {
    DebugHooksInstaller() {
        g_EngineDebugHooks.GetDebugMode = HookDebugMode;
        g_EngineDebugHooks.StoreDebugSignal = HookStoreDebugSignal;
    }
} g_debugHooksInstaller;

// Gives ZZAL_EngineGetDebugInfo its state numbers; a state outside the list reports 0.
int32_t DebugState(int32_t alState) {
    switch (alState) {
    case AL_WAITING: return 1;
    case AL_PLAYING: return 2;
    case AL_PAUSED: return 3;
    case AL_FADING: return 4;
    case AL_STOPPED: return 5;
    default: return 0;
    }
}

void StopAllVoices() {
    for (CNoise* v : playingsounds) Audio_StopSoundNoise(v, true);
}

}  // namespace

bool ZZAL_IsRunning() { return g_engineUp; }

// A second call while the engine is up changes nothing. The order matters: the context needs the
// device, and the distance model is set on the context just made current.
zzal_result_t ZZAL_Init() {
    if (g_engineUp) return ZZAL_OK;
    if (g_debugSignal.load() == nullptr) g_debugSignal.store(new DebugSignal());
    ALCdevice_struct* device = zzalcOpenDevice();
    ALCcontext_struct* context = zzalcCreateContext(device);
    zzalcMakeContextCurrent(context);
    g_running.store(1, std::memory_order_release);
    if (g_pAudioMixer.load() == nullptr) g_pAudioMixer.store(new AudioMixer());
    zzalDistanceModel(AL_INVERSE_DISTANCE);
    __CheckAL("Setting distance model", "Audio_Main", "ZZAL_Init", __LINE__);
    // Sources, decoding, the listener at the origin looking along z, and group 0.
    SoundEngine_Start(128, g_AudioDecodingThreadMode);
    // Set only after the start has finished, so until then Engine::GetVoiceCount still gives 0 and
    // ZZAL_Tick does nothing.
    g_engineUp = true;
    return ZZAL_OK;
}

// Takes things down from the users to what they use: voices stop while their sources still exist,
// then the sound engine, its buffers and assets go, and the device and context come last.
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
    // Deleted only after the device is closed, since the render thread may use the mixer until
    // then. The exchange leaves null behind, which makes the next ZZAL_Init build a new one.
    delete g_pAudioMixer.exchange(nullptr);
    if (context != nullptr) {
        zzalcMakeContextCurrent(nullptr);
        zzalcDestroyContext(context);
    }
    // The device is closed: no render thread can reach the debug signal now.
    delete g_debugSignal.exchange(nullptr);
    DeviceListener::Reset();
    g_devicePaused = false;
    g_running.store(1, std::memory_order_release);
    g_debugMode.store(false);
    g_engineUp = false;
    return ZZAL_OK;
}

// A changed device is replaced first, so the rest of the tick already works with the new one.
zzal_result_t ZZAL_Tick() {
    if (!g_engineUp || Engine::IsSuspended()) return ZZAL_OK;
    if (DeviceListener::DeviceWasUpdated()) ZZAL_ReInit();
    Engine::TickSyncGroups();
    // Taken once per tick, before SoundEngine_Tick; without a clock the timestamp is 0.
    g_audioTimestamp = g_SoundClock != nullptr ? g_SoundClock() : 0;
    // End records, failed decoding, ramps, gains, finished voices, emitters, groups.
    SoundEngine_Tick();
    BufferSounds_TickQueues();
    return ZZAL_OK;
}

// Replaces the device but keeps the context, so pointers to the context stay valid. Without a
// context or an attached device nothing happens.
void ZZAL_ReInit() {
    ALCcontext_struct* context = zzalcGetCurrentContext();
    ALCdevice_struct* old = context != nullptr ? zzalcGetContextsDevice(context) : nullptr;
    if (old == nullptr) return;
    // The context lets go of the device before it is closed, so nothing reaches
    // it half destroyed; closing stops its render thread first.
    zzalcSetContextsDevice(context, nullptr);
    zzalcCloseDevice(old);
    // The same fall-back as at start: a device that cannot start is replaced by the silent one.
    ALCdevice_struct* device = zzalcOpenDevice();
    zzalcSetContextsDevice(context, device);
    if (g_devicePaused) device->pausePlayback();
    if (AudioMixer* mixer = g_pAudioMixer.load()) {
        ZZAL_DeviceProps props;
        ZZAL_DeviceGetProps(&props);
        mixer->DeviceUpdated(props);
    }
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

// Leaves g_running alone, so ticks go on while the output is paused, unlike after ZZAL_Suspend.
zzal_result_t ZZAL_DevicePause() {
    g_devicePaused = true;
    alcPauseCurrentDevice();
    return ZZAL_OK;
}

zzal_result_t ZZAL_DeviceResume() {
    g_devicePaused = false;
    alcResumeCurrentDevice();
    return ZZAL_OK;
}

// Negative counts become 0, so -5 asks for no voices. An unchanged count returns early because the
// rebuild would stop every playing voice.
zzal_result_t ZZAL_EngineSetNumVoices(int32_t count) {
    const int32_t n = count < 0 ? 0 : count;
    if (!g_engineUp || n == Engine::GetVoiceCount()) return ZZAL_OK;
    zzal::log::_prelog(4, "Setting audio channel count to %d\n", n);
    Engine::SetVoiceCount(n);
    return ZZAL_OK;
}

// Reports true whether or not ZZAL_Init has run; ZZAL_IsRunning tells whether the engine is up.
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

// The samples are borrowed from the held buffer, not copied. Pair each use with
// ZZAL_EngineReleaseDebugSignal and drop the pointer then, since later blocks are written into
// that buffer again.
zzal_result_t ZZAL_EngineAcquireDebugSignal(ZZAL_DebugSignal* out) {
    if (out == nullptr) return zzal::error::Set(ZZAL_NULL_ARGUMENT, "A given parameter was nullptr\n");
    if (!Engine::GetDebugMode()) return zzal::error::Set(ZZAL_NOT_ALLOWED, "Debug mode is not enabled\n");
    const AudioBuffer& held = Engine::AcquireDebugSignal();
    out->samples = held.GetData();
    out->numFrames = held.GetNumFrames();
    out->numChannels = held.GetNumChannels();
    return ZZAL_OK;
}

zzal_result_t ZZAL_EngineReleaseDebugSignal() {
    if (!Engine::GetDebugMode()) return zzal::error::Set(ZZAL_NOT_ALLOWED, "Debug mode is not enabled\n");
    Engine::ReleaseDebugSignal();
    return ZZAL_OK;
}

// Fills at most capacity records and leaves the others untouched. The number written is not
// returned; ZZAL_EngineGetNumSources gives the source count.
zzal_result_t ZZAL_EngineGetDebugInfo(ZZAL_SourceDebugInfo* out, int32_t capacity) {
    if (out == nullptr) return zzal::error::Set(ZZAL_NULL_ARGUMENT, "A given parameter was nullptr\n");
    ALCcontext_struct* c = zzalcGetCurrentContext();
    if (c == nullptr) return zzal::error::Set(ZZAL_NOT_INITIALISED, "The audio context has not been initialised\n");
    zzal::lock_guard guard(c->lock);
    // With 128 sources and a capacity of 32 this is 32; a zero or negative capacity gives 0, and
    // the loop is skipped.
    const size_t n = std::min<size_t>(c->sources.size(), capacity > 0 ? static_cast<size_t>(capacity) : 0);
    for (size_t i = 0; i < n; ++i) {
        const ALsource* s = c->sources[i];
        ZZAL_SourceDebugInfo& r = out[i];
        // Clears what the caller's array held, so a source without a buffer shows default buffer
        // fields.
        r = ZZAL_SourceDebugInfo{};
        r.source = static_cast<int32_t>(s->id);
        const ALbuffer* b = s->currentBuffer;
        if (b != nullptr) {
            r.buffer = static_cast<int32_t>(b->id);
            // Points into the buffer's own string, so it is valid only while that buffer and its
            // name stay unchanged.
            if (!b->debugName.empty()) r.bufferName = b->debugName.c_str();
            // Position 11025 in a buffer of length 44100 gives 0.25; the length test avoids
            // dividing by zero.
            r.progress = b->length > 0 ? static_cast<float>(s->readPosition) / static_cast<float>(b->length) : 0.0f;
        }
        r.syncedTo = s->observedSource != nullptr ? static_cast<int32_t>(s->observedSource->id) : -1;
        r.queued = s->buffersQueued;
        // Scales gain to an integer and drops the fraction: 1.0 gives 65535, and 0.5 gives 32767
        // from 32767.5.
        r.gain = static_cast<int32_t>(std::trunc(static_cast<double>(s->gain) * 65535.0));
        r.position = s->readPosition;
        r.state = DebugState(s->state);
    }
    return ZZAL_OK;
}

// ---- the debug signal ----

void DebugSignal::Store(const AudioBuffer& block) {
    // Only this thread changes the write index, so it is read without the lock;
    // the reader never holds the write buffer.
    AudioBuffer& target = m_buffers[m_write];
    const int32_t channels = block.GetNumChannels(), frames = block.GetNumFrames();
    // Must come before GetData is used for the copy, as the target may be too small for this
    // block.
    target.ExpandToFit(channels, frames);
    // Two channels of 512 frames copy 1024 samples. Widening before the multiplication keeps large
    // blocks from overflowing 32 bits.
    if (block.GetData() != nullptr && target.GetData() != nullptr && channels > 0 && frames > 0)
        std::copy_n(block.GetData(), static_cast<size_t>(channels) * static_cast<size_t>(frames), target.GetData());
    zzal::lock_guard guard(m_lock);
    // The buffers swap only when none is held. With m_write at 0 and buffer 1 held, each new block
    // overwrites buffer 0; the first block after the release goes there too, then m_write becomes
    // 1 and buffer 0 is the one to read.
    if (m_held == -1) m_write ^= 1;
}

// Holds the buffer not being written, which has the last block stored before the hold. A second
// call without a release returns the same buffer, because m_write cannot flip meanwhile.
const AudioBuffer& DebugSignal::Acquire() {
    zzal::lock_guard guard(m_lock);
    m_held = m_write ^ 1;
    return m_buffers[m_held];
}

void DebugSignal::Release() {
    zzal::lock_guard guard(m_lock);
    // -1 means nothing is held, which lets the next Store swap again.
    m_held = -1;
}

namespace Engine {

void Suspend() {
    if (!g_engineUp) return;
    int32_t expected = 1;
    // The exchange succeeds only for the call that turns 1 into 0, so repeated suspends do not
    // suspend the pool twice.
    if (g_running.compare_exchange_strong(expected, 0, std::memory_order_acq_rel))
        if (DecodingThreadPool* pool = GetDecodingThreadPool()) pool->SuspendAll();
}

void Unsuspend() {
    if (!g_engineUp || g_running.load(std::memory_order_acquire) != 0) return;
    // The pool resumes before the flag returns to 1, so ticks start again only once decoding has
    // been told to go on.
    if (DecodingThreadPool* pool = GetDecodingThreadPool()) pool->ResumeAll();
    g_running.store(1, std::memory_order_release);
}

bool IsSuspended() { return g_engineUp && g_running.load(std::memory_order_acquire) == 0; }

int32_t GetVoiceCount() { return g_engineUp ? g_AudioVoiceCount : 0; }

void SetVoiceCount(int32_t n) {
    // The pool is rebuilt: every voice stops, sources and decoding restart for n,
    // and playbacks still on record end as stopped.
    StopAllVoices();
    // Every group id handed out before this is invalid afterwards, and new groups number from 0
    // again.
    g_syncGroups.clear();
    // Read before the restart, so the new pool keeps the mode of the one it replaces.
    const int threadMode = GetDecodingThreadPool() != nullptr ? GetDecodingThreadPool()->ThreadMode()
                                                               : g_AudioDecodingThreadMode;
    g_EndOfPlaybackManager.Reset();
    SoundEngine_Restart(n, threadMode);
}

bool GetDebugMode() { return g_debugMode.load(); }
void SetDebugMode(bool on) { g_debugMode.store(on); }

const AudioBuffer& AcquireDebugSignal() {
    // Static, so the returned reference stays valid when there is no debug signal.
    static const AudioBuffer kEmpty;
    DebugSignal* signal = g_debugSignal.load();
    return signal != nullptr ? signal->Acquire() : kEmpty;
}

void ReleaseDebugSignal() {
    if (DebugSignal* signal = g_debugSignal.load()) signal->Release();
}

void StoreDebugSignal(const AudioBuffer& block) {
    if (DebugSignal* signal = g_debugSignal.load()) signal->Store(block);
}

// Takes the lowest empty slot before growing the table: with groups 0, 1 and 2 and group 1
// destroyed, the next id is 1. An old id can therefore come to name a new group.
int32_t CreateSyncGroup(bool loop) {
    for (size_t i = 0; i < g_syncGroups.size(); ++i)
        if (!g_syncGroups[i]) {
            g_syncGroups[i] = std::make_unique<SyncGroup>(loop);
            return static_cast<int32_t>(i);
        }
    g_syncGroups.push_back(std::make_unique<SyncGroup>(loop));
    return static_cast<int32_t>(g_syncGroups.size() - 1);
}

// Returns false for an id out of range or already destroyed. The slot is emptied, not erased,
// since erasing would shift the later ids.
bool DestroySyncGroup(int32_t id) {
    if (id < 0 || static_cast<size_t>(id) >= g_syncGroups.size() || !g_syncGroups[id]) return false;
    g_syncGroups[id].reset();
    return true;
}

// The table keeps ownership. The pointer is valid until the group is destroyed, the voice count is
// changed or the engine quits.
SyncGroup* GetSyncGroup(int32_t id) {
    if (id < 0 || static_cast<size_t>(id) >= g_syncGroups.size()) return nullptr;
    return g_syncGroups[id].get();
}

void TickSyncGroups() {
    for (auto& g : g_syncGroups)
        if (g) g->Tick();
}

}  // namespace Engine
