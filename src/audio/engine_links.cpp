/*
 * Keeps the bookkeeping between the mixer and the engine layers above it, and the clock they
 * share. An end record passes through three stages: a started playback is listed under its source,
 * a finish or stop queues the source id, and ProcessQueue turns each queued id into an event.
 * Separately, a few atomics carry device changes and mix timing between threads, from which a
 * restarted device learns how many frames to skip.
 */
#include "audio/engine_links.h"

#include "audio/al_core.h"
#include "audio/al_device.h"
#include "audio/zzal_common.h"

#include <algorithm>
#include <chrono>

EndOfPlaybackManager g_EndOfPlaybackManager;
DeviceListenerHooks g_DeviceListenerHooks;
EngineDebugHooks g_EngineDebugHooks;
EmitterBusHooks g_EmitterBusHooks;
uint64_t g_audioTimestamp = 0;
std::atomic<int64_t> g_mixerTimestamp{0};

// The clock's epoch is arbitrary, so only the difference between two of these values means
// anything.
int64_t zzal_SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Takes no lock itself: callers already hold m_lock, and one thread cannot take a std::mutex
// twice.
size_t EndOfPlaybackManager::CountFinished(uint32_t source) const {
    return static_cast<size_t>(std::count(m_finished.begin(), m_finished.end(), source));
}

void EndOfPlaybackManager::QueueFinishedSources(std::vector<uint32_t>& ids) {
    if (ids.empty()) return;
    std::lock_guard<std::mutex> guard(m_lock);
    for (uint32_t s : ids) {
        auto it = m_playbacks.find(s);
        // A source is queued at most as often as it has playbacks: with two playbacks and one
        // entry queued, one more is accepted and a further one is ignored.
        if (it != m_playbacks.end() && CountFinished(s) < it->second.size()) m_finished.push_back(s);
        // Bounded: kept only until the next tick.
        if (m_ids.size() < 4096) m_ids.push_back(s);
    }
    ids.clear();
}

void EndOfPlaybackManager::RegisterPlayback(uint32_t source, int32_t voiceHandle, int32_t assetId) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_playbacks[source].push_back({voiceHandle, assetId, 0});
}

void EndOfPlaybackManager::RegisterStoppage(uint32_t source) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_playbacks.find(source);
    // When each playback of the source already has its end queued, the stop adds nothing, so one
    // playback never yields two records.
    if (it == m_playbacks.end() || CountFinished(source) >= it->second.size()) return;
    it->second.back().wasStopped = 1;
    m_finished.push_back(source);
}

void EndOfPlaybackManager::ProcessQueue() {
    std::lock_guard<std::mutex> guard(m_lock);
    while (!m_finished.empty()) {
        const uint32_t s = m_finished.front();
        m_finished.pop_front();
        std::deque<EndOfPlaybackData>& list = m_playbacks[s];
        // The lookup above makes an empty list for an unknown source, and front() on an empty
        // deque is undefined.
        if (list.empty()) continue;
        m_events.push_back(list.front());
        list.pop_front();
    }
    m_ids.clear();
}

void EndOfPlaybackManager::Reset() {
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto& [source, list] : m_playbacks)
        for (EndOfPlaybackData d : list) {
            d.wasStopped = 1;
            // Goes behind the events already waiting, which keep their own flags.
            m_events.push_back(d);
        }
    m_playbacks.clear();
    m_finished.clear();
}

void EndOfPlaybackManager::Clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_playbacks.clear();
    m_finished.clear();
    m_events.clear();
    m_ids.clear();
}

std::vector<uint32_t> EndOfPlaybackManager::TakeFinishedSources() {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<uint32_t> out(m_ids.begin(), m_ids.end());
    m_ids.clear();
    return out;
}

namespace DeviceListener {
namespace {
std::atomic<bool> s_deviceUnchanged{true};
std::atomic<bool> s_deviceIsInitial{true};
// Written by the render thread after each block; 0 until one is mixed.
std::atomic<int64_t> s_nextMixTime{0};
// The fraction of a frame carried between restarts.
std::atomic<double> s_frameFrac{0.0};
}  // namespace

// The flag is stored inverted. Reading and resetting it in one exchange means a change arriving in
// between is not lost.
bool DeviceWasUpdated() { return !s_deviceUnchanged.exchange(true); }

void DeviceChanged() {
    // Cleared first, so a thread that sees the update flag also finds the device no longer
    // initial.
    s_deviceIsInitial.store(false);
    s_deviceUnchanged.store(false);
}

bool DeviceIsInitial() {
    if (g_DeviceListenerHooks.DeviceIsInitial != nullptr) return g_DeviceListenerHooks.DeviceIsInitial();
    return s_deviceIsInitial.load();
}

void FinishedMix(int64_t timestamp, int32_t frames, uint32_t frequency) {
    const int64_t seconds = frequency > 0 && frames > 0 ? frames / static_cast<int64_t>(frequency) : 0;
    s_nextMixTime.store(timestamp + seconds * 1000000000LL);
    if (g_DeviceListenerHooks.FinishedMix != nullptr) g_DeviceListenerHooks.FinishedMix(timestamp, frames, frequency);
}

int32_t GetContextSyncStep(int32_t frames, uint32_t frequency) {
    if (g_DeviceListenerHooks.GetContextSyncStep != nullptr)
        return g_DeviceListenerHooks.GetContextSyncStep(frames, frequency);
    const int64_t due = s_nextMixTime.load();
    // Nothing was mixed before: there is no gap to skip.
    if (due == 0 || frequency == 0) return 0;
    auto elapsed = [&](double& x) {
        x = static_cast<double>(zzal_SteadyNowNs() - due) / 1e9 * frequency + s_frameFrac.load();
        // A gap too long for 32 bits skips as far as 32 bits reach.
        x = std::clamp(x, -2147483648.0, 2147483647.0);
        return static_cast<int64_t>(static_cast<int32_t>(x));
    };
    double x = 0;
    int64_t n = elapsed(x);
    // With 1024 frames at 48000 Hz, 50 ms past due gives n = 2400 and a skip of 1376; at 10 ms n
    // is 480, so the loop sleeps until 1024 frames have elapsed.
    while (n - frames < 0) {
        zzal::thread::sleep(1);
        n = elapsed(x);
    }
    // Keeps the part of a frame lost to truncation, which the next call adds to its own x.
    s_frameFrac.store(x - static_cast<double>(n));
    return static_cast<int32_t>(n - frames);
}

void Reset() {
    s_deviceUnchanged.store(true);
    s_deviceIsInitial.store(true);
    s_nextMixTime.store(0);
    s_frameFrac.store(0.0);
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
