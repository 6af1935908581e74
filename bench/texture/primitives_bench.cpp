// Primitive drawing into the vertex batch: vertices per second for filled
// rectangles (6 vertices of 24 bytes), lines (2 of 16 bytes) and a user-built
// triangle strip (24 bytes each), each against memcpy of the same number of
// bytes in the same run.
//
// The device draws through the recorder with its call log off, so the figures
// are the primitives' and the batch's own work, not a GL driver's.
#include "graphics/device.h"
#include "graphics/graphics_state.h"
#include "graphics/null/recording_gl.h"
#include "graphics/vertex_batch.h"
#include "texture/gl_texture.h"
#include "texture/primitives.h"
#include "texture/texture_table.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Spread as x = i & 1023 and y = i >> 10, 10000 shapes cover ten rows of the 1024-wide target: the
// last one, i = 9999, lands at x = 783, y = 9.
constexpr int kShapes = 10000;
constexpr int kStripVertices = 1000;

// The static flag makes the setup run once per process, however often the benchmark library enters
// the functions that call it. Logging is switched off before the backend goes in, so the device
// start-up is not logged either. The size 1024 x 768 is written out in three places that must
// agree.
void OpenRecorderDevice() {
    static bool open = false;
    if (open) return;
    g_GLRecorder.Reset();
    g_GLRecorder.record = false;
    InstallTextureHooks();
    GR_Texture_Init();
    Graphics_InstallBackend(&Recording_GLApi(), 1024, 768);
    g_DeviceWidth = 1024;
    g_DeviceHeight = 768;
    GR_D3D_Init(nullptr, 1024, 768, 0);
    Draw_Color = 0xFFFFFFFFu;
    open = true;
}

// Both buffers are allocated before the timed loop, so only the copy is measured. DoNotOptimize
// and ClobberMemory make the compiler treat the copied bytes as used; without them it could drop
// the memcpy.
void Memcpy(benchmark::State& state, int64_t bytesPerIteration, int64_t vertices) {
    std::vector<uint8_t> from(static_cast<size_t>(bytesPerIteration), 1), to(static_cast<size_t>(bytesPerIteration));
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * vertices);
    state.SetBytesProcessed(state.iterations() * bytesPerIteration);
}

void BM_PrimitiveRectangles(benchmark::State& state) {
    OpenRecorderDevice();
    for (auto _ : state) {
        for (int i = 0; i < kShapes; ++i) {
            const float x = static_cast<float>(i & 1023), y = static_cast<float>(i >> 10);
            GR_Draw_Rectangle_Ext(x, y, x + 8.5f, y + 8.5f, 0xFF, 0xFF00, 0xFF0000, 0xFFFFFF, false);
        }
        // Flushing inside the timed loop charges each iteration for its own vertices and leaves
        // none queued for the next.
        Graphics::Flush();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kShapes * 6);
    // 10000 x 6 x 24 is 1,440,000 bytes per iteration, the amount BM_MemcpyRectangleBytes copies,
    // so the two rates compare directly.
    state.SetBytesProcessed(state.iterations() * kShapes * 6 * 24);
}
BENCHMARK(BM_PrimitiveRectangles);

void BM_MemcpyRectangleBytes(benchmark::State& state) { Memcpy(state, int64_t{kShapes} * 6 * 24, int64_t{kShapes} * 6); }
BENCHMARK(BM_MemcpyRectangleBytes);

void BM_PrimitiveLines(benchmark::State& state) {
    OpenRecorderDevice();
    for (auto _ : state) {
        for (int i = 0; i < kShapes; ++i) {
            const float x = static_cast<float>(i & 1023), y = static_cast<float>(i >> 10);
            GR_Draw_Line(x, y, x + 10.0f, y + 3.0f);
        }
        Graphics::Flush();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kShapes * 2);
    // 10000 lines come to 20,000 vertices and 320,000 bytes per iteration.
    state.SetBytesProcessed(state.iterations() * kShapes * 2 * 16);
}
BENCHMARK(BM_PrimitiveLines);

void BM_MemcpyLineBytes(benchmark::State& state) { Memcpy(state, int64_t{kShapes} * 2 * 16, int64_t{kShapes} * 2); }
BENCHMARK(BM_MemcpyLineBytes);

void BM_PrimitiveUserStrip(benchmark::State& state) {
    OpenRecorderDevice();
    for (auto _ : state) {
        for (int s = 0; s < 10; ++s) {
            GR_Draw_Primitive_Begin(ePrimType_TriangleStrip, -1);
            // y alternates between 0 and 8, so the strip zigzags through (0,0), (1,8), (2,0) and
            // its 1000 vertices span 998 triangles with area.
            for (int i = 0; i < kStripVertices; ++i)
                GR_Draw_Vertex_Color(static_cast<float>(i), static_cast<float>(i & 1) * 8.0f, 0xFF8040, 1.0f);
            GR_Draw_Primitive_End();
        }
        Graphics::Flush();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 10 * kStripVertices);
    state.SetBytesProcessed(state.iterations() * 10 * kStripVertices * 24);
}
BENCHMARK(BM_PrimitiveUserStrip);

// Ten strips of 1000 vertices are 240,000 bytes; the 10 must follow the strip count in
// BM_PrimitiveUserStrip.
void BM_MemcpyStripBytes(benchmark::State& state) {
    Memcpy(state, int64_t{10} * kStripVertices * 24, int64_t{10} * kStripVertices);
}
BENCHMARK(BM_MemcpyStripBytes);

}  // namespace
