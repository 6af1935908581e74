// Constraints of our skeleton runtime: inverse kinematics over one or two bones,
// transform constraints that pull bones toward a target bone, and path
// constraints that lay bones along the curves of a path attachment. Each works
// on the world transforms of the last update and leaves its result in the
// bones' applied local values; the skeleton then updates every bone again.
#include "sprite/skeleton_runtime.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kPi = 3.14159265358979323846f;
constexpr float kDegRad = kPi / 180.0f;

// An angle in degrees brought into [-180, 180).
float Wrap(float d) { return d - std::floor((d + 180) / 360) * 360; }

// The frame a bone's local values live in: its parent's world transform, or the
// skeleton's own for a root bone.
struct Frame {
    float a, b, c, d, x, y;
};
Frame ParentFrame(const spBone* bone) {
    if (const spBone* p = bone->parent) return {p->a, p->b, p->c, p->d, p->worldX, p->worldY};
    const spSkeleton* sk = bone->skeleton;
    return {sk->scaleX, 0, 0, spBone_isYDown() ? -sk->scaleY : sk->scaleY, sk->x, sk->y};
}
bool ToLocal(const Frame& f, float wx, float wy, float* lx, float* ly) {
    const float det = f.a * f.d - f.b * f.c;
    if (det == 0) return false;
    const float x = wx - f.x, y = wy - f.y;
    *lx = (x * f.d - y * f.b) / det;
    *ly = (y * f.a - x * f.c) / det;
    return true;
}

// The local 2 x 2 matrix of the applied values.
void LocalMatrix(const spBone* b, float* la, float* lb, float* lc, float* ld) {
    const float rx = (b->appliedRotation + b->ashearX) * kDegRad;
    const float ry = (b->appliedRotation + 90 + b->ashearY) * kDegRad;
    *la = std::cos(rx) * b->ascaleX;
    *lb = std::cos(ry) * b->ascaleY;
    *lc = std::sin(rx) * b->ascaleX;
    *ld = std::sin(ry) * b->ascaleY;
}

// Rotates a bone's world axes by r degrees.
void RotateWorld(spBone* b, float r) {
    const float cs = std::cos(r * kDegRad), sn = std::sin(r * kDegRad);
    const float a = b->a, bb = b->b, c = b->c, d = b->d;
    b->a = cs * a - sn * c;
    b->b = cs * bb - sn * d;
    b->c = sn * a + cs * c;
    b->d = sn * bb + cs * d;
}

// One bone turned (and, when asked, stretched or compressed) to reach the target.
void SolveOne(spBone* bone, float tx, float ty, bool compress, bool stretch, bool uniform, float mix) {
    const Frame f = ParentFrame(bone);
    float lx, ly;
    if (!ToLocal(f, tx, ty, &lx, &ly)) return;
    lx -= bone->ax;
    ly -= bone->ay;
    const float want = std::atan2(ly, lx) / kDegRad - bone->ashearX;
    bone->appliedRotation += Wrap(want - bone->appliedRotation) * mix;
    const float length = bone->data->length * bone->ascaleX;
    if ((compress || stretch) && length > 1e-4f) {
        const float dist = std::sqrt(lx * lx + ly * ly);
        if ((compress && dist < length) || (stretch && dist > length)) {
            const float s = (dist / length - 1) * mix + 1;
            bone->ascaleX *= s;
            if (uniform) bone->ascaleY *= s;
        }
    }
}

// Two bones (parent, then a direct child) bent so that the child's tip reaches
// the target: the triangle of the two lengths and the distance, solved in the
// parent's frame; bendDirection picks the side of the joint.
// Softness eases the reach near full extension: past (reach - softness) the
// distance reached runs toward the full reach without getting there, so the
// chain never snaps straight.
void SolveTwo(spBone* parent, spBone* child, float tx, float ty, int bendDirection, bool stretch, float softness,
              float mix) {
    const Frame f = ParentFrame(parent);
    float lx, ly;
    if (!ToLocal(f, tx, ty, &lx, &ly)) return;
    const float px = parent->ax, py = parent->ay;
    float pa, pb, pc, pd;
    LocalMatrix(parent, &pa, &pb, &pc, &pd);
    // The child's joint and tip in the parent's frame.
    const float jx = pa * child->ax + pb * child->ay, jy = pc * child->ax + pd * child->ay;
    float ca, cb, cc, cd;
    LocalMatrix(child, &ca, &cb, &cc, &cd);
    const float len = child->data->length;
    const float tipx = pa * (ca * len) + pb * (cc * len), tipy = pc * (ca * len) + pd * (cc * len);
    const float l1 = std::sqrt(jx * jx + jy * jy), l2 = std::sqrt(tipx * tipx + tipy * tipy);
    const float dx = lx - px, dy = ly - py;
    float dist = std::sqrt(dx * dx + dy * dy);
    if (l1 < 1e-4f) {
        SolveOne(child, tx, ty, false, false, false, mix);
        return;
    }
    float scale = 1;
    if (stretch && dist > l1 + l2 && l1 + l2 > 1e-4f) {
        scale = (dist / (l1 + l2) - 1) * mix + 1;
    } else if (softness > 0 && dist > 1e-6f) {
        const float start = l1 + l2 - softness;
        if (dist > start) {
            const float eased = start + softness * (1 - std::exp(-(dist - start) / softness));
            const float k = eased / dist;
            lx = px + dx * k;
            ly = py + dy * k;
            tx = f.a * lx + f.b * ly + f.x;
            ty = f.c * lx + f.d * ly + f.y;
            dist = eased;
        }
    }
    dist = std::clamp(dist, std::fabs(l1 - l2), l1 + l2);
    float angleToTarget = std::atan2(dy, dx);
    float joint = 0;
    if (dist > 1e-6f) {
        const float cosA = std::clamp((l1 * l1 + dist * dist - l2 * l2) / (2 * l1 * dist), -1.0f, 1.0f);
        joint = std::acos(cosA);
    }
    // A positive bend turns the child counter-clockwise from the parent: the
    // joint sits on the clockwise side of the line to the target.
    const float want = angleToTarget - bendDirection * joint;
    const float now = std::atan2(jy, jx);
    parent->appliedRotation += Wrap((want - now) / kDegRad) * mix;
    parent->ascaleX *= scale;
    // The child, with the parent's new values, turned toward the target.
    spBone_updateWorldTransformApplied(parent);
    spBone_updateWorldTransformApplied(child);
    SolveOne(child, tx, ty, false, false, false, mix);
}

// ---- path helpers ----

struct Point {
    float x, y;
};
Point Bezier(const Point* p, float t) {
    const float u = 1 - t;
    const float a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    return {a * p[0].x + b * p[1].x + c * p[2].x + d * p[3].x, a * p[0].y + b * p[1].y + c * p[2].y + d * p[3].y};
}
Point BezierTangent(const Point* p, float t) {
    const float u = 1 - t;
    const float a = 3 * u * u, b = 6 * u * t, c = 3 * t * t;
    Point r{a * (p[1].x - p[0].x) + b * (p[2].x - p[1].x) + c * (p[3].x - p[2].x),
            a * (p[1].y - p[0].y) + b * (p[2].y - p[1].y) + c * (p[3].y - p[2].y)};
    if (r.x == 0 && r.y == 0) r = {p[3].x - p[0].x, p[3].y - p[0].y};
    return r;
}

constexpr int kSteps = 16;  // segments per curve when measuring lengths

// A path in world space: its curves (four points each) and arc lengths.
struct WorldPath {
    std::vector<Point> curves;   // 4 per curve
    std::vector<float> lengths;  // kSteps + 1 cumulative lengths per curve, from 0
    std::vector<float> ends;     // cumulative length at the end of each curve
    bool closed = false;
    bool constantSpeed = true;
    float total = 0;

    int Count() const { return static_cast<int>(curves.size() / 4); }

    // The point and tangent angle (radians) at distance s along the path.
    void At(float s, Point* out, float* angle) const {
        const int n = Count();
        if (!std::isfinite(s)) s = 0;
        if (closed) {
            s = std::fmod(s, total);
            if (s < 0) s += total;
        } else {
            s = std::clamp(s, 0.0f, total);
        }
        int curve = 0;
        float t = 0;
        if (constantSpeed) {
            curve = static_cast<int>(std::lower_bound(ends.begin(), ends.end(), s) - ends.begin());
            curve = std::min(curve, n - 1);
            const float start = curve > 0 ? ends[static_cast<size_t>(curve) - 1] : 0;
            const float local = s - start;
            const float* l = &lengths[static_cast<size_t>(curve) * (kSteps + 1)];
            int k = 1;
            while (k < kSteps && l[k] < local) ++k;
            const float span = l[k] - l[k - 1];
            t = (static_cast<float>(k - 1) + (span > 0 ? (local - l[k - 1]) / span : 0)) / kSteps;
        } else {
            // Equal parts of the path for each curve.
            const float at = total > 0 ? s / total * n : 0;
            curve = std::min(static_cast<int>(at), n - 1);
            t = at - static_cast<float>(curve);
        }
        t = std::clamp(t, 0.0f, 1.0f);
        const Point* p = &curves[static_cast<size_t>(curve) * 4];
        *out = Bezier(p, t);
        const Point d = BezierTangent(p, t);
        *angle = std::atan2(d.y, d.x);
    }
};

bool BuildPath(const spPathAttachment* path, const spSlot* slot, WorldPath& out) {
    const int n = path->worldVerticesLength;
    if (n < 8 || n % 6 != 0) return false;  // whole points: handle, point, handle
    std::vector<float> w(static_cast<size_t>(n));
    spVertexAttachment_computeWorldVertices(path, slot, 0, n, w.data(), 0, 2);
    const int points = n / 6;
    auto vertex = [&](int i) { return Point{w[static_cast<size_t>(i) * 2], w[static_cast<size_t>(i) * 2 + 1]}; };
    const int curves = path->closed ? points : points - 1;
    if (curves < 1) return false;
    out.closed = path->closed;
    out.constantSpeed = path->constantSpeed;
    for (int c = 0; c < curves; ++c) {
        const int from = c * 3 + 1, to = ((c + 1) % points) * 3 + 1;
        out.curves.push_back(vertex(from));
        out.curves.push_back(vertex(from + 1));
        out.curves.push_back(vertex(to - 1));
        out.curves.push_back(vertex(to));
    }
    float total = 0;
    for (int c = 0; c < curves; ++c) {
        const Point* p = &out.curves[static_cast<size_t>(c) * 4];
        Point prev = p[0];
        float len = 0;
        out.lengths.push_back(0);
        for (int k = 1; k <= kSteps; ++k) {
            const Point q = Bezier(p, static_cast<float>(k) / kSteps);
            len += std::hypot(q.x - prev.x, q.y - prev.y);
            out.lengths.push_back(len);
            prev = q;
        }
        total += len;
        out.ends.push_back(total);
    }
    out.total = total;
    return total > 0 && std::isfinite(total);
}

float BoneWorldLength(const spBone* b) { return b->data->length * std::sqrt(b->a * b->a + b->c * b->c); }

}  // namespace

void spIkConstraint_apply(spIkConstraint* c) {
    if (c->mix == 0 || c->target == nullptr) return;
    const spBone* t = c->target;
    if (c->bones.size() == 1)
        SolveOne(c->bones[0], t->worldX, t->worldY, c->compress, c->stretch, c->data->uniform, c->mix);
    else if (c->bones.size() == 2)
        SolveTwo(c->bones[0], c->bones[1], t->worldX, t->worldY, c->bendDirection, c->stretch, c->softness, c->mix);
}

void spTransformConstraint_apply(spTransformConstraint* c) {
    const spTransformConstraintData* d = c->data;
    const spBone* t = c->target;
    if (t == nullptr) return;
    if (d->local) {
        for (spBone* b : c->bones) {
            if (d->relative) {
                b->appliedRotation += (t->appliedRotation + d->offsetRotation) * c->mixRotate;
                b->ax += (t->ax + d->offsetX) * c->mixX;
                b->ay += (t->ay + d->offsetY) * c->mixY;
                b->ascaleX *= (t->ascaleX - 1 + d->offsetScaleX) * c->mixScaleX + 1;
                b->ascaleY *= (t->ascaleY - 1 + d->offsetScaleY) * c->mixScaleY + 1;
                b->ashearY += (t->ashearY + d->offsetShearY) * c->mixShearY;
            } else {
                b->appliedRotation += Wrap(t->appliedRotation + d->offsetRotation - b->appliedRotation) * c->mixRotate;
                b->ax += (t->ax - b->ax + d->offsetX) * c->mixX;
                b->ay += (t->ay - b->ay + d->offsetY) * c->mixY;
                b->ascaleX += (t->ascaleX + d->offsetScaleX - b->ascaleX) * c->mixScaleX;
                b->ascaleY += (t->ascaleY + d->offsetScaleY - b->ascaleY) * c->mixScaleY;
                b->ashearY += Wrap(t->ashearY + d->offsetShearY - b->ashearY) * c->mixShearY;
            }
        }
        return;
    }
    // World space. Under a mirrored target the angular offsets turn the other way.
    const bool mirrored = t->a * t->d - t->b * t->c < 0;
    const float offRot = mirrored ? -d->offsetRotation : d->offsetRotation;
    const float offShear = mirrored ? -d->offsetShearY : d->offsetShearY;
    const float tRot = std::atan2(t->c, t->a) / kDegRad;
    const float tScaleX = std::sqrt(t->a * t->a + t->c * t->c), tScaleY = std::sqrt(t->b * t->b + t->d * t->d);
    const float tShear = Wrap((std::atan2(t->d, t->b) - std::atan2(t->c, t->a)) / kDegRad - 90);
    const float ox = t->a * d->offsetX + t->b * d->offsetY + t->worldX;
    const float oy = t->c * d->offsetX + t->d * d->offsetY + t->worldY;
    for (spBone* b : c->bones) {
        if (c->mixRotate != 0) {
            const float r = d->relative ? tRot + offRot : Wrap(tRot + offRot - std::atan2(b->c, b->a) / kDegRad);
            RotateWorld(b, Wrap(r) * c->mixRotate);
        }
        if (c->mixX != 0 || c->mixY != 0) {
            if (d->relative) {
                b->worldX += (ox - t->worldX) * c->mixX;
                b->worldY += (oy - t->worldY) * c->mixY;
            } else {
                b->worldX += (ox - b->worldX) * c->mixX;
                b->worldY += (oy - b->worldY) * c->mixY;
            }
        }
        if (c->mixScaleX != 0) {
            const float s = std::sqrt(b->a * b->a + b->c * b->c);
            if (s > 1e-5f) {
                const float want = d->relative ? s * ((tScaleX - 1 + d->offsetScaleX) * c->mixScaleX + 1)
                                               : s + (tScaleX - s + d->offsetScaleX) * c->mixScaleX;
                b->a *= want / s;
                b->c *= want / s;
            }
        }
        if (c->mixScaleY != 0) {
            const float s = std::sqrt(b->b * b->b + b->d * b->d);
            if (s > 1e-5f) {
                const float want = d->relative ? s * ((tScaleY - 1 + d->offsetScaleY) * c->mixScaleY + 1)
                                               : s + (tScaleY - s + d->offsetScaleY) * c->mixScaleY;
                b->b *= want / s;
                b->d *= want / s;
            }
        }
        if (c->mixShearY != 0) {
            const float xAngle = std::atan2(b->c, b->a) / kDegRad;
            const float yAngle = std::atan2(b->d, b->b) / kDegRad;
            const float shear = Wrap(yAngle - xAngle - 90);
            const float r = d->relative ? (tShear + offShear) * c->mixShearY
                                        : Wrap(tShear + offShear - shear) * c->mixShearY;
            const float len = std::sqrt(b->b * b->b + b->d * b->d);
            const float y = (yAngle + r) * kDegRad;
            b->b = std::cos(y) * len;
            b->d = std::sin(y) * len;
        }
        spBone_updateAppliedTransform(b);
    }
}

void spPathConstraint_apply(spPathConstraint* c) {
    if (c->mixRotate == 0 && c->mixX == 0 && c->mixY == 0) return;
    spSlot* slot = c->target;
    if (slot == nullptr || slot->attachment == nullptr || slot->attachment->type != SP_ATTACHMENT_PATH) return;
    WorldPath path;
    if (!BuildPath(static_cast<const spPathAttachment*>(slot->attachment), slot, path)) return;
    const spPathConstraintData* d = c->data;
    const size_t n = c->bones.size();
    if (n == 0) return;
    // Where each bone starts along the path.
    std::vector<float> lengths(n);
    float lengthSum = 0;
    for (size_t i = 0; i < n; ++i) {
        lengths[i] = BoneWorldLength(c->bones[i]);
        lengthSum += lengths[i];
    }
    std::vector<float> at(n);
    float s = d->positionMode == SP_POSITION_PERCENT ? c->position * path.total : c->position;
    for (size_t i = 0; i < n; ++i) {
        at[i] = s;
        float gap = 0;
        switch (d->spacingMode) {
        case SP_SPACING_LENGTH: gap = lengths[i] + c->spacing; break;
        case SP_SPACING_FIXED: gap = c->spacing; break;
        case SP_SPACING_PERCENT: gap = c->spacing * path.total; break;
        case SP_SPACING_PROPORTIONAL: gap = lengthSum > 0 ? c->spacing * path.total * lengths[i] / lengthSum : 0; break;
        }
        s += gap;
    }
    std::vector<Point> points(n + 1);
    std::vector<float> angles(n + 1);
    for (size_t i = 0; i < n; ++i) path.At(at[i], &points[i], &angles[i]);
    path.At(s, &points[n], &angles[n]);  // where the last bone's tip goes
    const spBone* frameBone = slot->bone;
    const bool mirrored = frameBone->a * frameBone->d - frameBone->b * frameBone->c < 0;
    const float offRot = (mirrored ? -d->offsetRotation : d->offsetRotation) * kDegRad;
    for (size_t i = 0; i < n; ++i) {
        spBone* b = c->bones[i];
        b->worldX += (points[i].x - b->worldX) * c->mixX;
        b->worldY += (points[i].y - b->worldY) * c->mixY;
        if (c->mixRotate != 0) {
            float want = angles[i];
            if (d->rotateMode != SP_ROTATE_TANGENT) {
                const float dx = points[i + 1].x - points[i].x, dy = points[i + 1].y - points[i].y;
                if (dx != 0 || dy != 0) want = std::atan2(dy, dx);
                if (d->rotateMode == SP_ROTATE_CHAIN_SCALE && lengths[i] > 1e-4f) {
                    const float scale = (std::hypot(dx, dy) / lengths[i] - 1) * c->mixRotate + 1;
                    b->a *= scale;
                    b->c *= scale;
                }
            }
            want += offRot;
            RotateWorld(b, Wrap((want - std::atan2(b->c, b->a)) / kDegRad) * c->mixRotate);
        }
        spBone_updateAppliedTransform(b);
    }
}
