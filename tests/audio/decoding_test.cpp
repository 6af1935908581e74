// Decoding tasks, their threads and the buffer queues: a streamed source fed at
// the decoders' 16 ms cadence (a simulated clock, the threads driven by hand),
// messages to tasks, stops before a stream opens, and queues returned once.
#include "audio/decoding.h"

#include "audio_fixture.h"
#include "sound_data.h"

#include <gtest/gtest.h>

#include <thread>

namespace audio_test {
namespace {

int64_t g_fakeNow = 0;
int64_t FakeClock() { return g_fakeNow; }

class Decoding : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        g_fakeNow = 0;
        g_SoundClock = FakeClock;
        Engine::StartDecoding(0, 4);
    }
    void TearDown() override {
        Engine::StopDecoding();
        g_SoundClock = nullptr;
        EngineFixture::TearDown();
    }
    DecodingThreadPool& Pool() { return *Engine::GetDecodingThreadPool(); }
    BufferQueuePool& Queues() { return *Engine::GetBufferQueuePool(); }

    std::string MonoWav(const std::string& name, const std::vector<int16_t>& samples, uint32_t rate = 48000) {
        WavSpec spec;
        spec.rate = rate;
        spec.data = Bytes16(samples);
        return WriteFile(name, MakeWav(spec));
    }

    // A task for a new streaming source, which is played; answers the source.
    uint32_t StartStream(const std::string& path, int id, DecodingBufferQueue** queueOut = nullptr) {
        DecodingBufferQueue* q = Engine::GetBufferQueue();
        uint32_t s = 0;
        zzalGenSources(1, &s);
        zzalSourcei(s, 0x1027, AL_STREAMING);
        zzalSourcePtr(s, 0x102B, q);
        zzalSourcei(s, 0xE000, 1);
        zzalSourcePlay(s);
        Engine::DelegateDecodingTask(DecodingTask(std::make_unique<WavFileStream>(path.c_str()), q, id));
        if (queueOut != nullptr) *queueOut = q;
        return s;
    }
};

TEST_F(Decoding, StreamKeepsUpAtTheDecodersCadenceAndEndsOnce) {
    const std::vector<int16_t> tone = Tone(1, 48000);
    DecodingBufferQueue* queue = nullptr;
    const uint32_t s = StartStream(MonoWav("cadence.wav", tone), 11, &queue);
    const size_t idle = Queues().IdleCount();
    std::vector<float> heard;
    int waits = 0;
    for (int step = 0; step < 70; ++step) {
        g_fakeNow += DecodingThreadPool::kCadenceNs;
        Pool().TickAll();
        const std::vector<float> out = Render(768);  // 16 ms at 48 kHz
        for (size_t i = 0; i < out.size(); i += 2) heard.push_back(out[i]);
        if (State(s) == AL_WAITING) ++waits;
    }
    EXPECT_EQ(waits, 0);
    ASSERT_GE(heard.size(), tone.size());
    // Every frame but the one that reaches the end, which the source does not count.
    for (size_t i = 0; i + 1 < tone.size(); ++i) ASSERT_NEAR(heard[i], tone[i] / 32768.0f, 1e-6) << i;
    EXPECT_EQ(State(s), AL_STOPPED);
    EXPECT_EQ(g_EndOfPlaybackManager.TakeFinishedSources(), std::vector<uint32_t>{s});
    // The source released the queue; the task closes on its next pass and the
    // queue goes back to the pool exactly once.
    Pool().TickAll();
    auto done = Pool().GetCompletedTasks();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done.front().GetState(), DecodingTask::Closed);
    EXPECT_EQ(Queues().IdleCount(), idle + 1);
    Pool().TickAll();
    Render(768);
    EXPECT_EQ(Queues().IdleCount(), idle + 1);
    EXPECT_EQ(queue->GetFlags(), 0u);
}

TEST_F(Decoding, MessagesReachTheirTaskOrAreReported) {
    const std::vector<int16_t> tone = Tone(1, 20000);
    const std::string path = MonoWav("messages.wav", tone);
    // Stopped before the stream opened: the stop waits, then closes it.
    DecodingBufferQueue* q = Engine::GetBufferQueue();
    Pool().DelegateTask(DecodingTask(std::make_unique<WavFileStream>(path.c_str()), q, 21));
    Pool().PushMessage(21, {DecodingTask::Message::Stop, 1});
    Pool().TickAll();
    auto done = Pool().GetCompletedTasks();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done.front().GetState(), DecodingTask::Closed);
    EXPECT_NE(q->GetFlags() & DecodingBufferQueue::DecodingFinished, 0u);
    EXPECT_EQ(q->FilledCount(), 0u);

    // A task that finished but was not collected yet rejects messages; no task at all is an error.
    DecodingBufferQueue* q2 = Engine::GetBufferQueue();
    Pool().DelegateTask(DecodingTask(std::make_unique<WavFileStream>((TestDir() + "/none.wav").c_str()), q2, 22));
    Pool().TickAll();
    Pool().PushMessage(22, {DecodingTask::Message::Seek, 0.5});
    EXPECT_TRUE(Logged(3, "Warning: Message for sound with id 22 was rejected as it has finished and is waiting to "
                          "deinitialise\n"));
    Pool().PushMessage(99, {DecodingTask::Message::Seek, 0.5});
    EXPECT_TRUE(Logged(2, "Error: Could not find decoding task for sound with id 99\n"));
    done = Pool().GetCompletedTasks();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done.front().GetState(), DecodingTask::Failed);
    EXPECT_EQ(done.front().GetError(), "Failed to open file stream\n");

    // A seek after the stream ended (not looping) decodes again and clears the end mark.
    DecodingBufferQueue* q3 = Engine::GetBufferQueue();
    Pool().DelegateTask(DecodingTask(std::make_unique<WavFileStream>(path.c_str()), q3, 23));
    for (int i = 0; i < 3; ++i) {
        Pool().TickAll();
        while (DecodingBuffer* b = q3->GetFilledBuffer()) q3->ReturnFreeBuffer(b);
    }
    EXPECT_NE(q3->GetFlags() & DecodingBufferQueue::EndOfStream, 0u);
    Pool().PushMessage(23, {DecodingTask::Message::Seek, 0.01});
    Pool().TickAll();
    EXPECT_EQ(q3->GetFlags() & DecodingBufferQueue::EndOfStream, 0u);
    DecodingBuffer* b = q3->GetFilledBuffer();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetWaypoints().front(), std::make_pair(int64_t{0}, int64_t{480}));
}

TEST_F(Decoding, TasksSpreadOverThreadsAndQueuesFollowTheVoiceCount) {
    const std::string path = MonoWav("spread.wav", Tone(1, 100));
    Pool().DelegateTask(DecodingTask(std::make_unique<WavFileStream>(path.c_str()), Engine::GetBufferQueue(), 1));
    Pool().DelegateTask(DecodingTask(std::make_unique<WavFileStream>(path.c_str()), Engine::GetBufferQueue(), 2));
    EXPECT_EQ(Pool().ThreadLoad(0), 1u);
    EXPECT_EQ(Pool().ThreadLoad(1), 1u);
    EXPECT_EQ(Pool().ThreadLoad(2), 0u);

    const std::pair<int, int> counts[] = {{64, 32}, {20, 20}, {40, 32}, {128, 64}, {0, 0}};
    for (auto [voices, queues] : counts) EXPECT_EQ(BufferQueuePool::QueueCountForVoices(voices), queues) << voices;
    Engine::StopDecoding();
    Engine::StartDecoding(0, 4);
    Queues().Resize(BufferQueuePool::QueueCountForVoices(40));
    EXPECT_EQ(Queues().QueueCount(), 32u);
    EXPECT_EQ(Queues().IdleCount(), 32u);
    // Out of idle queues: the pool grows by one.
    for (int i = 0; i < 33; ++i) Engine::GetBufferQueue();
    EXPECT_EQ(Queues().QueueCount(), 33u);
}

TEST_F(Decoding, ThreadsOfTheirOwnDecodeAndSuspend) {
    Engine::StopDecoding();
    g_SoundClock = nullptr;
    Engine::StartDecoding(Engine::THREAD_MODE, 4);
    DecodingBufferQueue* q = Engine::GetBufferQueue();
    Engine::DelegateDecodingTask(
        DecodingTask(std::make_unique<WavFileStream>(MonoWav("threads.wav", Tone(1, 30000)).c_str()), q, 5));
    for (int i = 0; i < 2000 && q->FilledCount() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(q->FilledCount(), 2u);
    Pool().SuspendAll();
    Pool().ResumeAll();
}

}  // namespace
}  // namespace audio_test
