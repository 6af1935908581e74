// Events posted from eight threads while the main thread runs game steps: every
// event is delivered once, each thread's events in the order it posted them,
// and every event's map is gone after its event.
#include "runner/step_fixture.h"

#include "io/async_events.h"
#include "io/ds_map.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Eight threads times 200 events makes the 1600 deliveries that the stepping loop waits for and
// the final check demands exactly.
constexpr int kThreads = 8;
constexpr int kPerThread = 200;

struct Delivered {
    int thread;
    int seq;
    int32_t map;
};
// The event handler is a plain function pointer with no captures, so it reaches the log through
// this function. There is no lock: handlers run inside Step() on the main thread, which is also
// where the log is read.
std::vector<Delivered>& Log() {
    static std::vector<Delivered> log;
    return log;
}

// A missing key gives -1, which the range check on the thread number or the sequence comparison
// then turns into a failure.
int NumberEntry(CDS_Map* m, const char* key) {
    RValue k{};
    ZZCreateString(&k, key);
    CDS_MapEntry* e = m->Find(&k);
    FREE_RValue(&k);
    return e != nullptr ? static_cast<int>(e->m_value.val) : -1;
}

void OnEvent(CInstance*) {
    CDS_Map* m = GetDsMap(g_HTTP_AsyncLoad);
    ASSERT_NE(m, nullptr);
    // The map's index is kept, not its pointer, so the test can ask after the run whether that map
    // still exists.
    Log().push_back({NumberEntry(m, "t"), NumberEntry(m, "s"), g_HTTP_AsyncLoad});
}

class AsyncPostTest : public StepGameTest {};

TEST_F(AsyncPostTest, EventsPostedFromEightThreadsArriveOnceAndInOrder) {
    vqgame::GameWriter w;
    w.Header().rooms = {0};
    vqgame::AddObjects(w, {vqgame::Named("A")});
    vqgame::RoomSpec room;
    room.name = "rm_only";
    room.instances = {{.objectIndex = 0, .id = 100001}};
    room.creationOrder = {100001};
    vqgame::AddRoomChunk(w, {room});
    Log().clear();
    Begin(w, {{0, EVENT_OTHER, 70, OnEvent}});

    std::atomic<bool> go{false};
    std::vector<std::thread> posters;
    // Each thread copies its number t, since the loop variable moves on, but shares go by
    // reference. The threads spin until go is set, so that posting overlaps as much as possible.
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([t, &go] {
            while (!go.load()) std::this_thread::yield();
            for (int s = 0; s < kPerThread; ++s)
                CreateAsynEventWithDSMap(CreateDsMap(2, "t", double(t), nullptr, "s", double(s), nullptr), 70);
        });
    go.store(true);
    // The step limit turns a lost event into a failed count instead of an endless loop.
    for (int steps = 0; steps < 1000000 && Log().size() < size_t(kThreads * kPerThread); ++steps) ASSERT_TRUE(Step());
    for (std::thread& p : posters) p.join();
    // One more step after all posters have finished would bring out a second delivery, which would
    // push the log past 1600.
    ASSERT_TRUE(Step());

    ASSERT_EQ(Log().size(), size_t(kThreads * kPerThread));
    // next[t] is the sequence number expected from thread t. Threads may interleave freely, but
    // thread 3, say, must show 0, 1, 2 and so on without a gap or a repeat.
    std::vector<int> next(kThreads, 0);
    for (const Delivered& d : Log()) {
        ASSERT_GE(d.thread, 0);
        ASSERT_LT(d.thread, kThreads);
        EXPECT_EQ(d.seq, next[size_t(d.thread)]++) << "thread " << d.thread;
    }
    for (const Delivered& d : Log()) EXPECT_FALSE(DsMap_Exists(d.map)) << d.map;
    EXPECT_EQ(g_pHttpHead, nullptr);
}

}  // namespace
