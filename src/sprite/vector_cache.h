// The cache of vector shapes built into static vertex buffers: groups per
// shape keyed by the colour transform, entries per anti-alias scale, one
// global least-recently-drawn list bounded in bytes and pruned each frame.
#pragma once

#include <cstdint>

class VertexBuffer;
struct Vector_Shape;
struct VectorShapeCacheEntry;

struct VectorShapeCacheGroup {
    uint64_t key = 0;
    bool userShader = false;
    uint16_t parts[8] = {};
    Vector_Shape* shape = nullptr;
    VectorShapeCacheEntry* first = nullptr;
    int32_t numEntries = 0;
};

struct VectorShapeCacheEntry {
    float aaScale = 0;
    VertexBuffer* vb = nullptr;
    int32_t numVerts = 0;
    int32_t size = 0;
    int64_t lastFrame = 0;
    VectorShapeCacheGroup* group = nullptr;
    VectorShapeCacheEntry* next = nullptr;  // within the group
    VectorShapeCacheEntry* prev = nullptr;
    VectorShapeCacheEntry* newer = nullptr;  // global list
    VectorShapeCacheEntry* older = nullptr;
};

// Bytes counted per entry besides its vertices.
constexpr int32_t kVectorCacheEntryOverhead = 72;

extern VectorShapeCacheEntry* g_VectorShapeLRUHead;  // newest
extern VectorShapeCacheEntry* g_VectorShapeLRUTail;  // oldest
extern int32_t g_VectorShapeLRUNumEntries;
extern int64_t g_VectorShapeLRUPruneAmountError;

// The group of the key in the shape's table, made when missing.
VectorShapeCacheGroup* VectorCache_FindGroup(Vector_Shape* shape, const int32_t mul[4], const int32_t add[4],
                                             bool userShader);
// The first valid entry of the group built for a scale within 0.8 .. 1.25 of s,
// moved to the front of the group; null when none.
VectorShapeCacheEntry* VectorCache_FindEntry(VectorShapeCacheGroup* group, float s);
// Adds a built buffer to the group as its newest entry.
VectorShapeCacheEntry* VectorCache_AddEntry(VectorShapeCacheGroup* group, VertexBuffer* vb, int32_t numVerts,
                                            int32_t bytes, float s);
// Makes the entry the newest and notes the frame it is drawn in.
void VectorCache_Touch(VectorShapeCacheEntry* e);

bool FreeSpaceFromVectorShapeLRU(int32_t needed, VectorShapeCacheGroup* keep, bool idleOnly, int64_t lastFrame = -1,
                                 int32_t entryLimit = -1);
void PruneVectorShapeLRUCache();
// Drops every entry (a new run).
void VectorCache_Reset();

// Settings (the renderer's built-ins change them).
extern bool g_SWF_AA, g_SVG_AA;
extern float g_SWF_AA_extrascale, g_SVG_AA_extrascale;
extern int32_t g_VectorShapeLRUSizeLimit;
extern float g_VectorShapeLRUPruneFraction;
extern int64_t g_VectorShapeLRUPruneAge;
extern int32_t g_VectorShapeLRUCurrSize, g_VectorShapeLRUMaxSize;
void SetVectorShapeLRUSize(int32_t size);
int64_t GetVectorShapeLRUOldestEntryAge();
