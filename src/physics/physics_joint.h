// Joints between the bodies of two instances, kept in a table by id so that
// scripts hold plain numbers.
#pragma once

#include <box2d/box2d.h>

#include <cstdint>
#include <map>

class CPhysicsWorld;

// Joint kinds by number, as scripts and the debug view see them.
enum EPhysicsJointType : int32_t {
    kJointRevolute = 1,
    kJointPrismatic = 2,
    kJointDistance = 3,
    kJointPulley = 4,
    kJointGear = 6,
    kJointWheel = 7,
    kJointWeld = 8,
    kJointFriction = 9,
    kJointRope = 10,
};

class CPhysicsJoint {
public:
    void EnableMotor(bool enable);
    float GetValue(int code) const;
    void SetValue(int code, float value);

    CPhysicsWorld* m_pWorld = nullptr;
    b2Joint* m_pJoint = nullptr;
    int32_t m_id = 0;
    EPhysicsJointType m_type = kJointRevolute;
    // Spring settings as scripts give them (frequency in hertz, damping ratio);
    // the kit takes stiffness and damping worked out from them.
    float m_frequency = 0;
    float m_dampingRatio = 0;

    void ApplySpring();
};

class CPhysicsJointFactory {
public:
    // Creates the kit joint in the world and enters a record for it.
    static CPhysicsJoint* CreateJoint(CPhysicsWorld* world, const b2JointDef& def, EPhysicsJointType type);
    static bool DestroyJoint(CPhysicsWorld* world, uint32_t id);
    static CPhysicsJoint* FindJoint(uint32_t id);
    static CPhysicsJoint* FindJoint(const b2Joint* joint);
    // Forgets every record of the world (its kit joints are going with it).
    static void ForgetWorld(CPhysicsWorld* world);
    static void Reset();
    static int32_t ms_LastJointID;

private:
    static std::map<uint32_t, CPhysicsJoint*>& Table();
};
