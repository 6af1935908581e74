// The vertex batch: textured quads (6 vertices of 24 bytes) written through
// Graphics::AllocVerts against memcpy of the same bytes in the same run, and the
// draw calls a frame of 10,000 sprites over 4 textures costs.
//
// The device draws through the recorder with its call log off, so the figures
// are the batch's own work (reservation, vertex writing, breaking and flushing)
// and not a GL driver's.
#include "graphics/device.h"
#include "graphics/null/recording_gl.h"
#include "graphics/vertex_batch.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct Vertex24 {
    float x, y, z;
    uint32_t colour;
    float u, v;
};

constexpr int kQuads = 10000;

void OpenRecorderDevice() {
    static bool open = false;
    if (open) return;
    g_GLRecorder.Reset();
    g_GLRecorder.record = false;
    Graphics_InstallBackend(&Recording_GLApi(), 1024, 768);
    g_DeviceWidth = 1024;
    g_DeviceHeight = 768;
    GR_D3D_Init(nullptr, 1024, 768, 0);
    open = true;
}

// The quad a sprite writes: its six corners from a position and a size.
inline void WriteQuad(Vertex24* v, float x, float y, float w, float h, uint32_t colour) {
    const float x1 = x + w, y1 = y + h;
    v[0] = {x, y, 0.0f, colour, 0.0f, 0.0f};
    v[1] = {x1, y, 0.0f, colour, 1.0f, 0.0f};
    v[2] = {x, y1, 0.0f, colour, 0.0f, 1.0f};
    v[3] = {x1, y, 0.0f, colour, 1.0f, 0.0f};
    v[4] = {x1, y1, 0.0f, colour, 1.0f, 1.0f};
    v[5] = {x, y1, 0.0f, colour, 0.0f, 1.0f};
}

// The quads of a frame, built once: both benchmarks move exactly these bytes.
const std::vector<Vertex24>& FrameQuads() {
    static std::vector<Vertex24> quads = [] {
        std::vector<Vertex24> built(static_cast<size_t>(kQuads) * 6);
        for (int q = 0; q < kQuads; ++q)
            WriteQuad(&built[static_cast<size_t>(q) * 6], static_cast<float>(q & 1023), static_cast<float>(q >> 10),
                      16.0f, 16.0f, 0xFFFFFFFFu);
        return built;
    }();
    return quads;
}

// Each quad reserved in the batch and its six vertices written there; one
// flush a frame.
void BM_BatchTexturedQuads(benchmark::State& state) {
    OpenRecorderDevice();
    const std::vector<Vertex24>& source = FrameQuads();
    int texture = 0;
    for (auto _ : state) {
        for (int q = 0; q < kQuads; ++q) {
            void* v = Graphics::AllocVerts(ePrimType_TriangleList, &texture, 24, 6);
            std::memcpy(v, &source[static_cast<size_t>(q) * 6], 6 * sizeof(Vertex24));
        }
        Graphics::Flush();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kQuads * 6);
    state.SetBytesProcessed(state.iterations() * kQuads * 6 * static_cast<int64_t>(sizeof(Vertex24)));
}
BENCHMARK(BM_BatchTexturedQuads);

// The reference: the same quads copied one block per quad into a plain buffer.
void BM_MemcpyTexturedQuads(benchmark::State& state) {
    const std::vector<Vertex24>& source = FrameQuads();
    std::vector<Vertex24> target(source.size());
    for (auto _ : state) {
        for (int q = 0; q < kQuads; ++q)
            std::memcpy(&target[static_cast<size_t>(q) * 6], &source[static_cast<size_t>(q) * 6], 6 * sizeof(Vertex24));
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kQuads * 6);
    state.SetBytesProcessed(state.iterations() * kQuads * 6 * static_cast<int64_t>(sizeof(Vertex24)));
}
BENCHMARK(BM_MemcpyTexturedQuads);

// 10,000 sprites over 4 textures; the argument is how many sprites in a row
// share a texture (1: every sprite changes texture, 2500: drawn by texture).
void BM_MixedSpritesDrawCalls(benchmark::State& state) {
    OpenRecorderDevice();
    const int run = static_cast<int>(state.range(0));
    int textures[4] = {};
    int64_t draws = 0, frames = 0;
    for (auto _ : state) {
        const int64_t before = g_GLRecorder.drawCount;
        for (int s = 0; s < kQuads; ++s) {
            void* texture = &textures[(s / run) % 4];
            auto* v = static_cast<Vertex24*>(Graphics::AllocVerts(ePrimType_TriangleList, texture, 24, 6));
            WriteQuad(v, static_cast<float>(s & 1023), static_cast<float>(s >> 10), 16.0f, 16.0f, 0xFFFFFFFFu);
        }
        Graphics::Flush();
        draws += g_GLRecorder.drawCount - before;
        ++frames;
    }
    state.counters["draws_per_frame"] = static_cast<double>(draws) / static_cast<double>(frames);
}
BENCHMARK(BM_MixedSpritesDrawCalls)->Arg(1)->Arg(25)->Arg(2500);

}  // namespace
