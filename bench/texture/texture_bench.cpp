// Texture-page drawing into the batch against memcpy of the same 144 bytes per
// quad; QOI-style decoding and CPU mip generation against libpng decoding and
// memcpy of the same image. The device draws through the recorder with its call
// log off, so no GL driver work is measured.
#include "core/memory_manager.h"
#include "graphics/device.h"
#include "graphics/null/recording_gl.h"
#include "graphics/vertex_batch.h"
#include "texture/gl_texture.h"
#include "texture/image_decoders.h"
#include "texture/texture_table.h"
#include "texture/texture_upload.h"
#include "texture_writer.h"

#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// At six 24-byte vertices each, 10000 quads are 1,440,000 bytes per iteration.
constexpr int kQuads = 10000;
// Side of the square test image in pixels; at 4 bytes per pixel it holds 1,048,576 bytes. The
// gradients in ImagePixels are scaled to this size.
constexpr int kImage = 512;

// Runs its body once per process. It has to come before BenchEntry, which creates a texture.
void OpenRecorderDevice() {
    static bool open = false;
    if (open) return;
    InstallTextureHooks();
    g_GLRecorder.Reset();
    g_GLRecorder.record = false;
    Graphics_InstallBackend(&Recording_GLApi(), 1024, 768);
    g_DeviceWidth = 1024;
    g_DeviceHeight = 768;
    GR_D3D_Init(nullptr, 1024, 768, 0);
    open = true;
}

// The lambda runs on the first call only, so one texture serves every iteration and later calls
// cost no upload. The pointer refers to a static and stays valid until the process ends; callers
// must not free it.
ZZTPageEntry* BenchEntry() {
    static ZZTPageEntry entry = [] {
        // 64 x 64 x 4 is 16384 bytes of 0xFF, an opaque white texture.
        std::vector<uint8_t> pixels(64 * 64 * 4, 0xFF);
        const int32_t id = GR_Texture_Create_And_Fill(64, 64, pixels.data(), static_cast<int32_t>(pixels.size()), 6, 0x80);
        // The texture id is narrowed to 16 bits for the entry, so it must not exceed 32767.
        return ZZTPageEntry{4, 4, 16, 16, 1, 1, 16, 16, 18, 18, static_cast<int16_t>(id)};
    }();
    return &entry;
}

// Sprite-like draws of a page entry: position, scale and colour, no rotation.
void BM_PageEntryQuads(benchmark::State& state) {
    OpenRecorderDevice();
    ZZTPageEntry* entry = BenchEntry();
    for (auto _ : state) {
        for (int q = 0; q < kQuads; ++q)
            GR_Texture_Draw(entry, 8.0f, 8.0f, static_cast<float>(q & 1023), static_cast<float>(q >> 10), 1.0f, 1.0f,
                            0.0f, 0xFFFFFF, 1.0f);
        // Part of the timed work, so no iteration leaves its quads to the next.
        Graphics::Flush();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kQuads);
}
BENCHMARK(BM_PageEntryQuads);

// The reference: 144 bytes (six 24-byte vertices) copied per quad.
void BM_Memcpy144PerQuad(benchmark::State& state) {
    std::vector<uint8_t> source(static_cast<size_t>(kQuads) * 144, 1), target(source.size());
    for (auto _ : state) {
        // One 144-byte copy per quad, not one large copy of the whole buffer, so the reference has
        // the same per-quad step as the drawing loop.
        for (int q = 0; q < kQuads; ++q) std::memcpy(&target[static_cast<size_t>(q) * 144], &source[static_cast<size_t>(q) * 144], 144);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kQuads);
}
BENCHMARK(BM_Memcpy144PerQuad);

// A sprite-sheet-like image: flat areas, gradients and soft edges.
const std::vector<uint8_t>& ImagePixels() {
    // Built on first use and then shared by the QOI, PNG, mip and memcpy benchmarks, so they all
    // work on the same pixels.
    static std::vector<uint8_t> rgba = [] {
        std::vector<uint8_t> p(static_cast<size_t>(kImage) * kImage * 4);
        for (int y = 0; y < kImage; ++y)
            for (int x = 0; x < kImage; ++x) {
                // Rows are tightly packed: pixel (3, 2) starts at (2 * 512 + 3) * 4 = 4108.
                uint8_t* px = &p[(static_cast<size_t>(y) * kImage + x) * 4];
                // The image is cut into 64-pixel tiles, and a tile is flat when its column plus
                // row divides by 3: tile (1, 2) is flat, tile (0, 1) is a gradient.
                const bool flat = ((x / 64) + (y / 64)) % 3 == 0;
                px[0] = flat ? 40 : static_cast<uint8_t>(x / 2);
                px[1] = flat ? 90 : static_cast<uint8_t>(y / 2);
                // x + y reaches at most 1022, and 1022 / 4 = 255, so the value fits a byte; x / 2
                // and y / 2 also end at 255.
                px[2] = flat ? 200 : static_cast<uint8_t>((x + y) / 4);
                // Alpha falls from 255 to 192 across each gradient tile and jumps back at the next
                // tile edge.
                px[3] = flat ? 255 : static_cast<uint8_t>(255 - (x % 64));
            }
        return p;
    }();
    return rgba;
}

// libpng calls this for each piece of output. The io pointer is the vector handed to
// png_set_write_fn, and appending in call order rebuilds the file in memory.
void PngWrite(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

void BM_QOIDecode(benchmark::State& state) {
    // Encoding happens once, before the timed loop.
    const std::vector<uint8_t> qoi = vqgame::EncodeQOI(ImagePixels(), kImage, kImage);
    for (auto _ : state) {
        int32_t w, h;
        unsigned char* p = ReadQOIFFile(qoi.data(), static_cast<int32_t>(qoi.size()), &w, &h, false);
        benchmark::DoNotOptimize(p);
        // Freed in each iteration, so the time includes the release of the decoded image and
        // memory does not pile up.
        FreeQOIFFile(p);
    }
    state.SetBytesProcessed(state.iterations() * kImage * kImage * 4);
}
BENCHMARK(BM_QOIDecode);

// The PNG is written once into memory from the same pixels as the QOI image; only ReadPNGFile and
// FreePNGFile are timed.
void BM_PNGDecode(benchmark::State& state) {
    std::vector<uint8_t> png;
    png_structp w = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(w);
    png_set_write_fn(w, &png, PngWrite, nullptr);
    png_set_IHDR(w, info, kImage, kImage, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(w, info);
    // With no interlacing one pass over the rows, top to bottom, is enough.
    for (int y = 0; y < kImage; ++y)
        png_write_row(w, const_cast<uint8_t*>(ImagePixels().data() + static_cast<size_t>(y) * kImage * 4));
    png_write_end(w, nullptr);
    png_destroy_write_struct(&w, &info);
    for (auto _ : state) {
        int32_t width, height;
        unsigned char* p = ReadPNGFile(png.data(), static_cast<int32_t>(png.size()), &width, &height, false);
        benchmark::DoNotOptimize(p);
        FreePNGFile();
    }
    state.SetBytesProcessed(state.iterations() * kImage * kImage * 4);
}
BENCHMARK(BM_PNGDecode);

// Every mip level of the image down to 1 x 1, through the two work blocks.
void BM_CPUMips(benchmark::State& state) {
    const std::vector<uint8_t>& src = ImagePixels();
    // The largest level written is 256 x 256, so 262,144 bytes per block hold any level.
    std::vector<uint8_t> a(static_cast<size_t>(kImage / 2) * (kImage / 2) * 4), b(a.size());
    for (auto _ : state) {
        const uint8_t* from = src.data();
        uint8_t* to = a.data();
        int32_t w = kImage, h = kImage;
        // Runs until both sides are 1: from 512 that is nine levels, 256 down to 1.
        while (w > 1 || h > 1) {
            int32_t nw, nh;
            MakeMipLevel(from, w, h, to, &nw, &nh);
            from = to;
            // The blocks swap roles after each level, so a level is never read and written in the
            // same block: 256 goes to a, 128 to b, 64 to a. The shared source image is only read.
            to = to == a.data() ? b.data() : a.data();
            w = nw;
            h = nh;
        }
        benchmark::DoNotOptimize(from);
        benchmark::ClobberMemory();
    }
    // Counts the source image only, not the smaller levels, so the rate is per byte of input as in
    // the decoders.
    state.SetBytesProcessed(state.iterations() * kImage * kImage * 4);
}
BENCHMARK(BM_CPUMips);

void BM_MemcpyImage(benchmark::State& state) {
    const std::vector<uint8_t>& src = ImagePixels();
    std::vector<uint8_t> dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kImage * kImage * 4);
}
BENCHMARK(BM_MemcpyImage);

}  // namespace

