/*
 * Decodes audio in blocks, apart from the code that plays it. A DecodingTask reads its stream into
 * free blocks of a DecodingBufferQueue and passes them on as filled; the source side takes those
 * and later gives them back. Tasks enter a DecodingThread through incomingTasks, are worked on in
 * runningTasks and wait in completedTasks for GetCompletedTasks. The queue's flags tell each side
 * that the other has let go, and when both have, the queue returns to its BufferQueuePool. Before
 * StartDecoding, the Engine functions that reach the pools do nothing or return null.
 */
#include "audio/decoding.h"

#include "audio/al_core.h"

#include <algorithm>
#include <chrono>

SoundClockFn g_SoundClock = nullptr;

int64_t SoundClockNow() { return g_SoundClock != nullptr ? g_SoundClock() : zzal_SteadyNowNs(); }

// ---- queues ----

DecodingBufferQueue::DecodingBufferQueue(BufferQueuePool& owner) : pool(owner) {
    // One allocation of 32768 bytes serves both blocks, the first at offset 0 and the second at
    // 16384. The queue owns it until the destructor.
    block = zzal::malloc(2 * BUFFER_SIZE);
    uint32_t ids[2] = {0, 0};
    zzalGenBuffers(2, ids);
    __CheckAL("Generating buffers", "BufferQueue", "BufferQueue", __LINE__);
    buffers[0] = DecodingBuffer(block, BUFFER_SIZE, ids[0]);
    buffers[1] = DecodingBuffer(static_cast<uint8_t*>(block) + BUFFER_SIZE, BUFFER_SIZE, ids[1]);
    freeBuffers.push_back(&buffers[0]);
    freeBuffers.push_back(&buffers[1]);
}

DecodingBufferQueue::~DecodingBufferQueue() {
    const uint32_t ids[2] = {buffers[0].GetId(), buffers[1].GetId()};
    zzalDeleteBuffers(2, ids);
    __CheckAL("Deleting buffers", "BufferQueue", "~BufferQueue", __LINE__);
    zzal::free(block);
}

// Gives the block that has been free longest, or null when none is free. After DecodingFinished or
// SourceReleased it gives out nothing more, which also ends the read loop in DecodingTask::Run;
// EndOfStream alone does not stop it.
DecodingBuffer* DecodingBufferQueue::GetFreeBuffer() {
    if ((GetFlags() & (DecodingFinished | SourceReleased)) != 0) return nullptr;
    zzal::lock_guard guard(mutex);
    if (freeBuffers.empty()) return nullptr;
    DecodingBuffer* b = freeBuffers.front();
    freeBuffers.pop_front();
    return b;
}

void DecodingBufferQueue::ReturnFreeBuffer(DecodingBuffer* buffer) {
    zzal::lock_guard guard(mutex);
    buffer->Reset();
    freeBuffers.push_back(buffer);
}

void DecodingBufferQueue::ReturnFreeBuffer(uint32_t bufferId) {
    // The search runs without the lock because the overload it ends in takes the mutex itself. An
    // id of neither block is ignored.
    for (DecodingBuffer& b : buffers)
        if (b.GetId() == bufferId) return ReturnFreeBuffer(&b);
}

DecodingBuffer* DecodingBufferQueue::GetFilledBuffer() {
    zzal::lock_guard guard(mutex);
    if (filledBuffers.empty()) return nullptr;
    DecodingBuffer* b = filledBuffers.front();
    filledBuffers.pop_front();
    return b;
}

void DecodingBufferQueue::ReturnFilledBuffer(DecodingBuffer* buffer) {
    zzal::lock_guard guard(mutex);
    // Once either side has let go, the decoded data is dropped and the block goes straight to the
    // free list.
    if ((GetFlags() & (DecodingFinished | SourceReleased)) != 0) {
        buffer->Reset();
        freeBuffers.push_back(buffer);
    } else {
        filledBuffers.push_back(buffer);
    }
}

// Drops data that was decoded but not yet taken. A block that the decoder or the source holds at
// this moment is in neither list and is not touched.
void DecodingBufferQueue::ReclaimFilledBuffers() {
    zzal::lock_guard guard(mutex);
    while (!filledBuffers.empty()) {
        DecodingBuffer* b = filledBuffers.front();
        filledBuffers.pop_front();
        b->Reset();
        freeBuffers.push_back(b);
    }
}

void DecodingBufferQueue::SetFlag(uint32_t flag) {
    const uint32_t pair = DecodingFinished | SourceReleased;
    // fetch_or returns the old flags in one atomic step, so if the decoder sets DecodingFinished
    // while the source sets SourceReleased, exactly one of them finds the other's bit in before
    // and passes both tests. The queue may serve another voice right after that, so the caller
    // must not touch it again.
    const uint32_t before = flags.fetch_or(flag, std::memory_order_acq_rel);
    // Only the call that completes the pair hands the queue back.
    if ((before & pair) != pair && ((before | flag) & pair) == pair) pool.ReturnQueue(this);
}

void DecodingBufferQueue::SetName(const char* name) {
    zzalBufferDebugName(buffers[0].GetId(), name);
    zzalBufferDebugName(buffers[1].GetId(), name);
}

// Puts both blocks in the free list wherever they were, so nobody may still hold one.
void DecodingBufferQueue::Reset() {
    zzal::lock_guard guard(mutex);
    freeBuffers.clear();
    filledBuffers.clear();
    for (DecodingBuffer& b : buffers) {
        b.Reset();
        freeBuffers.push_back(&b);
    }
    flags.store(0, std::memory_order_release);
}

size_t DecodingBufferQueue::FreeCount() {
    zzal::lock_guard guard(mutex);
    return freeBuffers.size();
}

size_t DecodingBufferQueue::FilledCount() {
    zzal::lock_guard guard(mutex);
    return filledBuffers.size();
}

BufferQueuePool::BufferQueuePool(int count) {
    for (int i = 0; i < count; ++i) {
        queues.push_back(std::make_unique<DecodingBufferQueue>(*this));
        // freeQueues only points at queues owned by the vector; when the vector grows, the owning
        // pointers move but the queues stay where they are.
        freeQueues.push_back(queues.back().get());
    }
}

BufferQueuePool::~BufferQueuePool() = default;

DecodingBufferQueue* BufferQueuePool::GetQueue() {
    zzal::lock_guard guard(mutex);
    if (!freeQueues.empty()) {
        DecodingBufferQueue* q = freeQueues.front();
        freeQueues.pop_front();
        return q;
    }
    // The pool grows when nothing is idle, so the starting count is no upper limit. The new queue
    // first enters freeQueues when it is returned.
    queues.push_back(std::make_unique<DecodingBufferQueue>(*this));
    return queues.back().get();
}

void BufferQueuePool::ReturnQueue(DecodingBufferQueue* queue) {
    // Reset comes before the queue is listed, so GetQueue cannot hand out one with old flags or
    // blocks.
    queue->Reset();
    zzal::lock_guard guard(mutex);
    freeQueues.push_back(queue);
}

void BufferQueuePool::Resize(int count) {
    zzal::lock_guard guard(mutex);
    // The list is emptied first because pop_back below destroys queues it may point at. The queues
    // that remain are all reset and listed as idle, so none may be in use during this call.
    freeQueues.clear();
    count = std::max(count, 0);
    while (queues.size() < static_cast<size_t>(count)) queues.push_back(std::make_unique<DecodingBufferQueue>(*this));
    while (queues.size() > static_cast<size_t>(count)) queues.pop_back();
    for (auto& q : queues) {
        q->Reset();
        freeQueues.push_back(q.get());
    }
}

int BufferQueuePool::QueueCountForVoices(int voices) {
    // For example, 20 voices give 20 queues, 48 give 32 and 129 give 64, as the division drops the
    // half. A negative count gives 0.
    if (voices <= 32) return std::max(voices, 0);
    if (voices < 64) return 32;
    return voices / 2;
}

size_t BufferQueuePool::QueueCount() {
    zzal::lock_guard guard(mutex);
    return queues.size();
}

size_t BufferQueuePool::IdleCount() {
    zzal::lock_guard guard(mutex);
    return freeQueues.size();
}

// ---- tasks ----

DecodingTask::DecodingTask(std::unique_ptr<CompressedAudioStream> reader, DecodingBufferQueue* q, int voiceId)
    : stream(std::move(reader)), queue(q), id(voiceId) {}

void DecodingTask::Setup() {
    state = SettingUp;
    stream->Open();
}

void DecodingTask::CheckSetup() {
    // Any state other than Open or Failed leaves the task in SettingUp, and the next Tick asks
    // again.
    const int s = stream->GetState();
    if (s == StreamState::Open) {
        state = Running;
    } else if (s == StreamState::Failed) {
        queue->SetFlag(DecodingBufferQueue::DecodingFinished);
        state = Failed;
    }
}

void DecodingTask::ProcessMessages() {
    // Messages wait here until the stream is open. The test is repeated for each one, so those
    // behind a message that closes the stream stay unhandled.
    while (!messages.empty() && stream->IsOpen()) {
        const Message m = messages.front();
        messages.pop_front();
        switch (m.type) {
        case Message::LoopState: stream->SetLoopState(m.value != 0.0); break;
        case Message::LoopStart: stream->SetLoopStart(m.value); break;
        case Message::LoopEnd: stream->SetLoopEnd(m.value); break;
        case Message::Seek: stream->TimeSeek(m.value); break;
        case Message::Stop: stream->CloseWithSuccess(); break;
        default: break;
        }
    }
}

void DecodingTask::Run() {
    ProcessMessages();
    // When the source has let go, the stream is closed first, so that the Closed case below can
    // set DecodingFinished and complete the pair of flags.
    if (stream->IsOpen() && (queue->GetFlags() & DecodingBufferQueue::SourceReleased) != 0) stream->CloseWithSuccess();
    switch (stream->GetState()) {
    case StreamState::Closed:
        queue->SetFlag(DecodingBufferQueue::DecodingFinished);
        state = Closed;
        break;
    case StreamState::Open:
        queue->SourceResumed();
        while (DecodingBuffer* b = queue->GetFreeBuffer()) {
            stream->Read(b);
            const int s = stream->GetState();
            if (s == StreamState::Open) {
                // The end mark is cleared before the block is queued, so the source does not meet
                // new data under an old EndOfStream.
                queue->SourceResumed();
                queue->ReturnFilledBuffer(b);
            } else if (s == StreamState::Failed) {
                // The block goes back before the flag is set, because SetFlag may return the whole
                // queue to the pool.
                queue->ReturnFreeBuffer(b);
                queue->SetFlag(DecodingBufferQueue::DecodingFinished);
                state = Failed;
                break;
            } else if (s == StreamState::Ended) {
                // The last block may be only partly full. It is queued before EndOfStream is set,
                // so a source that sees the flag can already find the data; an empty block goes
                // back as free.
                if (b->GetUsedSize() > 0) queue->ReturnFilledBuffer(b);
                else queue->ReturnFreeBuffer(b);
                queue->SetFlag(DecodingBufferQueue::EndOfStream);
                break;
            } else {
                // Closed while reading: the block stays out until the queue is reset.
                break;
            }
        }
        break;
    // An ended stream does not finish the task: it stays in Running and is looked at again on each
    // Tick.
    case StreamState::Ended: queue->SetFlag(DecodingBufferQueue::EndOfStream); break;
    case StreamState::Failed:
        queue->SetFlag(DecodingBufferQueue::DecodingFinished);
        state = Failed;
        break;
    default: break;
    }
}

// ---- threads ----

DecodingThread::DecodingThread(DecodingThreadPool& owner) : pool(owner) {
    // Started in the constructor body, when all members are ready for ThreadFn. In mode 0 no
    // thread starts and TickAll does the work on its caller's thread.
    if (pool.ThreadMode() == 1) thread.start(ThreadFn, this);
}

DecodingThread::~DecodingThread() { thread.join(); }

void DecodingThread::QueueTask(DecodingTask&& task) {
    zzal::lock_guard guard(mutex);
    incomingTasks.push_back(std::move(task));
}

int DecodingThread::PushMessage(int voiceId, const DecodingTask::Message& m) {
    zzal::lock_guard guard(mutex);
    auto has = [voiceId](const std::list<DecodingTask>& l) {
        return std::any_of(l.begin(), l.end(), [voiceId](const DecodingTask& t) { return t.GetId() == voiceId; });
    };
    // The message is parked in pendingMessages and not put in the task, whose own message list is
    // used by Run without this lock.
    if (has(runningTasks) || has(incomingTasks)) {
        pendingMessages.emplace_back(voiceId, m);
        return 1;
    }
    return has(completedTasks) ? 2 : 0;
}

void DecodingThread::AddBufferedData() {
    zzal::lock_guard guard(mutex);
    // New tasks join before messages are handed out, so a message sent right after its task was
    // queued still finds it. A message whose task has finished in the meantime matches nothing and
    // is dropped.
    runningTasks.splice(runningTasks.end(), incomingTasks);
    for (const auto& [voiceId, m] : pendingMessages)
        for (DecodingTask& t : runningTasks)
            if (t.GetId() == voiceId) {
                t.PushMessage(m);
                break;
            }
    pendingMessages.clear();
}

void DecodingThread::Tick() {
    AddBufferedData();
    // The running list is changed only by this thread; others add to incoming.
    for (auto it = runningTasks.begin(); it != runningTasks.end();) {
        if (pool.ThreadMode() == 1) CheckSuspend();
        DecodingTask& t = *it;
        // These are separate tests, not alternatives, so a stream that opens at once goes from
        // Created to its first Run in a single pass.
        if (t.GetState() == DecodingTask::Created) t.Setup();
        if (t.GetState() == DecodingTask::SettingUp) t.CheckSetup();
        if (t.GetState() == DecodingTask::Running) t.Run();
        if (t.Finished()) {
            // The lock is needed because Load and PushMessage read these lists from other threads.
            // The next position is taken before the splice, after which the iterator belongs to
            // completedTasks.
            zzal::lock_guard guard(mutex);
            auto next = std::next(it);
            completedTasks.splice(completedTasks.end(), runningTasks, it);
            it = next;
        } else {
            ++it;
        }
    }
}

void DecodingThread::CheckSuspend() {
    std::unique_lock<std::mutex> lock(pool.suspendMutex);
    if (!pool.suspendRequested.load()) return;
    // The thread that brings the count to 4 wakes SuspendAll. The count is not lowered on leaving;
    // ResumeAll sets it to zero.
    if (pool.suspendedCount.fetch_add(1) + 1 == DecodingThreadPool::kThreads) pool.wakeCondition.notify_all();
    pool.wakeCondition.wait(lock, [this] { return !pool.suspendRequested.load(); });
}

void DecodingThread::ThreadFn(void* self) {
    auto* t = static_cast<DecodingThread*>(self);
    DecodingThreadPool& pool = t->pool;
    while (!t->thread.stop_requested()) {
        if (pool.ThreadMode() == 1) t->CheckSuspend();
        // The deadline is set before the work, so the work counts towards the cadence: a Tick of 5
        // ms leaves 11 ms, waited as 4, 4 and 3. A Tick of 16 ms or more is followed by no wait.
        const int64_t deadline = SoundClockNow() + DecodingThreadPool::kCadenceNs;
        t->Tick();
        std::unique_lock<std::mutex> lock(pool.suspendMutex);
        while (!pool.suspendRequested.load() && !t->thread.stop_requested()) {
            const int64_t left = deadline - SoundClockNow();
            if (left <= 0) break;
            // Short waits, so that a stop request is seen soon.
            pool.wakeCondition.wait_for(lock, std::chrono::nanoseconds(std::min<int64_t>(left, 4000000)));
        }
    }
}

size_t DecodingThread::Load() {
    zzal::lock_guard guard(mutex);
    return runningTasks.size() + incomingTasks.size();
}

std::list<DecodingTask> DecodingThread::TakeCompleted() {
    zzal::lock_guard guard(mutex);
    return std::move(completedTasks);
}

DecodingThreadPool::DecodingThreadPool(const int& mode) : threadMode(mode) { Init(); }

// Quit must join the threads here: the threads member is declared first and would be destroyed
// last, after the mutex and condition that the threads wait on.
DecodingThreadPool::~DecodingThreadPool() { Quit(); }

void DecodingThreadPool::Init() {
    while (threads.size() < static_cast<size_t>(kThreads)) threads.push_back(std::make_unique<DecodingThread>(*this));
}

void DecodingThreadPool::Quit() {
    ResumeAll();
    threads.clear();
}

void DecodingThreadPool::DelegateTask(DecodingTask&& task) {
    if (threads.empty()) return;
    // Picks the thread with the fewest tasks, and the lowest index on a tie: loads of 2, 1, 1, 3
    // choose index 1.
    size_t best = 0, bestLoad = SIZE_MAX;
    for (size_t i = 0; i < threads.size(); ++i) {
        const size_t load = threads[i]->Load();
        if (load < bestLoad) {
            best = i;
            bestLoad = load;
        }
    }
    threads[best]->QueueTask(std::move(task));
}

void DecodingThreadPool::PushMessage(int voiceId, const DecodingTask::Message& m) {
    for (auto& t : threads) {
        const int answer = t->PushMessage(voiceId, m);
        if (answer == 1) return;
        if (answer == 2) {
            zzal::log::_prelog(3,
                               "Warning: Message for sound with id %d was rejected as it has finished and is waiting "
                               "to deinitialise\n",
                               voiceId);
            return;
        }
    }
    zzal::log::_prelog(2, "Error: Could not find decoding task for sound with id %d\n", voiceId);
}

void DecodingThreadPool::SuspendAll() {
    if (threadMode != 1 || threads.empty()) return;
    std::unique_lock<std::mutex> lock(suspendMutex);
    suspendRequested.store(true);
    wakeCondition.notify_all();
    // Returns when every thread is parked in CheckSuspend; one that is busy with a task finishes
    // that task first. It must not be called from a decoding thread, which could not be counted
    // while it waits here.
    wakeCondition.wait(lock, [this] { return suspendedCount.load() >= static_cast<int64_t>(threads.size()); });
}

void DecodingThreadPool::ResumeAll() {
    std::lock_guard<std::mutex> lock(suspendMutex);
    suspendedCount.store(0);
    suspendRequested.store(false);
    wakeCondition.notify_all();
}

void DecodingThreadPool::TickAll() {
    if (threadMode != 0) return;
    for (auto& t : threads) t->Tick();
}

std::list<DecodingTask> DecodingThreadPool::GetCompletedTasks() {
    std::list<DecodingTask> out;
    for (auto& t : threads) out.splice(out.end(), t->TakeCompleted());
    return out;
}

// ---- the engine's decoding side ----

namespace {
// The thread pool keeps a reference to this variable, not a copy, so it has to outlive the pool; a
// function parameter would not do.
int g_decodingThreadMode = Engine::THREAD_MODE;
std::unique_ptr<BufferQueuePool> g_queuePool;
std::unique_ptr<DecodingThreadPool> g_decodingPool;
}  // namespace

namespace Engine {

void StartDecoding(int threadMode, int queueCount) {
    // The old pool goes before the mode changes, since its threads read the mode through that
    // reference.
    StopDecoding();
    g_decodingThreadMode = threadMode;
    g_queuePool = std::make_unique<BufferQueuePool>(queueCount);
    g_decodingPool = std::make_unique<DecodingThreadPool>(g_decodingThreadMode);
}

void StopDecoding() {
    // The threads and their tasks go first, because the tasks hold plain pointers to queues that
    // the queue pool owns.
    g_decodingPool.reset();
    g_queuePool.reset();
}

bool DecodingRunning() { return g_decodingPool != nullptr; }

DecodingBufferQueue* GetBufferQueue() { return g_queuePool != nullptr ? g_queuePool->GetQueue() : nullptr; }

void DelegateDecodingTask(DecodingTask&& task) {
    if (g_decodingPool != nullptr) g_decodingPool->DelegateTask(std::move(task));
}

void PushDecodingTaskMessage(int voiceId, const DecodingTask::Message& m) {
    if (g_decodingPool != nullptr) g_decodingPool->PushMessage(voiceId, m);
}

DecodingThreadPool* GetDecodingThreadPool() { return g_decodingPool.get(); }
BufferQueuePool* GetBufferQueuePool() { return g_queuePool.get(); }

}  // namespace Engine
