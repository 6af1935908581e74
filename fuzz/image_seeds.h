// Seed inputs of the image targets: small images made in memory by the image
// libraries' own encoders and the test-data builder's writers.
#pragma once

#include "../tests/texture/image_fixtures.h"
#include "game_writer.h"
#include "texture_writer.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace fuzz_seeds {

using Bytes = std::vector<uint8_t>;

inline Bytes Gradient(int width, int height, int components) {
    Bytes out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c) out.push_back(static_cast<uint8_t>(x * 40 + y * 20 + c * 60));
    return out;
}

inline Bytes DDSImage(uint32_t fourcc, uint32_t dxgi, uint32_t mips, size_t payload) {
    Bytes b(fourcc == 0x30315844u ? 148 : 128, 0);
    auto put = [&](size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
    std::memcpy(b.data(), "DDS ", 4);
    put(4, 124);
    put(12, 8);
    put(16, 8);
    put(28, mips);
    put(76, 32);
    put(80, 4);
    put(84, fourcc);
    if (b.size() > 128) put(128, dxgi);
    for (size_t i = 0; i < payload; ++i) b.push_back(static_cast<uint8_t>(i * 7));
    return b;
}

// The encoded images, one per form the decoders read.
inline std::vector<Bytes> EncodedImages() {
    std::vector<Bytes> out;
    out.push_back(fixtures::EncodeRGBAPNG(4, 3, Gradient(4, 3, 4)));
    out.push_back(fixtures::EncodePNG(4, 2, PNG_COLOR_TYPE_PALETTE, 2, Bytes{0x1B, 0xE4},
                                      {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}}, Bytes{0, 128}));
    out.push_back(fixtures::EncodeJPEG(8, 8, 3, Gradient(8, 8, 3)));
    out.push_back(fixtures::EncodeJPEG(4, 4, 1, Gradient(4, 4, 1)));
    fixtures::GifImage frame{1, 0, 2, 2, {{7, 8, 9}, {0, 0, 0}}, Bytes{0, 1, 1, 0}, 1};
    out.push_back(fixtures::EncodeGIF(3, 3, {{10, 20, 30}, {40, 50, 60}}, {frame}));
    out.push_back(vqgame::EncodeQOI(Gradient(5, 3, 4), 5, 3));
    out.push_back(vqgame::EncodeQOI(Gradient(6, 2, 4), 6, 2, true));
    out.push_back(DDSImage(0x35545844u, 0, 1, 64));   // DXT5
    out.push_back(DDSImage(0x30315844u, 98, 2, 80));  // DX10 with BC7, two levels
    return out;
}

// Seeds of the decoder target: the form's selector byte, then the image.
inline std::vector<Bytes> DecoderSeeds() {
    const uint8_t selector[] = {0, 0x10, 1, 1, 2 | 0x10, 3, 3, 4, 4 | 0x10};
    std::vector<Bytes> out;
    const std::vector<Bytes> images = EncodedImages();
    for (size_t i = 0; i < images.size(); ++i) {
        Bytes seed = {selector[i]};
        seed.insert(seed.end(), images[i].begin(), images[i].end());
        out.push_back(seed);
    }
    return out;
}

// Seeds of the texture-chunk target: a game image with pages of every form
// and entries on them, its first two words replaced by the offsets of the
// page-entry and texture payloads.
inline std::vector<Bytes> TextureChunkSeeds() {
    std::vector<Bytes> out;
    const std::vector<Bytes> images = EncodedImages();
    std::vector<vqgame::TexturePageSpec> pages;
    for (const Bytes& image : images) pages.push_back({.data = image});
    pages.push_back({.mipCount = 0, .data = vqgame::EncodeRAW(Gradient(2, 2, 4), 2, 2), .groupIndex = 0});
    pages.push_back({.width = 16, .height = 8});  // data loaded later with its group
    std::vector<vqgame::PageEntrySpec> entries;
    for (size_t i = 0; i < pages.size(); ++i)
        entries.push_back({.w = 2, .h = 2, .cropWidth = 2, .cropHeight = 2, .originalWidth = 2,
                           .originalHeight = 2, .page = static_cast<int16_t>(i)});
    for (size_t split : {size_t{2}, pages.size()}) {
        vqgame::GameWriter w;
        vqgame::AddTexturePages(w, std::vector<vqgame::TexturePageSpec>(pages.begin(), pages.begin() + split),
                                std::vector<vqgame::PageEntrySpec>(entries.begin(), entries.begin() + split));
        vqgame::Image image = w.Build();
        image.PutU32(0, image.At("TPAG"));
        image.PutU32(4, image.At("TXTR"));
        out.push_back(image.bytes);
    }
    return out;
}

}  // namespace fuzz_seeds
