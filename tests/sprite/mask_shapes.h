// Sprites with hand-made collision masks for the per-pixel collision tests:
// a box of the whole frame and one mask per frame from a shape.
#pragma once

#include "core/memory_manager.h"
#include "sprite/sprites.h"

#include <cmath>
#include <functional>
#include <memory>

namespace maskfix {

using Shape = std::function<bool(int frame, int x, int y)>;

inline std::unique_ptr<CSprite> MaskSprite(int w, int h, int ox, int oy, int frames, const Shape& solid) {
    auto s = std::make_unique<CSprite>();
    s->SetFrameCount(frames);
    s->m_width = w;
    s->m_height = h;
    s->m_xOrigin = ox;
    s->m_yOrigin = oy;
    s->m_bbox = {0, 0, static_cast<float>(w - 1), static_cast<float>(h - 1)};
    s->m_collisionKind = eCollision_Precise;
    s->m_sepMasks = true;
    const uint32_t rowBytes = s->MaskRowBytes();
    s->m_masks = new CMask[static_cast<size_t>(frames)];
    s->m_numMasks = frames;
    s->m_masksOwned = true;
    for (int f = 0; f < frames; ++f) {
        const size_t bytes = static_cast<size_t>(rowBytes) * static_cast<size_t>(h);
        auto* mask = static_cast<uint8_t*>(VQ_ALLOC(bytes, true));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (solid(f, x, y)) mask[static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x / 8)] |= 0x80u >> (x % 8);
        s->m_masks[f].m_size = static_cast<int32_t>(bytes);
        s->m_masks[f].m_mask = mask;
    }
    return s;
}

// The ellipse and the diamond inscribed in a w x h frame, by pixel centres.
inline Shape Ellipse(int w, int h) {
    return [w, h](int, int x, int y) {
        const double ex = (x + 0.5 - w / 2.0) / (w / 2.0), ey = (y + 0.5 - h / 2.0) / (h / 2.0);
        return ex * ex + ey * ey <= 1.0;
    };
}
inline Shape Diamond(int w, int h) {
    return [w, h](int, int x, int y) {
        return std::fabs(x + 0.5 - w / 2.0) / (w / 2.0) + std::fabs(y + 0.5 - h / 2.0) / (h / 2.0) <= 1.0;
    };
}
inline Shape Solid() {
    return [](int, int, int) { return true; };
}

}  // namespace maskfix
