// Writing one textured quad into the batch as two triangles of 24-byte
// vertices (position, colour, texture coordinate), in the order top-left,
// top-right, bottom-right, bottom-right, bottom-left, top-left.
//
// Where the compiler has portable vector shuffles the six vertices are built
// in registers and stored as nine 16-byte blocks; elsewhere each field is
// stored on its own. Both forms write the same bytes: nothing is computed
// here, the values are only placed.
#pragma once

#include "graphics/vertex_batch.h"

#include <cstdint>
#include <cstring>

#if defined(__has_builtin)
#if __has_builtin(__builtin_shufflevector) && __has_builtin(__builtin_convertvector)
#define VQ_QUAD_LANES 1
#endif
#endif

namespace Graphics {

struct QuadVertex24 {
    float x, y, z;
    uint32_t colour;
    float u, v;
};
static_assert(sizeof(QuadVertex24) == 24, "the batch's textured vertices are 24 bytes");

// Four corners, clockwise from the top-left: x1 y1 x2 y2 x3 y3 x4 y4.
struct QuadCorners {
    float xy[8];
};

#ifdef VQ_QUAD_LANES
typedef float QuadLanes __attribute__((vector_size(16)));
typedef int32_t QuadInts __attribute__((vector_size(16)));

inline QuadLanes LoadLanes(const void* p) {
    QuadLanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void StoreLanes(void* p, QuadLanes v) { std::memcpy(p, &v, sizeof v); }
// From a 16-byte aligned place, so that the load can be an operand of the arithmetic.
inline QuadLanes LoadAlignedLanes(const void* p) { return *static_cast<const QuadLanes*>(__builtin_assume_aligned(p, 16)); }

// The depth and corner colours paired as the quad writers take them: (z, c0,
// z, c1) and (z, c2, z, c3). The colour words ride in float lanes: shuffles
// move their bits unchanged.
[[gnu::always_inline]] inline void PairDepthColours(float z, const uint32_t* colours, QuadLanes& zc01,
                                                    QuadLanes& zc23) {
    const QuadLanes col = LoadLanes(colours);
    const QuadLanes zz = {z, z, z, z};
    zc01 = __builtin_shufflevector(zz, col, 0, 4, 1, 5);  // z c0 z c1
    zc23 = __builtin_shufflevector(zz, col, 2, 6, 3, 7);  // z c2 z c3
}

// c01 = (x1, y1, x2, y2), c23 = (x3, y3, x4, y4), uv = (u0, v0, u1, v1);
// colours holds the four corner colours in the same order as the corners.
[[gnu::always_inline]] inline void WriteQuadLanes(void* out, QuadLanes c01, QuadLanes c23, float z,
                                                  const uint32_t* colours, QuadLanes uv) {
    QuadLanes zc01, zc23;
    PairDepthColours(z, colours, zc01, zc23);
    auto* o = static_cast<uint8_t*>(out);
    StoreLanes(o + 0, __builtin_shufflevector(c01, zc01, 0, 1, 4, 5));    // x1 y1 z c0
    StoreLanes(o + 16, __builtin_shufflevector(uv, c01, 0, 1, 6, 7));     // u0 v0 x2 y2
    StoreLanes(o + 32, __builtin_shufflevector(zc01, uv, 2, 3, 6, 5));    // z c1 u1 v0
    StoreLanes(o + 48, __builtin_shufflevector(c23, zc23, 0, 1, 4, 5));   // x3 y3 z c2
    StoreLanes(o + 64, __builtin_shufflevector(uv, c23, 2, 3, 4, 5));     // u1 v1 x3 y3
    StoreLanes(o + 80, __builtin_shufflevector(zc23, uv, 0, 1, 6, 7));    // z c2 u1 v1
    StoreLanes(o + 96, __builtin_shufflevector(c23, zc23, 2, 3, 6, 7));   // x4 y4 z c3
    StoreLanes(o + 112, __builtin_shufflevector(uv, c01, 0, 3, 4, 5));    // u0 v1 x1 y1
    StoreLanes(o + 128, __builtin_shufflevector(zc01, uv, 0, 1, 4, 5));   // z c0 u0 v0
}

// An upright rectangle: rect = (left, top, right, bottom) = (x1, y1, x2, y2),
// the corners (x1, y1), (x2, y1), (x2, y2), (x1, y2), with the depth and the
// corner colours given paired as zc01 = (z, c0, z, c1) and zc23 = (z, c2, z, c3).
// Each block takes two lanes of one vector and two of another, so that each is
// one shuffle.
[[gnu::always_inline]] inline void WriteRectLanesPaired(void* out, QuadLanes rect, QuadLanes zc01, QuadLanes zc23,
                                                        QuadLanes uv) {
    auto* o = static_cast<uint8_t*>(out);
    StoreLanes(o + 0, __builtin_shufflevector(rect, zc01, 0, 1, 4, 5));   // x1 y1 z c0
    StoreLanes(o + 16, __builtin_shufflevector(uv, rect, 0, 1, 6, 5));    // u0 v0 x2 y1
    StoreLanes(o + 32, __builtin_shufflevector(zc01, uv, 2, 3, 6, 5));    // z c1 u1 v0
    StoreLanes(o + 48, __builtin_shufflevector(rect, zc23, 2, 3, 4, 5));  // x2 y2 z c2
    StoreLanes(o + 64, __builtin_shufflevector(uv, rect, 2, 3, 6, 7));    // u1 v1 x2 y2
    StoreLanes(o + 80, __builtin_shufflevector(zc23, uv, 0, 1, 6, 7));    // z c2 u1 v1
    StoreLanes(o + 96, __builtin_shufflevector(rect, zc23, 0, 3, 6, 7));  // x1 y2 z c3
    StoreLanes(o + 112, __builtin_shufflevector(uv, rect, 0, 3, 4, 5));   // u0 v1 x1 y1
    StoreLanes(o + 128, __builtin_shufflevector(zc01, uv, 0, 1, 4, 5));   // z c0 u0 v0
}

// The same, with the depth and the corner colours as they are kept.
[[gnu::always_inline]] inline void WriteRectLanes(void* out, QuadLanes rect, float z, const uint32_t* colours,
                                                  QuadLanes uv) {
    QuadLanes zc01, zc23;
    PairDepthColours(z, colours, zc01, zc23);
    WriteRectLanesPaired(out, rect, zc01, zc23, uv);
}
#endif

inline void WriteQuad24(void* out, const QuadCorners& q, float z, const uint32_t* colours, float u0, float v0,
                        float u1, float v1) {
#ifdef VQ_QUAD_LANES
    const QuadLanes uv = {u0, v0, u1, v1};
    WriteQuadLanes(out, LoadLanes(&q.xy[0]), LoadLanes(&q.xy[4]), z, colours, uv);
#else
    auto* v = static_cast<QuadVertex24*>(out);
    const float* p = q.xy;
    const uint32_t c0 = colours[0], c2 = colours[2];
    v[0] = {p[0], p[1], z, c0, u0, v0};
    v[1] = {p[2], p[3], z, colours[1], u1, v0};
    v[2] = {p[4], p[5], z, c2, u1, v1};
    v[3] = {p[4], p[5], z, c2, u1, v1};
    v[4] = {p[6], p[7], z, colours[3], u0, v1};
    v[5] = {p[0], p[1], z, c0, u0, v0};
#endif
}

// Room for one quad of 24-byte vertices as a triangle list on the texture.
inline void* AllocQuad24(void* texture) { return AllocVerts(ePrimType_TriangleList, texture, 24, 6); }

}  // namespace Graphics
