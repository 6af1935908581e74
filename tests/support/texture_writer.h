// Texture pages (TXTR), texture-page entries (TPAG) and the engine's own image
// forms for the test-data builder.
//
//   vqgame::TexturePageSpec page;
//   page.data = vqgame::EncodeQOI(pixels, 16, 16);
//   vqgame::PageEntrySpec entry{.x = 0, .y = 0, .w = 8, .h = 8, .cropWidth = 8, .cropHeight = 8,
//                               .originalWidth = 8, .originalHeight = 8, .page = 0};
//   vqgame::AddTexturePages(writer, {page}, {entry});
#pragma once

#include "game_writer.h"

#include <cstdint>
#include <vector>

namespace vqgame {

struct TexturePageSpec {
    uint32_t flags = 0;
    uint32_t mipCount = 0;
    // The encoded image; empty: the data offset is 0 (loaded later with its group).
    std::vector<uint8_t> data;
    uint32_t width = 0, height = 0;  // used when there is no data
    uint32_t groupIndex = 0;
};

struct PageEntrySpec {
    int16_t x = 0, y = 0, w = 0, h = 0;
    int16_t xOffset = 0, yOffset = 0;
    int16_t cropWidth = 0, cropHeight = 0;
    int16_t originalWidth = 0, originalHeight = 0;
    int16_t page = 0;
};

// The TPAG chunk then the TXTR chunk. Labels: "tpag:<n>" each entry,
// "txtr:<n>" each texture record, "txtr:<n>:data" each image.
void AddTexturePages(GameWriter& writer, const std::vector<TexturePageSpec>& pages,
                     const std::vector<PageEntrySpec>& entries);

// RGBA8 pixels (R, G, B, A bytes) as the engine's QOI-style image: "fioq" plain,
// or "2zoq" with the plain image packed by bzip2.
std::vector<uint8_t> EncodeQOI(const std::vector<uint8_t>& rgba, uint16_t width, uint16_t height, bool packed = false);
// The engine's raw image: "RAW " header and RGBA8 pixels (kind 0) or 16-bit
// RGBA4444 words (kind 1).
std::vector<uint8_t> EncodeRAW(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height, uint32_t kind = 0);

}  // namespace vqgame
