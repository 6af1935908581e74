/*
 * Draws a sprite frame cut into nine cells, whose corners are never stretched while the edges and
 * the centre stretch or tile, and gives scripts access to the settings behind it. Draw picks one
 * of two ways: when all five tile modes are stretch it writes nine quads at once, otherwise it
 * rebuilds a cached mesh if needed and replays it through DrawFromCache. Both ways take cell edges
 * from MakeLayout and texture mapping from SourceOf. Setters of slices and modes mark the cache
 * dirty, which is how the next cached draw learns of the change.
 */
#include "sprite/nineslice.h"

#include "core/array.h"
#include "core/console.h"
#include "core/error.h"
#include "core/gc.h"
#include "core/memory_manager.h"
#include "core/value_convert.h"
#include "graphics/graphics_state.h"
#include "graphics/vertex_batch.h"
#include "sprite/sprites.h"
#include "texture/page_quads.h"
#include "texture/texture_table.h"
#include "vm/native_prototypes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The constructor hands on the address of this pointer, so all nine-slice objects share one
// prototype. It must go back to null once the collector has freed everything, or it would point at
// a dead object.
ZZObjectBase* g_pNineSlicePrototype = nullptr;

// Most quads one cached mesh may hold; a larger tiling builds an empty mesh.
constexpr int64_t kMaxMeshQuads = int64_t{1} << 18;

// The kind tag is tested before the downcast, so a property used on some other object yields null.
// The getters and setters then return the result as they got it, without an error.
CNineSliceData* Self(CInstance* self) {
    auto* o = reinterpret_cast<ZZObjectBase*>(self);
    return o != nullptr && o->m_kind == OBJECT_KIND_NINESLICE ? static_cast<CNineSliceData*>(o) : nullptr;
}

int32_t GetterIndex(int argc, RValue** args) {
    if (argc < 1 || args == nullptr || args[0] == nullptr) return ARRAY_INDEX_NO_INDEX;
    // The index is read straight from the integer field and cut to 32 bits; a real is not
    // converted here.
    return static_cast<int32_t>(args[0]->v64);
}
// Setters get the value and the index, with an argument count of 1.
int32_t SetterIndex(int, RValue** args) {
    // The count does not cover the index, so the pointer itself is tested instead.
    if (args == nullptr || args[1] == nullptr) return ARRAY_INDEX_NO_INDEX;
    return static_cast<int32_t>(args[1]->v64);
}

RValue& Real(RValue& r, double d) {
    // The old content is released before the fields are overwritten, as the result may still hold
    // a reference.
    FREE_RValue(&r);
    r.val = d;
    r.flags = 0;
    r.kind = VALUE_REAL;
    return r;
}

constexpr const char* kNotArray = "trying to index a property which is not an array";
constexpr const char* kOutOfRange = "trying to access index %d from an array with %d elements";

// The four slice properties share one getter and setter each.
RValue& GetSlice(CInstance* self, RValue& result, int argc, RValue** args, int32_t CNineSliceData::*field) {
    CNineSliceData* n = Self(self);
    if (n == nullptr) return result;
    // A slice is a single number, so any index at all is an error.
    if (GetterIndex(argc, args) != ARRAY_INDEX_NO_INDEX) {
        ZZError(kNotArray);
        return result;
    }
    return Real(result, n->*field);
}
RValue& SetSlice(CInstance* self, RValue& result, int argc, RValue** args, int32_t CNineSliceData::*field) {
    CNineSliceData* n = Self(self);
    // Without a value the setting and the cache stay as they were.
    if (n == nullptr || args == nullptr || args[0] == nullptr) return result;
    if (SetterIndex(argc, args) != ARRAY_INDEX_NO_INDEX) {
        ZZError(kNotArray);
        return result;
    }
    n->*field = INT32_RValue(args[0]);
    // The cell edges are baked into the mesh, and the cache key holds only size, frame and sprite.
    // Without this flag a new slice size would go on showing the old mesh.
    n->m_cache.dirty = true;
    return result;
}

}  // namespace

// The eight slice functions differ only in the member pointer they pass, so the checks and the
// cache handling stay in GetSlice and SetSlice. The second instance is unused.
RValue& NineSlice_prop_GetLeft(CInstance* s, CInstance*, RValue& r, int c, RValue** a) {
    return GetSlice(s, r, c, a, &CNineSliceData::m_left);
}
RValue& NineSlice_prop_SetLeft(CInstance* s, CInstance*, RValue& r, int c, RValue** a) {
    return SetSlice(s, r, c, a, &CNineSliceData::m_left);
}
RValue& NineSlice_prop_GetTop(CInstance* s, CInstance*, RValue& r, int c, RValue** a) {
    return GetSlice(s, r, c, a, &CNineSliceData::m_top);
}
RValue& NineSlice_prop_SetTop(CInstance* s, CInstance*, RValue& r, int c, RValue** a) {
    return SetSlice(s, r, c, a, &CNineSliceData::m_top);
}
RValue& NineSlice_prop_GetRight(CInstance* s, CInstance*, RValue& r, int c, RValue** a) {
    return GetSlice(s, r, c, a, &CNineSliceData::m_right);
}
RValue& NineSlice_prop_SetRight(CInstance* s, CInstance*, RValue& r, int c, RValue** a) {
    return SetSlice(s, r, c, a, &CNineSliceData::m_right);
}
RValue& NineSlice_prop_GetBottom(CInstance* s, CInstance*, RValue& r, int c, RValue** a) {
    return GetSlice(s, r, c, a, &CNineSliceData::m_bottom);
}
RValue& NineSlice_prop_SetBottom(CInstance* s, CInstance*, RValue& r, int c, RValue** a) {
    return SetSlice(s, r, c, a, &CNineSliceData::m_bottom);
}

RValue& NineSlice_prop_GetEnabled(CInstance* self, CInstance*, RValue& result, int argc, RValue** args) {
    CNineSliceData* n = Self(self);
    if (n == nullptr) return result;
    if (GetterIndex(argc, args) != ARRAY_INDEX_NO_INDEX) {
        ZZError(kNotArray);
        return result;
    }
    // Scripts see the flag as the real 1 or 0.
    return Real(result, n->m_enabled ? 1.0 : 0.0);
}
RValue& NineSlice_prop_SetEnabled(CInstance* self, CInstance*, RValue& result, int argc, RValue** args) {
    CNineSliceData* n = Self(self);
    if (n == nullptr || args == nullptr || args[0] == nullptr) return result;
    if (SetterIndex(argc, args) != ARRAY_INDEX_NO_INDEX) {
        ZZError(kNotArray);
        return result;
    }
    // The mesh does not depend on the flag; the quick sprite draws do.
    n->SetEnabled(BOOL_RValue(args[0]));
    return result;
}

// Without an index the script gets a newly built array of the five modes; writing into that array
// later does not touch m_tileMode. With an index it gets one mode as a real.
RValue& NineSlice_prop_GetTilemode(CInstance* self, CInstance*, RValue& result, int argc, RValue** args) {
    CNineSliceData* n = Self(self);
    if (n == nullptr) return result;
    const int32_t index = GetterIndex(argc, args);
    if (index == ARRAY_INDEX_NO_INDEX) {
        FREE_RValue(&result);
        RefDynamicArrayOfRValue* arr = ARRAY_RefAlloc();
        arr->m_Owner = g_CurrentArrayOwner;
        // The result must be a complete array value before the loop, because SET_RValue_Array
        // stores the elements through it.
        result.pRefArray = arr;
        result.flags = 0;
        result.kind = VALUE_ARRAY;
        for (int i = 4; i >= 0; --i) {
            RValue v{};
            v.val = n->m_tileMode[i];
            v.kind = VALUE_REAL;
            SET_RValue_Array(&result, &v, nullptr, i);
        }
        return result;
    }
    // The unsigned comparison catches negative indexes too: -1 becomes 4294967295. The no-index
    // value has already been dealt with above.
    if (static_cast<uint32_t>(index) >= 5u) {
        ZZError(kOutOfRange, index, 5);
        return result;
    }
    return Real(result, n->m_tileMode[index]);
}

// Takes either one mode with an index or a whole array without one. Both forms mark the mesh
// dirty, since the modes decide which quads it holds.
RValue& NineSlice_prop_SetTilemode(CInstance* self, CInstance*, RValue& result, int argc, RValue** args) {
    CNineSliceData* n = Self(self);
    if (n == nullptr || args == nullptr || args[0] == nullptr) return result;
    const int32_t index = SetterIndex(argc, args);
    if (index != ARRAY_INDEX_NO_INDEX) {
        if (static_cast<uint32_t>(index) >= 5u) {
            ZZError(kOutOfRange, index, 5);
            return result;
        }
        n->m_tileMode[index] = INT32_RValue(args[0]);
        n->m_cache.dirty = true;
        return result;
    }
    const RValue* v = args[0];
    // A plain number without an index is ignored without a message.
    if (KindOf(*v) != VALUE_ARRAY || v->pRefArray == nullptr) return result;
    RefDynamicArrayOfRValue* arr = v->pRefArray;
    // An array of length 0 passes this test and is reported as too small by the next one.
    if (arr->m_length >= 1 && arr->m_Array == nullptr) {
        ZZError("Invalid array passed to tilemode property");
        return result;
    }
    if (arr->m_length < 5) {
        ZZError("Array passed to tilemode property is too small - should have %d elements", 5);
        return result;
    }
    // Elements after the fifth are ignored. A bad mode does not reject the array, only that entry
    // falls back to stretch: {1, 9, 2, 0, 4} is stored as {1, 0, 2, 0, 4}.
    for (int i = 0; i < 5; ++i) {
        int32_t mode = INT32_RValue(&arr->m_Array[i]);
        if (mode < 0 || mode > 4) {
            dbg_csol->Output("Invalid mode (%d) passed to tilemode property in nineslice, defaulting to stretch mode\n",
                             mode);
            mode = 0;
        }
        n->m_tileMode[i] = mode;
    }
    n->m_cache.dirty = true;
    return result;
}

namespace {

// The constructor passes the number of entries as a literal 6, so a property added here needs that
// number raised as well.
const PropListEntry kNineSliceProps[] = {
        {"left", NineSlice_prop_GetLeft, NineSlice_prop_SetLeft},
        {"top", NineSlice_prop_GetTop, NineSlice_prop_SetTop},
        {"right", NineSlice_prop_GetRight, NineSlice_prop_SetRight},
        {"bottom", NineSlice_prop_GetBottom, NineSlice_prop_SetBottom},
        {"enabled", NineSlice_prop_GetEnabled, NineSlice_prop_SetEnabled},
        {"tilemode", NineSlice_prop_GetTilemode, NineSlice_prop_SetTilemode},
};

// The comma expression exists to run the registration during static initialisation; the constant
// itself carries no information.
const bool kForgetOnFreeAll = (GC_AddFreeAllHook(&NineSlice_ResetPrototype), true);

// The settings that sprites hold are roots: a sprite keeps its object alive
// whether or not a script still refers to it.
void SpriteNineSliceRoots(void (*add)(ZZObjectBase* root)) {
    for (int32_t i = 0; i < g_NumberOfSprites; ++i) {
        const CSprite* s = g_SpriteItems != nullptr ? g_SpriteItems[i] : nullptr;
        if (s != nullptr && s->m_pNineSlice != nullptr) add(s->m_pNineSlice);
    }
}
const bool kRootsAdded = (GC_AddRootSource(&SpriteNineSliceRoots), true);

// ---- the layout shared by both ways ----

struct Layout {
    // Edges i and i + 1 bound cell i, so four edges make three columns or rows. All edges are kept
    // unsigned, and sx and sy are applied only when corners are emitted.
    float C[4], R[4];  // source edges, frame pixels
    float X[4], Y[4];  // destination edges, layout space
    float cx, cy;      // centre factors
    float sx, sy;      // signs of the draw size
    float origin[2];   // the sprite's origin scaled and signed
};

// Column or row edges of one axis: draw size a (absolute), slices lo and hi,
// sprite size S.
void Axis(float a, float lo, float hi, float S, float* src, float* dst, float* factor) {
    // With lo 10, hi 20, S 50 and a 100, the source edges are 0, 10, 30, 50, the factor is 70 / 20
    // = 3.5 and the destination edges are 0, 10, 80, 100. When the draw size is too small the
    // centre goes first, then the far slice, then the near one: a 25 gives destination edges 0,
    // 10, 10, 25, and a 6 gives 0, 6, 6, 6.
    const float d0 = std::min(a, lo);
    float d2;
    if (a < lo)
        d2 = 0;
    else if (a < lo + hi)
        d2 = a - lo;
    else
        d2 = hi;
    const float centre = S - lo - hi;
    // A sprite whose two slices cover it whole has no centre to stretch.
    *factor = (a >= lo + hi && centre > 0) ? (a - lo - hi) / centre : 0.0f;
    src[0] = 0;
    src[1] = d0;
    src[2] = d0 + centre;
    // A shortened far slice loses its outer part, not its inner one: with a 25 in the example
    // above the source ends at 45 instead of 50.
    src[3] = src[2] + d2;
    dst[0] = 0;
    dst[1] = d0;
    dst[2] = d0 + centre * *factor;
    dst[3] = dst[2] + d2;
}

Layout MakeLayout(const CNineSliceData& n, const CSprite& s, float width, float height) {
    Layout l{};
    const float SW = static_cast<float>(s.m_width), SH = static_cast<float>(s.m_height);
    const float aw = std::fabs(width), ah = std::fabs(height);
    l.sx = width < 0 ? -1.0f : 1.0f;
    l.sy = height < 0 ? -1.0f : 1.0f;
    Axis(aw, static_cast<float>(n.m_left), static_cast<float>(n.m_right), SW, l.C, l.X, &l.cx);
    Axis(ah, static_cast<float>(n.m_top), static_cast<float>(n.m_bottom), SH, l.R, l.Y, &l.cy);
    // The origin scales with the whole draw size, not with the cell it falls in. A sprite 32 wide
    // with origin 16, drawn at width -64, gets -64 / 32 * 16 = -32.
    l.origin[0] = l.sx * aw / SW * static_cast<float>(s.m_xOrigin);
    l.origin[1] = l.sy * ah / SH * static_cast<float>(s.m_yOrigin);
    return l;
}

// Where a frame's pixels are: the texture and the stored part's placement.
struct FrameSource {
    RTexture* texture = nullptr;
    float pageX = 0, pageY = 0, pw = 0, ph = 0, ox = 0, oy = 0, cw = 0, ch = 0;

    // Maps a frame pixel to a texture coordinate: take off the trimmed margin, scale from cropped
    // to stored size, add the place on the page, then multiply by the texel size. With pageX 100,
    // ox 4, pw 20 and cw 40, pixel 24 lands at 100 + 20 * 20 / 40 = 110 texels.
    float U(float px) const { return (pageX + (px - ox) * pw / cw) * texture->texelWidth; }
    float V(float py) const { return (pageY + (py - oy) * ph / ch) * texture->texelHeight; }
};

// Fills in the texture and placement of one frame, from its page entry if the sprite has entries,
// else from a texture of its own. False means there is nothing to draw, and callers must not use U
// or V then.
bool SourceOf(const CSprite& s, int32_t frame, FrameSource* out) {
    if (s.m_ppTPE != nullptr) {
        ZZTPageEntry* e = frame >= 0 && frame < s.m_numTPE ? s.m_ppTPE[frame] : nullptr;
        if (e == nullptr) return false;
        out->texture = GR_Texture_Of_Entry(e);
        out->pageX = e->x;
        out->pageY = e->y;
        out->pw = e->w;
        out->ph = e->h;
        out->ox = e->xOffset;
        out->oy = e->yOffset;
        out->cw = e->cropWidth;
        out->ch = e->cropHeight;
    } else {
        const int32_t id =
                s.m_pTextures != nullptr && frame >= 0 && frame < s.m_numTextures ? s.m_pTextures[frame] : -1;
        out->texture = GR_Texture_Get(id, false, false, false, true);
        // A texture of its own holds the whole frame, so the page position and the margin keep
        // their zero defaults.
        out->pw = out->cw = static_cast<float>(s.m_width);
        out->ph = out->ch = static_cast<float>(s.m_height);
    }
    if (out->texture == nullptr || out->texture->texture == nullptr) return false;
    // An empty stored part has nothing to map.
    return out->cw > 0 && out->ch > 0 && out->pw > 0 && out->ph > 0;
}

// The six corners of a quad, in the order that keeps one winding on screen.
// Each corner: x, y, u, v.
void QuadCorners(float xl, float xr, float yt, float yb, float ul, float ur, float vt, float vb, bool sameSign,
                 float out[6][4]) {
    const float TL[4] = {xl, yt, ul, vt}, TR[4] = {xr, yt, ur, vt}, BL[4] = {xl, yb, ul, vb}, BR[4] = {xr, yb, ur, vb};
    const float* order[6];
    // Mirroring one axis turns the triangles over, mirroring both turns them back. So when the
    // signs differ, each triangle's corners are listed in reverse.
    if (sameSign) {
        const float* o[6] = {TL, TR, BL, BL, TR, BR};
        std::copy(o, o + 6, order);
    } else {
        const float* o[6] = {BL, TR, TL, BR, TR, BL};
        std::copy(o, o + 6, order);
    }
    for (int i = 0; i < 6; ++i) std::memcpy(out[i], order[i], sizeof(float) * 4);
}

uint32_t ColourWord(uint32_t colour, float alpha) {
    const float a = alpha * 255.0f;
    // The negated test also sends NaN to 0, and both bounds are handled before the cast. An alpha
    // of 0.5 gives 127.5, cut to 127.
    int32_t ai = !(a > 0.0f) ? 0 : (a >= 255.0f ? 255 : static_cast<int32_t>(a));
    return (static_cast<uint32_t>(ai) << 24) | (colour & 0xFFFFFFu);
}

// Places layout-space positions at (x, y), less the origin, turned by the angle.
struct Placement {
    float x, y, ox, oy, c, s;
    bool turned;
    Placement(float px, float py, float angle, float originX, float originY)
        : x(px), y(py), ox(originX), oy(originY), c(1), s(0), turned(angle != 0.0f) {
        if (turned) {
            // The angle comes in degrees. With y growing downwards, a positive angle turns
            // counterclockwise on screen: at 90 the offset (10, 0) becomes (0, -10).
            const float t = angle * 0.017453292f;
            c = std::cos(t);
            s = std::sin(t);
        }
    }
    void Apply(float px, float py, float* outX, float* outY) const {
        const float qx = px - ox, qy = py - oy;
        if (!turned) {
            *outX = x + qx;
            *outY = y + qy;
            return;
        }
        *outX = x + qx * c + qy * s;
        *outY = y - qx * s + qy * c;
    }
};

// Writes one 24-byte vertex: position at 0, colour at 12, texture coordinates at 16. Callers
// allocate with the same stride of 24 and step by it, so a layout change must reach them all.
void WriteVertex(uint8_t* at, const Placement& p, float px, float py, float u, float v, uint32_t colour) {
    float x, y;
    p.Apply(px, py, &x, &y);
    const float z = GR_Depth;
    std::memcpy(at, &x, 4);
    std::memcpy(at + 4, &y, 4);
    std::memcpy(at + 8, &z, 4);
    std::memcpy(at + 12, &colour, 4);
    std::memcpy(at + 16, &u, 4);
    std::memcpy(at + 20, &v, 4);
}

}  // namespace

// ---- the cache ----

CNineSliceCacheData::~CNineSliceCacheData() {
    VQ_FREE(positions);
    VQ_FREE(uvs);
}

void CNineSliceCacheData::Add(float x, float y, float u, float v) {
    if (count >= capacity) {
        // The capacity runs 1, 2, 4, 8, so one quad of six vertices ends with room for eight.
        // Positions and coordinates share count and capacity and must grow together.
        capacity = capacity == 0 ? 1 : capacity * 2;
        positions = static_cast<float*>(MemoryManager::ReAlloc(positions, sizeof(float) * 2 * capacity,
                                                               __FILE__, __LINE__, false));
        uvs = static_cast<float*>(MemoryManager::ReAlloc(uvs, sizeof(float) * 2 * capacity, __FILE__, __LINE__, false));
    }
    positions[2 * count] = x;
    positions[2 * count + 1] = y;
    uvs[2 * count] = u;
    uvs[2 * count + 1] = v;
    ++count;
}

// ---- the object ----

CNineSliceData::CNineSliceData() : ZZObjectBase(0, VALUE_UNSET) {
    RegisterNew(this);
    m_kind = OBJECT_KIND_NINESLICE;
    JS_SharedPrototypeObjectConstructor(this, &g_pNineSlicePrototype, "NineSlice", "NineSlicePrototype",
                                        kNineSliceProps, 6);
}

// The mesh arrays are released by the destructor of m_cache.
CNineSliceData::~CNineSliceData() = default;

void CNineSliceData::Free(bool flag) {
    // The variables are released while the object still exists; nothing may touch a member after
    // the delete.
    ZZObjectBase::FreeVars(this, flag, nullptr);
    delete this;
}

void CNineSliceData::ThreadFree(bool flag, GCContext* context) {
    ZZObjectBase::FreeVars(this, flag, context);
    delete this;
}

void CNineSliceData::CopySettings(const CNineSliceData* other) {
    if (other == nullptr) return;
    m_left = other->m_left;
    m_top = other->m_top;
    m_right = other->m_right;
    m_bottom = other->m_bottom;
    // Goes through the setter so that the page-draw serial moves on as well.
    SetEnabled(other->m_enabled);
    std::copy(other->m_tileMode, other->m_tileMode + 5, m_tileMode);
    m_cache.dirty = true;
}

CNineSliceData* NineSlice_FromValue(const RValue& value) {
    // The kind is tested before the cast, so other objects give null just as non-objects do.
    if (KindOf(value) != VALUE_OBJECT || value.pObj == nullptr || value.pObj->m_kind != OBJECT_KIND_NINESLICE)
        return nullptr;
    return static_cast<CNineSliceData*>(value.pObj);
}

void NineSlice_ResetPrototype() { g_pNineSlicePrototype = nullptr; }

// ---- drawing ----

void CNineSliceData::Draw(float x, float y, float width, float height, float angle, uint32_t colour, float alpha,
                          int32_t frame, CSprite* sprite, bool stretched) {
    // The frame count must be at least 1 before it is used as a divisor below.
    if (sprite == nullptr || sprite->m_kind != eSpriteKind_Bitmap || sprite->m_numb < 1) return;
    frame %= sprite->m_numb;
    // The remainder keeps the sign of the frame, so frame -1 of 4 gives -1 and then 3.
    if (frame < 0) frame += sprite->m_numb;
    const bool allStretch = std::all_of(m_tileMode, m_tileMode + 5, [](int32_t m) { return m == 0; });
    if (allStretch) {
        // The direct way: nine quads computed now.
        FrameSource src;
        if (!SourceOf(*sprite, frame, &src)) return;
        Layout l = MakeLayout(*this, *sprite, width, height);
        const float SW = static_cast<float>(sprite->m_width), SH = static_cast<float>(sprite->m_height);
        // Pulls the source edges into the stored part of the frame, which runs from o to o + c.
        // Edges that meet leave a cell without area, so the quad count stays at nine.
        auto hold = [](float* e, float o, float c, float S) {
            if (o > 0) {
                e[0] = o;
                for (int i = 1; i < 4; ++i) e[i] = std::max(e[i], o);
            }
            if (o + c < S)
                for (int i = 0; i < 4; ++i) e[i] = std::min(e[i], o + c);
        };
        hold(l.C, src.ox, src.cw, SW);
        hold(l.R, src.oy, src.ch, SH);
        // Destination edges are derived again from the clamped source edges, so trimmed margins
        // stay empty instead of being filled. With edges 0, 10, 30, 50, factor 3.5, ox 4 and cw
        // 40, the source becomes 4, 10, 30, 44 and the destination 4, 10, 80, 94.
        const float E[4] = {l.C[0], l.C[1], l.C[1] + (l.C[2] - l.C[1]) * l.cx,
                            l.C[1] + (l.C[2] - l.C[1]) * l.cx + (l.C[3] - l.C[2])};
        const float F[4] = {l.R[0], l.R[1], l.R[1] + (l.R[2] - l.R[1]) * l.cy,
                            l.R[1] + (l.R[2] - l.R[1]) * l.cy + (l.R[3] - l.R[2])};
        float U[4], V[4];
        for (int i = 0; i < 4; ++i) {
            U[i] = src.U(l.C[i]);
            V[i] = src.V(l.R[i]);
        }
        const Placement place(x, y, angle, stretched ? 0.0f : l.origin[0], stretched ? 0.0f : l.origin[1]);
        const uint32_t word = ColourWord(colour, alpha);
        const bool sameSign = (width < 0) == (height < 0);
        // 54 vertices are nine quads of six; the loops below must write exactly that many.
        auto* out = static_cast<uint8_t*>(
                Graphics::AllocVerts(ePrimType_TriangleList, src.texture->texture, 24, 54));
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                float corners[6][4];
                QuadCorners(l.sx * E[j], l.sx * E[j + 1], l.sy * F[i], l.sy * F[i + 1], U[j], U[j + 1], V[i],
                            V[i + 1], sameSign, corners);
                for (const auto& c : corners) {
                    WriteVertex(out, place, c[0], c[1], c[2], c[3], word);
                    out += 24;
                }
            }
        }
        return;
    }
    // Position, angle, colour and the stretched flag are left out of the key because DrawFromCache
    // applies them on each draw. Slices and modes are covered by the dirty flag.
    if (m_cache.dirty || m_cache.width != width || m_cache.height != height || m_cache.frame != frame ||
        m_cache.sprite != sprite->m_index)
        GenerateCacheData(width, height, frame, sprite);
    DrawFromCache(x, y, angle, colour, alpha, sprite, stretched);
}

void CNineSliceData::GenerateCacheData(float width, float height, int32_t frame, CSprite* sprite) {
    CNineSliceCacheData& c = m_cache;
    // The key is stored and the flag cleared before any early return, so a frame without a source
    // is remembered as an empty mesh and not rebuilt on every draw. Setting count to 0 keeps the
    // arrays for reuse.
    c.width = width;
    c.height = height;
    c.sprite = sprite->m_index;
    c.frame = frame;
    c.count = 0;
    c.dirty = false;
    FrameSource src;
    if (!SourceOf(*sprite, frame, &src)) return;
    const Layout l = MakeLayout(*this, *sprite, width, height);
    c.scaledOrigin[0] = l.origin[0];
    c.scaledOrigin[1] = l.origin[1];
    const bool sameSign = (width < 0) == (height < 0);
    const float ox = src.ox, oy = src.oy, cw = src.cw, ch = src.ch;
    int64_t quads = 0;

    // Takes source edges relative to the stored part. The margin is added back here because U and
    // V expect frame pixels.
    auto quad = [&](float xl, float xr, float yt, float yb, float sl, float sr, float st, float sb) {
        float corners[6][4];
        QuadCorners(l.sx * xl, l.sx * xr, l.sy * yt, l.sy * yb, src.U(sl + ox), src.U(sr + ox), src.V(st + oy),
                    src.V(sb + oy), sameSign, corners);
        for (const auto& v : corners) c.Add(v[0], v[1], v[2], v[3]);
        ++quads;
    };

    // Modes of the cells in row order; the corners always stretch.
    const int32_t modes[3][3] = {{0, m_tileMode[1], 0}, {m_tileMode[0], m_tileMode[4], m_tileMode[2]},
                                 {0, m_tileMode[3], 0}};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // The modes are stored as left, top, right, bottom, centre, so the middle cell uses
            // entry 4.
            const int32_t mode = modes[i][j];
            const float Cj = l.C[j], Cj1 = l.C[j + 1], Ri = l.R[i], Ri1 = l.R[i + 1];
            // Leaves out hidden cells, cells without source area, such as the centre when the
            // slices cover the sprite, and cells that end before the stored part begins.
            if (mode == eNineSlice_Hide || Cj1 <= Cj || Ri1 <= Ri || ox > Cj1 || oy > Ri1) continue;
            if (mode == eNineSlice_Stretch) {
                float sl = Cj, sr = Cj1, st = Ri, sb = Ri1;
                float dl = l.X[j], dr = l.X[j + 1], dt = l.Y[i], db = l.Y[i + 1];
                // If the cell begins in the trimmed margin, the destination edge moves by the same
                // share. A source of 10 to 30 shown at 10 to 80 with ox 14 starts at 10 + 70 * 4 /
                // 20 = 24.
                if (ox > sl) {
                    dl = dl + (dr - dl) * (ox - sl) / (sr - sl);
                    if (dl >= dr) continue;
                    sl = ox;
                }
                if (oy > st) {
                    dt = dt + (db - dt) * (oy - st) / (sb - st);
                    if (dt >= db) continue;
                    st = oy;
                }
                // From here the source edges count from the stored part, so its far limits are
                // simply cw and ch.
                sl -= ox;
                sr -= ox;
                st -= oy;
                sb -= oy;
                if (sl > cw || st > ch) continue;
                if (sr > cw) {
                    dr = dl + (dr - dl) * (cw - sl) / (sr - sl);
                    if (dl >= dr) continue;
                    sr = cw;
                }
                if (sb > ch) {
                    db = dt + (db - dt) * (ch - st) / (sb - st);
                    if (dt >= db) continue;
                    sb = ch;
                }
                quad(dl, dr, dt, db, sl, sr, st, sb);
                continue;
            }
            // Repeat, mirror and blank repeat lay the source cell at its own size.
            const float tw = Cj1 - Cj, th = Ri1 - Ri;
            const float Xj = l.X[j], Xj1 = l.X[j + 1], Yi = l.Y[i], Yi1 = l.Y[i + 1];
            // Blank repeat keeps these counts of 1: a single copy at source size, with the rest of
            // the cell left empty.
            int64_t nx = 1, ny = 1;
            if (mode == eNineSlice_Repeat || mode == eNineSlice_Mirror) {
                // Rounding up covers the whole cell: 70 pixels filled by tiles of 20 need
                // ceil(3.5) = 4, and the last one is cut below.
                const double fx = std::ceil((Xj1 - Xj) / tw), fy = std::ceil((Yi1 - Yi) / th);
                // The condition is written so that NaN fails it too. Bounding each count before
                // the cast also keeps nx * ny within 64 bits.
                if (!(fx >= 0 && fy >= 0 && fx <= kMaxMeshQuads && fy <= kMaxMeshQuads)) continue;
                nx = static_cast<int64_t>(fx);
                ny = static_cast<int64_t>(fy);
            }
            // a to vr and b to vb are the visible span inside one tile. With a tile of 10 to 30,
            // ox 14 and cw 12, a is 4 and vr is 4 + 16 * 12 / 16 = 16, so each tile has 4 empty
            // pixels on both sides.
            float a = 0, b = 0, srcLeft = Cj, srcTop = Ri;
            if (ox > Cj) {
                a = ox - Cj;
                if (a >= tw) continue;
                srcLeft = ox;
            }
            if (oy > Ri) {
                b = oy - Ri;
                if (b >= th) continue;
                srcTop = oy;
            }
            float sl = srcLeft - ox, st = srcTop - oy;
            if (sl > cw || st > ch) continue;
            float sr = Cj1 - ox, vr = tw;
            if (sr > cw) {
                vr = a + (tw - a) * (cw - sl) / (sr - sl);
                if (a >= vr) continue;
                sr = cw;
            }
            float sb = Ri1 - oy, vb = th;
            if (sb > ch) {
                vb = b + (th - b) * (ch - st) / (sb - st);
                if (b >= vb) continue;
                sb = ch;
            }
            if (ny < 1) continue;
            // A tiling too large to hold is not drawn.
            if (nx * ny > kMaxMeshQuads - quads) {
                c.count = 0;
                return;
            }
            const bool mirror = mode == eNineSlice_Mirror;
            for (int64_t k = 0; k < ny; ++k) {
                const bool flipV = mirror && (k & 1) != 0;
                // Computed from the index rather than added up, so rounding errors do not build up
                // over many rows.
                const float base = Yi + static_cast<float>(k) * th;
                float y0 = base + (flipV ? th - vb : b), y1 = base + (flipV ? th - b : vb);
                const float vStart = flipV ? sb : st;
                float vEnd = flipV ? st : sb;
                if (y1 > Yi1) {
                    // The texture is cut by the same share as the tile, so it is not squeezed. A
                    // row from 60 to 80 in a cell ending at 70 uses half of its range.
                    vEnd = vStart + (vEnd - vStart) * (Yi1 - y0) / (y1 - y0);
                    y1 = Yi1;
                }
                for (int64_t m = 0; m < nx; ++m) {
                    const bool flipH = mirror && (m & 1) != 0;
                    const float left = Xj + static_cast<float>(m) * tw;
                    // Odd tiles swap their margins along with their texture ends. In a tile of 20
                    // with 4 to 20 visible, the flipped one shows 0 to 16.
                    float x0 = left + (flipH ? tw - vr : a), x1 = left + (flipH ? tw - a : vr);
                    const float uStart = flipH ? sr : sl;
                    float uEnd = flipH ? sl : sr;
                    if (x1 > Xj1) {
                        uEnd = uStart + (uEnd - uStart) * (Xj1 - x0) / (x1 - x0);
                        x1 = Xj1;
                    }
                    quad(x0, x1, y0, y1, uStart, uEnd, vStart, vEnd);
                }
            }
        }
    }
}

void CNineSliceData::DrawFromCache(float x, float y, float angle, uint32_t colour, float alpha, CSprite* sprite,
                                   bool stretched) {
    if (sprite == nullptr) return;
    FrameSource src;
    // The mesh holds coordinates but no texture, so the source is looked up again for each draw.
    if (!SourceOf(*sprite, m_cache.frame, &src)) return;
    if (m_cache.count < 3) return;
    // The origin is taken off here and not in the mesh, which lets one mesh serve both stretched
    // and normal draws.
    const Placement place(x, y, angle, stretched ? 0.0f : m_cache.scaledOrigin[0],
                          stretched ? 0.0f : m_cache.scaledOrigin[1]);
    const uint32_t word = ColourWord(colour, alpha);
    int32_t trianglesLeft = m_cache.count / 3;
    int32_t at = 0;
    // Batches break only between triangles. With a limit of 100 vertices a batch holds 33
    // triangles, so a mesh of 40 goes out as 33 and 7.
    const int32_t perBatch = Graphics::GetMaxDynamicVertexCount() / 3;
    while (trianglesLeft > 0) {
        const int32_t n = std::min(trianglesLeft, perBatch);
        auto* out = static_cast<uint8_t*>(
                Graphics::AllocVerts(ePrimType_TriangleList, src.texture->texture, 24, 3 * n));
        // The index at runs on across batches, while v starts anew in each.
        for (int32_t v = 0; v < 3 * n; ++v, ++at) {
            WriteVertex(out, place, m_cache.positions[2 * at], m_cache.positions[2 * at + 1], m_cache.uvs[2 * at],
                        m_cache.uvs[2 * at + 1], word);
            out += 24;
        }
        trianglesLeft -= n;
    }
}
