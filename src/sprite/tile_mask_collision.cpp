// Tests of tilemap cells against an instance's sprite, a rectangle, an ellipse
// or a line. A cell is given by its corners in the room and the matching texel
// corners in the tileset's mask (already reordered for mirrored, flipped and
// rotated tiles); the tile bits are read with the tileset sprite's sampler.
#include "sprite/precise_collision.h"
#include "sprite/sprites.h"
#include "vm/debug_hooks.h"

#include "vm/ops_compare.h"

#include <algorithm>
#include <cmath>

namespace {

// Room position to texel position across one cell.
struct TexelMap {
    // The corner arrays hold x, y pairs in the order top left, top right, bottom right, bottom
    // left. This is the top left corner in the room and its texel.
    float x0, y0, s0, t0;
    // Texels moved per room pixel along each axis. For a tile turned by a quarter, dsdx and dtdy
    // are zero and the other two carry the mapping.
    float dsdx, dtdx, dsdy, dtdy;
    float smin, smax, tmin, tmax;

    // The cell must have a width and height other than zero, as both are divisors. A mirrored cell
    // from 0 to 32 with s running from 64 to 32 gets dsdx = -1, so room x 0.5 maps to s 63.5.
    TexelMap(const float* pos, const float* tex) {
        x0 = pos[0];
        y0 = pos[1];
        s0 = tex[0];
        t0 = tex[1];
        dsdx = (tex[2] - tex[0]) / (pos[2] - pos[0]);
        dtdx = (tex[3] - tex[1]) / (pos[2] - pos[0]);
        dsdy = (tex[6] - tex[0]) / (pos[7] - pos[1]);
        dtdy = (tex[7] - tex[1]) / (pos[7] - pos[1]);
        // The texel corners may run backwards, hence the minimum and maximum. Three corners
        // suffice because they include two opposite ones.
        smin = std::min({tex[0], tex[2], tex[4]});
        smax = std::max({tex[0], tex[2], tex[4]});
        tmin = std::min({tex[1], tex[3], tex[5]});
        tmax = std::max({tex[1], tex[3], tex[5]});
    }
    void Map(float px, float py, float& s, float& t) const {
        s = s0 + dsdx * (px - x0) + dsdy * (py - y0);
        t = t0 + dtdy * (py - y0) + dtdx * (px - x0);
    }
    // The upper edges are excluded because that texel already belongs to the neighbouring tile in
    // the tileset.
    bool InHalfOpen(float s, float t) const { return s >= smin && s < smax && t >= tmin && t < tmax; }
};

// Scales the offset from the centre by the radii, so the ellipse becomes a unit circle; its edge
// counts as inside. With a zero radius the sum is infinite or not a number and the test fails.
bool InEllipse(float x, float y, float left, float top, float right, float bottom) {
    const float cx = (left + right) / 2, rx = (right - left) / 2;
    const float cy = (top + bottom) / 2, ry = (bottom - top) / 2;
    const float ex = (x - cx) / rx, ey = (y - cy) / ry;
    return ex * ex + ey * ey <= 1;
}

}  // namespace

// Here the object is the instance's sprite and tileSprite owns the tile bits. Each pixel centre in
// the overlap of box and cell is mapped into both images, and the first one solid in both ends the
// search.
bool CSprite::PreciseCollisionTilemap(int32_t frame, const tagZZRECT& box, float x, float y, float xscale, float yscale,
                                      float angle, const float* pos, const float* tex, const uint8_t* tileMask,
                                      const CSprite* tileSprite) const {
    VMProfileSpan span(kCollisionProfileKind, kCollisionProfileIndex);
    // The scales are divisors in the mapping back to the sprite.
    if (xscale == 0 || yscale == 0 || tileSprite == nullptr) return false;
    const TexelMap tm(pos, tex);
    const float left = std::max(box.left, pos[0]), right = std::min(box.right, pos[4]);
    const float top = std::max(box.top, pos[1]), bottom = std::min(box.bottom, pos[5]);
    // Samples lie at pixel centres: rounded edges of 3 and 6 give 3.5, 4.5 and 5.5. An empty
    // overlap leaves the loops without a sample.
    const float xs = static_cast<float>(CollisionFloor(left)) + 0.5f, xe = static_cast<float>(CollisionCeil(right));
    const float ys = static_cast<float>(CollisionFloor(top)) + 0.5f, ye = static_cast<float>(CollisionCeil(bottom));
    const bool precise = m_collisionKind == eCollision_Precise;
    const float ox = static_cast<float>(m_xOrigin), oy = static_cast<float>(m_yOrigin);
    // The bounding box is inclusive, so its right column reaches up to right + 1. Nine-slice
    // sprites use the whole image instead, and precise ones must also stay within the image.
    auto acceptU = [&](float u) {
        const bool in = NineSliceEnabled() ? u >= 0 && u < static_cast<float>(m_width)
                                           : u >= m_bbox.left && u < m_bbox.right + 1;
        return in && (!precise || (u >= 0 && u < static_cast<float>(m_width)));
    };
    auto acceptV = [&](float v) {
        const bool in = NineSliceEnabled() ? v >= 0 && v < static_cast<float>(m_height)
                                           : v >= m_bbox.top && v < m_bbox.bottom + 1;
        return in && (!precise || (v >= 0 && v < static_cast<float>(m_height)));
    };
    const uint8_t* mask = GetMaskData(frame);
    const float eps = static_cast<float>(g_VQLMathEpsilon);
    const bool rotated = angle > eps || angle < -eps;
    // Without rotation u depends on the column alone, so a rejected column is skipped whole and u
    // advances by 1 / xscale: at scale 2 each pixel is half a texel.
    if (!rotated) {
        float u = ox + (xs - x) / xscale;
        const float du = 1.0f / xscale;
        for (float px = xs; px < xe; px += 1.0f, u += du) {
            if (!acceptU(u) || !(ys < ye)) continue;
            float s, t;
            tm.Map(px, ys, s, t);
            // With no mask on either side there are no bits to compare, so an accepted column over
            // a non-empty overlap is a hit.
            if (mask == nullptr && tileMask == nullptr) return true;
            // The tile texel is stepped in the loop header, so it stays in line with py even when
            // a sample is skipped by continue.
            for (float py = ys; py < ye; py += 1.0f, s += tm.dsdy, t += tm.dtdy) {
                if (mask != nullptr) {
                    const float v = oy + (py - y) / yscale;
                    if (!acceptV(v) || !ColMaskSet(u, v, mask, xscale, yscale, false)) continue;
                }
                if (tileMask != nullptr && !(tm.InHalfOpen(s, t) && tileSprite->ColMaskSet(s, t, tileMask, 1, 1, false)))
                    continue;
                return true;
            }
        }
        return false;
    }
    // Undoes the instance's rotation about its position. At 90 degrees sn is about -1 and cs about
    // 0, so a point with dy = -10 lands 10 / xscale to the right of the origin.
    const float a = -angle * kCollisionPi / 180.0f;
    const float sn = std::sin(a), cs = std::cos(a);
    for (float px = xs; px < xe; px += 1.0f)
        for (float py = ys; py < ye; py += 1.0f) {
            const float dx = px - x, dy = py - y;
            const float u = ox + (cs * dx + sn * dy) / xscale, v = oy + (cs * dy - sn * dx) / yscale;
            // The range tests come first so that the mask is read just for positions inside the
            // sprite.
            if (!acceptU(u) || !acceptV(v) || !ColMaskSet(u, v, mask, xscale, yscale, false)) continue;
            float s, t;
            tm.Map(px, py, s, t);
            if (!tm.InHalfOpen(s, t) || !tileSprite->ColMaskSet(s, t, tileMask, 1, 1, false)) continue;
            return true;
        }
    return false;
}

// In this and the next two tests the object is the tileset's sprite, so its own sampler reads the
// tile bits at scale 1.
bool CSprite::PreciseCollisionTilemapRect(const uint8_t* tileMask, const float* pos, const float* tex, float left,
                                          float top, float right, float bottom) const {
    VMProfileSpan span(kCollisionProfileKind, kCollisionProfileIndex);
    const TexelMap tm(pos, tex);
    const float l = std::max(left, pos[0]), r = std::min(right, pos[4]);
    const float t0 = std::max(top, pos[1]), b = std::min(bottom, pos[5]);
    for (float px = static_cast<float>(CollisionFloor(l)) + 0.5f; px < static_cast<float>(CollisionCeil(r)); px += 1.0f)
        for (float py = static_cast<float>(CollisionFloor(t0)) + 0.5f; py < static_cast<float>(CollisionCeil(b));
             py += 1.0f) {
            float s, t;
            tm.Map(px, py, s, t);
            if (tm.InHalfOpen(s, t) && ColMaskSet(s, t, tileMask, 1, 1, false)) return true;
        }
    return false;
}

bool CSprite::PreciseCollisionTilemapEllipse(const uint8_t* tileMask, const float* pos, const float* tex, float left,
                                             float top, float right, float bottom) const {
    VMProfileSpan span(kCollisionProfileKind, kCollisionProfileIndex);
    const TexelMap tm(pos, tex);
    const float l = std::max(left, pos[0]), r = std::min(right, pos[4]);
    const float t0 = std::max(top, pos[1]), b = std::min(bottom, pos[5]);
    for (float px = static_cast<float>(CollisionFloor(l)) + 0.5f; px < static_cast<float>(CollisionCeil(r)); px += 1.0f)
        for (float py = static_cast<float>(CollisionFloor(t0)) + 0.5f; py < static_cast<float>(CollisionCeil(b));
             py += 1.0f) {
            // Tests against the full ellipse bounds, not the part clipped to the cell, as clipping
            // would change its centre and radii.
            if (!InEllipse(px, py, left, top, right, bottom)) continue;
            float s, t;
            tm.Map(px, py, s, t);
            if (tm.InHalfOpen(s, t) && ColMaskSet(s, t, tileMask, 1, 1, false)) return true;
        }
    return false;
}

// Walks the line in steps of one pixel along its longer axis, so no column or row is skipped, and
// tests one texel per step.
bool CSprite::PreciseCollisionTilemapLine(const uint8_t* tileMask, const float* pos, const float* tex, float ax,
                                          float ay, float bx, float by) const {
    const TexelMap tm(pos, tex);
    auto hit = [&](float px, float py) {
        float s, t;
        tm.Map(px, py, s, t);
        // Unlike the area tests this accepts the upper edges too. A point right on one is moved to
        // the last texel inside: with smax 64, column 64 becomes 63.
        if (!(s >= tm.smin && s <= tm.smax && t >= tm.tmin && t <= tm.tmax)) return false;
        int col = static_cast<int>(s), row = static_cast<int>(t);
        if (col == static_cast<int>(tm.smax)) col = static_cast<int>(tm.smax - 1);
        if (row == static_cast<int>(tm.tmax)) row = static_cast<int>(tm.tmax - 1);
        return ColMaskSet(static_cast<float>(col), static_cast<float>(row), tileMask, 1, 1, false);
    };
    // A single point has no direction, and the slope would be 0 / 0.
    if (ax == bx && ay == by) return hit(ax, ay);
    if (std::fabs(by - ay) <= std::fabs(bx - ax)) {
        const float slope = (by - ay) / (bx - ax);
        // The walk runs from left to right, so ax must not be greater than bx.
        const int from = static_cast<int>(std::max(pos[0], ax)), to = static_cast<int>(std::min(pos[2], bx));
        // Height of the line where the walk enters the cell: from (0, 0) to (10, 5) with a start
        // at 4, yy is 2 and then grows by 0.5.
        float yy = ay + (by - ay) * (static_cast<float>(from) - ax) / (bx - ax);
        for (int i = from; i <= to; ++i, yy += slope)
            if (hit(static_cast<float>(i), yy)) return true;
        return false;
    }
    // Both coordinates are swapped together, so it remains the same line, now walked downwards.
    if (ay > by) std::swap(ax, bx), std::swap(ay, by);
    for (float w = std::max(pos[1], ay); w <= std::min(pos[5], by); w += 1.0f)
        if (hit(ax + (w - ay) * (bx - ax) / (by - ay), w)) return true;
    return false;
}

// Uses no mask: the cell counts as solid throughout. Whole-number positions are sampled here
// rather than pixel centres, with both ends included.
bool CSprite::CollisionTilemapEllipse(const float* pos, float left, float top, float right, float bottom) const {
    VMProfileSpan span(kCollisionProfileKind, kCollisionProfileIndex);
    const int x0 = static_cast<int>(std::floor(std::max(left, pos[0])) + 0.5f);
    const int x1 = static_cast<int>(std::ceil(std::min(right, pos[4])));
    const int y0 = static_cast<int>(std::floor(std::max(top, pos[1])) + 0.5f);
    const int y1 = static_cast<int>(std::ceil(std::min(bottom, pos[5])));
    for (int x = x0; x <= x1; ++x)
        for (int y = y0; y <= y1; ++y)
            if (InEllipse(static_cast<float>(x), static_cast<float>(y), left, top, right, bottom)) return true;
    return false;
}

// Treats the cell as a solid rectangle and looks for a step of the line inside it.
bool CSprite::CollisionTilemapLine(const float* pos, float ax, float ay, float bx, float by) const {
    const float x0 = pos[0], y0 = pos[1], x1 = pos[2], y2 = pos[5];
    // Half-open, so a point on the border between two cells belongs to just one of them. The walks
    // below accept both borders.
    if (ax == bx && ay == by) return x0 <= ax && ax < x1 && y0 <= ay && ay < y2;
    if (std::fabs(bx - ax) >= std::fabs(by - ay)) {
        const int c = static_cast<int>(std::max(ax, x0)), last = static_cast<int>(std::min(x1, bx));
        // The line starts beyond the cell, for example ax = 40 against a cell from 0 to 32.
        if (static_cast<float>(c) < x0 || static_cast<float>(c) > x1) return false;
        const float slope = (by - ay) / (bx - ax);
        float y = ay + slope * (static_cast<float>(c) - ax);
        for (int i = c; i <= last; ++i, y += slope)
            if (y0 <= y && y <= y2) return true;
        return false;
    }
    // For a steep line the roles of x and y are exchanged, after ordering the ends from top to
    // bottom.
    if (ay > by) std::swap(ax, bx), std::swap(ay, by);
    const int c = static_cast<int>(std::max(y0, ay)), last = static_cast<int>(std::min(y2, by));
    if (static_cast<float>(c) < y0 || static_cast<float>(c) > y2) return false;
    const float slope = (bx - ax) / (by - ay);
    float x = ax + slope * (static_cast<float>(c) - ay);
    for (int i = c; i <= last; ++i, x += slope)
        if (x0 <= x && x <= x1) return true;
    return false;
}
