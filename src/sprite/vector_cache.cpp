// The vector-shape cache: groups, entries, the global least-recently-drawn
// list, freeing space, the limit, and the per-frame prune; and the vector
// sprite settings the renderer's built-ins change.
#include "sprite/vector_cache.h"

#include "core/frame_loop_state.h"
#include "graphics/vertex_batch.h"
#include "sprite/vector_shapes.h"

#include <algorithm>
#include <cmath>
#include <vector>

// Keeps vertex buffers built from shapes so that later draws can reuse them. A live entry sits in
// two lists at once: its group's list, where lookups go, and the global list ordered by last draw,
// where freeing starts at the oldest end. A caller finds the group, then an entry; failing that,
// it makes room, adds a built buffer and touches the entry with the current frame. The byte
// counter, the limit and both list ends are shared globals, so each path that adds or frees an
// entry has to keep them in step.
bool g_SWF_AA = false;
bool g_SVG_AA = false;
float g_SWF_AA_extrascale = 1.0f;
float g_SVG_AA_extrascale = 1.0f;
int32_t g_VectorShapeLRUSizeLimit = 33554432;
// Share of the limit that one prune may free by age: 0.01 of 33554432 bytes gives 335544 bytes a
// call.
float g_VectorShapeLRUPruneFraction = 0.01f;
int64_t g_VectorShapeLRUPruneAge = 1800;
int32_t g_VectorShapeLRUCurrSize = 0;
int32_t g_VectorShapeLRUMaxSize = 0;

VectorShapeCacheEntry* g_VectorShapeLRUHead = nullptr;
VectorShapeCacheEntry* g_VectorShapeLRUTail = nullptr;
int32_t g_VectorShapeLRUNumEntries = 0;
// Byte budget carried between prunes. It goes negative when a freed entry is larger than the
// budget, and later prunes pay that back before they free by age again.
int64_t g_VectorShapeLRUPruneAmountError = 0;

namespace {

using GroupTable = std::vector<VectorShapeCacheGroup*>;

GroupTable* TableOf(Vector_Shape* shape) { return static_cast<GroupTable*>(shape->cacheTable); }

// The table must lose the pointer before the group is deleted, or the next lookup on the shape
// would read freed memory.
void RemoveGroup(VectorShapeCacheGroup* g) {
    if (g->shape != nullptr && g->shape->cacheTable != nullptr) {
        GroupTable* t = TableOf(g->shape);
        t->erase(std::remove(t->begin(), t->end(), g), t->end());
    }
    delete g;
}

// Takes the entry out of its group; a group other than keep left empty goes.
void Detach(VectorShapeCacheEntry* e, VectorShapeCacheGroup* keep) {
    VectorShapeCacheGroup* g = e->group;
    // An entry whose shape dropped it earlier has no group but is still in the global list, so a
    // second detach does nothing.
    if (g == nullptr) return;
    if (e->prev != nullptr) e->prev->next = e->next;
    else g->first = e->next;
    if (e->next != nullptr) e->next->prev = e->prev;
    e->next = e->prev = nullptr;
    e->group = nullptr;
    // Keep protects the group a caller is about to add to; its pointer has to survive even when
    // its last entry is evicted.
    if (--g->numEntries == 0 && g != keep) RemoveGroup(g);
}

// Changes the global links and ends only. The entry count and byte total are left to the caller,
// which lets a touch move an entry without recounting it.
void Unlink(VectorShapeCacheEntry* e) {
    if (e->newer != nullptr) e->newer->older = e->older;
    else g_VectorShapeLRUHead = e->older;
    if (e->older != nullptr) e->older->newer = e->newer;
    else g_VectorShapeLRUTail = e->newer;
    e->newer = e->older = nullptr;
}

// The entry must not be in the global list already, because its old links are overwritten here.
void PushNewest(VectorShapeCacheEntry* e) {
    e->older = g_VectorShapeLRUHead;
    e->newer = nullptr;
    if (g_VectorShapeLRUHead != nullptr) g_VectorShapeLRUHead->newer = e;
    g_VectorShapeLRUHead = e;
    if (g_VectorShapeLRUTail == nullptr) g_VectorShapeLRUTail = e;
}

// Keeps the low 16 bits of each value, so an add of -1 is stored as 65535 and a multiplier of 256
// stays 256.
void Pack(uint16_t* parts, const int32_t* mul, const int32_t* add) {
    for (int i = 0; i < 4; ++i) {
        parts[i] = static_cast<uint16_t>(mul[i]);
        parts[4 + i] = static_cast<uint16_t>(add[i]);
    }
}

uint64_t PackKey(const uint16_t* p) {
    // red, green, blue, alpha at 48, 32, 16, 0.
    return uint64_t{p[3]} | uint64_t{p[2]} << 16 | uint64_t{p[1]} << 32 | uint64_t{p[0]} << 48;
}

}  // namespace

// Frees the groups and the table but not the entries. Those stay in the global list without a
// group, still counted in bytes, until eviction or a reset deletes them and their buffers.
void Vector_Shape::FreeCache() {
    GroupTable* t = TableOf(this);
    if (t == nullptr) return;
    for (VectorShapeCacheGroup* g : *t) {
        for (VectorShapeCacheEntry* e = g->first; e != nullptr;) {
            VectorShapeCacheEntry* next = e->next;
            e->group = nullptr;
            e->next = e->prev = nullptr;
            e = next;
        }
        delete g;
    }
    delete t;
    cacheTable = nullptr;
}

VectorShapeCacheGroup* VectorCache_FindGroup(Vector_Shape* shape, const int32_t mul[4], const int32_t add[4],
                                             bool userShader) {
    if (shape->cacheTable == nullptr) shape->cacheTable = new GroupTable();
    uint16_t parts[8];
    Pack(parts, mul, add);
    const uint64_t a = PackKey(parts + 4);
    // The packed adds are rotated left by 8 bits before mixing, so equal multipliers and adds do
    // not cancel out. Different transforms can still share a key, which is why the match below
    // compares the parts as well.
    const uint64_t key = PackKey(parts) ^ static_cast<uint64_t>(userShader) ^ ((a >> 56) | (a << 8));
    for (VectorShapeCacheGroup* g : *TableOf(shape))
        if (g->key == key && g->userShader == userShader && std::equal(parts, parts + 8, g->parts)) return g;
    auto* g = new VectorShapeCacheGroup();
    g->key = key;
    g->userShader = userShader;
    std::copy(parts, parts + 8, g->parts);
    g->shape = shape;
    TableOf(shape)->push_back(g);
    return g;
}

VectorShapeCacheEntry* VectorCache_FindEntry(VectorShapeCacheGroup* group, float s) {
    for (VectorShapeCacheEntry* e = group->first; e != nullptr; e = e->next) {
        // An entry built for scale 1 serves 0.8 to 1.25. Scale 0, used without anti-alias, matches
        // only entries built for 0. The first match is taken, not the closest.
        if (0.8f * e->aaScale <= s && s <= 1.25f * e->aaScale && e->vb != nullptr && e->vb->IsValid()) {
            if (e != group->first) {
                e->prev->next = e->next;
                if (e->next != nullptr) e->next->prev = e->prev;
                e->prev = nullptr;
                e->next = group->first;
                group->first->prev = e;
                group->first = e;
            }
            return e;
        }
    }
    return nullptr;
}

// The entry takes over the buffer, which is deleted with it. Its last frame stays 0 until it is
// touched, so an untouched entry counts as long idle.
VectorShapeCacheEntry* VectorCache_AddEntry(VectorShapeCacheGroup* group, VertexBuffer* vb, int32_t numVerts,
                                            int32_t bytes, float s) {
    auto* e = new VectorShapeCacheEntry();
    e->aaScale = s;
    e->vb = vb;
    e->numVerts = numVerts;
    e->size = bytes;
    e->group = group;
    e->next = group->first;
    if (group->first != nullptr) group->first->prev = e;
    group->first = e;
    ++group->numEntries;
    // Eviction subtracts this same sum: 4800 bytes of vertices count as 4872.
    g_VectorShapeLRUCurrSize += bytes + kVectorCacheEntryOverhead;
    g_VectorShapeLRUMaxSize = std::max(g_VectorShapeLRUMaxSize, g_VectorShapeLRUCurrSize);
    PushNewest(e);
    ++g_VectorShapeLRUNumEntries;
    return e;
}

// Moving the entry to the newest end keeps the list in order of last frame, and eviction relies on
// that order.
void VectorCache_Touch(VectorShapeCacheEntry* e) {
    e->lastFrame = g_GlobalGameFrame;
    if (g_VectorShapeLRUHead != e) {
        Unlink(e);
        PushNewest(e);
    }
}

bool FreeSpaceFromVectorShapeLRU(int32_t needed, VectorShapeCacheGroup* keep, bool idleOnly, int64_t lastFrame,
                                 int32_t entryLimit) {
    // A negative request asks for the whole cache. Otherwise, with 900 bytes used, a limit of 1000
    // and 300 needed, 200 bytes must go.
    const int64_t target = needed < 0 ? int64_t{g_VectorShapeLRUCurrSize}
                                      : int64_t{g_VectorShapeLRUCurrSize} - g_VectorShapeLRUSizeLimit + needed;
    if (target < 1) return true;
    // At frame 100 the bound is 97, so an idle-only pass spares entries drawn in frames 98 to 100.
    // A given last frame can only move the bound further back.
    int64_t bound = g_GlobalGameFrame - 3;
    if (lastFrame >= 0) bound = std::min(bound, lastFrame);
    const int32_t limit = entryLimit >= 0 ? entryLimit : g_VectorShapeLRUNumEntries;
    int64_t freed = 0;
    int32_t visited = 0;
    while (g_VectorShapeLRUTail != nullptr && visited < limit && freed < target) {
        VectorShapeCacheEntry* e = g_VectorShapeLRUTail;
        // The remaining entries were drawn no earlier than this one, so the search can stop here.
        if (idleOnly && e->lastFrame > bound) break;
        Detach(e, keep);
        Unlink(e);
        freed += e->size + kVectorCacheEntryOverhead;
        delete e->vb;
        delete e;
        --g_VectorShapeLRUNumEntries;
        ++visited;
    }
    if (g_VectorShapeLRUTail == nullptr) g_VectorShapeLRUHead = nullptr;
    // The total is lowered once after the loop. A false result can still mean that some entries
    // were freed.
    g_VectorShapeLRUCurrSize -= static_cast<int32_t>(freed);
    return freed >= target;
}

void SetVectorShapeLRUSize(int32_t size) {
    if (size == g_VectorShapeLRUSizeLimit) return;
    g_VectorShapeLRUMaxSize = 0;
    if (size > g_VectorShapeLRUSizeLimit) {
        g_VectorShapeLRUSizeLimit = size;
        return;
    }
    const int32_t n = std::max(size, 0);
    if (g_VectorShapeLRUCurrSize > n) {
        const int64_t target = int64_t{g_VectorShapeLRUCurrSize} - n;
        const int32_t before = g_VectorShapeLRUCurrSize;
        // The old limit is still in force, so passing the difference makes the target exactly the
        // bytes above the new limit: 900 used, 1000 going to 600, needs 400 and frees 300.
        if (!FreeSpaceFromVectorShapeLRU(g_VectorShapeLRUSizeLimit - n, nullptr, true)) {
            // Entries drawn in the last frames cannot go yet: they leave their
            // shapes now and are freed by later prunes.
            int64_t covered = before - g_VectorShapeLRUCurrSize;
            for (VectorShapeCacheEntry* e = g_VectorShapeLRUTail; e != nullptr && covered < target; e = e->newer) {
                Detach(e, nullptr);
                covered += e->size + kVectorCacheEntryOverhead;
            }
        }
    }
    g_VectorShapeLRUSizeLimit = n;
}

int64_t GetVectorShapeLRUOldestEntryAge() {
    if (g_VectorShapeLRUTail == nullptr) return -1;
    return g_GlobalGameFrame - g_VectorShapeLRUTail->lastFrame;
}

void PruneVectorShapeLRUCache() {
    const int32_t used = g_VectorShapeLRUCurrSize;
    const int64_t ageFrame = g_GlobalGameFrame - g_VectorShapeLRUPruneAge;
    if (ageFrame >= 0) {
        int64_t amount = static_cast<int64_t>(std::trunc(g_VectorShapeLRUPruneFraction *
                                                         static_cast<float>(g_VectorShapeLRUSizeLimit)));
        // At least one byte is granted, so a tiny fraction still makes progress; an empty cache
        // then brings the amount back to 0.
        if (amount == 0 || amount == 1) amount = 1;
        amount = std::min<int64_t>(amount, used);
        // Unused budget does not pile up beyond one call's amount. After a 1000000 byte entry goes
        // on a budget of 335544, the carry is -664456 and takes two more calls to turn positive.
        g_VectorShapeLRUPruneAmountError = std::min(g_VectorShapeLRUPruneAmountError + amount, amount);
    }
    int32_t freedNow = 0;
    if (used > g_VectorShapeLRUSizeLimit) {
        FreeSpaceFromVectorShapeLRU(0, nullptr, true);
        freedNow = used - g_VectorShapeLRUCurrSize;
        g_VectorShapeLRUMaxSize = g_VectorShapeLRUCurrSize;
    }
    if (ageFrame >= 0) {
        // Bytes freed for being over the limit are charged to the age budget too.
        g_VectorShapeLRUPruneAmountError -= freedNow;
        if (g_VectorShapeLRUPruneAmountError >= 1) {
            // Free up to the carry from entries idle since the age frame.
            const int32_t saved = g_VectorShapeLRUSizeLimit;
            const int32_t before = g_VectorShapeLRUCurrSize;
            g_VectorShapeLRUSizeLimit = before;  // so the target is the carry itself
            FreeSpaceFromVectorShapeLRU(static_cast<int32_t>(std::min<int64_t>(g_VectorShapeLRUPruneAmountError,
                                                                               INT32_MAX)),
                                        nullptr, true, ageFrame);
            g_VectorShapeLRUSizeLimit = saved;
            g_VectorShapeLRUPruneAmountError -= before - g_VectorShapeLRUCurrSize;
        }
    }
}

// Ignores the idle rule and frees entries drawn this frame as well. The limit and prune settings
// are kept.
void VectorCache_Reset() {
    while (g_VectorShapeLRUTail != nullptr) {
        VectorShapeCacheEntry* e = g_VectorShapeLRUTail;
        Detach(e, nullptr);
        Unlink(e);
        delete e->vb;
        delete e;
    }
    g_VectorShapeLRUHead = g_VectorShapeLRUTail = nullptr;
    g_VectorShapeLRUNumEntries = 0;
    g_VectorShapeLRUCurrSize = g_VectorShapeLRUMaxSize = 0;
    g_VectorShapeLRUPruneAmountError = 0;
}
