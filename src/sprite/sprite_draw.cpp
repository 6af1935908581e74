// Drawing sprite frames: the frame is chosen, the draw culled against the view
// frustum and handed by kind to the texture-page quad builders, which write
// into the vertex batch.
#include "sprite/sprites.h"
#include "sprite/vector_draw.h"
#include "sprite/skeleton_sprite.h"
#include "sprite/sprite_draw_inline.h"

#include "core/console.h"
#include "core/error.h"
#include "graphics/graphics_state.h"
#include "graphics/matrices.h"
#include "texture/page_quads.h"
#include "vm/debug_hooks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Codes handed to VMProfileSpan: one kind for all sprite draws here, with separate codes for the
// frame draws and the simple draws.
constexpr int kProfileKindSprite = 6;
constexpr int kProfileFrameDraw = 15;
constexpr int kProfileSimpleDraw = 16;

// Angles reach this file in degrees and are converted just before the page quad builders: 90
// becomes about 1.5708. The skeleton, vector and nine-slice draws are given the degrees
// unconverted.
constexpr float kDegToRad = 3.1415927f / 180.0f;

// Replaces a null name, so the %s in the messages below has a string to print.
const char* NameOf(const CSprite* s) { return s->m_pName != nullptr ? s->m_pName : "<undefined>"; }

void NineSliceError() { ZZError("This function can't be used to draw sprites that have nine-slice drawing enabled"); }

// Kinds whose drawing arrives with later modules: said once per sprite, and
// nothing is drawn.
void Unbuilt(CSprite* s) {
    static const char* const kWhat[] = {"bitmap", "SWF-timeline", "skeleton", "vector"};
    // The flag lives on the sprite, so a sprite drawn every frame fills the console with one line
    // rather than thousands.
    if (s->m_unbuiltReported) return;
    s->m_unbuiltReported = true;
    // A kind outside 0 to 3 uses entry 0, so a value such as 7 cannot index past the four names.
    const int32_t kind = s->m_kind >= 0 && s->m_kind <= 3 ? s->m_kind : 0;
    dbg_csol->Output("Sprite %s: drawing %s sprites is not built yet; nothing is drawn\n", NameOf(s), kWhat[kind]);
}


// The frame-table entry of a wrapped index (null when absent or past the table).
ZZTPageEntry* EntryAt(const CSprite* s, int32_t index) {
    return s->m_ppTPE != nullptr && index >= 0 && index < s->m_numTPE ? s->m_ppTPE[index] : nullptr;
}
// The counterpart of EntryAt for sprites that hold texture ids and no entry table; -1 stands for
// no texture.
int32_t TextureAt(const CSprite* s, int32_t index) {
    return s->m_pTextures != nullptr && index >= 0 && index < s->m_numTextures ? s->m_pTextures[index] : -1;
}

// The current resolved frame of a bitmap frame index in range (made now when
// it can be), or null when the frame must be drawn from its entry.
[[gnu::always_inline]] inline const SpriteQuickFrame* QuickFrameAt(CSprite* s, int32_t index) {
    // A record counts only while its serial equals g_PageDrawSerial; once that number moves on,
    // the record is out of date and must be made again. The index has only its upper bound tested
    // here, so callers pass one that is already wrapped and not negative.
    if (index < s->m_numQuickFrames && s->m_quickFrames[index].serial == g_PageDrawSerial) [[likely]]
        return &s->m_quickFrames[index];
    // The address is taken after the call because preparing the frame may replace the whole record
    // array.
    return Sprite_PrepareQuickFrame(s, static_cast<float>(index)) ? &s->m_quickFrames[index] : nullptr;
}

// The quad of a resolved frame, drawn as GR_Texture_Quad_Frame draws its entry.
[[gnu::always_inline]] inline void WriteQuickFrame(const SpriteQuickFrame& q, float xorig, float yorig, float x, float y,
                                                   float xs, float ys, float angle, const uint32_t* colours) {
    // Most frames follow one on the same page into the open batch.
    void* out = Graphics::TryAllocQuad24(q.texture);
    // The open batch did not take the quad, so the full allocation is used, which may do the extra
    // work that the first attempt avoids.
    if (out == nullptr) [[unlikely]]
        out = Graphics::AllocQuad24(q.texture);
#ifdef VQ_QUAD_LANES
    using Graphics::LoadLanes;
    // Loads the four-float arrays whole. The other branch passes the same numbers one by one and
    // leaves out crop[0] and crop[1], which are 0 in every record.
    GR_Texture_Write_Frame(out, LoadLanes(q.offset), LoadLanes(q.crop), LoadLanes(q.uv), xorig, yorig, x, y, xs, ys,
                           angle, GR_Depth, colours);
#else
    GR_Texture_Write_Frame(out, q.offset[0], q.offset[1], q.crop[2], q.crop[3], q.uv[0], q.uv[1], q.uv[2], q.uv[3],
                           xorig, yorig, x, y, xs, ys, angle, GR_Depth, colours);
#endif
}

// The frame draw of a bitmap frame on a loaded page with its resolved frame
// current, upright or at the last angle turned by, in colours and into an open
// batch that are ready for it: true when done (drawn, or culled); false, with
// nothing changed, when the full draw is needed, which then does the whole draw.
// No call is made here, so the frame draws that try it first need no frame of
// their own on this path.
[[gnu::always_inline]] inline bool TryDrawFrameQuick(const CSprite* s, float frame, float x, float y, float xs,
                                                     float ys, float angle, uint32_t colour, float alpha) {
    const float turn = angle * kDegToRad;
    // An upright sprite needs no sine or cosine. Any other angle can be drawn here only if it is
    // the one whose pair is still held in g_LastTurn, compared bit for bit, as happens in a run of
    // sprites sharing an angle.
    const bool upright = GR_Upright(turn);
    // A new angle's cosine and sine are worked out by the full draw.
    if (!upright && std::bit_cast<uint32_t>(turn) != g_LastTurn.bits) return false;
    const SpriteQuickFrame* found = Sprite_QuickFrameFor(s, frame);
    if (found == nullptr) return false;
    const SpriteQuickFrame& q = *found;
    if (!g_IgnoreSpriteCull) {
        const SpriteCullPlanes& c = g_SpriteCullPlanes;
        // The planes hold for one depth and one world matrix. Rebuilding them would take a call,
        // so stale planes send the draw to the full path.
        if (!SpriteCull_Current(c, GR_Depth)) return false;
        // The larger scale decides the circle, and fabs lets mirrored sprites through: a radius of
        // 20 at scales -2 and 0.5 gives 40 and 10, so 40 is used.
        const float radius = std::max(std::fabs(s->m_cullRadius * xs), std::fabs(s->m_cullRadius * ys));
        // Outside the view counts as done, so the answer is true; false would send an invisible
        // sprite through the full draw.
        if (SpriteCull_OutsideOf(c, x, y, radius)) return true;
    }
    // Only looks for colours that have been made already; making new ones is left to the full
    // draw.
    const uint32_t* colours = Graphics::FindColourArray(colour, alpha);
    if (colours == nullptr) return false;
    // Reserving the quad comes last of the steps that can fail. Once space in the batch is taken
    // it must be filled, so no return of false may follow this point.
    void* out = Graphics::TryAllocQuad24(q.texture);
    if (out == nullptr) return false;
    const float xorig = static_cast<float>(s->m_xOrigin), yorig = static_cast<float>(s->m_yOrigin);
#ifdef VQ_QUAD_LANES
    using Graphics::LoadLanes;
    GR_Texture_Write_Frame_Turned(out, LoadLanes(q.offset), LoadLanes(q.crop), LoadLanes(q.uv), xorig, yorig, x, y,
                                  xs, ys, upright, g_LastTurn.c, g_LastTurn.s, GR_Depth, colours);
#else
    GR_Texture_Write_Frame_Turned(out, q.offset[0], q.offset[1], q.crop[2], q.crop[3], q.uv[0], q.uv[1], q.uv[2],
                                  q.uv[3], xorig, yorig, x, y, xs, ys, upright, g_LastTurn.c, g_LastTurn.s, GR_Depth,
                                  colours);
#endif
    return true;
}

// The kind dispatch shared by the frame and instance draws, once the frame is chosen.
[[gnu::always_inline]] inline void DrawFrame(CSprite* s, float frame, float x, float y, float xs, float ys,
                                             float angle, uint32_t colour, float alpha, const char* tableMessage,
                                             const char* idMessage) {
    // Skeletons receive the frame as it stands, fraction included, while SWF and vector sprites
    // receive a whole index wrapped into the frame count. Everything else goes on as a bitmap.
    switch (s->m_kind) {
        case eSpriteKind_Skeleton: Skeleton_DrawSprite(s, frame, x, y, xs, ys, angle, colour, alpha); return;
        case eSpriteKind_SWF:
        case eSpriteKind_Vector:
            VectorKind_Draw(s, Sprite_FrameIndex(frame, s->m_numb), x, y, xs, ys, angle, colour, alpha);
            return;
        default: break;
    }
    const int32_t index = Sprite_FrameIndex(frame, s->m_numb);
    // Nine-slice takes a target size in place of a scale: a sprite 64 wide at scale 2 asks for
    // 128. This must come before the page draw, which would stretch the frame as one piece.
    if (s->NineSliceEnabled()) {
        s->m_pNineSlice->Draw(x, y, static_cast<float>(s->m_width) * xs, static_cast<float>(s->m_height) * ys, angle,
                              colour, alpha, index, s, false);
        return;
    }
    // A sprite draws either from its table of page entries or, without one, from its texture ids.
    // The table wins when both exist, and the two routes carry separate messages.
    if (s->m_ppTPE != nullptr) {
        // A frame resolved for drawing is written from its record, as the
        // entry's own draw below would write it.
        if (const SpriteQuickFrame* q = QuickFrameAt(s, index)) [[likely]] {
            WriteQuickFrame(*q, static_cast<float>(s->m_xOrigin), static_cast<float>(s->m_yOrigin), x, y, xs, ys,
                            angle * kDegToRad, Graphics::GetColourArray(colour, alpha));
            return;
        }
        ZZTPageEntry* e = EntryAt(s, index);
        if (e == nullptr) {
            dbg_csol->Output("Error: Texture page for %s is not loaded\n", NameOf(s));
            return;
        }
        if (!GR_Texture_Quad_Frame(e, static_cast<float>(s->m_xOrigin), static_cast<float>(s->m_yOrigin), x, y, xs,
                                   ys, angle * kDegToRad, Graphics::GetColourArray(colour, alpha))) [[unlikely]]
            dbg_csol->Output(tableMessage, NameOf(s));
    } else if (!GR_Texture_Draw(TextureAt(s, index), static_cast<float>(s->m_xOrigin),
                                static_cast<float>(s->m_yOrigin), x, y, xs, ys, angle * kDegToRad, colour, alpha)) {
        dbg_csol->Output(idMessage, NameOf(s));
    }
}

// The simple draw of a bitmap frame at the position less the origin.
[[gnu::always_inline]] inline void DrawFrameSimple(CSprite* s, int32_t index, float x, float y,
                                                   const char* tableMessage, const char* idMessage) {
    // Reached after the callers have dealt with skeletons and culling. SWF and vector sprites are
    // given unit scale, no turn and the position with the origin still in it.
    if (s->m_kind == eSpriteKind_SWF || s->m_kind == eSpriteKind_Vector) {
        VectorKind_Draw(s, index, x, y, 1, 1, 0, 0xFFFFFFFF, 1);
        return;
    }
    if (s->m_kind != eSpriteKind_Bitmap) {
        Unbuilt(s);
        return;
    }
    if (s->NineSliceEnabled()) {
        s->m_pNineSlice->Draw(x, y, static_cast<float>(s->m_width), static_cast<float>(s->m_height), 0, 0xFFFFFFFF,
                              1, index, s, false);
        return;
    }
    // With no scale or turn the origin is a plain shift, so it can be taken off beforehand: x 100
    // with origin 16 puts the frame's left edge at 84. The nine-slice branch above gets the
    // position unshifted.
    const float px = x - static_cast<float>(s->m_xOrigin), py = y - static_cast<float>(s->m_yOrigin);
    if (s->m_ppTPE != nullptr) {
        ZZTPageEntry* e = EntryAt(s, index);
        if (e == nullptr) {
            dbg_csol->Output("Error: Texture page for %s is not loaded\n", NameOf(s));
            return;
        }
        if (!GR_Texture_Draw_Simple_Inline(e, px, py)) [[unlikely]]
            dbg_csol->Output(tableMessage, NameOf(s));
    } else if (!GR_Texture_Draw_Simple(TextureAt(s, index), px, py)) {
        dbg_csol->Output(idMessage, NameOf(s));
    }
}

}  // namespace

// The view's six planes carried back through the world matrix to the plane of
// the draw depth (see sprite_draw_inline.h).
SpriteCullPlanes g_SpriteCullPlanes;

// Rebuilds the shared cull planes for depth z. Each frustum plane is rewritten as a test on the
// sprite's own x and y, so a draw can be culled without transforming its position first.
void SpriteCull_Build(float z) {
    SpriteCullPlanes& c = g_SpriteCullPlanes;
    const float* m = Graphics::GetMatrixPtr(eMatrix_World);
    const zzFrustum& f = Graphics::GetViewFrustum();
    // These three marks record what the planes were built for; a different depth or matrix serial
    // later means they no longer apply.
    c.built = true;
    c.depth = z;
    c.matrixSerial = g_MatrixSerial;
    const float s0 = m[0] * m[0] + m[4] * m[4] + m[8] * m[8];
    const float s1 = m[1] * m[1] + m[5] * m[5] + m[9] * m[9];
    const float s2 = m[2] * m[2] + m[6] * m[6] + m[10] * m[10];
    // The largest of the three squared lengths gives a scale that no axis exceeds, so a circle is
    // never taken as smaller than the matrix makes it. A uniform scale of 2 gives sums of 4 and a
    // stored value of -2.
    const float negScale = -std::sqrt(std::max({s0, s1, s2}));
    for (float& lane : c.negScale) lane = negScale;
    int kept = 0;
    for (int i = 0; i < 6; ++i) {
        const zzPlane& p = f.planes[i];
        // World x is x*m[0] + y*m[4] + z*m[8] + m[12], and world y and z are built alike.
        // Collecting the factors of x and y gives a and b; the fixed depth and the translation go
        // into d.
        const float a = p.a * m[0] + p.b * m[1] + p.c * m[2];
        const float b = p.a * m[4] + p.b * m[5] + p.c * m[6];
        const float d =
            z * (p.a * m[8] + p.b * m[9] + p.c * m[10]) + (p.a * m[12] + p.b * m[13] + p.c * m[14]) + p.d;
        // Such a plane gives the same answer for every x and y, and that answer is inside, so it
        // is dropped. In a view looking straight along z these are the near and far planes. If d
        // is below 0 the plane is kept, because the depth itself lies outside.
        if (a == 0 && b == 0 && d >= 0) continue;
        c.ab[2 * kept] = a;
        c.ab[2 * kept + 1] = b;
        c.d[kept] = d;
        ++kept;
    }
    // Unused places get zero factors and an infinite distance, so they can never put a sprite
    // outside and the test can always work on full groups of four.
    for (int i = kept; i < 8; ++i) {
        c.ab[2 * i] = c.ab[2 * i + 1] = 0;
        c.d[i] = std::numeric_limits<float>::infinity();
    }
    // Planes are tested four at a time: up to four kept planes need one group, five or six need
    // two.
    c.groups = kept > 4 ? 2 : 1;
    // The axis form, when the planes allow it.
    c.axis = false;
    // The axis form has just four lanes. Since axis was set to false first, every early return
    // from here on leaves the general planes in force.
    if (kept > 4) return;
    float coefficient[4] = {0, 0, 0, 0};
    float d[4];
    for (float& lane : d) lane = std::numeric_limits<float>::infinity();
    // Planes that depend on x alone take lanes 0 and 2, and those on y alone take lanes 1 and 3,
    // matching a position laid out as x, y, x, y. With an identity matrix and a view of 640 by
    // 480, the left and right planes give factors 1 and -1 with distances 0 and 640 in lanes 0 and
    // 2, and top and bottom give 1 and -1 with 0 and 480 in lanes 1 and 3.
    int32_t upright = 0, level = 1;
    for (int i = 0; i < kept; ++i) {
        const float a = c.ab[2 * i], b = c.ab[2 * i + 1];
        int32_t lane;
        if (b == 0 && upright < 4) {
            lane = upright;
            upright += 2;
            coefficient[lane] = a;
        } else if (a == 0 && level < 4) {
            lane = level;
            level += 2;
            coefficient[lane] = b;
        } else {
            // A slanted plane, as in a rotated view, or a third plane on one axis has no lane, and
            // the axis form is given up for the whole view.
            return;
        }
        d[lane] = c.d[i];
    }
    // Copied only when every plane has found its lane, so a half-filled form is never published.
    std::memcpy(c.axisCoefficient, coefficient, sizeof coefficient);
    std::memcpy(c.axisD, d, sizeof d);
    c.axis = true;
}

// Reports a failed simple draw in the same words as DrawFrameSimple does for a sprite with an
// entry table; noPage chooses between a missing page and a failed draw.
void Sprite_SimpleDrawFailed(const CSprite* s, bool noPage) {
    if (noPage)
        dbg_csol->Output("Error: Texture page for %s is not loaded\n", NameOf(s));
    else
        dbg_csol->Output("Error attempting to draw sprite (7) %s\n", NameOf(s));
}

// Makes the frame's record current, so that later draws can write its quad without going back to
// the page entry. False means that this frame has to take the ordinary path, and nothing is
// reported, since that path prints its own messages.
bool Sprite_PrepareQuickFrame(CSprite* s, float frame) {
    // The range test is written as a negated condition so that NaN fails it too. The upper limit
    // is 2 to the power 31, past which the conversion to int32_t would be undefined.
    if (s->m_kind != eSpriteKind_Bitmap || s->NineSliceEnabled() || s->m_ppTPE == nullptr ||
        !(frame >= 0.0f && frame < 2147483648.0f))
        return false;
    const auto index = static_cast<int32_t>(frame);
    // The frame is not wrapped here: frame 5 of a 4-frame sprite is refused and left to the full
    // draw, which wraps it. Both counts are tested because the table may be shorter than the frame
    // count.
    if (index >= s->m_numb || index >= s->m_numTPE) return false;
    const ZZTPageEntry* e = s->m_ppTPE[index];
    if (e == nullptr) return false;
    // The texel sizes and the texture below come from the page, so no record can be made until the
    // page is ready.
    const RTexture* t = GR_Texture_Ready_Entry(e);
    if (t == nullptr) return false;
    // Grows the array to one record for each table entry and throws the old records away. Pointers
    // into the old array are dead after this, so callers must fetch the record again.
    if (s->m_numQuickFrames < s->m_numTPE) {
        delete[] s->m_quickFrames;
        s->m_quickFrames = new SpriteQuickFrame[static_cast<size_t>(s->m_numTPE)];
        s->m_numQuickFrames = s->m_numTPE;
        float limit = static_cast<float>(s->m_numQuickFrames);
        // Conversion to float can round up past the count: 16777219 becomes 16777220, and the step
        // down gives 16777218. The limit therefore never admits a frame beyond the array.
        if (static_cast<double>(limit) > static_cast<double>(s->m_numQuickFrames)) limit = std::nextafter(limit, 0.0f);
        // Floats that are not negative sort in the same order as their bits read as unsigned
        // integers, while negative values and NaN read as larger than any finite positive one.
        s->m_quickFrameLimit = std::bit_cast<uint32_t>(limit);
    }
    SpriteQuickFrame& q = s->m_quickFrames[index];
    if (q.serial == g_PageDrawSerial) return true;
    // The values the page quad builders compute from the entry, in the same
    // conversions, so that the quick draw writes the same bytes.
    const float xOffset = static_cast<float>(int32_t{e->xOffset}), yOffset = static_cast<float>(int32_t{e->yOffset});
    // Stored as x, y, x, y, with the crop as 0, 0, width, height, so offset plus crop gives left,
    // top, right and bottom. Offset 3, 5 and crop 20, 10 add up to 3, 5, 23, 15.
    q.offset[0] = q.offset[2] = xOffset;
    q.offset[1] = q.offset[3] = yOffset;
    q.crop[0] = q.crop[1] = 0.0f;
    q.crop[2] = static_cast<float>(int32_t{e->cropWidth});
    q.crop[3] = static_cast<float>(int32_t{e->cropHeight});
    // Texture coordinates are page texels times the size of one texel: with texelWidth 1/1024, an
    // x of 64 and a w of 32 give 0.0625 and 0.09375. They use w and h, while the drawn size uses
    // the crop, so the two may differ.
    q.uv[0] = static_cast<float>(int32_t{e->x}) * t->texelWidth;
    q.uv[1] = static_cast<float>(int32_t{e->y}) * t->texelHeight;
    q.uv[2] = static_cast<float>(int32_t{e->x} + int32_t{e->w}) * t->texelWidth;
    q.uv[3] = static_cast<float>(int32_t{e->y} + int32_t{e->h}) * t->texelHeight;
    q.texture = t->texture;
    // Set after the other fields, because a matching serial is what declares the record usable.
    q.serial = g_PageDrawSerial;
    return true;
}

// The settings shared by quick simple draws: depth, colours and cull lanes, along with the inputs
// they were made from. Sprite_QuickState_Refresh fills it and Sprite_QuickState_Holds checks it
// against the present values.
SpriteQuickState g_SpriteQuickState;

void Sprite_QuickState_Refresh() {
    // Every draw takes the full path while the profiler counts it.
    if (g_bProfile) return;
    SpriteQuickState& st = g_SpriteQuickState;
    const float z = GR_Depth, alpha = GR_Draw_Get_Alpha();
    // Made first: making them sets g_QuickDrawStale, which the copy clears.
    const uint32_t* colours = Graphics::GetColourArrayAny(0xFFFFFFu, alpha);
    for (int i = 0; i < 2; ++i) {
        // Each array holds two corners as depth, colour, depth, colour: zc01 for corners 0 and 1,
        // zc23 for 2 and 3. With i = 1, lanes 2 and 3 receive the depth and colours 1 and 3. The
        // colours are carried as raw bits, since a numeric conversion to float would change them.
        st.zc01[2 * i] = st.zc23[2 * i] = z;
        st.zc01[2 * i + 1] = std::bit_cast<float>(colours[i]);
        st.zc23[2 * i + 1] = std::bit_cast<float>(colours[2 + i]);
    }
    // Lanes that every position is inside of (d = +infinity) or outside of
    // (d = -infinity), whatever the scale.
    auto constantLanes = [&](float d) {
        for (int i = 0; i < 4; ++i) {
            st.cullCoefficient[i] = 0.0f;
            st.cullD[i] = d;
        }
    };
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    st.generalPlanes = false;
    // With culling switched off every lane says inside, so the quick draw can run the same test
    // without a branch for this setting.
    if (g_IgnoreSpriteCull) {
        constantLanes(kInfinity);
        for (float& lane : st.negScale) lane = -1.0f;
    } else {
        const SpriteCullPlanes& c = SpriteCull_Planes();
        // Marks planes that the four lanes cannot express. The lanes then fail on purpose, and
        // that failure sends the draw to the full planes and does not by itself mean the sprite is
        // out of view.
        st.generalPlanes = !c.axis;
        std::memcpy(st.negScale, c.negScale, sizeof st.negScale);
        if (c.axis) {
            std::memcpy(st.cullCoefficient, c.axisCoefficient, sizeof st.cullCoefficient);
            std::memcpy(st.cullD, c.axisD, sizeof st.cullD);
        } else {
            constantLanes(-kInfinity);  // every draw asks the planes
        }
    }
    // The inputs behind the copy, kept as bits so that Sprite_QuickState_Holds compares them
    // exactly. Anything new that the state depends on has to be saved here and compared there.
    st.depthBits = std::bit_cast<uint32_t>(z);
    st.alphaBits = std::bit_cast<uint32_t>(alpha);
    st.whiteAlphaBits = std::bit_cast<uint32_t>(Graphics::g_WhiteColours.alpha);
    st.marked = g_MarkVerts;
    st.ignoreCull = g_IgnoreSpriteCull;
    st.matrixSerial = g_MatrixSerial;
    g_QuickDrawStale = false;
}

// True when each input saved by the last refresh still has the same value. Comparing bits lets
// even a NaN depth or alpha match itself, where a float comparison would never succeed. A running
// profiler makes the answer false whatever the inputs.
bool Sprite_QuickState_Holds() {
    const SpriteQuickState& st = g_SpriteQuickState;
    return st.depthBits == std::bit_cast<uint32_t>(GR_Depth) &&
           st.alphaBits == std::bit_cast<uint32_t>(GR_Draw_Get_Alpha()) &&
           st.whiteAlphaBits == std::bit_cast<uint32_t>(Graphics::g_WhiteColours.alpha) && st.marked == g_MarkVerts &&
           st.ignoreCull == g_IgnoreSpriteCull && st.matrixSerial == g_MatrixSerial && !g_bProfile;
}

// The second chance after a quick simple draw has refused. It renews the shared state if it is
// stale, then the frame's record, and only then tries again; without those steps the same refusal
// would repeat. False leaves the draw to the caller's full path.
bool Sprite_RetryDrawSimple(CSprite* s, float frame, float x, float y) {
    if (g_QuickDrawStale) Sprite_QuickState_Refresh();
    return Sprite_PrepareQuickFrame(s, frame) && Sprite_TryDrawSimple(s, frame, x, y);
}

// Gives the shared circle test to users of the class; true means the circle is out of view.
bool CSprite::Culled(float x, float y, float radius) { return Sprite_CullOut(x, y, radius); }

namespace {

// The whole frame draw, for every draw the quick one leaves.
[[gnu::noinline]] void DrawFrameFull(CSprite* s, float frame, float x, float y, float xscale, float yscale,
                                     float angle, uint32_t colour, float alpha) {
    // Also protects the frame wrap further on, which needs a count of at least 1.
    if (s->m_numb < 1) return;
    // A negative frame is wrapped for ordinary sprites, but one that has a sequence draws nothing
    // for it.
    if (frame < 0 && s->m_pSequence != nullptr) return;
    VMProfileSpan span(kProfileKindSprite, kProfileFrameDraw);
    // Skeletons skip the circle test and go straight to their own drawing.
    if (s->m_kind != eSpriteKind_Skeleton) {
        const float radius = std::max(std::fabs(s->m_cullRadius * xscale), std::fabs(s->m_cullRadius * yscale));
        if (Sprite_CullOut(x, y, radius)) return;
    }
    DrawFrame(s, frame, x, y, xscale, yscale, angle, colour, alpha, "Error attempting to draw sprite %s\n",
              "Error attempting to draw sprite %s\n");
}

// The whole default draw of an instance's image.
[[gnu::noinline]] void DrawInstanceFull(CSprite* s, SpriteInstanceImage& inst) {
    if (s->m_numb < 1) return;
    VMProfileSpan span(kProfileKindSprite, kProfileFrameDraw);
    if (s->m_kind == eSpriteKind_Skeleton) {
        // The skeleton frame is the image index plus the wrapped frames.
        float frame = inst.imageIndex;
        // The offset is optional, so the pointer may be null. Reading it also uses it up: image
        // index 0.5 with an offset of 4 draws frame 4.5 and leaves 0, so the same wraps are not
        // counted again next time.
        if (inst.frameWrapOffset != nullptr) {
            frame += *inst.frameWrapOffset;
            *inst.frameWrapOffset = 0;
        }
        Skeleton_DrawSprite(s, frame, inst.x, inst.y, inst.xscale, inst.yscale, inst.angle, inst.blend, inst.alpha);
        return;
    }
    const float radius =
        std::max(std::fabs(s->m_cullRadius * inst.xscale), std::fabs(s->m_cullRadius * inst.yscale));
    // Other kinds leave the wrap offset alone, whether they are culled here or drawn.
    if (Sprite_CullOut(inst.x, inst.y, radius)) return;
    DrawFrame(s, inst.imageIndex, inst.x, inst.y, inst.xscale, inst.yscale, inst.angle, inst.blend, inst.alpha,
              "Error attempting to draw sprite (3) %s\n", "Error attempting to draw sprite (4) %s\n");
}

}  // namespace

// The quick attempt changes nothing when it answers false, so the full draw can safely begin from
// the same arguments.
void CSprite::Draw(float frame, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                   float alpha) {
    if (TryDrawFrameQuick(this, frame, x, y, xscale, yscale, angle, colour, alpha)) [[likely]]
        return;
    DrawFrameFull(this, frame, x, y, xscale, yscale, angle, colour, alpha);
}

void CSprite::Draw(SpriteInstanceImage& inst) {
    // Only a skeleton reads the wrapped frames, and the quick draw takes none.
    if (TryDrawFrameQuick(this, inst.imageIndex, inst.x, inst.y, inst.xscale, inst.yscale, inst.angle, inst.blend,
                          inst.alpha)) [[likely]]
        return;
    // Takes the instance record itself rather than its values, because a skeleton draw has to
    // clear the wrap offset in it.
    DrawInstanceFull(this, inst);
}

// Draws at natural size, without turn or tint. The profile span opens before the early returns, so
// calls that draw nothing are inside it as well.
void CSprite::DrawSimple(float frame, float x, float y) {
    VMProfileSpan span(kProfileKindSprite, kProfileSimpleDraw);
    if (m_numb < 1) return;
    if (frame < 0 && m_pSequence != nullptr) return;
    if (m_kind == eSpriteKind_Skeleton) {
        Skeleton_DrawSprite(this, frame, x, y, 1, 1, 0, 0xFFFFFF, 1);
        return;
    }
    // The radius goes in unscaled because this draw has a scale of 1.
    if (Sprite_CullOut(x, y, static_cast<float>(m_cullRadius))) return;
    DrawFrameSimple(this, Sprite_FrameIndex(frame, m_numb), x, y, "Error attempting to draw sprite (7) %s\n",
                    "Error attempting to draw sprite (6) %s\n");
}

void CSprite::DrawSimple(SpriteInstanceImage& inst) {
    // An image index of at least 0 is its own whole part: the quick draw takes
    // the frame as the full one below would.
    if (Sprite_TryDrawSimple(this, inst.imageIndex, inst.x, inst.y)) [[likely]]
        return;
    // Tries once more after bringing the shared state and the frame's record up to date, which is
    // usually all that was missing on the first draw after a change.
    if (Sprite_RetryDrawSimple(this, inst.imageIndex, inst.x, inst.y)) return;
    VMProfileSpan span(kProfileKindSprite, kProfileSimpleDraw);
    if (m_kind == eSpriteKind_Skeleton) {
        float frame = inst.imageIndex;
        if (inst.frameWrapOffset != nullptr) {
            frame += *inst.frameWrapOffset;
            *inst.frameWrapOffset = 0;
        }
        Skeleton_DrawSprite(this, frame, inst.x, inst.y, 1, 1, 0, 0xFFFFFF, 1);
        return;
    }
    if (Sprite_CullOut(inst.x, inst.y, static_cast<float>(m_cullRadius))) return;
    // Must stand before the wrap below, which divides the frames into cycles of m_numb.
    if (m_numb < 1) return;
    // The image index is cut toward zero before it is wrapped: 2.7 is passed as 2 and -1.5 as -1.
    DrawFrameSimple(this, WrapFrame(std::trunc(inst.imageIndex), m_numb), inst.x, inst.y,
                    "Error attempting to draw sprite (9) %s\n", "Error attempting to draw sprite (8) %s\n");
}

// Stretches a frame over four free corners. No cull is made, since the sprite's radius says
// nothing about where the corners lie.
void CSprite::DrawPos(float frame, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                      uint32_t colour, float alpha) {
    if (m_numb < 1) return;
    if (frame < 0 && m_pSequence != nullptr) return;
    if (NineSliceEnabled()) {
        NineSliceError();
        return;
    }
    // The corner draw works only from a page entry, so a sprite that holds just texture ids draws
    // nothing and reports nothing.
    if (m_ppTPE == nullptr) return;
    // Skeleton sprites carry a frame table shorter than their frame count: an
    // index past it is no entry and draws nothing.
    ZZTPageEntry* e = EntryAt(this, Sprite_FrameIndex(frame, m_numb));
    if (e == nullptr) {
        dbg_csol->Output("Error: Texture page for %s is not loaded\n", NameOf(this));
        return;
    }
    if (!GR_Texture_Draw_Pos(e, x1, y1, x2, y2, x3, y3, x4, y4, colour, alpha))
        dbg_csol->Output("Error attempting to draw sprite (5) %s\n", NameOf(this));
}

void CSprite::DrawStretched(float frame, float x, float y, float width, float height, uint32_t colour, float alpha) {
    // The negated comparisons turn away NaN along with zero and negative sizes. The tests on
    // m_width and m_height keep the divisions below from dividing by zero.
    if (!(height > 0) || !(width > 0) || m_numb < 1 || m_width < 1 || m_height < 1) return;
    if (frame < 0 && m_pSequence != nullptr) return;
    if (m_kind == eSpriteKind_SWF) {
        // The clamp keeps the frame within the range of int32_t before the conversion, and the
        // frame is passed on unwrapped. The zero origin makes x, y the top left corner of the
        // stretched area.
        DrawSWF(static_cast<int32_t>(std::trunc(std::clamp(frame, -2e9f, 2e9f))), 0, 0, x, y,
                width / static_cast<float>(m_width), height / static_cast<float>(m_height), 0, colour, alpha);
        return;
    }
    if (m_kind == eSpriteKind_Vector) {
        DrawVector(Sprite_FrameIndex(frame, m_numb), 0, 0, x, y, width / static_cast<float>(m_width),
                   height / static_cast<float>(m_height), 0, colour, alpha);
        return;
    }
    if (m_kind != eSpriteKind_Bitmap) {
        Unbuilt(this);
        return;
    }
    if (NineSliceEnabled()) {
        // Nine-slice gets the requested size directly, so its own layout decides which areas
        // stretch.
        m_pNineSlice->Draw(x, y, width, height, 0, colour, alpha, Sprite_FrameIndex(frame, m_numb), this, true);
        return;
    }
    // The size becomes a scale on the sprite's own dimensions: 100 wide from a sprite of 50 is
    // scale 2.
    const float xs = width / static_cast<float>(m_width), ys = height / static_cast<float>(m_height);
    const int32_t index = Sprite_FrameIndex(frame, m_numb);
    if (m_ppTPE != nullptr) {
        ZZTPageEntry* e = EntryAt(this, index);
        if (e == nullptr) {
            dbg_csol->Output("Error: Texture page for %s is not loaded\n", NameOf(this));
            return;
        }
        if (!GR_Texture_Draw(e, 0, 0, x, y, xs, ys, 0, colour, alpha))
            dbg_csol->Output("Error attempting to draw sprite (10) %s\n", NameOf(this));
    } else if (!GR_Texture_Draw(TextureAt(this, index), 0, 0, x, y, xs, ys, 0, colour, alpha)) {
        dbg_csol->Output("Error attempting to draw sprite (11) %s\n", NameOf(this));
    }
}

void CSprite::DrawPart(float frame, float left, float top, float width, float height, float x, float y, float xscale,
                       float yscale, uint32_t colour, float alpha) {
    if (m_numb < 1) return;
    if (frame < 0 && m_pSequence != nullptr) return;
    // Silent by design of the call chain: the script built-ins report unsupported kinds before
    // they call this.
    if (m_kind != eSpriteKind_Bitmap) return;
    if (NineSliceEnabled()) {
        NineSliceError();
        return;
    }
    const int32_t index = Sprite_FrameIndex(frame, m_numb);
    if (m_ppTPE != nullptr) {
        ZZTPageEntry* e = EntryAt(this, index);
        if (e == nullptr) {
            dbg_csol->Output("Error: Texture page for %s is not loaded\n", NameOf(this));
            return;
        }
        // Left, top, width and height choose the piece within the frame, and x, y is where it
        // goes. No origin is passed, and the angle is fixed at 0.
        if (!GR_Texture_Draw_Part(e, left, top, width, height, x, y, xscale, yscale, 0, colour, alpha))
            dbg_csol->Output("Error attempting to draw sprite (12) %s\n", NameOf(this));
    } else if (!GR_Texture_Draw_Part(TextureAt(this, index), left, top, width, height, x, y, xscale, yscale, 0, colour,
                                     alpha)) {
        dbg_csol->Output("Error attempting to draw sprite (13) %s\n", NameOf(this));
    }
}

void CSprite::DrawGeneral(float frame, float left, float top, float width, float height, float x, float y,
                          float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                          float alpha) {
    if (m_numb < 1) return;
    if (frame < 0 && m_pSequence != nullptr) return;
    if (m_kind != eSpriteKind_Bitmap) return;
    {
        // Culls by a circle round the whole scaled sprite turned about x, y; a piece no larger
        // than the sprite lies inside it. For 40 by 20 at angle 0 the centre is 20 right and 10
        // down, with a radius of about 22.4. At 90 degrees the centre moves to 10 right and 20 up.
        const float w = static_cast<float>(m_width) * xscale, h = static_cast<float>(m_height) * yscale;
        const float rad = angle * kDegToRad;
        const float s = std::sin(rad), c = std::cos(rad);
        const float cx = x + 0.5f * (w * c + h * s), cy = y + 0.5f * (h * c - w * s);
        if (Sprite_CullOut(cx, cy, 0.5f * std::sqrt(w * w + h * h))) return;
    }
    // Comes after the cull, so the message is given only for draws that would have been in view.
    if (NineSliceEnabled()) {
        NineSliceError();
        return;
    }
    const int32_t index = Sprite_FrameIndex(frame, m_numb);
    if (m_ppTPE != nullptr) {
        ZZTPageEntry* e = EntryAt(this, index);
        if (e == nullptr) {
            dbg_csol->Output("Error: Texture page for %s is not loaded\n", NameOf(this));
            return;
        }
        if (!GR_Texture_Draw_Part_Color(e, left, top, width, height, x, y, xscale, yscale, angle * kDegToRad, c1, c2,
                                        c3, c4, alpha))
            dbg_csol->Output("Error attempting to draw sprite (14) %s\n", NameOf(this));
    } else if (!GR_Texture_Draw_Part_Color(TextureAt(this, index), left, top, width, height, x, y, xscale, yscale,
                                           angle * kDegToRad, c1, c2, c3, c4, alpha)) {
        dbg_csol->Output("Error attempting to draw sprite (15) %s\n", NameOf(this));
    }
}

// Repeats a frame across, down or both over the area given by left, top, width and height. There
// is no circle test, because the tiles fill an area that the sprite's radius does not describe.
void CSprite::DrawTiled(float frame, float x, float y, float xscale, float yscale, bool across, bool down, float left,
                        float top, float width, float height, uint32_t colour, float alpha) {
    if (m_numb < 1) return;
    if (frame < 0 && m_pSequence != nullptr) return;
    if (m_kind == eSpriteKind_SWF) {
        // The same clamp and cut as in DrawStretched: SWF timelines get the frame unwrapped, while
        // the vector branch below gets a wrapped index.
        DrawSWFTiled(static_cast<int32_t>(std::trunc(std::clamp(frame, -2e9f, 2e9f))), x, y, xscale, yscale, across,
                     down, left, top, width, height, colour, alpha);
        return;
    }
    if (m_kind == eSpriteKind_Vector) {
        DrawVectorTiled(Sprite_FrameIndex(frame, m_numb), x, y, xscale, yscale, across, down, left, top, width,
                        height, colour, alpha);
        return;
    }
    if (m_kind != eSpriteKind_Bitmap) {
        Unbuilt(this);
        return;
    }
    // Nine-slice sprites are refused here, unlike in DrawStretched, which can draw them.
    if (NineSliceEnabled()) {
        NineSliceError();
        return;
    }
    const int32_t index = Sprite_FrameIndex(frame, m_numb);
    // The origin goes to the tiler apart from the position, because the scale has to act on it as
    // well.
    const float ox = static_cast<float>(m_xOrigin), oy = static_cast<float>(m_yOrigin);
    if (m_ppTPE != nullptr) {
        ZZTPageEntry* e = EntryAt(this, index);
        if (e == nullptr) {
            dbg_csol->Output("Error: Texture page for %s is not loaded\n", NameOf(this));
            return;
        }
        if (!GR_Texture_Draw_Tiled(e, ox, oy, x, y, xscale, yscale, across, down, left, top, width, height, colour,
                                   alpha))
            dbg_csol->Output("Error attempting to draw sprite (16) %s\n", NameOf(this));
    } else if (!GR_Texture_Draw_Tiled(TextureAt(this, index), ox, oy, x, y, xscale, yscale, across, down, left, top,
                                      width, height, colour, alpha)) {
        dbg_csol->Output("Error attempting to draw sprite (17) %s\n", NameOf(this));
    }
}

// The tiled draws of SWF-timeline and vector sprites are in vector_draw.cpp.
