/*
 * Moves pixels between raw memory, header-prefixed bitmap blocks and the packed 32-bit arrays that
 * sprite operations work on. A loader keeps one block and gives each TBitmap it creates a copy, so
 * the two have separate lifetimes. CBitmap32 constructors lock a source bitmap, copy its rows and
 * may then remove its background; CreateBitmap32 goes the other way. The header fields written by
 * MakeBlock are read back by FromBitmap and SetBlock, so their offsets must change together. Sizes
 * that ImageSizeAllowed refuses give a null loader or an invalid CBitmap32.
 */
#include "texture/bitmaps.h"

#include "core/memory_manager.h"
#include "texture/image_decoders.h"

#include <algorithm>
#include <cstring>

namespace {

// Going through memcpy keeps the header access valid whatever the alignment of the pointer, and
// avoids reading bytes through an int32_t pointer.
int32_t ReadI32(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
void WriteI32(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }
void WriteI16(uint8_t* p, int16_t v) { std::memcpy(p, &v, 2); }

// Turns the bit count stored in a block header into a TPixelFormat value, which is numbered
// differently: 24 becomes pf24bit, whose value is 6. Counts that aren't listed become pf32bit.
int32_t FormatFromBits(int32_t bits) {
    switch (bits) {
        case 1: return pf1bit;
        case 4: return pf4bit;
        case 8: return pf8bit;
        case 15: return pf15bit;
        case 16: return pf16bit;
        case 24: return pf24bit;
        default: return pf32bit;
    }
}

// A block of header and width x height 32-bit pixels.
uint8_t* MakeBlock(const void* pixels, int32_t width, int32_t height, int32_t* size) {
    // The cast makes the whole product size_t arithmetic. A 2 x 3 image needs 24 pixel bytes and
    // so a block of 76.
    const size_t bytes = static_cast<size_t>(width) * height * 4;
    *size = static_cast<int32_t>(bytes + kBitmapHeaderBytes);
    auto* block = static_cast<uint8_t*>(VQ_ALLOC(bytes + kBitmapHeaderBytes, true));
    // This offset is how readers find the pixels; SetBlock adds it to the block's address without
    // a check.
    WriteI32(block + 8, kBitmapHeaderBytes);
    WriteI32(block + 12, 40);
    WriteI32(block + 16, width);
    WriteI32(block + 20, height);
    WriteI16(block + 24, 1);
    WriteI16(block + 26, 32);
    // With null pixels the header is still complete, and the pixel area stays as VQ_ALLOC returned
    // it.
    if (pixels != nullptr && bytes > 0) std::memcpy(block + kBitmapHeaderBytes, pixels, bytes);
    return block;
}

}  // namespace

// Gives the bytes from one row to the next, with no padding to a larger boundary: 5 pixels at
// pf24bit take 15 bytes, not 16. A format not listed is counted as four bytes per pixel.
int32_t BitmapStride(int32_t width, int32_t format) {
    switch (format) {
        case pf1bit: return width / 8;
        case pf4bit: return width / 2;
        case pf8bit: return width;
        case pf15bit:
        case pf16bit: return 2 * width;
        case pf24bit: return 3 * width;
        default: return 4 * width;
    }
}

// ---- TBitmap ----

IBitmap* IBitmap::Create() { return new TBitmap(); }

TBitmap::~TBitmap() {
    if (m_block != nullptr) VQ_FREE(m_block);
}

// Recomputes the stride but leaves an existing block at its old size. Width, height and format
// therefore have to be set before the first LockBits, which sizes the block from them.
void TBitmap::SetWidth(int32_t width) {
    m_width = width;
    m_stride = BitmapStride(m_width, m_format);
    ++m_changes;
}
void TBitmap::SetHeight(int32_t height) {
    m_height = height;
    m_stride = BitmapStride(m_width, m_format);
    ++m_changes;
}
void TBitmap::SetPixelFormat(int32_t format) {
    m_format = format;
    m_stride = BitmapStride(m_width, m_format);
    ++m_changes;
}

// Width, height, format and stride survive, so the next LockBits allocates a new block for the
// same dimensions.
void TBitmap::Clear() {
    if (m_block != nullptr) VQ_FREE(m_block);
    m_block = nullptr;
    m_pixels = nullptr;
    m_blockSize = 0;
    ++m_changes;
}

// Allocates the block on the first call and reuses it afterwards. The return value is the start of
// the pixels whatever the row; only rowPointer moves to the requested row. Both output pointers
// may be null.
void* TBitmap::LockBits(int32_t row, void** rowPointer, int32_t* stride) {
    if (m_block == nullptr) {
        // Negative dimensions count as zero, so the block has at least its header. A 10 x 4 bitmap
        // at pf32bit has a stride of 40 and gets 160 + 52 = 212 bytes.
        const int64_t bytes = static_cast<int64_t>(std::max(m_height, 0)) * std::max(m_stride, 0) + kBitmapHeaderBytes;
        m_block = static_cast<uint8_t*>(VQ_ALLOC(static_cast<size_t>(bytes), true));
        m_blockSize = static_cast<int32_t>(bytes);
        WriteI32(m_block + 8, kBitmapHeaderBytes);
        m_pixels = m_block + kBitmapHeaderBytes;
    }
    if (stride != nullptr) *stride = m_stride;
    if (rowPointer != nullptr) *rowPointer = m_pixels + static_cast<ptrdiff_t>(row) * m_stride;
    return m_pixels;
}

// Makes a deep copy when the source is a TBitmap holding a block. From other sources only the
// width and height are taken, and this bitmap has no block until LockBits makes one. A null source
// leaves it cleared with its former dimensions.
void TBitmap::FromBitmap(IBitmap* source) {
    Clear();
    if (source == nullptr) return;
    m_width = source->GetWidth();
    m_height = source->GetHeight();
    auto* other = dynamic_cast<TBitmap*>(source);
    if (other != nullptr && other->m_block != nullptr && other->m_blockSize >= kBitmapHeaderBytes) {
        m_block = static_cast<uint8_t*>(VQ_ALLOC(static_cast<size_t>(other->m_blockSize), true));
        std::memcpy(m_block, other->m_block, static_cast<size_t>(other->m_blockSize));
        m_blockSize = other->m_blockSize;
        // Clamping keeps m_pixels inside the block, or just past its end, even when the header
        // holds an offset out of range.
        const int32_t offset = std::clamp(ReadI32(m_block + 8), 0, m_blockSize);
        m_pixels = m_block + offset;
        // The width and bit count in the copied header take precedence, because they describe how
        // the copied pixels are laid out; the stride below is derived from them.
        m_width = ReadI32(m_block + 16);
        int16_t bits;
        std::memcpy(&bits, m_block + 26, 2);
        m_format = FormatFromBits(bits);
    }
    m_stride = BitmapStride(m_width, m_format);
    ++m_changes;
}

// Takes ownership of the block, which the destructor or Clear later frees with VQ_FREE, so it must
// come from VQ_ALLOC. It must be non-null with a filled header, since the fields are read at once.
// The pixels are taken as 32-bit without looking at the header's bit count.
void TBitmap::SetBlock(void* block, int32_t size) {
    // Handing back the block already held must not free it, because it is read just below.
    if (m_block != nullptr && m_block != block) VQ_FREE(m_block);
    m_block = static_cast<uint8_t*>(block);
    m_blockSize = size;
    m_pixels = m_block + ReadI32(m_block + 8);
    m_width = ReadI32(m_block + 16);
    m_height = ReadI32(m_block + 20);
    m_format = pf32bit;
    m_stride = 4 * m_width;
}

// ---- BitmapLoader ----

IBitmapLoader* IBitmapLoader::Create(const void* pixels, int32_t width, int32_t height) {
    // A refused size returns null, so callers have to test the result before using the loader.
    if (!ImageSizeAllowed(width, height)) return nullptr;
    auto* loader = new BitmapLoader();
    loader->m_block = MakeBlock(pixels, width, height, &loader->m_blockSize);
    return loader;
}

BitmapLoader::~BitmapLoader() {
    if (m_block != nullptr) VQ_FREE(m_block);
}

// The frame number is only checked against m_frames, not used to choose pixels. With the default
// count of 1, frame 0 succeeds and others return null. The caller owns the returned bitmap.
IBitmap* BitmapLoader::Create(int32_t frame) {
    if (frame < 0 || frame >= m_frames || m_block == nullptr) return nullptr;
    auto* bitmap = new TBitmap();
    // A separate copy is needed because both the loader and the bitmap free their block when
    // destroyed.
    auto* copy = static_cast<uint8_t*>(VQ_ALLOC(static_cast<size_t>(m_blockSize), false));
    std::memcpy(copy, m_block, static_cast<size_t>(m_blockSize));
    bitmap->SetBlock(copy, m_blockSize);
    return bitmap;
}

// ---- CBitmap32 ----

bool CBitmap32::Allocate(int32_t w, int32_t h) {
    // Doesn't release earlier pixels, so it may only run on a freshly constructed object, as the
    // constructors do. On refusal the fields keep their defaults: invalid, zero size and null
    // pixels.
    if (!ImageSizeAllowed(w, h)) return false;
    m_pixels = static_cast<uint32_t*>(VQ_ALLOC(static_cast<size_t>(w) * h * 4, true));
    m_width = w;
    m_height = h;
    m_bytes = w * h * 4;
    m_valid = true;
    return true;
}

CBitmap32::CBitmap32(const CBitmap32* other) {
    if (other == nullptr || !other->m_valid) return;
    if (Allocate(other->m_width, other->m_height))
        std::memcpy(m_pixels, other->m_pixels, static_cast<size_t>(m_bytes));
}

// Cuts out a rectangle. One that doesn't fit entirely is rejected rather than clipped: x = 60 with
// w = 10 on a bitmap 64 wide leaves this one invalid.
CBitmap32::CBitmap32(const CBitmap32* other, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (other == nullptr || !other->m_valid || x < 0 || y < 0 || w <= 0 || h <= 0) return;
    // The sums are taken in 64 bits so that a large x or y can't wrap round and pass the test.
    if (static_cast<int64_t>(x) + w > other->m_width || static_cast<int64_t>(y) + h > other->m_height) return;
    if (!Allocate(w, h)) return;
    for (int32_t r = 0; r < h; ++r)
        std::memcpy(m_pixels + static_cast<size_t>(r) * w, other->m_pixels + static_cast<size_t>(y + r) * other->m_width + x,
                    static_cast<size_t>(w) * 4);
}

// Dimensions below 1 are raised to 1, so a request for 0 x 5 makes a 1 x 5 bitmap.
CBitmap32::CBitmap32(int32_t w, int32_t h, uint32_t colour) {
    if (!Allocate(std::max(w, 1), std::max(h, 1))) return;
    // Colour 0x00BBGGRR: bytes R, G, B, then opaque alpha.
    const uint32_t px = (colour & 0xFFFFFFu) | 0xFF000000u;
    std::fill(m_pixels, m_pixels + static_cast<size_t>(m_width) * m_height, px);
}

CBitmap32::CBitmap32(IBitmap* source, bool removeBackground, bool smooth, bool keepAlpha) {
    if (keepAlpha)
        FromAlpha(source, removeBackground, smooth);
    else
        FromOpaque(source, removeBackground, smooth);
}

// Chosen when the fourth argument is an int rather than a bool. It keeps the source alpha whatever
// the number is, so passing 0 here differs from passing false.
CBitmap32::CBitmap32(IBitmap* source, bool removeBackground, bool smooth, int32_t) {
    FromAlpha(source, removeBackground, smooth);
}

CBitmap32::CBitmap32(IBitmap* source, bool removeBackground, bool smooth) {
    FromOpaque(source, removeBackground, smooth);
}

// The leading integer only selects this overload; the result is the same as from the
// three-argument one.
CBitmap32::CBitmap32(int32_t, IBitmap* source, bool removeBackground, bool smooth) {
    FromOpaque(source, removeBackground, smooth);
}

CBitmap32::~CBitmap32() {
    if (m_pixels != nullptr) VQ_FREE(m_pixels);
    m_pixels = nullptr;
    m_valid = false;
}

// Copies pixels with their alpha, which needs a pf32bit source. Other formats, like a null source,
// leave this bitmap invalid.
void CBitmap32::FromAlpha(IBitmap* source, bool removeBackground, bool smooth) {
    if (source == nullptr) return;
    if (source->GetHandle() != nullptr) source->FromBitmap(source);
    if (source->GetPixelFormat() != pf32bit) return;
    const int32_t w = source->GetWidth(), h = source->GetHeight();
    if (!Allocate(w, h)) return;
    int32_t stride = 0;
    void* row0 = nullptr;
    source->LockBits(0, &row0, &stride);
    // Rows are copied one at a time because the source has its own stride, while m_pixels is
    // packed at w pixels per row.
    for (int32_t r = 0; r < h; ++r)
        std::memcpy(m_pixels + static_cast<size_t>(r) * w, static_cast<uint8_t*>(row0) + static_cast<ptrdiff_t>(r) * stride,
                    static_cast<size_t>(w) * 4);
    source->UnlockBits(row0);
    Finish(removeBackground, smooth);
}

// Accepts 24-bit and 32-bit sources and makes each pixel opaque, dropping any source alpha. The
// three colour bytes keep their order.
void CBitmap32::FromOpaque(IBitmap* source, bool removeBackground, bool smooth) {
    if (source == nullptr) return;
    if (source->GetHandle() != nullptr) source->FromBitmap(source);
    const int32_t format = source->GetPixelFormat();
    if (format != pf24bit && format != pf32bit) return;
    const int32_t bpp = format == pf24bit ? 3 : 4;
    const int32_t w = source->GetWidth(), h = source->GetHeight();
    if (!Allocate(w, h)) return;
    int32_t stride = 0;
    void* row0 = nullptr;
    source->LockBits(0, &row0, &stride);
    for (int32_t r = 0; r < h; ++r) {
        const uint8_t* in = static_cast<uint8_t*>(row0) + static_cast<ptrdiff_t>(r) * stride;
        auto* out = reinterpret_cast<uint8_t*>(m_pixels + static_cast<size_t>(r) * w);
        for (int32_t x = 0; x < w; ++x) {
            out[4 * x] = in[bpp * x];
            out[4 * x + 1] = in[bpp * x + 1];
            out[4 * x + 2] = in[bpp * x + 2];
            out[4 * x + 3] = 255;
        }
    }
    source->UnlockBits(row0);
    Finish(removeBackground, smooth);
}

// The order matters: RemoveBackground creates the zero-alpha pixels that the other two steps look
// for. Smoothing has no effect unless the background is removed too.
void CBitmap32::Finish(bool removeBackground, bool smooth) {
    if (!removeBackground) return;
    RemoveBackground();
    ImproveBoundary();
    if (smooth) SmoothEdges();
}

// Takes the first pixel of the last row as the background colour; in a 3 x 2 bitmap that is index
// 3. Pixels of that colour become transparent wherever they are, even when enclosed by the
// picture, and alpha plays no part in the comparison.
void CBitmap32::RemoveBackground() {
    if (!m_valid || m_width == 0 || m_height == 0) return;
    const uint32_t key = m_pixels[static_cast<size_t>(m_height - 1) * m_width] & 0xFFFFFFu;
    const size_t n = static_cast<size_t>(m_width) * m_height;
    for (size_t i = 0; i < n; ++i)
        if ((m_pixels[i] & 0xFFFFFFu) == key) m_pixels[i] = key;
}

// Gives each transparent pixel the colour of its first non-transparent neighbour, tried left,
// right, above, below. This replaces the background colour along the outline, where filtering
// could otherwise blend it in.
void CBitmap32::ImproveBoundary() {
    if (!m_valid || m_width == 0 || m_height == 0) return;
    const int32_t w = m_width, h = m_height;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint32_t& px = m_pixels[static_cast<size_t>(y) * w + x];
            if ((px >> 24) != 0) continue;
            const int32_t nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
            for (int32_t i = 0; i < 4; ++i) {
                if (nx[i] < 0 || ny[i] < 0 || nx[i] >= w || ny[i] >= h) continue;
                const uint32_t q = m_pixels[static_cast<size_t>(ny[i]) * w + nx[i]];
                if ((q >> 24) == 0) continue;
                // Alpha stays 0, so a pixel recoloured here isn't taken as a source later in the
                // scan, and colour spreads just one pixel outwards.
                px = q & 0xFFFFFFu;
                break;
            }
        }
}

// Lowers alpha by 32 for each transparent pixel among the eight around a visible one. On a
// straight edge an opaque pixel touches three of them and ends at 255 - 96 = 159.
void CBitmap32::SmoothEdges() {
    if (!m_valid || m_width == 0 || m_height == 0) return;
    const int32_t w = m_width, h = m_height;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            if ((m_pixels[static_cast<size_t>(y) * w + x] >> 24) != 0) continue;
            for (int32_t dy = -1; dy <= 1; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx) {
                    const int32_t qx = x + dx, qy = y + dy;
                    if (qx < 0 || qy < 0 || qx >= w || qy >= h) continue;
                    uint32_t& q = m_pixels[static_cast<size_t>(qy) * w + qx];
                    const uint32_t a = q >> 24;
                    // Values under 32 are left alone, so the subtraction can't wrap. An opaque
                    // pixel stops at 31 after seven reductions.
                    if (a >= 32) q = (q & 0xFFFFFFu) | ((a - 32) << 24);
                }
        }
}

// Uses the other bitmap's brightness as a mask over the area both share from the top left corner.
// The other's alpha is ignored.
void CBitmap32::SetAlphaFromBitmap(const CBitmap32* other) {
    if (other == nullptr || !m_valid || !other->m_valid) return;
    const int32_t w = std::min(m_width, other->m_width), h = std::min(m_height, other->m_height);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint32_t& px = m_pixels[static_cast<size_t>(y) * m_width + x];
            const uint32_t o = other->m_pixels[static_cast<size_t>(y) * other->m_width + x];
            const uint32_t grey = ((o & 255) + ((o >> 8) & 255) + ((o >> 16) & 255)) / 3;
            // Taking the minimum means a mask can only lower alpha. Mask channels 30, 60 and 90
            // average 60, so alpha 255 becomes 60 while alpha 40 stays.
            const uint32_t a = std::min(px >> 24, grey);
            px = (px & 0xFFFFFFu) | (a << 24);
        }
}

// Resamples by nearest pixel, without blending. Nothing changes if the bitmap is invalid, already
// has that size, or the size is refused.
void CBitmap32::Stretch(int32_t w, int32_t h) {
    if (!m_valid || (w == m_width && h == m_height) || !ImageSizeAllowed(w, h)) return;
    auto* out = static_cast<uint32_t*>(VQ_ALLOC(static_cast<size_t>(w) * h * 4, true));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // Division rounds down, so going from 2 to 4 columns reads source columns 0, 0, 1, 1.
            // As x is below w, the result stays below m_width.
            const int64_t sx = static_cast<int64_t>(m_width) * x / w, sy = static_cast<int64_t>(m_height) * y / h;
            out[static_cast<size_t>(y) * w + x] = m_pixels[static_cast<size_t>(sy) * m_width + sx];
        }
    // The old pixels are read throughout the loop and can only be released here. Pointers obtained
    // earlier from GetData are then stale.
    VQ_FREE(m_pixels);
    m_pixels = out;
    m_width = w;
    m_height = h;
    m_bytes = w * h * 4;
}

// Finds the extent of pixels with non-zero alpha. Right and bottom are inclusive: a single visible
// pixel at (3, 4) gives left = right = 3 and top = bottom = 4. An invalid or zero-sized bitmap
// gives all zeros.
void CBitmap32::BoundingBox(tagZZRECT* rect) const {
    rect->left = rect->top = rect->right = rect->bottom = 0.0f;
    if (!m_valid || m_width == 0 || m_height == 0) return;
    int32_t left = m_width - 1, top = m_height - 1, right = 0, bottom = 0;
    for (int32_t y = 0; y < m_height; ++y)
        for (int32_t x = 0; x < m_width; ++x) {
            if ((m_pixels[static_cast<size_t>(y) * m_width + x] >> 24) == 0) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    if (left > right) return;
    rect->left = static_cast<float>(left);
    rect->top = static_cast<float>(top);
    rect->right = static_cast<float>(right);
    rect->bottom = static_cast<float>(bottom);
}

// Returns a new bitmap owned by the caller, or null when this one is invalid. Format and size are
// set first because LockBits allocates from them.
IBitmap* CBitmap32::CreateBitmap32() const {
    if (!m_valid) return nullptr;
    IBitmap* bitmap = IBitmap::Create();
    bitmap->SetPixelFormat(pf32bit);
    bitmap->SetWidth(m_width);
    bitmap->SetHeight(m_height);
    int32_t stride = 0;
    void* row0 = nullptr;
    bitmap->LockBits(0, &row0, &stride);
    for (int32_t r = 0; r < m_height; ++r)
        std::memcpy(static_cast<uint8_t*>(row0) + static_cast<ptrdiff_t>(r) * stride,
                    m_pixels + static_cast<size_t>(r) * m_width, static_cast<size_t>(m_width) * 4);
    bitmap->UnlockBits(row0);
    return bitmap;
}
