// Voices: one playback of a sound on one source of a fixed-size pool, how a
// playback finds a voice (reuse, growth, stealing by priority), how its source
// is configured and started, stopped, paused and resumed, the queries by asset
// or voice, and the properties that change while a voice plays (gain, pitch,
// position, loops) with the end records of finished playbacks.
#pragma once

#include "audio/ramped_param.h"
#include "audio/zzal_common.h"

#include <cstdint>
#include <vector>

class AudioBus;
class CEmitter;
class cAudio_Sound;

// The request handed to ZZAL_AudioPlay.
struct ZZAL_PlaybackProperties {
    int32_t kind = 0;
    int32_t sound = -1;
    double priority = 0.0;
    bool loop = false;
    double gain = 1.0;
    double offset = -1.0;
    double pitch = 1.0;
    uint32_t listenerMask = 1;
    float x = 0, y = 0, z = 0;
    float falloffReference = 0, falloffMaximum = 0, falloffFactor = 1;
    int32_t emitter = -1;
};

struct AudioPlaybackProperties {
    explicit AudioPlaybackProperties(const ZZAL_PlaybackProperties& p);
    AudioPlaybackProperties(int32_t sound, float priority, bool loop);
    static bool Invalid(const AudioPlaybackProperties& r);

    int32_t kind = 0;
    float x = 0, y = 0, z = 0;
    float falloffReference = 0, falloffMaximum = 1, falloffFactor = 1;
    cAudio_Sound* asset = nullptr;
    int32_t sound = -1;
    CEmitter* emitter = nullptr;
    int32_t emitterIndex = -1;
    float priority = 0;
    uint8_t loop = 0;
    float gain = 1;
    float offset = -1;
    float pitch = 1;
    uint32_t listenerMask = 1;
};

class CNoise {
public:
    explicit CNoise(int32_t poolSlot);
    ~CNoise();
    CNoise(const CNoise&) = delete;
    CNoise& operator=(const CNoise&) = delete;

    void LoadProps(const AudioPlaybackProperties& r);
    void ConfigureSource(const AudioPlaybackProperties& r);
    uint32_t Source() const;
    bool HasSlot() const;
    // Active, not fading out, and holding a source.
    bool Live() const { return active != 0 && stopping == 0 && HasSlot(); }

    bool GetLoopState() const;
    double GetLoopStart() const;
    double GetLoopEnd() const;
    void SetLoopState(bool flag);
    void SetLoopStart(double seconds);
    void SetLoopEnd(double seconds);

    uint8_t active = 0;
    uint8_t stopping = 0;
    uint8_t decoded = 0;
    int32_t slot = -1;
    int32_t handle = 0;
    int32_t asset = 0;
    float priority = 1.0f;
    uint8_t loop = 0;
    TimeRampedParamLinear gain{1.0f};
    float offset = 0.0f;
    float pitch = 1.0f;
    uint32_t listenerMask = 1;
    CEmitter* emitter = nullptr;
    double loopStart = 0.0;
    double loopEnd = 0.0;
};

namespace AudioPropsCalc {
constexpr float not_specified = -1.0f;
constexpr int32_t invalid_index = -1;
float CalcGain(const CNoise* voice);
float CalcPitch(const CNoise* voice);
float CalcOffset(const CNoise* voice);
uint32_t CalcListenerMask(const CNoise* voice);
AudioBus* CalcBus(const CNoise* voice);
}  // namespace AudioPropsCalc

// The pool; the voice at position i plays on g_pAudioSources[i].
extern std::vector<CNoise*> playingsounds;
extern std::vector<uint32_t> g_pAudioSources;
// The engine's voice count (the most voices the pool grows to).
extern int32_t g_AudioVoiceCount;
constexpr float g_Audio_Max_Distance = 100000.0f;

bool Audio_NoiseIsPlaying(const CNoise* voice);
bool Audio_NoiseIsPaused(const CNoise* voice);
// The first live voice with the handle, or null.
CNoise* Audio_FindLiveVoice(int32_t handle);
int32_t Audio_SoundPlay(const AudioPlaybackProperties& r);
CNoise* Audio_GetSoundSourceToPlay(int32_t soundId, float priority);
bool Audio_StartSoundNoise(cAudio_Sound* asset, CNoise* voice);
void Audio_StopSoundNoise(CNoise* voice, bool immediate);
void Audio_SetNoiseInactive(CNoise* voice);
void Audio_PauseSoundNoise(CNoise* voice);
void Audio_ResumeSoundNoise(CNoise* voice);

zzal_result_t ZZAL_AudioPlay(const ZZAL_PlaybackProperties* props, int32_t* outHandle);
zzal_result_t ZZAL_AudioStop(int32_t id);
zzal_result_t ZZAL_AudioStopAll(bool immediate);
zzal_result_t ZZAL_AudioPause(int32_t id);
zzal_result_t ZZAL_AudioResume(int32_t id);
zzal_result_t ZZAL_AudioPauseAll();
zzal_result_t ZZAL_AudioResumeAll();
zzal_result_t ZZAL_AudioIsPlaying(int32_t id, bool* out);
zzal_result_t ZZAL_AudioIsPaused(int32_t id, bool* out);
zzal_result_t ZZAL_AudioExists(int32_t id, bool* out);
zzal_result_t ZZAL_AudioGetIdFromVoice(int32_t handle, int32_t* out);
zzal_result_t ZZAL_AudioGetName(int32_t id, const char** out);
zzal_result_t ZZAL_AudioGetType(int32_t id, uint32_t* out);
zzal_result_t ZZAL_AudioGetFilepath(int32_t id, const char** out);
zzal_result_t ZZAL_AudioGetCount(int32_t* out);
zzal_result_t ZZAL_AudioGetIds(int32_t* out);
zzal_result_t ZZAL_AudioGetIdFromName(const char* name, int32_t* out);
zzal_result_t ZZAL_AudioGetGroupId(int32_t id, int32_t* out);

// Gains, pitch, duration, position and loops.
zzal_result_t ZZAL_AudioGetGain(int32_t id, float* out);
zzal_result_t ZZAL_AudioSetGain(int32_t id, double gain, int32_t milliseconds);
void setGainForNoiseImmediate(CNoise* voice, float gain);
void setGainForSoundImmediate(int32_t id, float gain);
zzal_result_t ZZAL_AudioGetPitch(int32_t id, float* out);
zzal_result_t ZZAL_AudioSetPitch(int32_t id, double pitch);
zzal_result_t ZZAL_AudioGetDuration(int32_t id, float* out);
zzal_result_t ZZAL_AudioSetPlaybackPosition(int32_t id, double seconds);
zzal_result_t ZZAL_AudioGetPlaybackPosition(int32_t id, float* out);
zzal_result_t ZZAL_LoopGetState(int32_t id, bool* out);
zzal_result_t ZZAL_LoopSetState(int32_t id, bool flag);
zzal_result_t ZZAL_LoopGetStart(int32_t id, double* out);
zzal_result_t ZZAL_LoopSetStart(int32_t id, double seconds);
zzal_result_t ZZAL_LoopGetEnd(int32_t id, double* out);
zzal_result_t ZZAL_LoopSetEnd(int32_t id, double seconds);

struct ZZAL_EndOfPlaybackEvent {
    int32_t voiceHandle;
    int32_t assetIndex;
    uint8_t wasStopped;
};
zzal_result_t ZZAL_PopEndOfPlaybackEvent(ZZAL_EndOfPlaybackEvent* out);
