// An instance's physics object: one kit body and the instance's fixture
// indices. The kit body's user data is the instance.
#pragma once

#include <box2d/box2d.h>

#include <cstdint>
#include <map>

class CInstance;
class CPhysicsWorld;

class CPhysicsObject {
public:
    CPhysicsObject(CPhysicsWorld* world, b2Body* body);
    // Destroys the joints on the body, then the body, in the world that made it.
    ~CPhysicsObject();
    CPhysicsObject(const CPhysicsObject&) = delete;
    CPhysicsObject& operator=(const CPhysicsObject&) = delete;

    void SetMass(float mass, float centreX, float centreY, float inertia);
    void SetPosition(float x, float y);
    void SetRotation(float degrees);
    void SetLinearVelocity(float vx, float vy);
    void SetAngularVelocity(float degreesPerSecond);
    void ApplyForce(float px, float py, float fx, float fy);
    void ApplyImpulse(float px, float py, float ix, float iy);
    void ApplyLocalForce(float lx, float ly, float fx, float fy);
    void ApplyLocalImpulse(float lx, float ly, float ix, float iy);
    void ApplyTorque(float torque);
    void ApplyAngularImpulse(float impulse);
    float GetFriction(int index) const;
    float GetDensity(int index) const;
    float GetRestitution(int index) const;
    void SetFriction(int index, float value);
    void SetDensity(int index, float value);
    void SetRestitution(int index, float value);
    bool RemoveFixture(int index);
    int GetFixtureIndex(b2Fixture* fixture);
    bool IsOurFixture(const b2Fixture* fixture) const;
    // The closest hit of the ray (metres after scaling) on the body's fixtures.
    bool Raycast(double x1, double y1, double x2, double y2, double maxFraction, double& normalX, double& normalY,
                 double& fraction) const;
    // Draws the body's shapes and joints in the current draw colour.
    void DebugRender(float factor);

    b2Body* m_pBody;
    CPhysicsWorld* m_pWorld;
    float m_offsetX = 0, m_offsetY = 0;  // pixels, in the body frame
    float m_prevX = 0, m_prevY = 0;      // metres
    int32_t m_categorySlot = -1;
    int32_t m_nextFixtureIndex = 0;
    std::map<int32_t, b2Fixture*> m_fixtures;

private:
    void Wake();
    void DebugRenderShapes(float factor);
    void DebugRenderJoints(float factor);
};
