// The collision tree against Box2D's dynamic tree on identical box sets
// (insert, update, rectangle query), against a brute-force loop over the same
// boxes (where a loop beats the tree: the crossover behind the choice between
// searching the tree and looping over an object's instances), and the whole
// collision pass of a step for 1,000 and 10,000 moving instances.
#include "instance/collision.h"
#include "instance/collision_tree.h"
#include "instance/event_dispatch.h"
#include "instance/events.h"
#include "instance/instance.h"
#include "instance/instance_lifecycle.h"
#include "instance/objects.h"
#include "room/room.h"
#include "room/room_table.h"
#include "room/run_room.h"
#include "runner/game_state.h"
#include "test_sprites.h"

#include <benchmark/benchmark.h>
#include <box2d/b2_dynamic_tree.h>

#include <random>
#include <vector>

namespace {

// A room of 4,096 x 4,096 with boxes of 8 to 40 pixels, the same for every contender.
std::vector<CTreeRect> Boxes(int n, uint32_t seed) {
    // A fixed seed makes the set repeatable: a tree, its Box2D rival and the plain loop get equal
    // boxes when they pass the same count and seed.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pos(0, 4096), size(8, 40);
    std::vector<CTreeRect> out;
    out.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const float x = pos(rng), y = pos(rng);
        // Only the top left corner is kept within the room, so a box may stick out past 4,096 by
        // up to 40 pixels. Braces evaluate from left to right, so the width is always drawn before
        // the height.
        out.push_back(CTreeRect{x, y, x + size(rng), y + size(rng)});
    }
    return out;
}
b2AABB ToAABB(const CTreeRect& r) {
    b2AABB a;
    a.lowerBound.Set(r.minx, r.miny);
    a.upperBound.Set(r.maxx, r.maxy);
    return a;
}
CInstance* Handle(int i) { return reinterpret_cast<CInstance*>(static_cast<uintptr_t>(16 + 16 * i)); }
// Query windows of 128 x 128.
std::vector<CTreeRect> Queries(uint32_t seed) {
    std::vector<CTreeRect> q = Boxes(256, seed);
    // Keeps only the corner of each random box and replaces its far edges, so the drawn sizes do
    // not matter.
    for (CTreeRect& r : q) r.maxx = r.minx + 128, r.maxy = r.miny + 128;
    return q;
}

// The visitor for the tree search and the plain loop: context points to the int that collects the
// hits.
bool CountHit(CInstance*, void* context) {
    ++*static_cast<int*>(context);
    return true;
}

// Box2D calls this once for each proxy that the query finds; returning true keeps the query going,
// so all hits are counted.
struct B2Counter {
    int hits = 0;
    bool QueryCallback(int32) {
        ++hits;
        return true;
    }
};

void BM_TreeInsert(benchmark::State& state) {
    const auto boxes = Boxes(static_cast<int>(state.range(0)), 1);
    for (auto _ : state) {
        // The tree is built from empty in each iteration, so its construction and destruction are
        // timed along with the inserts, as they are for Box2D below.
        CCollisionTree tree;
        for (size_t i = 0; i < boxes.size(); ++i) tree.Insert(boxes[i], Handle(static_cast<int>(i)));
        benchmark::DoNotOptimize(tree.Root());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_B2TreeInsert(benchmark::State& state) {
    const auto boxes = Boxes(static_cast<int>(state.range(0)), 1);
    for (auto _ : state) {
        b2DynamicTree tree;
        for (const CTreeRect& r : boxes) tree.CreateProxy(ToAABB(r), nullptr);
        benchmark::DoNotOptimize(tree.GetHeight());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Every box moves by a few pixels, as instances do in a step.
void BM_TreeUpdate(benchmark::State& state) {
    auto boxes = Boxes(static_cast<int>(state.range(0)), 2);
    CCollisionTree tree;
    for (size_t i = 0; i < boxes.size(); ++i) tree.Insert(boxes[i], Handle(static_cast<int>(i)));
    float step = 3;
    for (auto _ : state) {
        for (size_t i = 0; i < boxes.size(); ++i) {
            // Remove is given the rectangle the entry was inserted with, so it has to run before
            // the box is shifted. Shifting first would search for the entry at a place where it
            // was never stored.
            tree.Remove(boxes[i], Handle(static_cast<int>(i)));
            boxes[i].minx += step, boxes[i].maxx += step;
            tree.Insert(boxes[i], Handle(static_cast<int>(i)));
        }
        // The direction flips after each pass: a box at 100 goes to 103 and then back to 100. The
        // set keeps its density however many iterations run.
        step = -step;
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_B2TreeUpdate(benchmark::State& state) {
    auto boxes = Boxes(static_cast<int>(state.range(0)), 2);
    b2DynamicTree tree;
    std::vector<int32> ids;
    // Proxy ids are stored in box order, so ids[i] belongs to boxes[i] in the loop below.
    for (const CTreeRect& r : boxes) ids.push_back(tree.CreateProxy(ToAABB(r), nullptr));
    float step = 3;
    for (auto _ : state) {
        for (size_t i = 0; i < boxes.size(); ++i) {
            boxes[i].minx += step, boxes[i].maxx += step;
            // Box2D stores an enlarged box for each proxy and can skip the reinsertion while the
            // moved box still fits inside it, whereas the loop above removes and inserts each
            // time.
            tree.MoveProxy(ids[i], ToAABB(boxes[i]), b2Vec2(step, 0));
        }
        step = -step;
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_TreeQuery(benchmark::State& state) {
    const auto boxes = Boxes(static_cast<int>(state.range(0)), 3);
    const auto queries = Queries(4);
    CCollisionTree tree;
    for (size_t i = 0; i < boxes.size(); ++i) tree.Insert(boxes[i], Handle(static_cast<int>(i)));
    int hits = 0;
    for (auto _ : state)
        for (const CTreeRect& q : queries) CollisionTreeSearch(&tree, tree.Root(), q, nullptr, CountHit, &hits);
    benchmark::DoNotOptimize(hits);
    // An item is one query, not one hit, so rates compare directly between the two trees and the
    // plain loop.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(queries.size()));
}

void BM_B2TreeQuery(benchmark::State& state) {
    const auto boxes = Boxes(static_cast<int>(state.range(0)), 3);
    const auto queries = Queries(4);
    b2DynamicTree tree;
    for (const CTreeRect& r : boxes) tree.CreateProxy(ToAABB(r), nullptr);
    B2Counter counter;
    for (auto _ : state)
        for (const CTreeRect& q : queries) tree.Query(&counter, ToAABB(q));
    benchmark::DoNotOptimize(counter.hits);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(queries.size()));
}

// The loop a query makes when it does not search the tree.
void BM_BruteQuery(benchmark::State& state) {
    // Box seed 3 and query seed 4 match the two tree queries, so the loop answers the same
    // questions. CountHit adds each hit through the pointer and returns true, so the expression
    // around it adds 0.
    const auto boxes = Boxes(static_cast<int>(state.range(0)), 3);
    const auto queries = Queries(4);
    int hits = 0;
    for (auto _ : state)
        for (const CTreeRect& q : queries)
            for (size_t i = 0; i < boxes.size(); ++i)
                if (TreeRectsOverlap(boxes[i], q)) hits += CountHit(Handle(static_cast<int>(i)), &hits) ? 0 : 1;
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(queries.size()));
}

BENCHMARK(BM_TreeInsert)->Arg(1000)->Arg(10000);
BENCHMARK(BM_B2TreeInsert)->Arg(1000)->Arg(10000);
BENCHMARK(BM_TreeUpdate)->Arg(1000)->Arg(10000);
BENCHMARK(BM_B2TreeUpdate)->Arg(1000)->Arg(10000);
BENCHMARK(BM_TreeQuery)->Arg(1000)->Arg(10000);
BENCHMARK(BM_B2TreeQuery)->Arg(1000)->Arg(10000);
// Small sets: where the loop and the tree cross.
BENCHMARK(BM_TreeQuery)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Arg(32)->Arg(64);
// The argument 1000 also has a tree result above, which shows the gap well past the crossover.
BENCHMARK(BM_BruteQuery)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Arg(1000);

// ---- the collision pass of a step ----

void NoOp(CInstance*, CInstance*) {}

// A room filled with instances of two objects, together with the global tables the collision pass
// reads. It works through globals such as Run_Room and g_ObjectNumber, so only one world should
// exist at a time.
struct PassWorld {
    CRoom room;
    std::vector<CInstance*> instances;
    std::vector<float> vx;

    explicit PassWorld(int n) {
        Object_Init();
        for (int i = 0; i < 2; ++i) {
            auto* object = new CObjectVQ(i);
            object->m_Flags = 18 | OBJECT_FLAG_COLLISION;
            g_ObjectHash.Insert(object);
        }
        g_ObjectNumber = 2;
        PatchParents();
        // Only object 0 has a handler, for meeting object 1. It does nothing, so the figures show
        // the cost of finding and dispatching pairs and not of game code.
        Event_SetHandler(0, EVENT_COLLISION, 1, NoOp);
        ClearTestSprites();
        PutTestSprite(0, TestSpriteSpec{1, 16, 16, 8, 8, 0, 0, 15, 15, 0});
        Run_Room = &room;
        New_Room = ROOM_NONE;
        room_maxid = 100000;
        CleanCollisions();
        std::mt19937 rng(5);
        // Density as in a busy room: about one instance per 48 x 48 pixels.
        const float side = std::sqrt(static_cast<float>(n)) * 48;
        std::uniform_real_distribution<float> pos(0, side), speed(-2, 2);
        for (int i = 0; i < n; ++i) {
            // Odd and even indices alternate between the two objects, so half of the instances can
            // trigger the handler against the other half.
            CInstance* inst = Instance_CreateWithEvents(&room, pos(rng), pos(rng), i % 2);
            inst->SetSpriteIndex(0);
            instances.push_back(inst);
            vx.push_back(speed(rng));
        }
        // One pass runs here, outside the timed loop, so that first-time work on the new instances
        // is not measured.
        HandleCollision();
    }

    ~PassWorld() {
        // Reads the head of the list afresh on each turn, so an instance must leave the list
        // before it is deleted; otherwise the loop would meet a freed pointer.
        while (CInstance* inst = room.m_Active.m_pFirst) {
            room.m_Active.Remove(inst);
            delete inst;
        }
        CleanCollisions();
    }
};

void BM_CollisionPass(benchmark::State& state) {
    // Google Benchmark may call this function several times for one argument while it settles the
    // iteration count. The static world is kept across those calls and rebuilt only when the count
    // changes.
    static PassWorld* world = nullptr;
    const int n = static_cast<int>(state.range(0));
    if (world == nullptr || static_cast<int>(world->instances.size()) != n) {
        // The old world goes first, because its destructor clears collision state that the new one
        // would already be using.
        delete world;
        world = new PassWorld(n);
    }
    for (auto _ : state) {
        for (size_t i = 0; i < world->instances.size(); ++i) {
            CInstance* inst = world->instances[i];
            inst->i_xprevious = inst->i_x;
            inst->SetPosition(inst->i_x + world->vx[i], inst->i_y);
            // Reversing the speed brings each instance back on the next pass: at speed 1.5, 100
            // becomes 101.5 and then 100 again. The crowd neither spreads out nor drifts away
            // during long runs.
            world->vx[i] = -world->vx[i];
        }
        HandleCollision();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_CollisionPass)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
