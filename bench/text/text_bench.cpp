// Text into the batch and glyphs into the cache. Cached glyphs drawn per second
// (a line of 10,000 glyphs whose cells are all resident) against memcpy of 144
// bytes a glyph in the same run; and the first render of a glyph into the
// cache (load, render, copy into the cell, upload) against FreeType's own
// FT_Load_Glyph and FT_Render_Glyph of the same glyphs. The device draws
// through the recorder with its call log off, so no GL work is measured.
#include "core/memory_manager.h"
#include "graphics/device.h"
#include "graphics/null/recording_gl.h"
#include "graphics/vertex_batch.h"
#include "sprite/fonts.h"
#include "texture/gl_texture.h"
#include "texture/texture_table.h"

#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int kGlyphs = 10000;
constexpr const char* kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::string FontBytes() {
    std::ifstream in(kFontFile, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void OpenDevice() {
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
    Font_Init();
    open = true;
}

// A run-time font of DejaVu Sans at 16 points (null when the file is missing).
CFontVQ* MakeFont() {
    const std::string bytes = FontBytes();
    if (bytes.empty()) return nullptr;
    auto* block = static_cast<uint8_t*>(MemoryManager::Alloc(bytes.size() + 1, __FILE__, __LINE__, false));
    std::memcpy(block, bytes.data(), bytes.size());
    auto* font = new CFontVQ();
    font->m_size = 16.0f;
    font->m_first = 0;
    font->m_last = 255;
    font->m_antialias = 3;
    if (!font->CreateFromMemory(block, bytes.size())) {
        delete font;
        return nullptr;
    }
    return font;
}

// The 64 printable characters the benchmarks draw and render.
std::vector<uint32_t> Codes() {
    std::vector<uint32_t> codes;
    for (uint32_t c = 'A'; c <= 'Z'; ++c) codes.push_back(c);
    for (uint32_t c = 'a'; c <= 'z'; ++c) codes.push_back(c);
    for (uint32_t c = '0'; c <= '9'; ++c) codes.push_back(c);
    codes.push_back('.');
    codes.push_back(',');
    return codes;
}

void BM_DrawCachedGlyphs(benchmark::State& state) {
    OpenDevice();
    static CFontVQ* font = MakeFont();
    if (font == nullptr) {
        state.SkipWithError("font file missing");
        return;
    }
    const std::vector<uint32_t> codes = Codes();
    std::vector<uint32_t> line(kGlyphs + 1, 0);
    for (int i = 0; i < kGlyphs; ++i) line[static_cast<size_t>(i)] = codes[static_cast<size_t>(i) % codes.size()];
    for (uint32_t c : codes) font->GetGlyph(static_cast<int32_t>(c), true);  // all resident
    for (auto _ : state) {
        // Lines of 100 glyphs down the view, so the quads stay on screen.
        for (int row = 0; row < kGlyphs / 100; ++row) {
            const uint32_t saved = line[static_cast<size_t>(row + 1) * 100];
            line[static_cast<size_t>(row + 1) * 100] = 0;
            font->Draw_String(0.0f, static_cast<float>(row % 40) * 19.0f, &line[static_cast<size_t>(row) * 100], 0xFFFFFF, 1.0f);
            line[static_cast<size_t>(row + 1) * 100] = saved;
        }
        Graphics::Flush();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kGlyphs);
    state.SetBytesProcessed(state.iterations() * kGlyphs * 144);
}
BENCHMARK(BM_DrawCachedGlyphs);

// The reference: 144 bytes a glyph copied into a plain buffer.
void BM_MemcpyGlyphQuads(benchmark::State& state) {
    std::vector<uint8_t> source(static_cast<size_t>(kGlyphs) * 144, 0x5A), target(source.size());
    for (auto _ : state) {
        for (int i = 0; i < kGlyphs; ++i)
            std::memcpy(&target[static_cast<size_t>(i) * 144], &source[static_cast<size_t>(i) * 144], 144);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kGlyphs);
    state.SetBytesProcessed(state.iterations() * kGlyphs * 144);
}
BENCHMARK(BM_MemcpyGlyphQuads);

void BM_FirstRenderIntoCache(benchmark::State& state) {
    OpenDevice();
    static CFontVQ* font = MakeFont();
    if (font == nullptr) {
        state.SkipWithError("font file missing");
        return;
    }
    const std::vector<uint32_t> codes = Codes();
    for (uint32_t c : codes) font->GetGlyph(static_cast<int32_t>(c), true);  // cells laid out for the largest
    for (auto _ : state) {
        state.PauseTiming();
        font->m_cache.RebuildCells();  // every glyph out of the cache
        state.ResumeTiming();
        for (uint32_t c : codes) benchmark::DoNotOptimize(font->GetGlyph(static_cast<int32_t>(c), true));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(codes.size()));
}
BENCHMARK(BM_FirstRenderIntoCache);

// The reference: FreeType loading and rendering the same glyphs at the same size.
void BM_RawFreeTypeLoadRender(benchmark::State& state) {
    const std::string bytes = FontBytes();
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    if (bytes.empty() || FT_Init_FreeType(&lib) != 0 ||
        FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(bytes.data()), static_cast<FT_Long>(bytes.size()), 0, &face) != 0) {
        state.SkipWithError("font file missing");
        return;
    }
    FT_Set_Char_Size(face, 0, 16 * 64, 96, 96);
    const std::vector<uint32_t> codes = Codes();
    for (auto _ : state) {
        for (uint32_t c : codes) {
            FT_Load_Glyph(face, FT_Get_Char_Index(face, c), FT_LOAD_DEFAULT);
            FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
            benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(codes.size()));
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
}
BENCHMARK(BM_RawFreeTypeLoadRender);

}  // namespace
