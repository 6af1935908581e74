// Fixtures: reusable descriptions of one shape and its material, made before a
// body exists and copied into a kit fixture each time they are bound.
#pragma once

#include <box2d/box2d.h>

#include <cstdint>
#include <map>

class CInstance;

// A point of a polygon, chain or edge shape, in metres.
struct PhysicsPoint {
    float x;
    float y;
};

class CPhysicsFixture {
public:
    explicit CPhysicsFixture(int32_t id);
    ~CPhysicsFixture();
    CPhysicsFixture(const CPhysicsFixture&) = delete;
    CPhysicsFixture& operator=(const CPhysicsFixture&) = delete;

    // Shape operations (metres); each first drops the current shape and points.
    void SetCircleShape(float radius);
    void SetBoxShape(float halfWidth, float halfHeight);
    void SetEdgeShape(float x1, float y1, float x2, float y2);
    void SetPolygonShape();
    void SetChainShape(bool loop);
    // Appends a point to a polygon or chain; false when it cannot (see the
    // source for the polygon test).
    bool AddShapePoint(float x, float y);
    // Turns the points into the kit shape just before binding.
    void Finalise(CInstance* instance);

    b2Shape* Shape() const { return m_shape; }

    float m_linearDamping = 0;
    float m_angularDamping = 0;
    bool m_awake = true;
    int32_t m_pointCount = 0;
    int32_t m_pointCapacity = 0;
    PhysicsPoint* m_points = nullptr;
    bool m_kinematic = false;
    bool m_loop = false;
    int32_t m_id;
    b2Shape* m_shape = nullptr;  // owned; the definition's shape
    // The kit definition: shape, friction, restitution, density, sensor, filter.
    b2FixtureDef m_def;
    // 32-bit collision bits (the kit's filter keeps only the group index).
    uint32_t m_categoryBits = 1;
    uint32_t m_maskBits = 0xFFFF;

private:
    void DropShape();
};

class CPhysicsFixtureFactory {
public:
    static CPhysicsFixture* CreateFixture();
    static CPhysicsFixture* FindFixture(uint32_t id);
    // 1 when the fixture was found and destroyed, else 0.
    static int DestroyFixture(uint32_t id);
    // Forgets every fixture (shutdown); ids begin again at 1.
    static void Reset();

    static int32_t ms_LastFixtureID;

private:
    static std::map<uint32_t, CPhysicsFixture*>& Table();
};
