/*
 * Decides whether an instance's collision shape meets a point, rectangle, ellipse, line or another
 * instance. The tests go from cheap to costly: the bounding box rejects first, then unfit or
 * spriteless instances drop out, separating axes settle rotated rectangles, and a skeleton or
 * sprite mask has the last word. For the axes, getPoints turns the sprite's box into four world
 * corners, which the sa_ functions project onto edge normals. The box must be current before it is
 * read, so each test refreshes it, except that Collision_Instance can leave this to its caller.
 * Compatibility mode widens the far edges by one.
 */
#include "instance/collision_tests.h"

#include "instance/instance.h"
#include "core/console.h"
#include "core/game_options.h"
#include "sprite/skeleton_sprite.h"
#include "sprite/sprites.h"
#include "vm/debug_hooks.h"

#include <algorithm>
#include <cmath>

namespace {

// Either flag keeps an instance from being hit, whatever its shape.
constexpr uint32_t kExcluded = INSTANCE_FLAG_MARKED | INSTANCE_FLAG_PROVISIONALLY_DEAD;
constexpr float kPiF = 3.1415927f;

// A shape with an undefined or infinite coordinate meets nothing.
bool Finite(float a, float b, float c = 0, float d = 0) {
    // The defaults of c and d are finite, so a point can be checked with two arguments.
    return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d);
}
bool Excluded(const CInstance* i) { return (i->m_Instflags & kExcluded) != 0; }
bool PreciseShape(const CInstance* i) { return (i->m_Instflags & INSTANCE_FLAG_PRECISE_SHAPE) != 0; }
// The cast drops the fraction, so an image index of 2.9 uses frame 2.
int32_t MaskFrame(const CInstance* i) { return static_cast<int32_t>(i->i_imageindex); }
tagZZRECT BoxOf(const CInstance* i) { return tagZZRECT{i->i_bbox.left, i->i_bbox.top, i->i_bbox.right, i->i_bbox.bottom}; }
// In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int32_t Round(float v) { return static_cast<int32_t>(std::nearbyint(v)); }

// Instances whose sprite collides by its skeleton's bounding boxes.
bool HasCollisionSkeleton(const CInstance* i) { return i->m_pCollisionSkeleton != nullptr; }
// The cast is unchecked, so HasCollisionSkeleton has to hold before the result is used.
CSkeletonInstance* Skel(const CInstance* i) { return static_cast<CSkeletonInstance*>(i->m_pCollisionSkeleton); }

float Dot(CollisionPoint p, CollisionPoint axis) { return p.x * axis.x + p.y * axis.y; }

// Turns the edge by a quarter and scales it to length one: (0, 0) to (4, 0) gives (0, 1). The unit
// length matters to the ellipse test, which adds a radius directly to projections.
CollisionPoint EdgeNormal(CollisionPoint p, CollisionPoint q) {
    const float nx = -(q.y - p.y), ny = q.x - p.x;
    const float len = std::sqrt(nx * nx + ny * ny);
    // A zero axis projects everything to 0, so a collapsed edge can never report a separation, and
    // a division by zero is avoided.
    if (len == 0) return CollisionPoint{0, 0};
    return CollisionPoint{nx / len, ny / len};
}

// Needs at least one point, because the first one seeds both ends of the range.
void Interval(const CollisionPoint* pts, int n, CollisionPoint axis, float& lo, float& hi) {
    lo = hi = Dot(pts[0], axis);
    for (int i = 1; i < n; ++i) {
        const float d = Dot(pts[i], axis);
        lo = std::min(lo, d);
        hi = std::max(hi, d);
    }
}

bool Separated(const CollisionPoint* a, int na, const CollisionPoint* b, int nb, CollisionPoint axis) {
    float alo, ahi, blo, bhi;
    Interval(a, na, axis, alo, ahi);
    Interval(b, nb, axis, blo, bhi);
    // Strict, so ranges that only touch still meet: 0 to 5 and 5 to 8 are not separated.
    return bhi < alo || ahi < blo;
}

}  // namespace

CSprite* CollisionSpriteOf(const CInstance* instance) {
    // A mask index of zero or more overrides the drawn sprite. Callers check the result for null.
    return Sprite_Data(instance->i_maskindex >= 0 ? instance->i_maskindex : instance->i_spriteindex);
}

// ---- separating axes ----

void getPoints(const CInstance* instance, CollisionPoint out[4]) {
    const CSprite* s = CollisionSpriteOf(instance);
    // Without a sprite these stay 0 and all four corners fall on the instance's position.
    float l = 0, t = 0, r = 0, b = 0;
    if (s != nullptr) {
        const float L = s->m_bbox.left, T = s->m_bbox.top, R = s->m_bbox.right, B = s->m_bbox.bottom;
        const float xo = static_cast<float>(s->m_xOrigin), yo = static_cast<float>(s->m_yOrigin);
        const float sx = instance->i_imagescalex, sy = instance->i_imagescaley;
        l = sx * (std::min(L, R) - xo);
        // The sprite's right and bottom are inclusive pixels, hence the added 1: with left 0,
        // right 15, origin 8 and scale 1 the span runs from -8 to 8, which is 16 wide.
        r = sx * (std::max(L, R) - xo + 1);
        t = sy * (std::min(T, B) - yo);
        b = sy * (std::max(T, B) - yo + 1);
    }
    const float a = instance->i_imageangle * kPiF / 180.0f;
    const float c = std::cos(a), sn = std::sin(a);
    const float x = instance->i_x, y = instance->i_y;
    // The corners go round the ring, so neighbours share an edge, as the axis functions expect. A
    // negative scale reverses the direction, which does no harm because the projections take a
    // minimum and maximum.
    const float corners[4][2] = {{l, t}, {r, t}, {r, b}, {l, b}};
    for (int i = 0; i < 4; ++i) {
        const float u = corners[i][0], v = corners[i][1];
        // With y pointing down, a positive angle turns the shape anticlockwise on screen: at 90
        // degrees the offset (1, 0) ends up at (0, -1), above the position.
        out[i] = CollisionPoint{x + u * c + v * sn, y + v * c - u * sn};
    }
}

bool sa_checkCollision(const CollisionPoint a[4], const CollisionPoint b[4]) {
    // Opposite edges of a rectangle are parallel, so two neighbouring edges from each shape supply
    // all the axes needed.
    const CollisionPoint axes[4] = {EdgeNormal(a[0], a[1]), EdgeNormal(a[1], a[2]), EdgeNormal(b[0], b[1]),
                                    EdgeNormal(b[1], b[2])};
    // One separating axis proves a miss; a hit needs every axis to overlap.
    for (const CollisionPoint& axis : axes)
        if (Separated(a, 4, b, 4, axis)) return false;
    return true;
}

bool sa_checkCollisionPoint(const CollisionPoint a[4], CollisionPoint p) {
    const CollisionPoint axes[2] = {EdgeNormal(a[0], a[1]), EdgeNormal(a[1], a[2])};
    for (const CollisionPoint& axis : axes) {
        float lo, hi;
        Interval(a, 4, axis, lo, hi);
        const float d = Dot(p, axis);
        // A point exactly on an edge counts as inside.
        if (d < lo || d > hi) return false;
    }
    return true;
}

bool sa_checkCollisionLine(const CollisionPoint a[4], const CollisionPoint segment[2]) {
    // The segment's own normal is the third axis, without which a diagonal passing near a corner
    // could be taken for a hit. A segment of zero length gives a zero axis and leaves the two
    // rectangle axes to decide.
    const CollisionPoint axes[3] = {EdgeNormal(a[0], a[1]), EdgeNormal(a[1], a[2]), EdgeNormal(segment[0], segment[1])};
    for (const CollisionPoint& axis : axes)
        if (Separated(a, 4, segment, 2, axis)) return false;
    return true;
}

bool sa_checkCollisionEllipse(const CollisionPoint a[4], CollisionPoint centre, float rx, float ry) {
    // Scaling x by this factor turns the ellipse into a circle of radius ry: rx 20 and ry 10 give
    // 0.5 and a circle of radius 10. rx must not be zero; Collision_Ellipse hands flat shapes to
    // the rectangle test beforehand.
    const float k = std::fabs(ry / rx);
    CollisionPoint scaled[4];
    for (int i = 0; i < 4; ++i) scaled[i] = CollisionPoint{a[i].x * k, a[i].y};
    const CollisionPoint c{centre.x * k, centre.y};
    const float radius = std::fabs(ry);
    // The normals are taken after the scaling, because stretching x changes the direction of
    // slanted edges.
    const CollisionPoint axes[2] = {EdgeNormal(scaled[0], scaled[1]), EdgeNormal(scaled[1], scaled[2])};
    for (const CollisionPoint& axis : axes) {
        float lo, hi;
        Interval(scaled, 4, axis, lo, hi);
        const float d = Dot(c, axis);
        // The circle covers radius to either side of its centre on any unit axis, so its range
        // needs no corner points.
        if (d + radius < lo || d - radius > hi) return false;
    }
    return true;
}

// Works from position, scale, angle and sprite alone, so it does not depend on the bounding boxes
// being current.
bool SeparatingAxisCollision(const CInstance* a, const CInstance* b) {
    CollisionPoint pa[4], pb[4];
    getPoints(a, pa);
    getPoints(b, pb);
    return sa_checkCollision(pa, pb);
}

bool SeparatingAxisCollisionPoint(const CInstance* instance, float x, float y) {
    CollisionPoint p[4];
    getPoints(instance, p);
    return sa_checkCollisionPoint(p, CollisionPoint{x, y});
}

bool SeparatingAxisCollisionBox(const CInstance* instance, float x1, float y1, float x2, float y2) {
    CollisionPoint p[4];
    getPoints(instance, p);
    // The corners may come in any order, since each arrangement still forms a ring.
    const CollisionPoint box[4] = {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
    return sa_checkCollision(p, box);
}

bool SeparatingAxisCollisionEllipse(const CInstance* instance, float x1, float y1, float x2, float y2) {
    CollisionPoint p[4];
    getPoints(instance, p);
    // Centre and absolute half sizes are the same whichever pair of opposite corners was given.
    return sa_checkCollisionEllipse(p, CollisionPoint{(x1 + x2) / 2, (y1 + y2) / 2}, std::fabs(x1 - x2) / 2,
                                    std::fabs(y2 - y1) / 2);
}

bool SeparatingAxisCollisionLine(const CInstance* instance, float x1, float y1, float x2, float y2) {
    CollisionPoint p[4];
    getPoints(instance, p);
    const CollisionPoint segment[2] = {{x1, y1}, {x2, y2}};
    return sa_checkCollisionLine(p, segment);
}

// ---- instance tests ----

bool InEll(const tagZZRECT& r, float x, float y) {
    // Maps the ellipse inscribed in r onto the unit circle, with its rim inside. For 0, 0, 20, 10
    // the point (10, 10) gives 0 + 1 and is in, while the corner (20, 10) gives 1 + 1 and is out.
    // Width and height must not be zero.
    const double cx = (static_cast<double>(r.right) + r.left) / 2, rx = (static_cast<double>(r.right) - r.left) / 2;
    const double cy = (static_cast<double>(r.bottom) + r.top) / 2, ry = (static_cast<double>(r.bottom) - r.top) / 2;
    const double ex = (x - cx) / rx, ey = (y - cy) / ry;
    return ex * ex + ey * ey <= 1;
}

bool Collision_Point(CInstance* self, float x, float y, bool precise) {
    if (!Finite(x, y)) return false;
    self->Maybe_Compute_BoundingBox(true);
    const CBBox& b = self->i_bbox;
    // The box includes its left and top edges but not the far ones: 10 to 20 takes in 10 and not
    // 20, while compatibility mode reaches up to just below 21.
    const float e = g_Collision_Compatibility_Mode ? 1.0f : 0.0f;
    if (!(b.left <= x && x < b.right + e && b.top <= y && y < b.bottom + e)) return false;
    const CSprite* s = CollisionSpriteOf(self);
    if (Excluded(self) || s == nullptr || s->m_numb <= 0) return false;
    if (s->m_collisionKind == eCollision_RotatedRectangle) {
        // The bounding box of a turned rectangle has empty corners, so the exact shape is tested
        // even when precise is off.
        if (!SeparatingAxisCollisionPoint(self, x, y)) return false;
        if (!precise) return true;
    } else if (!precise) {
        return true;
    }
    // Comes before the look at the sprite's kind, so a skeleton decides whatever that kind is.
    if (HasCollisionSkeleton(self))
        return Skel(self)->PointCollision(self->i_imageindex, self->i_x, self->i_y, self->i_imagescalex,
                                          self->i_imagescaley, self->i_imageangle, x, y);
    // For the other kinds the box or the axes have already given the full answer.
    if (s->m_collisionKind != eCollision_Precise) return true;
    const tagZZRECT box = BoxOf(self);
    // The two modes treat fractions differently: here all positions are rounded, below the
    // instance's position is cut off and the point keeps its fraction. An instance at x 10.7 is
    // taken at 11 here and at 10 there.
    if (g_Collision_Compatibility_Mode)
        return s->OrigPreciseCollisionPoint(MaskFrame(self), box, Round(self->i_x), Round(self->i_y), self->i_imagescalex,
                                            self->i_imagescaley, self->i_imageangle, Round(x), Round(y));
    return s->PreciseCollisionPoint(MaskFrame(self), box, static_cast<int32_t>(self->i_x),
                                    static_cast<int32_t>(self->i_y), self->i_imagescalex, self->i_imagescaley,
                                    self->i_imageangle, x, y);
}

bool Collision_Rectangle(CInstance* self, float x1, float y1, float x2, float y2, bool precise) {
    if (!Finite(x1, y1, x2, y2)) return false;
    self->Maybe_Compute_BoundingBox(true);
    const CBBox& b = self->i_bbox;
    const bool compat = g_Collision_Compatibility_Mode;
    const float e = compat ? 1.0f : 0.0f;
    const float minx = std::min(x1, x2), maxx = std::max(x1, x2), miny = std::min(y1, y2), maxy = std::max(y1, y2);
    // The rectangle may have been given from any corner, so only the sorted values are compared.
    if (minx >= b.right + e || maxx < b.left || miny >= b.bottom + e || maxy < b.top) return false;
    const CSprite* s = CollisionSpriteOf(self);
    if (Excluded(self) || s == nullptr || s->m_numb <= 0) return false;
    // Only a miss is final at this stage; an overlap goes on to the finer tests.
    if (s->m_collisionKind == eCollision_RotatedRectangle && !SeparatingAxisCollisionBox(self, x1, y1, x2, y2))
        return false;
    if (precise && HasCollisionSkeleton(self))
        return Skel(self)->RectangleCollision(self->i_imageindex, self->i_x, self->i_y, self->i_imagescalex,
                                              self->i_imagescaley, self->i_imageangle, minx, miny, maxx, maxy);
    // This looks at a flag on the instance rather than at the sprite's kind, as the ellipse and
    // line tests do too.
    if (precise && PreciseShape(self)) {
        tagZZRECT r{minx, miny, maxx, maxy};
        if (compat) r = tagZZRECT{std::nearbyint(minx), std::nearbyint(miny), std::nearbyint(maxx), std::nearbyint(maxy)};
        const tagZZRECT box = BoxOf(self);
        if (compat)
            return s->OrigPreciseCollisionRectangle(MaskFrame(self), box, Round(self->i_x), Round(self->i_y),
                                                    self->i_imagescalex, self->i_imagescaley, self->i_imageangle, r);
        return s->PreciseCollisionRectangle(MaskFrame(self), box, self->i_x, self->i_y, self->i_imagescalex,
                                            self->i_imagescaley, self->i_imageangle, r);
    }
    // In compatibility mode the overlap of the widened box is already the answer.
    if (compat) return true;
    float lo = std::max(minx, b.left), hi = std::min(maxx, b.right);
    // The overlap must reach across a pixel centre in each direction. From 10.6 to 11.4 both ends
    // give 11, so nothing is hit; from 10.4 to 11.4 they give 10 and 11, which counts.
    if (std::floor(lo + 0.5f) == std::floor(hi + 0.5f)) return false;
    lo = std::max(miny, b.top);
    hi = std::min(maxy, b.bottom);
    return std::floor(lo + 0.5f) != std::floor(hi + 0.5f);
}

bool Collision_Ellipse(CInstance* self, float x1, float y1, float x2, float y2, bool precise) {
    if (!Finite(x1, y1, x2, y2)) return false;
    self->Maybe_Compute_BoundingBox(true);
    const CBBox& b = self->i_bbox;
    // Outside compatibility mode the far edges are drawn in slightly, so an ellipse that begins
    // almost on the edge is a miss.
    const float e = g_Collision_Compatibility_Mode ? 1.0f : -0.00001f;
    const float minx = std::min(x1, x2), maxx = std::max(x1, x2), miny = std::min(y1, y2), maxy = std::max(y1, y2);
    if (minx >= b.right + e || maxx < b.left || miny >= b.bottom + e || maxy < b.top) return false;
    if (Excluded(self)) return false;
    // An ellipse that is flat after rounding goes to the rectangle test, which also keeps the
    // divisions in InEll and in the axis test away from a zero size.
    if (std::nearbyint(x1) == std::nearbyint(x2) || std::nearbyint(y1) == std::nearbyint(y2))
        return Collision_Rectangle(self, x1, y1, x2, y2, precise);
    const tagZZRECT R{std::nearbyint(minx), std::nearbyint(miny), std::nearbyint(maxx), std::nearbyint(maxy)};
    const float cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
    // When the centre lies in neither the column nor the row of the box, the nearest part of the
    // box is a corner, so a hit needs at least one corner inside the ellipse. Otherwise the
    // overlap of the boxes is enough to go on.
    if (!((cx >= b.left && cx <= b.right) || (cy >= b.top && cy <= b.bottom))) {
        if (!InEll(R, b.left, b.top) && !InEll(R, b.left, b.bottom) && !InEll(R, b.right, b.top) &&
            !InEll(R, b.right, b.bottom))
            return false;
    }
    const CSprite* s = CollisionSpriteOf(self);
    if (s == nullptr || s->m_numb <= 0) return false;
    if (s->m_collisionKind == eCollision_RotatedRectangle) {
        if (!SeparatingAxisCollisionEllipse(self, x1, y1, x2, y2)) return false;
        if (!precise) return true;
    } else if (!precise) {
        return true;
    }
    if (HasCollisionSkeleton(self))
        return Skel(self)->EllipseCollision(self->i_imageindex, self->i_x, self->i_y, self->i_imagescalex,
                                            self->i_imagescaley, self->i_imageangle, R);
    if (!PreciseShape(self)) return true;
    return s->PreciseCollisionEllipse(MaskFrame(self), BoxOf(self), Round(self->i_x), Round(self->i_y),
                                      self->i_imagescalex, self->i_imagescaley, self->i_imageangle, R);
}

bool Collision_Line(CInstance* self, float x1, float y1, float x2, float y2, bool precise) {
    if (!Finite(x1, y1, x2, y2)) return false;
    self->Maybe_Compute_BoundingBox(true);
    const CBBox& b = self->i_bbox;
    const bool compat = g_Collision_Compatibility_Mode;
    const float minx = std::min(x1, x2), maxx = std::max(x1, x2), miny = std::min(y1, y2), maxy = std::max(y1, y2);
    if (compat) {
        if (minx >= b.right + 1 || maxx < b.left || miny >= b.bottom + 1 || maxy < b.top) return false;
    } else if (b.right <= minx || maxx < b.left || b.bottom <= miny || maxy < b.top) {
        return false;
    }
    if (Excluded(self)) return false;
    // Runs the segment from left to right for the clipping below; y is swapped along with x so
    // that the slope is kept.
    if (x1 > x2) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    // Clip to the box in x; a vertical segment has no slope to follow.
    if (x1 < b.left && x2 != x1) {
        // Slides the start along the segment to the left edge: for (0, 0) to (10, 10) and a left
        // edge of 4, y1 grows by 10 * 4 / 10 and the start becomes (4, 4). y1 has to be worked out
        // before x1 is overwritten.
        y1 += (y2 - y1) * (b.left - x1) / (x2 - x1);
        x1 = b.left;
    }
    const float g = compat ? b.right + 1 : b.right - 0.00001f;
    if (x2 > g) {
        // Measures from the start that may already be clipped, which lies on the same line, so the
        // slope is unchanged.
        if (x2 != x1) y2 += (y2 - y1) * (g - x2) / (x2 - x1);
        x2 = g;
    }
    // After the clipping both ends are within the columns of the box, so two ends above it, or two
    // below it, mean that the segment passes by.
    if (y1 < b.top && y2 < b.top) return false;
    if (compat ? (y1 >= b.bottom + 1 && y2 >= b.bottom + 1) : (y1 > b.bottom && y2 > b.bottom)) return false;
    const CSprite* s = CollisionSpriteOf(self);
    if (s == nullptr || s->m_numb <= 0) return false;
    if (s->m_collisionKind == eCollision_RotatedRectangle) {
        // The clipped segment will do, because the part cut off lies outside the bounding box and
        // so outside the shape.
        if (!SeparatingAxisCollisionLine(self, x1, y1, x2, y2)) return false;
        if (!precise) return true;
    } else if (!precise) {
        return true;
    }
    if (HasCollisionSkeleton(self))
        return Skel(self)->LineCollision(self->i_imageindex, self->i_x, self->i_y, self->i_imagescalex,
                                         self->i_imagescaley, self->i_imageangle, x1, y1, x2, y2);
    if (!PreciseShape(self)) return true;
    const tagZZRECT box = BoxOf(self);
    // Compatibility mode rounds the instance's position and both ends to whole numbers; the other
    // call keeps their fractions.
    if (compat)
        return s->OrigPreciseCollisionLine(MaskFrame(self), box, Round(self->i_x), Round(self->i_y), self->i_imagescalex,
                                           self->i_imagescaley, self->i_imageangle, Round(x1), Round(y1), Round(x2),
                                           Round(y2));
    return s->PreciseCollisionLine(MaskFrame(self), box, self->i_x, self->i_y, self->i_imagescalex, self->i_imagescaley,
                                   self->i_imageangle, x1, y1, x2, y2);
}

// self must be the one with the skeleton, since it is used without a check at the end.
// Collision_Instance swaps the pair when only the other instance has one.
bool Collision_Skeleton(CInstance* self, CInstance* other, bool precise) {
    self->Maybe_Compute_BoundingBox(true);
    other->Maybe_Compute_BoundingBox(true);
    const CBBox &a = self->i_bbox, &b = other->i_bbox;
    const float e = g_Collision_Compatibility_Mode ? 1.0f : -0.00001f;
    if (b.left >= a.right + e || b.right + 1 <= a.left || b.top >= a.bottom + e || b.bottom + 1 <= a.top) return false;
    const CSprite* s = CollisionSpriteOf(other);
    if (s == nullptr || s->m_numb <= 0) return false;
    if (!precise) return true;
    // A plain shape on the other side is settled by the boxes, and its skeleton or mask is
    // consulted only when it has one.
    if (!HasCollisionSkeleton(other) && s->m_collisionKind != eCollision_Precise) return true;
    if (HasCollisionSkeleton(other))
        return Skel(self)->SkeletonCollision(self->i_imageindex, self->i_x, self->i_y, self->i_imagescalex,
                                             self->i_imagescaley, self->i_imageangle, Skel(other), other->i_imageindex,
                                             other->i_x, other->i_y, other->i_imagescalex, other->i_imagescaley,
                                             other->i_imageangle);
    // SpriteCollision takes a non-const sprite, while the lookup result is held here as const.
    return Skel(self)->SpriteCollision(self->i_imageindex, self->i_x, self->i_y, self->i_imagescalex,
                                       self->i_imagescaley, self->i_imageangle, const_cast<CSprite*>(s), BoxOf(other),
                                       MaskFrame(other), other->i_x, other->i_y, other->i_imagescalex,
                                       other->i_imagescaley, other->i_imageangle);
}

bool Collision_Instance(CInstance* self, CInstance* other, bool refreshBoxes) {
    VMProfileSpan span(6, 1);
    if (other == self || Excluded(self) || Excluded(other)) return false;
    // Skeleton pairs leave before the refresh below, because Collision_Skeleton updates both boxes
    // itself, whatever refreshBoxes says.
    if (HasCollisionSkeleton(self)) return Collision_Skeleton(self, other, true);
    if (HasCollisionSkeleton(other)) return Collision_Skeleton(other, self, true);
    // A caller passes false when it has already placed self and computed its box, as the tree
    // search for placement does.
    if (refreshBoxes) {
        other->Maybe_Compute_BoundingBox(true);
        self->Maybe_Compute_BoundingBox(true);
    }
    const bool compat = g_Collision_Compatibility_Mode;
    const float e = compat ? 1.0f : 0.0f;
    const CBBox &a = self->i_bbox, &b = other->i_bbox;
    if (b.left >= a.right + e || a.left >= b.right + e || b.top >= a.bottom + e || a.top >= b.bottom + e) return false;
    const CSprite* s1 = CollisionSpriteOf(self);
    const CSprite* s2 = CollisionSpriteOf(other);
    if (s1 == nullptr || s2 == nullptr || s1->m_numb <= 0 || s2->m_numb <= 0) return false;
    const int32_t ks = s1->m_collisionKind, ko = s2->m_collisionKind;
    const bool rotated = self->i_imageangle != 0 || other->i_imageangle != 0;
    const bool anyPrecise = ks == eCollision_Precise || ko == eCollision_Precise;
    // A turned precise sprite goes through the axes as well, as a cheap rejection before the mask
    // comparison. Without rotation the boxes have already done that work.
    if (ks == eCollision_RotatedRectangle || ko == eCollision_RotatedRectangle || (anyPrecise && rotated)) {
        if (!SeparatingAxisCollision(self, other)) return false;
    }
    // One precise side is enough to need the masks; both sprites are handed over along with their
    // boxes.
    if (anyPrecise) {
        const tagZZRECT box1 = BoxOf(self), box2 = BoxOf(other);
        if (compat)
            return s1->OrigPreciseCollision(MaskFrame(self), box1, self->i_x, self->i_y, self->i_imagescalex,
                                            self->i_imagescaley, self->i_imageangle, s2, MaskFrame(other), box2,
                                            other->i_x, other->i_y, other->i_imagescalex, other->i_imagescaley,
                                            other->i_imageangle);
        return s1->PreciseCollision(MaskFrame(self), box1, self->i_x, self->i_y, self->i_imagescalex,
                                    self->i_imagescaley, self->i_imageangle, s2, MaskFrame(other), box2, other->i_x,
                                    other->i_y, other->i_imagescalex, other->i_imagescaley, other->i_imageangle);
    }
    // Compatibility mode takes the box overlap, with the axes where they applied, as final.
    if (compat) return true;
    // The pixel centre rule of the rectangle test, with a slightly smaller offset at the near edge
    // so that a start on an exact half still counts: 10.5 to 11.4 gives 10 and 11, a hit, where an
    // offset of 0.5 would give 11 twice.
    return std::floor(std::max(a.left, b.left) + 0.49999f) != std::floor(std::min(a.right, b.right) + 0.5f) &&
           std::floor(std::max(a.top, b.top) + 0.49999f) != std::floor(std::min(a.bottom, b.bottom) + 0.5f);
}
