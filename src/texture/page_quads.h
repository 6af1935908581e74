// The quads of texture-page entries, inline for the callers that draw many of
// them (sprite frames): the entry's texture found, its rectangle placed and its
// texture coordinates taken from the page, written into the batch. The
// out-of-line draws of texture_table.cpp are these same functions.
#pragma once

#include "graphics/device.h"
#include "graphics/graphics_state.h"
#include "graphics/quad_writer.h"
#include "texture/texture_table.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

// The cosine and sine of the last angle turned by (radians, by its bits): a
// program often draws many sprites at one angle, and the same angle always
// gives the same pair. It starts at 0, whose pair is exact.
struct GR_TurnCache {
    uint32_t bits = 0;
    float c = 1.0f, s = 0.0f;
};
inline GR_TurnCache g_LastTurn;

[[gnu::always_inline]] inline void GR_Turn(float angle, float& c, float& s) {
    const auto bits = std::bit_cast<uint32_t>(angle);
    if (bits != g_LastTurn.bits) [[unlikely]]
        g_LastTurn = GR_TurnCache{bits, std::cos(angle), std::sin(angle)};
    c = g_LastTurn.c;
    s = g_LastTurn.s;
}

// A cropped size of 0 draws as 1 pixel.
inline void GR_Texture_Fix_Crop(ZZTPageEntry* e) {
    if (e->cropWidth == 0 || e->cropHeight == 0) [[unlikely]] {
        if (e->cropWidth == 0) e->cropWidth = 1;
        if (e->cropHeight == 0) e->cropHeight = 1;
        GR_Page_Draw_Changed();
    }
}

// The texture record of an entry: most draws find it loaded and in use, with
// no load settings to ask; anything else goes through the table's lookup.
[[gnu::always_inline]] inline RTexture* GR_Texture_Of_Entry(const ZZTPageEntry* e) {
    const int32_t id = e->texture;
    if (id >= 0 && id < tex_numb) [[likely]] {
        RTexture* t = tex_textures[id];
        if (t != nullptr && t->inUse != 0 && t->Loaded()) [[likely]]
            return t;
    }
    return GR_Texture_Get(id, false, false, false, true);
}

// The entry's rectangle at (x, y) (its trimmed offset added) and its texture
// coordinates on the page of texture record e, written at out as one quad of
// depth z in the given corner colours.
[[gnu::always_inline]] inline void GR_Texture_Write_Simple(void* out, const ZZTPageEntry* p, const RTexture* e,
                                                           float x, float y, float z, const uint32_t* colours) {
#ifdef VQ_QUAD_LANES
    // x y w h xOffset yOffset cropWidth cropHeight: the first 16 bytes of the entry.
    typedef int16_t Shorts __attribute__((vector_size(16)));
    Shorts s;
    std::memcpy(&s, p, sizeof s);
    using Graphics::QuadInts;
    using Graphics::QuadLanes;
    // Each short doubled into a 32-bit lane and shifted back down: sign-extended.
    const QuadInts lo = (QuadInts)__builtin_shufflevector(s, s, 0, 0, 1, 1, 2, 2, 3, 3) >> 16;  // x y w h
    const QuadInts hi = (QuadInts)__builtin_shufflevector(s, s, 4, 4, 5, 5, 6, 6, 7, 7) >> 16;  // offsets, crop
    const QuadInts none = {};
    const QuadInts page = __builtin_shufflevector(lo, lo, 0, 1, 0, 1) + __builtin_shufflevector(lo, none, 4, 4, 2, 3);
    const QuadLanes texel = {e->texelWidth, e->texelHeight, e->texelWidth, e->texelHeight};
    const QuadLanes uv = __builtin_convertvector(page, QuadLanes) * texel;
    const QuadLanes at = {x, y, x, y};
    const QuadLanes rect = (at + __builtin_convertvector(__builtin_shufflevector(hi, hi, 0, 1, 0, 1), QuadLanes)) +
                           __builtin_convertvector(__builtin_shufflevector(hi, none, 4, 4, 2, 3), QuadLanes);
    Graphics::WriteRectLanes(out, rect, z, colours, uv);
#else
    const float x1 = x + p->xOffset, y1 = y + p->yOffset, x2 = x1 + p->cropWidth, y2 = y1 + p->cropHeight;
    const Graphics::QuadCorners q{{x1, y1, x2, y1, x2, y2, x1, y2}};
    Graphics::WriteQuad24(out, q, z, colours, p->x * e->texelWidth, p->y * e->texelHeight,
                          (p->x + p->w) * e->texelWidth, (p->y + p->h) * e->texelHeight);
#endif
}

[[gnu::always_inline]] inline bool GR_Texture_Quad_Simple(ZZTPageEntry* p, float x, float y, const uint32_t* colours) {
    if (p == nullptr) return false;
    RTexture* e = GR_Texture_Of_Entry(p);
    if (e == nullptr) return false;
    GR_Texture_Fix_Crop(p);
    const float z = GR_Depth;
    GR_Texture_Write_Simple(Graphics::AllocQuad24(e->texture), p, e, x, y, z, colours);
    return true;
}

// The texture record of an entry when it is loaded and in use with nothing to
// ask of the table, and the entry's crop needs no fixing; else null.
[[gnu::always_inline]] inline const RTexture* GR_Texture_Ready_Entry(const ZZTPageEntry* e) {
    const int32_t id = e->texture;
    if (static_cast<uint32_t>(id) >= static_cast<uint32_t>(tex_numb)) return nullptr;
    const RTexture* t = tex_textures[id];
    if (t == nullptr || t->inUse == 0 || !t->Loaded() || e->cropWidth == 0 || e->cropHeight == 0) return nullptr;
    return t;
}

// The simple draw: white in the draw alpha.
[[gnu::always_inline]] inline bool GR_Texture_Draw_Simple_Inline(ZZTPageEntry* p, float x, float y) {
    return GR_Texture_Quad_Simple(p, x, y, Graphics::GetColourArray(0xFFFFFF, GR_Draw_Get_Alpha()));
}

// Whether an angle (radians) draws upright: turns this small are not made.
[[gnu::always_inline]] inline bool GR_Upright(float angle) { return std::fabs(angle) < 0.001f; }

#ifdef VQ_QUAD_LANES
// The quad of a page rectangle drawn about its origin (xorig, yorig) at (x, y),
// scaled, and upright or turned by the angle whose cosine and sine are ca and
// sa (counter-clockwise on screen), written at out: offset = (xOffset, yOffset,
// xOffset, yOffset), crop = (0, 0, cropWidth, cropHeight) and uv = (u0, v0, u1,
// v1), as GR_Texture_Quad_Frame and the resolved sprite frames both give them.
[[gnu::always_inline]] inline void GR_Texture_Write_Frame_Turned(void* out, Graphics::QuadLanes offset,
                                                                 Graphics::QuadLanes crop, Graphics::QuadLanes uv,
                                                                 float xorig, float yorig, float x, float y,
                                                                 float xscale, float yscale, bool upright, float ca,
                                                                 float sa, float z, const uint32_t* colours) {
    using Graphics::QuadLanes;
    // (left, top, right, bottom) about the point drawn at.
    const QuadLanes scale = {xscale, yscale, xscale, yscale};
    const QuadLanes origin = {xorig, yorig, xorig, yorig};
    const QuadLanes box = -(scale * (origin - offset)) + scale * crop;
    const QuadLanes at = {x, y, x, y};
    if (upright) {
        Graphics::WriteRectLanes(out, at + box, z, colours, uv);
        return;
    }
    // A corner (lx, ly) lands on (x + lx ca + ly sa, y - lx sa + ly ca).
    const QuadLanes along = {ca, -sa, ca, -sa}, across = {sa, ca, sa, ca};
    const QuadLanes c01 = (at + __builtin_shufflevector(box, box, 0, 0, 2, 2) * along) +
                          __builtin_shufflevector(box, box, 1, 1, 1, 1) * across;
    const QuadLanes c23 = (at + __builtin_shufflevector(box, box, 2, 2, 0, 0) * along) +
                          __builtin_shufflevector(box, box, 3, 3, 3, 3) * across;
    Graphics::WriteQuadLanes(out, c01, c23, z, colours, uv);
}

// The same turned by angle (radians).
[[gnu::always_inline]] inline void GR_Texture_Write_Frame(void* out, Graphics::QuadLanes offset,
                                                          Graphics::QuadLanes crop, Graphics::QuadLanes uv,
                                                          float xorig, float yorig, float x, float y, float xscale,
                                                          float yscale, float angle, float z, const uint32_t* colours) {
    const bool upright = GR_Upright(angle);
    float ca = 1.0f, sa = 0.0f;
    if (!upright) GR_Turn(angle, ca, sa);
    GR_Texture_Write_Frame_Turned(out, offset, crop, uv, xorig, yorig, x, y, xscale, yscale, upright, ca, sa, z,
                                  colours);
}
#else
// The same without vector lanes: offsets, crop and uv as plain values.
[[gnu::always_inline]] inline void GR_Texture_Write_Frame_Turned(void* out, float xOffset, float yOffset,
                                                                 float cropWidth, float cropHeight, float u0,
                                                                 float v0, float u1, float v1, float xorig,
                                                                 float yorig, float x, float y, float xscale,
                                                                 float yscale, bool upright, float ca, float sa,
                                                                 float z, const uint32_t* colours) {
    const float left = -(xscale * (xorig - xOffset)), top = -(yscale * (yorig - yOffset));
    const float right = left + xscale * cropWidth, bottom = top + yscale * cropHeight;
    if (upright) {
        const Graphics::QuadCorners q{
            {x + left, y + top, x + right, y + top, x + right, y + bottom, x + left, y + bottom}};
        Graphics::WriteQuad24(out, q, z, colours, u0, v0, u1, v1);
        return;
    }
    auto px = [&](float lx, float ly) { return x + lx * ca + ly * sa; };
    auto py = [&](float lx, float ly) { return y - lx * sa + ly * ca; };
    const Graphics::QuadCorners q{{px(left, top), py(left, top), px(right, top), py(right, top), px(right, bottom),
                                   py(right, bottom), px(left, bottom), py(left, bottom)}};
    Graphics::WriteQuad24(out, q, z, colours, u0, v0, u1, v1);
}

[[gnu::always_inline]] inline void GR_Texture_Write_Frame(void* out, float xOffset, float yOffset, float cropWidth,
                                                          float cropHeight, float u0, float v0, float u1, float v1,
                                                          float xorig, float yorig, float x, float y, float xscale,
                                                          float yscale, float angle, float z, const uint32_t* colours) {
    const bool upright = GR_Upright(angle);
    float ca = 1.0f, sa = 0.0f;
    if (!upright) GR_Turn(angle, ca, sa);
    GR_Texture_Write_Frame_Turned(out, xOffset, yOffset, cropWidth, cropHeight, u0, v0, u1, v1, xorig, yorig, x, y,
                                  xscale, yscale, upright, ca, sa, z, colours);
}
#endif

// The entry drawn about its origin (xorig, yorig) at (x, y), scaled and turned
// by angle (radians, counter-clockwise on screen), in the given corner colours.
[[gnu::always_inline]] inline bool GR_Texture_Quad_Frame(ZZTPageEntry* p, float xorig, float yorig, float x, float y,
                                                         float xscale, float yscale, float angle,
                                                         const uint32_t* colours) {
    if (p == nullptr) return false;
    RTexture* e = GR_Texture_Of_Entry(p);
    if (e == nullptr) return false;
    GR_Texture_Fix_Crop(p);
    const float z = GR_Depth;
#ifdef VQ_QUAD_LANES
    typedef int16_t Shorts __attribute__((vector_size(16)));
    Shorts s;
    std::memcpy(&s, p, sizeof s);
    using Graphics::QuadInts;
    using Graphics::QuadLanes;
    const QuadInts lo = (QuadInts)__builtin_shufflevector(s, s, 0, 0, 1, 1, 2, 2, 3, 3) >> 16;  // x y w h
    const QuadInts hi = (QuadInts)__builtin_shufflevector(s, s, 4, 4, 5, 5, 6, 6, 7, 7) >> 16;  // offsets, crop
    const QuadInts none = {};
    const QuadInts page = __builtin_shufflevector(lo, lo, 0, 1, 0, 1) + __builtin_shufflevector(lo, none, 4, 4, 2, 3);
    const QuadLanes texel = {e->texelWidth, e->texelHeight, e->texelWidth, e->texelHeight};
    const QuadLanes uv = __builtin_convertvector(page, QuadLanes) * texel;
    const QuadLanes offset = __builtin_convertvector(__builtin_shufflevector(hi, hi, 0, 1, 0, 1), QuadLanes);
    const QuadLanes crop = __builtin_convertvector(__builtin_shufflevector(hi, none, 4, 4, 2, 3), QuadLanes);
    GR_Texture_Write_Frame(Graphics::AllocQuad24(e->texture), offset, crop, uv, xorig, yorig, x, y, xscale, yscale,
                           angle, z, colours);
#else
    GR_Texture_Write_Frame(Graphics::AllocQuad24(e->texture), p->xOffset, p->yOffset, p->cropWidth, p->cropHeight,
                           p->x * e->texelWidth, p->y * e->texelHeight, (p->x + p->w) * e->texelWidth,
                           (p->y + p->h) * e->texelHeight, xorig, yorig, x, y, xscale, yscale, angle, z, colours);
#endif
    return true;
}
