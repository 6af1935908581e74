// The one door from the rest of the runtime into the audio engine: every call
// checks that audio is on and running, calls the engine, and turns its result
// into nothing, a console line or a script error. The frame tick turns the
// engine's queues into asynchronous events.
#pragma once

#include "audio/audio.h"
#include "audio/buffer_sounds.h"
#include "audio/engine_lifecycle.h"
#include "audio/voices.h"

#include <cstdint>
#include <vector>

// 0 not started, 1 running, 2 shut down.
extern int32_t g_AudioInitState;

// Where the facade's console lines go (installed above the engine; unset, the
// debug console).
extern void (*g_pfnAudioWarning)(const char* text);
// Made when the engine starts: the struct of the main bus (installed by the bus structs).
extern void (*g_pfnAudioBusStructsInit)();
// Replaces the debug overlay's display flags (installed by the overlay's layer;
// unset, there is no overlay to tell).
extern void (*g_pfnAudioSetOverlayFlags)(uint32_t flags);
// The overlay flags of the audio debug view.
constexpr uint32_t kAudioDebugOverlayFlags = 0x40000010u;

int32_t CheckZZAL(int32_t result);
// The guard every facade call starts with: false (after the warning when audio
// is on but not running) when the engine cannot be called.
bool Audio_CheckUsable(const char* name);
void Audio_ReportError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Audio_GetFilesystemFunctions(ZZAL_FilesystemFunctions* out);

void Audio_Tick();
void Audio_SubTick();
void Audio_Suspend();
void Audio_Unsuspend();
void Audio_DevicePause();
void Audio_DeviceResume();

// Listener
float Audio_ListenerGetGain(int32_t index);
void Audio_ListenerSetGain(int32_t index, float gain);
void Audio_ListenerSetPosition(int32_t index, double x, double y, double z);
void Audio_ListenerSetVelocity(int32_t index, double x, double y, double z);
void Audio_ListenerSetOrientation(int32_t index, double ax, double ay, double az, double ux, double uy, double uz);
int32_t Audio_ListenerGetData(int32_t index);
uint32_t Audio_ListenerGetGlobalMask();
void Audio_ListenerSetGlobalMask(uint32_t mask);
int32_t Audio_ListenerGetInfo(int32_t index);
int32_t Audio_ListenerGetCount();

// Emitters
int32_t Audio_EmitterCreate();
void Audio_EmitterFree(int32_t id);
bool Audio_EmitterExists(int32_t id);
void Audio_EmitterGetPosition(int32_t id, float* x, float* y, float* z);
void Audio_EmitterGetVelocity(int32_t id, float* x, float* y, float* z);
void Audio_EmitterSetPosition(int32_t id, double x, double y, double z);
void Audio_EmitterSetVelocity(int32_t id, double x, double y, double z);
void Audio_EmitterSetFalloff(int32_t id, double reference, double maximum, double factor);
float Audio_EmitterGetGain(int32_t id);
void Audio_EmitterSetGain(int32_t id, double gain, int32_t milliseconds);
float Audio_EmitterGetPitch(int32_t id);
void Audio_EmitterSetPitch(int32_t id, double pitch);
uint32_t Audio_EmitterGetListenerMask(int32_t id);
void Audio_EmitterSetListenerMask(int32_t id, uint32_t mask);
// The engine bus handle an emitter feeds, or -1.
int32_t Audio_EmitterGetBusHandle(int32_t id);
void Audio_EmitterSetBusHandle(int32_t id, int32_t bus);

// Sounds and voices
bool Audio_SoundExists(int32_t id);
int32_t Audio_Find(const char* name);
void Audio_SoundList(std::vector<int32_t>& out);
const char* Audio_SoundGetName(int32_t id);
int32_t Audio_SoundGetType(int32_t id);
int32_t Audio_SoundGetGroupId(int32_t id);
int32_t Audio_SoundGetIdFromVoice(int32_t handle);
float Audio_SoundGetDuration(int32_t id);
float Audio_SoundGetGain(int32_t id);
void Audio_SoundSetGain(int32_t id, float gain, int32_t milliseconds);
float Audio_SoundGetPitch(int32_t id);
void Audio_SoundSetPitch(int32_t id, float pitch);
float Audio_SoundGetPlaybackPosition(int32_t id);
void Audio_SoundSetPlaybackPosition(int32_t id, float seconds);
uint32_t Audio_SoundGetListenerMask(int32_t id);
void Audio_SoundSetListenerMask(int32_t id, uint32_t mask);
bool Audio_LoopGetState(int32_t id);
void Audio_LoopSetState(int32_t id, bool on);
double Audio_LoopGetStart(int32_t id);
double Audio_LoopGetEnd(int32_t id);
void Audio_LoopSetStart(int32_t id, double seconds);
void Audio_LoopSetEnd(int32_t id, double seconds);
ZZAL_PlaybackProperties Audio_PlaybackPropsCreate();
int32_t Audio_SoundPlay(const ZZAL_PlaybackProperties& props);
void Audio_SoundStop(int32_t id);
void Audio_SoundPause(int32_t id);
void Audio_SoundResume(int32_t id);
bool Audio_SoundIsPlaying(int32_t id);
bool Audio_SoundIsPaused(int32_t id);
void Audio_SoundStopAll(bool immediate = false);
void Audio_SoundPauseAll();
void Audio_SoundResumeAll();

// Engine
void Audio_EngineSetNumVoices(int32_t count);
void Audio_EngineSetFalloffModel(int32_t model);
int32_t Audio_EngineGetVersion();
bool Audio_EngineIsAvailable();
void Audio_EngineSetDebugMode(bool on);
// The mixed block completed last, held until the release (all zero when it cannot be had).
ZZAL_DebugSignal Audio_EngineAcquireDebugSignal();
void Audio_EngineReleaseDebugSignal();
// One record per mixing source; empty when there are none or the engine fails.
std::vector<ZZAL_SourceDebugInfo> Audio_EngineGetDebugInfo();

// Groups
bool Audio_GroupLoad(int32_t group);
bool Audio_GroupUnload(int32_t group);
bool Audio_GroupIsLoaded(int32_t group);
double Audio_GroupGetLoadProgress(int32_t group);
const char* Audio_GroupGetName(int32_t group);
void Audio_GroupStopAll(int32_t group);
float Audio_GroupGetGain(int32_t group);
void Audio_GroupSetGain(int32_t group, float gain, int32_t milliseconds);
std::vector<int32_t> Audio_GroupGetAssetIds(int32_t group);

// Buffer sounds, play queues, streams
int32_t Audio_BufferSoundCreate(int32_t buffer, int32_t sampleType, int32_t rate, int32_t offset, int32_t length,
                                int32_t channels);
bool Audio_BufferSoundFree(int32_t id);
int32_t Audio_QueueCreate(int32_t sampleType, int32_t rate, int32_t channels, bool postEvents);
bool Audio_QueueFree(int32_t id);
int32_t Audio_QueueBuffer(int32_t queue, int32_t buffer, int32_t offset, int32_t length);
int32_t Audio_StreamCreate(const char* name);
int32_t Audio_StreamFree(int32_t id);

// Recording
int32_t Audio_InputStart(int32_t device);
int32_t Audio_InputStop(int32_t slot);
void Audio_InputPause();
void Audio_InputResume();
int32_t Audio_InputGetCount();
int32_t Audio_InputGetInfo(int32_t device);

// Sync groups
int32_t Audio_SyncGroupCreate(bool loop);
void Audio_SyncGroupFree(int32_t id);
void Audio_SyncGroupPlay(int32_t id);
void Audio_SyncGroupStop(int32_t id);
void Audio_SyncGroupPause(int32_t id);
void Audio_SyncGroupResume(int32_t id);
int32_t Audio_SyncGroupAddSound(int32_t id, int32_t sound);
float Audio_SyncGroupGetPlaybackPosition(int32_t id);
bool Audio_SyncGroupIsPlaying(int32_t id);
bool Audio_SyncGroupIsPaused(int32_t id);

// Buses by engine handle (the script structs sit above)
std::vector<int32_t> Audio_BusGetEmitterIdsOf(int32_t bus);
void Audio_BusClearEmittersOf(int32_t bus);
double Audio_BusGetParameterOf(int32_t bus, int32_t parameter);
void Audio_BusSetParameterOf(int32_t bus, int32_t parameter, double value);

// Conversions
double Audio_LinToDb(double linear);
double Audio_DbToLin(double decibels);

// Forgets the facade's own state (group requests, checked streams, the run state).
void Audio_FacadeReset();
