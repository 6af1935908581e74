/*
 * Runs a room's physics: it owns the Box2D world, the particle system, the contact stack and the
 * collision category slots, and steps them together. A body's user data leads to its instance, and
 * g_PhysicsHost leads from there to the physics object, so the code here reaches instances only
 * through that table. Update moves path followers, drops marked bodies, steps bodies and
 * particles, writes positions back in pixels and then dispatches contacts. Fixture user data
 * carries 32-bit category and mask bits, which the contact filter reads. Both constructors must
 * create the Box2D world before they call Init.
 */
#include "physics/physics_world.h"

#include "core/console.h"
#include "core/error.h"
#include "core/memory_manager.h"
#include "physics/physics_fixture.h"
#include "physics/physics_host.h"
#include "physics/physics_joint.h"
#include "physics/physics_object.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <exception>
#include <vector>

// Some entries are tested for null before use, but not all. Once getObject is set, flags,
// setObject and writeBack must be set too, because Update calls them without a test.
PhysicsHost g_PhysicsHost;

namespace {
void NoRelAssert(bool, const wchar_t*) {}
}  // namespace

// Checks start switched off. SetDebugMode swaps this one global pointer, so the choice applies to
// every world at once.
void (*b2relassert)(bool condition, const wchar_t* message) = NoRelAssert;

void kivo_b2relassert(bool condition, const wchar_t* message) {
    if (condition) return;
    char text[1024];
    // Messages longer than the buffer are cut to 1023 characters. The text then goes through a %s
    // format, so percent signs in it are printed as they are.
    std::snprintf(text, sizeof text, "%ls", message != nullptr ? message : L"");
    ZZError("%s", text);
}

void CPhysicsWorld::SetDebugMode(bool on) { b2relassert = on ? kivo_b2relassert : NoRelAssert; }

// ---- fixture bits ----

void Physics_SetFixtureBits(b2Fixture* fixture, uint32_t category, uint32_t mask) {
    // The category takes the low 32 bits and the mask the high 32, which needs a 64-bit uintptr_t.
    // Category 2 with mask 5 is stored as 0x0000000500000002. Nothing else may use a fixture's
    // user data.
    fixture->GetUserData().pointer = static_cast<uintptr_t>(category) | (static_cast<uintptr_t>(mask) << 32);
}
uint32_t Physics_FixtureCategory(const b2Fixture* fixture) {
    return static_cast<uint32_t>(const_cast<b2Fixture*>(fixture)->GetUserData().pointer & 0xFFFFFFFFu);
}
uint32_t Physics_FixtureMask(const b2Fixture* fixture) {
    return static_cast<uint32_t>(const_cast<b2Fixture*>(fixture)->GetUserData().pointer >> 32);
}

// Two fixtures in the same nonzero group skip the masks: a positive group always collides, a
// negative one never does. Otherwise both sides must agree: if A has category 1 and mask 2, and B
// has category 2 and mask 0, they pass through each other.
bool CPhysicsContactFilter::ShouldCollide(b2Fixture* a, b2Fixture* b) {
    const b2Filter& fa = a->GetFilterData();
    const b2Filter& fb = b->GetFilterData();
    if (fa.groupIndex == fb.groupIndex && fa.groupIndex != 0) return fa.groupIndex > 0;
    return (Physics_FixtureMask(a) & Physics_FixtureCategory(b)) != 0 &&
           (Physics_FixtureCategory(a) & Physics_FixtureMask(b)) != 0;
}

// ---- life ----

CPhysicsWorld::CPhysicsWorld(float scale, int updateSpeed) : m_updateSpeed(updateSpeed), m_scale(scale) {
    m_pWorld = new b2World(b2Vec2(0, 10));
    Init();
}

// Copies the settings only: update speed, iterations, scale and gravity. The new world starts
// without bodies, joints, particles or categories.
CPhysicsWorld::CPhysicsWorld(const CPhysicsWorld* source)
    : m_updateSpeed(source->m_updateSpeed), m_iterations(source->m_iterations), m_scale(source->m_scale) {
    m_pWorld = new b2World(source->m_pWorld->GetGravity());
    Init();
}

void CPhysicsWorld::Init() {
    m_paused = 0;
    m_pCurrentContact = nullptr;
    m_groupSlots = nullptr;
    m_groupSlotCount = 0;
    m_groupDef = ParticleGroupDef();
    // The capacity must match the number of entries allocated just below.
    m_contacts.capacity = 10;
    m_contacts.count = 0;
    m_contacts.entries = static_cast<PhysicsContactEntry*>(
        MemoryManager::Alloc(sizeof(PhysicsContactEntry) * 10, "PhysicsContactStack", __LINE__, true));
    m_pContactListener = new CRunnerContactListener(this);
    m_pWorld->SetContactListener(m_pContactListener);
    m_pWorld->SetContactFilter(&m_filter);
    for (PhysicsCategorySlot& slot : m_categories) slot = PhysicsCategorySlot();
    m_pDebugRender = new CPhysicsDebugRender(this);
    m_pWorld->SetDebugDraw(m_pDebugRender);
    // The callback captures this, so the destructor has to remove it before it clears the
    // particles.
    m_particles.m_onGroupGone = [this](ParticleGroup* group) { ParticleGroupGone(group); };
}

CPhysicsWorld::~CPhysicsWorld() {
    // Particle groups and particles go first.
    for (int32_t i = 0; i < m_groupSlotCount; ++i) m_groupSlots[i] = nullptr;
    // With the callback gone, Clear cannot reach back into a world that is being taken apart.
    m_particles.m_onGroupGone = nullptr;
    m_particles.Clear();
    if (m_groupSlots != nullptr) MemoryManager::Free(m_groupSlots);
    m_groupSlots = nullptr;
    m_groupSlotCount = 0;

    // Destroying touching bodies makes Box2D report the end of their contacts, so the listener is
    // detached before it is deleted and before the bodies go.
    m_pWorld->SetContactListener(nullptr);
    delete m_pContactListener;
    m_pContactListener = nullptr;

    // Every body of this world belongs to an instance's physics object: delete
    // those objects and clear the instances' pointers, whichever room the
    // instances are in, so that none keeps a body of a world that is gone.
    std::vector<b2Body*> bodies;
    // The bodies are gathered first because deleting a physics object destroys its body, which
    // would break a walk along the live list.
    for (b2Body* b = m_pWorld->GetBodyList(); b != nullptr; b = b->GetNext()) bodies.push_back(b);
    for (b2Body* b : bodies) {
        auto* inst = reinterpret_cast<CInstance*>(b->GetUserData().pointer);
        if (inst == nullptr || g_PhysicsHost.getObject == nullptr) continue;
        CPhysicsObject* obj = g_PhysicsHost.getObject(inst);
        // The object is deleted only if it still holds this very body; the instance may have been
        // given another one since.
        if (obj != nullptr && obj->m_pBody == b) {
            delete obj;
            g_PhysicsHost.setObject(inst, nullptr);
        }
    }
    // Joint records of this world (the kit joints go with the kit world).
    CPhysicsJointFactory::ForgetWorld(this);
    m_pWorld->SetContactFilter(nullptr);
    delete m_pWorld;
    m_pWorld = nullptr;
    delete m_pDebugRender;
    m_pDebugRender = nullptr;
    MemoryManager::Free(m_contacts.entries);
    m_contacts.entries = nullptr;
}

void CPhysicsWorld::SetGravity(float gx, float gy) {
    m_pWorld->SetGravity(b2Vec2(gx, gy));
    // Box2D does not apply gravity to sleeping bodies, so a new pull would go unnoticed by bodies
    // at rest. Zero gravity gives them no reason to move, so they stay asleep.
    if (gx == 0 && gy == 0) return;
    for (b2Body* b = m_pWorld->GetBodyList(); b != nullptr; b = b->GetNext())
        if (b->GetType() == b2_dynamicBody && !b->IsAwake()) b->SetAwake(true);
}

void CPhysicsWorld::DestroyBody(CPhysicsObject* object) {
    if (object == nullptr || object->m_pBody == nullptr) return;
    // The fixtures are freed together with the body, so they must be invalidated while they still
    // exist. Clearing m_pBody afterwards turns a second call into a no-op.
    for (b2Fixture* f = object->m_pBody->GetFixtureList(); f != nullptr; f = f->GetNext()) InvalidateFixture(f);
    m_pWorld->DestroyBody(object->m_pBody);
    object->m_pBody = nullptr;
}

void CPhysicsWorld::DeleteJoint(int id) { CPhysicsJointFactory::DestroyJoint(this, static_cast<uint32_t>(id)); }

// ---- the step ----

namespace {
struct PathContext {
    CPhysicsWorld* world;
};
void PathStep(CInstance* inst, void* ctx) {
    CPhysicsWorld* world = static_cast<PathContext*>(ctx)->world;
    const PhysicsHost& h = g_PhysicsHost;
    if (!h.hasPath(inst)) return;
    CPhysicsObject* obj = h.getObject(inst);
    // Decided before the path moves the instance. Dynamic bodies are left out, as the simulation
    // sets their position and not the path.
    const bool moveBody = obj != nullptr && obj->m_pBody != nullptr && obj->m_pBody->GetType() != b2_dynamicBody;
    if (h.adaptPath(inst)) h.endOfPath(inst);
    if (moveBody) {
        // The event may have taken the body away.
        obj = h.getObject(inst);
        if (obj != nullptr && obj->m_pBody != nullptr)
            obj->SetPosition(h.x(inst) * world->m_scale, h.y(inst) * world->m_scale);
    }
}
}  // namespace

void CPhysicsWorld::UpdatePaths() {
    if (g_PhysicsHost.forEachActive == nullptr) return;
    PathContext ctx{this};
    g_PhysicsHost.forEachActive(PathStep, &ctx);
}

// Paths advance even while the world is paused; only the simulation, the write-back and the
// contact events are skipped. A game speed below 1 does nothing at all.
void CPhysicsWorld::Update(int gameSpeed, bool updatePaths) {
    if (gameSpeed < 1) return;
    if (updatePaths) UpdatePaths();
    if ((m_paused & 1) != 0) return;
    const PhysicsHost& h = g_PhysicsHost;

    // Bodies of instances marked for destruction go; the others remember where they were.
    std::vector<b2Body*> bodies;
    for (b2Body* b = m_pWorld->GetBodyList(); b != nullptr; b = b->GetNext()) bodies.push_back(b);
    for (b2Body* b : bodies) {
        auto* inst = reinterpret_cast<CInstance*>(b->GetUserData().pointer);
        if (inst == nullptr || h.getObject == nullptr) continue;
        CPhysicsObject* obj = h.getObject(inst);
        if (obj == nullptr || obj->m_pBody != b) continue;
        if ((h.flags(inst) & kPhysicsInstMarked) != 0) {
            delete obj;
            h.setObject(inst, nullptr);
        } else {
            obj->m_prevX = b->GetPosition().x;
            obj->m_prevY = b->GetPosition().y;
        }
    }

    // d is the number of physics steps per game step. At update speed 60, game speed 30 gives 2
    // steps of 1/60 s; game speed 40 gives 1.5, a step of 1/60 s and one of 1/120 s. Either way
    // the time simulated equals one game step.
    float d = static_cast<float>(m_updateSpeed) / static_cast<float>(static_cast<uint32_t>(gameSpeed));
    while (d > 0) {
        const float dt = (1.0f / static_cast<float>(m_updateSpeed)) * (d < 1.0f ? d : 1.0f);
        m_pWorld->Step(dt, m_iterations, m_iterations);
        if (m_pContactListener != nullptr) m_pContactListener->Rethrow();
        m_particles.Step(dt, m_pWorld->GetGravity(), m_pWorld);
        d -= 1.0f;
    }
    m_pWorld->ClearForces();

    for (b2Body* b = m_pWorld->GetBodyList(); b != nullptr; b = b->GetNext()) {
        auto* inst = reinterpret_cast<CInstance*>(b->GetUserData().pointer);
        if (inst == nullptr || h.getObject == nullptr) continue;
        CPhysicsObject* obj = h.getObject(inst);
        const float a = b->GetAngle();
        float rx = 0, ry = 0;
        // The offset is fixed to the body, so it must turn with it before it is added. With offset
        // (10, 0), a quarter turn and a body at (2, 3) metres with scale 0.1, the instance goes to
        // (20, 40) with angle -90.
        if (obj != nullptr && (obj->m_offsetX != 0 || obj->m_offsetY != 0)) {
            const float c = std::cos(a), s = std::sin(a);
            rx = obj->m_offsetX * c - obj->m_offsetY * s;
            ry = obj->m_offsetX * s + obj->m_offsetY * c;
        }
        const b2Vec2 p = b->GetPosition();
        h.writeBack(inst, p.x / m_scale + rx, p.y / m_scale + ry, -a * 180.0f / kPhysicsPi);
    }
    // Comes after the write-back, so the instances already hold their new positions when contacts
    // are handled.
    DispatchContactEvents();
}

// ---- collision categories ----

int CPhysicsWorld::GetCollisionCategory(int objectIndex) const {
    for (int i = 0; i < 32; ++i)
        if (m_categories[i].objectIndex == objectIndex) return i;
    return -1;
}

// An object keeps the slot it got first. An objectIndex of -1 marks a slot as free, and slot i
// stands for bit i, so slot 3 has category 8. When all 32 slots are taken, an error is raised and
// -1 returned.
int CPhysicsWorld::AssignCollisionCategory(int objectIndex) {
    const int existing = GetCollisionCategory(objectIndex);
    if (existing >= 0) return existing;
    for (int i = 0; i < 32; ++i) {
        if (m_categories[i].objectIndex != -1) continue;
        m_categories[i].objectIndex = objectIndex;
        m_categories[i].categoryBits = static_cast<int64_t>(static_cast<int32_t>(1u << i));
        m_categories[i].maskBits = 0;
        return i;
    }
    const char* name = g_PhysicsHost.objectNameOf != nullptr ? g_PhysicsHost.objectNameOf(objectIndex) : "";
    ZZError("Unable to assign a collision category for object %s.\nConsider using parenting to reduce collision "
            "overheads where possible.",
            name);
    return -1;
}

namespace {
struct PartnerContext {
    int32_t object;
    std::vector<int32_t>* partners;
};
// A pair may name the object on either side. The else keeps an object paired with itself from
// being listed twice.
void CollectPartner(int32_t a, int32_t b, void* ctx) {
    auto* c = static_cast<PartnerContext*>(ctx);
    if (a == c->object)
        c->partners->push_back(b);
    else if (b == c->object)
        c->partners->push_back(a);
}
std::vector<int32_t> PartnersOf(int32_t object) {
    std::vector<int32_t> partners;
    if (g_PhysicsHost.forEachCollisionPair == nullptr) return partners;
    PartnerContext ctx{object, &partners};
    g_PhysicsHost.forEachCollisionPair(CollectPartner, &ctx);
    return partners;
}
}  // namespace

// Saves slots by letting an object share that of its furthest ancestor with the same number of
// partners. If the object and its parent have 2 partners and the grandparent 3, the parent owns
// the slot. Only the counts are compared. Returns -1 without partners or without a free slot.
int CPhysicsWorld::BuildCollisionBits(int objectIndex) {
    const std::vector<int32_t> partners = PartnersOf(objectIndex);
    const size_t n = partners.size();
    if (n == 0) return -1;
    int32_t owner = objectIndex;
    // The limit ends the climb even if the parent links form a loop.
    for (int guard = 0; guard < 100000; ++guard) {
        const int32_t p = g_PhysicsHost.parentIndex != nullptr ? g_PhysicsHost.parentIndex(owner) : -1;
        if (p < 0 || g_PhysicsHost.objectExists == nullptr || !g_PhysicsHost.objectExists(p)) break;
        if (PartnersOf(p).size() != n) break;
        owner = p;
    }
    const int slot = AssignCollisionCategory(owner);
    if (slot < 0) return -1;
    // Masks are set on both sides because the filter needs both to agree: slots 0 and 2 gain mask
    // bits 4 and 1. A partner that has no slot yet adds nothing here.
    for (int32_t partner : partners)
        for (int s = 0; s < 32; ++s)
            if (m_categories[s].objectIndex == partner) {
                m_categories[slot].maskBits |= m_categories[s].categoryBits;
                m_categories[s].maskBits |= m_categories[slot].categoryBits;
            }
    return slot;
}
