// The built-in image disk: images that are part of the program itself, not of
// the game data. A table {i32 count; count x {u32 size, i32 offset}} followed by
// the images, each on a 128-byte boundary from the table's start:
//   0        raw 64 x 64 (unused)
//   1..14    raw 64 x 64, the particle shapes (image k + 1 for shape k)
//   15       raw 256 x 128, the debug overlay's font
//   16       PNG, the mouse cursor
// Raw images are "RAW ", u32 width, u32 height, u32 0, then 4-byte pixels.
#pragma once

#include <cstddef>
#include <cstdint>

struct Texture;

namespace RomDisk {
constexpr int32_t kImageCount = 17;
constexpr int32_t kFontImage = 15;
constexpr int32_t kCursorImage = 16;
constexpr uint32_t kCursorPngSize = 3018;

extern const uint8_t* ms_pRomDiskBase;
extern size_t ms_nRomDiskSize;

// Makes the table ready (drawn once per process) and records its address and the
// sum of its image sizes.
void Init();
// The image's bytes and size; null / 0 for an index outside the table.
const uint8_t* ImageData(int32_t index, uint32_t* size);
// A texture made from the image; an index outside the table passes no data.
Texture* LoadTexture(int32_t index);
// True when the address lies inside the table or its images (up to the end of
// the last image).
bool MemoryInRomDisk(const void* address);
}  // namespace RomDisk
