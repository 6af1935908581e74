/*
 * Traces the convex outline of one sprite frame from its alpha channel. Each pixel row gives at
 * most its two outermost opaque pixels, which is enough for a convex shape. The points are sorted
 * by angle about the first one, run through a Graham scan, and then thinned until they fit the
 * requested count.
 */
#include "sprite/sprite_hull.h"

#include "sprite/sprites.h"

#include <algorithm>
#include <cmath>

std::vector<HullPoint> GenConvHull(int32_t spriteIndex, int32_t maxPoints, int32_t frame) {
    std::vector<HullPoint> points;
    CSprite* s = Sprite_Data(spriteIndex);
    if (s == nullptr) return points;
    if (s->m_ppBitmaps == nullptr) s->GenerateBitmapData();
    // Tested after generation, which can stop part way and leave fewer images than frames.
    if (frame < 0 || frame >= s->m_numBitmaps || s->m_ppBitmaps == nullptr) return points;
    const CBitmap32* b = s->m_ppBitmaps[frame];
    if (b == nullptr || !b->IsValid()) return points;

    // Rows from the box's bottom up: the rightmost then the leftmost opaque pixel.
    // The box is held inside the bitmap, whatever it says.
    const int32_t w = b->GetWidth(), h = b->GetHeight();
    const uint32_t* px = b->GetData();
    const int32_t left = std::max(0, static_cast<int32_t>(s->m_bbox.left));
    const float right = std::min(s->m_bbox.right, static_cast<float>(w - 1));
    const int32_t top = std::max(0, static_cast<int32_t>(std::ceil(s->m_bbox.top)));
    for (int32_t y = std::min(static_cast<int32_t>(s->m_bbox.bottom), h - 1); y >= top; --y) {
        int32_t lo = -1, hi = -1;
        for (int32_t x = left; static_cast<float>(x) <= right; ++x) {
            if ((px[static_cast<size_t>(y) * w + x] >> 24) == 0) continue;
            if (lo < 0) lo = x;
            hi = x;
        }
        if (lo < 0) continue;
        points.push_back({static_cast<float>(hi), static_cast<float>(y), 0});
        if (lo != hi) points.push_back({static_cast<float>(lo), static_cast<float>(y), 0});
    }
    if (points.empty()) return points;

    // Angles about the pivot (the first point); its own row sorts last.
    const HullPoint pivot = points[0];
    // atan2 never exceeds pi, so 8 keeps the pivot first in the descending sort.
    points[0].angle = 8.0f;
    for (size_t i = 1; i < points.size(); ++i) {
        HullPoint& p = points[i];
        // The other points lie above the pivot, with angles between -pi and 0, so -2 pi places the
        // pivot row's left end after them.
        p.angle = p.y == pivot.y ? -6.2831855f : std::atan2(p.y - pivot.y, p.x - pivot.x);
    }
    // Stability matters for equal angles: points were added bottom up, so the nearer one comes
    // first and the scan drops it as collinear.
    std::stable_sort(points.begin(), points.end(),
                     [](const HullPoint& a, const HullPoint& b) { return a.angle > b.angle; });

    std::vector<HullPoint> hull;
    for (const HullPoint& p : points) {
        while (hull.size() >= 2) {
            const HullPoint& last = hull[hull.size() - 1];
            const HullPoint& second = hull[hull.size() - 2];
            const float cross = (last.x - second.x) * (p.y - last.y) - (last.y - second.y) * (p.x - last.x);
            // A negative cross product is the wanted turn. For (10,10), (12,5), (8,5) it is 2*0 -
            // (-5)*(-4) = -20, so the middle point stays.
            if (cross < 0) break;
            hull.pop_back();
        }
        hull.push_back(p);
    }

    if (maxPoints > 0 && static_cast<int32_t>(hull.size()) > maxPoints) {
        auto sq = [](const HullPoint& a, const HullPoint& b) {
            const float dx = b.x - a.x, dy = b.y - a.y;
            return dx * dx + dy * dy;
        };
        // Edge i runs from point i to point i + 1, the last one back to the first.
        std::vector<float> edges(hull.size());
        for (size_t i = 0; i < hull.size(); ++i) edges[i] = sq(hull[i], hull[(i + 1) % hull.size()]);
        while (static_cast<int32_t>(hull.size()) > maxPoints) {
            const size_t n = hull.size();
            // The shortest edge collapses to its midpoint, which removes one point per pass, so
            // the loop ends.
            const size_t e = static_cast<size_t>(std::min_element(edges.begin(), edges.end()) - edges.begin());
            const size_t next = (e + 1) % n;
            const HullPoint mid{(hull[e].x + hull[next].x) * 0.5f, (hull[e].y + hull[next].y) * 0.5f, 0};
            size_t at;
            if (next == 0) {
                // The closing edge: the last point becomes the midpoint, the first goes.
                hull[n - 1] = mid;
                hull.erase(hull.begin());
                edges.erase(edges.begin());
                at = n - 2;
            } else {
                hull[e] = mid;
                hull.erase(hull.begin() + static_cast<ptrdiff_t>(next));
                edges.erase(edges.begin() + static_cast<ptrdiff_t>(e));
                at = e;
            }
            const size_t m = hull.size();
            if (m == 0) break;
            // Only the two edges touching the midpoint changed; the others keep their stored
            // lengths.
            const size_t before = (at + m - 1) % m;
            edges[before] = sq(hull[before], hull[at]);
            edges[at] = sq(hull[at], hull[(at + 1) % m]);
        }
    }
    return hull;
}
