/*
 * Ties Box2D bodies to instances: builds them, moves and pushes them, ray-tests them and draws
 * them. CPhysicsWorld::CreateBody turns a CPhysicsFixture into a Box2D fixture on a new or
 * existing body, and g_PhysicsHost links the resulting CPhysicsObject to its instance. The index
 * it returns is the key into m_fixtures by which the friction, density, restitution and removal
 * calls find that fixture later. CreateBody and Raycast multiply lengths by m_scale, while the
 * setters, forces and TestOverlap pass theirs to Box2D unscaled. The setters and force calls use
 * m_pBody unchecked, so they need a live body.
 */
#include "physics/physics_object.h"

#include "core/error.h"
#include "physics/physics_fixture.h"
#include "physics/physics_host.h"
#include "physics/physics_joint.h"
#include "physics/physics_world.h"
#include "texture/primitives.h"

#include <cmath>
#include <cstdio>
#include <vector>

// Seeds the previous position from the body, so a new object does not appear to have moved from
// elsewhere. With a null body both fields keep their defaults.
CPhysicsObject::CPhysicsObject(CPhysicsWorld* world, b2Body* body) : m_pBody(body), m_pWorld(world) {
    if (body != nullptr) {
        m_prevX = body->GetPosition().x;
        m_prevY = body->GetPosition().y;
    }
}

// Tears down through the world, and only while both body and world are set; an object whose body
// is already gone just drops its map.
CPhysicsObject::~CPhysicsObject() {
    if (m_pBody != nullptr && m_pWorld != nullptr) {
        // Joints on the body first (their records go with them), then the body.
        std::vector<b2Joint*> joints;
        // The joints are copied out first because destroying one frees the edge that the walk
        // would step through next.
        for (b2JointEdge* je = m_pBody->GetJointList(); je != nullptr; je = je->next) joints.push_back(je->joint);
        for (b2Joint* j : joints)
            if (CPhysicsJoint* rec = CPhysicsJointFactory::FindJoint(j))
                CPhysicsJointFactory::DestroyJoint(m_pWorld, static_cast<uint32_t>(rec->m_id));
        m_pWorld->DestroyBody(this);
    }
    // The map holds plain pointers to fixtures that belong to the body, so clearing it frees none
    // of them.
    m_fixtures.clear();
}

void CPhysicsObject::Wake() {
    if (m_pBody != nullptr && !m_pBody->IsAwake()) m_pBody->SetAwake(true);
}

// Box2D takes the inertia about the body origin and subtracts mass times the squared centre
// distance. With mass 2 and centre (3, 0) it takes off 18, so a positive inertia must be above 18.
// The override applies to dynamic bodies and lasts until the mass is next worked out from the
// fixtures, as SetDensity and RemoveFixture cause.
void CPhysicsObject::SetMass(float mass, float centreX, float centreY, float inertia) {
    b2MassData md;
    md.mass = mass;
    md.center.Set(centreX, centreY);
    md.I = inertia;
    m_pBody->SetMassData(&md);
}

void CPhysicsObject::SetPosition(float x, float y) {
    m_pBody->SetTransform(b2Vec2(x, y), m_pBody->GetAngle());
    // SetTransform does not wake a sleeping body, which would otherwise stay frozen in its new
    // place, even in mid-air.
    Wake();
}

// Takes degrees and keeps their sign, so 90 becomes about 1.571 radians; CreateBody, by contrast,
// negates the image angle.
void CPhysicsObject::SetRotation(float degrees) {
    m_pBody->SetTransform(m_pBody->GetPosition(), degrees * kPhysicsPi / 180.0f);
    Wake();
}

// A non-zero velocity turns a static body kinematic, since Box2D ignores velocities on static
// ones. A zero velocity leaves a static body static.
void CPhysicsObject::SetLinearVelocity(float vx, float vy) {
    if (vx * vx + vy * vy > 0) {
        if (m_pBody->GetType() == b2_staticBody) m_pBody->SetType(b2_kinematicBody);
        if (m_pBody->GetType() != b2_staticBody) {
            Wake();
            m_pBody->SetLinearVelocity(b2Vec2(vx, vy));
        }
    } else if (m_pBody->GetType() != b2_staticBody) {
        m_pBody->SetLinearVelocity(b2Vec2(vx, vy));
    }
    // Box2D wakes a body by itself only for a non-zero velocity; this covers the zero case too.
    Wake();
}

// Unlike SetLinearVelocity, this leaves a static body static and drops the value.
void CPhysicsObject::SetAngularVelocity(float degreesPerSecond) {
    if (m_pBody->GetType() != b2_staticBody) {
        const float w = degreesPerSecond * kPhysicsPi / 180.0f;
        if (w * w > 0) Wake();
        m_pBody->SetAngularVelocity(w);
    }
    Wake();
}

// The point and the force are both in world axes. A force whose line misses the centre of mass
// also turns the body.
void CPhysicsObject::ApplyForce(float px, float py, float fx, float fy) {
    if (m_pBody->GetType() != b2_dynamicBody) return;
    m_pBody->ApplyForce(b2Vec2(fx, fy), b2Vec2(px, py), true);
}

void CPhysicsObject::ApplyImpulse(float px, float py, float ix, float iy) {
    if (m_pBody->GetType() != b2_dynamicBody) return;
    m_pBody->ApplyLinearImpulse(b2Vec2(ix, iy), b2Vec2(px, py), true);
}

// The force is only rotated into world axes, while the point is rotated and moved. For a body at
// (5, 0) turned by 90 degrees, local force (1, 0) at local point (0, 1) becomes force (0, 1) at
// (4, 0).
void CPhysicsObject::ApplyLocalForce(float lx, float ly, float fx, float fy) {
    if (m_pBody->GetType() != b2_dynamicBody) return;
    m_pBody->ApplyForce(m_pBody->GetWorldVector(b2Vec2(fx, fy)), m_pBody->GetWorldPoint(b2Vec2(lx, ly)), true);
}

void CPhysicsObject::ApplyLocalImpulse(float lx, float ly, float ix, float iy) {
    if (m_pBody->GetType() != b2_dynamicBody) return;
    m_pBody->ApplyLinearImpulse(m_pBody->GetWorldVector(b2Vec2(ix, iy)), m_pBody->GetWorldPoint(b2Vec2(lx, ly)), true);
}

void CPhysicsObject::ApplyTorque(float torque) {
    if (m_pBody->GetType() != b2_dynamicBody) return;
    m_pBody->ApplyTorque(torque, true);
}

void CPhysicsObject::ApplyAngularImpulse(float impulse) {
    if (m_pBody->GetType() != b2_dynamicBody) return;
    m_pBody->ApplyAngularImpulse(impulse, true);
}

// An unknown index gives 0, which a caller cannot tell from a real friction of 0; the next two
// getters do the same.
float CPhysicsObject::GetFriction(int index) const {
    auto it = m_fixtures.find(index);
    return it == m_fixtures.end() ? 0.0f : it->second->GetFriction();
}
float CPhysicsObject::GetDensity(int index) const {
    auto it = m_fixtures.find(index);
    return it == m_fixtures.end() ? 0.0f : it->second->GetDensity();
}
float CPhysicsObject::GetRestitution(int index) const {
    auto it = m_fixtures.find(index);
    return it == m_fixtures.end() ? 0.0f : it->second->GetRestitution();
}
// Contacts that already exist keep the friction they were mixed with, so the new value shows in
// contacts made afterwards.
void CPhysicsObject::SetFriction(int index, float value) {
    auto it = m_fixtures.find(index);
    if (it != m_fixtures.end()) it->second->SetFriction(value);
}
void CPhysicsObject::SetRestitution(int index, float value) {
    auto it = m_fixtures.find(index);
    if (it != m_fixtures.end()) it->second->SetRestitution(value);
}
void CPhysicsObject::SetDensity(int index, float value) {
    auto it = m_fixtures.find(index);
    if (it == m_fixtures.end()) return;
    it->second->SetDensity(value);
    // SetDensity alone leaves the body's mass as it was. This recomputes it from all fixtures and
    // so replaces values given through SetMass.
    m_pBody->ResetMassData();
}

bool CPhysicsObject::RemoveFixture(int index) {
    auto it = m_fixtures.find(index);
    if (it == m_fixtures.end()) return false;
    // The world is told while the pointer is still valid; DestroyFixture then frees the fixture,
    // and the erase drops the dangling entry.
    if (m_pWorld != nullptr) m_pWorld->InvalidateFixture(it->second);
    m_pBody->DestroyFixture(it->second);
    m_fixtures.erase(it);
    return true;
}

// Uses up a number even when the fixture is not on this body; that index then has no entry, and
// lookups treat it as unknown. Removal does not hand numbers back. Call it once per fixture, since
// a second entry would outlive RemoveFixture on the first.
int CPhysicsObject::GetFixtureIndex(b2Fixture* fixture) {
    const int index = m_nextFixtureIndex++;
    if (IsOurFixture(fixture)) m_fixtures[index] = fixture;
    return index;
}

// Compares addresses only, so the fixture passed in is not dereferenced.
bool CPhysicsObject::IsOurFixture(const b2Fixture* fixture) const {
    if (m_pBody == nullptr || fixture == nullptr) return false;
    for (const b2Fixture* f = m_pBody->GetFixtureList(); f != nullptr; f = f->GetNext())
        if (f == fixture) return true;
    return false;
}

// Finds the nearest hit among this body's own shapes. The ends are scaled to physics units, but
// the fraction is a share of the segment and needs no scaling back: 0.25 on a ray from x 0 to 100
// means x 25. On a miss the three outputs stay untouched.
bool CPhysicsObject::Raycast(double x1, double y1, double x2, double y2, double maxFraction, double& normalX,
                             double& normalY, double& fraction) const {
    if (m_pBody == nullptr || m_pWorld == nullptr) return false;
    const float s = m_pWorld->m_scale;
    b2RayCastInput in;
    in.p1.Set(static_cast<float>(x1 * s), static_cast<float>(y1 * s));
    in.p2.Set(static_cast<float>(x2 * s), static_cast<float>(y2 * s));
    in.maxFraction = static_cast<float>(maxFraction);
    bool hit = false;
    float best = 0;
    b2Vec2 normal(0, 0);
    for (const b2Fixture* f = m_pBody->GetFixtureList(); f != nullptr; f = f->GetNext()) {
        const b2Shape* shape = f->GetShape();
        const int32 children = shape->GetChildCount();
        for (int32 c = 0; c < children; ++c) {
            b2RayCastOutput out;
            if (!shape->RayCast(&out, in, m_pBody->GetTransform(), c)) continue;
            // Fixtures come in list order, not by distance, and the ray is not shortened after a
            // hit, so each hit is compared with the best so far.
            if (!hit || out.fraction < best) {
                hit = true;
                best = out.fraction;
                normal = out.normal;
            }
        }
    }
    if (!hit) return false;
    normalX = normal.x;
    normalY = normal.y;
    fraction = best;
    return true;
}

// ---- binding fixtures to instances ----

namespace {

// Moves a shape within its body's frame. The neighbour vertices of edges and chains must move too,
// or collisions at the joins would be smoothed against wrong places. Polygon normals do not change
// under a shift, but the centroid does, and the mass data depends on it.
void ShiftShape(b2Shape* shape, const b2Vec2& s) {
    switch (shape->GetType()) {
        case b2Shape::e_circle:
            static_cast<b2CircleShape*>(shape)->m_p += s;
            break;
        case b2Shape::e_edge: {
            auto* e = static_cast<b2EdgeShape*>(shape);
            e->m_vertex0 += s;
            e->m_vertex1 += s;
            e->m_vertex2 += s;
            e->m_vertex3 += s;
            break;
        }
        case b2Shape::e_polygon: {
            auto* p = static_cast<b2PolygonShape*>(shape);
            for (int32 i = 0; i < p->m_count; ++i) p->m_vertices[i] += s;
            p->m_centroid += s;
            break;
        }
        case b2Shape::e_chain: {
            auto* c = static_cast<b2ChainShape*>(shape);
            for (int32 i = 0; i < c->m_count; ++i) c->m_vertices[i] += s;
            c->m_prevVertex += s;
            c->m_nextVertex += s;
            break;
        }
        default:
            break;
    }
}

// Turns (x, y) by a radians: (1, 0) at a quarter turn gives (0, 1).
b2Vec2 Rotate(float x, float y, float a) {
    if (x == 0 && y == 0) return b2Vec2(0, 0);
    const float c = std::cos(a), s = std::sin(a);
    return b2Vec2(x * c - y * s, x * s + y * c);
}

}  // namespace

// Returns the new fixture's index, or -1 when there is no usable shape. An instance that already
// has a live body gets another fixture on it; the damping, awake flag and bodyOffset then have no
// effect.
int CPhysicsWorld::CreateBody(CPhysicsFixture* fixture, CInstance* instance, float ox, float oy, bool bodyOffset) {
    const PhysicsHost& h = g_PhysicsHost;
    fixture->Finalise(instance);
    if (fixture->Shape() == nullptr) {
        ZZError("No fixture shape data present for %s\n", h.objectName(instance));
        return -1;
    }
    // A chain that could not be built (too few points) has nothing for the kit.
    if (fixture->Shape()->GetType() == b2Shape::e_chain && static_cast<b2ChainShape*>(fixture->Shape())->m_count < 2) {
        ZZError("No fixture shape data present for %s\n", h.objectName(instance));
        return -1;
    }
    // A negative slot gives zero category and mask bits.
    const int slot = BuildCollisionBits(h.objectIndex(instance));
    const uint32_t category = slot >= 0 ? static_cast<uint32_t>(m_categories[slot].categoryBits) : 0u;
    const uint32_t mask = slot >= 0 ? static_cast<uint32_t>(m_categories[slot].maskBits) : 0u;
    b2FixtureDef def = fixture->m_def;
    // Box2D's own filter fields hold 16 bits, so they are opened fully here and the 32-bit pair
    // goes to Physics_SetFixtureBits instead.
    def.filter.categoryBits = 0xFFFF;
    def.filter.maskBits = 0xFFFF;

    // Density wins over the kinematic flag: density 0.5 with the flag set is dynamic, density 0
    // with it is kinematic.
    const b2BodyType type = fixture->m_def.density > 0 ? b2_dynamicBody
                            : fixture->m_kinematic      ? b2_kinematicBody
                                                        : b2_staticBody;
    // The sign flips here: an image angle of 90 becomes about -1.571.
    const float a = -h.imageAngle(instance) * kPhysicsPi / 180.0f;
    const b2Vec2 s = Rotate(ox * m_scale, oy * m_scale, a);

    CPhysicsObject* obj = h.getObject(instance);
    if (obj != nullptr && obj->m_pBody == nullptr) {
        // A physics object whose body went with its world: start again.
        h.setObject(instance, nullptr);
        // The instance is detached before the delete so that it is not left pointing at freed
        // memory.
        delete obj;
        obj = nullptr;
    }
    if (obj != nullptr) {
        // Only the first fixture on an empty body picks the type; later ones join whatever type it
        // has.
        if (obj->m_pBody->GetFixtureList() == nullptr) obj->m_pBody->SetType(type);
        // CreateFixture clones the shape, so the source is shifted only for the copy and then put
        // back. Without the second shift, binding the same fixture again would add the offsets up.
        ShiftShape(fixture->Shape(), s);
        b2Fixture* kit = obj->m_pBody->CreateFixture(&def);
        ShiftShape(fixture->Shape(), -s);
        Physics_SetFixtureBits(kit, category, mask);
        const int index = obj->GetFixtureIndex(kit);
        RefreshFilters();
        return index;
    }

    b2BodyDef bd;
    bd.type = type;
    bd.angle = a;
    bd.linearDamping = fixture->m_linearDamping;
    bd.angularDamping = fixture->m_angularDamping;
    bd.allowSleep = true;
    bd.awake = fixture->m_awake;
    bd.fixedRotation = false;
    bd.bullet = false;
    bd.enabled = true;
    bd.gravityScale = 1.0f;
    // RefreshFilters gets from a body back to its instance through this pointer.
    bd.userData.pointer = reinterpret_cast<uintptr_t>(instance);
    // With bodyOffset the body's origin moves and the shape stays; without it the body sits at the
    // instance and the shape is shifted. r is left unscaled because the next line scales the
    // difference. For an instance at (100, 200), offset (10, 0), image angle 90 and scale 0.1, r
    // is (0, -10) and the body lands at (10, 21).
    const b2Vec2 r = bodyOffset ? Rotate(ox, oy, a) : b2Vec2(0, 0);
    bd.position.Set((h.x(instance) - r.x) * m_scale, (h.y(instance) - r.y) * m_scale);
    b2Body* body = m_pWorld->CreateBody(&bd);
    if (!bodyOffset) ShiftShape(fixture->Shape(), s);
    b2Fixture* kit = body->CreateFixture(&def);
    if (!bodyOffset) ShiftShape(fixture->Shape(), -s);
    Physics_SetFixtureBits(kit, category, mask);
    obj = new CPhysicsObject(this, body);
    if (bodyOffset) {
        obj->m_offsetX = ox;
        obj->m_offsetY = oy;
    }
    // The slot and the instance link must both be set before RefreshFilters, which skips bodies
    // lacking either.
    obj->m_categorySlot = slot;
    h.setObject(instance, obj);
    const int index = obj->GetFixtureIndex(kit);
    RefreshFilters();
    return index;
}

// Writes the current bits from m_categories to the fixtures of every body with an object and a
// slot, so bodies made earlier pick up changed masks too.
void CPhysicsWorld::RefreshFilters() {
    const PhysicsHost& h = g_PhysicsHost;
    for (b2Body* b = m_pWorld->GetBodyList(); b != nullptr; b = b->GetNext()) {
        auto* inst = reinterpret_cast<CInstance*>(b->GetUserData().pointer);
        if (inst == nullptr) continue;
        CPhysicsObject* obj = h.getObject(inst);
        if (obj == nullptr || obj->m_categorySlot < 0) continue;
        const PhysicsCategorySlot& cs = m_categories[obj->m_categorySlot];
        for (b2Fixture* f = b->GetFixtureList(); f != nullptr; f = f->GetNext()) {
            Physics_SetFixtureBits(f, static_cast<uint32_t>(cs.categoryBits), static_cast<uint32_t>(cs.maskBits));
            // Contacts keep their old filtering result until Refilter marks them to be checked
            // again.
            f->Refilter();
        }
    }
}

// Asks whether a would touch b if it stood at the given place, without moving its body. The
// position is in physics units and the angle in radians; b is taken where it is now. Only shapes
// are compared, so the collision bits play no part.
bool CPhysicsWorld::TestOverlap(CInstance* a, CInstance* b, float x, float y, float angle) {
    const PhysicsHost& h = g_PhysicsHost;
    CPhysicsObject* oa = h.getObject(a);
    CPhysicsObject* ob = h.getObject(b);
    if (oa == nullptr || ob == nullptr || oa->m_pBody == nullptr || ob->m_pBody == nullptr) return false;
    const b2Transform xa(b2Vec2(x, y), b2Rot(angle));
    const b2Transform& xb = ob->m_pBody->GetTransform();
    for (b2Fixture* fa = oa->m_pBody->GetFixtureList(); fa != nullptr; fa = fa->GetNext())
        for (b2Fixture* fb = ob->m_pBody->GetFixtureList(); fb != nullptr; fb = fb->GetNext())
            if (b2TestOverlap(fa->GetShape(), 0, fb->GetShape(), 0, xa, xb)) return true;
    return false;
}

// ---- the instance's own debug view ----

void CPhysicsObject::DebugRender(float factor) {
    // The two helpers use m_pBody unchecked and rely on this test.
    if (m_pBody == nullptr) return;
    DebugRenderShapes(factor);
    DebugRenderJoints(factor);
}

// Draws polygons and circles only. The factor turns physics units into drawing units.
void CPhysicsObject::DebugRenderShapes(float factor) {
    const b2Transform& xf = m_pBody->GetTransform();
    for (b2Fixture* f = m_pBody->GetFixtureList(); f != nullptr; f = f->GetNext()) {
        const b2Shape* shape = f->GetShape();
        if (shape->GetType() == b2Shape::e_polygon) {
            const auto* p = static_cast<const b2PolygonShape*>(shape);
            for (int32 i = 0; i < p->m_count; ++i) {
                const b2Vec2 v1 = b2Mul(xf, p->m_vertices[i]);
                // The remainder closes the outline: in a triangle, corner 2 joins back to corner
                // 0.
                const b2Vec2 v2 = b2Mul(xf, p->m_vertices[(i + 1) % p->m_count]);
                GR_Draw_Line(v1.x * factor, v1.y * factor, v2.x * factor, v2.y * factor);
            }
        } else if (shape->GetType() == b2Shape::e_circle) {
            const auto* c = static_cast<const b2CircleShape*>(shape);
            const b2Vec2 centre = b2Mul(xf, c->m_p);
            const float r = c->m_radius;
            GR_Draw_Ellipse((centre.x - r) * factor, (centre.y - r) * factor, (centre.x + r) * factor,
                            (centre.y + r) * factor, true);
        }
    }
}

// Walks this body's joints, so a joint shows up in the view of each body it links. Kinds without a
// case draw nothing.
void CPhysicsObject::DebugRenderJoints(float factor) {
    for (b2JointEdge* je = m_pBody->GetJointList(); je != nullptr; je = je->next) {
        b2Joint* j = je->joint;
        const CPhysicsJoint* rec = CPhysicsJointFactory::FindJoint(j);
        // A joint without a record gets 0, which matches no case. The recorded type is also what
        // the pulley cast below relies on.
        const int type = rec != nullptr ? rec->m_type : 0;
        const b2Vec2 a = j->GetAnchorA();
        switch (type) {
            case kJointRevolute: {
                const float x = a.x * factor, y = a.y * factor;
                // The cross reaches 2 drawing units each way whatever the factor, so it stays
                // visible at small scales.
                GR_Draw_Line(x - 2, y - 2, x + 2, y + 2);
                GR_Draw_Line(x - 2, y + 2, x + 2, y - 2);
                break;
            }
            case kJointPrismatic: {
                const b2Vec2 p = m_pBody->GetPosition();
                GR_Draw_Line(a.x * factor, a.y * factor, p.x * factor, p.y * factor);
                break;
            }
            case kJointDistance: {
                const b2Vec2 b = j->GetAnchorB();
                GR_Draw_Line(a.x * factor, a.y * factor, b.x * factor, b.y * factor);
                break;
            }
            case kJointPulley: {
                auto* pj = static_cast<b2PulleyJoint*>(j);
                // Picks this body's end of the rope; the line between the two ground anchors is
                // the same from either side.
                const bool isA = j->GetBodyA() == m_pBody;
                const b2Vec2 own = isA ? j->GetAnchorA() : j->GetAnchorB();
                const b2Vec2 ground = isA ? pj->GetGroundAnchorA() : pj->GetGroundAnchorB();
                GR_Draw_Line(own.x * factor, own.y * factor, ground.x * factor, ground.y * factor);
                const b2Vec2 ga = pj->GetGroundAnchorA(), gb = pj->GetGroundAnchorB();
                GR_Draw_Line(ga.x * factor, ga.y * factor, gb.x * factor, gb.y * factor);
                break;
            }
            default:
                break;
        }
    }
}
