// Our own particle system: fluid and soft-body particles that share the kit
// world with the bodies. Particles live in flat arrays; a group's particles are
// one contiguous range of them. The solver is small and plain: gravity,
// pressure between overlapping particles, damping of their approach, rigid
// groups moving as one, wall particles that stay put, and a swept test against
// the world's fixtures.
#pragma once

#include <box2d/box2d.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct ParticleColor {
    uint8_t r = 0, g = 0, b = 0, a = 0;
};

// Flag bits the solver gives a meaning to; others are kept as given.
enum : uint32_t {
    kParticleWall = 1u << 2,     // does not move
    kParticleViscous = 1u << 5,  // takes on its neighbours' velocity
    kParticleZombie = 1u << 1,   // waiting to be removed
};
// Group flag bits.
enum : uint32_t {
    kParticleGroupRigid = 1u << 1,
};

struct ParticleDef {
    uint32_t flags = 0;
    b2Vec2 position{0, 0};
    b2Vec2 velocity{0, 0};
    ParticleColor color;
    int32_t category = 0;
};

// A shape that fills or selects particles: a circle, or a convex polygon of up
// to 32 vertices (the hull of the points given).
struct ParticleShape {
    static constexpr int32_t kMaxVertices = 32;
    enum Kind { kCircle, kPolygon } kind = kCircle;
    float radius = 0;
    std::vector<b2Vec2> vertices;

    // The hull of the vertices, clockwise on a y-down screen (counter-clockwise
    // in kit terms); fewer than three distinct points give the 1 x 1 half-extent
    // box, as the kit does for a degenerate polygon.
    void MakeHull();
    bool Contains(const b2Transform& xf, const b2Vec2& p) const;
    b2AABB Bounds(const b2Transform& xf) const;
};

struct ParticleGroupDef {
    uint32_t flags = 0;
    uint32_t groupFlags = 0;
    b2Vec2 position{0, 0};
    float angle = 0;
    b2Vec2 linearVelocity{0, 0};
    float angularVelocity = 0;
    ParticleColor color;
    float strength = 1.0f;
    const ParticleShape* shape = nullptr;
    bool destroyAutomatically = true;
    int32_t category = 0;
};

class ParticleSystem;

class ParticleGroup {
public:
    int32_t BufferIndex() const { return m_first; }
    int32_t Count() const { return m_count; }
    uint32_t GroupFlags() const { return m_groupFlags; }
    void SetGroupFlags(uint32_t flags) { m_groupFlags = flags; }
    float Mass() const;
    float Inertia() const;
    b2Vec2 Centre() const;
    b2Vec2 LinearVelocity() const;
    float AngularVelocity() const;
    b2Vec2 Position() const { return m_position; }
    float Angle() const { return m_angle; }

private:
    friend class ParticleSystem;
    ParticleSystem* m_system = nullptr;
    int32_t m_first = 0;
    int32_t m_count = 0;
    uint32_t m_groupFlags = 0;
    float m_strength = 1;
    bool m_destroyAutomatically = true;
    b2Vec2 m_position{0, 0};
    float m_angle = 0;
};

class ParticleSystem {
public:
    ParticleSystem();
    ~ParticleSystem();
    ParticleSystem(const ParticleSystem&) = delete;
    ParticleSystem& operator=(const ParticleSystem&) = delete;

    // The new particle's index; -1 when the maximum count is reached.
    int32_t CreateParticle(const ParticleDef& def);
    // Removes the particle at once (later indices move down by one).
    void DestroyParticle(int32_t index);
    // Removes every particle inside the shape placed by the transform; the count removed.
    int32_t DestroyParticlesInShape(const ParticleShape& shape, const b2Transform& xf);
    ParticleGroup* CreateParticleGroup(const ParticleGroupDef& def);
    // Moves the source group's particles into the target group; the source is deleted.
    void JoinParticleGroups(ParticleGroup* target, ParticleGroup* source);
    // Removes the group's particles and the group.
    void DestroyParticleGroup(ParticleGroup* group);
    // Removes every group and particle.
    void Clear();

    int32_t GetParticleCount() const { return static_cast<int32_t>(m_flags.size()); }
    uint32_t* Flags() { return m_flags.data(); }
    b2Vec2* Positions() { return m_positions.data(); }
    b2Vec2* Velocities() { return m_velocities.data(); }
    ParticleColor* Colors() { return m_colors.data(); }
    int32_t* Categories() { return m_categories.data(); }
    bool OwnsGroup(const ParticleGroup* group) const;

    int32_t m_maxCount = 0;  // 0: no limit
    float m_radius = 1.0f;
    float m_density = 1.0f;
    float m_damping = 1.0f;
    float m_gravityScale = 1.0f;
    float ParticleMass() const;

    // Called when a group goes away without being asked to (emptied by deletion).
    std::function<void(ParticleGroup*)> m_onGroupGone;

    // One solver step against the world's gravity and fixtures.
    void Step(float dt, const b2Vec2& gravity, b2World* world);

private:
    void RemoveRange(int32_t first, int32_t count);
    void RemoveMarked(std::vector<uint8_t>& marked);
    void DropEmptyGroups();
    void Append(const ParticleDef& def);

    std::vector<uint32_t> m_flags;
    std::vector<b2Vec2> m_positions;
    std::vector<b2Vec2> m_velocities;
    std::vector<ParticleColor> m_colors;
    std::vector<int32_t> m_categories;
    std::vector<std::unique_ptr<ParticleGroup>> m_groups;
};
