// Decoding away from the mixing thread: each playing voice of a sound that is
// decoded while it plays gets a task that owns its stream reader and fills a
// queue of two blocks; four threads run the tasks at a 16 ms cadence; queues are
// recycled by a pool. The source side takes filled blocks and hands them back
// once played (through the BufferQueue interface of engine_links.h).
#pragma once

#include "audio/engine_links.h"
#include "audio/stream_readers.h"
#include "audio/zzal_common.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

class BufferQueuePool;
class cAudio_Sound;
class CNoise;

// The clock the decoding threads' cadence and the ramped values run on:
// steady-clock nanoseconds, replaceable by tests.
using SoundClockFn = int64_t (*)();
extern SoundClockFn g_SoundClock;
int64_t SoundClockNow();

class DecodingBufferQueue final : public BufferQueue {
public:
    static constexpr int64_t BUFFER_SIZE = 16384;
    enum Flag : uint32_t { EndOfStream = FINISHED, DecodingFinished = FAILED, SourceReleased = RELEASED };

    explicit DecodingBufferQueue(BufferQueuePool& pool);
    ~DecodingBufferQueue() override;
    DecodingBufferQueue(const DecodingBufferQueue&) = delete;
    DecodingBufferQueue& operator=(const DecodingBufferQueue&) = delete;

    DecodingBuffer* GetFreeBuffer();
    void ReturnFreeBuffer(DecodingBuffer* buffer);
    void ReturnFreeBuffer(uint32_t bufferId) override;
    DecodingBuffer* GetFilledBuffer();
    void ReturnFilledBuffer(DecodingBuffer* buffer);
    void ReclaimFilledBuffers() override;
    uint32_t GetFlags() const override { return flags.load(std::memory_order_acquire); }
    void SetFlag(uint32_t flag);
    void SourceResumed() { flags.fetch_and(~static_cast<uint32_t>(EndOfStream), std::memory_order_acq_rel); }
    void SetName(const char* name);
    void Reset();

    // The core's side of the interface.
    DecodingBuffer* TakeFilledBuffer() override { return GetFilledBuffer(); }
    void SetReleased() override { SetFlag(SourceReleased); }

    size_t FreeCount();
    size_t FilledCount();

private:
    BufferQueuePool& pool;
    void* block = nullptr;
    std::deque<DecodingBuffer*> freeBuffers;
    std::deque<DecodingBuffer*> filledBuffers;
    DecodingBuffer buffers[2];
    zzal::mutex mutex;
    std::atomic<uint32_t> flags{0};
};

class BufferQueuePool {
public:
    static constexpr int kInitialQueues = 64;

    explicit BufferQueuePool(int count = kInitialQueues);
    ~BufferQueuePool();

    DecodingBufferQueue* GetQueue();
    void ReturnQueue(DecodingBufferQueue* queue);
    void Resize(int count);
    // The queue count for a voice count: all up to 32, 32 up to 63, half from 64.
    static int QueueCountForVoices(int voices);

    size_t QueueCount();
    size_t IdleCount();

private:
    std::deque<DecodingBufferQueue*> freeQueues;
    std::vector<std::unique_ptr<DecodingBufferQueue>> queues;
    zzal::mutex mutex;
};

class DecodingTask {
public:
    enum State : int { Created = 0, SettingUp = 1, Running = 2, Closed = 3, Failed = 4 };
    struct Message {
        enum Type : int { LoopState = 0, LoopStart = 1, LoopEnd = 2, Seek = 3, Stop = 4 };
        int type = 0;
        double value = 0.0;
    };

    // A task for a voice of a sound (the reader picked from the sound, the queue
    // taken from the engine and given to the voice's source).
    DecodingTask(cAudio_Sound* sound, CNoise* voice);
    // A task over a given reader and queue.
    DecodingTask(std::unique_ptr<CompressedAudioStream> stream, DecodingBufferQueue* queue, int id);
    DecodingTask(DecodingTask&&) = default;
    DecodingTask& operator=(DecodingTask&&) = default;

    void Setup();
    void CheckSetup();
    void Run();
    void ProcessMessages();
    int GetState() const { return state; }
    bool Finished() const { return state == Closed || state == Failed; }
    const std::string& GetError() const { return stream->GetError(); }
    int GetId() const { return id; }
    void PushMessage(const Message& m) { messages.push_back(m); }
    CompressedAudioStream* GetStream() const { return stream.get(); }
    DecodingBufferQueue* GetQueue() const { return queue; }

private:
    std::unique_ptr<CompressedAudioStream> stream;
    DecodingBufferQueue* queue = nullptr;
    int state = Created;
    std::deque<Message> messages;
    int id = 0;
};

class DecodingThreadPool;

class DecodingThread {
public:
    explicit DecodingThread(DecodingThreadPool& pool);
    ~DecodingThread();

    void QueueTask(DecodingTask&& task);
    // 1 taken, 2 the task has finished, 0 no such task.
    int PushMessage(int voiceId, const DecodingTask::Message& m);
    void Tick();
    void AddBufferedData();
    void CheckSuspend();
    static void ThreadFn(void* self);

    size_t Load();
    std::list<DecodingTask> TakeCompleted();

private:
    zzal::thread thread;
    zzal::mutex mutex;
    std::list<DecodingTask> runningTasks;
    std::list<DecodingTask> incomingTasks;
    std::list<DecodingTask> completedTasks;
    std::deque<std::pair<int, DecodingTask::Message>> pendingMessages;
    DecodingThreadPool& pool;
};

class DecodingThreadPool {
public:
    static constexpr int kThreads = 4;
    static constexpr int64_t kCadenceNs = 16000000;

    explicit DecodingThreadPool(const int& threadMode);
    ~DecodingThreadPool();

    void Init();
    void Quit();
    void DelegateTask(DecodingTask&& task);
    void PushMessage(int voiceId, const DecodingTask::Message& m);
    void SuspendAll();
    void ResumeAll();
    void TickAll();
    std::list<DecodingTask> GetCompletedTasks();
    int ThreadMode() const { return threadMode; }
    size_t ThreadCount() const { return threads.size(); }
    size_t ThreadLoad(size_t i) { return threads[i]->Load(); }

private:
    friend class DecodingThread;
    std::vector<std::unique_ptr<DecodingThread>> threads;
    std::mutex suspendMutex;
    std::atomic<int64_t> suspendedCount{0};
    std::atomic<bool> suspendRequested{false};
    std::condition_variable wakeCondition;
    const int& threadMode;
};

// The engine's decoding side: the pools that voices and sync groups use.
namespace Engine {
constexpr int THREAD_MODE = 1;
// Makes the queue pool (queueCount queues) and the decoding threads.
void StartDecoding(int threadMode, int queueCount);
// Ends the threads (their tasks with them) and frees the queues.
void StopDecoding();
bool DecodingRunning();
DecodingBufferQueue* GetBufferQueue();
void DelegateDecodingTask(DecodingTask&& task);
void PushDecodingTaskMessage(int voiceId, const DecodingTask::Message& m);
DecodingThreadPool* GetDecodingThreadPool();
BufferQueuePool* GetBufferQueuePool();
}  // namespace Engine
