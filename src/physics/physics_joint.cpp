/*
 * Makes, finds, changes and destroys joints, keeping a record with an id beside each kit joint.
 * The world's creators wake both bodies, fill a kit definition in metres and pass it to the
 * factory, which stores the record in a table and returns it so that its id can go to the caller.
 * Later reads and writes go through GetValue and SetValue, which pick a property by number and
 * check the joint type before casting. The record and the kit joint point at each other, so both
 * must go together or the world must be forgotten as a whole.
 */
#include "physics/physics_joint.h"

#include "physics/physics_object.h"
#include "physics/physics_world.h"

#include <vector>

// Raised only after the kit has made the joint, so a failed creation uses up no id.
int32_t CPhysicsJointFactory::ms_LastJointID = 0;

std::map<uint32_t, CPhysicsJoint*>& CPhysicsJointFactory::Table() {
    static std::map<uint32_t, CPhysicsJoint*> table;
    return table;
}

CPhysicsJoint* CPhysicsJointFactory::CreateJoint(CPhysicsWorld* world, const b2JointDef& def, EPhysicsJointType type) {
    // The kit cannot join a body to itself; its own check of that is compiled out.
    if (def.bodyA == def.bodyB) {
        b2relassert(false, L"def->bodyA != def->bodyB");
        return nullptr;
    }
    b2Joint* kit = world->m_pWorld->CreateJoint(&def);
    // The kit refuses to create joints while its world is locked inside a step.
    if (kit == nullptr) return nullptr;
    auto* rec = new CPhysicsJoint();
    rec->m_pWorld = world;
    rec->m_pJoint = kit;
    rec->m_id = ++ms_LastJointID;
    rec->m_type = type;
    // The way back from a kit joint to its record, used by the FindJoint that takes a kit joint.
    kit->GetUserData().pointer = reinterpret_cast<uintptr_t>(rec);
    Table()[static_cast<uint32_t>(rec->m_id)] = rec;
    return rec;
}

bool CPhysicsJointFactory::DestroyJoint(CPhysicsWorld* world, uint32_t id) {
    auto it = Table().find(id);
    if (it == Table().end()) return false;
    CPhysicsJoint* rec = it->second;
    // Taken out of the table before the gear search, so the nested calls cannot find this record
    // again.
    Table().erase(it);
    // A joint is destroyed in the world that made it: the kit joint belongs to
    // that world whatever world the caller names.
    CPhysicsWorld* owner = rec->m_pWorld != nullptr ? rec->m_pWorld : world;
    if (owner != nullptr && owner->m_pWorld != nullptr && rec->m_pJoint != nullptr) {
        // A gear joint over this one would keep a dangling pointer: it goes first.
        std::vector<uint32_t> gears;
        // The ids are gathered first and destroyed afterwards, because DestroyJoint erases from
        // the table this loop is walking.
        for (auto& [gid, g] : Table()) {
            if (g->m_type != kJointGear || g->m_pJoint == nullptr) continue;
            auto* gear = static_cast<b2GearJoint*>(g->m_pJoint);
            if (gear->GetJoint1() == rec->m_pJoint || gear->GetJoint2() == rec->m_pJoint) gears.push_back(gid);
        }
        // The nesting stops after one level: CreateGearJoint accepts only revolute and prismatic
        // joints, so no gear stands on another gear.
        for (uint32_t gid : gears) DestroyJoint(owner, gid);
        owner->m_pWorld->DestroyJoint(rec->m_pJoint);
    }
    // The record goes even when there was no kit joint to destroy.
    delete rec;
    return true;
}

CPhysicsJoint* CPhysicsJointFactory::FindJoint(uint32_t id) {
    auto it = Table().find(id);
    return it == Table().end() ? nullptr : it->second;
}

// Follows the user data to the record, then accepts it only if the table holds that same record
// under its id.
CPhysicsJoint* CPhysicsJointFactory::FindJoint(const b2Joint* joint) {
    if (joint == nullptr) return nullptr;
    auto* rec = reinterpret_cast<CPhysicsJoint*>(const_cast<b2Joint*>(joint)->GetUserData().pointer);
    if (rec == nullptr) return nullptr;
    auto it = Table().find(static_cast<uint32_t>(rec->m_id));
    return it != Table().end() && it->second == rec ? rec : nullptr;
}

// Deletes the records only and never touches the kit joints, which belong to the kit world.
// Erasing returns the next position, so the walk goes on without using a dead iterator.
void CPhysicsJointFactory::ForgetWorld(CPhysicsWorld* world) {
    for (auto it = Table().begin(); it != Table().end();) {
        if (it->second->m_pWorld == world) {
            delete it->second;
            it = Table().erase(it);
        } else {
            ++it;
        }
    }
}

// Like ForgetWorld, this frees records and not kit joints. Ids restart, so an id kept from before
// may later name a different joint.
void CPhysicsJointFactory::Reset() {
    for (auto& [id, rec] : Table()) delete rec;
    Table().clear();
    ms_LastJointID = 0;
}

// ---- values ----

namespace {
// The kit does not solve sleeping bodies, so a motor change would have no visible effect until
// something else woke them.
void WakeBodies(b2Joint* j) {
    j->GetBodyA()->SetAwake(true);
    j->GetBodyB()->SetAwake(true);
}
}  // namespace

// The record's type decides the cast, so it must match the kind of kit joint that was made. Types
// without a motor are ignored, and their bodies are not woken.
void CPhysicsJoint::EnableMotor(bool enable) {
    switch (m_type) {
        case kJointRevolute:
            WakeBodies(m_pJoint);
            static_cast<b2RevoluteJoint*>(m_pJoint)->EnableMotor(enable);
            break;
        case kJointPrismatic:
            WakeBodies(m_pJoint);
            static_cast<b2PrismaticJoint*>(m_pJoint)->EnableMotor(enable);
            break;
        case kJointWheel:
            WakeBodies(m_pJoint);
            static_cast<b2WheelJoint*>(m_pJoint)->EnableMotor(enable);
            break;
        default:
            break;
    }
}

// The kit takes stiffness and damping, while callers think in frequency and damping ratio, so both
// are converted using the bodies' masses. Two bodies of 2 kg have an effective mass of 1; a
// frequency of 1 and a ratio of 0.5 give a stiffness of about 39.5 and a damping of about 6.28.
// The masses are read at this moment, so a later change of mass does not carry over by itself.
void CPhysicsJoint::ApplySpring() {
    float stiffness = 0, damping = 0;
    b2Body* a = m_pJoint->GetBodyA();
    b2Body* b = m_pJoint->GetBodyB();
    switch (m_type) {
        case kJointDistance:
            b2LinearStiffness(stiffness, damping, m_frequency, m_dampingRatio, a, b);
            static_cast<b2DistanceJoint*>(m_pJoint)->SetStiffness(stiffness);
            static_cast<b2DistanceJoint*>(m_pJoint)->SetDamping(damping);
            break;
        case kJointWheel:
            b2LinearStiffness(stiffness, damping, m_frequency, m_dampingRatio, a, b);
            static_cast<b2WheelJoint*>(m_pJoint)->SetStiffness(stiffness);
            static_cast<b2WheelJoint*>(m_pJoint)->SetDamping(damping);
            break;
        case kJointWeld:
            b2AngularStiffness(stiffness, damping, m_frequency, m_dampingRatio, a, b);
            static_cast<b2WeldJoint*>(m_pJoint)->SetStiffness(stiffness);
            static_cast<b2WeldJoint*>(m_pJoint)->SetDamping(damping);
            break;
        default:
            break;
    }
}

// Reads one property by its code. Positions and lengths are divided by the scale to give pixels,
// while speeds, forces and torques are returned in the kit's units. A code the joint type does not
// support gives 0, which cannot be told from a real zero.
float CPhysicsJoint::GetValue(int code) const {
    const float scale = m_pWorld->m_scale;
    // An update speed of zero gives 0 here instead of a division by zero, and the force and torque
    // readings that use it then come out as 0.
    const float invStep = m_pWorld->m_updateSpeed != 0 ? 1.0f / static_cast<float>(m_pWorld->m_updateSpeed) : 0.0f;
    b2Joint* j = m_pJoint;
    switch (code) {
        case 0: return j->GetAnchorA().x / scale;
        case 1: return j->GetAnchorA().y / scale;
        case 2: return j->GetAnchorB().x / scale;
        case 3: return j->GetAnchorB().y / scale;
        case 4: return j->GetReactionForce(invStep).x;
        case 5: return j->GetReactionForce(invStep).y;
        case 6: return j->GetReactionTorque(invStep);
        case 7:
            if (m_type == kJointRevolute) return static_cast<b2RevoluteJoint*>(j)->GetMotorSpeed();
            if (m_type == kJointPrismatic) return static_cast<b2PrismaticJoint*>(j)->GetMotorSpeed();
            if (m_type == kJointWheel) return static_cast<b2WheelJoint*>(j)->GetMotorSpeed();
            return 0;
        case 8:
            // This angle is in radians, as the kit gives it, unlike the limits under codes 19 and
            // 20.
            if (m_type == kJointRevolute) return static_cast<b2RevoluteJoint*>(j)->GetJointAngle();
            // A weld has no free angle, so its fixed reference angle is returned.
            if (m_type == kJointWeld) return static_cast<b2WeldJoint*>(j)->GetReferenceAngle();
            return 0;
        case 9:
            if (m_type == kJointRevolute) return static_cast<b2RevoluteJoint*>(j)->GetMotorTorque(invStep);
            if (m_type == kJointWheel) return static_cast<b2WheelJoint*>(j)->GetMotorTorque(invStep);
            return 0;
        case 10:
            if (m_type == kJointRevolute) return static_cast<b2RevoluteJoint*>(j)->GetMaxMotorTorque();
            if (m_type == kJointWheel) return static_cast<b2WheelJoint*>(j)->GetMaxMotorTorque();
            return 0;
        case 11:
            // A distance along the axis, so it is converted to pixels; the speeds under code 12
            // are not.
            if (m_type == kJointPrismatic) return static_cast<b2PrismaticJoint*>(j)->GetJointTranslation() / scale;
            if (m_type == kJointWheel) return static_cast<b2WheelJoint*>(j)->GetJointTranslation() / scale;
            return 0;
        case 12:
            if (m_type == kJointPrismatic) return static_cast<b2PrismaticJoint*>(j)->GetJointSpeed();
            if (m_type == kJointWheel) return static_cast<b2WheelJoint*>(j)->GetJointLinearSpeed();
            return 0;
        case 13:
            return m_type == kJointPrismatic ? static_cast<b2PrismaticJoint*>(j)->GetMotorForce(invStep) : 0;
        case 14:
            return m_type == kJointPrismatic ? static_cast<b2PrismaticJoint*>(j)->GetMaxMotorForce() : 0;
        case 15:
            if (m_type == kJointDistance) return static_cast<b2DistanceJoint*>(j)->GetLength() / scale;
            if (m_type == kJointPulley) return static_cast<b2PulleyJoint*>(j)->GetLengthA() / scale;
            return 0;
        case 16:
            return m_type == kJointPulley ? static_cast<b2PulleyJoint*>(j)->GetLengthB() / scale : 0;
        case 17:
            // Read from the record, because the kit joint holds only the stiffness and damping
            // derived from these values.
            return m_type == kJointDistance || m_type == kJointWheel || m_type == kJointWeld ? m_dampingRatio : 0;
        case 18:
            return m_type == kJointDistance || m_type == kJointWheel || m_type == kJointWeld ? m_frequency : 0;
        case 19:
            // The kit keeps radians and callers use degrees: a limit of half pi is returned as 90.
            return m_type == kJointRevolute ? static_cast<b2RevoluteJoint*>(j)->GetLowerLimit() * 180.0f / kPhysicsPi : 0;
        case 20:
            return m_type == kJointRevolute ? static_cast<b2RevoluteJoint*>(j)->GetUpperLimit() * 180.0f / kPhysicsPi : 0;
        case 21:
            return m_type == kJointRevolute && static_cast<b2RevoluteJoint*>(j)->IsLimitEnabled() ? 1.0f : 0.0f;
        case 22:
            // A rope is a distance joint in the kit, hence the cast. Its own type keeps it apart
            // from code 15, which answers only for plain distance joints.
            return m_type == kJointRope ? static_cast<b2DistanceJoint*>(j)->GetMaxLength() / scale : 0;
        case 23:
            return m_type == kJointFriction ? static_cast<b2FrictionJoint*>(j)->GetMaxTorque() : 0;
        case 24:
            return m_type == kJointFriction ? static_cast<b2FrictionJoint*>(j)->GetMaxForce() : 0;
        default:
            return 0;
    }
}

// Uses the same codes as GetValue. Codes 0 to 6, 8, 9, 11 to 13 and 16 are measured by the kit, so
// setting them does nothing.
void CPhysicsJoint::SetValue(int code, float value) {
    const float scale = m_pWorld->m_scale;
    b2Joint* j = m_pJoint;
    switch (code) {
        case 7:
            // Tested before waking, so a joint without a motor does not disturb its bodies.
            if (m_type != kJointRevolute && m_type != kJointPrismatic && m_type != kJointWheel) return;
            WakeBodies(j);
            if (m_type == kJointRevolute) static_cast<b2RevoluteJoint*>(j)->SetMotorSpeed(value);
            if (m_type == kJointPrismatic) static_cast<b2PrismaticJoint*>(j)->SetMotorSpeed(value);
            if (m_type == kJointWheel) static_cast<b2WheelJoint*>(j)->SetMotorSpeed(value);
            return;
        case 10:
            if (m_type == kJointRevolute) static_cast<b2RevoluteJoint*>(j)->SetMaxMotorTorque(value);
            if (m_type == kJointWheel) static_cast<b2WheelJoint*>(j)->SetMaxMotorTorque(value);
            return;
        case 14:
            if (m_type == kJointPrismatic) static_cast<b2PrismaticJoint*>(j)->SetMaxMotorForce(value);
            return;
        case 15:
            if (m_type == kJointDistance) {
                auto* d = static_cast<b2DistanceJoint*>(j);
                const float len = value * scale;
                // The limits follow a rigid joint's length.
                d->SetMaxLength(len > d->GetMaxLength() ? len : d->GetMaxLength());
                // The kit holds the minimum at or below the maximum, so order matters. The maximum
                // is raised first if needed, then the minimum moves, then the maximum comes down.
                // Going from 2 to 1, lowering the maximum first would leave it stuck at the old
                // minimum of 2.
                d->SetLength(len);
                d->SetMinLength(len);
                d->SetMaxLength(len);
            }
            return;
        case 17:
            if (m_type == kJointDistance || m_type == kJointWheel || m_type == kJointWeld) {
                // Stored before ApplySpring, which reads both the ratio and the frequency from the
                // record.
                m_dampingRatio = value;
                ApplySpring();
            }
            return;
        case 18:
            if (m_type == kJointDistance || m_type == kJointWheel || m_type == kJointWeld) {
                m_frequency = value;
                ApplySpring();
            }
            return;
        case 19:
            if (m_type == kJointRevolute) {
                auto* r = static_cast<b2RevoluteJoint*>(j);
                // The kit sets both limits at once, so the other is passed back unchanged; 90
                // degrees becomes about 1.571. The lower limit must not exceed the upper one at
                // any point: to move from 0..10 to 20..30, set the upper limit first.
                r->SetLimits(value * kPhysicsPi / 180.0f, r->GetUpperLimit());
            }
            return;
        case 20:
            if (m_type == kJointRevolute) {
                auto* r = static_cast<b2RevoluteJoint*>(j);
                r->SetLimits(r->GetLowerLimit(), value * kPhysicsPi / 180.0f);
            }
            return;
        case 21:
            // The half-way threshold reads back the 1 or 0 that GetValue returns for this code.
            if (m_type == kJointRevolute) static_cast<b2RevoluteJoint*>(j)->EnableLimit(value > 0.5f);
            return;
        case 22:
            if (m_type == kJointRope) {
                auto* d = static_cast<b2DistanceJoint*>(j);
                // Only the maximum and the rest length follow the new value; the minimum stays as
                // it was, so the rope can still go slack.
                d->SetMaxLength(value * scale);
                d->SetLength(value * scale);
            }
            return;
        case 23:
            if (m_type == kJointFriction) static_cast<b2FrictionJoint*>(j)->SetMaxTorque(value);
            return;
        case 24:
            if (m_type == kJointFriction) static_cast<b2FrictionJoint*>(j)->SetMaxForce(value);
            return;
        default:
            return;
    }
}

// ---- creators ----

namespace {
// Both objects and their bodies must exist, as nothing here tests for null. The creators call this
// first so that a new joint acts on resting bodies at once.
void Wake(CPhysicsObject* a, CPhysicsObject* b) {
    a->m_pBody->SetAwake(true);
    b->m_pBody->SetAwake(true);
}
// A joint that could not be made is reported to the caller as -1.
int IdOf(CPhysicsJoint* rec) { return rec != nullptr ? rec->m_id : -1; }
}  // namespace

int CPhysicsWorld::CreateDistanceJoint(CPhysicsObject* a, CPhysicsObject* b, float ax, float ay, float bx, float by,
                                       bool collide) {
    Wake(a, b);
    b2DistanceJointDef def;
    // The anchors are room points turned into metres, and the kit takes the joint's length from
    // the distance between them. Anchors at (0, 0) and (30, 40) with a scale of 0.1 are 5 metres
    // apart.
    def.Initialize(a->m_pBody, b->m_pBody, b2Vec2(ax * m_scale, ay * m_scale), b2Vec2(bx * m_scale, by * m_scale));
    def.stiffness = 0;
    def.damping = 0;
    def.collideConnected = collide;
    return IdOf(CPhysicsJointFactory::CreateJoint(this, def, kJointDistance));
}

int CPhysicsWorld::CreateRopeJoint(CPhysicsObject* a, CPhysicsObject* b, float ax, float ay, float bx, float by,
                                   float maxLength, bool collide) {
    Wake(a, b);
    // A rope: a distance joint with no spring that only stops the bodies going
    // further apart than the length.
    b2DistanceJointDef def;
    def.bodyA = a->m_pBody;
    def.bodyB = b->m_pBody;
    // Filled in by hand, so the world anchors must be made local to each body: subtract its
    // position, then undo its rotation. For a body at (1, 0) turned by 90 degrees, the world point
    // (1, 2) is the offset (0, 2) and becomes the local anchor (2, 0).
    def.localAnchorA = b2MulT(a->m_pBody->GetTransform().q, b2Vec2(ax * m_scale, ay * m_scale) - a->m_pBody->GetPosition());
    def.localAnchorB = b2MulT(b->m_pBody->GetTransform().q, b2Vec2(bx * m_scale, by * m_scale) - b->m_pBody->GetPosition());
    def.maxLength = maxLength * m_scale;
    def.length = def.maxLength;
    // Zero lets the bodies come as close as they like; only the maximum holds them.
    def.minLength = 0;
    def.stiffness = 0;
    def.damping = 0;
    def.collideConnected = collide;
    return IdOf(CPhysicsJointFactory::CreateJoint(this, def, kJointRope));
}

int CPhysicsWorld::CreateRevoluteJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float lower, float upper,
                                       bool enableLimit, float maxMotorTorque, float motorSpeed, bool enableMotor,
                                       bool collide) {
    Wake(a, b);
    b2RevoluteJointDef def;
    def.Initialize(a->m_pBody, b->m_pBody, b2Vec2(x * m_scale, y * m_scale));
    // These limits go to the kit as they come, in radians, whereas SetValue takes degrees for the
    // same limits.
    def.lowerAngle = lower;
    def.upperAngle = upper;
    def.enableLimit = enableLimit;
    def.enableMotor = enableMotor;
    def.motorSpeed = motorSpeed;
    def.maxMotorTorque = maxMotorTorque;
    def.collideConnected = collide;
    return IdOf(CPhysicsJointFactory::CreateJoint(this, def, kJointRevolute));
}

int CPhysicsWorld::CreatePrismaticJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float axisX,
                                        float axisY, float lower, float upper, bool enableLimit, float maxMotorForce,
                                        float motorSpeed, bool enableMotor, bool collide) {
    Wake(a, b);
    b2PrismaticJointDef def;
    // The axis is a direction and is not scaled, unlike the anchor and the two travel limits.
    def.Initialize(a->m_pBody, b->m_pBody, b2Vec2(x * m_scale, y * m_scale), b2Vec2(axisX, axisY));
    def.lowerTranslation = lower * m_scale;
    def.upperTranslation = upper * m_scale;
    def.enableLimit = enableLimit;
    def.maxMotorForce = maxMotorForce;
    def.motorSpeed = motorSpeed;
    def.enableMotor = enableMotor;
    def.collideConnected = collide;
    return IdOf(CPhysicsJointFactory::CreateJoint(this, def, kJointPrismatic));
}

int CPhysicsWorld::CreatePulleyJoint(CPhysicsObject* a, CPhysicsObject* b, float gax, float gay, float gbx, float gby,
                                     float lax, float lay, float lbx, float lby, float ratio, bool collide) {
    Wake(a, b);
    b2PulleyJointDef def;
    // The kit wants world anchors, so each body-local offset is turned by the body's rotation and
    // added to its position. These offsets are used unscaled, while the ground anchors are room
    // points and are scaled.
    const b2Vec2 wa = a->m_pBody->GetPosition() + b2Mul(a->m_pBody->GetTransform().q, b2Vec2(lax, lay));
    const b2Vec2 wb = b->m_pBody->GetPosition() + b2Mul(b->m_pBody->GetTransform().q, b2Vec2(lbx, lby));
    // The kit measures both rope lengths from these anchors, and it needs a ratio above zero.
    def.Initialize(a->m_pBody, b->m_pBody, b2Vec2(gax * m_scale, gay * m_scale), b2Vec2(gbx * m_scale, gby * m_scale),
                   wa, wb, ratio);
    def.collideConnected = collide;
    return IdOf(CPhysicsJointFactory::CreateJoint(this, def, kJointPulley));
}

int CPhysicsWorld::CreateWheelJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float axisX, float axisY,
                                    bool enableMotor, float maxMotorTorque, float motorSpeed, float frequency,
                                    float damping, bool collide) {
    Wake(a, b);
    b2WheelJointDef def;
    def.Initialize(a->m_pBody, b->m_pBody, b2Vec2(x * m_scale, y * m_scale), b2Vec2(axisX, axisY));
    def.enableMotor = enableMotor;
    def.maxMotorTorque = maxMotorTorque;
    def.motorSpeed = motorSpeed;
    // Converted from frequency and ratio with the bodies' current masses, just as ApplySpring does
    // for later changes.
    b2LinearStiffness(def.stiffness, def.damping, frequency, damping, a->m_pBody, b->m_pBody);
    def.collideConnected = collide;
    CPhysicsJoint* rec = CPhysicsJointFactory::CreateJoint(this, def, kJointWheel);
    if (rec != nullptr) {
        // Kept on the record so that changing one of the two later does not lose the other:
        // ApplySpring always works from the pair.
        rec->m_frequency = frequency;
        rec->m_dampingRatio = damping;
    }
    return IdOf(rec);
}

int CPhysicsWorld::CreateWeldJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float referenceDegrees,
                                   float frequency, float damping, bool collide) {
    Wake(a, b);
    b2WeldJointDef def;
    def.Initialize(a->m_pBody, b->m_pBody, b2Vec2(x * m_scale, y * m_scale));
    // Set after Initialize, which takes the reference angle from the bodies' present pose; the
    // caller's angle, in degrees, replaces it.
    def.referenceAngle = referenceDegrees * kPhysicsPi / 180.0f;
    b2AngularStiffness(def.stiffness, def.damping, frequency, damping, a->m_pBody, b->m_pBody);
    def.collideConnected = collide;
    CPhysicsJoint* rec = CPhysicsJointFactory::CreateJoint(this, def, kJointWeld);
    if (rec != nullptr) {
        rec->m_frequency = frequency;
        rec->m_dampingRatio = damping;
    }
    return IdOf(rec);
}

int CPhysicsWorld::CreateFrictionJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float maxForce,
                                       float maxTorque, bool collide) {
    Wake(a, b);
    b2FrictionJointDef def;
    def.Initialize(a->m_pBody, b->m_pBody, b2Vec2(x * m_scale, y * m_scale));
    // These are upper bounds on what the joint may apply to slow the bodies; codes 24 and 23
    // change them later.
    def.maxForce = maxForce;
    def.maxTorque = maxTorque;
    def.collideConnected = collide;
    return IdOf(CPhysicsJointFactory::CreateJoint(this, def, kJointFriction));
}

int CPhysicsWorld::CreateGearJoint(CPhysicsObject* a, CPhysicsObject* b, CPhysicsJoint* j1, CPhysicsJoint* j2,
                                   float ratio) {
    // The kit can gear only revolute and prismatic joints, so other types are refused before
    // anything is woken. Both records are read at once and must not be null.
    auto geared = [](const CPhysicsJoint* j) { return j->m_type == kJointRevolute || j->m_type == kJointPrismatic; };
    if (!geared(j1) || !geared(j2)) return -1;
    Wake(a, b);
    b2GearJointDef def;
    def.bodyA = a->m_pBody;
    def.bodyB = b->m_pBody;
    // The gear keeps pointers to both kit joints, so neither may go before it; DestroyJoint sees
    // to that order.
    def.joint1 = j1->m_pJoint;
    def.joint2 = j2->m_pJoint;
    def.ratio = ratio;
    def.collideConnected = false;
    return IdOf(CPhysicsJointFactory::CreateJoint(this, def, kJointGear));
}
