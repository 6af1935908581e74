// Frames per second of the headless room frame: 10,000 sprite instances over a
// 256 x 256-cell tilemap, drawn through the default camera. The frame is run
// once on the GL recorder (no GL work: what is left is the engine's own CPU
// work, vertex writing and sorting) and once on llvmpipe; the share of the
// llvmpipe frame that the recorder frame takes is the figure to keep down.
#include "game_writer.h"
#include "object_writer.h"
#include "room_writer.h"
#include "sprite_writer.h"
#include "texture_writer.h"

#include "core/run_state.h"
#include "core/timing_source.h"
#include "graphics/device.h"
#include "graphics/null/recording_gl.h"
#include "runner/command_line.h"
#include "runner/game_state.h"
#include "runner/headless_graphics.h"
#include "runner/startup.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

constexpr int kInstances = 10000;
// With 16-pixel tiles the room is 256 * 16 = 4096 pixels each way and the tilemap has 65536 cells.
constexpr int kCells = 256;

// A clock that moves only when someone sleeps on it. A sleep of 16000 adds 16000 to now and
// returns at once, so waiting between frames costs no real time. Code that polled Now() without
// sleeping would see time stand still.
class NoWaitClock final : public CFrameClock {
public:
    int64_t Now() override { return now; }
    void Sleep(int64_t micros) override { now += micros; }
    int64_t now = 1'000'000;
};

// Writes the whole game into one file and returns its path; RunFrames deletes it at the end. The
// process id in the name keeps two runs at the same time apart.
std::string WriteGame() {
    vqgame::GameWriter w;
    w.Header().width = 640;
    w.Header().height = 480;
    std::vector<uint8_t> px(64 * 64 * 4, 255);
    // Steps a pixel at a time and changes only its first byte; the other three stay 255. Pixel 63
    // starts at byte 252 and gets 252 % 251 = 1.
    for (size_t i = 0; i < px.size(); i += 4) px[i] = static_cast<uint8_t>(i % 251);
    vqgame::TexturePageSpec page;
    page.data = vqgame::EncodeQOI(px, 64, 64);
    vqgame::AddTexturePages(w, {page}, {{0, 0, 16, 16, 0, 0, 16, 16, 16, 16, 0}});
    vqgame::SpriteSpec s = vqgame::SpriteNamed("spr_dot", 16, 16);
    s.frames = {0};
    vqgame::AddSprites(w, {s});
    vqgame::TilesetSpec ts;
    ts.name = "ts_bench";
    ts.pageEntry = {0, 0, 64, 64, 0, 0, 64, 64, 64, 64, 0};
    ts.tileWidth = ts.tileHeight = 16;
    ts.borderX = ts.borderY = 0;
    ts.columns = 4;
    // Four columns of 16-pixel tiles fill the 64-pixel width, and 16 tiles make four rows, so the
    // tileset covers the whole 64 x 64 page entry.
    ts.tileCount = 16;
    for (uint32_t t = 0; t < 16; ++t) ts.frames.push_back(t);
    vqgame::AddTilesetChunk(w, {ts});
    vqgame::ObjectSpec dot = vqgame::Named("obj_dot");
    dot.sprite = 0;
    vqgame::AddObjects(w, {dot});
    vqgame::RoomSpec room;
    room.name = "rm_bench";
    room.width = kCells * 16, room.height = kCells * 16;
    vqgame::LayerSpec instances;
    instances.name = "Instances", instances.id = 1, instances.type = 2, instances.depth = 0;
    for (int i = 0; i < kInstances; ++i) {
        // The remainders keep every instance inside the 640 x 480 size set in the header: instance
        // 20 lands at (740 % 640, 1060 % 480) = (100, 100). Positions repeat after 1920 instances,
        // so sprites overlap. The same id goes into the room's instances, its creation order and
        // the layer, and the three lists have to agree.
        room.instances.push_back({.x = (i * 37) % 640, .y = (i * 53) % 480, .objectIndex = 0, .id = 100001 + i});
        room.creationOrder.push_back(100001 + i);
        instances.instances.push_back(100001 + i);
    }
    vqgame::LayerSpec tiles;
    tiles.name = "Tiles", tiles.id = 2, tiles.type = 4, tiles.depth = 100;
    tiles.tileset = 0, tiles.width = kCells, tiles.height = kCells;
    std::vector<uint32_t> cells(kCells * kCells);
    // The low part runs from 1 to 15 and is never 0; every third cell also has bit 28 set. Cell 0
    // gives 1 with the bit, cell 16 gives 2 without it.
    for (size_t i = 0; i < cells.size(); ++i) cells[i] = static_cast<uint32_t>(1 + i % 15) | (i % 3 == 0 ? 1u << 28 : 0);
    tiles.cellStream = vqgame::EncodeTilemapCells(cells);
    room.layerList = {instances, tiles};
    vqgame::AddRoomChunk(w, {room});
    w.Header().rooms = {0};
    // Equals the highest id given out above: 100001 + 9999 = 110000.
    w.Header().maxInstanceId = 100000 + kInstances;
    const vqgame::Image image = w.Build();
    const std::string path = "/tmp/velqor_room_bench_" + std::to_string(getpid()) + ".ios";
    // The stream is closed as the function returns, so the file is complete before the game is
    // started from it.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));
    return path;
}

// Carries the recorder's seconds per frame over to the llvmpipe run. It stays 0 if the recorder
// benchmark has not run, and the share is then left out.
double s_recorderFrameSeconds = 0;

void RunFrames(benchmark::State& state, bool recorder) {
    const std::string path = WriteGame();
    NoWaitClock clock;
    // The clock is a local object, so the one in use before is kept and put back before this
    // function returns.
    CFrameClock* previous = Timing_SetFrameClock(&clock);
    if (recorder) {
        g_GLRecorder.Reset();
        g_GLRecorder.record = false;
        // Installed before startup, which needs a backend in place for the check below to pass.
        // The llvmpipe run installs none here and depends on startup to bring one.
        Graphics_InstallBackend(&Recording_GLApi(), 640, 480);
    }
    SetCommandLine(("-game \"" + path + "\" -headless").c_str());
    iPad_Startup();
    // A failed start skips the timed loop but still goes through the cleanup below, so the clock
    // and the file are not left behind.
    if (!g_GameStarted || !Graphics_HasBackend()) {
        state.SkipWithError("the game did not start with a GL backend");
    } else {
        // One frame is run ahead of the timing, so work done only on the first frame stays out of
        // the figures.
        iPad_Process();
        // Timed by hand as well, because the share needs seconds per frame as a plain number while
        // the function still runs. The benchmark library may call this function several times with
        // growing iteration counts; the last call's value is the one kept.
        const auto start = std::chrono::steady_clock::now();
        for (auto _ : state) iPad_Process();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double perFrame = seconds / static_cast<double>(state.iterations());
        state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
        if (recorder) {
            s_recorderFrameSeconds = perFrame;
        } else if (s_recorderFrameSeconds > 0) {
            // With 2 ms a frame on the recorder and 8 ms on llvmpipe this is 0.25.
            state.counters["cpu_share_outside_gl"] = s_recorderFrameSeconds / perFrame;
        }
    }
    iOSCleanUpForRestart();
    g_FirstRun = false;
    // Taken out only where it was put in, and after the cleanup, which so still runs with the
    // backend it was started with.
    if (recorder) Graphics_InstallBackend(nullptr, 0, 0);
    Timing_SetFrameClock(previous);
    std::remove(path.c_str());
}

// The engine's own work: the same frame on the recorder.
void BM_RoomFrame_Recorder(benchmark::State& state) { RunFrames(state, true); }
// Registered ahead of the llvmpipe benchmark because that one reads the figure this one stores.
BENCHMARK(BM_RoomFrame_Recorder)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The frame on llvmpipe (informational).
void BM_RoomFrame_Llvmpipe(benchmark::State& state) { RunFrames(state, false); }
BENCHMARK(BM_RoomFrame_Llvmpipe)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
