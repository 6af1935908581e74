// Where the source-and-buffer core, the mixing loop and the mixer meet the
// engine layers above them: the decoder's buffer queue a streamed source reads,
// the end-of-playback manager that takes finished source ids, the device
// listener (device changes and block timing), the engine's debug capture, the
// emitters routed to buses, and the engine's clock.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <cstdint>
#include <mutex>
#include <vector>

struct ZZAL_DeviceProps {
    int32_t sampleRate = 0;
    int32_t numChannels = 0;
};
// The current output device's rate and channel count (both 0 without a device).
int32_t ZZAL_DeviceGetProps(ZZAL_DeviceProps* out);

// A block of decoded PCM handed to a streamed source.
struct DecodingBuffer {
    uint32_t bufferId = 0;
    void* data = nullptr;
    uint32_t usedSize = 0;
    int32_t sampleRate = 0;
    int32_t format = 0;
    // Pairs {frame in this buffer, frame in the stream}, in increasing order.
    std::vector<std::pair<int64_t, int64_t>> waypoints;
    // Bytes available at data (the decoder's side; the core reads usedSize only).
    int64_t capacity = 0;

    DecodingBuffer() = default;
    DecodingBuffer(void* block, int64_t bytes, uint32_t id) : bufferId(id), data(block), format(-1), capacity(bytes) {}
    void Reset() {
        usedSize = 0;
        waypoints.clear();
    }
    uint8_t* GetData() const { return static_cast<uint8_t*>(data); }
    uint8_t* GetWritePtr() const { return static_cast<uint8_t*>(data) + usedSize; }
    int64_t GetUsedSize() const { return usedSize; }
    int64_t GetUnusedSize() const { return capacity - static_cast<int64_t>(usedSize); }
    void WroteBytes(int64_t n) { usedSize = static_cast<uint32_t>(usedSize + n); }
    const std::vector<std::pair<int64_t, int64_t>>& GetWaypoints() const { return waypoints; }
    void PushWaypoint(int64_t bufferFrame, int64_t streamFrame) { waypoints.emplace_back(bufferFrame, streamFrame); }
    uint32_t GetId() const { return bufferId; }
    int32_t GetSampleRate() const { return sampleRate; }
    int32_t GetFormat() const { return format; }
    // Stores the rate and picks the sample format for the channel count and sample
    // size; a pair without a format gives -1 and logs the failure.
    void SetAttributes(int32_t rate, int32_t channels, int32_t bytesPerSample);
};

// The decoder side of a streamed source. The streaming layer implements it; the
// core only calls these, always under the context lock.
class BufferQueue {
public:
    enum Flags : uint32_t { FINISHED = 1, FAILED = 2, RELEASED = 4 };
    virtual ~BufferQueue() = default;
    // The next filled block, or null.
    virtual DecodingBuffer* TakeFilledBuffer() = 0;
    virtual void ReturnFreeBuffer(uint32_t bufferId) = 0;
    virtual void ReclaimFilledBuffers() = 0;
    virtual uint32_t GetFlags() const = 0;
    virtual void SetReleased() = 0;
};

// One playback's end, as the game is told of it.
struct EndOfPlaybackData {
    int32_t voiceHandle = 0;
    int32_t assetIndex = 0;
    uint8_t wasStopped = 0;
    int32_t GetVoiceHandle() const { return voiceHandle; }
    int32_t GetAssetIndex() const { return assetIndex; }
    bool WasStopped() const { return wasStopped != 0; }
};

// Turns finished and stopped playbacks into end records: the playbacks started
// on each source, the sources whose oldest playback is waiting to become a
// record, and the records ready for the game. The mixer reports the ids of
// sources that stopped (render thread); everything else runs on the main thread.
class EndOfPlaybackManager {
public:
    // Takes the ids (the list is left empty): each source with a playback not yet
    // on its way to a record is queued once more.
    void QueueFinishedSources(std::vector<uint32_t>& ids);
    void RegisterPlayback(uint32_t source, int32_t voiceHandle, int32_t assetId);
    void RegisterStoppage(uint32_t source);
    // Turns each queued source into its oldest playback's record.
    void ProcessQueue();
    // Every playback still recorded becomes a stopped record; all lists are emptied.
    void Reset();
    std::deque<EndOfPlaybackData>& GetEventQueue() { return m_events; }
    // Drops everything (engine shutdown).
    void Clear();
    // The ids the mixer reported since the last ProcessQueue, whether or not they
    // had a playback (for diagnostics and the core's tests).
    std::vector<uint32_t> TakeFinishedSources();

private:
    size_t CountFinished(uint32_t source) const;

    std::mutex m_lock;
    std::map<uint32_t, std::deque<EndOfPlaybackData>> m_playbacks;
    std::deque<uint32_t> m_finished;
    std::deque<EndOfPlaybackData> m_events;
    std::vector<uint32_t> m_ids;
};
extern EndOfPlaybackManager g_EndOfPlaybackManager;

// Observers of device timing (tests): set, DeviceIsInitial and GetContextSyncStep
// answer in place of the listener's own state, and FinishedMix is told of every
// block after the listener.
struct DeviceListenerHooks {
    bool (*DeviceIsInitial)() = nullptr;
    void (*FinishedMix)(int64_t timestamp, int32_t frames, uint32_t frequency) = nullptr;
    int32_t (*GetContextSyncStep)(int32_t frames, uint32_t frequency) = nullptr;
};
extern DeviceListenerHooks g_DeviceListenerHooks;

// The output device's changes and block timing. A change (the platform's device
// was added, removed or lost) marks the device as updated, which the next engine
// tick answers by reopening the output device, and as no longer the first one,
// so the new device skips its sources over the time no device ran.
namespace DeviceListener {
// Answers true once per change: the flag is set back as it is read.
bool DeviceWasUpdated();
// Any thread (the output unit's device events): the output device changed.
void DeviceChanged();
bool DeviceIsInitial();
// The render thread, after each block: the next block is due frames / frequency
// whole seconds after the block finished.
void FinishedMix(int64_t timestamp, int32_t frames, uint32_t frequency);
// The frames a restarted device must skip before its first block: waits (1 ms
// steps) until the block after the last one mixed was due, then answers the
// whole frames elapsed beyond it; 0 when no block was mixed yet.
int32_t GetContextSyncStep(int32_t frames, uint32_t frequency);
// The start state: unchanged, initial, no block mixed (engine shutdown, tests).
void Reset();
}  // namespace DeviceListener

class AudioBuffer;
// The engine's debug capture of the final mix, installed by its debug interface.
struct EngineDebugHooks {
    bool (*GetDebugMode)() = nullptr;
    void (*StoreDebugSignal)(const AudioBuffer& signal) = nullptr;
};
extern EngineDebugHooks g_EngineDebugHooks;

class CEmitter;
class AudioBus;
// The emitter layer's bus routing: the bus an emitter plays into, and re-routing
// an emitter (and its playing voices) to a bus.
struct EmitterBusHooks {
    AudioBus* (*GetBus)(CEmitter* emitter) = nullptr;
    void (*SetBus)(CEmitter* emitter, AudioBus* bus) = nullptr;
};
extern EmitterBusHooks g_EmitterBusHooks;

// Steady-clock nanoseconds of the engine tick, stamped on sources when they are played.
extern uint64_t g_audioTimestamp;
// Steady-clock nanoseconds at which the last block finished mixing (0 until then).
extern std::atomic<int64_t> g_mixerTimestamp;
int64_t zzal_SteadyNowNs();
