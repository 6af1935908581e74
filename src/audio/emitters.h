// Emitters (points that voices play from, with falloff, gain, pitch, a listener
// mask and the bus their voices feed) and the single listener.
#pragma once

#include "audio/ramped_param.h"
#include "audio/zzal_common.h"

#include <cstdint>
#include <vector>

class AudioBus;
class CNoise;

extern uint32_t g_GlobalListenerMask;
extern int32_t g_falloffmodel;

class CEmitter {
public:
    CEmitter();
    ~CEmitter();
    CEmitter(const CEmitter&) = delete;
    CEmitter& operator=(const CEmitter&) = delete;

    void Reset();
    void AddNoiseToEmitter(CNoise* voice);
    void RemoveNoiseFromEmitter(CNoise* voice);
    AudioBus* GetBus() const { return bus; }
    void SetBus(AudioBus* newBus);

    float position[3] = {0, 0, 0};
    float velocity[3] = {0, 0, 0};
    bool inUse = false;
    float falloffReference = 100.0f;
    float falloffMaximum = 100000.0f;
    float falloffFactor = 1.0f;
    TimeRampedParamLinear gain{1.0f};
    float pitch = 1.0f;
    uint32_t listenerMask = 1;
    std::vector<CNoise*> voices;
    AudioBus* bus = nullptr;
};

struct ZZAL_ListenerData {
    float position[3];
    float velocity[3];
    float lookAt[3];
    float up[3];
};

struct ZZAL_ListenerInfo {
    const char* name;
    uint32_t mask;
    int32_t index;
};

class CListener {
public:
    void SetPosition(float x, float y, float z);
    void SetVelocity(float x, float y, float z);
    void SetOrientation(float ax, float ay, float az, float ux, float uy, float uz);
    float GetGain() const { return gain; }
    void SetGain(float value);
    void Update();

    float position[3] = {0, 0, 0};
    float velocity[3] = {0, 0, 0};
    float lookAt[3] = {0, 0, 1};
    float up[3] = {0, 1, 0};
    float gain = 1.0f;
};

extern std::vector<CEmitter*> g_AudioEmitters;
extern CListener* g_pAudioListener;

CEmitter* GetEmitter(int32_t id);
// The distance-model code of the current falloff model, or -1.
int32_t Audio_GetFallOffModel();
// Hands every emitter's position and velocity to its voices' sources (engine tick).
void Emitters_UpdateSources();
// Routes the mixer's emitter hooks to the emitters (done at start-up; again by
// the engine start and each creation, since a restart may have cleared them).
void Emitters_InstallBusHooks();
// Deletes every emitter and the listener and restores the defaults (engine shutdown).
void Emitters_Clear();

zzal_result_t ZZAL_EmitterCreate(int32_t* outId);
zzal_result_t ZZAL_EmitterFree(int32_t id);
zzal_result_t ZZAL_EmitterExists(int32_t id, bool* out);
zzal_result_t ZZAL_EmitterSetPosition(int32_t id, double x, double y, double z);
zzal_result_t ZZAL_EmitterSetVelocity(int32_t id, double x, double y, double z);
zzal_result_t ZZAL_EmitterGetPosition(int32_t id, float* out);
zzal_result_t ZZAL_EmitterGetVelocity(int32_t id, float* out);
zzal_result_t ZZAL_EmitterSetFalloff(int32_t id, double reference, double maximum, double factor);
zzal_result_t ZZAL_EmitterSetGain(int32_t id, double gain, int32_t milliseconds);
zzal_result_t ZZAL_EmitterGetGain(int32_t id, float* out);
zzal_result_t ZZAL_EmitterSetPitch(int32_t id, double pitch);
zzal_result_t ZZAL_EmitterGetPitch(int32_t id, float* out);
zzal_result_t ZZAL_EmitterSetListenerMask(int32_t id, uint32_t mask);
zzal_result_t ZZAL_EmitterGetListenerMask(int32_t id, uint32_t* out);
zzal_result_t ZZAL_EmitterSetBus(int32_t id, int32_t busHandle);
zzal_result_t ZZAL_EmitterGetBus(int32_t id, int32_t* outHandle);
zzal_result_t ZZAL_BusGetNumEmitters(int32_t busHandle, int32_t* out);
zzal_result_t ZZAL_BusGetEmitterIds(int32_t busHandle, int32_t* out);
zzal_result_t ZZAL_BusClearEmitters(int32_t busHandle);
zzal_result_t ZZAL_EngineGetNumEmitters(int32_t* outHighest, int32_t* outSlots, int32_t* outInUse);
zzal_result_t ZZAL_EngineSetFalloffModel(int32_t model);
zzal_result_t ZZAL_ListenerSetPosition(int32_t index, double x, double y, double z);
zzal_result_t ZZAL_ListenerSetVelocity(int32_t index, double x, double y, double z);
zzal_result_t ZZAL_ListenerSetOrientation(int32_t index, double ax, double ay, double az, double ux, double uy, double uz);
zzal_result_t ZZAL_ListenerSetGain(int32_t index, float gain);
zzal_result_t ZZAL_ListenerGetGain(int32_t index, float* out);
zzal_result_t ZZAL_ListenerGetData(int32_t index, ZZAL_ListenerData* out);
zzal_result_t ZZAL_ListenerGetInfo(int32_t index, ZZAL_ListenerInfo* out);
zzal_result_t ZZAL_ListenerGetCount(int32_t* out);
zzal_result_t ZZAL_ListenerGetGlobalMask(uint32_t* out);
zzal_result_t ZZAL_ListenerSetGlobalMask(uint32_t mask);
zzal_result_t ZZAL_AudioGetListenerMask(int32_t handle, uint32_t* out);
zzal_result_t ZZAL_AudioSetListenerMask(int32_t handle, uint32_t mask);
