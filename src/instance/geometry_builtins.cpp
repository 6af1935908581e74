/*
 * Answers whether points and rectangles lie in rectangles, triangles and circles, and wraps the
 * answers as built-in functions. The wrappers read a fixed number of arguments by position, run
 * the test and store the answer in the result as a real. Point tests give 0 or 1; rectangle tests
 * give 0 for apart, 1 for wholly inside and 2 for partial overlap. Whether a shared border counts
 * differs from test to test.
 */
#include "instance/geometry_builtins.h"

#include "core/arguments.h"

#include <algorithm>
#include <cmath>

namespace {

void SetNumber(RValue& r, double d) { RValue_SetReal(r, d); }

// The smallest and largest projection of points on an axis.
struct Interval {
    float lo;
    float hi;
};
template <int N>
Interval Project(const float (&xs)[N], const float (&ys)[N], float ax, float ay) {
    // Starting from the first point rather than zero keeps the interval right when the projections
    // are all positive or all negative.
    Interval out{xs[0] * ax + ys[0] * ay, xs[0] * ax + ys[0] * ay};
    for (int k = 1; k < N; ++k) {
        const float p = xs[k] * ax + ys[k] * ay;
        out.lo = std::min(out.lo, p);
        out.hi = std::max(out.hi, p);
    }
    return out;
}

}  // namespace

// Writes the point as corner 1 plus u times the side to corner 3 plus w times the side to corner
// 2. For corners (0,0), (4,0), (0,4), the point (1,1) gives u = w = 0.25 and is inside; (2,2)
// gives 0.5 and 0.5, and a sum of 1 is outside. So the side between corners 2 and 3 does not
// count, while the two sides meeting at corner 1 do.
bool PointInTriangle(double px, double py, double x1, double y1, double x2, double y2, double x3, double y3) {
    const double ax = x3 - x1, ay = y3 - y1;
    const double bx = x2 - x1, by = y2 - y1;
    const double cx = px - x1, cy = py - y1;
    const double aa = ax * ax + ay * ay;
    const double ab = ax * bx + ay * by;
    const double ac = ax * cx + ay * cy;
    const double bb = bx * bx + by * by;
    const double bc = bx * cx + by * cy;
    const double denominator = aa * bb - ab * ab;
    // Zero when the corners lie on one line; such a triangle holds no point, and the division
    // below would fail.
    if (denominator == 0) return false;
    const double inv = 1.0 / denominator;
    const double u = (bb * ac - ab * bc) * inv;
    const double w = (aa * bc - ab * ac) * inv;
    return u >= 0 && w >= 0 && u + w < 1;
}

int RectangleInRectangle(float sx1, float sy1, float sx2, float sy2, float dx1, float dy1, float dx2, float dy2) {
    // Sorting lets both rectangles be given by any two opposite corners.
    const float sl = std::min(sx1, sx2), sr = std::max(sx1, sx2), st = std::min(sy1, sy2), sb = std::max(sy1, sy2);
    const float dl = std::min(dx1, dx2), dr = std::max(dx1, dx2), dt = std::min(dy1, dy2), db = std::max(dy1, dy2);
    // Containment is tested first because a contained rectangle also passes the overlap test. A
    // source that encloses the destination gives 2, and so do rectangles that merely touch.
    if (sl >= dl && sr <= dr && st >= dt && sb <= db) return 1;
    if (sl <= dr && sr >= dl && st <= db && sb >= dt) return 2;
    return 0;
}

int RectangleInTriangle(float sx1, float sy1, float sx2, float sy2, float x1, float y1, float x2, float y2, float x3,
                        float y3) {
    const float rx[4] = {sx1, sx2, sx2, sx1};
    const float ry[4] = {sy1, sy1, sy2, sy2};
    int inside = 0;
    for (int k = 0; k < 4; ++k) inside += PointInTriangle(rx[k], ry[k], x1, y1, x2, y2, x3, y3) ? 1 : 0;
    if (inside == 4) return 1;
    // No corner inside does not settle it: the triangle may lie within the rectangle or cross its
    // sides.
    if (inside > 0) return 2;
    const float tx[3] = {x1, x2, x3};
    const float ty[3] = {y1, y2, y3};
    // The normals of the rectangle's sides and of the three triangle sides. Two convex shapes are
    // apart exactly when one of these axes separates them. The axes need no unit length, as
    // intervals are compared only on the same axis.
    const float axes[5][2] = {{0, 1}, {1, 0}, {-(y2 - y1), x2 - x1}, {-(y3 - y2), x3 - x2}, {-(y1 - y3), x1 - x3}};
    for (const auto& axis : axes) {
        const Interval t = Project(tx, ty, axis[0], axis[1]);
        const Interval r = Project(rx, ry, axis[0], axis[1]);
        // Equal ends count as a gap, so shapes that only touch give 0.
        if (t.lo >= r.hi || r.lo >= t.hi) return 0;
    }
    return 2;
}

int RectangleInCircle(float sx1, float sy1, float sx2, float sy2, float cx, float cy, float r) {
    // The nearest point of the rectangle; the corners are taken as given.
    const float nx = std::min(std::max(cx, sx1), sx2);
    // Clamping the centre gives the nearest point: for (0,0)-(2,2) and centre (5,1) it is (2,1),
    // at squared distance 9, so radius 3 just reaches it.
    const float ny = std::min(std::max(cy, sy1), sy2);
    const float rr = r * r;
    auto d2 = [cx, cy](float x, float y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy); };
    if (d2(nx, ny) > rr) return 0;
    // A circle is convex, so four corners within it put the whole rectangle within it.
    if (d2(sx1, sy1) <= rr && d2(sx2, sy1) <= rr && d2(sx2, sy2) <= rr && d2(sx1, sy2) <= rr) return 1;
    return 2;
}

void F_PointInRectangle(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const float px = ZZGetFloat(args, 0), py = ZZGetFloat(args, 1);
    const float x1 = ZZGetFloat(args, 2), y1 = ZZGetFloat(args, 3);
    const float x2 = ZZGetFloat(args, 4), y2 = ZZGetFloat(args, 5);
    // The borders count as inside. The corners are not sorted, so x1 > x2 or y1 > y2 gives 0.
    SetNumber(result, x1 <= px && px <= x2 && y1 <= py && py <= y2 ? 1 : 0);
}

void F_PointInTriangle(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    double v[8];
    // Read as doubles, matching PointInTriangle; the other wrappers here read floats.
    for (int k = 0; k < 8; ++k) v[k] = ZZGetReal(args, k);
    SetNumber(result, PointInTriangle(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]) ? 1 : 0);
}

void F_PointInCircle(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const float px = ZZGetFloat(args, 0), py = ZZGetFloat(args, 1);
    const float cx = ZZGetFloat(args, 2), cy = ZZGetFloat(args, 3);
    const float r = ZZGetFloat(args, 4);
    const float dx = px - cx, dy = py - cy;
    // A point exactly on the circle counts as inside.
    SetNumber(result, std::sqrt(dx * dx + dy * dy) <= r ? 1 : 0);
}

void F_RectangleInRectangle(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    float v[8];
    for (int k = 0; k < 8; ++k) v[k] = ZZGetFloat(args, k);
    SetNumber(result, RectangleInRectangle(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]));
}

void F_RectangleInTriangle(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    float v[10];
    for (int k = 0; k < 10; ++k) v[k] = ZZGetFloat(args, k);
    SetNumber(result, RectangleInTriangle(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]));
}

void F_RectangleInCircle(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    float v[7];
    for (int k = 0; k < 7; ++k) v[k] = ZZGetFloat(args, k);
    SetNumber(result, RectangleInCircle(v[0], v[1], v[2], v[3], v[4], v[5], v[6]));
}
