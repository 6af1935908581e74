/*
 * Simulates particles held in five parallel arrays, where one index means the same particle in
 * each array and a group is a contiguous range of indices. Creation appends at the ends of the
 * arrays; removal and joining shift or rotate the elements and then correct the groups' first
 * indices and counts, so the ranges keep matching their particles. Step adds gravity, turns
 * overlaps into velocity changes, gives rigid groups one common velocity field and only then moves
 * the particles, with a ray cast against the world. Shapes decide which lattice points a new group
 * fills and which particles a region deletion takes.
 */
#include "physics/particle_system.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace {

// Positive when b lies counter-clockwise of a with y up: (1, 0) and (0, 1) give 1. MakeHull and
// Contains rely on this sign.
float Cross(const b2Vec2& a, const b2Vec2& b) { return a.x * b.y - a.y * b.x; }

// Swaps the neighbouring blocks [first, middle) and [middle, last) and keeps the order inside
// each: 0 1 2 3 4 with 1, 3, 5 becomes 0 3 4 1 2.
template <typename T>
void RotateRange(std::vector<T>& v, int32_t first, int32_t middle, int32_t last) {
    std::rotate(v.begin() + first, v.begin() + middle, v.begin() + last);
}

// The closest solid fixture on a segment, for the swept particle test.
class SweepCallback : public b2RayCastCallback {
public:
    // Box2D reports fixtures in no fixed order. Returning the fraction cuts the ray at this hit,
    // so a later report can only be nearer and the last one stored is the closest.
    float ReportFixture(b2Fixture* fixture, const b2Vec2& point, const b2Vec2& normal, float fraction) override {
        // -1 tells Box2D to ignore the fixture and go on, so particles pass through sensors.
        if (fixture->IsSensor()) return -1.0f;
        m_hit = true;
        m_point = point;
        m_normal = normal;
        return fraction;
    }
    // The point and normal mean something only once this is true.
    bool m_hit = false;
    b2Vec2 m_point{0, 0};
    b2Vec2 m_normal{0, 0};
};

}  // namespace

// ---- shapes ----

void ParticleShape::MakeHull() {
    if (kind != kPolygon) return;
    std::vector<b2Vec2> pts = vertices;
    // Points beyond the limit are dropped in the order given, before sorting: of 40 points the
    // first 32 count.
    if (pts.size() > static_cast<size_t>(kMaxVertices)) pts.resize(kMaxVertices);
    // The chain below needs the points from left to right, and sorting also puts equal points side
    // by side, which std::unique requires.
    std::sort(pts.begin(), pts.end(), [](const b2Vec2& a, const b2Vec2& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    pts.erase(std::unique(pts.begin(), pts.end(), [](const b2Vec2& a, const b2Vec2& b) { return a.x == b.x && a.y == b.y; }),
              pts.end());
    std::vector<b2Vec2> hull;
    if (pts.size() >= 3) {
        // Monotone chain, counter-clockwise in kit terms.
        std::vector<b2Vec2> h(pts.size() * 2);
        size_t k = 0;
        // The lower chain: a point that does not make a strict left turn is popped, so points in
        // the middle of a straight edge vanish too.
        for (const b2Vec2& p : pts) {
            while (k >= 2 && Cross(h[k - 1] - h[k - 2], p - h[k - 2]) <= 0) --k;
            h[k++] = p;
        }
        // The upper chain runs back from right to left. The rightmost point is already on the
        // stack, so the first one visited is the second last, and t keeps the pops from eating
        // into the lower chain.
        for (size_t i = pts.size() - 1, t = k + 1; i-- > 0;) {
            while (k >= t && Cross(h[k - 1] - h[k - 2], pts[i] - h[k - 2]) <= 0) --k;
            h[k++] = pts[i];
        }
        // The upper chain ends on the starting point again, so the last entry is dropped: a square
        // leaves k at 5 and keeps 4 vertices.
        h.resize(k - 1);
        hull = h;
    }
    // Points on one line also end here: (0, 0), (1, 0), (2, 0) leave a hull of two.
    if (hull.size() < 3) hull = {b2Vec2(-1, -1), b2Vec2(1, -1), b2Vec2(1, 1), b2Vec2(-1, 1)};
    vertices = hull;
}

// A circle is centred on the transform's origin. The polygon test needs counter-clockwise
// vertices, as MakeHull leaves them, and points on the border count as inside.
bool ParticleShape::Contains(const b2Transform& xf, const b2Vec2& p) const {
    const b2Vec2 local = b2MulT(xf, p);
    if (kind == kCircle) return local.LengthSquared() <= radius * radius;
    const size_t n = vertices.size();
    if (n < 3) return false;
    for (size_t i = 0; i < n; ++i) {
        const b2Vec2& a = vertices[i];
        const b2Vec2& b = vertices[(i + 1) % n];
        // A negative sign puts the point to the right of this edge, which is outside a
        // counter-clockwise polygon.
        if (Cross(b - a, local - a) < 0) return false;
    }
    return true;
}

b2AABB ParticleShape::Bounds(const b2Transform& xf) const {
    b2AABB box;
    if (kind == kCircle) {
        const b2Vec2 c = xf.p;
        box.lowerBound.Set(c.x - radius, c.y - radius);
        box.upperBound.Set(c.x + radius, c.y + radius);
        return box;
    }
    // A polygon without vertices gives this empty box at the origin.
    box.lowerBound.Set(0, 0);
    box.upperBound.Set(0, 0);
    bool first = true;
    for (const b2Vec2& v : vertices) {
        const b2Vec2 w = b2Mul(xf, v);
        if (first) {
            // The first vertex replaces the zero box; otherwise the origin would be counted into
            // the bounds of a distant shape.
            box.lowerBound = box.upperBound = w;
            first = false;
        }
        box.lowerBound = b2Min(box.lowerBound, w);
        box.upperBound = b2Max(box.upperBound, w);
    }
    return box;
}

// ---- groups ----

float ParticleGroup::Mass() const { return m_system->ParticleMass() * static_cast<float>(m_count); }

// The plain mean is the centre of mass because all particles of a system weigh the same. An empty
// group gives (0, 0).
b2Vec2 ParticleGroup::Centre() const {
    b2Vec2 c(0, 0);
    if (m_count == 0) return c;
    const b2Vec2* p = m_system->Positions() + m_first;
    for (int32_t i = 0; i < m_count; ++i) c += p[i];
    c *= 1.0f / static_cast<float>(m_count);
    return c;
}

b2Vec2 ParticleGroup::LinearVelocity() const {
    b2Vec2 v(0, 0);
    if (m_count == 0) return v;
    const b2Vec2* pv = m_system->Velocities() + m_first;
    for (int32_t i = 0; i < m_count; ++i) v += pv[i];
    v *= 1.0f / static_cast<float>(m_count);
    return v;
}

float ParticleGroup::Inertia() const {
    const b2Vec2 c = Centre();
    const float m = m_system->ParticleMass();
    float inertia = 0;
    const b2Vec2* p = m_system->Positions() + m_first;
    for (int32_t i = 0; i < m_count; ++i) inertia += m * (p[i] - c).LengthSquared();
    return inertia;
}

// Angular momentum about the centre divided by inertia. Particles at (-1, 0) and (1, 0) with
// velocities (0, -1) and (0, 1) give 2m / 2m = 1 radian per second.
float ParticleGroup::AngularVelocity() const {
    const float inertia = Inertia();
    // A single particle, or several at one spot, has no inertia to divide by.
    if (inertia <= 0) return 0;
    const b2Vec2 c = Centre(), lv = LinearVelocity();
    const float m = m_system->ParticleMass();
    float angular = 0;
    const b2Vec2* p = m_system->Positions() + m_first;
    const b2Vec2* v = m_system->Velocities() + m_first;
    for (int32_t i = 0; i < m_count; ++i) angular += m * Cross(p[i] - c, v[i] - lv);
    return angular / inertia;
}

// ---- the system ----

ParticleSystem::ParticleSystem() = default;
ParticleSystem::~ParticleSystem() = default;

// A particle stands for one lattice cell, 0.75 diameters wide: radius 1 and density 1 give 1.5 *
// 1.5 = 2.25. The stride must match the one in CreateParticleGroup, or a filled shape no longer
// weighs density times area.
float ParticleSystem::ParticleMass() const {
    const float stride = 0.75f * 2.0f * m_radius;
    return m_density * stride * stride;
}

// Compares addresses and never reads through the pointer, so the group asked about may already be
// deleted.
bool ParticleSystem::OwnsGroup(const ParticleGroup* group) const {
    for (const auto& g : m_groups)
        if (g.get() == group) return true;
    return false;
}

// Each array grows by one here, which keeps their lengths equal; GetParticleCount looks at m_flags
// alone. The callers check the maximum count.
void ParticleSystem::Append(const ParticleDef& def) {
    m_flags.push_back(def.flags);
    m_positions.push_back(def.position);
    m_velocities.push_back(def.velocity);
    m_colors.push_back(def.color);
    m_categories.push_back(def.category);
}

int32_t ParticleSystem::CreateParticle(const ParticleDef& def) {
    if (m_maxCount > 0 && GetParticleCount() >= m_maxCount) return -1;
    Append(def);
    return GetParticleCount() - 1;
}

// The caller passes a range inside the arrays. Groups wholly before the cut stay as they are.
void ParticleSystem::RemoveRange(int32_t first, int32_t count) {
    if (count <= 0) return;
    auto cut = [&](auto& v) { v.erase(v.begin() + first, v.begin() + first + count); };
    cut(m_flags);
    cut(m_positions);
    cut(m_velocities);
    cut(m_colors);
    cut(m_categories);
    for (auto& g : m_groups) {
        if (g->m_first >= first + count) {
            g->m_first -= count;
        } else if (g->m_first + g->m_count > first) {
            // Only the overlap is subtracted. Cutting [3, 7) from the group [5, 10) removes 5 and
            // 6, so the count falls to 3 and the first index moves to 3, where old particle 7 now
            // sits.
            const int32_t lo = std::max(g->m_first, first);
            const int32_t hi = std::min(g->m_first + g->m_count, first + count);
            g->m_count -= hi - lo;
            if (g->m_first > first) g->m_first = first;
        }
    }
}

void ParticleSystem::RemoveMarked(std::vector<uint8_t>& marked) {
    // From the end, so that earlier indices stay valid.
    for (int32_t i = static_cast<int32_t>(marked.size()) - 1; i >= 0; --i)
        if (marked[static_cast<size_t>(i)]) RemoveRange(i, 1);
}

void ParticleSystem::DropEmptyGroups() {
    for (size_t i = 0; i < m_groups.size();) {
        ParticleGroup* g = m_groups[i].get();
        if (g->m_count == 0 && g->m_destroyAutomatically) {
            // The group leaves the list before the callback runs, so the callback no longer finds
            // it there; its pointer is valid only until the callback returns.
            std::unique_ptr<ParticleGroup> gone = std::move(m_groups[i]);
            m_groups.erase(m_groups.begin() + static_cast<std::ptrdiff_t>(i));
            if (m_onGroupGone) m_onGroupGone(gone.get());
        } else {
            ++i;
        }
    }
}

void ParticleSystem::DestroyParticle(int32_t index) {
    if (index < 0 || index >= GetParticleCount()) return;
    RemoveRange(index, 1);
    DropEmptyGroups();
}

int32_t ParticleSystem::DestroyParticlesInShape(const ParticleShape& shape, const b2Transform& xf) {
    // Marks first and removes afterwards, because each removal shifts the later indices.
    std::vector<uint8_t> marked(m_flags.size(), 0);
    int32_t n = 0;
    for (size_t i = 0; i < m_positions.size(); ++i)
        if (shape.Contains(xf, m_positions[i])) {
            marked[i] = 1;
            ++n;
        }
    if (n > 0) {
        RemoveMarked(marked);
        DropEmptyGroups();
    }
    return n;
}

ParticleGroup* ParticleSystem::CreateParticleGroup(const ParticleGroupDef& def) {
    auto group = std::make_unique<ParticleGroup>();
    group->m_system = this;
    // Taken before anything is appended; the count at the end is the growth since then, so no
    // other particle may be added in between.
    group->m_first = GetParticleCount();
    group->m_groupFlags = def.groupFlags;
    group->m_strength = def.strength;
    group->m_destroyAutomatically = def.destroyAutomatically;
    group->m_position = def.position;
    group->m_angle = def.angle;
    if (def.shape != nullptr) {
        const b2Transform xf(def.position, b2Rot(def.angle));
        const b2AABB box = def.shape->Bounds(xf);
        const float stride = 0.75f * 2.0f * m_radius;
        // The lattice is laid in the group's own frame, so a turned group keeps
        // its rows along its own axes.
        const b2Transform identity(b2Vec2(0, 0), b2Rot(0));
        const b2AABB local = def.shape->Bounds(identity);
        (void)box;
        // Starting on a multiple of the stride makes the lattice pass through the group's origin.
        // With radius 1 and a lower bound of -1 the rows are at -1.5 and 0, as 1.5 lies beyond an
        // upper bound of 1.
        for (float y = std::floor(local.lowerBound.y / stride) * stride; y <= local.upperBound.y; y += stride) {
            for (float x = std::floor(local.lowerBound.x / stride) * stride; x <= local.upperBound.x; x += stride) {
                const b2Vec2 p(x, y);
                if (!def.shape->Contains(identity, p)) continue;
                // At the limit the group keeps the particles it already has. The break leaves one
                // row, and later rows stop at their first inside point.
                if (m_maxCount > 0 && GetParticleCount() >= m_maxCount) break;
                ParticleDef pd;
                pd.flags = def.flags;
                pd.position = b2Mul(xf, p);
                // The spin adds a velocity at right angles to the arm from the group's position,
                // in proportion to its length.
                pd.velocity = def.linearVelocity + b2Cross(def.angularVelocity, pd.position - def.position);
                pd.color = def.color;
                pd.category = def.category;
                Append(pd);
            }
        }
    }
    group->m_count = GetParticleCount() - group->m_first;
    m_groups.push_back(std::move(group));
    return m_groups.back().get();
}

void ParticleSystem::JoinParticleGroups(ParticleGroup* target, ParticleGroup* source) {
    if (target == nullptr || source == nullptr || target == source) return;
    // Make the source's range follow the target's directly, then widen the target.
    auto rotateAll = [&](int32_t first, int32_t middle, int32_t last) {
        RotateRange(m_flags, first, middle, last);
        RotateRange(m_positions, first, middle, last);
        RotateRange(m_velocities, first, middle, last);
        RotateRange(m_colors, first, middle, last);
        RotateRange(m_categories, first, middle, last);
    };
    const int32_t tEnd = target->m_first + target->m_count;
    const int32_t sFirst = source->m_first, sCount = source->m_count;
    // Example: target [0, 3), another group [3, 5), source [5, 9). The source lands on [3, 7) and
    // the other group's first index goes from 3 to 7.
    if (sFirst >= tEnd) {
        // [tEnd, sFirst) moves behind the source's particles.
        rotateAll(tEnd, sFirst, sFirst + sCount);
        for (auto& g : m_groups)
            if (g.get() != source && g->m_first >= tEnd && g->m_first < sFirst) g->m_first += sCount;
    } else {
        // The source lies before the target: the source's particles move to just
        // after the target.
        rotateAll(sFirst, sFirst + sCount, tEnd);
        // The target itself is among the groups moved down: source [0, 2) and target [5, 8) leave
        // the target at [3, 6) with the source behind it.
        for (auto& g : m_groups)
            if (g.get() != source && g->m_first >= sFirst + sCount && g->m_first < tEnd) g->m_first -= sCount;
    }
    target->m_count += sCount;
    for (size_t i = 0; i < m_groups.size(); ++i)
        if (m_groups[i].get() == source) {
            m_groups.erase(m_groups.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
}

void ParticleSystem::DestroyParticleGroup(ParticleGroup* group) {
    if (group == nullptr) return;
    RemoveRange(group->m_first, group->m_count);
    // Erased before DropEmptyGroups, so m_onGroupGone is not called for the group the caller asked
    // to delete.
    for (size_t i = 0; i < m_groups.size(); ++i)
        if (m_groups[i].get() == group) {
            m_groups.erase(m_groups.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    DropEmptyGroups();
}

// Groups go without m_onGroupGone, and the settings such as radius and maximum count stay.
void ParticleSystem::Clear() {
    m_groups.clear();
    m_flags.clear();
    m_positions.clear();
    m_velocities.clear();
    m_colors.clear();
    m_categories.clear();
}

void ParticleSystem::Step(float dt, const b2Vec2& gravity, b2World* world) {
    const int32_t n = GetParticleCount();
    // The pressure below divides by dt, so a zero step must stop here.
    if (n == 0 || dt <= 0) return;
    const b2Vec2 g = m_gravityScale * gravity;
    for (int32_t i = 0; i < n; ++i)
        if ((m_flags[i] & kParticleWall) == 0) m_velocities[i] += dt * g;

    // Pairs closer than one diameter push apart and damp their approach; a
    // uniform grid of cells one diameter wide finds them.
    const float diameter = 2.0f * m_radius;
    if (diameter > 0) {
        const float inv = 1.0f / diameter;
        std::unordered_map<int64_t, std::vector<int32_t>> cells;
        auto key = [](int32_t cx, int32_t cy) {
            // The cast to unsigned keeps a negative cy from spreading its sign bits over the half
            // that holds cx.
            return (static_cast<int64_t>(cx) << 32) ^ static_cast<int64_t>(static_cast<uint32_t>(cy));
        };
        for (int32_t i = 0; i < n; ++i) {
            const int32_t cx = static_cast<int32_t>(std::floor(m_positions[i].x * inv));
            const int32_t cy = static_cast<int32_t>(std::floor(m_positions[i].y * inv));
            cells[key(cx, cy)].push_back(i);
        }
        // A speed that parts a fully overlapping pair by 5 % of a diameter in one step, whatever
        // dt is.
        const float pressure = 0.05f * diameter / dt;
        for (int32_t i = 0; i < n; ++i) {
            const int32_t cx = static_cast<int32_t>(std::floor(m_positions[i].x * inv));
            const int32_t cy = static_cast<int32_t>(std::floor(m_positions[i].y * inv));
            // Two particles closer than one diameter lie at most one cell apart on each axis, so
            // these nine cells are enough.
            for (int32_t dy = -1; dy <= 1; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx) {
                    auto it = cells.find(key(cx + dx, cy + dy));
                    if (it == cells.end()) continue;
                    for (int32_t j : it->second) {
                        // Handles each pair once and skips the particle itself.
                        if (j <= i) continue;
                        b2Vec2 d = m_positions[j] - m_positions[i];
                        const float dist = d.Length();
                        if (dist >= diameter) continue;
                        // Particles at the same spot have no direction between them, so a fixed
                        // one is used instead of dividing by zero.
                        const b2Vec2 nrm = dist > 1e-6f ? (1.0f / dist) * d : b2Vec2(0, -1);
                        const float overlap = 1.0f - dist / diameter;
                        b2Vec2 push = (0.5f * pressure * overlap) * nrm;
                        const float approach = b2Dot(m_velocities[j] - m_velocities[i], nrm);
                        // With a damping of 1 the two halves cancel the closing speed: an approach
                        // of -4 adds 2 to each side.
                        if (approach < 0) push -= (0.5f * m_damping * approach) * nrm;
                        const bool wi = (m_flags[i] & kParticleWall) != 0, wj = (m_flags[j] & kParticleWall) != 0;
                        // A wall takes no push, so its partner gets both halves and the pair still
                        // parts at the same speed.
                        if (!wi) m_velocities[i] -= wj ? 2.0f * push : push;
                        if (!wj) m_velocities[j] += wi ? 2.0f * push : push;
                        if ((m_flags[i] & kParticleViscous) != 0 || (m_flags[j] & kParticleViscous) != 0) {
                            // One viscous particle is enough for both to move halfway to the mean:
                            // speeds 0 and 4 become 1 and 3.
                            const b2Vec2 mean = 0.5f * (m_velocities[i] + m_velocities[j]);
                            if (!wi) m_velocities[i] = 0.5f * (m_velocities[i] + mean);
                            if (!wj) m_velocities[j] = 0.5f * (m_velocities[j] + mean);
                        }
                    }
                }
        }
    }

    // Rigid groups move as one body: each particle takes the group's velocity
    // field.
    for (auto& grp : m_groups) {
        if ((grp->m_groupFlags & kParticleGroupRigid) == 0 || grp->m_count == 0) continue;
        // Read after the pair pushes and before any particle of the group is overwritten, so the
        // pushes enter the group's motion as an average.
        const b2Vec2 c = grp->Centre(), lv = grp->LinearVelocity();
        const float av = grp->AngularVelocity();
        for (int32_t i = grp->m_first; i < grp->m_first + grp->m_count; ++i)
            m_velocities[i] = lv + b2Cross(av, m_positions[i] - c);
        grp->m_position += dt * lv;
        grp->m_angle += dt * av;
    }

    for (int32_t i = 0; i < n; ++i) {
        if ((m_flags[i] & kParticleWall) != 0) continue;
        const b2Vec2 from = m_positions[i];
        b2Vec2 to = from + dt * m_velocities[i];
        // Box2D asserts that a ray has a length, so a particle at rest is not cast.
        if (world != nullptr && (to - from).LengthSquared() > 0) {
            SweepCallback hit;
            world->RayCast(&hit, from, to);
            if (hit.m_hit) {
                // Stops a quarter radius off the surface, so that the next ray starts outside the
                // fixture.
                to = hit.m_point + (0.25f * m_radius) * hit.m_normal;
                const float vn = b2Dot(m_velocities[i], hit.m_normal);
                // Takes away only the part going into the surface: (3, -2) against the normal (0,
                // 1) becomes (3, 0), and the particle slides on.
                if (vn < 0) m_velocities[i] -= vn * hit.m_normal;
            }
        }
        m_positions[i] = to;
    }
}
