// The room's physics world: the kit world in metres, seconds and radians, and
// the conversions to the engine's pixels, steps and degrees.
#pragma once

#include "physics/particle_system.h"

#include <box2d/box2d.h>

#include <cstdint>
#include <exception>
#include <memory>

class CInstance;
class CPhysicsFixture;
class CPhysicsObject;
class CPhysicsJoint;
class CPhysicsWorld;
class IBuffer;
struct ZZTPageEntry;

// One degree is kPhysicsPi / 180 radians, so 90 degrees come to about 1.5708.
constexpr float kPhysicsPi = 3.1415927f;

// One pair of fixtures that touched during the steps of one update.
struct PhysicsContactEntry {
    static constexpr int kMaxManifolds = 8;
    int32_t manifoldCount = 0;
    // A fixture belongs to its kit body, so these pointers do not keep it alive: once the fixture
    // is destroyed the entry must not be followed through them.
    b2Fixture* fixtureA = nullptr;
    b2Fixture* fixtureB = nullptr;
    // The kit's manifold stores its points and normal in local coordinates, so placing them in the
    // world needs both bodies' transforms as they were at the time; worldManifolds keeps that
    // world form beside it.
    b2Manifold manifolds[kMaxManifolds];
    struct World {
        b2Vec2 normal;
        b2Vec2 points[2];
    } worldManifolds[kMaxManifolds];
};

// An array with count entries in use out of capacity. It has no destructor, so whoever owns the
// stack must release entries, and a plain copy of the struct would share the same array.
struct ContactsStack {
    PhysicsContactEntry* entries = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
    void Push(b2Contact* contact);
    PhysicsContactEntry* Pop();
};

// The kit makes these calls from inside b2World::Step, while the world is locked and no body,
// fixture or joint may be created or destroyed. Contacts are therefore queued through
// RegisterContactResult and left for DispatchContactEvents.
class CRunnerContactListener : public b2ContactListener {
public:
    explicit CRunnerContactListener(CPhysicsWorld* world) : m_pWorld(world) {}
    void BeginContact(b2Contact* contact) override;
    void EndContact(b2Contact*) override {}
    void PreSolve(b2Contact*, const b2Manifold*) override {}
    // The kit calls PostSolve for solid contacts after solving them, while sensor contacts get
    // only the begin and end calls, so both overrides are needed to see both kinds.
    void PostSolve(b2Contact* contact, const b2ContactImpulse*) override;
    // Raises, after the kit's step, an error caught inside one of its callbacks.
    void Rethrow();
    CPhysicsWorld* m_pWorld;
    // An exception leaving a callback would unwind through b2World::Step past the point where it
    // unlocks the world, so it is held here instead; without a call to Rethrow after the step the
    // error goes unseen.
    std::exception_ptr m_error;
};

// The kit's filter with 32-bit category and mask bits, which the layer keeps
// in each kit fixture's user data (category low, mask high).
class CPhysicsContactFilter : public b2ContactFilter {
public:
    // The kit's own b2Filter has 16-bit fields, too narrow to give each of the 32 category slots a
    // bit of its own, so this override replaces its test.
    bool ShouldCollide(b2Fixture* a, b2Fixture* b) override;
};
// Category 0x2 with mask 0x5 packs to 0x0000000500000002. This takes up the fixture's whole user
// data, so nothing else can be kept there, and it needs a 64-bit value.
void Physics_SetFixtureBits(b2Fixture* fixture, uint32_t category, uint32_t mask);
uint32_t Physics_FixtureCategory(const b2Fixture* fixture);
uint32_t Physics_FixtureMask(const b2Fixture* fixture);

class CPhysicsDebugRender : public b2Draw {
public:
    explicit CPhysicsDebugRender(CPhysicsWorld* world) : m_pWorld(world) {}
    void DrawPolygon(const b2Vec2* vertices, int32 count, const b2Color& colour) override;
    void DrawSolidPolygon(const b2Vec2* vertices, int32 count, const b2Color& colour) override;
    void DrawCircle(const b2Vec2& centre, float radius, const b2Color& colour) override;
    void DrawSolidCircle(const b2Vec2& centre, float radius, const b2Vec2& axis, const b2Color& colour) override;
    // Not an override: b2Draw has no such call, so the kit does not reach this one and the layer
    // must call it itself.
    void DrawParticles(const b2Vec2* centres, float radius, const ParticleColor* colours, int32_t count);
    void DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& colour) override;
    void DrawTransform(const b2Transform& xf) override;
    void DrawPoint(const b2Vec2&, float, const b2Color&) override {}
    CPhysicsWorld* m_pWorld;
};
// A kit colour as an engine colour: each component (int)(c × 256) cut to 8 bits.
uint32_t Physics_KitColour(const b2Color& colour);

struct PhysicsCategorySlot {
    int32_t objectIndex = -1;
    int64_t categoryBits = 0;
    int64_t maskBits = 0;
};

// What particle drawing needs of a sprite frame.
struct PhysicsParticleSprite {
    ZZTPageEntry* entry = nullptr;  // the frame's page entry (null: nothing drawn)
    float xOrigin = 0, yOrigin = 0;
};

class CPhysicsWorld {
public:
    CPhysicsWorld(float scale, int updateSpeed);
    explicit CPhysicsWorld(const CPhysicsWorld* source);
    ~CPhysicsWorld();
    // A copy would share the raw kit world, listener and debug pointers, and the listener would
    // still point back to the first world. The constructor taking a source world is the way to
    // make a second one.
    CPhysicsWorld(const CPhysicsWorld&) = delete;
    CPhysicsWorld& operator=(const CPhysicsWorld&) = delete;

    void SetGravity(float gx, float gy);
    void Update(int gameSpeed, bool updatePaths);
    void UpdatePaths();
    // In the kit, destroying a body also destroys its fixtures and the joints attached to it, so
    // pointers to those go stale with it.
    void DestroyBody(CPhysicsObject* object);
    void DeleteJoint(int id);
    static void SetDebugMode(bool on);

    // ---- categories ----
    int GetCollisionCategory(int objectIndex) const;
    int AssignCollisionCategory(int objectIndex);
    int BuildCollisionBits(int objectIndex);

    // ---- bodies ----
    int CreateBody(CPhysicsFixture* fixture, CInstance* instance, float offsetX, float offsetY, bool bodyOffset);
    bool TestOverlap(CInstance* a, CInstance* b, float x, float y, float angle);
    // Sets every body's fixture bits from the category slots as they are now.
    void RefreshFilters();

    // ---- contacts ----
    void RegisterContactResult(b2Contact* contact) { m_contacts.Push(contact); }
    void DispatchContactEvents();
    void InvalidateFixture(const b2Fixture* fixture);
    int GetCurrentContactPointCount(CInstance* instance) const;
    bool GetCurrentContactPosition(CInstance* instance, int index, float& x, float& y) const;
    bool GetCurrentContactNormal(CInstance* instance, int index, float& x, float& y) const;

    // ---- joints (anchors in pixels) ----
    int CreateDistanceJoint(CPhysicsObject* a, CPhysicsObject* b, float ax, float ay, float bx, float by, bool collide);
    int CreateRopeJoint(CPhysicsObject* a, CPhysicsObject* b, float ax, float ay, float bx, float by, float maxLength,
                        bool collide);
    int CreateRevoluteJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float lower, float upper,
                            bool enableLimit, float maxMotorTorque, float motorSpeed, bool enableMotor, bool collide);
    int CreatePrismaticJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float axisX, float axisY,
                             float lower, float upper, bool enableLimit, float maxMotorForce, float motorSpeed,
                             bool enableMotor, bool collide);
    // The kit keeps length A + ratio × length B constant, so with ratio 2 shortening side B by 1
    // metre lengthens side A by 2; the ratio must not be 0.
    int CreatePulleyJoint(CPhysicsObject* a, CPhysicsObject* b, float gax, float gay, float gbx, float gby, float lax,
                          float lay, float lbx, float lby, float ratio, bool collide);
    int CreateWheelJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float axisX, float axisY,
                         bool enableMotor, float maxMotorTorque, float motorSpeed, float frequency, float damping,
                         bool collide);
    int CreateWeldJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float referenceDegrees, float frequency,
                        float damping, bool collide);
    int CreateFrictionJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float maxForce, float maxTorque,
                            bool collide);
    // The kit's gear joint keeps pointers to j1 and j2, which must be revolute or prismatic
    // joints, and it has to be destroyed before either of them.
    int CreateGearJoint(CPhysicsObject* a, CPhysicsObject* b, CPhysicsJoint* j1, CPhysicsJoint* j2, float ratio);

    // ---- particles (pixels and degrees) ----
    int CreateParticle(uint32_t flags, float x, float y, float vx, float vy, uint32_t colour, float alpha,
                       int category);
    void DeleteParticle(int index);
    void DeleteParticleCircleRegion(float x, float y, float radius);
    void DeleteParticleBoxRegion(float x, float y, float halfWidth, float halfHeight);
    void DeleteParticlePolyRegion(const float* points, int count);
    void SetParticleFlags(int index, uint32_t flags);
    void SetParticleCategoryFlags(int category, uint32_t flags);
    // Only one group can be under construction at a time, as its definition and shape live in the
    // single m_groupDef and m_groupShape; the begin, shape and end calls of two groups cannot be
    // mixed.
    void BeginParticleGroup(uint32_t flags, uint32_t groupFlags, float x, float y, float angle, float vx, float vy,
                            float angularVelocity, uint32_t colour, float alpha, float strength, int category);
    void ParticleGroupCircle(float radius);
    void ParticleGroupBox(float halfWidth, float halfHeight);
    void ParticleGroupPoly();
    void ParticleGroupAddPoint(float x, float y);
    int EndParticleGroup();
    void JoinParticleGroups(int target, int source);
    void DeleteParticleGroup(int slot);
    void SetParticleGroupFlags(int slot, uint32_t flags);
    uint32_t GetParticleGroupFlags(int slot) const;
    int GetParticleGroupCount(int slot) const;
    float GetParticleGroupMass(int slot) const;
    float GetParticleGroupInertia(int slot) const;
    float GetParticleGroupCentreX(int slot) const;
    float GetParticleGroupCentreY(int slot) const;
    float GetParticleGroupVelocityX(int slot) const;
    float GetParticleGroupVelocityY(int slot) const;
    float GetParticleGroupAngularVelocity(int slot) const;
    float GetParticleGroupX(int slot) const;
    float GetParticleGroupY(int slot) const;
    float GetParticleGroupAngle(int slot) const;
    void GetParticleData(IBuffer* buffer, uint32_t flags);
    void GetParticleDataParticle(int index, IBuffer* buffer, uint32_t flags);
    void GetParticleDataGroup(int slot, IBuffer* buffer, uint32_t flags);
    void DrawParticles(uint32_t typeMask, int category, const PhysicsParticleSprite& sprite);
    void DrawParticlesExt(uint32_t typeMask, int category, const PhysicsParticleSprite& sprite, float xscale,
                          float yscale, float angle, uint32_t colour, float alpha);
    ParticleSystem& Particles() { return m_particles; }
    int ParticleGroupSlotCount() const { return m_groupSlotCount; }

    // ---- drawing ----
    void DebugRender(uint32_t flags);

    b2World* KitWorld() const { return m_pWorld; }
    float Scale() const { return m_scale; }

    ContactsStack m_contacts;
    PhysicsContactEntry* m_pCurrentContact = nullptr;
    b2World* m_pWorld = nullptr;
    ParticleGroupDef m_groupDef;
    std::unique_ptr<ParticleShape> m_groupShape;
    // Callers name a group by its slot number, so a slot must stop pointing at a group once that
    // group is destroyed.
    ParticleGroup** m_groupSlots = nullptr;
    int32_t m_groupSlotCount = 0;
    CPhysicsDebugRender* m_pDebugRender = nullptr;
    CRunnerContactListener* m_pContactListener = nullptr;
    // The kit stores only a pointer to its filter, as it does for the listener and debug drawer,
    // so these must outlive every use of m_pWorld.
    CPhysicsContactFilter m_filter;
    int32_t m_updateSpeed = 60;
    int32_t m_iterations = 10;
    float m_scale = 0.1f;
    uint8_t m_paused = 0;
    PhysicsCategorySlot m_categories[32];
    ParticleSystem m_particles;

private:
    void Init();
    ParticleGroup* GroupAt(int slot) const;
    void WriteParticles(IBuffer* buffer, uint32_t flags, int first, int end);
    void ParticleGroupGone(ParticleGroup* group);
};

// The release-assertion hook: points at the reporting routine while debug
// mode is on, at an empty routine otherwise.
extern void (*b2relassert)(bool condition, const wchar_t* message);
void kivo_b2relassert(bool condition, const wchar_t* message);
