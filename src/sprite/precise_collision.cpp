// Per-pixel collision of a sprite's masks against another sprite, a point, a
// rectangle, an ellipse or a line: the current tests (pixel centres of the room
// grid, float positions) and the legacy tests (whole-number positions), and the
// sprite's scaled bounding box.
#include "sprite/precise_collision.h"
#include "sprite/sprites.h"
#include "vm/debug_hooks.h"

#include "core/game_options.h"
#include "vm/ops_compare.h"

#include <algorithm>
#include <cmath>

namespace {

// The placement of a sprite in the room: position, scales and rotation.
struct Placement {
    // x and y are the room position, sx and sy the scales, which are divided by and so must not be
    // zero where a finite result is needed. ox and oy are the sprite's origin in frame pixels.
    float x, y, sx, sy;
    float s = 0, c = 1;
    float ox, oy;
    bool rotated;

    Placement(const CSprite* sprite, float px, float py, float xscale, float yscale, float angle, bool rot)
        : x(px), y(py), sx(xscale), sy(yscale), ox(static_cast<float>(sprite->m_xOrigin)),
          oy(static_cast<float>(sprite->m_yOrigin)), rotated(rot) {
        // The angle is in degrees and is negated because room y grows downwards. At 90 degrees s
        // is -1 and c is 0, so a room point 10 above the position maps to 10 right of the origin:
        // the sprite is turned counter-clockwise.
        const float a = -angle * kCollisionPi / 180.0f;
        s = std::sin(a);
        c = std::cos(a);
    }
    // Takes a room point back to a frame position by undoing the drawing in reverse: subtract the
    // position, turn back, divide by the scale, add the origin. With x 100, sx 2 and ox 8, room x
    // 110 gives u = 8 + 10 / 2 = 13.
    void Map(float px, float py, float& u, float& v) const {
        const float dx = px - x, dy = py - y;
        if (!rotated) {
            u = ox + dx / sx;
            v = oy + dy / sy;
        } else {
            u = ox + (c * dx + s * dy) / sx;
            v = oy + (c * dy - s * dx) / sy;
        }
    }
    // The rotated transform from an offset, whatever the angle.
    void MapOffset(float dx, float dy, float& u, float& v) const {
        u = ox + (c * dx + s * dy) / sx;
        v = oy + (c * dy - s * dx) / sy;
    }
};

// Where a frame position may be read by the current tests.
bool AcceptU(const CSprite* s, float u) {
    if (s->NineSliceEnabled()) return u >= 0 && u < static_cast<float>(s->m_width);
    return u >= s->m_bbox.left && u < s->m_bbox.right + 1;
}
bool AcceptV(const CSprite* s, float v) {
    if (s->NineSliceEnabled()) return v >= 0 && v < static_cast<float>(s->m_height);
    return v >= s->m_bbox.top && v < s->m_bbox.bottom + 1;
}

// Angles within the epsilon of zero take the cheaper unrotated path. Only zero is recognised, so
// 360 still counts as rotated.
bool Rotated(float angle) {
    const float eps = static_cast<float>(g_VQLMathEpsilon);
    return angle > eps || angle < -eps;
}

}  // namespace

// A cast truncates towards zero, which is floor only for positive values, so the value is shifted
// to be positive first. For -2.5 that is 32765.5, cut to 32765, giving -3, where a plain cast
// would give -2.
int CollisionFloor(float v) { return static_cast<int>(v + 32768.0f) - 32768; }
// Ceil is the mirror image of the floor above: for 2.3 the cast cuts 32765.7 to 32765, and 32768 -
// 32765 gives 3.
int CollisionCeil(float v) { return 32768 - static_cast<int>(32768.0f - v); }

namespace {

// Maps one axis of a frame position through the nine-slice drawing: lo and hi
// are the fixed edge sizes, size the frame's, scale the absolute scale, and
// mode(band) the tile mode of the middle band's slice at this position. False
// when the position falls in a blank repeat.
bool NineSliceAxis(float& p, float lo, float hi, float size, float scale, int32_t mode) {
    // p comes in as if the whole frame were scaled evenly, so the edges, drawn unscaled, cover lo
    // / scale and hi / scale of it. With size 30, edges of 10 and scale 2, a is 5 and b is 25; p 4
    // becomes 8 and p 28 becomes 26.
    const float a = lo / scale, b = size - hi / scale;
    if (p < a) {
        p *= scale;
    } else if (p >= b) {
        // When the scaled size is too small for both edges, b falls below a and the min term moves
        // the high edge to start where the low one ends. With size 30, edges of 10 and scale 0.5,
        // a is 20 and b is 10, so p 20 gives 30 - (10 + 10) * 0.5 = 20, the first pixel of the
        // high edge.
        p = size - (size - p - std::min(b - a, 0.0f)) * scale;
    } else {
        const float m = size - lo - hi;
        if (mode == eNineSlice_Stretch) {
            p = b - a <= 0 ? lo : lo + m * (p - a) / (b - a);
            return true;
        }
        float t = (p - a) * scale;
        // At a scale of 1 or less the middle band is no longer than the slice itself, so nothing
        // repeats. The test on m also keeps the division below from dividing by zero.
        if (scale > 1 && m > 0) {
            const int k = static_cast<int>(t / m);
            if (k >= 1) {
                if (mode == eNineSlice_BlankRepeat) return false;
                t -= static_cast<float>(k) * m;
                // Odd repeats run backwards. With size 30, edges of 10 and scale 2, p 13 gives t
                // 16, so k is 1 and t becomes 6: plain repeat reads 16, mirror turns t into 4 and
                // reads 14, and blank repeat has already returned false.
                if (mode == eNineSlice_Mirror && (k & 1) != 0) t = m - t;
            }
        }
        p = t + lo;
    }
    return true;
}

}  // namespace

// Tells whether the mask has a pixel at a frame position. A null mask counts as solid everywhere,
// so callers that need the box respected must test it themselves. The scales matter only to
// nine-slice sprites, and only by their size, since mirroring is already undone by the caller's
// mapping.
bool CSprite::ColMaskSet(float x, float y, const uint8_t* mask, float xscale, float yscale, bool useFloor) const {
    if (mask == nullptr) return true;
    if (NineSliceEnabled()) {
        const CNineSliceData* n = m_pNineSlice;
        const float ax = std::fabs(xscale), ay = std::fabs(yscale);
        if (ax == 0 || ay == 0) return false;
        const float W = static_cast<float>(m_width), H = static_cast<float>(m_height);
        const float L = static_cast<float>(n->m_left), T = static_cast<float>(n->m_top);
        const float R = static_cast<float>(n->m_right), B = static_cast<float>(n->m_bottom);
        // The bands are found before x and y are remapped, because the tile mode for one axis
        // depends on the band of the other. The low edge is tested first, as in NineSliceAxis, so
        // the two agree when a small scale makes the edges overlap.
        const int colBand = x < L / ax ? 0 : (x >= W - R / ax ? 2 : 1);
        const int rowBand = y < T / ay ? 0 : (y >= H - B / ay ? 2 : 1);
        // Slices: 0 left, 1 top, 2 right, 3 bottom, 4 centre; corners have none.
        int slice = -1;
        if (colBand == 1) slice = rowBand == 0 ? 1 : (rowBand == 2 ? 3 : 4);
        else if (rowBand == 1) slice = colBand == 0 ? 0 : 2;
        const int32_t mode = slice >= 0 ? n->m_tileMode[slice] : eNineSlice_Stretch;
        if (mode == eNineSlice_Hide) return false;
        if (!NineSliceAxis(x, L, R, W, ax, mode) || !NineSliceAxis(y, T, B, H, ay, mode)) return false;
    }
    // Comparisons with NaN are false, so the negated form rejects it where a plain range test for
    // "outside" would let it through. Converting such values to int below would be undefined.
    if (!(x > -1e9f && x < 1e9f && y > -1e9f && y < 1e9f)) return false;  // NaN and far outside
    // The two roundings differ only for negative fractions: -0.5 truncates to column 0 but floors
    // to -1, which lies outside a box that starts at 0.
    const int col = static_cast<int>(useFloor ? std::floor(x) : x);
    const int row = static_cast<int>(useFloor ? std::floor(y) : y);
    // The mask covers just the bounding box, so this test also keeps the byte index below inside
    // the mask.
    if (static_cast<float>(col) < m_bbox.left || static_cast<float>(col) > m_bbox.right ||
        static_cast<float>(row) < m_bbox.top || static_cast<float>(row) > m_bbox.bottom)
        return false;
    // The mask holds one bit per pixel, leftmost pixel in the highest bit, with each row starting
    // on a new byte. Column 10 of the box is in byte 1 under bit 0x80 >> 2 = 0x20.
    const int cx = col - static_cast<int>(m_bbox.left), cy = row - static_cast<int>(m_bbox.top);
    const uint8_t byte = mask[static_cast<size_t>(cy) * MaskRowBytes() + static_cast<size_t>(cx >> 3)];
    return (byte & (0x80u >> (cx & 7))) != 0;
}

// Walks the pixel centres where the two room boxes overlap, maps each centre back into both frames
// and reports a hit at the first one set in both masks. Either mask may be null, in which case
// that sprite is solid within its bounding box.
bool CSprite::PreciseCollision(int32_t frame1, const tagZZRECT& box1, float x1, float y1, float xscale1, float yscale1,
                               float angle1, const CSprite* sprite2, int32_t frame2, const tagZZRECT& box2, float x2,
                               float y2, float xscale2, float yscale2, float angle2) const {
    VMProfileSpan span(kCollisionProfileKind, kCollisionProfileIndex);
    if (xscale1 == 0 || yscale1 == 0 || xscale2 == 0 || yscale2 == 0 || sprite2 == nullptr) return false;
    const float left = std::max(box1.left, box2.left), right = std::min(box1.right, box2.right);
    const float top = std::max(box1.top, box2.top), bottom = std::min(box1.bottom, box2.bottom);
    const Placement p1(this, x1, y1, xscale1, yscale1, angle1, Rotated(angle1));
    const Placement p2(sprite2, x2, y2, xscale2, yscale2, angle2, Rotated(angle2));
    const uint8_t* mask1 = GetMaskData(frame1);
    const uint8_t* mask2 = sprite2->GetMaskData(frame2);
    // Widens the overlap to whole pixels and starts at the first centre. A left of 10.2 and a
    // right of 12.6 give xs 10.5 and xe 13, so the centres 10.5, 11.5 and 12.5 are visited.
    const float xs = static_cast<float>(CollisionFloor(left)) + 0.5f, xe = static_cast<float>(CollisionCeil(right));
    const float ys = static_cast<float>(CollisionFloor(top)) + 0.5f, ye = static_cast<float>(CollisionCeil(bottom));
    // Without rotation the frame column depends on px alone, so it is stepped by 1 / scale and a
    // column outside the box is skipped before its rows are walked. For a rotated sprite these
    // values still advance but are not read; Map is used for each pixel instead.
    float u1 = p1.ox + (xs - x1) / xscale1, u2 = p2.ox + (xs - x2) / xscale2;
    const float du1 = 1.0f / xscale1, du2 = 1.0f / xscale2;
    for (float px = xs; px < xe; px += 1.0f, u1 += du1, u2 += du2) {
        if (!p1.rotated && !AcceptU(this, u1)) continue;
        if (!p2.rotated && !AcceptU(sprite2, u2)) continue;
        for (float py = ys; py < ye; py += 1.0f) {
            float a, b;
            if (p1.rotated) p1.Map(px, py, a, b);
            else a = u1, b = p1.oy + (py - y1) / yscale1;
            // The accept tests come before the mask because ColMaskSet says yes to any position
            // when there is no mask. Sprite 2 is mapped only for pixels that sprite 1 covers.
            if (!AcceptU(this, a) || !AcceptV(this, b) || !ColMaskSet(a, b, mask1, xscale1, yscale1, false)) continue;
            if (p2.rotated) p2.Map(px, py, a, b);
            else a = u2, b = p2.oy + (py - y2) / yscale2;
            if (!AcceptU(sprite2, a) || !AcceptV(sprite2, b) || !sprite2->ColMaskSet(a, b, mask2, xscale2, yscale2, false))
                continue;
            return true;
        }
    }
    return false;
}

// The legacy form samples whole-number room positions, not pixel centres. It has a quick path for
// unscaled, unrotated sprites and a general one that maps every position through both transforms.
bool CSprite::OrigPreciseCollision(int32_t frame1, const tagZZRECT& box1, float x1, float y1, float xscale1,
                                   float yscale1, float angle1, const CSprite* sprite2, int32_t frame2,
                                   const tagZZRECT& box2, float x2, float y2, float xscale2, float yscale2,
                                   float angle2) const {
    VMProfileSpan span(kCollisionProfileKind, kCollisionProfileIndex);
    if (sprite2 == nullptr || m_numb <= 0 || sprite2->m_numb <= 0) return false;
    if (xscale1 == 0 || yscale1 == 0 || xscale2 == 0 || yscale2 == 0) return false;
    // The box edges are truncated towards zero and both ends are visited, so an overlap from 10.7
    // to 12.2 covers 10, 11 and 12.
    const int il = static_cast<int>(std::max(box1.left, box2.left)), ir = static_cast<int>(std::min(box1.right, box2.right));
    const int jt = static_cast<int>(std::max(box1.top, box2.top)), jb = static_cast<int>(std::min(box1.bottom, box2.bottom));
    const uint8_t* mask1 = GetMaskData(frame1);
    const uint8_t* mask2 = sprite2->GetMaskData(frame2);
    const float eps = static_cast<float>(g_VQLMathEpsilon);
    auto unit = [eps](float s) { return s >= 1 - eps && s <= 1 + eps; };
    const bool rotated = Rotated(angle1) || Rotated(angle2);
    if (unit(xscale1) && unit(yscale1) && unit(xscale2) && unit(yscale2) && !rotated) {
        // Rounding the positions first keeps every mask coordinate whole. nearbyint follows the
        // rounding mode, by default halves to even, so 2.5 becomes 2 and 3.5 becomes 4.
        const int X1 = static_cast<int>(std::nearbyint(x1)), Y1 = static_cast<int>(std::nearbyint(y1));
        const int X2 = static_cast<int>(std::nearbyint(x2)), Y2 = static_cast<int>(std::nearbyint(y2));
        for (int i = il; i <= ir; ++i)
            for (int j = jt; j <= jb; ++j)
                if (ColMaskSet(static_cast<float>(i - X1 + m_xOrigin), static_cast<float>(j - Y1 + m_yOrigin), mask1, 1, 1,
                               false) &&
                    sprite2->ColMaskSet(static_cast<float>(i - X2 + sprite2->m_xOrigin),
                                        static_cast<float>(j - Y2 + sprite2->m_yOrigin), mask2, 1, 1, false))
                    return true;
        return false;
    }
    // A mirrored sprite extends to the left of its position, so its first pixel is the one before
    // it. At x 100 with scale -1 and origin 0, the shift to 99 maps room pixel 99 to column 0 and
    // 98 to column 1; without it pixel 100 would be column 0.
    const float xx1 = xscale1 < 0 ? x1 - 1 : x1, yy1 = yscale1 < 0 ? y1 - 1 : y1;
    const float xx2 = xscale2 < 0 ? x2 - 1 : x2, yy2 = yscale2 < 0 ? y2 - 1 : y2;
    const Placement p1(this, xx1, yy1, xscale1, yscale1, angle1, true);
    const Placement p2(sprite2, xx2, yy2, xscale2, yscale2, angle2, true);
    for (int i = il; i <= ir; ++i)
        for (int j = jt; j <= jb; ++j) {
            const float fi = static_cast<float>(i), fj = static_cast<float>(j);
            float u1, v1, u2, v2;
            if (rotated) {
                p1.Map(fi, fj, u1, v1);
                p2.Map(fi, fj, u2, v2);
                // Keeps fractions just below zero out: ColMaskSet truncates here, so a position of
                // -0.5 would otherwise be read as column 0.
                if (u1 < 0 || u1 >= static_cast<float>(m_width) || v1 < 0 || v1 >= static_cast<float>(m_height)) continue;
                if (u2 < 0 || u2 >= static_cast<float>(sprite2->m_width) || v2 < 0 ||
                    v2 >= static_cast<float>(sprite2->m_height))
                    continue;
            } else {
                u1 = p1.ox + (fi - xx1) / xscale1;
                v1 = p1.oy + (fj - yy1) / yscale1;
                u2 = p2.ox + (fi - xx2) / xscale2;
                v2 = p2.oy + (fj - yy2) / yscale2;
            }
            if (ColMaskSet(u1, v1, mask1, xscale1, yscale1, false) &&
                sprite2->ColMaskSet(u2, v2, mask2, xscale2, yscale2, false))
                return true;
        }
    return false;
}

// Maps the one point into the frame and reads the mask there. The box parameter is not used, and a
// sprite without a mask is hit at once. A zero scale needs no test of its own, since the infinity
// or NaN it produces is turned down in ColMaskSet.
bool CSprite::PreciseCollisionPoint(int32_t frame, const tagZZRECT&, int32_t x, int32_t y, float xscale, float yscale,
                                    float angle, float px, float py) const {
    if (m_numb <= 0) return false;
    const uint8_t* mask = GetMaskData(frame);
    if (mask == nullptr) return true;
    const Placement p(this, static_cast<float>(x), static_cast<float>(y), xscale, yscale, angle,
                      std::fabs(angle) >= 0.0001f);
    float u, v;
    p.Map(px, py, u, v);
    return ColMaskSet(u, v, mask, xscale, yscale, false);
}

bool CSprite::OrigPreciseCollisionPoint(int32_t frame, const tagZZRECT&, int32_t x, int32_t y, float xscale,
                                        float yscale, float angle, int32_t px, int32_t py) const {
    if (m_numb <= 0) return false;
    const uint8_t* mask = GetMaskData(frame);
    if (mask == nullptr) return true;
    // Moving the sprite back half a pixel makes a whole-number point stand for its pixel's centre.
    // With x 100, scale 2 and origin 0, point 103 maps to 3.5 / 2 = 1.75, column 1.
    const Placement p(this, static_cast<float>(x) - 0.5f, static_cast<float>(y) - 0.5f, xscale, yscale, angle,
                      std::fabs(angle) >= 0.0001f);
    float u, v;
    p.Map(static_cast<float>(px), static_cast<float>(py), u, v);
    return ColMaskSet(u, v, mask, xscale, yscale, false);
}

// The same scan of pixel centres as PreciseCollision, with a plain rectangle in place of the
// second sprite.
bool CSprite::PreciseCollisionRectangle(int32_t frame, const tagZZRECT& box, float x, float y, float xscale,
                                        float yscale, float angle, const tagZZRECT& rect) const {
    const uint8_t* mask = GetMaskData(frame);
    if (mask == nullptr) return true;
    if (m_numb <= 0) return false;
    const float left = std::max(box.left, rect.left), right = std::min(box.right, rect.right);
    const float top = std::max(box.top, rect.top), bottom = std::min(box.bottom, rect.bottom);
    const Placement p(this, x, y, xscale, yscale, angle, Rotated(angle));
    const float xs = static_cast<float>(CollisionFloor(left)) + 0.5f, xe = static_cast<float>(CollisionCeil(right));
    const float ys = static_cast<float>(CollisionFloor(top)) + 0.5f, ye = static_cast<float>(CollisionCeil(bottom));
    float u = p.ox + (xs - x) / xscale;
    const float du = 1.0f / xscale;
    for (float px = xs; px < xe; px += 1.0f, u += du) {
        // The scan range was widened to whole pixels, so centres outside the rectangle itself are
        // dropped here. A rectangle starting at 10.7 does not touch the pixel whose centre is
        // 10.5.
        if (px < rect.left || px > rect.right) continue;
        if (!p.rotated && !AcceptU(this, u)) continue;
        for (float py = ys; py < ye; py += 1.0f) {
            if (py < rect.top || py > rect.bottom) continue;
            float a, b;
            if (p.rotated) p.Map(px, py, a, b);
            else a = u, b = p.oy + (py - y) / yscale;
            if (AcceptU(this, a) && AcceptV(this, b) && ColMaskSet(a, b, mask, xscale, yscale, false)) return true;
        }
    }
    return false;
}

bool CSprite::OrigPreciseCollisionRectangle(int32_t frame, const tagZZRECT& box, int32_t x, int32_t y, float xscale,
                                            float yscale, float angle, const tagZZRECT& rect) const {
    const uint8_t* mask = GetMaskData(frame);
    if (mask == nullptr) return true;
    if (m_numb <= 0) return false;
    const int il = static_cast<int>(std::max(box.left, rect.left)), ir = static_cast<int>(std::min(box.right, rect.right));
    const int jt = static_cast<int>(std::max(box.top, rect.top)), jb = static_cast<int>(std::min(box.bottom, rect.bottom));
    const bool unit = xscale == 1 && yscale == 1 && std::fabs(angle) < 0.0001f;
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    const Placement p(this, fx, fy, xscale, yscale, angle, true);
    for (int i = il; i <= ir; ++i)
        for (int j = jt; j <= jb; ++j) {
            const float fi = static_cast<float>(i), fj = static_cast<float>(j);
            if (unit) {
                if (ColMaskSet(fi - fx + 0.5f + p.ox, fj - fy + 0.5f + p.oy, mask, xscale, yscale, false)) return true;
            } else {
                float u, v;
                // Taking half a pixel off the position maps the centre of pixel i, not its corner.
                // The mask is then read with floor, so that a result such as -0.3 is column -1 and
                // not column 0.
                p.MapOffset(fi - (fx - 0.5f), fj - (fy - 0.5f), u, v);
                if (ColMaskSet(u, v, mask, xscale, yscale, true)) return true;
            }
        }
    return false;
}

bool CSprite::PreciseCollisionEllipse(int32_t frame, const tagZZRECT& box, int32_t x, int32_t y, float xscale,
                                      float yscale, float angle, const tagZZRECT& bounds) const {
    const uint8_t* mask = GetMaskData(frame);
    if (mask == nullptr) return true;
    if (m_numb <= 0) return false;
    const int il = static_cast<int>(std::max(box.left, bounds.left)), ir = static_cast<int>(std::min(box.right, bounds.right));
    const int jt = static_cast<int>(std::max(box.top, bounds.top)), jb = static_cast<int>(std::min(box.bottom, bounds.bottom));
    // Centre and radii come from the ellipse's bounds. Bounds of 0 to 20 by 0 to 10 give centre
    // (10, 5) and radii 10 and 5.
    const float cx = (bounds.left + bounds.right) / 2, rx = (bounds.right - bounds.left) / 2;
    const float cy = (bounds.top + bounds.bottom) / 2, ry = (bounds.bottom - bounds.top) / 2;
    const bool unit = xscale == 1 && yscale == 1 && std::fabs(angle) < 0.0001f;
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    const Placement p(this, fx, fy, xscale, yscale, angle, true);
    for (int i = il; i <= ir; ++i)
        for (int j = jt; j <= jb; ++j) {
            const float fi = static_cast<float>(i), fj = static_cast<float>(j);
            const float ex = (fi - cx) / rx, ey = (fj - cy) / ry;
            // With that ellipse, pixel (16, 8) gives 0.36 + 0.36 = 0.72 and is tested, while (18,
            // 9) gives 0.64 + 0.64 = 1.28 and is skipped. If a radius is zero, a pixel exactly on
            // the centre line gives NaN, the comparison is false and the mask is still tested.
            if (ex * ex + ey * ey > 1) continue;
            if (unit) {
                if (ColMaskSet(fi - fx + p.ox, fj - fy + p.oy, mask, xscale, yscale, false)) return true;
            } else {
                float u, v;
                p.MapOffset(fi - (fx - 0.5f), fj - (fy - 0.5f), u, v);
                if (ColMaskSet(u, v, mask, xscale, yscale, true)) return true;
            }
        }
    return false;
}

bool CSprite::PreciseCollisionLine(int32_t frame, const tagZZRECT& box, float x, float y, float xscale, float yscale,
                                   float angle, float x1, float y1, float x2, float y2) const {
    const uint8_t* mask = GetMaskData(frame);
    if (mask == nullptr) return true;
    if (m_numb <= 0) return false;
    // A line of no length is handed to the point test, because the interpolation below would
    // divide by zero. The sprite's position loses its fraction on this path.
    if (x1 == x2 && y1 == y2)
        return PreciseCollisionPoint(frame, box, static_cast<int32_t>(x), static_cast<int32_t>(y), xscale, yscale,
                                     angle, x1, y1);
    const Placement p(this, x, y, xscale, yscale, angle, true);
    auto hit = [&](float px, float py) {
        float u, v;
        p.Map(px, py, u, v);
        return ColMaskSet(u, v, mask, xscale, yscale, true);
    };
    // Steps along the longer axis, so neighbouring samples are at most one pixel apart on either
    // axis and the line has no gaps. As the ends differ, the longer extent is also a divisor that
    // cannot be zero.
    if (std::fabs(x2 - x1) >= std::fabs(y2 - y1)) {
        const bool firstLow = x1 <= x2;
        // The ends are swapped as pairs, so t always rises while the slope stays the same.
        const float xs = firstLow ? x1 : x2, ys = firstLow ? y1 : y2, xe = firstLow ? x2 : x1, ye = firstLow ? y2 : y1;
        // Only the stretch within the sprite's box is walked; the other axis is left to
        // ColMaskSet's own check. For a line from (0, 0) to (10, 5) and a box starting at 4, the
        // first sample is t 4 with y = 4 * 5 / 10 = 2.
        for (float t = std::max(box.left, xs); t <= std::min(box.right, xe); t += 1.0f)
            if (hit(t, ys + (t - xs) * (ye - ys) / (xe - xs))) return true;
    } else {
        const bool firstLow = y1 <= y2;
        const float xs = firstLow ? x1 : x2, ys = firstLow ? y1 : y2, xe = firstLow ? x2 : x1, ye = firstLow ? y2 : y1;
        for (float t = std::max(box.top, ys); t <= std::min(box.bottom, ye); t += 1.0f)
            if (hit(xs + (t - ys) * (xe - xs) / (ye - ys), t)) return true;
    }
    return false;
}

bool CSprite::OrigPreciseCollisionLine(int32_t frame, const tagZZRECT& box, int32_t x, int32_t y, float xscale,
                                       float yscale, float angle, int32_t x1, int32_t y1, int32_t x2, int32_t y2) const {
    const uint8_t* mask = GetMaskData(frame);
    if (mask == nullptr) return true;
    if (m_numb <= 0) return false;
    // Handles vertical and horizontal lines through the rectangle test, which leaves both
    // differences nonzero for the divisions below.
    if (x1 == x2 || y1 == y2) {
        const tagZZRECT r{static_cast<float>(x1), static_cast<float>(std::min(y1, y2)), static_cast<float>(x2),
                          static_cast<float>(std::max(y1, y2))};
        return OrigPreciseCollisionRectangle(frame, box, x, y, xscale, yscale, angle, r);
    }
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    const Placement p(this, fx, fy, xscale, yscale, angle, true);
    auto hit = [&](float px, float py) {
        float u, v;
        p.MapOffset(px - (fx - 0.5f), py - (fy - 0.5f), u, v);
        return ColMaskSet(u, v, mask, xscale, yscale, true);
    };
    const float X1 = static_cast<float>(x1), Y1 = static_cast<float>(y1), X2 = static_cast<float>(x2),
                Y2 = static_cast<float>(y2);
    if (std::abs(x2 - x1) < std::abs(y2 - y1)) {
        const bool firstLow = Y1 <= Y2;
        const float xs = firstLow ? X1 : X2, ys = firstLow ? Y1 : Y2, xe = firstLow ? X2 : X1, ye = firstLow ? Y2 : Y1;
        // Unlike PreciseCollisionLine, the steps are whole numbers: the limits are truncated and
        // both are visited.
        const int from = static_cast<int>(std::max(box.top, ys)), to = static_cast<int>(std::min(box.bottom, ye));
        for (int j = from; j <= to; ++j) {
            const float fj = static_cast<float>(j);
            if (hit(xs + (fj - ys) * (xe - xs) / (ye - ys), fj)) return true;
        }
    } else {
        const bool firstLow = X1 <= X2;
        const float xs = firstLow ? X1 : X2, ys = firstLow ? Y1 : Y2, xe = firstLow ? X2 : X1, ye = firstLow ? Y2 : Y1;
        const int from = static_cast<int>(std::max(box.left, xs)), to = static_cast<int>(std::min(box.right, xe));
        for (int i = from; i <= to; ++i) {
            const float fi = static_cast<float>(i);
            if (hit(fi, ys + (fi - xs) * (ye - ys) / (xe - xs))) return true;
        }
    }
    return false;
}

namespace {

// One box edge of a nine-slice sprite drawn at the scale: the fixed edges keep
// their size, the middle stretches; limited to the scaled size.
float NineSliceEdge(float v, float lo, float hi, float size, float scale) {
    const float scaled = scale * size;
    const float corner = std::min(scaled, lo);
    const float extra = scaled < lo + hi ? 0.0f : scaled - (lo + hi);
    float r;
    if (v <= lo)
        r = v;
    else if (v >= size - hi)
        r = v - (size - hi) + corner + extra;
    else
        r = size - lo - hi != 0 ? corner + extra * (v - lo) / (size - lo - hi) : corner;
    // Matters when the edges do not fit. At scale 0.5 the same frame is drawn 15 wide, and v 30
    // would come out as 20 without the limit.
    return std::min(r, scaled);
}

}  // namespace

// The box is relative to the sprite's position and takes no account of rotation. A box of 2 to 5
// with origin 4 and scale 2 gives -4 to 4, the + 1 turning the last pixel into its far edge;
// compatibility mode takes 1 off again and gives -4 to 3.
tagZZRECT CSprite::GetScaledBoundingBox(float xscale, float yscale) const {
    const float ax = std::fabs(xscale), ay = std::fabs(yscale);
    const float h = g_Collision_Compatibility_Mode ? 1.0f : 0.0f;
    const float ox = static_cast<float>(m_xOrigin), oy = static_cast<float>(m_yOrigin);
    float lx = ax * (m_bbox.left - ox), ly = ay * (m_bbox.top - oy);
    float hx = ax * (m_bbox.right + 1 - ox), hy = ay * (m_bbox.bottom + 1 - oy);
    if (NineSliceEnabled()) {
        const CNineSliceData* n = m_pNineSlice;
        const float W = static_cast<float>(m_width), H = static_cast<float>(m_height);
        if (m_bbox.left == 0 && m_bbox.top == 0 &&
            static_cast<int>(m_bbox.right + 1) == static_cast<int>(W - 1 + h) &&
            static_cast<int>(m_bbox.bottom + 1) == static_cast<int>(H - 1 + h)) {
            lx = 0;
            ly = 0;
            hx = ax * (m_bbox.right + 1);
            hy = ay * (m_bbox.bottom + 1);
        } else {
            const float L = static_cast<float>(n->m_left), T = static_cast<float>(n->m_top);
            const float R = static_cast<float>(n->m_right), B = static_cast<float>(n->m_bottom);
            lx = NineSliceEdge(m_bbox.left, L, R, W, ax);
            hx = NineSliceEdge(m_bbox.right + 1, L, R, W, ax);
            ly = NineSliceEdge(m_bbox.top, T, B, H, ay);
            hy = NineSliceEdge(m_bbox.bottom + 1, T, B, H, ay);
        }
        // The nine-slice edges above are measured from the drawn frame's corner, so the origin is
        // subtracted here. It moves with the full scale even though the fixed edges do not.
        lx -= ax * ox;
        hx -= ax * ox;
        ly -= ay * oy;
        hy -= ay * oy;
    }
    // A negative scale mirrors the box about the origin, which leaves low and high swapped. The
    // min and max below put them back in order before h comes off the high side: 4 to 12 becomes
    // -12 to -4.
    if (xscale < 0) lx = -lx, hx = -hx;
    if (yscale < 0) ly = -ly, hy = -hy;
    return tagZZRECT{std::min(lx, hx), std::min(ly, hy), std::max(lx, hx) - h, std::max(ly, hy) - h};
}
