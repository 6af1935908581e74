#include "runner/rom_disk.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "texture/gl_texture.h"
#include "sprite/particles.h"

namespace RomDisk {
const uint8_t* ms_pRomDiskBase = nullptr;
size_t ms_nRomDiskSize = 0;
}  // namespace RomDisk

namespace {
// The bytes from the table's start to the end of its last image. The images lie
// on 128-byte boundaries after the table, so this reaches further than the sum
// of their sizes, and an address in the last image's tail is still the disk's.
size_t g_RomDiskExtent = 0;
}  // namespace

namespace {

constexpr uint32_t kRawHeader = 16;
constexpr uint32_t kShapeSize = kRawHeader + 64 * 64 * 4;     // 16 400
constexpr uint32_t kFontSize = kRawHeader + 256 * 128 * 4;    // 131 088
constexpr uint32_t Align128(uint32_t n) { return (n + 127) & ~127u; }
constexpr uint32_t kTableBytes = Align128(4 + 8 * RomDisk::kImageCount);
constexpr uint32_t kDiskBytes =
    kTableBytes + 15 * Align128(kShapeSize) + Align128(kFontSize) + Align128(RomDisk::kCursorPngSize);

alignas(128) uint8_t g_RomDisk[kDiskBytes];

void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void PutRawHeader(uint8_t* p, uint32_t w, uint32_t h) {
    std::memcpy(p, "RAW ", 4);
    PutU32(p + 4, w);
    PutU32(p + 8, h);
    PutU32(p + 12, 0);
}

float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// Coverage 0..1 of shape k at pixel (x, y) of a 64 x 64 image; the colour is white.
float ShapeAlpha(int shape, int x, int y) {
    const float fx = (static_cast<float>(x) + 0.5f - 32.0f) / 32.0f;
    const float fy = (static_cast<float>(y) + 0.5f - 32.0f) / 32.0f;
    const float r = std::sqrt(fx * fx + fy * fy);
    const float a = std::atan2(fy, fx);
    const auto hash = [](int px, int py, int seed) {
        uint32_t h = static_cast<uint32_t>(px) * 374761393u + static_cast<uint32_t>(py) * 668265263u +
                     static_cast<uint32_t>(seed) * 2246822519u;
        h = (h ^ (h >> 13)) * 1274126177u;
        return static_cast<float>((h ^ (h >> 16)) & 0xFFFF) / 65535.0f;
    };
    switch (shape) {
        case 0: return (x >= 31 && x <= 32 && y >= 31 && y <= 32) ? 1.0f : 0.0f;          // pixel
        case 1: return Clamp01((1.0f - r) * 16.0f);                                           // disk
        case 2: return (std::fabs(fx) < 0.9f && std::fabs(fy) < 0.9f) ? 1.0f : 0.0f;         // square
        case 3: return std::fabs(fy) < 0.08f && std::fabs(fx) < 0.95f ? 1.0f : 0.0f;         // line
        case 4: {                                                                             // star
            const float edge = 0.35f + 0.6f * std::pow(std::fabs(std::cos(2.5f * a)), 6.0f);
            return Clamp01((edge - r) * 12.0f);
        }
        case 5: return Clamp01(1.0f - std::fabs(r - 0.85f) * 14.0f);                         // circle
        case 6: return Clamp01(1.0f - std::fabs(r - 0.7f) * 5.0f);                           // ring
        case 7: return Clamp01(1.0f - r * r);                                                  // sphere
        case 8: return Clamp01(std::pow(Clamp01(1.0f - r), 3.0f) +                          // flare
                               Clamp01(0.05f - std::fabs(fx) * std::fabs(fy)) * 8.0f * Clamp01(1.0f - r));
        case 9: return Clamp01((0.06f - std::min(std::fabs(fx), std::fabs(fy))) * 10.0f) * Clamp01(1.0f - r);  // spark
        case 10: return Clamp01((1.0f - r) * (0.6f + 0.4f * hash(x / 4, y / 4, 10)) * 1.5f);  // explosion
        case 11: return Clamp01((1.0f - r) * (0.5f + 0.5f * hash(x / 8, y / 8, 11)));         // cloud
        case 12: return Clamp01((1.0f - r) * (0.3f + 0.4f * hash(x / 6, y / 6, 12)));         // smoke
        case 13: {                                                                            // snow
            const float arm = std::fabs(std::sin(3.0f * a));
            return r < 0.95f && (arm < 0.12f || r < 0.15f) ? 1.0f : 0.0f;
        }
        default: return 0.0f;
    }
}

void DrawShape(uint8_t* image, int shape) {
    PutRawHeader(image, 64, 64);
    uint8_t* px = image + kRawHeader;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x, px += 4) {
            px[0] = px[1] = px[2] = 0xFF;
            px[3] = shape < 0 ? 0 : static_cast<uint8_t>(std::lround(ShapeAlpha(shape, x, y) * 255.0f));
        }
}

void DrawFont(uint8_t* image) {
    // A 256 x 128 sheet of 16 x 8 cells (16 x 16 pixels each); the overlay's
    // glyph pixels are not drawn yet: the sheet is transparent white.
    PutRawHeader(image, 256, 128);
    uint8_t* px = image + kRawHeader;
    for (int i = 0; i < 256 * 128; ++i, px += 4) {
        px[0] = px[1] = px[2] = 0xFF;
        px[3] = 0;
    }
}

void PutChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& body) {
    uint8_t len[4] = {static_cast<uint8_t>(body.size() >> 24), static_cast<uint8_t>(body.size() >> 16),
                      static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
    out.insert(out.end(), len, len + 4);
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    const uLong crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
    const uint8_t c[4] = {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16),
                          static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)};
    out.insert(out.end(), c, c + 4);
}

// A 32 x 32 arrow pointer (black outline, white fill) as an RGBA PNG, padded with
// a text chunk to the image's fixed size.
std::vector<uint8_t> CursorPng() {
    constexpr int kSide = 32;
    std::vector<uint8_t> raw;
    for (int y = 0; y < kSide; ++y) {
        raw.push_back(0);  // filter: none
        for (int x = 0; x < kSide; ++x) {
            // The arrow: a triangle with its tip at (0, 0), 20 rows tall, and a stem.
            const bool inHead = y < 20 && x <= y * 11 / 20;
            const bool inStem = y >= 12 && y < 28 && x >= (y - 12) / 2 + 4 && x <= (y - 12) / 2 + 7;
            const bool inside = inHead || inStem;
            const bool edge = inside && (x == 0 || (inHead && x == y * 11 / 20) || y == 19 ||
                                         (inStem && (x == (y - 12) / 2 + 4 || x == (y - 12) / 2 + 7 || y == 27)));
            const uint8_t v = edge ? 0 : 0xFF;
            raw.insert(raw.end(), {v, v, v, static_cast<uint8_t>(inside ? 0xFF : 0)});
        }
    }
    std::vector<uint8_t> z(compressBound(static_cast<uLong>(raw.size())));
    uLongf zLen = static_cast<uLongf>(z.size());
    compress2(z.data(), &zLen, raw.data(), static_cast<uLong>(raw.size()), 9);
    z.resize(zLen);

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const std::vector<uint8_t> ihdr = {0, 0, 0, kSide, 0, 0, 0, kSide, 8, 6, 0, 0, 0};
    PutChunk(png, "IHDR", ihdr);
    PutChunk(png, "IDAT", z);
    // IEND takes 12 bytes, a text chunk 12 plus its body.
    const size_t used = png.size() + 12 + 12;
    std::vector<uint8_t> text;
    if (used < RomDisk::kCursorPngSize) {
        const char key[] = "Comment";
        text.assign(key, key + sizeof key);  // keyword and its zero separator
        text.resize(RomDisk::kCursorPngSize - used, ' ');
        PutChunk(png, "tEXt", text);
    }
    PutChunk(png, "IEND", {});
    return png;
}

void Build() {
    uint8_t* base = g_RomDisk;
    PutU32(base, static_cast<uint32_t>(RomDisk::kImageCount));
    uint32_t at = kTableBytes;
    for (int32_t i = 0; i < RomDisk::kImageCount; ++i) {
        uint32_t size = i < RomDisk::kFontImage ? kShapeSize : i == RomDisk::kFontImage ? kFontSize : 0;
        uint8_t* image = base + at;
        if (i == 0)
            DrawShape(image, -1);
        else if (i < RomDisk::kFontImage)
            DrawShape(image, i - 1);
        else if (i == RomDisk::kFontImage)
            DrawFont(image);
        else {
            const std::vector<uint8_t> png = CursorPng();
            size = static_cast<uint32_t>(std::min<size_t>(png.size(), RomDisk::kCursorPngSize));
            std::memcpy(image, png.data(), size);
        }
        PutU32(base + 4 + 8 * i, size);
        PutU32(base + 8 + 8 * i, at);
        at += Align128(size);
    }
}

uint32_t ReadU32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

}  // namespace

namespace RomDisk {

void Init() {
    static const bool built = (Build(), true);
    (void)built;
    ms_pRomDiskBase = g_RomDisk;
    ms_nRomDiskSize = 0;
    const auto count = static_cast<int32_t>(ReadU32(g_RomDisk));
    g_RomDiskExtent = 0;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t size = ReadU32(g_RomDisk + 4 + 8 * i);
        ms_nRomDiskSize += size;
        g_RomDiskExtent = std::max<size_t>(g_RomDiskExtent, size_t{ReadU32(g_RomDisk + 8 + 8 * i)} + size);
    }
}

const uint8_t* ImageData(int32_t index, uint32_t* size) {
    *size = 0;
    if (ms_pRomDiskBase == nullptr || index < 0 || index >= static_cast<int32_t>(ReadU32(ms_pRomDiskBase))) return nullptr;
    *size = ReadU32(ms_pRomDiskBase + 4 + 8 * index);
    return ms_pRomDiskBase + ReadU32(ms_pRomDiskBase + 8 + 8 * index);
}

Texture* LoadTexture(int32_t index) {
    uint32_t size = 0;
    const uint8_t* data = ImageData(index, &size);
    Texture* t = Graphics::CreateTextureFromFile(const_cast<uint8_t*>(data), size, nullptr, 0, true);
    // The bytes are part of the program: the texture never frees them.
    if (t != nullptr && MemoryInRomDisk(data)) t->ownsEncoded = false;
    return t;
}

bool MemoryInRomDisk(const void* address) {
    const auto* p = static_cast<const uint8_t*>(address);
    return ms_pRomDiskBase != nullptr && p != nullptr && ms_pRomDiskBase <= p && p < ms_pRomDiskBase + g_RomDiskExtent;
}

}  // namespace RomDisk

// The particle module makes its shape textures and the cursor from these images.
namespace {
const bool s_particleImageHook = (g_pfnParticleBuiltinImage = RomDisk::ImageData, true);
}  // namespace
