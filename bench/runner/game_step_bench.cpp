// Frames per second of the headless game step: a room of N instances, each
// running a small step event (x += 1), stepped frame after frame.
#include "game_writer.h"
#include "object_writer.h"
#include "room_writer.h"
#include "runner/command_line.h"
#include "runner/frame_loop.h"
#include "runner/game_state.h"
#include "runner/game_step.h"
#include "runner/room_transitions.h"
#include "core/run_state.h"
#include "runner/startup.h"
#include "core/timing_source.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Time advances only through Sleep, by the amount asked for, so the frame loop's waits return at
// once and the rate is not capped by the game's own speed.
class NoWaitClock final : public CFrameClock {
public:
    int64_t Now() override { return now; }
    void Sleep(int64_t micros) override { now += micros; }
    int64_t now = 1'000'000;
};

// The instance count is part of the file name along with the process id, so the games of 1000 and
// of 10000 instances get separate files. The caller removes the file.
std::string WriteGame(int instances) {
    vqgame::GameWriter w;
    vqgame::ObjectSpec mover = vqgame::Named("obj_mover");
    // The code is added to the writer first, and what AddCode returns is stored in the event. It
    // reads self.x, adds 1 and stores the sum, so an x of 5 is 6 after one frame; x keeps growing
    // over the whole run.
    mover.events.push_back({3, 0,
                            w.AddCode("vql_Object_obj_mover_Step_0",
                                      "push.v self.x\npush.i 1\nconv.i.v\nadd.v.v\npop.v.v self.x\nexit\n")});
    vqgame::AddObjects(w, {mover});
    vqgame::RoomSpec room;
    room.name = "rm_bench";
    for (int i = 0; i < instances; ++i) {
        // Fills rows of 640 one pixel apart: instance 1000 starts at (360, 1).
        room.instances.push_back({.x = i % 640, .y = i / 640, .objectIndex = 0, .id = 100001 + i});
        room.creationOrder.push_back(100001 + i);
    }
    vqgame::AddRoomChunk(w, {room});
    w.Header().rooms = {0};
    // The last id in use: 100001 + 999 = 101000 for 1000 instances.
    w.Header().maxInstanceId = 100000 + instances;
    const vqgame::Image image = w.Build();
    const std::string path = "/tmp/velqor_step_bench_" + std::to_string(getpid()) + "_" + std::to_string(instances) + ".ios";
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));
    return path;
}

void BM_HeadlessGameStep(benchmark::State& state) {
    const int instances = static_cast<int>(state.range(0));
    const std::string path = WriteGame(instances);
    NoWaitClock clock;
    // Kept so that it can be put back at the end; the local clock must not stay installed once
    // this function returns.
    CFrameClock* previous = Timing_SetFrameClock(&clock);
    SetCommandLine(("-game \"" + path + "\" -headless").c_str());
    iPad_Startup();
    if (!g_GameStarted) {
        state.SkipWithError("the game did not start");
    } else {
        iPad_Process();  // the first frame enters the main loop
        for (auto _ : state) iPad_Process();
        state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
        // Frames times instances: 2000 frames a second with 1000 instances are 2000000 steps a
        // second. The cast comes before the product, which is therefore worked out as a double.
        state.counters["instance_steps_per_s"] =
            benchmark::Counter(static_cast<double>(state.iterations()) * instances, benchmark::Counter::kIsRate);
    }
    iOSCleanUpForRestart();
    g_FirstRun = false;
    Timing_SetFrameClock(previous);
    // Runs on the failed start too, since that branch only skips the loop.
    std::remove(path.c_str());
}
BENCHMARK(BM_HeadlessGameStep)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
