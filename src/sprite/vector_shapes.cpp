// Reading shape records and the blocks' words, and releasing shapes.
#include "sprite/vector_shapes.h"

#include "texture/texture_table.h"

#include <cstring>

// Turns packed little-endian words into a tree of shape, style groups, fill styles and sub-shapes,
// and frees that tree again. ReadVectorShape moves one VectorBlockReader from front to back: the
// bounds, then for each group its three counts, fill styles, line colours and sub-shapes. The
// helpers share the reader's failure flag, which no method here clears, so they can read several
// words in a row and test it once afterwards. Ownership runs from shape to groups to fill styles,
// so deleting a half-read shape also releases what was already attached to it.
const char* const kVectorTooManyVerts = "SWF/Vector subshape has too many verts!!\n";
const char* const kVectorTooManyAAVerts = "SWF/Vector subshape has too many aa verts!!\n";

int32_t VectorBlockReader::I32() {
    // After a failure the position no longer moves and later reads give 0, so a loop already under
    // way ends with zeros instead of stray data.
    if (!m_ok || m_end - m_at < 4) {
        m_ok = false;
        return 0;
    }
    int32_t v;
    std::memcpy(&v, m_at, 4);
    m_at += 4;
    return v;
}

float VectorBlockReader::F32() {
    const int32_t bits = I32();
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

const uint8_t* VectorBlockReader::Bytes(int64_t n) {
    // Rounds up to whole words: n = 5 takes 8 bytes, n = 8 takes 8. The test below uses the padded
    // size, so the padding must be present too.
    const int64_t padded = (n + 3) & ~int64_t{3};
    if (!m_ok || n < 0 || padded > m_end - m_at) {
        m_ok = false;
        return nullptr;
    }
    const uint8_t* p = m_at;
    m_at += padded;
    return p;
}

int32_t VectorBlockReader::Count(int32_t words) {
    const int32_t n = I32();
    if (!m_ok) return 0;
    // The product is formed in 64 bits so that a large count cannot wrap round and pass. With 20
    // bytes left and two words an element, a count of 2 (16 bytes) passes and 3 (24 bytes) fails.
    if (n < 0 || static_cast<uint64_t>(n) * static_cast<uint64_t>(words) * 4 > Left()) {
        m_ok = false;
        return 0;
    }
    return n;
}

// The arguments come row by row from x' = a*x + c*y + tx and y' = b*x + d*y + ty; with row vectors
// the translation therefore lands in elements 12 and 13.
void VectorMatrixFrom6(float out[16], float a, float c, float tx, float b, float d, float ty) {
    std::memset(out, 0, sizeof(float) * 16);
    out[0] = a;
    out[4] = c;
    out[12] = tx;
    out[1] = b;
    out[5] = d;
    out[13] = ty;
    out[10] = out[15] = 1.0f;
}

Vector_GradientFillStyleData::~Vector_GradientFillStyleData() {
    delete[] records;
    // -1 marks a gradient that has no texture; 0 is a valid id and is freed.
    if (textureId >= 0) GR_Texture_Free(textureId);
}

SWF_Bitmap::~SWF_Bitmap() {
    if (textureId >= 0) GR_Texture_Free(textureId);
}

Vector_StyleGroup::~Vector_StyleGroup() {
    // Entries may be null, which delete accepts. The virtual destructor lets a gradient release
    // its records and texture here.
    for (Vector_FillStyleData* s : fillStyles) delete s;
}

Vector_Shape::~Vector_Shape() {
    // Runs while the groups still exist; they are deleted just after.
    FreeCache();
    for (Vector_StyleGroup* g : groups) delete g;
}

namespace {

void ReadMatrix(VectorBlockReader& r, float out[16]) {
    float m[6];
    for (float& f : m) f = r.F32();
    VectorMatrixFrom6(out, m[0], m[1], m[2], m[3], m[4], m[5]);
}

Vector_FillStyleData* ReadFillStyle(VectorBlockReader& r, int32_t version, bool vectorSprite,
                                    const std::vector<SWF_Character*>* before) {
    const int32_t type = r.I32();
    switch (type) {
        case eVectorFill_Solid: {
            auto* s = new Vector_SolidFillStyleData();
            s->colour = r.U32();
            return s;
        }
        case eVectorFill_Gradient: {
            auto* g = new Vector_GradientFillStyleData();
            g->kind = r.I32();
            // The word is present only under this condition. Reading it regardless would shift the
            // matrix and all that follows by one word.
            g->tpeIndex = vectorSprite || version >= 8 ? r.I32() : -1;
            ReadMatrix(r, g->matrix);
            r.Skip(3);
            g->numRecords = r.Count(2);
            if (g->numRecords > 0) {
                g->records = new Vector_GradientRecord[g->numRecords];
                for (int32_t i = 0; i < g->numRecords; ++i) {
                    g->records[i].ratio = r.I32();
                    g->records[i].colour = r.U32();
                }
            }
            return g;
        }
        case eVectorFill_Bitmap: {
            auto* b = new Vector_BitmapFillStyleData();
            b->kind = r.I32();
            b->bitmapId = r.I32();
            ReadMatrix(r, b->matrix);
            r.Skip(3);
            // Resolved against the characters before this one, by id alone.
            if (!vectorSprite && before != nullptr)
                for (size_t i = 0; i < before->size(); ++i)
                    if ((*before)[i] != nullptr && (*before)[i]->id == b->bitmapId) {
                        // The first match wins when ids repeat; without a match charIndex stays
                        // -1.
                        b->charIndex = static_cast<int32_t>(i);
                        break;
                    }
            return b;
        }
        // Only the type word has been consumed. The caller stores the null, so the styles after it
        // keep their positions in the list.
        default: return nullptr;
    }
}

template <typename T>
bool ReadIndices(VectorBlockReader& r, std::vector<uint16_t>& out, int32_t count, int32_t per, T limit) {
    out.resize(static_cast<size_t>(count) * per);
    for (uint16_t& i : out) {
        // Read as unsigned, so a negative word becomes a huge value and fails the same test. With
        // a limit of 0 no index passes.
        const uint32_t v = r.U32();
        // An index that names no vertex would be read past the arrays.
        if (v >= static_cast<uint32_t>(limit)) {
            r.Fail();
            return false;
        }
        i = static_cast<uint16_t>(v);
    }
    return r.Ok();
}

void ReadFloats(VectorBlockReader& r, std::vector<float>& out, int32_t count) {
    out.resize(static_cast<size_t>(count) * 2);
    for (float& f : out) f = r.F32();
}

bool ReadSubShape(VectorBlockReader& r, int32_t version, bool vectorSprite, Vector_SubShape& s) {
    // Shorter headers lack the trailing counts, which stay 0 from the initialiser: 9 words end at
    // the line triangles, 11 add the fill fringe and 13 the line fringe.
    const int32_t words = vectorSprite || version >= 6 ? 13 : version >= 5 ? 11 : 9;
    for (int32_t i = 0; i < words; ++i) s.header[i] = r.I32();
    if (!r.Ok()) return false;
    // A coarse cap ahead of the resizes below: an element takes at least four bytes, so a count
    // above the bytes left cannot be genuine. Exact shortages are caught by the reads themselves.
    for (int32_t i = eSS_NumFillVerts; i < words; ++i)
        if (s.header[i] < 0 || (i != eSS_FillStyle && s.header[i] > static_cast<int64_t>(r.Left()))) {
            r.Fail();
            return false;
        }
    const int32_t* h = s.header;
    ReadFloats(r, s.fillVerts, r.Ok() ? h[eSS_NumFillVerts] : 0);
    if (h[eSS_NumFillColours] > static_cast<int64_t>(r.Left()) / 4) return r.Fail(), false;
    s.fillColours.resize(h[eSS_NumFillColours]);
    for (uint32_t& c : s.fillColours) c = r.U32();
    s.indexPairs.resize(static_cast<size_t>(h[eSS_NumIndexPairs]) * 2);
    for (uint16_t& i : s.indexPairs) i = static_cast<uint16_t>(r.U32());
    if (!r.Ok()) return false;
    // Fill triangles and fill fringe edges index the fill vertices; their line counterparts index
    // the line vertices, so each call passes the matching count as its limit.
    if (!ReadIndices(r, s.fillTris, h[eSS_NumFillTris], 3, h[eSS_NumFillVerts])) return false;
    ReadFloats(r, s.lineVerts, h[eSS_NumLineVerts]);
    if (!ReadIndices(r, s.lineTris, h[eSS_NumLineTris], 3, h[eSS_NumLineVerts])) return false;
    if (!ReadIndices(r, s.fillAAEdges, h[eSS_NumFillAAEdges], 2, h[eSS_NumFillVerts])) return false;
    ReadFloats(r, s.fillAAOffsets, h[eSS_NumFillAAOffsets]);
    if (!ReadIndices(r, s.lineAAEdges, h[eSS_NumLineAAEdges], 2, h[eSS_NumLineVerts])) return false;
    ReadFloats(r, s.lineAAOffsets, h[eSS_NumLineAAOffsets]);
    return r.Ok();
}

}  // namespace

Vector_Shape* ReadVectorShape(VectorBlockReader& r, int32_t version, bool vectorSprite,
                              const std::vector<SWF_Character*>* before) {
    auto* shape = new Vector_Shape();
    if (vectorSprite) r.Skip(1);
    for (float& b : shape->bounds) b = r.F32();
    // A group is at least three words.
    shape->numGroups = r.Count(3);
    for (int32_t gi = 0; gi < shape->numGroups && r.Ok(); ++gi) {
        auto* g = new Vector_StyleGroup();
        // Attached before it is filled, so that deleting the shape after a failure frees this
        // group as well.
        shape->groups.push_back(g);
        g->numFillStyles = r.Count(1);
        g->numLineStyles = r.Count(1);
        g->numSubShapes = r.Count(9);
        for (int32_t i = 0; i < g->numFillStyles && r.Ok(); ++i)
            g->fillStyles.push_back(ReadFillStyle(r, version, vectorSprite, before));
        for (int32_t i = 0; i < g->numLineStyles && r.Ok(); ++i) g->lineColours.push_back(r.U32());
        if (!r.Ok()) break;
        g->subShapes.resize(g->numSubShapes);
        // The break leaves just this loop, but ReadSubShape returns false only with the reader
        // failed, and that ends the group loop too.
        for (Vector_SubShape& s : g->subShapes)
            if (!ReadSubShape(r, version, vectorSprite, s)) break;
    }
    if (!r.Ok()) {
        delete shape;
        return nullptr;
    }
    return shape;
}
