// An instance's physics body, made from its object's physics settings.
#include "core/console.h"
#include "core/gc_containers.h"
#include "core/error.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "physics/physics_fixture.h"
#include "physics/physics_host.h"
#include "physics/physics_object.h"
#include "physics/physics_world.h"
#include "sprite/sprites.h"

#include <cmath>
#include <vector>

// Fills a temporary fixture from the object's settings and the instance's scale, then hands it to
// the room's world. Each refusal comes before the fixture is made, so an early return leaves
// nothing to release.
void CInstance::CreatePhysicsBody(CRoom* room) {
    const CObjectVQ* object = m_pObject;
    if (object == nullptr || !object->m_physicsObject || room == nullptr || g_PhysicsHost.roomWorld == nullptr) return;
    CPhysicsWorld* world = g_PhysicsHost.roomWorld(room);
    if (world == nullptr || !Sprite_Exists(i_spriteindex)) return;
    if (object->m_physicsVertexCount <= 0 || object->m_physicsVertices == nullptr) {
        dbg_csol->Output("Physics data with no vertices found, ignoring\n");
        return;
    }
    const char* name = object->m_pName != nullptr ? object->m_pName : "";
    const float m = world->m_scale;
    const float sx = i_imagescalex, sy = i_imagescaley;
    const PhysicsVertex* pts = object->m_physicsVertices;
    const int32_t n = object->m_physicsVertexCount;
    float offsetX = 0, offsetY = 0;
    // A circle is stored as two points: the first is its centre, the second carries the radius in
    // x.
    if (object->m_physicsShape == 0 && n < 2) {
        ZZError("Corrupt shape data for %s\n", name);
        return;
    }
    // Written as a negated comparison so that a NaN scale is refused too.
    if (object->m_physicsShape == 0 && !(std::fabs(sx - sy) < 0.0001f)) {
        ZZError("Image scale for physics object using circle collision should not vary across axes: %s\n", name);
        return;
    }
    CPhysicsFixture* fixture = CPhysicsFixtureFactory::CreateFixture();
    const uint32_t id = static_cast<uint32_t>(fixture->m_id);
    // The temporary description goes on every way out.
    struct Release {
        uint32_t id;
        ~Release() { CPhysicsFixtureFactory::DestroyFixture(id); }
    } release{id};
    if (object->m_physicsShape == 1 || object->m_physicsShape == 2) {
        fixture->SetPolygonShape();
        // One negative scale mirrors the shape and reverses its winding, so the points are then
        // taken backwards to restore it: with n = 4, k = 0 reads point 3. Two negative scales
        // amount to a half turn and keep the order.
        const bool mirrored = sx * sy < 0;
        for (int32_t k = 0; k < n; ++k) {
            const PhysicsVertex& p = pts[mirrored ? n - 1 - k : k];
            fixture->AddShapePoint(m * p.x * sx, m * p.y * sy);
        }
    } else if (object->m_physicsShape == 0) {
        // With a world scale of 0.1, sx = 2 and a stored radius of 16, the fixture gets a radius
        // of 3.2.
        fixture->SetCircleShape(sx * m * pts[1].x);
        // Unlike the radius, the offset is not multiplied by the world scale: a centre of (4, 6)
        // at sx = 2 gives (-8, -12).
        offsetX = -pts[0].x * sx;
        offsetY = -pts[0].y * sx;
    }
    fixture->m_linearDamping = object->m_physicsLinearDamping;
    fixture->m_angularDamping = object->m_physicsAngularDamping;
    fixture->m_def.isSensor = object->m_physicsSensor;
    fixture->m_def.filter.groupIndex = static_cast<int16_t>(object->m_physicsGroup);
    fixture->m_def.density = object->m_physicsDensity;
    fixture->m_def.restitution = object->m_physicsRestitution;
    fixture->m_def.friction = object->m_physicsFriction;
    fixture->m_awake = object->m_physicsAwake;
    // Only ever raises the flag; otherwise the fixture keeps the value it was created with.
    if (object->m_physicsKinematic) fixture->m_kinematic = true;
    world->CreateBody(fixture, this, offsetX, offsetY, true);
}

void CInstance::RebuildPhysicsBody(CRoom* room) {
    DeletePhysicsBody();
    if (m_pObject != nullptr && m_pObject->m_physicsObject) CreatePhysicsBody(room);
}

void CInstance::DeletePhysicsBody() {
    CPhysicsObject* obj = m_pPhysicsObject;
    if (obj == nullptr) return;
    // Cleared before the delete, so code reached from the destructor finds no body and a repeated
    // call returns early.
    m_pPhysicsObject = nullptr;
    delete obj;
}

namespace {
// An instance leaving the collector's container loses its body first.
const bool g_physicsReleaseInstalled = [] {
    // Runs during static initialisation. The cast is unchecked, so the hook must only be given
    // instances.
    g_pfnDeleteInstancePhysicsBody = [](ZZObjectBase* o) { static_cast<CInstance*>(o)->DeletePhysicsBody(); };
    return true;
}();
}  // namespace

// The names the room transitions call.
void Instance_RebuildPhysicsBody(CInstance* instance) {
    if (instance == nullptr) return;
    // Without a currentRoom hook the room is null: the old body is still deleted, but no new one
    // is made.
    instance->RebuildPhysicsBody(g_PhysicsHost.currentRoom != nullptr ? g_PhysicsHost.currentRoom() : nullptr);
}
void Instance_DeletePhysicsBody(CInstance* instance) {
    if (instance != nullptr) instance->DeletePhysicsBody();
}
