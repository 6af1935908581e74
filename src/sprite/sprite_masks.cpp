// Collision masks and bounding boxes of sprites: the bit-packed mask layout,
// masks from pixels and shapes, the three box modes, and the frame images read
// back from texture pages that masks and boxes are computed from.
#include "sprite/sprites.h"

#include "core/error.h"
#include "core/memory_manager.h"
#include "texture/gl_texture.h"
#include "texture/image_decoders.h"
#include "texture/texture_upload.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

// Gives the readable format name for the error in GenerateBitmapDataForFrame; numbers without a
// case become "unknown".
const char* FormatName(int32_t format) {
    switch (format) {
        case 6: return "rgba8unorm";
        case 7: return "d16unorm";
        case 8: return "d24unorm_s8uint";
        case 9: return "r16float";
        case 10: return "r32float";
        case 11: return "rgba4unorm";
        case 12: return "r8unorm";
        case 13: return "rg8unorm";
        case 14: return "rgba16float";
        case 15: return "rgba32float";
        case 16: return "bc7";
        case 17: return "astc";
        default: return "unknown";
    }
}

// The two shifts clear the colour bits and leave alpha in the top byte, so tolerance is on that
// scale: 0 accepts any alpha above 0, and 0x80000000 accepts 0x81 and up.
bool Solid(uint32_t pixel, uint32_t tolerance) { return (pixel >> 24 << 24) > tolerance; }

// Step 1: the mask bits of a bitmap for the sprite's box.
void MaskFromPixels(const CSprite& s, uint8_t* mask, const CBitmap32* bitmap, uint32_t tolerance) {
    const uint32_t rowBytes = s.MaskRowBytes(), rows = s.MaskRows();
    // Leaves the mask untouched, so callers clear it beforehand.
    if (rowBytes == 0 || rows == 0 || bitmap == nullptr || bitmap->GetData() == nullptr) return;
    const int64_t count = static_cast<int64_t>(bitmap->GetWidth()) * bitmap->GetHeight();
    const int64_t left = static_cast<int64_t>(s.m_bbox.left), top = static_cast<int64_t>(s.m_bbox.top);
    const uint32_t* pixels = bitmap->GetData();
    for (uint32_t y = 0; y < rows; ++y) {
        for (uint32_t b = 0; b < rowBytes; ++b) {
            uint8_t byte = 0;
            for (uint32_t bit = 0; bit < 8; ++bit) {
                // Rows are stepped by m_width, so the bitmap is expected to be as wide as the
                // sprite. With m_width 20 and a box at left 3, top 2, the values y = 1, b = 1, bit
                // = 2 give 20*3 + 3 + 8 + 2 = 73, which is column 13 of row 3.
                const int64_t index = static_cast<int64_t>(s.m_width) * (y + top) + left + b * 8 + bit;
                // The index test keeps reads inside the bitmap when the box reaches past it; such
                // bits stay clear.
                if (index >= 0 && index < count && Solid(pixels[index], tolerance)) byte |= static_cast<uint8_t>(0x80u >> bit);
            }
            mask[y * rowBytes + b] = byte;
        }
    }
}

// A rectangle of a texture's pixels (RGBA8, rows top first), read from its
// CPU-side data; null when the texture holds none or the rectangle leaves it.
uint32_t* GrabTextureRect(Texture* t, int32_t x, int32_t y, int32_t w, int32_t h) {
    // The sums are widened to 64 bits so that a large x + w cannot overflow and slip past the
    // test.
    if (t == nullptr || w <= 0 || h <= 0 || x < 0 || y < 0 || x + static_cast<int64_t>(w) > t->width ||
        y + static_cast<int64_t>(h) > t->height)
        return nullptr;
    bool png, qoif, gif, jpeg;
    unsigned char* data = _GetCPUSideTextureData(t, png, qoif, gif, jpeg);
    if (data == nullptr) return nullptr;
    // The copy belongs to the caller, who releases it with VQ_FREE.
    auto* out = static_cast<uint32_t*>(VQ_ALLOC(static_cast<size_t>(w) * h * 4, false));
    for (int32_t r = 0; r < h; ++r)
        std::memcpy(out + static_cast<size_t>(r) * w, data + (static_cast<size_t>(y + r) * t->width + x) * 4,
                    static_cast<size_t>(w) * 4);
    // The flags set by _GetCPUSideTextureData say which decoder produced the pixels. They can go
    // back to it only now that the rows are copied.
    if (png) FreePNGFile();
    if (qoif) FreeQOIFFile(data);
    if (gif) FreeGIFFile(data);
    if (jpeg) FreeJPEGFile(data);
    return out;
}

}  // namespace

// Individual masks in m_masks win over the packed block at m_pMaskBase. The pointer refers to the
// sprite's own storage, and CreateMask and ComputeMask replace m_masks, so it should not be kept
// across them.
const uint8_t* CSprite::GetMaskData(int32_t frame) const {
    if (m_numMasks > 0 && m_masks != nullptr) {
        // Frames wrap around when masks are separate; otherwise mask 0 serves them all. The
        // remainder keeps the sign of frame, so with 4 masks frame -1 gives -1, and adding 4
        // selects mask 3.
        int32_t i = m_sepMasks ? frame % m_numMasks : 0;
        if (i < 0) i += m_numMasks;
        return m_masks[i].m_mask;
    }
    if (m_pMaskBase != nullptr && m_numMaskBase > 0) {
        int32_t i = m_sepMasks ? frame % m_numMaskBase : 0;
        if (i < 0) i += m_numMaskBase;
        // Packed masks lie back to back, each MaskRowBytes() * MaskRows() bytes long.
        return m_pMaskBase + static_cast<size_t>(i) * MaskRowBytes() * MaskRows();
    }
    return nullptr;
}

// Rebuilds one precise mask per frame with tolerance 0. The old masks are released before the
// conditions are tested, so a sprite that does not qualify ends up without owned masks.
void CSprite::CreateMask() {
    FreeOwnedMasks();
    if (m_collisionKind != eCollision_Precise || !m_transparent || m_numb <= 0 || m_kind != eSpriteKind_Bitmap ||
        m_numBitmaps <= 0 || (m_ppTPE != nullptr && !m_TPEOwned))
        return;
    const size_t bytes = static_cast<size_t>(MaskRowBytes()) * MaskRows();
    m_masks = new CMask[static_cast<size_t>(m_numb)];
    m_numMasks = m_numb;
    m_masksOwned = true;
    for (int32_t f = 0; f < m_numb; ++f) {
        m_masks[f].m_size = static_cast<int32_t>(bytes);
        // At least one byte is allocated, so an empty box still gives each frame a buffer.
        m_masks[f].m_mask = static_cast<uint8_t*>(VQ_ALLOC(std::max<size_t>(bytes, 1), true));
        std::memset(m_masks[f].m_mask, 0, std::max<size_t>(bytes, 1));
        // A frame beyond the stored images passes null and keeps its all-zero mask.
        MaskFromPixels(*this, m_masks[f].m_mask, f < m_numBitmaps ? m_ppBitmaps[f] : nullptr, 0);
    }
}

// Draws one frame's shape into target and then merges accumulated. Both buffers hold
// MaskRowBytes() * MaskRows() bytes, and they must be distinct because target is cleared first.
void CSprite::TMaskCreate(const uint8_t* accumulated, uint8_t* target, const CBitmap32* bitmap, int32_t kind,
                          uint32_t tolerance) const {
    const uint32_t rowBytes = MaskRowBytes(), rows = MaskRows();
    const size_t bytes = static_cast<size_t>(rowBytes) * rows;
    if (kind == eMaskShape_Precise) {
        std::memset(target, 0, bytes);
        MaskFromPixels(*this, target, bitmap, tolerance);
    } else {
        std::memset(target, 0, bytes);
        const float L = m_bbox.left, T = m_bbox.top, R = m_bbox.right, B = m_bbox.bottom;
        // The extra half pixel keeps the box's edge pixels inside the strict < 1 test. For a box
        // from 0 to 8, cx is 4 and rx is 4.5, so x = 0 gives about -0.89 and counts on the centre
        // row; a radius of 4 would give -1 and lose it.
        const float cx = (L + R) / 2, rx = cx - L + 0.5f, cy = (T + B) / 2, ry = cy - T + 0.5f;
        const int64_t t0 = static_cast<int64_t>(T), b0 = static_cast<int64_t>(B);
        const int64_t l0 = static_cast<int64_t>(L), r0 = static_cast<int64_t>(R);
        // The tests on rx and ry also prevent a division by zero for an inverted box. A kind that
        // is neither shape sets no bits here.
        if ((kind == eMaskShape_Ellipse || kind == eMaskShape_Diamond) && rx > 0 && ry > 0 && t0 <= b0) {
            for (int64_t y = t0; y <= b0; ++y) {
                for (int64_t x = l0; x <= r0; ++x) {
                    const float dx = (static_cast<float>(x) - cx) / rx, dy = (static_cast<float>(y) - cy) / ry;
                    const bool in = kind == eMaskShape_Ellipse ? dx * dx + dy * dy < 1.0f
                                                               : std::fabs(dx) + std::fabs(dy) < 1.0f;
                    if (!in) continue;
                    const int64_t bx = x - l0, by = y - t0;
                    // Mask positions are relative to the box's corner and the highest bit is the
                    // leftmost pixel: bx = 10 lands in byte 1 of its row with bit 0x20.
                    const int64_t at = by * rowBytes + bx / 8;
                    if (bx < 0 || by < 0 || at >= static_cast<int64_t>(bytes)) continue;
                    target[at] |= static_cast<uint8_t>(0x80u >> (bx % 8));
                }
            }
        }
    }
    if (accumulated != nullptr)
        for (size_t i = 0; i < bytes; ++i) target[i] |= accumulated[i];
}

// Sets the box from mode first and then builds masks of the given kind, because mask bits are
// placed relative to m_bbox. Earlier masks are released even when the sprite's page entries are
// not its own and nothing else is done.
void CSprite::ComputeMask(bool separate, int32_t mode, const tagZZRECT* rect, int32_t kind, uint32_t tolerance) {
    if (m_kind != eSpriteKind_Bitmap) return;
    FreeOwnedMasks();
    if (m_ppTPE != nullptr && !m_TPEOwned) return;
    const bool ownBitmaps = m_numBitmaps > 0;
    CBitmap32** bitmaps = m_ppBitmaps;
    int32_t numBitmaps = m_numBitmaps;
    std::vector<CBitmap32*> temporary;
    // Pixels are read back from the texture only when the box or the mask may need them; a manual
    // or full-image box with a rectangle does without.
    if (!ownBitmaps && (mode == eBBoxMode_Automatic || kind != eMaskShape_Rectangle)) {
        temporary.resize(static_cast<size_t>(std::max(m_numb, 0)), nullptr);
        for (int32_t f = 0; f < m_numb; ++f) temporary[static_cast<size_t>(f)] = GenerateBitmapDataForFrame(f);
        // Points into the vector's storage, so temporary must not be resized after this.
        bitmaps = temporary.data();
        numBitmaps = static_cast<int32_t>(temporary.size());
    }
    // Deletes the read-back images on every way out, including the early returns below. The
    // sprite's own images are not in the list, which is then empty.
    struct Release {
        std::vector<CBitmap32*>& list;
        ~Release() {
            for (CBitmap32* b : list) delete b;
        }
    } release{temporary};
    auto bitmapOf = [&](int32_t f) -> CBitmap32* { return f < numBitmaps && bitmaps != nullptr ? bitmaps[f] : nullptr; };
    m_bboxMode = mode;

    if (mode == eBBoxMode_Manual && rect != nullptr) {
        // These shapes keep the rectangle as given, so they may extend past the sprite, while
        // other kinds are clamped to its pixels.
        if (kind == eMaskShape_Ellipse || kind == eMaskShape_Diamond) {
            m_bbox = *rect;
        } else {
            // The inner max keeps the upper bound from falling below 0 for a zero-sized sprite,
            // which std::clamp does not allow.
            auto clampTo = [](float v, int32_t size) { return std::clamp(v, 0.0f, static_cast<float>(std::max(size - 1, 0))); };
            m_bbox = {clampTo(rect->left, m_width), clampTo(rect->top, m_height), clampTo(rect->right, m_width),
                      clampTo(rect->bottom, m_height)};
        }
    } else if (mode == eBBoxMode_FullImage) {
        // Box edges are inclusive, so the right edge is the last column: 31 for a width of 32.
        m_bbox = {0, 0, static_cast<float>(m_width - 1), static_cast<float>(m_height - 1)};
    } else if (mode == eBBoxMode_Automatic) {
        // Starts inverted so that the first frame with a solid pixel sets all four sides.
        tagZZRECT box{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
        // Only entries the sprite owns are trimmed, and only from its stored images. Images read
        // back through the entries are never used to rewrite them.
        const bool trim = ownBitmaps && m_TPEOwned && m_ppTPE != nullptr;
        for (int32_t f = 0; f < m_numb; ++f) {
            const CBitmap32* b = bitmapOf(f);
            if (b == nullptr || b->GetData() == nullptr) continue;
            int32_t fl = INT32_MAX, ft = INT32_MAX, fr = -1, fb = -1;
            for (int32_t y = 0; y < b->GetHeight(); ++y)
                for (int32_t x = 0; x < b->GetWidth(); ++x)
                    if (Solid(b->GetData()[static_cast<size_t>(y) * b->GetWidth() + x], tolerance)) {
                        fl = std::min(fl, x);
                        ft = std::min(ft, y);
                        fr = std::max(fr, x);
                        fb = std::max(fb, y);
                    }
            if (fr >= 0) {
                box.left = std::min(box.left, static_cast<float>(fl));
                box.top = std::min(box.top, static_cast<float>(ft));
                box.right = std::max(box.right, static_cast<float>(fr));
                box.bottom = std::max(box.bottom, static_cast<float>(fb));
            }
            if (!trim || f >= m_numTPE || m_ppTPE[f] == nullptr) continue;
            // The entry is trimmed from the untrimmed frame each time, so a second
            // trim gives the same entry as the first.
            ZZTPageEntry* e = m_ppTPE[f];
            const auto w = static_cast<int16_t>(b->GetWidth()), h = static_cast<int16_t>(b->GetHeight());
            GR_Page_Draw_Changed();
            *e = ZZTPageEntry{0, 0, w, h, 0, 0, w, h, w, h, e->texture};
            // A frame without solid pixels keeps its full stored rectangle and gets a 1 by 1 crop.
            if (fr < 0) {
                e->xOffset = e->yOffset = 0;
                e->cropWidth = e->cropHeight = 1;
            } else {
                // Both ends are inclusive, hence the + 1: solid columns 3 to 10 give a width of 8.
                const auto tw = static_cast<int16_t>(fr - fl + 1), th = static_cast<int16_t>(fb - ft + 1);
                e->xOffset = static_cast<int16_t>(fl);
                e->yOffset = static_cast<int16_t>(ft);
                e->cropWidth = tw;
                e->cropHeight = th;
                e->x = static_cast<int16_t>(e->x + fl);
                e->y = static_cast<int16_t>(e->y + ft);
                // Stored size and crop size stay equal, so GenerateBitmapDataForFrame later takes
                // its unscaled copy.
                e->w = tw;
                e->h = th;
            }
        }
        // With no solid pixel in any frame the box is still inverted, and it becomes all zeros.
        m_bbox = box.right < box.left ? tagZZRECT{0, 0, 0, 0} : box;
    }

    // A rectangle is described by the box alone, so the masks released above are not replaced.
    if (kind == eMaskShape_Rectangle) return;
    if (m_numb <= 0) return;
    const size_t bytes = static_cast<size_t>(MaskRowBytes()) * MaskRows();
    m_masks = new CMask[static_cast<size_t>(m_numb)];
    m_numMasks = m_numb;
    m_masksOwned = true;
    for (int32_t f = 0; f < m_numb; ++f) {
        m_masks[f].m_size = static_cast<int32_t>(bytes);
        m_masks[f].m_mask = static_cast<uint8_t*>(VQ_ALLOC(std::max<size_t>(bytes, 1), true));
        std::memset(m_masks[f].m_mask, 0, std::max<size_t>(bytes, 1));
        if (bytes == 0) continue;
        const CBitmap32* b = bitmapOf(f);
        // Frames run in order, so mask 0 is complete before a later frame merges it.
        const uint8_t* accumulated = separate || f == 0 ? nullptr : m_masks[0].m_mask;
        if (b != nullptr) {
            TMaskCreate(accumulated, m_masks[f].m_mask, b, kind, tolerance);
        } else if (accumulated != nullptr) {
            // No image for this frame: no bit of its own, only the first frame's.
            for (size_t i = 0; i < bytes; ++i) m_masks[f].m_mask[i] |= accumulated[i];
        }
    }
}

// Recomputes the box for the current mode. The cull radius is refreshed even in manual mode, where
// the box itself is left alone.
void CSprite::ComputeBoundingBox() {
    ComputeCullRadius();
    if (m_bboxMode == eBBoxMode_Manual) return;
    if (m_bboxMode == eBBoxMode_FullImage || (m_bboxMode == eBBoxMode_Automatic && !m_transparent)) {
        // A skeleton sprite takes the skeleton's bounds; skeleton data comes with
        // the skeleton runtime, which is not built yet, so its box stays as it is.
        if (m_kind != eSpriteKind_Skeleton)
            m_bbox = {0, 0, static_cast<float>(m_width - 1), static_cast<float>(m_height - 1)};
    }
    // Comes after the full-image case on purpose: a sprite without frames gets a zero box in that
    // mode too.
    if (m_numb <= 0) {
        m_bbox = {0, 0, 0, 0};
        return;
    }
    // Vector and SWF-timeline sprites take their data's bounds; that data is not
    // built yet, so they stop here.
    if (m_kind == eSpriteKind_Vector || m_kind == eSpriteKind_SWF) return;
    if (m_bboxMode != eBBoxMode_Automatic) return;
    if (m_kind == eSpriteKind_Skeleton && m_numBitmaps <= 0) return;
    std::vector<CBitmap32*> temporary;
    CBitmap32** bitmaps = m_ppBitmaps;
    int32_t count = m_numBitmaps;
    if (count <= 0) {
        for (int32_t f = 0; f < m_numb; ++f) {
            CBitmap32* b = GenerateBitmapDataForFrame(f);
            // Stops at the first frame that cannot be read back, so only the frames before it
            // shape the box.
            if (b == nullptr) break;
            temporary.push_back(b);
        }
        bitmaps = temporary.data();
        count = static_cast<int32_t>(temporary.size());
    }
    if (count > 0) {
        // The opposite corners are swapped so that the min and max below can pull each side
        // outwards.
        tagZZRECT box{static_cast<float>(m_width - 1), static_cast<float>(m_height - 1), 0, 0};
        for (int32_t f = 0; f < count; ++f) {
            if (bitmaps[f] == nullptr) continue;
            tagZZRECT r{0, 0, 0, 0};
            bitmaps[f]->BoundingBox(&r);
            box.left = std::min(box.left, r.left);
            box.top = std::min(box.top, r.top);
            box.right = std::max(box.right, r.right);
            box.bottom = std::max(box.bottom, r.bottom);
        }
        m_bbox = box;
    }
    // These images are freed by hand, so a return added between the read-back and this line would
    // leak them.
    for (CBitmap32* b : temporary) delete b;
}

// Ignores values outside 0 to 2 and the mode already set, so repeating a mode does not recompute
// anything. Switching to manual keeps the box as it stands.
void CSprite::SetBoundingBoxMode(int32_t mode) {
    if (mode < 0 || mode > 2 || mode == m_bboxMode) return;
    m_bboxMode = mode;
    ComputeBoundingBox();
}

// Works only in manual mode and stores the rectangle without clamping. Masks are laid out relative
// to the box, so a real change rebuilds them; an equal rectangle skips that cost.
void CSprite::SetBoundingBox(const tagZZRECT* rect) {
    if (m_bboxMode != eBBoxMode_Manual || rect == nullptr) return;
    const bool changed = rect->left != m_bbox.left || rect->top != m_bbox.top || rect->right != m_bbox.right ||
                         rect->bottom != m_bbox.bottom;
    m_bbox = *rect;
    if (changed) CreateMask();
}

// Fills m_ppBitmaps with one image per frame read back from the texture. A sprite with no frames
// succeeds with a count of 0.
bool CSprite::GenerateBitmapData() {
    if (m_kind != eSpriteKind_Bitmap) return false;
    ResizeBitmaps(std::max(m_numb, 0));
    int32_t stored = 0;
    for (int32_t f = 0; f < m_numb; ++f) {
        CBitmap32* b = GenerateBitmapDataForFrame(f);
        if (b == nullptr) {
            // The count is cut to the frames stored so far, so readers that check m_numBitmaps do
            // not reach the unfilled slots.
            m_numBitmaps = stored;
            return false;
        }
        m_ppBitmaps[f] = b;
        ++stored;
    }
    m_numBitmaps = stored;
    return true;
}

// Rebuilds one full-size frame from its page entry, undoing the trimming and any scaling on the
// page. The caller owns the returned image and deletes it unless, like GenerateBitmapData, it
// stores it in the sprite.
CBitmap32* CSprite::GenerateBitmapDataForFrame(int32_t frame) const {
    if (frame < 0 || frame >= m_numb || m_kind != eSpriteKind_Bitmap) return nullptr;
    const ZZTPageEntry* e = Entry(frame);
    if (e == nullptr) return nullptr;
    RTexture* rt = GR_Texture_Get(e->texture, false, false, false, true);
    if (rt == nullptr || rt->texture == nullptr || !rt->Loaded()) return nullptr;
    if (rt->texture->format != eTextureFormat_A8R8G8B8) {
        ZZError("GenerateBitmapDataForFrame() - can't use texture with format %s, must be %s",
                FormatName(rt->texture->format), FormatName(eTextureFormat_A8R8G8B8));
        return nullptr;
    }
    // The scale below divides by w and h, so neither may be zero.
    if (e->w <= 0 || e->h <= 0) return nullptr;
    uint32_t* grabbed = GrabTextureRect(rt->texture, e->x, e->y, e->w, e->h);
    if (grabbed == nullptr) return nullptr;
    // Scale from stored to real size. With w 50 and cropWidth 100, sx is 2; an originalWidth of 64
    // then gives W = 128, and an xOffset of 5 puts the crop at ox = 10.
    const float sx = static_cast<float>(e->cropWidth) / e->w, sy = static_cast<float>(e->cropHeight) / e->h;
    const int32_t W = std::max<int32_t>(e->cropWidth, static_cast<int32_t>(sx * e->originalWidth));
    const int32_t H = std::max<int32_t>(e->cropHeight, static_cast<int32_t>(sy * e->originalHeight));
    if (W <= 0 || H <= 0) {
        VQ_FREE(grabbed);
        return nullptr;
    }
    // Cleared to zero: the area outside the stored rectangle is transparent.
    auto* image = new CBitmap32(W, H, 0);
    if (image->GetData() != nullptr) std::memset(image->GetData(), 0, static_cast<size_t>(W) * H * 4);
    int32_t ox = static_cast<int32_t>(sx * e->xOffset), oy = static_cast<int32_t>(sy * e->yOffset);
    // Keeps the crop inside the image, so rounding or an oversized offset cannot make the copies
    // below write past a row.
    ox = std::clamp(ox, 0, std::max(W - e->cropWidth, 0));
    oy = std::clamp(oy, 0, std::max(H - e->cropHeight, 0));
    uint32_t* dst = image->GetData();
    const int32_t cw = std::min<int32_t>(e->cropWidth, W), ch = std::min<int32_t>(e->cropHeight, H);
    if (e->cropWidth == e->w && e->cropHeight == e->h) {
        for (int32_t r = 0; r < ch; ++r)
            std::memcpy(dst + static_cast<size_t>(oy + r) * W + ox, grabbed + static_cast<size_t>(r) * e->w,
                        static_cast<size_t>(cw) * 4);
    } else {
        // Samples the nearest stored pixel by stepping backwards through the scale: with sx = 2
        // and no fraction, column 7 reads stored column 3. fx and fy carry the part of the offset
        // that was cut off in ox and oy.
        const float ix = sx > 0 ? 1.0f / sx : 1.0f, iy = sy > 0 ? 1.0f / sy : 1.0f;
        const float fx = sx * e->xOffset - std::floor(sx * e->xOffset);
        const float fy = sy * e->yOffset - std::floor(sy * e->yOffset);
        for (int32_t r = 0; r < ch; ++r) {
            // The cap holds the last rows on the final stored row when the fraction pushes the
            // position past it.
            const int32_t sr = std::min<int32_t>(static_cast<int32_t>(fy + r * iy), e->h - 1);
            for (int32_t c = 0; c < cw; ++c) {
                const int32_t sc = std::min<int32_t>(static_cast<int32_t>(fx + c * ix), e->w - 1);
                dst[static_cast<size_t>(oy + r) * W + ox + c] = grabbed[static_cast<size_t>(sr) * e->w + sc];
            }
        }
    }
    VQ_FREE(grabbed);
    return image;
}

// The rectangle is zeroed first, so each early return reports an empty box.
void CSprite::GetBoundingBoxImg(tagZZRECT* rect, int32_t frame) const {
    *rect = {0, 0, 0, 0};
    if (frame < 0 || frame >= m_numb) return;
    // Vector and SWF-timeline frames take their shapes' bounds; that data is not
    // built yet, so their box stays empty.
    if (m_kind == eSpriteKind_Vector || m_kind == eSpriteKind_SWF) return;
    // Page entries answer without reading pixels. Right and bottom are offset plus size, one past
    // the last stored pixel: an xOffset of 4 and a w of 10 give 14.
    if (m_ppTPE != nullptr) {
        const ZZTPageEntry* e = Entry(frame);
        if (e == nullptr) return;
        *rect = {static_cast<float>(e->xOffset), static_cast<float>(e->yOffset), static_cast<float>(e->xOffset + e->w),
                 static_cast<float>(e->yOffset + e->h)};
    } else if (frame < m_numBitmaps && m_ppBitmaps[frame] != nullptr) {
        m_ppBitmaps[frame]->BoundingBox(rect);
    }
}
