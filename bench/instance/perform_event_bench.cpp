// Raising an event on many instances: Perform_Event over 10,000 instances whose
// step event has empty code (gates, one event-table probe, the running-event
// bookkeeping and the code call), against a plain loop of indirect calls over
// the same count. The ratio of the two is the dispatch overhead per instance.
// The game step's own pass over the same instances (HandleStep) is measured
// against a loop that walks them as the pass does and makes an indirect call
// for each.
#include "instance/event_dispatch.h"
#include "instance/events.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "room/room.h"
#include "room/run_room.h"
#include "runner/game_state.h"
#include "runner/game_step.h"
#include "vm/code.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int kInstances = 10000;

struct World {
    CRoom room;
    std::vector<CInstance*> instances;

    World() {
        Object_Init();
        // Four objects in a chain, so the dispatched event is an inherited one.
        for (int i = 0; i < 4; ++i) {
            auto* object = new CObjectVQ(i);
            object->m_ParentIndex = i - 1;
            g_ObjectHash.Insert(object);
        }
        g_ObjectNumber = 4;
        CEvent* step = Event_New();
        step->m_OwnerObjectIndex = 0;
        step->SetCode(new CCode(0x7FFFFFF, false));  // an entry with no code words
        g_ObjectHash.Find(0)->m_events[EventKey(EVENT_STEP, 0)] = step;
        PatchParents();
        for (int i = 0; i < kInstances; ++i) {
            auto* instance = new CInstance(100001 + i, 3, true);
            instance->m_Instflags |= INSTANCE_FLAG_CREATED;
            instances.push_back(instance);
        }
        // The objects with a step event, for the game step's pass.
        CreateList(EVENT_STEP, 0);
        Run_Room = &room;
        New_Room = ROOM_NONE;
    }
};

World& TheWorld() {
    static World* world = new World();  // kept for the whole program
    return *world;
}

void BM_PerformEvent(benchmark::State& state) {
    World& world = TheWorld();
    for (auto _ : state) {
        for (CInstance* instance : world.instances) {
            const bool ran = Perform_Event(instance, instance, EVENT_STEP, 0);
            benchmark::DoNotOptimize(ran);
        }
    }
    state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_PerformEvent);

// The same dispatch with a native handler in place of the event's code: what
// the dispatch itself costs, without the entry into the interpreter.
__attribute__((noinline)) void EmptyNative(CInstance* self, CInstance* other) {
    benchmark::DoNotOptimize(self);
    benchmark::DoNotOptimize(other);
}

void BM_PerformEventNative(benchmark::State& state) {
    World& world = TheWorld();
    CEvent* step = g_ObjectHash.Find(0)->m_events[EventKey(EVENT_STEP, 0)];
    step->SetNative(EmptyNative);
    for (auto _ : state) {
        for (CInstance* instance : world.instances) {
            const bool ran = Perform_Event(instance, instance, EVENT_STEP, 0);
            benchmark::DoNotOptimize(ran);
        }
    }
    step->SetNative(nullptr);
    state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_PerformEventNative);

struct Handler {
    void (*call)(CInstance*, CInstance*);
};

__attribute__((noinline)) void EmptyHandler(CInstance* self, CInstance* other) {
    benchmark::DoNotOptimize(self);
    benchmark::DoNotOptimize(other);
}

void BM_IndirectCall(benchmark::State& state) {
    World& world = TheWorld();
    std::vector<Handler> handlers(kInstances, Handler{EmptyHandler});
    benchmark::DoNotOptimize(handlers.data());
    for (auto _ : state) {
        for (int i = 0; i < kInstances; ++i) {
            CInstance* instance = world.instances[static_cast<size_t>(i)];
            handlers[static_cast<size_t>(i)].call(instance, instance);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_IndirectCall);

// The game step's pass for the step event, with loaded and with native code.
void BM_StepPass(benchmark::State& state) {
    TheWorld();
    for (auto _ : state) HandleStep(0);
    state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_StepPass);

void BM_StepPassNative(benchmark::State& state) {
    TheWorld();
    CEvent* step = g_ObjectHash.Find(0)->m_events[EventKey(EVENT_STEP, 0)];
    step->SetNative(EmptyNative);
    for (auto _ : state) HandleStep(0);
    step->SetNative(nullptr);
    state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_StepPassNative);

// The pass's walk without dispatch: each object's instance list copied, the
// dead and the newly made skipped, one indirect call per instance.
void BM_StepPassReference(benchmark::State& state) {
    TheWorld();
    std::vector<Handler> handlers(kInstances, Handler{EmptyHandler});
    benchmark::DoNotOptimize(handlers.data());
    std::vector<CInstance*> walked;
    for (auto _ : state) {
        const uint64_t taken = CInstance::TakeCreateCounter();
        for (int32_t n = 0; n < obj_numb_event[EVENT_STEP][0]; ++n) {
            walked = g_ObjectHash.Find(obj_has_event[EVENT_STEP][0].list[n])->m_Instances;
            size_t i = 0;  // the lists hold at most kInstances
            for (CInstance* instance : walked) {
                if ((instance->m_Instflags & INSTANCE_NOT_ALIVE_MASK) != 0 || instance->CreatedAfter(taken)) continue;
                handlers[i++].call(instance, instance);
            }
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_StepPassReference);

}  // namespace
