// Motion and path following: one movement phase over 10,000 instances (friction,
// gravity, path following on a smooth closed path for half of them, then the
// move by hspeed and vspeed), reported as instance steps per second; and a
// motion-grid search across a 256 x 256 grid with scattered walls, against a
// plain breadth-first search over the same cells in the same run.
#include "instance/instance.h"
#include "instance/motion_grids.h"
#include "instance/objects.h"
#include "instance/paths.h"
#include "room/room.h"
#include "room/run_room.h"

#include <benchmark/benchmark.h>

#include <deque>
#include <vector>

namespace {

constexpr int kInstances = 10000;
constexpr int kGrid = 256;

struct World {
    CRoom room;
    std::vector<CInstance*> instances;
    int path = -1;

    World() {
        Object_Init();
        g_ObjectHash.Insert(new CObjectVQ(0));
        g_ObjectNumber = 1;
        PatchParents();
        Path_Init();
        path = Path_Add();
        CPath* p = Path_Data(path);
        p->SetKind(1);
        for (int k = 0; k < 12; ++k) p->AddPoint(static_cast<float>(k * 37 % 400), static_cast<float>(k * 53 % 300), 100);
        for (int i = 0; i < kInstances; ++i) {
            auto* instance = new CInstance(static_cast<float>(i % 640), static_cast<float>(i / 640), 100001 + i, 0, true);
            instance->m_Instflags |= INSTANCE_FLAG_CREATED;
            instance->SetDirection(static_cast<float>(i % 360));
            instance->SetSpeed(3);
            instance->i_friction = 0.01f;
            instance->i_gravity = (i % 3 == 0) ? 0.1f : 0.0f;
            if (i % 2 == 0) instance->Assign_Path(path, 2 + static_cast<float>(i % 5), 1, 0, true, 1 + i % 3);
            instances.push_back(instance);
        }
        Run_Room = &room;
    }
};

World& TheWorld() {
    static World* world = new World();  // kept for the whole program
    return *world;
}

void BM_MotionAndPathStep(benchmark::State& state) {
    World& world = TheWorld();
    for (auto _ : state) {
        for (CInstance* instance : world.instances) {
            instance->Adapt_Speed();
            const bool ended = instance->Adapt_Path();
            benchmark::DoNotOptimize(ended);
            instance->SetPosition(instance->i_x + instance->i_hspeed, instance->i_y + instance->i_vspeed);
        }
    }
    state.SetItemsProcessed(state.iterations() * kInstances);
    state.counters["instance_steps_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kInstances, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MotionAndPathStep)->Unit(benchmark::kMicrosecond);

// Walls: every eighth column blocked except one gap that moves with the row band.
bool Blocked(int cx, int cy) { return cx % 8 == 4 && (cy / 16) % 4 != (cx / 8) % 4; }

int MakeGrid() {
    const int g = Motion_Grid_Create(0, 0, kGrid, kGrid, 4, 4);
    for (int cx = 0; cx < kGrid; ++cx)
        for (int cy = 0; cy < kGrid; ++cy)
            if (Blocked(cx, cy)) Motion_Grid_AddCell(g, cx, cy);
    return g;
}

void BM_MpGridPath256(benchmark::State& state) {
    static const int grid = MakeGrid();
    Path_Init();
    CPath* path = Path_Data(Path_Add());
    for (auto _ : state) {
        const bool found = Motion_Grid_Path(grid, path, 2, 2, kGrid * 4 - 2, kGrid * 4 - 2, state.range(0) != 0);
        benchmark::DoNotOptimize(found);
    }
    state.counters["route_points"] = path->GetCount();
}
BENCHMARK(BM_MpGridPath256)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The reference: a textbook breadth-first search with a std::deque and a
// distance array over the same cells (four neighbours, or eight when diagonal
// moves are allowed), with a parent walk to build the route.
void BM_PlainBfs256(benchmark::State& state) {
    const bool diagonal = state.range(0) != 0;
    std::vector<char> blocked(kGrid * kGrid);
    for (int cx = 0; cx < kGrid; ++cx)
        for (int cy = 0; cy < kGrid; ++cy) blocked[cx * kGrid + cy] = Blocked(cx, cy);
    size_t routeLength = 0;
    for (auto _ : state) {
        std::vector<int> dist(kGrid * kGrid, -1);
        std::vector<int> parent(kGrid * kGrid, -1);
        std::deque<int> queue;
        const int start = 0, goal = kGrid * kGrid - 1;
        dist[start] = 0;
        queue.push_back(start);
        while (!queue.empty()) {
            const int c = queue.front();
            queue.pop_front();
            if (c == goal) break;
            const int cx = c / kGrid, cy = c % kGrid;
            for (int dx = -1; dx <= 1; ++dx)
                for (int dy = -1; dy <= 1; ++dy) {
                    if ((dx == 0 && dy == 0) || (!diagonal && dx != 0 && dy != 0)) continue;
                    const int nx = cx + dx, ny = cy + dy;
                    if (nx < 0 || ny < 0 || nx >= kGrid || ny >= kGrid) continue;
                    const int n = nx * kGrid + ny;
                    if (blocked[n] || dist[n] >= 0) continue;
                    dist[n] = dist[c] + 1;
                    parent[n] = c;
                    queue.push_back(n);
                }
        }
        std::vector<int> route;
        for (int c = goal; c >= 0; c = parent[c]) route.push_back(c);
        routeLength = route.size();
        benchmark::DoNotOptimize(route.data());
    }
    state.counters["route_points"] = static_cast<double>(routeLength);
}
BENCHMARK(BM_PlainBfs256)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
