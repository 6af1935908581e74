/*
 * Draws points, lines, triangles, rectangles, ellipses, bars and caller-built primitives by
 * writing vertices straight into the graphics batch, and clears the target. Single-call shapes
 * work out their corners, reserve a block with Alloc16 or Alloc24 against the shared white texture
 * and fill it at once. The vertex-by-vertex primitive instead collects into a fixed array between
 * Begin and End, and End copies it to the batch. Draw_Color carries the current alpha in its high
 * byte, which WithAlpha puts into colours given by callers. Circle shapes read sine and cosine
 * tables that must be rebuilt whenever the step count changes.
 */
#include "texture/primitives.h"

#include "core/error.h"
#include "graphics/colour.h"
#include "graphics/device.h"
#include "graphics/graphics_state.h"
#include "graphics/matrices.h"
#include "graphics/vertex_batch.h"
#include "texture/gl_texture.h"
#include "texture/surfaces.h"
#include "texture/texture_table.h"

#include <algorithm>
#include <cmath>
#include <vector>

// Scales the 0.01 nudge that FixY and the rectangle code add to y.
float g_GLCoordFixScaleY = 1.0f;
// Kept a multiple of 4 between 4 and 64. The tables use one entry more than the step count, so at
// most 65 of their 68 places.
int32_t g_circle_steps = 24;
float g_circle_cos[68];
float g_circle_sin[68];
int32_t g_NumPrims = 0;
int32_t g_PrimType = 0;
// Texture id of the primitive being collected, or -1 for the white texture.
int32_t g_PrimTexture = -1;
// Set only when the primitive was begun with a page entry; AddPrimVertex then maps u and v into
// that entry's rectangle using the page size below.
ZZTPageEntry* g_pPrimTPE = nullptr;
int32_t g_PrimTexturewidth = 0, g_PrimTextureheight = 0;


namespace {

// The field sizes add up to the 16-byte stride Alloc16 asks for, and those of V24 to 24 bytes. A
// changed field needs the matching stride changed too.
struct V16 {
    float x, y, z;
    uint32_t colour;
};
struct V24 {
    float x, y, z;
    uint32_t colour;
    float u, v;
};

V24 prim_v[kMaxPrimVerts];

uint32_t AlphaByte() { return Draw_Color >> 24; }
// A colour of the caller with the current alpha in its high byte.
uint32_t WithAlpha(uint32_t c) { return GR_D3DColor_Change_Alpha(c, AlphaByte()); }

// With g_CoordFixScaleX at 1, x = 10 becomes 11; with both Y scales at 1, y = 10 becomes 11.01.
float FixX(float x) { return x + g_CoordFixScaleX; }
float FixY(float y) { return y + g_CoordFixScaleY + 0.01f * g_GLCoordFixScaleY; }

// The white texture while its table entry still holds it (the table may have
// been emptied under it).
void* WhiteTexture() {
    // The stored pointer is compared with the table's current one, so an id since given to another
    // texture is not mistaken for the white one. On a mismatch both globals are dropped, and later
    // calls return null at once.
    if (g_SolidWhiteTexturePtr == nullptr) return nullptr;
    const RTexture* e = GR_Texture_Get_NoLoad(g_SolidWhiteTexture);
    if (e != nullptr && e->texture == g_SolidWhiteTexturePtr) return g_SolidWhiteTexturePtr;
    g_SolidWhiteTexturePtr = nullptr;
    g_SolidWhiteTexture = -1;
    return nullptr;
}

// Reserves n vertices in the batch; the caller fills each of them.
V16* Alloc16(int32_t prim, int32_t n) { return static_cast<V16*>(Graphics::AllocVerts(prim, WhiteTexture(), 16, n)); }
V24* Alloc24(int32_t prim, int32_t n) { return static_cast<V24*>(Graphics::AllocVerts(prim, WhiteTexture(), 24, n)); }

// Makes one opaque white pixel. With every byte 0xFF, channel order does not matter. The globals
// are set only once the record and its texture are known to exist, so a failure leaves them as
// they were.
void CreateSolidWhite() {
    const uint32_t white = 0xFFFFFFFFu;
    const int32_t id = GR_Texture_Create_And_Fill(1, 1, reinterpret_cast<const unsigned char*>(&white), 4,
                                                  eTextureFormat_A8R8G8B8, 0);
    const RTexture* e = GR_Texture_Get_NoLoad(id);
    if (e == nullptr || e->texture == nullptr) return;
    g_SolidWhiteTexture = id;
    g_SolidWhiteTexturePtr = e->texture;
}

// Frees the id only while WhiteTexture confirms it still belongs to the white pixel; otherwise it
// could release a texture that took over the id.
void FreeSolidWhite() {
    if (WhiteTexture() != nullptr) GR_Texture_Free(g_SolidWhiteTexture);
    g_SolidWhiteTexture = -1;
    g_SolidWhiteTexturePtr = nullptr;
}
V24 Make24(float x, float y, uint32_t c) { return {x, y, GR_Depth, c, 0.0f, 0.0f}; }

// The loop includes k = g_circle_steps, which repeats the starting angle. Ellipse triangles read
// entry k + 1 and outlines end on that last entry, so without it the shape would not close.
void ComputeCircleTables() {
    for (int32_t k = 0; k <= g_circle_steps; ++k) {
        const double a = 2.0 * M_PI * k / g_circle_steps;
        g_circle_cos[k] = static_cast<float>(std::cos(a));
        g_circle_sin[k] = static_cast<float>(std::sin(a));
    }
}

// Both colours must already carry their alpha. The radii are absolute, so the box corners may come
// in either order. The outline is a strip of n + 1 points; the filled form is n separate triangles
// from the centre, 72 vertices at 24 steps, shading from centre to edge colour.
void Draw_Ellipse(uint32_t centre, uint32_t edge, bool outline, float x1, float y1, float x2, float y2) {
    const float cx = (x1 + x2) / 2.0f + g_CoordFixScaleX, cy = (y1 + y2) / 2.0f + g_CoordFixScaleY;
    const float rx = std::fabs(x1 - x2) / 2.0f, ry = std::fabs(y1 - y2) / 2.0f;
    const int32_t n = g_circle_steps;
    if (outline) {
        V16* v = Alloc16(ePrimType_LineStrip, n + 1);
        for (int32_t k = 0; k <= n; ++k) v[k] = {cx + g_circle_cos[k] * rx, cy + g_circle_sin[k] * ry, GR_Depth, edge};
        return;
    }
    V16* v = Alloc16(ePrimType_TriangleList, 3 * n);
    for (int32_t k = 0; k < n; ++k) {
        *v++ = {cx, cy, GR_Depth, centre};
        *v++ = {cx + g_circle_cos[k] * rx, cy + g_circle_sin[k] * ry, GR_Depth, edge};
        *v++ = {cx + g_circle_cos[k + 1] * rx, cy + g_circle_sin[k + 1] * ry, GR_Depth, edge};
    }
}

// Expects ordered corners and colours with alpha. rx and ry are full corner widths, limited to the
// box and then halved: with W = 100 and rx = 20 the arc radius is 10 and the arc centres lie 40
// either side of the middle. An rx of W or more puts them on the middle, leaving no straight top
// or bottom.
void Draw_RoundRect(uint32_t centre, uint32_t edge, bool outline, float x1, float y1, float x2, float y2, float rx,
                    float ry) {
    x1 += g_CoordFixScaleX, x2 += g_CoordFixScaleX;
    y1 += g_CoordFixScaleY, y2 += g_CoordFixScaleY;
    const float W = x2 - x1, H = y2 - y1;
    const float rxp = std::min(rx, W) / 2.0f, ryp = std::min(ry, H) / 2.0f;
    const float cx = (x1 + x2) / 2.0f, cy = (y1 + y2) / 2.0f;
    const float ix = W / 2.0f - rxp, iy = H / 2.0f - ryp;
    const float corners[4][2] = {{ix, iy}, {-ix, iy}, {-ix, -iy}, {ix, -iy}};
    const int32_t quarter = g_circle_steps / 4;
    std::vector<float> px, py;
    px.reserve(static_cast<size_t>(g_circle_steps) + 5);
    py.reserve(static_cast<size_t>(g_circle_steps) + 5);
    // Each corner takes one quarter of the circle table, both ends included, so joining the last
    // point of one corner to the first of the next forms the straight side. With 24 steps that is
    // 4 * 7 = 28 points, and the closing copy makes 29, the reserved g_circle_steps + 5.
    for (int32_t q = 0; q < 4; ++q)
        for (int32_t k = q * quarter; k <= (q + 1) * quarter; ++k) {
            px.push_back(cx + corners[q][0] + g_circle_cos[k] * rxp);
            py.push_back(cy + corners[q][1] + g_circle_sin[k] * ryp);
        }
    px.push_back(px.front());
    py.push_back(py.front());
    const int32_t count = static_cast<int32_t>(px.size());
    if (outline) {
        V16* v = Alloc16(ePrimType_LineStrip, count);
        for (int32_t i = 0; i < count; ++i) v[i] = {px[i], py[i], GR_Depth, edge};
        return;
    }
    V16* v = Alloc16(ePrimType_TriangleList, 3 * (count - 1));
    for (int32_t i = 0; i + 1 < count; ++i) {
        *v++ = {cx, cy, GR_Depth, centre};
        *v++ = {px[i], py[i], GR_Depth, edge};
        *v++ = {px[i + 1], py[i + 1], GR_Depth, edge};
    }
}

bool IsWhole(float v) { return std::floor(v) == v; }

// The surface bound at stage 0, when its viewport is exactly the surface and its
// texture is larger: the clear covers one more pixel each way.
bool WidenedClearViewport(int32_t* saved) {
    const SurfaceRecord* s = GR_Surface_Get(currenttargets[0]);
    if (s == nullptr || g_ViewPortX != 0 || g_ViewPortY != 0 || g_ViewPortW != s->width || g_ViewPortH != s->height)
        return false;
    const RTexture* e = GR_Texture_Get_NoLoad(s->texture);
    if (e == nullptr || e->texture == nullptr) return false;
    const int32_t tw = e->texture->width, th = e->texture->height;
    if (tw <= s->width && th <= s->height) return false;
    saved[0] = g_ViewPortX, saved[1] = g_ViewPortY, saved[2] = g_ViewPortW, saved[3] = g_ViewPortH;
    GR_D3D_Set_View_Port(0, 0, std::min(s->width + 1, tw), std::min(s->height + 1, th));
    return true;
}

void ClearWith(uint32_t colour, float depth, int32_t stencil, uint32_t flags) {
    // Vertices already batched belong before the clear, so they are sent first.
    Graphics::Flush();
    int32_t saved[4];
    // Only colour clears are widened; depth-only and stencil-only clears keep the viewport as it
    // is.
    const bool widened = (flags & eClear_Colour) != 0 && WidenedClearViewport(saved);
    Graphics::Clear(colour, depth, stencil, flags);
    if (widened) GR_D3D_Set_View_Port(saved[0], saved[1], saved[2], saved[3]);
}

// Vertices past kMaxPrimVerts are dropped silently. For a page entry, u and v run from 0 to 1
// across its cropped area: x = 64, cropWidth = 32, page width 256 and u = 0.5 give (64 + 16) / 256
// = 0.3125.
void AddPrimVertex(float x, float y, uint32_t colour, float u, float v) {
    if (g_NumPrims >= kMaxPrimVerts) return;
    if (g_pPrimTPE != nullptr && g_PrimTexturewidth > 0 && g_PrimTextureheight > 0) {
        u = (static_cast<float>(g_pPrimTPE->x) + u * g_pPrimTPE->cropWidth) / static_cast<float>(g_PrimTexturewidth);
        v = (static_cast<float>(g_pPrimTPE->y) + v * g_pPrimTPE->cropHeight) / static_cast<float>(g_PrimTextureheight);
    }
    // Depth is taken as the vertex is added, so a change of GR_Depth before End affects only later
    // vertices.
    prim_v[g_NumPrims++] = {x, y, GR_Depth, colour, u, v};
}

}  // namespace

// The step count is set before the tables are computed, since they are built from it.
void Primitives_Reset() {
    g_GLCoordFixScaleY = 1.0f;
    g_circle_steps = 24;
    ComputeCircleTables();
    g_NumPrims = 0;
    g_PrimType = 0;
    g_PrimTexture = -1;
    g_pPrimTPE = nullptr;
    g_PrimTexturewidth = g_PrimTextureheight = 0;
}

namespace {
// Its constructor runs during static initialisation, filling the circle tables and registering the
// white texture's create and free functions, which nothing else here calls.
struct ResetAtStart {
    ResetAtStart() {
        Primitives_Reset();
        g_DeviceResourceHooks.createSolidWhite = &CreateSolidWhite;
        g_DeviceResourceHooks.freeSolidWhite = &FreeSolidWhite;
    }
} s_resetAtStart;
}  // namespace

// ---- colour and alpha ----

void ZZVQL_draw_set_colour(int32_t colour) {
    // The alpha byte stays as it is; any high byte in the given colour is masked off.
    Draw_Color = (AlphaByte() << 24) | (static_cast<uint32_t>(colour) & 0xFFFFFFu);
}

void ZZVQL_draw_set_alpha(float alpha) {
    // Alpha is rounded to a byte first and the stored float derived from that byte, so the two
    // copies agree. A byte of 127 is stored as 127 / 255, about 0.498.
    const uint8_t a = ConvertAlpha(alpha);
    GR_Set_Draw_Alpha(static_cast<float>(a) / 255.0f);
    Draw_Color = GR_D3DColor_Change_Alpha(Draw_Color, a);
}

uint32_t GR_Draw_Get_Color() { return Draw_Color; }

// ---- clears ----

void GR_Draw_Clear(uint32_t colour) {
    ClearWith(colour, 1.0f, 0, eClear_Colour | eClear_Depth | eClear_Stencil);
}
// Here alpha comes from the argument, whereas GR_Draw_Clear uses the high byte of its colour as
// given.
void GR_Draw_Clear_Alpha(uint32_t colour, float alpha) { GR_Draw_Clear(GR_D3DColor_Change_Alpha(colour, ConvertAlpha(alpha))); }
void GR_Draw_Clear_Depth(float depth) { ClearWith(0, depth, 0, eClear_Depth); }
void GR_Draw_Clear_Stencil(int32_t value) { ClearWith(0, 1.0f, value, eClear_Stencil); }
void GR_Draw_Clear_Ext(bool colour, uint32_t c, bool depth, float d, bool stencil, int32_t s) {
    const uint32_t flags = (colour ? eClear_Colour : 0u) | (depth ? eClear_Depth : 0u) | (stencil ? eClear_Stencil : 0u);
    // With nothing selected it returns before ClearWith, so the batch is not flushed either.
    if (flags == 0) return;
    ClearWith(c, d, s, flags);
}

// ---- points and lines ----

void ZZVQL_draw_point(float x, float y) { ZZVQL_draw_point_ext(x, y, Draw_Color); }
// The high byte of the given colour is replaced by the current draw alpha; the other _Ext shapes
// do the same.
void ZZVQL_draw_point_ext(float x, float y, uint32_t colour) {
    V16* v = Alloc16(ePrimType_PointList, 1);
    v[0] = {FixX(x), FixY(y), GR_Depth, WithAlpha(colour)};
}

void GR_Draw_Line(float x1, float y1, float x2, float y2) { GR_Draw_Line_Ext(x1, y1, x2, y2, Draw_Color, Draw_Color); }
void GR_Draw_Line_Ext(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2) {
    V16* v = Alloc16(ePrimType_LineList, 2);
    v[0] = {FixX(x1), FixY(y1), GR_Depth, WithAlpha(c1)};
    v[1] = {FixX(x2), FixY(y2), GR_Depth, WithAlpha(c2)};
}

void GR_Draw_Line_Width(float x1, float y1, float x2, float y2, float w) {
    GR_Draw_Line_Width_Ext(x1, y1, x2, y2, w, Draw_Color, Draw_Color);
}
void GR_Draw_Line_Width_Ext(float x1, float y1, float x2, float y2, float w, uint32_t c1, uint32_t c2) {
    const float ax = FixX(x1), ay = FixY(y1), bx = FixX(x2), by = FixY(y2);
    const float dx = bx - ax, dy = by - ay;
    const float length = std::sqrt(dx * dx + dy * dy);
    // No direction exists for a line of zero length, and the division below would be by zero, so
    // nothing is drawn.
    if (length == 0.0f) return;
    const float h = w / 2.0f;
    // The normal is half the width long. For (0, 0) to (10, 0) with w = 4, h is 2 and the normal
    // is (0, -2), so the band reaches 2 above and 2 below the line.
    const float nx = dy * h / length, ny = -dx * h / length;
    const uint32_t a = WithAlpha(c1), b = WithAlpha(c2);
    V16* v = Alloc16(ePrimType_TriangleList, 6);
    v[0] = {ax - nx, ay - ny, GR_Depth, a};
    v[1] = {bx - nx, by - ny, GR_Depth, b};
    v[2] = {bx + nx, by + ny, GR_Depth, b};
    v[3] = {bx + nx, by + ny, GR_Depth, b};
    v[4] = {ax + nx, ay + ny, GR_Depth, a};
    v[5] = {ax - nx, ay - ny, GR_Depth, a};
}

// ---- triangles and rectangles ----

void GR_Draw_Triangle(float x1, float y1, float x2, float y2, float x3, float y3, bool outline) {
    GR_Draw_Triangle_Ext(x1, y1, x2, y2, x3, y3, Draw_Color, Draw_Color, Draw_Color, outline);
}
void GR_Draw_Triangle_Ext(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t c1, uint32_t c2,
                          uint32_t c3, bool outline) {
    const V24 a = Make24(FixX(x1), FixY(y1), WithAlpha(c1));
    const V24 b = Make24(FixX(x2), FixY(y2), WithAlpha(c2));
    const V24 c = Make24(FixX(x3), FixY(y3), WithAlpha(c3));
    if (outline) {
        V24* v = Alloc24(ePrimType_LineStrip, 4);
        // The first corner is repeated because a line strip does not close itself.
        v[0] = a, v[1] = b, v[2] = c, v[3] = a;
        return;
    }
    V24* v = Alloc24(ePrimType_TriangleList, 3);
    v[0] = a, v[1] = b, v[2] = c;
}

void ZZVQL_draw_rectangle(float x1, float y1, float x2, float y2, bool outline) {
    GR_Draw_Rectangle_Ext(x1, y1, x2, y2, Draw_Color, Draw_Color, Draw_Color, Draw_Color, outline);
}

// The second corner counts as inside the shape. With all scales at 1, x from 10 to 19 gives right
// = 20, pulled back to 19.99. Colours go clockwise from the top left after sorting, so they follow
// screen position and not the order in which the corners were given.
void GR_Draw_Rectangle_Ext(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                           bool outline) {
    x2 += g_CoordFixScaleX;
    y2 += g_CoordFixScaleY;
    float left = std::min(x1, x2), right = std::max(x1, x2);
    float top = std::min(y1, y2), bottom = std::max(y1, y2);
    // An edge exactly on a whole coordinate is pulled in by a hundredth of a step; fractional
    // edges stay put.
    if (IsWhole(right)) right -= 0.01f * g_CoordFixScaleX;
    if (IsWhole(bottom)) bottom -= 0.01f * g_CoordFixScaleY;
    top += 0.01f * g_GLCoordFixScaleY;
    bottom += 0.01f * g_GLCoordFixScaleY;
    const V24 tl = Make24(left, top, WithAlpha(c1)), tr = Make24(right, top, WithAlpha(c2));
    const V24 br = Make24(right, bottom, WithAlpha(c3)), bl = Make24(left, bottom, WithAlpha(c4));
    if (outline) {
        V24* v = Alloc24(ePrimType_LineStrip, 5);
        v[0] = tl, v[1] = tr, v[2] = br, v[3] = bl, v[4] = tl;
        // The outline also draws its four corners as points, on top of the closed strip.
        V24* p = Alloc24(ePrimType_PointList, 4);
        p[0] = tl, p[1] = tr, p[2] = br, p[3] = bl;
        return;
    }
    V24* v = Alloc24(ePrimType_TriangleList, 6);
    v[0] = tl, v[1] = tr, v[2] = br, v[3] = br, v[4] = bl, v[5] = tl;
}

// ---- circles and ellipses ----

void GR_Draw_Circle_Precision(int32_t n) {
    if (n < 5) n = 4;
    if (n > 64) n = 64;
    n -= n % 4;
    // An unchanged count keeps the tables, which saves the sines and cosines when callers set it
    // repeatedly.
    if (n == g_circle_steps) return;
    g_circle_steps = n;
    ComputeCircleTables();
}
int32_t GR_Draw_Get_Circle_Precision() { return g_circle_steps; }

void GR_Draw_Circle(float x, float y, float r, bool outline) {
    Draw_Ellipse(Draw_Color, Draw_Color, outline, x - r, y - r, x + r, y + r);
}
// c1 colours the centre and c2 the rim; an outline uses c2 alone.
void GR_Draw_Circle_Ext(float x, float y, float r, uint32_t c1, uint32_t c2, bool outline) {
    Draw_Ellipse(WithAlpha(c1), WithAlpha(c2), outline, x - r, y - r, x + r, y + r);
}
void GR_Draw_Ellipse(float x1, float y1, float x2, float y2, bool outline) {
    Draw_Ellipse(Draw_Color, Draw_Color, outline, x1, y1, x2, y2);
}
void GR_Draw_Ellipse_Ext(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2, bool outline) {
    Draw_Ellipse(WithAlpha(c1), WithAlpha(c2), outline, x1, y1, x2, y2);
}

// ---- rounded rectangles ----

namespace {
// Sorts the corners, since Draw_RoundRect takes the width and height by plain subtraction, and
// pulls whole right and bottom edges in. Draw_RoundRect then shifts all four edges: with scales at
// 1, x from 10 to 20 ends up as 11 to 20.99.
void OrderedRoundRect(float x1, float y1, float x2, float y2, float rx, float ry, uint32_t c1, uint32_t c2,
                      bool outline) {
    float left = std::min(x1, x2), right = std::max(x1, x2);
    float top = std::min(y1, y2), bottom = std::max(y1, y2);
    if (IsWhole(right)) right -= 0.01f * g_CoordFixScaleX;
    if (IsWhole(bottom)) bottom -= 0.01f * g_CoordFixScaleY;
    Draw_RoundRect(c1, c2, outline, left, top, right, bottom, rx, ry);
}
}  // namespace

void GR_Draw_RoundRect(float x1, float y1, float x2, float y2, float rx, float ry, bool outline) {
    OrderedRoundRect(x1, y1, x2, y2, rx, ry, Draw_Color, Draw_Color, outline);
}
void GR_Draw_RoundRect_Ext(float x1, float y1, float x2, float y2, float rx, float ry, uint32_t c1, uint32_t c2,
                           bool outline) {
    OrderedRoundRect(x1, y1, x2, y2, rx, ry, WithAlpha(c1), WithAlpha(c2), outline);
}

// ---- decorations ----

void GR_Draw_Arrow(float x1, float y1, float x2, float y2, float size) {
    const float ax = FixX(x1), ay = FixY(y1), bx = FixX(x2), by = FixY(y2);
    const float dx = bx - ax, dy = by - ay;
    const float length = std::sqrt(dx * dx + dy * dy);
    if (length == 0.0f) return;
    const float s = std::min(size, length);
    const float ux = dx / length, uy = dy / length;
    const float baseX = bx - ux * s, baseY = by - uy * s;
    const float px = -uy * s / 3.0f, py = ux * s / 3.0f;
    // The line's vertices are written before the next block is reserved, so no earlier batch
    // pointer is used after a later allocation.
    V16* line = Alloc16(ePrimType_LineList, 2);
    line[0] = {ax, ay, GR_Depth, Draw_Color};
    line[1] = {bx, by, GR_Depth, Draw_Color};
    V24* v = Alloc24(ePrimType_TriangleList, 3);
    v[0] = Make24(bx, by, Draw_Color);
    v[1] = Make24(baseX + px, baseY + py, Draw_Color);
    v[2] = Make24(baseX - px, baseY - py, Draw_Color);
}

// Two triangles split along one diagonal give the upper left half the first colour and the lower
// right half the second; passing up as false swaps white and grey. A rectangle in the draw colour,
// 2 units in from each side, then covers the middle and leaves the bevel showing.
void GR_Draw_Button(float x1, float y1, float x2, float y2, bool up) {
    const uint32_t white = WithAlpha(0xFFFFFF), grey = WithAlpha(0x808080);
    const uint32_t first = up ? white : grey, second = up ? grey : white;
    V24* v = Alloc24(ePrimType_TriangleList, 6);
    v[0] = Make24(FixX(x1), FixY(y1), first);
    v[1] = Make24(FixX(x2), FixY(y1), first);
    v[2] = Make24(FixX(x1), FixY(y2), first);
    v[3] = Make24(FixX(x1), FixY(y2), second);
    v[4] = Make24(FixX(x2), FixY(y1), second);
    v[5] = Make24(FixX(x2), FixY(y2), second);
    ZZVQL_draw_rectangle(x1 + 2.0f, y1 + 2.0f, x2 - 2.0f, y2 - 2.0f, false);
}

// The background and its border are drawn first so that the bar lies over them. Without showBack,
// the border goes round the filled part alone.
void GR_Draw_Healthbar(float x1, float y1, float x2, float y2, float amount, uint32_t back, uint32_t minColour,
                       uint32_t midColour, uint32_t maxColour, int32_t direction, bool showBack, bool showBorder) {
    if (showBack) {
        const uint32_t c = WithAlpha(back);
        GR_Draw_Rectangle_Ext(x1, y1, x2, y2, c, c, c, c, false);
        if (showBorder) {
            const uint32_t k = WithAlpha(0);
            GR_Draw_Rectangle_Ext(x1, y1, x2, y2, k, k, k, k, true);
        }
    }
    // Values outside 0 to 100 are clamped, and an empty bar stops here with just the background
    // drawn.
    amount = std::clamp(amount, 0.0f, 100.0f);
    if (amount <= 0.0f) return;
    float bx1 = x1, by1 = y1, bx2 = x2, by2 = y2;
    const float f = amount / 100.0f;
    // The direction picks which side stays fixed: 1 right, 2 top, 3 bottom, anything else left.
    // For x from 0 to 200 at amount 25, the default fills 0 to 50 and direction 1 fills 150 to
    // 200.
    switch (direction) {
        case 1: bx1 = x2 - (x2 - x1) * f; break;
        case 2: by2 = y1 + (y2 - y1) * f; break;
        case 3: by1 = y2 - (y2 - y1) * f; break;
        default: bx2 = x1 + (x2 - x1) * f; break;
    }
    // The colour range is split at 50: amount 25 blends min and mid with weight 0.5, and amount 75
    // blends mid and max with weight 0.5.
    const uint32_t colour = amount <= 50.0f ? GR_Color_Merge(minColour, midColour, amount / 50.0f)
                                            : GR_Color_Merge(midColour, maxColour, (amount - 50.0f) / 50.0f);
    const uint32_t c = WithAlpha(colour);
    GR_Draw_Rectangle_Ext(bx1, by1, bx2, by2, c, c, c, c, false);
    if (showBorder) {
        const uint32_t k = WithAlpha(0);
        GR_Draw_Rectangle_Ext(bx1, by1, bx2, by2, k, k, k, k, true);
    }
}

// ---- the vertex-by-vertex primitive ----

void GR_Draw_Primitive_Begin(int32_t kind, int64_t texture) {
    g_NumPrims = 0;
    g_PrimType = kind;
    g_PrimTexture = -1;
    g_pPrimTPE = nullptr;
    g_PrimTexturewidth = g_PrimTextureheight = 0;
    if (texture == -1) return;
    // Only a live texture id or a registered page entry is accepted: a number is
    // never taken as an address unless an entry lives there.
    if (texture >= 0 && texture <= 16384) {
        if (texture < tex_numb && GR_Texture_Get_NoLoad(static_cast<int32_t>(texture)) != nullptr) {
            // g_pPrimTPE stays null for a plain texture, so its u and v are used unchanged.
            g_PrimTexture = static_cast<int32_t>(texture);
            return;
        }
    } else if (ZZTPageEntry* e = GR_Texture_Find_Entry(texture); e != nullptr) {
        // The entry is accepted only if its page has a record, because AddPrimVertex divides by
        // the page size stored here.
        const RTexture* page = GR_Texture_Get_NoLoad(e->texture);
        if (page != nullptr) {
            g_pPrimTPE = e;
            g_PrimTexture = e->texture;
            g_PrimTexturewidth = page->width;
            g_PrimTextureheight = page->height;
            return;
        }
    }
    ZZError("Illegal texture supplied.");
}

void GR_Draw_Vertex(float x, float y) { AddPrimVertex(x, y, Draw_Color, 0.0f, 0.0f); }
// The alpha argument replaces the draw alpha for this vertex.
void GR_Draw_Vertex_Color(float x, float y, uint32_t colour, float alpha) {
    AddPrimVertex(x, y, GR_D3DColor_Change_Alpha(colour, ConvertAlpha(alpha)), 0.0f, 0.0f);
}
void GR_Draw_Vertex_Texture(float x, float y, float u, float v) { AddPrimVertex(x, y, Draw_Color, u, v); }
void GR_Draw_Vertex_Texture_Color(float x, float y, float u, float v, uint32_t colour, float alpha) {
    AddPrimVertex(x, y, GR_D3DColor_Change_Alpha(colour, ConvertAlpha(alpha)), u, v);
}

// Submits the collected vertices as one block, or nothing when the kind is out of range or there
// are too few. It does not empty the list; the next Begin does.
void GR_Draw_Primitive_End() {
    if (g_PrimType < ePrimType_PointList || g_PrimType > ePrimType_TriangleFan) return;
    // Fewest vertices that form anything, indexed by primitive kind; place 0 is filler, as the
    // range check above keeps the index within the table.
    static const int32_t kMinimum[7] = {0, 1, 2, 2, 3, 3, 3};
    if (g_NumPrims < kMinimum[g_PrimType]) return;
    void* texture = WhiteTexture();
    if (g_PrimTexture >= 0) {
        // The texture is looked up again by id, since it may have been freed or replaced after
        // Begin; if it is gone, the primitive is dropped.
        RTexture* e = GR_Texture_Get(g_PrimTexture, false, false, false, false);
        if (e == nullptr || e->texture == nullptr) return;
        texture = e->texture;
    }
    auto* v = static_cast<V24*>(Graphics::AllocVerts(g_PrimType, texture, 24, g_NumPrims));
    std::copy(prim_v, prim_v + g_NumPrims, v);
}
