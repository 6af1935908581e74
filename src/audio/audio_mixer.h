// The mixer: buses with eight effect slots and a gain stage, summed into the
// main bus and then into the output; the table of effects by handle; and the
// flat entry points of buses and effects.
#pragma once

#include "audio/audio_effect.h"
#include "audio/zzal_common.h"

#include <memory>
#include <unordered_map>
#include <vector>

class CEmitter;

enum ZZAL_BusParameter : int32_t { ZZAL_BUS_BYPASS = 0, ZZAL_BUS_GAIN = 1 };

// One mixing channel: sound gathers in its mix buffer and Process works on it in place. Bypass and
// gain are atomic and can be set without the mixer's lock; slots and emitter links change under
// it.
class AudioBus {
public:
    static constexpr int32_t kSlots = 8;
    // The next bus handle. The main bus gets handle 0 only if this is 0 when the mixer is built,
    // and ZZAL_BusFree relies on that to protect it.
    static int32_t handle_src;

    AudioBus();
    AudioBus(const AudioBus&) = delete;
    AudioBus& operator=(const AudioBus&) = delete;

    int32_t GetHandle() const { return m_handle; }
    bool GetBypassState() const { return m_bypass.load(std::memory_order_relaxed); }
    void SetBypassState(bool bypass) { m_bypass.store(bypass, std::memory_order_relaxed); }
    double GetGain() const { return m_gainStage.GetGain(); }
    void SetGain(double gain) { m_gainStage.SetGain(gain); }
    std::shared_ptr<AudioEffect> GetEffect(int32_t slot) const;
    void SetEffect(int32_t slot, std::shared_ptr<AudioEffect> effect);
    AudioBuffer& GetMixBuffer() { return m_mixBuffer; }
    // Gives the list itself, not a copy; the mixer edits it under its lock.
    std::vector<CEmitter*>& GetLinkedEmitters() { return m_linkedEmitters; }
    void LinkEmitter(CEmitter* emitter);
    void Process(int32_t channels, int32_t frames);

private:
    int32_t m_handle;
    std::atomic<bool> m_bypass{false};
    GainEffect m_gainStage;
    // Shared with the mixer's table, so a slot keeps its effect alive after the handle is freed.
    std::shared_ptr<AudioEffect> m_slots[kSlots];
    AudioBuffer m_mixBuffer;
    // The bus does not own the emitters. Except on the main bus, an empty list makes Process skip
    // the bus.
    std::vector<CEmitter*> m_linkedEmitters;
};

// Owns the buses and the table of effects. CreateBus, DestroyBus, LinkEmitterToBus and
// DeviceUpdated take the lock themselves; Process and ResizeAndClearBuffers do not.
class AudioMixer {
public:
    AudioMixer();
    ~AudioMixer();
    AudioMixer(const AudioMixer&) = delete;
    AudioMixer& operator=(const AudioMixer&) = delete;

    zzal::mutex& Lock() { return m_lock; }
    AudioBus* GetMainBus() const { return m_mainBus; }
    AudioBuffer& GetTempMixBuffer() { return m_tempMixBuffer; }
    int32_t CreateBus();
    void DestroyBus(AudioBus* bus);
    AudioBus* GetBusWithHandle(int32_t handle) const;
    void LinkEmitterToBus(CEmitter* emitter, AudioBus* bus);
    void LinkEmitterToMainBus(CEmitter* emitter) { LinkEmitterToBus(emitter, m_mainBus); }
    int32_t CreateEffect(ZZAL_EffectType type, const double* params);
    void DestroyEffect(int32_t handle);
    std::shared_ptr<AudioEffect> GetFxWithHandle(int32_t handle) const;
    void ResizeAndClearBuffers(int32_t sourceChannels, int32_t deviceChannels, int32_t frames);
    void Process(float* output, int32_t channels, int32_t frames);
    void DeviceUpdated(const ZZAL_DeviceProps& props);

private:
    zzal::mutex m_lock;
    AudioBus* m_mainBus = nullptr;
    // Holds the buses other than the main one, which is processed separately and last.
    std::vector<AudioBus*> m_buses;
    AudioBuffer m_tempMixBuffer;
    std::unordered_map<int32_t, std::shared_ptr<AudioEffect>> m_effects;
};

// The engine's mixer while it is initialised, else null.
extern std::atomic<AudioMixer*> g_pAudioMixer;

// The calls below give a result code and write their out value only on success.
zzal_result_t ZZAL_BusCreate(int32_t* outHandle);
zzal_result_t ZZAL_BusFree(int32_t handle);
zzal_result_t ZZAL_BusGetParameter(int32_t handle, ZZAL_BusParameter param, double* out);
zzal_result_t ZZAL_BusSetParameter(int32_t handle, ZZAL_BusParameter param, double value);
zzal_result_t ZZAL_BusGetEffect(int32_t handle, int32_t slot, int32_t* out);
zzal_result_t ZZAL_BusSetEffect(int32_t handle, int32_t slot, int32_t effectHandle);
zzal_result_t ZZAL_BusClearEffect(int32_t handle, int32_t slot);
zzal_result_t ZZAL_EffectCreate(ZZAL_EffectType type, const double* params, int32_t* outHandle);
zzal_result_t ZZAL_EffectFree(int32_t handle);
zzal_result_t ZZAL_EffectSetParam(int32_t handle, int32_t index, double value);
zzal_result_t ZZAL_EQRegisterBand(int32_t eqHandle, int32_t band, int32_t bandHandle);
