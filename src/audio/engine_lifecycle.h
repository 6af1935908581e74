// The audio engine as a whole: start and stop around the output device, the
// context and the mixer; the once-a-frame tick and the sub-frame tick;
// suspension; device pause and resume; the voice count; sync-group slots.
#pragma once

#include "audio/zzal_common.h"

#include <cstdint>
#include <memory>
#include <vector>

class SyncGroup;

zzal_result_t ZZAL_Init();
zzal_result_t ZZAL_Quit();
zzal_result_t ZZAL_Tick();
zzal_result_t ZZAL_SubTick();
zzal_result_t ZZAL_Suspend();
zzal_result_t ZZAL_Unsuspend();
zzal_result_t ZZAL_DevicePause();
zzal_result_t ZZAL_DeviceResume();
zzal_result_t ZZAL_EngineSetNumVoices(int32_t count);
zzal_result_t ZZAL_EngineIsAvailable(bool* out);
zzal_result_t ZZAL_EngineGetNumSources(int32_t* out);
zzal_result_t ZZAL_DeviceGetSampleRate(int32_t* out);
zzal_result_t ZZAL_EngineSetDebugMode(bool on);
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
int32_t CreateSyncGroup(bool loop);
bool DestroySyncGroup(int32_t id);
SyncGroup* GetSyncGroup(int32_t id);
void TickSyncGroups();
}  // namespace Engine
