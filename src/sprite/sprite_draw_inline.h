// The common sprite draws inline for their callers (the draw built-ins): the
// culling of a draw against the view, the frame index, and the simple draw of
// a bitmap frame on a texture page. Anything else is handed to the CSprite
// draws of sprite_draw.cpp, which handle every kind and report every fault.
#pragma once

#include "graphics/graphics_state.h"
#include "graphics/matrices.h"
#include "graphics/quad_writer.h"
#include "sprite/sprites.h"
#include "texture/page_quads.h"
#include "vm/debug_hooks.h"

#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

// The view's six planes carried back through the world matrix to the plane of
// the draw depth, so that a draw tests its centre (x, y) directly: plane i is
// a x + b y + d >= -radius x scale. Rebuilt whenever the matrices (and so the
// frustum) or the depth changed since they were built: g_MatrixSerial never
// starts again, device restarts included. The planes are kept in groups of
// four for testing four at once. A plane that does not depend on the position
// and that the draw depth lies inside (a = b = 0, d >= 0) can cull no draw, as
// every radius is at least 0: it is left out, so that a 2D view, whose near and
// far planes are such, tests one group. Spare places hold a plane that no point
// is outside of (0 x + 0 y + infinity). The a and b of each plane sit side by
// side (a0 b0 a1 b1 ...), so that a group multiplies (x, y, x, y) as it is and
// adds the pairs: the same a x + b y, in the same order, as plane by plane.
// When the kept planes are at most four, at most two of them upright (b = 0)
// and at most two level (a = 0), as a 2D view without rotation gives, they are
// also kept in the axis form: each lane holds one plane's one coefficient and
// its d (upright planes in lanes 0 and 2, level ones in lanes 1 and 3, spare
// lanes outside of nothing), so that (x, y, x, y) times the coefficients plus
// the d is each plane's a x + b y + d at once. For a position of finite
// coordinates each lane is the value that plane by plane gives, as the other
// product is a zero.
struct SpriteCullPlanes {
    bool built = false;
    bool axis = false;   // the axis form holds the planes
    int32_t groups = 2;  // groups of four planes to test: 1 or 2
    float depth = 0;
    // The matrices and frustum the planes came from; g_MatrixSerial never
    // reaches the first value, so no planes match before they are built.
    uint64_t matrixSerial = ~uint64_t{0};
    alignas(16) float ab[16] = {};
    alignas(16) float d[8] = {};
    // Less the largest scale of the world matrix, in every lane: a radius times
    // this is the (negative) distance outside a plane that still touches the view.
    alignas(16) float negScale[4] = {-1, -1, -1, -1};
    alignas(16) float axisCoefficient[4] = {};
    alignas(16) float axisD[4] = {};
};
extern SpriteCullPlanes g_SpriteCullPlanes;
void SpriteCull_Build(float z);

// What the quick simple draw takes from the drawing state, made again
// (Sprite_QuickState_Refresh) once g_QuickDrawStale is set: good while it is
// clear, which it is not before the first copy nor while profiling. The cull
// is kept in the axis form, or, with culling off, as planes that nothing is
// outside of; a view whose planes have no axis form is tested plane by plane
// from g_SpriteCullPlanes. The depth and the white corner colours of the draw
// alpha come paired as the quad writer takes them.
struct SpriteQuickState {
    bool generalPlanes = false;
    alignas(16) float cullCoefficient[4] = {};
    alignas(16) float cullD[4] = {};
    alignas(16) float negScale[4] = {};
    // z c0 z c1 and z c2 z c3, the colours' bits held as floats.
    alignas(16) float zc01[4] = {};
    alignas(16) float zc23[4] = {};
    // What it was made from, for the debug builds' check that every writer of
    // the drawing state set g_QuickDrawStale.
    uint32_t depthBits = 0, alphaBits = 0, whiteAlphaBits = 0;
    bool marked = false, ignoreCull = false;
    uint64_t matrixSerial = 0;
};
extern SpriteQuickState g_SpriteQuickState;
void Sprite_QuickState_Refresh();
// Whether the drawing state is still the one the quick state was made from,
// with the profiler off.
bool Sprite_QuickState_Holds();

// The simple draw's reports: no page for the frame, or the page not drawn.
void Sprite_SimpleDrawFailed(const CSprite* s, bool noPage);

[[gnu::always_inline]] inline const SpriteCullPlanes& SpriteCull_Planes() {
    const SpriteCullPlanes& c = g_SpriteCullPlanes;
    const float z = GR_Depth;
    if (!(c.built && std::bit_cast<uint32_t>(c.depth) == std::bit_cast<uint32_t>(z) &&
          c.matrixSerial == g_MatrixSerial)) [[unlikely]]
        SpriteCull_Build(z);
    return c;
}

#ifdef VQ_QUAD_LANES
// Whether xy = (x, y, x, y) lies more than a distance outside any of these
// planes, with R holding that distance less (the radius times negScale) in
// every lane.
[[gnu::always_inline]] inline bool SpriteCull_OutsideOfLanes(const SpriteCullPlanes& c, Graphics::QuadLanes xy,
                                                             Graphics::QuadLanes R) {
    using Graphics::LoadLanes;
    using Graphics::QuadInts;
    using Graphics::QuadLanes;
    // Planes first to first + 3: (a x, b y) pairs of two planes in each product, summed pair by pair.
    auto group = [&](int first) {
        const QuadLanes p = LoadLanes(&c.ab[2 * first]) * xy, q = LoadLanes(&c.ab[2 * first + 4]) * xy;
        return (__builtin_shufflevector(p, q, 0, 2, 4, 6) + __builtin_shufflevector(p, q, 1, 3, 5, 7)) +
                   LoadLanes(&c.d[first]) <
               R;
    };
    QuadInts out;
    if (c.axis) {
        out = xy * LoadLanes(c.axisCoefficient) + LoadLanes(c.axisD) < R;
    } else {
        out = group(0);
        if (c.groups > 1) out |= group(4);
    }
#ifdef __SSE__
    return _mm_movemask_ps((__m128)out) != 0;
#else
    return (out[0] | out[1] | out[2] | out[3]) != 0;
#endif
}
#endif

// Whether (x, y) lies more than radius (in sprite units) outside any of these planes.
[[gnu::always_inline]] inline bool SpriteCull_OutsideOf(const SpriteCullPlanes& c, float x, float y, float radius) {
    const float r = radius * c.negScale[0];
#ifdef VQ_QUAD_LANES
    return SpriteCull_OutsideOfLanes(c, Graphics::QuadLanes{x, y, x, y}, Graphics::QuadLanes{r, r, r, r});
#else
    bool out = false;
    if (c.axis) {
        for (int i = 0; i < 4; ++i) out |= c.axisCoefficient[i] * ((i & 1) == 0 ? x : y) + c.axisD[i] < r;
        return out;
    }
    for (int i = 0; i < 4 * c.groups; ++i) out |= c.ab[2 * i] * x + c.ab[2 * i + 1] * y + c.d[i] < r;
    return out;
#endif
}

// Whether (x, y) lies more than radius (in sprite units) outside the view.
[[gnu::always_inline]] inline bool SpriteCull_Outside(float x, float y, float radius) {
    return SpriteCull_OutsideOf(SpriteCull_Planes(), x, y, radius);
}

// Culled unless the renderer turned culling off (CSprite::ms_ignoreCull refers
// to its switch, read here without the reference).
[[gnu::always_inline]] inline bool Sprite_CullOut(float x, float y, float radius) {
    return !g_IgnoreSpriteCull && SpriteCull_Outside(x, y, radius);
}

// A frame index wrapped into the frame count; most draws ask for a frame in range.
[[gnu::always_inline]] inline int32_t Sprite_FrameIndex(float frame, int32_t count) {
    if (frame >= 0.0f && frame < static_cast<float>(count)) [[likely]]
        return static_cast<int32_t>(frame);
    return WrapFrame(frame, count);
}

// CSprite::DrawSimple(frame, x, y): a bitmap frame on a texture page is drawn
// here; every other sprite, and every draw while the profiler runs, goes to it.
[[gnu::always_inline]] inline void Sprite_DrawSimple(CSprite* s, float frame, float x, float y) {
    if (g_bProfile || s->m_numb < 1 || s->m_kind != eSpriteKind_Bitmap || s->NineSliceEnabled() ||
        s->m_ppTPE == nullptr || (frame < 0 && s->m_pSequence != nullptr)) [[unlikely]] {
        s->DrawSimple(frame, x, y);
        return;
    }
    if (Sprite_CullOut(x, y, static_cast<float>(s->m_cullRadius))) return;
    const int32_t index = Sprite_FrameIndex(frame, s->m_numb);
    ZZTPageEntry* e = index < s->m_numTPE ? s->m_ppTPE[index] : nullptr;
    if (e == nullptr ||
        !GR_Texture_Draw_Simple_Inline(e, x - static_cast<float>(s->m_xOrigin), y - static_cast<float>(s->m_yOrigin)))
        [[unlikely]]
        Sprite_SimpleDrawFailed(s, e == nullptr);
}

// The current resolved frame of a frame of a bitmap sprite drawn whole (no
// nine-slice), for the quick draws: null unless the frame is at least +0 with
// its whole part in range and its record current.
// A record is made only for such a frame (Sprite_PrepareQuickFrame) and is
// current only while nothing it was made under changed: the page-draw serial
// moves on with every change of a sprite's frame count, kind or nine-slice, so
// the current record answers for them.
[[gnu::always_inline]] inline const SpriteQuickFrame* Sprite_QuickFrameAt(const CSprite* s, float frame) {
    // The bits of a float of at least +0 count up with it; those of every other
    // (-0, the negatives and the NaNs of either sign) are past the limit's, the
    // bits of a whole number no larger than the count of records. Below it the
    // whole part is in range and so is the wrapped index. The resolved frames
    // were made for the frame table as it is while their serial holds, so they
    // count no entry past it.
    if (std::bit_cast<uint32_t>(frame) >= s->m_quickFrameLimit) return nullptr;
#if defined(__SSE__) && defined(__x86_64__)
    // Converted straight to the width of an index.
    const auto index = static_cast<size_t>(_mm_cvttss_si64(_mm_set_ss(frame)));
#else
    const auto index = static_cast<size_t>(static_cast<int32_t>(frame));
#endif
    const SpriteQuickFrame* q = &s->m_quickFrames[index];
    if (q->serial != g_PageDrawSerial) return nullptr;
    assert(s->m_kind == eSpriteKind_Bitmap && !s->NineSliceEnabled() && index < static_cast<size_t>(s->m_numb));
    return q;
}
// The same, and null while the profiler runs (the quick simple draw's state
// answers for that).
[[gnu::always_inline]] inline const SpriteQuickFrame* Sprite_QuickFrameFor(const CSprite* s, float frame) {
    return g_bProfile ? nullptr : Sprite_QuickFrameAt(s, frame);
}

// Whether the cull planes were built for the matrices as they are and this
// depth: the same depth bits are the same depth (a -0 or NaN that compares
// otherwise would rebuild the same planes).
[[gnu::always_inline]] inline bool SpriteCull_Current(const SpriteCullPlanes& c, float z) {
    return c.matrixSerial == g_MatrixSerial && std::bit_cast<uint32_t>(c.depth) == std::bit_cast<uint32_t>(z);
}

#ifdef VQ_QUAD_LANES
// Whether a draw at xy = (x, y, x, y) that the quick state's lanes v did not
// find inside (each lane at least R) is culled: by the view's planes when they
// have no axis form (the lanes then hold minus infinity), else by the lanes
// themselves, which cull a draw more than R outside any of them.
[[gnu::always_inline]] inline bool Sprite_QuickCullOut(Graphics::QuadLanes xy, Graphics::QuadLanes v,
                                                       Graphics::QuadLanes R) {
    if (g_SpriteQuickState.generalPlanes) return SpriteCull_OutsideOfLanes(g_SpriteCullPlanes, xy, R);
    const Graphics::QuadInts out = v < R;
    return (out[0] | out[1] | out[2] | out[3]) != 0;
}
#endif

// The quick form of the simple draw, tried first by draw_sprite and by the plain
// default draw of an instance: a bitmap frame on a loaded texture page, its
// index in range, its resolved frame (SpriteQuickFrame) and the quick state
// (SpriteQuickState) current, into an open batch that is ready for it. True
// when the draw is done (drawn, or culled); false, with nothing changed, when
// anything about it needs the full simple draw, which then does the whole draw
// and reports its faults.
// No call is made here, so that a caller that tries this first needs no frame.
[[gnu::always_inline]] inline bool Sprite_TryDrawSimple(const CSprite* s, float frame, float x, float y) {
    if (g_QuickDrawStale) return false;
    assert(Sprite_QuickState_Holds());
    const SpriteQuickState& st = g_SpriteQuickState;
    const SpriteQuickFrame* found = Sprite_QuickFrameAt(s, frame);
    if (found == nullptr) return false;
    const SpriteQuickFrame& q = *found;
#ifdef VQ_QUAD_LANES
    using Graphics::LoadAlignedLanes;
    using Graphics::QuadLanes;
    // The origin and the cull radius (and the word after them) converted at once.
    Graphics::QuadInts originRadius;
    std::memcpy(&originRadius, reinterpret_cast<const unsigned char*>(s) + kSpriteOriginRadiusOffset,
                sizeof originRadius);
    const QuadLanes originRadiusLanes = __builtin_convertvector(originRadius, QuadLanes);
    const QuadLanes xy = {x, y, x, y};
    const QuadLanes R =
        __builtin_shufflevector(originRadiusLanes, originRadiusLanes, 2, 2, 2, 2) * LoadAlignedLanes(st.negScale);
    // A lane that is not at least R (a NaN included) may be outside: the view's
    // planes then tell, which a view without the axis form always asks for.
    const QuadLanes v = xy * LoadAlignedLanes(st.cullCoefficient) + LoadAlignedLanes(st.cullD);
#ifdef __SSE__
    if (_mm_movemask_ps(_mm_cmpnle_ps((__m128)R, (__m128)v)) != 0) [[unlikely]]
#else
    const Graphics::QuadInts notIn = ~(v >= R);
    if ((notIn[0] | notIn[1] | notIn[2] | notIn[3]) != 0) [[unlikely]]
#endif
        if (Sprite_QuickCullOut(xy, v, R)) return true;
#else
    if (st.generalPlanes) {
        if (SpriteCull_OutsideOf(g_SpriteCullPlanes, x, y, static_cast<float>(s->m_cullRadius))) return true;
    } else {
        const float r = static_cast<float>(s->m_cullRadius) * st.negScale[0];
        bool out = false;
        for (int i = 0; i < 4; ++i) out |= st.cullCoefficient[i] * ((i & 1) == 0 ? x : y) + st.cullD[i] < r;
        if (out) return true;
    }
#endif
    void* out = Graphics::TryAllocQuad24(q.texture);
    if (out == nullptr) return false;
#ifdef VQ_QUAD_LANES
    // The same sums, in the same order, as GR_Texture_Write_Simple.
    const QuadLanes at = xy - __builtin_shufflevector(originRadiusLanes, originRadiusLanes, 0, 1, 0, 1);
    // The record's vectors sit at 16-byte places of its 64-byte line.
    Graphics::WriteRectLanesPaired(out, (at + LoadAlignedLanes(q.offset)) + LoadAlignedLanes(q.crop),
                                   LoadAlignedLanes(st.zc01), LoadAlignedLanes(st.zc23), LoadAlignedLanes(q.uv));
#else
    const float px = x - static_cast<float>(s->m_xOrigin), py = y - static_cast<float>(s->m_yOrigin);
    const float x1 = px + q.offset[0], y1 = py + q.offset[1], x2 = x1 + q.crop[2], y2 = y1 + q.crop[3];
    const Graphics::QuadCorners corners{{x1, y1, x2, y1, x2, y2, x1, y2}};
    const uint32_t colours[4] = {std::bit_cast<uint32_t>(st.zc01[1]), std::bit_cast<uint32_t>(st.zc01[3]),
                                 std::bit_cast<uint32_t>(st.zc23[1]), std::bit_cast<uint32_t>(st.zc23[3])};
    Graphics::WriteQuad24(out, corners, st.zc01[0], colours, q.uv[0], q.uv[1], q.uv[2], q.uv[3]);
#endif
    return true;
}

// Makes the resolved frame that the quick simple draw of this frame reads, when
// the frame is one it can draw (a bitmap frame on a loaded page, with no
// nine-slice); true when the frame's record is then current.
bool Sprite_PrepareQuickFrame(CSprite* s, float frame);

// The quick simple draw once more after the frame's record is made: for the
// callers whose quick draw found it missing or out of date. False, with
// nothing changed, when the full simple draw is still needed.
bool Sprite_RetryDrawSimple(CSprite* s, float frame, float x, float y);
