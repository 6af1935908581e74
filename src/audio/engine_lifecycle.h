// The audio engine as a whole: start and stop around the output device, the
// context and the mixer; the once-a-frame tick and the sub-frame tick;
// suspension; device pause and resume; the voice count; sync-group slots.
#pragma once

#include "audio/audio_effect.h"
#include "audio/zzal_common.h"

#include <cstdint>
#include <memory>
#include <vector>

class SyncGroup;

// A double buffer of the mixed output between the render thread (Store) and the
// debug overlay (Acquire / Release). The lock guards the two indices only.
class DebugSignal {
public:
    DebugSignal() = default;
    DebugSignal(const DebugSignal&) = delete;
    DebugSignal& operator=(const DebugSignal&) = delete;
    // Render thread: copies the block into the write buffer; switches buffers
    // unless the reader holds one.
    void Store(const AudioBuffer& block);
    // Main thread: holds the buffer completed last.
    const AudioBuffer& Acquire();
    void Release();

private:
    AudioBuffer m_buffers[2];
    zzal::mutex m_lock;
    int32_t m_held = -1;
    int32_t m_write = 0;
};

zzal_result_t ZZAL_Init();
zzal_result_t ZZAL_Quit();
zzal_result_t ZZAL_Tick();
zzal_result_t ZZAL_SubTick();
// Reopens the output device of the current context (after the platform's device
// changed); sources, voices and the pool stay. Nothing without a context or device.
void ZZAL_ReInit();
zzal_result_t ZZAL_Suspend();
zzal_result_t ZZAL_Unsuspend();
zzal_result_t ZZAL_DevicePause();
zzal_result_t ZZAL_DeviceResume();
zzal_result_t ZZAL_EngineSetNumVoices(int32_t count);
zzal_result_t ZZAL_EngineIsAvailable(bool* out);
zzal_result_t ZZAL_EngineGetNumSources(int32_t* out);
zzal_result_t ZZAL_DeviceGetSampleRate(int32_t* out);
zzal_result_t ZZAL_EngineSetDebugMode(bool on);

// The mixed output as the debug overlay reads it: interleaved floats.
struct ZZAL_DebugSignal {
    float* samples = nullptr;
    int32_t numFrames = 0;
    int32_t numChannels = 0;
};
// One source of the mixing context as the debug overlay shows it.
struct ZZAL_SourceDebugInfo {
    int32_t source = 0;
    int32_t buffer = -1;             // the current buffer, -1 when none
    const char* bufferName = "none"; // owned by the engine
    int32_t syncedTo = -1;           // the source this one follows, -1 when none
    int32_t queued = 0;
    int32_t gain = 0;                // last mixed gain x 65535
    uint32_t position = 0;           // frames into the current buffer
    float progress = 0.0f;           // position / buffer length
    int32_t state = 0;               // 0 initial 1 waiting 2 playing 3 paused 4 fading 5 stopped
};
// Holds the buffer the mixer completed last until the release; the mixer keeps
// writing the other one meanwhile. Both answer 4 while debug mode is off.
zzal_result_t ZZAL_EngineAcquireDebugSignal(ZZAL_DebugSignal* out);
zzal_result_t ZZAL_EngineReleaseDebugSignal();
// One record per source of the context, in its order; writes at most capacity
// records (the count ZZAL_EngineGetNumSources answered).
zzal_result_t ZZAL_EngineGetDebugInfo(ZZAL_SourceDebugInfo* out, int32_t capacity);
// Whether the engine runs (between ZZAL_Init and ZZAL_Quit).
bool ZZAL_IsRunning();

// Thread mode of the decoding threads the next ZZAL_Init makes: 1 threads of
// their own; 0 driven by ZZAL_SubTick (tests that step time by hand).
extern int g_AudioDecodingThreadMode;

namespace Engine {
void Suspend();
void Unsuspend();
bool IsSuspended();
int32_t GetVoiceCount();
void SetVoiceCount(int32_t count);
bool GetDebugMode();
void SetDebugMode(bool on);
const AudioBuffer& AcquireDebugSignal();
void ReleaseDebugSignal();
void StoreDebugSignal(const AudioBuffer& block);
int32_t CreateSyncGroup(bool loop);
bool DestroySyncGroup(int32_t id);
SyncGroup* GetSyncGroup(int32_t id);
void TickSyncGroups();
}  // namespace Engine
