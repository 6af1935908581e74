// A world with stand-in instances: the physics layer reaches instances only
// through its host hooks, so these tests give it small records of their own.
#pragma once

#include "physics/physics_fixture.h"
#include "physics/physics_host.h"
#include "physics/physics_joint.h"
#include "physics/physics_object.h"
#include "physics/physics_world.h"
#include "physics/physics_finalise.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <utility>
#include <vector>

// Stands in for an instance. The hooks read and write these fields, and tests inspect them
// afterwards. The two vectors grow together, so entry i of both describes the same collision
// event.
struct FakeInstance {
    float x = 0, y = 0, angle = 0;
    uint32_t flags = 0;
    int32_t object = 0;
    int32_t id = 100000;
    CPhysicsObject* body = nullptr;
    std::vector<int32_t> collisions;  // the other's object, per event
    std::vector<int> pointsSeen;      // contact points visible inside each event
    int writeBacks = 0;
};

// The casts only relabel a pointer. A CInstance passed to Fake must have come from Inst, and
// nothing may use it as a real instance.
inline FakeInstance* Fake(CInstance* i) { return reinterpret_cast<FakeInstance*>(i); }
inline CInstance* Inst(FakeInstance* f) { return reinterpret_cast<CInstance*>(f); }

// The pairs and the world the hooks answer with.
struct FakeGame {
    // Ordered pairs of object indices: (1, 2) and (2, 1) are separate entries, while adding the
    // same pair twice keeps one.
    std::set<std::pair<int32_t, int32_t>> pairs;
    std::vector<int32_t> parents;  // by object index; -1 none
    CPhysicsWorld* world = nullptr;
    std::vector<FakeInstance*> active;
};
// The hook lambdas capture nothing, so they reach the running test's state through this pointer.
// It is valid only between SetUp and TearDown.
inline FakeGame* g_fakeGame = nullptr;

class PhysicsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Runs before the hooks are replaced, and again in TearDown after they are restored, so
        // both calls see the host that was installed outside the test.
        FINALIZE_Physics();
        m_saved = g_PhysicsHost;
        g_fakeGame = &m_game;
        PhysicsHost& h = g_PhysicsHost;
        // Starting from a fresh host keeps hooks set earlier from leaking in; those not assigned
        // below keep their defaults.
        h = PhysicsHost();
        h.x = [](CInstance* i) { return Fake(i)->x; };
        h.y = [](CInstance* i) { return Fake(i)->y; };
        h.imageAngle = [](CInstance* i) { return Fake(i)->angle; };
        h.flags = [](CInstance* i) { return Fake(i)->flags; };
        h.objectIndex = [](CInstance* i) { return Fake(i)->object; };
        h.instanceId = [](CInstance* i) { return Fake(i)->id; };
        h.objectName = [](CInstance*) { return "obj"; };
        h.getObject = [](CInstance* i) { return Fake(i)->body; };
        h.setObject = [](CInstance* i, CPhysicsObject* o) { Fake(i)->body = o; };
        h.writeBack = [](CInstance* i, float x, float y, float a) {
            Fake(i)->x = x;
            Fake(i)->y = y;
            Fake(i)->angle = a;
            ++Fake(i)->writeBacks;
        };
        h.collisionEvent = [](CInstance* self, CInstance* other) {
            Fake(self)->collisions.push_back(Fake(other)->object);
            // The count is taken inside the event, because it is the contact visible at that
            // moment that tests want to compare.
            Fake(self)->pointsSeen.push_back(g_fakeGame->world->GetCurrentContactPointCount(self));
        };
        h.currentWorld = [] { return g_fakeGame->world; };
        h.forEachActive = [](void (*fn)(CInstance*, void*), void* ctx) {
            for (FakeInstance* f : g_fakeGame->active) fn(Inst(f), ctx);
        };
        h.hasPath = [](CInstance*) { return false; };
        h.forEachCollisionPair = [](void (*fn)(int32_t, int32_t, void*), void* ctx) {
            for (auto& [a, b] : g_fakeGame->pairs) fn(a, b, ctx);
        };
        h.parentIndex = [](int32_t o) {
            // An index outside the list answers -1, so with parents left empty no object has a
            // parent.
            return o >= 0 && o < static_cast<int32_t>(g_fakeGame->parents.size()) ? g_fakeGame->parents[o] : -1;
        };
        h.objectExists = [](int32_t o) { return o >= 0; };
        h.objectNameOf = [](int32_t) { return "obj"; };
    }
    void TearDown() override {
        // The world goes while the hooks and the fake instances still exist, so a hook called
        // during its destruction still finds valid records.
        delete m_game.world;
        m_game.world = nullptr;
        g_PhysicsHost = m_saved;
        g_fakeGame = nullptr;
        FINALIZE_Physics();
    }

    CPhysicsWorld* MakeWorld(float scale = 0.1f, int speed = 60) {
        // The fixture owns the world, so tests must not delete it. Call this once per test, as
        // TearDown deletes only the latest one.
        m_game.world = new CPhysicsWorld(scale, speed);
        return m_game.world;
    }
    FakeInstance* Add(float x, float y, int32_t object = 0) {
        m_instances.push_back(std::make_unique<FakeInstance>());
        FakeInstance* f = m_instances.back().get();
        f->x = x;
        f->y = y;
        f->object = object;
        // The size is read after the push, so the first instance gets id 100001.
        f->id = 100000 + static_cast<int32_t>(m_instances.size());
        m_game.active.push_back(f);
        return f;
    }
    // Binds a box of half extents (pixels) with the density to the instance.
    int BindBox(FakeInstance* f, float hw, float hh, float density) {
        // Needs MakeWorld first, since the extents are scaled by the world: 5 pixels at 0.1 become
        // 0.5 units.
        CPhysicsFixture* fx = CPhysicsFixtureFactory::CreateFixture();
        fx->SetBoxShape(hw * m_game.world->m_scale, hh * m_game.world->m_scale);
        fx->m_def.density = density;
        const int index = m_game.world->CreateBody(fx, Inst(f), 0, 0, false);
        // The fixture has to live only through CreateBody; tests go on using the body after it is
        // destroyed.
        CPhysicsFixtureFactory::DestroyFixture(static_cast<uint32_t>(fx->m_id));
        return index;
    }

    FakeGame m_game;
    // Held by unique_ptr so that the pointers given out by Add stay valid when the vector grows.
    std::vector<std::unique_ptr<FakeInstance>> m_instances;
    PhysicsHost m_saved;
};
