// Sprite drawing into the batch: a frame of 10,000 draw_sprite calls (the
// built-in with its arguments read, the frame chosen, the draw culled and the
// quad written) and of 10,000 frame draws with scale, rotation and colour (at
// many angles, and all at one angle), against memcpy of the same 10,000 x 144 bytes in the same run. The device
// draws through the recorder with its call log off, so no GL work is measured.
#include "core/memory_manager.h"
#include "core/ref_names.h"
#include "core/value.h"
#include "graphics/device.h"
#include "graphics/null/recording_gl.h"
#include "graphics/vertex_batch.h"
#include "sprite/sprite_builtins.h"
#include "sprite/sprites.h"
#include "texture/gl_texture.h"
#include "texture/texture_table.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr int kSprites = 10000;

// A sprite of four 16 x 16 frames on one page, in slot 0 of the table.
void OpenDeviceWithSprite() {
    static bool open = false;
    if (open) return;
    InstallTextureHooks();
    g_GLRecorder.Reset();
    g_GLRecorder.record = false;
    Graphics_InstallBackend(&Recording_GLApi(), 1024, 768);
    g_DeviceWidth = 1024;
    g_DeviceHeight = 768;
    GR_D3D_Init(nullptr, 1024, 768, 0);
    GR_Texture_Init();
    std::vector<uint8_t> pixels(64 * 16 * 4, 0xFF);
    const int32_t id = GR_Texture_Create_And_Fill(64, 16, pixels.data(), static_cast<int32_t>(pixels.size()), 6, 0x80);
    static ZZTPageEntry entries[4];
    auto* s = new CSprite();
    s->SetFrameCount(4);
    s->m_width = s->m_height = 16;
    s->m_xOrigin = s->m_yOrigin = 8;
    s->m_ppTPE = static_cast<ZZTPageEntry**>(VQ_ALLOC(4 * sizeof(ZZTPageEntry*), true));
    for (int16_t f = 0; f < 4; ++f) {
        entries[f] = ZZTPageEntry{static_cast<int16_t>(16 * f), 0, 16, 16, 0, 0, 16, 16, 16, 16, static_cast<int16_t>(id)};
        s->m_ppTPE[f] = &entries[f];
    }
    s->m_numTPE = 4;
    s->ComputeCullRadius();
    Sprite_Put(0, s, "spr_bench");
    open = true;
}

RValue Real(double d) {
    RValue v{};
    v.val = d;
    v.kind = VALUE_REAL;
    return v;
}

// Positions spread over the 1024 x 768 view, all on screen.
float X(int i) { return static_cast<float>(8 + (i * 37) % 1000); }
float Y(int i) { return static_cast<float>(8 + (i * 53) % 750); }

void BM_DrawSpriteBuiltin(benchmark::State& state) {
    OpenDeviceWithSprite();
    std::vector<RValue> args(static_cast<size_t>(kSprites) * 4);
    for (int i = 0; i < kSprites; ++i) {
        RValue* a = &args[static_cast<size_t>(i) * 4];
        a[0].v64 = MakeRef(REFID_SPRITE, 0);
        a[0].flags = 0;
        a[0].kind = VALUE_REF;
        a[1] = Real(i & 3);
        a[2] = Real(X(i));
        a[3] = Real(Y(i));
    }
    for (auto _ : state) {
        for (int i = 0; i < kSprites; ++i) {
            RValue result{};
            F_DrawSprite(result, nullptr, nullptr, 4, &args[static_cast<size_t>(i) * 4]);
        }
        Graphics::Flush();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSprites);
    state.SetBytesProcessed(state.iterations() * kSprites * 144);
}
BENCHMARK(BM_DrawSpriteBuiltin);

void BM_DrawSpriteExtFrames(benchmark::State& state) {
    OpenDeviceWithSprite();
    CSprite* s = Sprite_Data(0);
    for (auto _ : state) {
        for (int i = 0; i < kSprites; ++i)
            s->Draw(static_cast<float>(i & 3), X(i), Y(i), 1.5f, 1.5f, static_cast<float>(i % 360), 0x80FF80, 0.75f);
        Graphics::Flush();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSprites);
    state.SetBytesProcessed(state.iterations() * kSprites * 144);
}
BENCHMARK(BM_DrawSpriteExtFrames);

// The same frame draws all turned by one angle, as a program that turns a whole
// crowd of sprites together draws them.
void BM_DrawSpriteExtOneAngle(benchmark::State& state) {
    OpenDeviceWithSprite();
    CSprite* s = Sprite_Data(0);
    for (auto _ : state) {
        for (int i = 0; i < kSprites; ++i)
            s->Draw(static_cast<float>(i & 3), X(i), Y(i), 1.5f, 1.5f, 30.0f, 0x80FF80, 0.75f);
        Graphics::Flush();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSprites);
    state.SetBytesProcessed(state.iterations() * kSprites * 144);
}
BENCHMARK(BM_DrawSpriteExtOneAngle);

// The reference: 144 bytes a sprite copied into a plain buffer.
void BM_MemcpySpriteQuads(benchmark::State& state) {
    std::vector<uint8_t> source(static_cast<size_t>(kSprites) * 144, 0x5A), target(source.size());
    for (auto _ : state) {
        for (int i = 0; i < kSprites; ++i)
            std::memcpy(&target[static_cast<size_t>(i) * 144], &source[static_cast<size_t>(i) * 144], 144);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSprites);
    state.SetBytesProcessed(state.iterations() * kSprites * 144);
}
BENCHMARK(BM_MemcpySpriteQuads);

}  // namespace
