// Bounds of a posed skeleton (its bounding-box polygons, and the same turned
// into the instance's orientation) and the collision tests that read them.
#include "sprite/skeleton_sprite.h"

#include "sprite/sprites.h"

#include <algorithm>
#include <cmath>

namespace {

// Answers box and collision questions about a posed skeleton from its bounding-box polygons.
// RefreshBounds fills two sets from one pose: m_bounds as the skeleton stands, and m_rotatedBounds
// turned by the last angle, which the tests read. The collision tests first pose the skeleton
// through SetAnimationTransform, then shift what they test by the skeleton's position, because the
// polygons are kept relative to its origin. Queries that take no frame call RefreshBounds instead.
constexpr double kPiD = static_cast<double>(3.1415927f);

bool Hits(const spSkeletonBounds* b, float x, float y) { return spSkeletonBounds_containsPoint(b, x, y) != nullptr; }
bool Crosses(const spSkeletonBounds* b, float x1, float y1, float x2, float y2) {
    return spSkeletonBounds_intersectsSegment(b, x1, y1, x2, y2) != nullptr;
}

}  // namespace

// Turns each vertex about (cx, cy) in place and rebuilds the box from the results, since the old
// extents do not fit turned polygons. With angle 90 about the origin, (10, 0) becomes (0, 10).
// Bounds without vertices keep their old extents.
void CSkeletonInstance::RotateSkeletonBounds(spSkeletonBounds* bounds, float angle, float cx, float cy) {
    const float s = static_cast<float>(std::sin(angle * kPiD / 180.0));
    const float c = static_cast<float>(std::cos(angle * kPiD / 180.0));
    bool first = true;
    for (int i = 0; i < bounds->count; ++i) {
        spPolygon& p = bounds->polygons[i];
        for (int k = 0; k + 1 < p.count; k += 2) {
            const float vx = p.vertices[k] - cx, vy = p.vertices[k + 1] - cy;
            const float rx = c * vx - s * vy + cx, ry = s * vx + c * vy + cy;
            p.vertices[k] = rx;
            p.vertices[k + 1] = ry;
            if (first) {
                bounds->minX = bounds->maxX = rx;
                bounds->minY = bounds->maxY = ry;
                first = false;
            } else {
                bounds->minX = std::min(bounds->minX, rx);
                bounds->maxX = std::max(bounds->maxX, rx);
                bounds->minY = std::min(bounds->minY, ry);
                bounds->maxY = std::max(bounds->maxY, ry);
            }
        }
    }
}

void CSkeletonInstance::RefreshBounds() {
    if (m_skeleton == nullptr || m_bounds == nullptr) return;
    // World transforms come first, as the polygons are computed from the bones' world positions.
    spSkeleton_updateWorldTransform(m_skeleton);
    spSkeletonBounds_update(m_bounds, m_skeleton, 1);
    // Refilled from the skeleton on every call: turning the previous result again would add the
    // angle up each time.
    spSkeletonBounds_update(m_rotatedBounds, m_skeleton, 1);
    // The negative angle makes a positive m_lastAngle turn counter-clockwise where y grows
    // downwards: at 90, (10, 0) goes to (0, -10).
    RotateSkeletonBounds(m_rotatedBounds, -m_lastAngle, 0, 0);
}

// The local extents plus x and y make the box. It is left unwritten when the pose has no
// bounding-box polygon.
bool CSkeletonInstance::ComputeBoundingBox(tagZZRECT* box, float frame, float x, float y, float xscale, float yscale,
                                           float angle) {
    CSprite* sprite = nullptr;
    if (CSkeletonSprite::ms_drawInstance != nullptr && g_SkeletonInstanceHooks.spriteIndex != nullptr)
        sprite = Sprite_Data(g_SkeletonInstanceHooks.spriteIndex(CSkeletonSprite::ms_drawInstance));
    SetAnimationTransform(frame, xscale, yscale, angle, nullptr, sprite);
    if (m_rotatedBounds == nullptr || m_rotatedBounds->count < 1) return false;
    box->left = m_rotatedBounds->minX + x;
    box->top = m_rotatedBounds->minY + y;
    box->right = m_rotatedBounds->maxX + x;
    box->bottom = m_rotatedBounds->maxY + y;
    return true;
}

// Extents are relative to the skeleton's origin, so callers add the position, as
// F_SkeletonGetMinmax does. On false the four outputs are not written.
bool CSkeletonInstance::GetBoundingBox(float* minX, float* minY, float* maxX, float* maxY) {
    if (m_rotatedBounds == nullptr) return false;
    RefreshBounds();
    if (m_rotatedBounds->count < 1) return false;
    *minX = m_rotatedBounds->minX;
    *minY = m_rotatedBounds->minY;
    *maxX = m_rotatedBounds->maxX;
    *maxY = m_rotatedBounds->maxY;
    return true;
}

int32_t CSkeletonInstance::GetNumBoundingBoxAttachments() {
    if (m_skeleton == nullptr || m_rotatedBounds == nullptr) return 0;
    RefreshBounds();
    return m_rotatedBounds->count;
}

// Every output is optional, so a caller can ask for the count first and come back with a buffer.
// points must hold two floats for each counted point.
bool CSkeletonInstance::GetBoundingBoxAttachment(int32_t index, std::string* name, int32_t* count, float* points) {
    if (index < 0 || m_rotatedBounds == nullptr) return false;
    RefreshBounds();
    if (index >= m_rotatedBounds->count) return false;
    const spPolygon& p = m_rotatedBounds->polygons[index];
    if (name != nullptr) *name = m_rotatedBounds->boundingBoxes[index]->name;
    if (count != nullptr) *count = p.count / 2;
    if (points != nullptr) std::copy(p.vertices.begin(), p.vertices.begin() + p.count, points);
    return true;
}

// Moves the point rather than the polygons: with x 100 and px 130 the test is made at 30.
bool CSkeletonInstance::PointCollision(float frame, float x, float y, float xscale, float yscale, float angle,
                                       float px, float py) {
    SetAnimationTransform(frame, xscale, yscale, angle, nullptr, nullptr);
    return m_rotatedBounds != nullptr && Hits(m_rotatedBounds, px - x, py - y);
}

bool CSkeletonInstance::LineCollision(float frame, float x, float y, float xscale, float yscale, float angle, float x1,
                                      float y1, float x2, float y2) {
    SetAnimationTransform(frame, xscale, yscale, angle, nullptr, nullptr);
    return m_rotatedBounds != nullptr && Crosses(m_rotatedBounds, x1 - x, y1 - y, x2 - x, y2 - y);
}

bool CSkeletonInstance::RectangleCollision(float frame, float x, float y, float xscale, float yscale, float angle,
                                           float left, float top, float right, float bottom) {
    SetAnimationTransform(frame, xscale, yscale, angle, nullptr, nullptr);
    if (m_rotatedBounds == nullptr) return false;
    const float l = left - x, t = top - y, r = right - x, b = bottom - y;
    // The diagonal finds a polygon lying inside the rectangle across it, which the four edges
    // would miss: a square from 4 to 6 in a rectangle from 0 to 10.
    return Crosses(m_rotatedBounds, l, t, r, b) || Crosses(m_rotatedBounds, l, t, r, t) ||
           Crosses(m_rotatedBounds, r, t, r, b) || Crosses(m_rotatedBounds, r, b, l, b) ||
           Crosses(m_rotatedBounds, l, b, l, t);
}

// Samples whole-number positions in the overlap of the two boxes and returns at the first one
// inside both the ellipse and a polygon.
bool CSkeletonInstance::EllipseCollision(float frame, float x, float y, float xscale, float yscale, float angle,
                                         const tagZZRECT& bounds) {
    SetAnimationTransform(frame, xscale, yscale, angle, nullptr, nullptr);
    const spSkeletonBounds* rb = m_rotatedBounds;
    if (rb == nullptr || m_bounds == nullptr) return false;
    const float l = bounds.left - x, r = bounds.right - x, t = bounds.top - y, b = bounds.bottom - y;
    const int i0 = static_cast<int>(std::max(rb->minX, l)), i1 = static_cast<int>(std::min(rb->maxX, r));
    const int j0 = static_cast<int>(std::max(rb->minY, t)), j1 = static_cast<int>(std::min(rb->maxY, b));
    if (i0 > i1 || j0 > j1) return false;
    const float cx = (l + r) / 2, cy = (t + b) / 2, rx = (r - l) / 2, ry = (b - t) / 2;
    const bool rotated = !(std::fabs(angle) < 0.0001f);
    const float s = static_cast<float>(std::sin(angle * kPiD / 180.0));
    const float c = static_cast<float>(std::cos(angle * kPiD / 180.0));
    for (int i = i0; i <= i1; ++i) {
        for (int j = j0; j <= j1; ++j) {
            // Dividing by the radii turns the ellipse into a unit circle. With l 5 and r 15, cx is
            // 10 and rx 5, so i 15 gives ex 1, still on the edge. A zero radius makes 0/0 at the
            // centre, the NaN case below.
            const float ex = (static_cast<float>(i) - cx) / rx, ey = (static_cast<float>(j) - cy) / ry;
            if (ex * ex + ey * ey > 1) continue;  // a NaN sum takes part
            if (rotated) {
                // Turns the sample by angle, undoing the turn RefreshBounds applies for that
                // angle, so it can be checked against the unturned box before the polygon test.
                const float p = c * static_cast<float>(i) - s * static_cast<float>(j);
                const float q = s * static_cast<float>(i) + c * static_cast<float>(j);
                if (!(p >= m_bounds->minX && p <= m_bounds->maxX && q >= m_bounds->minY && q <= m_bounds->maxY))
                    continue;
            }
            if (Hits(rb, static_cast<float>(i), static_cast<float>(j))) return true;
        }
    }
    return false;
}

bool CSkeletonInstance::SpriteCollision(float frame, float x, float y, float xscale, float yscale, float angle,
                                        CSprite* sprite, const tagZZRECT& box, int32_t spriteFrame, float sx, float sy,
                                        float sxscale, float syscale, float sangle) {
    SetAnimationTransform(frame, xscale, yscale, angle, nullptr, nullptr);
    if (sprite == nullptr || sprite->m_numb <= 0 || m_rotatedBounds == nullptr) return false;
    const spSkeletonBounds* rb = m_rotatedBounds;
    const uint8_t* mask = sprite->GetMaskData(spriteFrame);
    const int i0 = static_cast<int>(std::max(rb->minX + x, box.left));
    const int i1 = static_cast<int>(std::min(rb->maxX + x, box.right));
    const int j0 = static_cast<int>(std::max(rb->minY + y, box.top));
    const int j1 = static_cast<int>(std::min(rb->maxY + y, box.bottom));
    if (i0 > i1 || j0 > j1) return false;
    const float s = std::sin(sangle * -0.017453292f), c = std::cos(sangle * -0.017453292f);
    const float ixs = 1.0f / sxscale, iys = 1.0f / syscale;
    for (int i = i0; i <= i1; ++i) {
        for (int j = j0; j <= j1; ++j) {
            const float dx = static_cast<float>(i) - sx, dy = static_cast<float>(j) - sy;
            // Undoes position, rotation and scale, then adds the origin. At sangle 90 and scale 1,
            // a pixel 10 above the sprite's position (dx 0, dy -10) reads the mask 10 to the right
            // of the origin.
            const float u = static_cast<float>(sprite->m_xOrigin) + (c * dx + s * dy) * ixs;
            const float v = static_cast<float>(sprite->m_yOrigin) + (c * dy - s * dx) * iys;
            if (!sprite->ColMaskSet(u, v, mask, sxscale, syscale, false)) continue;
            if (Hits(rb, static_cast<float>(i) - x, static_cast<float>(j) - y)) return true;
        }
    }
    return false;
}

// Tests each edge of the other skeleton's polygons against this one's polygons. Both skeletons are
// posed first, so neither side is read in an older pose.
bool CSkeletonInstance::SkeletonCollision(float frame, float x, float y, float xscale, float yscale, float angle,
                                          CSkeletonInstance* other, float oframe, float ox, float oy, float oxscale,
                                          float oyscale, float oangle) {
    SetAnimationTransform(frame, xscale, yscale, angle, nullptr, nullptr);
    if (other == nullptr) return false;
    other->SetAnimationTransform(oframe, oxscale, oyscale, oangle, nullptr, nullptr);
    if (m_rotatedBounds == nullptr || other->m_rotatedBounds == nullptr) return false;
    // Carries the other's local points into this skeleton's space: with x 100 and ox 130, mx is
    // 30.
    const float mx = ox - x, my = oy - y;
    const spSkeletonBounds* ob = other->m_rotatedBounds;
    for (int p = 0; p < ob->count; ++p) {
        const spPolygon& poly = ob->polygons[p];
        const int n = poly.count & ~1;
        for (int k = 0; k < n; k += 2) {
            // Wraps the last point to the first to close the polygon: with 8 floats, k 6 pairs
            // with 0.
            const int next = (k + 2) % n;
            if (Crosses(m_rotatedBounds, poly.vertices[k] + mx, poly.vertices[k + 1] + my, poly.vertices[next] + mx,
                        poly.vertices[next + 1] + my))
                return true;
        }
    }
    return false;
}
