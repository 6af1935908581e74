#include "audio/engine_links.h"

#include "audio/al_core.h"
#include "audio/al_device.h"
#include "audio/zzal_common.h"

#include <chrono>

EndOfPlaybackManager g_EndOfPlaybackManager;
DeviceListenerHooks g_DeviceListenerHooks;
EngineDebugHooks g_EngineDebugHooks;
EmitterBusHooks g_EmitterBusHooks;
uint64_t g_audioTimestamp = 0;
std::atomic<int64_t> g_mixerTimestamp{0};

int64_t zzal_SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void EndOfPlaybackManager::QueueFinishedSources(std::vector<uint32_t>& ids) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_ids.insert(m_ids.end(), ids.begin(), ids.end());
    ids.clear();
}

std::vector<uint32_t> EndOfPlaybackManager::TakeFinishedSources() {
    std::lock_guard<std::mutex> guard(m_lock);
    // A copy, so that the list keeps its room and the mixing thread does not grow it again.
    std::vector<uint32_t> out(m_ids.begin(), m_ids.end());
    m_ids.clear();
    return out;
}

namespace DeviceListener {
bool DeviceIsInitial() {
    return g_DeviceListenerHooks.DeviceIsInitial == nullptr || g_DeviceListenerHooks.DeviceIsInitial();
}
void FinishedMix(int64_t timestamp, int32_t frames, uint32_t frequency) {
    if (g_DeviceListenerHooks.FinishedMix != nullptr) g_DeviceListenerHooks.FinishedMix(timestamp, frames, frequency);
}
int32_t GetContextSyncStep(int32_t frames, uint32_t frequency) {
    return g_DeviceListenerHooks.GetContextSyncStep != nullptr ? g_DeviceListenerHooks.GetContextSyncStep(frames, frequency)
                                                               : 0;
}
}  // namespace DeviceListener

int32_t ZZAL_DeviceGetProps(ZZAL_DeviceProps* out) {
    if (out == nullptr) return zzal::error::Set(ZZAL_NULL_ARGUMENT, "A given parameter was nullptr\n");
    ALCcontext_struct* context = g_pCurrentContext.load();
    ALCdevice_struct* device = context != nullptr ? context->device : nullptr;
    out->sampleRate = device != nullptr ? static_cast<int32_t>(device->frequency) : 0;
    out->numChannels = device != nullptr ? device->numChannels : 0;
    return ZZAL_OK;
}
