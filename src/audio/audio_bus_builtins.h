// The script side of the mixer: bus structs ("AudioBus") that mirror engine
// buses with "bypass", "gain" and an 8-slot "effects" chain, and effect structs
// of twelve kinds that hold their parameters and own one engine effect instance
// for every bus slot they are placed in. Property writes clamp, store and reach
// the engine.
#pragma once

#include "core/object.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

struct AudioParamDescriptor {
    const char* name;
    double minimum;
    double maximum;
    double defaultValue;
    bool integer;
};

class AudioEffectStruct;

class AudioBusStruct : public ZZObjectBase {
public:
    explicit AudioBusStruct(int32_t handle);
    ~AudioBusStruct() override;
    bool Mark4GC(uint32_t* markMap, int numSlots) override;
    void Free(bool flag) override;
    void ThreadFree(bool flag, GCContext* context) override;

    int32_t GetHandle() const { return m_handle; }
    std::vector<double>& GetParams() { return m_params; }
    static const std::vector<AudioParamDescriptor>& GetParamDescriptors();
    void SetParam(int32_t index, double value);
    AudioEffectStruct* GetEffect(int32_t slot) const;
    void SetEffect(int32_t slot, AudioEffectStruct* effect);
    void ClearSlot(int32_t slot);

private:
    int32_t m_handle;
    std::vector<double> m_params{0.0, 1.0};
    AudioEffectStruct* m_effects[8] = {};
};

class AudioBusStructManager {
public:
    static void Init();
    static AudioBusStruct* CreateStruct();
    static AudioBusStruct* GetStruct(int32_t handle);
    static AudioBusStruct* GetMainBusStruct();
    static void DestroyStruct(int32_t handle);
    // Forgets every struct (the collector frees them when every object goes).
    static void Reset();
};

class AudioEffectStruct : public ZZObjectBase {
public:
    explicit AudioEffectStruct(int32_t type);
    ~AudioEffectStruct() override;
    void Free(bool flag) override;
    void ThreadFree(bool flag, GCContext* context) override;

    static AudioEffectStruct* Create(int32_t type, ZZObjectBase* initialiser);
    virtual int32_t CreateInstance();
    void DestroyInstance(int32_t handle);
    virtual void SetParam(int32_t index, double value);
    std::vector<double>& GetParams() { return m_params; }
    virtual const std::vector<AudioParamDescriptor>& GetParamDescriptors() const;
    int32_t GetType() const { return m_type; }
    const std::vector<int32_t>& Instances() const { return m_instances; }

protected:
    // Sets every parameter from the initialiser (own or inherited properties) or the defaults.
    void InitParams(ZZObjectBase* initialiser);
    void SendParam(int32_t index, double value);

    int32_t m_type;
    std::vector<double> m_params;
    std::vector<int32_t> m_instances;
};

class EQEffectStruct : public AudioEffectStruct {
public:
    explicit EQEffectStruct(ZZObjectBase* initialiser);
    bool Mark4GC(uint32_t* markMap, int numSlots) override;
    int32_t CreateInstance() override;
    AudioEffectStruct* Band(int i) const { return m_bands[i]; }

private:
    AudioEffectStruct* m_bands[8] = {};
};

class AudioEffectStructManager {
public:
    static AudioEffectStruct* CreateStruct(int32_t type, ZZObjectBase* initialiser);
};

// The facade's bus and effect operations on the structs.
AudioBusStruct* Audio_BusCreate();
void Audio_BusDestroy(AudioBusStruct* bus);
AudioBusStruct* Audio_EmitterGetBus(int32_t emitter);
void Audio_EmitterSetBus(int32_t emitter, AudioBusStruct* bus);
std::vector<int32_t> Audio_BusGetEmitterIds(AudioBusStruct* bus);
void Audio_BusClearEmitters(AudioBusStruct* bus);
double Audio_BusGetParameter(AudioBusStruct* bus, int32_t parameter);
void Audio_BusSetParameter(AudioBusStruct* bus, int32_t parameter, double value);
AudioEffectStruct* Audio_EffectStructCreate(int32_t type, ZZObjectBase* initialiser);
