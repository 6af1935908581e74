// The shape renderer shared by SWF-timeline and vector sprites: colour
// transforms, the immediate path into the vertex batch (fills, lines and
// anti-alias fringes, textured gradient and bitmap fills) and the cached path
// through static vertex buffers; vector sprite frames.
#include "core/console.h"
#include "core/frame_loop_state.h"
#include "graphics/device.h"
#include "graphics/graphics_state.h"
#include "graphics/matrices.h"
#include "graphics/render_state.h"
#include "graphics/vertex_batch.h"
#include "sprite/sprites.h"
#include "sprite/vector_cache.h"
#include "sprite/vector_draw.h"
#include "sprite/vector_shapes.h"
#include "texture/shader.h"
#include "texture/texture_table.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Turns shapes into triangle lists and draws them, either from a cached static buffer in shape
// space or by transforming them here and writing to the vertex batch. Sprite calls pick a frame,
// build its matrix and reach the shape renderer, which has AddPart collect vertices in g_work for
// Emit or a buffer build to consume. The scratch vectors are shared, so one part must be finished
// before the next starts. The cached path relies on the counts and texture flag set by
// CalculateVectorShapeNumVerts. The first 16 bytes of a vertex are position and colour, so the
// short format is a plain prefix.
struct V24 {
    float x, y, z;
    uint32_t c;
    float u, v;
};

// Points are row vectors, so the transform in a applies before the one in b. The product is built
// in a local array, which lets callers pass the same matrix as input and output.
void Mul(float* out, const float* a, const float* b) {
    float r[16];
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) sum += a[row * 4 + k] * b[k * 4 + col];
            r[row * 4 + col] = sum;
        }
    std::memcpy(out, r, sizeof r);
}

void Identity(float* m) {
    std::memset(m, 0, sizeof(float) * 16);
    m[0] = m[5] = m[10] = m[15] = 1.0f;
}

int32_t Clamp255(int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Per channel (red in the low byte) the multiplier m = ((c + 1) * k) >> 8.
void Multipliers(uint32_t colour, const int32_t* k, int32_t* m) {
    // Adding 1 makes a full channel neutral: 255 with k of 256 gives 256, while 0 gives 1, which
    // the later shift reduces to nothing.
    for (int i = 0; i < 4; ++i) m[i] = ((static_cast<int32_t>((colour >> (8 * i)) & 0xFF) + 1) * k[i]) >> 8;
}

// A multiplier of 256 leaves a channel as it is. With 128 and an add of 20, a channel of 200
// becomes 100 + 20 = 120; the result is clamped so that it cannot spill into the next byte.
uint32_t Transform(uint32_t s, const int32_t* m, const int32_t* add) {
    uint32_t out = 0;
    for (int i = 0; i < 4; ++i) {
        const int32_t c = static_cast<int32_t>((s >> (8 * i)) & 0xFF);
        out |= static_cast<uint32_t>(Clamp255(add[i] + ((m[i] * c) >> 8))) << (8 * i);
    }
    return out;
}

// The colour of the surface comes from the texture, so there is no source colour to multiply; the
// transform itself becomes the vertex colour. The neutral 256 clamps to 255.
uint32_t TexturedColour(const int32_t* m, const int32_t* add) {
    uint32_t out = 0;
    for (int i = 0; i < 4; ++i) out |= static_cast<uint32_t>(Clamp255(m[i] + add[i])) << (8 * i);
    return out;
}

// Vertices of one sub-shape part, written to the batch in runs of whole triangles.
std::vector<V24> g_work;

void Emit(bool stride24, void* texture) {
    // Rounded down to a multiple of 3 so that no triangle is split between two allocations: room
    // for 1000 vertices gives runs of 999.
    const int32_t run = (Graphics::GetMaxDynamicVertexCount() / 3) * 3;
    const int32_t stride = stride24 ? 24 : 16;
    size_t at = 0;
    while (at < g_work.size()) {
        const int32_t n = static_cast<int32_t>(std::min<size_t>(run, g_work.size() - at));
        auto* out = static_cast<uint8_t*>(Graphics::AllocVerts(ePrimType_TriangleList, stride24 ? texture : nullptr,
                                                               stride, n));
        // When the batch has no room to give, the rest of the part is dropped, and the work list
        // is still cleared below.
        if (out == nullptr) break;
        // Copies the leading stride bytes of the vertex, which with stride 16 leaves out the
        // texture coordinates.
        for (int32_t i = 0; i < n; ++i) std::memcpy(out + static_cast<size_t>(i) * stride, &g_work[at + i], stride);
        at += static_cast<size_t>(n);
    }
    g_work.clear();
}

// The fringe of an outline and then its triangles; pos are the transformed
// vertices, fringe the fringe vertices (null without anti-alias), uv the
// texture coordinates of both (null untextured).
void AddPart(const std::vector<uint16_t>& edges, const std::vector<uint16_t>& tris, const float* pos,
             const float* fringe, const uint32_t* colours, uint32_t colour, const float* uv, const float* fringeUV,
             float z, float uo, float vo) {
    // Without a coordinate array the vertex gets the fixed pair uo, vo, so the whole part samples
    // one point of the texture.
    auto vert = [&](const float* p, int32_t i, uint32_t c, const float* t) {
        V24 v{p[2 * i], p[2 * i + 1], z, c, uo, vo};
        if (t != nullptr) v.u = t[2 * i], v.v = t[2 * i + 1];
        g_work.push_back(v);
    };
    auto col = [&](int32_t i) { return colours != nullptr ? colours[i] : colour; };
    if (fringe != nullptr) {
        // Edges are pairs of vertex indices. Each pair becomes a quad of two triangles from the
        // outline to the fringe, and clearing the alpha byte on the fringe side makes the colour
        // fade out across it. The six vertices per edge match the two triangles per edge counted
        // at load.
        for (size_t e = 0; e + 1 < edges.size(); e += 2) {
            const int32_t a = edges[e], b = edges[e + 1];
            const uint32_t ca = col(a), cb = col(b);
            vert(pos, a, ca, uv);
            vert(pos, b, cb, uv);
            vert(fringe, a, ca & 0xFFFFFF, fringeUV);
            vert(fringe, a, ca & 0xFFFFFF, fringeUV);
            vert(pos, b, cb, uv);
            vert(fringe, b, cb & 0xFFFFFF, fringeUV);
        }
    }
    for (uint16_t i : tris) vert(pos, i, col(i), uv);
}

// Reused from part to part to save allocations. An index means the same vertex in the positions,
// fringe, coordinates and colours, so they are filled for the same vertex count.
std::vector<float> g_pos, g_fringe, g_uv, g_fringeUV;
std::vector<uint32_t> g_colours;

}  // namespace

// Sets the buffer sizes the cached path allocates and whether the shape has to stay on the
// immediate path. It must run before the shape is drawn through the cache.
bool CSprite::CalculateVectorShapeNumVerts(Vector_Shape* shape) {
    if (shape == nullptr) return false;
    int64_t tris = 0, fringe = 0;
    shape->needsTexture = false;
    for (Vector_StyleGroup* g : shape->groups)
        for (const Vector_SubShape& s : g->subShapes) {
            const int32_t fi = s.header[eSS_FillStyle];
            if (fi >= 0 && s.header[eSS_NumFillTris] != 0 && fi < static_cast<int32_t>(g->fillStyles.size()) &&
                g->fillStyles[fi] != nullptr) {
                const int32_t type = g->fillStyles[fi]->type;
                bool counts = true;
                if (type == eVectorFill_Gradient) {
                    // A gradient with colours stored per vertex can be cached; one without them
                    // needs its texture, and that rules out the cached path for the whole shape.
                    if (s.header[eSS_NumFillColours] == 0) shape->needsTexture = true;
                } else if (type == eVectorFill_Bitmap) {
                    shape->needsTexture = true;
                } else if (type != eVectorFill_Solid) {
                    counts = false;
                }
                if (counts) {
                    tris += s.header[eSS_NumFillTris];
                    // Two fringe triangles per edge. With 10 fill triangles and 8 edges, the count
                    // is 30 vertices without anti-alias and 3 * (10 + 16) = 78 with it.
                    fringe += 2 * static_cast<int64_t>(s.header[eSS_NumFillAAEdges]);
                }
            }
            if (s.header[eSS_LineStyle] >= 0 && s.header[eSS_NumLineTris] != 0) {
                tris += s.header[eSS_NumLineTris];
                fringe += 2 * static_cast<int64_t>(s.header[eSS_NumLineAAEdges]);
            }
        }
    // The sums are 64-bit and capped here, so a huge shape cannot wrap to a small or negative
    // count.
    shape->numTriVerts = static_cast<int32_t>(std::min<int64_t>(3 * tris, INT32_MAX));
    shape->numVerts = static_cast<int32_t>(std::min<int64_t>(3 * (tris + fringe), INT32_MAX));
    return true;
}

// Builds the untextured output of the shape in shape space. Returns false when
// a sub-shape is too large (it is skipped, as the immediate path skips it).
static void BuildShapeSpace(Vector_Shape* shape, float aaScale, bool aa, const int32_t* m, const int32_t* add,
                            float uo, float vo) {
    for (Vector_StyleGroup* g : shape->groups)
        for (const Vector_SubShape& s : g->subShapes) {
            const int32_t fi = s.header[eSS_FillStyle];
            const int32_t nf = s.header[eSS_NumFillVerts];
            if (fi >= 0 && s.header[eSS_NumFillTris] > 0 && fi < static_cast<int32_t>(g->fillStyles.size()) &&
                g->fillStyles[fi] != nullptr) {
                const Vector_FillStyleData* st = g->fillStyles[fi];
                // The fringe loop reads an offset for each fill vertex, so a shorter offset list
                // means no fringe.
                const bool fringe = aa && !s.fillAAOffsets.empty() && s.header[eSS_NumFillAAOffsets] >= nf;
                if (fringe && s.header[eSS_NumFillAAOffsets] > kVectorMaxVerts) {
                    dbg_csol->Output("%s", kVectorTooManyAAVerts);
                    // Leaves out the line of this sub-shape too, not just its fill.
                    continue;
                }
                g_fringe.resize(static_cast<size_t>(nf) * 2);
                // Offsets are scaled in shape space, so the buffer suits the scale it was built
                // for and near ones; the cache lookup bounds how far it may be stretched.
                if (fringe)
                    for (int32_t i = 0; i < 2 * nf; ++i) g_fringe[i] = s.fillVerts[i] + s.fillAAOffsets[i] * aaScale;
                if (st->type == eVectorFill_Solid) {
                    AddPart(s.fillAAEdges, s.fillTris, s.fillVerts.data(), fringe ? g_fringe.data() : nullptr,
                            nullptr, Transform(static_cast<const Vector_SolidFillStyleData*>(st)->colour, m, add),
                            nullptr, nullptr, 0, uo, vo);
                } else if (st->type == eVectorFill_Gradient && static_cast<int32_t>(s.fillColours.size()) >= nf) {
                    // The colour transform is baked into the vertices. That is why cache groups
                    // are keyed by the transform.
                    g_colours.resize(nf);
                    for (int32_t i = 0; i < nf; ++i) g_colours[i] = Transform(s.fillColours[i], m, add);
                    AddPart(s.fillAAEdges, s.fillTris, s.fillVerts.data(), fringe ? g_fringe.data() : nullptr,
                            g_colours.data(), 0, nullptr, nullptr, 0, uo, vo);
                }
            }
            const int32_t li = s.header[eSS_LineStyle];
            // Clamped only to be compared with the header count below: a line with more vertices
            // than the limit is left out of the buffer altogether.
            const int32_t nl = std::min(s.header[eSS_NumLineVerts], kVectorMaxVerts);
            if (li >= 0 && li < static_cast<int32_t>(g->lineColours.size()) && s.header[eSS_NumLineTris] > 0 &&
                nl == s.header[eSS_NumLineVerts]) {
                const bool fringe = aa && s.header[eSS_NumLineAAOffsets] >= nl && nl > 0 &&
                                    s.header[eSS_NumLineAAOffsets] <= kVectorMaxVerts;
                g_fringe.resize(static_cast<size_t>(nl) * 2);
                if (fringe)
                    for (int32_t i = 0; i < 2 * nl; ++i) g_fringe[i] = s.lineVerts[i] + s.lineAAOffsets[i] * aaScale;
                AddPart(s.lineAAEdges, s.lineTris, s.lineVerts.data(), fringe ? g_fringe.data() : nullptr, nullptr,
                        Transform(g->lineColours[li], m, add), nullptr, nullptr, 0, uo, vo);
            }
        }
}

// The output pointer is written only on success, and the caller then owns the buffer. The vertex
// count fixes its size, and built vertices beyond the count are not copied.
bool CSprite::ConstructVectorShapeVB(VertexBuffer** out, int32_t count, Vector_Shape* shape, float aaScale, bool aa,
                                     bool userShader, const int32_t* m, const int32_t* add, float uo, float vo) {
    g_work.clear();
    BuildShapeSpace(shape, aaScale, aa, m, add, uo, vo);
    // The vertices counted at load are the most the buffer holds; a sub-shape
    // that was skipped leaves the rest degenerate (zeroed).
    const int32_t stride = userShader ? 24 : 16;
    // Zeroed vertices form triangles of no area, so the full count can be drawn even when fewer
    // vertices were built.
    std::vector<uint8_t> bytes(static_cast<size_t>(count) * stride, 0);
    const size_t n = std::min<size_t>(g_work.size(), static_cast<size_t>(count));
    for (size_t i = 0; i < n; ++i) std::memcpy(bytes.data() + i * stride, &g_work[i], stride);
    g_work.clear();
    auto* vb = new VertexBuffer();
    // A failed buffer is deleted here, and the caller falls back to the immediate path.
    if (!vb->Init(stride, count, 0)) {
        delete vb;
        return false;
    }
    vb->UpdateFromBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    *out = vb;
    return true;
}

// Tries the cache first and falls through to the immediate path when the shape needs a texture,
// the cache is off, space cannot be freed or the buffer cannot be made. Returns the number of
// triangles, counting the degenerate ones in a cached buffer.
int32_t CSprite::DrawVectorShape(Vector_Shape* shape, const float* matrix, float aaScale, bool aa, bool userShader,
                                 const float* gradBase, uint32_t colour, const int32_t* mul, const int32_t* add,
                                 void* texture, float uo, float vo) {
    if (shape == nullptr) return 0;
    int32_t m[4];
    // The draw colour and alpha are folded into the multipliers, so drawing the same shape at
    // another alpha uses another cache group.
    Multipliers(colour, mul, m);

    if (g_VectorShapeLRUSizeLimit >= 1 && !shape->needsTexture) {
        VectorShapeCacheGroup* group = VectorCache_FindGroup(shape, m, add, userShader);
        // Scale 0 marks entries without a fringe, so they are not mixed up with anti-aliased ones
        // of the same group.
        const float s = aa ? aaScale : 0.0f;
        VectorShapeCacheEntry* e = VectorCache_FindEntry(group, s);
        bool ok = e != nullptr;
        if (!ok) {
            const int32_t n = aa ? shape->numVerts : shape->numTriVerts;
            const int64_t bytes = static_cast<int64_t>(n) * (userShader ? 24 : 16);
            VertexBuffer* vb = nullptr;
            // The tests run from cheap to costly: the buffer is built only once its size is known
            // to fit. The group is passed as the one to keep, because evicting its last entry
            // would otherwise delete it just before the new entry is added. For 78 vertices of 16
            // bytes, 1248 + 72 = 1320 bytes are requested.
            if (n > 0 && bytes + kVectorCacheEntryOverhead < INT32_MAX &&
                (static_cast<int64_t>(g_VectorShapeLRUCurrSize) + bytes + kVectorCacheEntryOverhead <=
                     g_VectorShapeLRUSizeLimit ||
                 FreeSpaceFromVectorShapeLRU(static_cast<int32_t>(bytes + kVectorCacheEntryOverhead), group, true)) &&
                ConstructVectorShapeVB(&vb, n, shape, aaScale, aa, userShader, m, add, uo, vo)) {
                e = VectorCache_AddEntry(group, vb, n, static_cast<int32_t>(bytes), s);
                ok = true;
            }
        }
        if (ok) {
            // Done for new and found entries alike; a new one has no draw frame until this call.
            VectorCache_Touch(e);
            // Vertices already batched belong to the old world matrix and have to go out before it
            // changes.
            Graphics::Flush();
            float world[16], combined[16];
            Graphics::GetMatrix(eMatrix_World, world);
            Mul(combined, world, matrix);
            Graphics::SetMatrix(eMatrix_World, combined);
            Graphics::DrawArrayFromVB(ePrimType_TriangleList, e->numVerts, 0, userShader ? 24 : 16,
                                      userShader ? texture : nullptr, e->vb);
            // Later draws expect the world matrix they had before this shape.
            Graphics::SetMatrix(eMatrix_World, world);
            return e->numVerts / 3;
        }
    }

    // Immediate path: the shape's matrix applied here.
    float F[4] = {matrix[0] * aaScale, matrix[1] * aaScale, matrix[4] * aaScale, matrix[5] * aaScale};
    int32_t triangles = 0;
    for (Vector_StyleGroup* g : shape->groups) {
        for (const Vector_SubShape& s : g->subShapes) {
            const int32_t fi = s.header[eSS_FillStyle];
            const int32_t nf = s.header[eSS_NumFillVerts];
            // Applies the 2D part of the matrix to n points. With a scale of 2 and a translation
            // of (10, 20), the point (3, 4) lands on (16, 28).
            auto xform = [&](const std::vector<float>& in, int32_t n, std::vector<float>& out) {
                out.resize(static_cast<size_t>(n) * 2);
                for (int32_t i = 0; i < n; ++i) {
                    const float x = in[2 * i], y = in[2 * i + 1];
                    out[2 * i] = matrix[0] * x + matrix[4] * y + matrix[12];
                    out[2 * i + 1] = matrix[1] * x + matrix[5] * y + matrix[13];
                }
            };
            // Adds the scaled offsets to the positions in g_pos, so xform must have filled it for
            // the same part first.
            auto fringeOf = [&](const std::vector<float>& offsets, int32_t n) {
                g_fringe.resize(static_cast<size_t>(n) * 2);
                for (int32_t i = 0; i < n; ++i) {
                    const float ox = offsets[2 * i], oy = offsets[2 * i + 1];
                    g_fringe[2 * i] = g_pos[2 * i] + F[0] * ox + F[2] * oy;
                    g_fringe[2 * i + 1] = g_pos[2 * i + 1] + F[1] * ox + F[3] * oy;
                }
            };
            // Set when a texture page cannot be fetched. The rest of this style group is then
            // skipped, while the next group still draws.
            bool skipGroup = false;
            if (fi >= 0 && s.header[eSS_NumFillTris] > 0) {
                if (nf > kVectorMaxVerts) {
                    dbg_csol->Output("%s", kVectorTooManyVerts);
                    // Moves on to the next sub-shape, so the line of this one is not drawn either.
                    continue;
                }
                const bool hasOffsets = aa && s.header[eSS_NumFillAAOffsets] > 0;
                if (hasOffsets && s.header[eSS_NumFillAAOffsets] > kVectorMaxVerts) {
                    dbg_csol->Output("%s", kVectorTooManyAAVerts);
                    continue;
                }
                // A fringe needs an offset for every vertex its edges name.
                const bool fringe = hasOffsets && s.header[eSS_NumFillAAOffsets] >= nf;
                // An index past the styles gives null: no fill is drawn, but the line below still
                // is.
                const Vector_FillStyleData* st =
                    fi < static_cast<int32_t>(g->fillStyles.size()) ? g->fillStyles[fi] : nullptr;
                xform(s.fillVerts, nf, g_pos);
                if (fringe) fringeOf(s.fillAAOffsets, nf);
                const bool stride24 = userShader;
                if (st != nullptr && st->type == eVectorFill_Solid) {
                    g_work.clear();
                    AddPart(s.fillAAEdges, s.fillTris, g_pos.data(), fringe ? g_fringe.data() : nullptr, nullptr,
                            Transform(static_cast<const Vector_SolidFillStyleData*>(st)->colour, m, add), nullptr,
                            nullptr, GR_Depth, uo, vo);
                    // Counted before Emit, which empties the work list.
                    triangles += static_cast<int32_t>(g_work.size() / 3);
                    Emit(stride24, texture);
                } else if (st != nullptr && st->type == eVectorFill_Gradient &&
                           s.header[eSS_NumFillColours] > 0 && static_cast<int32_t>(s.fillColours.size()) >= nf) {
                    g_colours.resize(nf);
                    for (int32_t i = 0; i < nf; ++i) g_colours[i] = Transform(s.fillColours[i], m, add);
                    g_work.clear();
                    AddPart(s.fillAAEdges, s.fillTris, g_pos.data(), fringe ? g_fringe.data() : nullptr,
                            g_colours.data(), 0, nullptr, nullptr, GR_Depth, uo, vo);
                    triangles += static_cast<int32_t>(g_work.size() / 3);
                    Emit(stride24, texture);
                } else if (st != nullptr && (st->type == eVectorFill_Gradient || st->type == eVectorFill_Bitmap)) {
                    // Textured: texture coordinates from the fill matrix.
                    void* tex = nullptr;
                    float map[16];
                    bool bitmapEntry = false;
                    const ZZTPageEntry* entry = nullptr;
                    float tw = 1, th = 1, bw = 1, bh = 1;
                    uint32_t address = 1;
                    if (st->type == eVectorFill_Gradient) {
                        const auto* gr = static_cast<const Vector_GradientFillStyleData*>(st);
                        // The gradient's own matrix applies first, then the base that turns
                        // gradient space into the range 0 to 1.
                        Mul(map, gr->matrix, gradBase);
                        // A negative index means the gradient has its own texture, whose
                        // coordinates already run from 0 to 1. Otherwise it lies on a texture page
                        // and the map must be narrowed to its rectangle.
                        if (gr->tpeIndex < 0) {
                            tex = gr->texture;
                        } else {
                            entry = gr->tpeIndex < m_numTPE && m_ppTPE != nullptr ? m_ppTPE[gr->tpeIndex] : nullptr;
                            RTexture* t = entry != nullptr ? GR_Texture_Get(entry->texture, false, false, false, true)
                                                           : nullptr;
                            if (t == nullptr || t->texture == nullptr) {
                                skipGroup = true;
                            } else {
                                tex = t->texture;
                                tw = t->width, th = t->height;
                                float sc[16], tr[16];
                                Identity(sc);
                                Identity(tr);
                                // Spans one texel less than the entry's width. For x 32 and w 65
                                // on a page 256 wide, 0 maps to 0.125 and 1 maps to 64 / 256 +
                                // 0.125 = 0.375.
                                sc[0] = (entry->w - 1) / tw;
                                sc[5] = (entry->h - 1) / th;
                                tr[12] = entry->x / tw;
                                tr[13] = entry->y / th;
                                // The scale has to come before the offset, or the entry's position
                                // on the page would be scaled as well.
                                Mul(map, map, sc);
                                Mul(map, map, tr);
                            }
                        }
                    } else {
                        const auto* bf = static_cast<const Vector_BitmapFillStyleData*>(st);
                        std::memcpy(map, bf->matrix, sizeof map);
                        // Kinds 0 and 2 give address mode 0; other values, such as 1 or 3, give 1.
                        address = (bf->kind & ~2) != 0 ? 1u : 0u;
                        auto** chars = static_cast<SWF_Character**>(m_pSWFObjects);
                        // Both the index and the table are checked before the lookup. Without a
                        // usable bitmap the texture stays null, and the fill is left out while the
                        // line is still drawn.
                        const SWF_Character* ch = bf->charIndex >= 0 && bf->charIndex < m_numSWFObjects && chars != nullptr
                                                      ? chars[bf->charIndex]
                                                      : nullptr;
                        // The cast to a bitmap is valid only for characters of type 2, so others
                        // are treated as missing.
                        const auto* bmp = ch != nullptr && ch->type == 2 ? static_cast<const SWF_Bitmap*>(ch) : nullptr;
                        if (bmp != nullptr && bmp->tpeIndex >= 0) {
                            entry = bmp->tpeIndex < m_numTPE && m_ppTPE != nullptr ? m_ppTPE[bmp->tpeIndex] : nullptr;
                            RTexture* t = entry != nullptr ? GR_Texture_Get(entry->texture, false, false, false, true)
                                                           : nullptr;
                            if (t == nullptr || t->texture == nullptr) {
                                skipGroup = true;
                            } else {
                                tex = t->texture;
                                tw = t->width, th = t->height;
                                bitmapEntry = true;
                            }
                        } else if (bmp != nullptr && bmp->texture != nullptr) {
                            tex = bmp->texture;
                            // At least 1, because the coordinates are divided by these sizes.
                            bw = static_cast<float>(std::max(bmp->width, 1));
                            bh = static_cast<float>(std::max(bmp->height, 1));
                        }
                    }
                    // Leaves the sub-shape loop, not just this fill.
                    if (skipGroup) break;
                    if (tex != nullptr) {
                        // Maps a shape-space point to texture coordinates. A bitmap on a page is
                        // scaled from its original size to the size stored there, then offset and
                        // divided by the page size; a bitmap with its own texture is divided by
                        // its size in pixels; a gradient is already normalised by its matrix.
                        auto uvOf = [&](float x, float y, float* out) {
                            const float bx = map[0] * x + map[4] * y + map[12];
                            const float by = map[1] * x + map[5] * y + map[13];
                            if (bitmapEntry) {
                                const float fw = std::max<float>(entry->originalWidth, 1);
                                const float fh = std::max<float>(entry->originalHeight, 1);
                                // With an original width of 100 stored as 50 at x 10 on a page 200
                                // wide, bx of 40 gives (10 + 20) / 200 = 0.15.
                                out[0] = (entry->x + bx * entry->w / fw) / tw;
                                out[1] = (entry->y + by * entry->h / fh) / th;
                            } else if (st->type == eVectorFill_Bitmap) {
                                out[0] = bx / bw;
                                out[1] = by / bh;
                            } else {
                                out[0] = bx;
                                out[1] = by;
                            }
                        };
                        g_uv.resize(static_cast<size_t>(nf) * 2);
                        g_fringeUV.resize(static_cast<size_t>(nf) * 2);
                        for (int32_t i = 0; i < nf; ++i) {
                            // Coordinates come from the untransformed vertices, so the fill stays
                            // fixed to the shape however the sprite is placed. Fringe vertices use
                            // their own offset position, which continues the texture into the
                            // fringe.
                            uvOf(s.fillVerts[2 * i], s.fillVerts[2 * i + 1], &g_uv[2 * i]);
                            if (fringe)
                                uvOf(s.fillVerts[2 * i] + s.fillAAOffsets[2 * i] * aaScale,
                                     s.fillVerts[2 * i + 1] + s.fillAAOffsets[2 * i + 1] * aaScale,
                                     &g_fringeUV[2 * i]);
                        }
                        // Changed here and not put back in this method; DrawVector holds a
                        // VectorStateSave that restores both modes when it returns.
                        g_States.SetSamplerState(0, eSS_AddressU, address);
                        g_States.SetSamplerState(0, eSS_AddressV, address);
                        g_work.clear();
                        AddPart(s.fillAAEdges, s.fillTris, g_pos.data(), fringe ? g_fringe.data() : nullptr,
                                nullptr, TexturedColour(m, add), g_uv.data(), g_fringeUV.data(), GR_Depth, 0, 0);
                        triangles += static_cast<int32_t>(g_work.size() / 3);
                        // Uses the 24-byte format even without a user shader, because the texture
                        // coordinates are needed.
                        Emit(true, tex);
                    }
                }
            }
            // The line comes after the fill of the same sub-shape, so it is drawn on top of it.
            const int32_t li = s.header[eSS_LineStyle];
            if (li >= 0 && li < static_cast<int32_t>(g->lineColours.size()) && s.header[eSS_NumLineTris] > 0) {
                // At most the work buffers' vertices; triangles naming more are dropped.
                const int32_t nl = std::min(s.header[eSS_NumLineVerts], kVectorMaxVerts);
                const int32_t no = std::min(s.header[eSS_NumLineAAOffsets], kVectorMaxVerts);
                const bool fringe = aa && no > 0 && no >= nl;
                xform(s.lineVerts, nl, g_pos);
                if (fringe) fringeOf(s.lineAAOffsets, nl);
                std::vector<uint16_t> tris;
                const std::vector<uint16_t>* lt = &s.lineTris;
                if (nl < s.header[eSS_NumLineVerts]) {
                    // Runs only when the vertex count was cut. Triangles that name an index of nl
                    // or above would read past the transformed positions, so they are left out
                    // whole.
                    for (size_t t = 0; t + 2 < s.lineTris.size(); t += 3)
                        if (s.lineTris[t] < nl && s.lineTris[t + 1] < nl && s.lineTris[t + 2] < nl)
                            tris.insert(tris.end(), {s.lineTris[t], s.lineTris[t + 1], s.lineTris[t + 2]});
                    lt = &tris;
                }
                g_work.clear();
                AddPart(fringe ? s.lineAAEdges : std::vector<uint16_t>{}, *lt, g_pos.data(),
                        fringe ? g_fringe.data() : nullptr, nullptr, Transform(g->lineColours[li], m, add), nullptr,
                        nullptr, GR_Depth, uo, vo);
                triangles += static_cast<int32_t>(g_work.size() / 3);
                Emit(userShader, texture);
            }
        }
    }
    return triangles;
}

// Returns the length in shape units that covers about one pixel, times the extra factor. The
// shape's origin and the ends of its two unit axes are projected to the screen, and the longer
// axis decides, so a fringe of this width does not exceed a pixel along either axis at an extra of
// 1.
float VectorAAScale(const float* matrix, float extra) {
    float world[16], view[16], proj[16], wvp[16], full[16];
    Graphics::GetMatrix(eMatrix_World, world);
    Graphics::GetMatrix(eMatrix_View, view);
    Graphics::GetMatrix(eMatrix_Projection, proj);
    Mul(wvp, world, view);
    Mul(wvp, wvp, proj);
    Mul(full, matrix, wvp);
    float pts[3][2];
    const float in[3][2] = {{0, 0}, {1, 0}, {0, 1}};
    for (int i = 0; i < 3; ++i) {
        const float x = in[i][0], y = in[i][1], z = GR_Depth;
        const float px = x * full[0] + y * full[4] + z * full[8] + full[12];
        const float py = x * full[1] + y * full[5] + z * full[9] + full[13];
        float pw = x * full[3] + y * full[7] + z * full[11] + full[15];
        // Avoids a division by zero for a point with no w.
        if (pw == 0) pw = 1;
        pts[i][0] = px / pw * static_cast<float>(g_ViewPortW);
        pts[i][1] = py / pw * static_cast<float>(g_ViewPortH);
    }
    const float d1 = std::hypot(pts[1][0] - pts[0][0], pts[1][1] - pts[0][1]);
    const float d2 = std::hypot(pts[2][0] - pts[0][0], pts[2][1] - pts[0][1]);
    // Projected coordinates run from -1 to 1 across the viewport, so half the scaled length is the
    // length in pixels. An axis spanning 0.01 in a viewport 800 wide measures 4 pixels, which
    // gives a scale of 0.25.
    const float d = 0.5f * std::max(d1, d2);
    // A shape flattened to nothing has no pixel size; 1 stands in for it.
    return (d > 0 ? 1.0f / d : 1.0f) * extra;
}

// Picks the texture and the fixed coordinates given to untextured vertices when a user shader is
// active: the top left corner of the sprite's first page entry. The outputs are null and 0 when
// nothing is found.
void VectorPageContext(const CSprite* s, void** texture, float* uo, float* vo, bool whiteFallback) {
    *texture = nullptr;
    *uo = *vo = 0;
    if (s->m_ppTPE != nullptr && s->m_numTPE > 0) {
        const ZZTPageEntry* e = s->m_ppTPE[0];
        RTexture* t = e != nullptr ? GR_Texture_Get(e->texture, false, false, false, true) : nullptr;
        if (t != nullptr && t->texture != nullptr && t->width > 0 && t->height > 0) {
            *texture = t->texture;
            *uo = e->x / static_cast<float>(t->width);
            *vo = e->y / static_cast<float>(t->height);
        }
        // A sprite with page entries does not get the white fallback, even when its page could not
        // be fetched.
        return;
    }
    if (whiteFallback) *texture = g_SolidWhiteTexturePtr;
}

// Entry for vector sprites: works out the fringe scale for the current matrices and draws with a
// neutral colour transform, leaving the tint to the colour argument.
int32_t CSprite::DrawVectorShape(Vector_Shape* shape, const float* matrix, const float* gradBase, uint32_t colour,
                                 bool aa) {
    const float scale = aa ? VectorAAScale(matrix, g_SVG_AA_extrascale) : 1.0f;
    // 256 is the neutral multiplier, since products are shifted right by 8.
    static const int32_t kMul[4] = {256, 256, 256, 256}, kAdd[4] = {0, 0, 0, 0};
    void* texture;
    float uo, vo;
    VectorPageContext(this, &texture, &uo, &vo, true);
    // The format with texture coordinates is used only when there is also a texture to bind.
    const bool userShader = g_ActiveUserShader != nullptr && texture != nullptr;
    return DrawVectorShape(shape, matrix, scale, aa, userShader, gradBase, colour, kMul, kAdd, texture, uo, vo);
}

void VectorMul(float* out, const float* a, const float* b) { Mul(out, a, b); }

// Saves the states at construction and writes them back in the destructor, so the object must live
// in the scope that changes them. Early returns restore them as well.
VectorStateSave::VectorStateSave() {
    u = g_States.GetSamplerState(0, eSS_AddressU);
    v = g_States.GetSamplerState(0, eSS_AddressV);
    for (int i = 0; i < 6; ++i) rs[i] = g_States.GetRenderState(kStates[i]);
}
VectorStateSave::~VectorStateSave() {
    g_States.SetSamplerState(0, eSS_AddressU, u);
    g_States.SetSamplerState(0, eSS_AddressV, v);
    for (int i = 0; i < 6; ++i) g_States.SetRenderState(kStates[i], rs[i]);
}

// Moves the origin to zero, scales, rotates, then moves to the draw position; the order matters
// because scale and rotation act around zero. With origin (10, 10), scale 2, position (100, 50)
// and no rotation, the point (15, 10) lands on (110, 50).
void VectorRootMatrix(float* out, float ox, float oy, float x, float y, float xs, float ys, float angle) {
    float t[16], sc[16], rot[16], t2[16];
    Identity(t);
    t[12] = -ox, t[13] = -oy;
    Identity(sc);
    sc[0] = xs, sc[5] = ys;
    zzMatrix r;
    zzMatrix::SetZRotation(&r, angle);
    std::memcpy(rot, r.m, sizeof rot);
    Identity(t2);
    t2[12] = x, t2[13] = y;
    Mul(out, t, sc);
    Mul(out, out, rot);
    Mul(out, out, t2);
}

// Maps gradient coordinates from -16384 to 16384 onto 0 to 1: 16384 / 32768 + 0.5 = 1.
void VectorGradientBase(float* out) {
    Identity(out);
    out[0] = out[5] = 1.0f / 32768.0f;
    out[12] = out[13] = 0.5f;
}

uint32_t VectorColourWord(uint32_t colour, float alpha) {
    const float a = std::trunc(alpha * 255.0f);
    // The range is checked before the cast, and the negated test also turns NaN into 0. An alpha
    // of 0.5 gives 127. The top byte of the incoming colour is replaced.
    const int32_t ai = !(a > 0) ? 0 : a >= 255 ? 255 : static_cast<int32_t>(a);
    return (static_cast<uint32_t>(ai) << 24) | (colour & 0xFFFFFF);
}

void CSprite::DrawVector(int32_t frame, float ox, float oy, float x, float y, float xs, float ys, float angle,
                         uint32_t colour, float alpha) {
    if (m_ppVectorShapes == nullptr || m_pFrameToShape == nullptr || m_numb < 1) return;
    // Must stay alive until the shape is drawn, because textured fills change the sampler states.
    VectorStateSave saved;
    float root[16], grad[16];
    VectorRootMatrix(root, ox, oy, x, y, xs, ys, angle);
    VectorGradientBase(grad);
    // The remainder of a negative number is negative in C++, so the count is added before a second
    // remainder: frame -1 of 4 becomes 3.
    const int32_t index = ((frame % m_numb) + m_numb) % m_numb;
    const int32_t shape = m_pFrameToShape[index];
    // The frame table is only a mapping, so its value is checked against the number of shapes
    // before use.
    if (shape < 0 || shape >= m_numVectorShapes) return;
    DrawVectorShape(static_cast<Vector_Shape*>(m_ppVectorShapes[shape]), root, grad, VectorColourWord(colour, alpha),
                    g_SVG_AA);
}

// Draws around the sprite's own origin and chooses the renderer by kind; sprites of other kinds
// draw nothing.
void VectorKind_Draw(CSprite* s, int32_t index, float x, float y, float xs, float ys, float angle, uint32_t colour,
                     float alpha) {
    const auto ox = static_cast<float>(s->m_xOrigin), oy = static_cast<float>(s->m_yOrigin);
    if (s->m_kind == eSpriteKind_SWF) s->DrawSWF(index, ox, oy, x, y, xs, ys, angle, colour, alpha);
    else if (s->m_kind == eSpriteKind_Vector) s->DrawVector(index, ox, oy, x, y, xs, ys, angle, colour, alpha);
}

namespace {

// Whole frames repeated over the region from where the sprite would be drawn at (x, y).
template <typename DrawOne>
void DrawTiledGrid(const CSprite* s, float x, float y, float xs, float ys, bool across, bool down, float L, float T,
                   float RW, float RH, DrawOne draw) {
    if (xs == 0 || ys == 0) return;
    // Tile size in drawn units, positive even for a mirrored sprite.
    const float W = std::fabs(xs) * static_cast<float>(s->m_width);
    const float H = std::fabs(ys) * static_cast<float>(s->m_height);
    float ox = static_cast<float>(s->m_xOrigin) * xs;
    // A negative scale puts the origin offset on the other side; adding one tile brings it back
    // inside the tile.
    if (ox < 0) ox += W;
    float oy = static_cast<float>(s->m_yOrigin) * ys;
    if (oy < 0) oy += H;
    float dx = x - (across ? L : 0) - ox;
    // Reduces the offset to one tile. The second remainder handles negative values: with W of 32,
    // -10 becomes 22.
    if (W > 0 && !(dx >= 0 && dx < W)) dx = std::fmod(W + std::fmod(dx, W), W);
    float dy = y - (down ? T : 0) - oy;
    if (H > 0 && !(dy >= 0 && dy < H)) dy = std::fmod(H + std::fmod(dy, H), H);
    // Steps back one tile unless the offset is 0, so the first column starts at or before the left
    // edge. With x 100, W 32 and no origin or left edge, dx is 4 and the first tile starts at -28.
    const float sx = dx > 0 ? dx - W : dx;
    const float sy = dy > 0 ? dy - H : dy;
    // A tile of no size would never cover the region.
    if (across && !(W > 0)) return;
    if (down && !(H > 0)) return;
    // The extra tile makes up for that step back: a region 100 wide with tiles of 32 gets 4 + 1 =
    // 5 columns, reaching from -28 to 132.
    const double cols = across ? std::ceil(RW / W) + 1 : 1;
    const double rows = down ? std::ceil(RH / H) + 1 : 1;
    // The negated tests also reject NaN, and the cap of a million tiles keeps the casts below in
    // range.
    if (!(cols >= 1) || !(rows >= 1) || cols * rows > 1e6) return;
    // An axis that is not tiled keeps the given position, as the bitmap tiling
    // does; shifting it by a whole tile would move the sprite off its place.
    for (int32_t i = 0; i < static_cast<int32_t>(rows); ++i)
        for (int32_t j = 0; j < static_cast<int32_t>(cols); ++j)
            draw(across ? L + ox + sx + static_cast<float>(j) * W : x,
                 down ? T + oy + sy + static_cast<float>(i) * H : y);
}

}  // namespace

// The grid hands over the position of the sprite's origin for each tile, so the origin is passed
// on unscaled and the root matrix scales it. Tiles are not rotated.
void CSprite::DrawSWFTiled(int32_t frame, float x, float y, float xscale, float yscale, bool across, bool down,
                           float left, float top, float width, float height, uint32_t colour, float alpha) {
    DrawTiledGrid(this, x, y, xscale, yscale, across, down, left, top, width, height, [&](float px, float py) {
        DrawSWF(frame, static_cast<float>(m_xOrigin), static_cast<float>(m_yOrigin), px, py, xscale, yscale, 0,
                colour, alpha);
    });
}

// Each tile is a full DrawVector call, so it wraps the frame number and saves and restores the
// render states by itself.
void CSprite::DrawVectorTiled(int32_t frame, float x, float y, float xscale, float yscale, bool across, bool down,
                              float left, float top, float width, float height, uint32_t colour, float alpha) {
    DrawTiledGrid(this, x, y, xscale, yscale, across, down, left, top, width, height, [&](float px, float py) {
        DrawVector(frame, static_cast<float>(m_xOrigin), static_cast<float>(m_yOrigin), px, py, xscale, yscale, 0,
                   colour, alpha);
    });
}
