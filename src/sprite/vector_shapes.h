// Pre-triangulated vector shapes shared by SWF-timeline sprites (kind 1) and
// vector sprites (kind 3): style groups, fill styles and sub-shapes with their
// triangles and anti-alias fringes; the timeline of SWF sprites; the reader of
// the little-endian blocks both kinds are stored in; the shape renderer and
// the cache of built vertex buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class VertexBuffer;
struct VectorShapeCacheGroup;
struct VectorShapeCacheEntry;

constexpr float g_SWF_twipscale = 0.05f;
// Vertices and fringe offsets a sub-shape may have to be drawn.
constexpr int32_t kVectorMaxVerts = 65536;

enum eVectorFillType : int32_t { eVectorFill_Solid = 1, eVectorFill_Gradient = 2, eVectorFill_Bitmap = 3 };

struct Vector_FillStyleData {
    explicit Vector_FillStyleData(int32_t t) : type(t) {}
    virtual ~Vector_FillStyleData() = default;
    int32_t type;
};
struct Vector_SolidFillStyleData : Vector_FillStyleData {
    Vector_SolidFillStyleData() : Vector_FillStyleData(eVectorFill_Solid) {}
    uint32_t colour = 0;
};
struct Vector_GradientRecord {
    int32_t ratio;
    uint32_t colour;
};
struct Vector_GradientFillStyleData : Vector_FillStyleData {
    Vector_GradientFillStyleData() : Vector_FillStyleData(eVectorFill_Gradient) {}
    ~Vector_GradientFillStyleData() override;
    int32_t kind = 0;  // 0 linear, 1 radial
    int32_t tpeIndex = -1;
    float matrix[16] = {};
    int32_t numRecords = 0;
    Vector_GradientRecord* records = nullptr;
    int32_t textureId = -1;
    void* texture = nullptr;
};
struct Vector_BitmapFillStyleData : Vector_FillStyleData {
    Vector_BitmapFillStyleData() : Vector_FillStyleData(eVectorFill_Bitmap) {}
    int32_t kind = 0;
    int32_t bitmapId = 0;
    int32_t charIndex = -1;
    float matrix[16] = {};
};

// Header words of a sub-shape.
enum eSubShapeWord : int32_t {
    eSS_Kept = 0,
    eSS_FillStyle,
    eSS_LineStyle,
    eSS_NumFillVerts,
    eSS_NumFillColours,
    eSS_NumIndexPairs,
    eSS_NumFillTris,
    eSS_NumLineVerts,
    eSS_NumLineTris,
    eSS_NumFillAAEdges,
    eSS_NumFillAAOffsets,
    eSS_NumLineAAEdges,
    eSS_NumLineAAOffsets,
    eSS_Words
};

struct Vector_SubShape {
    int32_t header[eSS_Words] = {};
    std::vector<float> fillVerts;        // x, y
    std::vector<uint32_t> fillColours;
    std::vector<uint16_t> indexPairs;
    std::vector<uint16_t> fillTris;      // three a triangle
    std::vector<float> lineVerts;
    std::vector<uint16_t> lineTris;
    std::vector<uint16_t> fillAAEdges;   // two an edge
    std::vector<float> fillAAOffsets;
    std::vector<uint16_t> lineAAEdges;
    std::vector<float> lineAAOffsets;
};

struct Vector_StyleGroup {
    ~Vector_StyleGroup();
    std::vector<Vector_SubShape> subShapes;
    std::vector<Vector_FillStyleData*> fillStyles;  // null for a style of an unknown type
    std::vector<uint32_t> lineColours;
    int32_t numFillStyles = 0, numLineStyles = 0, numSubShapes = 0;
};

struct Vector_Shape {
    ~Vector_Shape();
    // Detaches every cache entry of the shape (they stay in the global list
    // until pruned) and destroys its groups and table.
    void FreeCache();
    std::vector<Vector_StyleGroup*> groups;
    float bounds[4] = {};  // x min, x max, y min, y max
    int32_t numGroups = 0;
    int32_t numTriVerts = 0;
    int32_t numVerts = 0;
    bool needsTexture = false;
    void* cacheTable = nullptr;  // CHashMap of cache groups, made on first cached draw
};

// ---- SWF timeline ----
struct SWF_Character {
    virtual ~SWF_Character() = default;
    int32_t type = 0, id = 0;
};
struct SWF_ShapeCharacter : SWF_Character {
    ~SWF_ShapeCharacter() override { delete shape; }
    Vector_Shape* shape = nullptr;
};
struct SWF_Bitmap : SWF_Character {
    ~SWF_Bitmap() override;
    int32_t textureId = -1;
    void* texture = nullptr;
    int32_t tpeIndex = -1;
    int32_t width = 0, height = 0;
};

struct SWF_TimelineObject {
    int32_t hasCharacter = 0;
    int32_t charIndex = 0;
    int32_t depth = 0;
    int32_t clipDepth = 0;
    int32_t colourMul[4] = {256, 256, 256, 256};
    int32_t colourAdd[4] = {};
    float bounds[4] = {};  // pixels
    float matrix[16] = {};  // translation in twips
};
struct SWF_Frame {
    std::vector<SWF_TimelineObject> objects;
    float bounds[4] = {};
    int32_t numObjects = 0;
};
struct SWF_Timeline {
    std::vector<SWF_Frame> frames;
    int32_t kept = 0;
    float bounds[4] = {};  // pixels
    int32_t numFrames = 0;
};

// ---- reading blocks ----
// Little-endian words read with every read checked against the end; a read
// past it marks the reader failed and answers 0.
class VectorBlockReader {
public:
    VectorBlockReader(const uint8_t* at, const uint8_t* end) : m_at(at), m_end(end) {}
    int32_t I32();
    uint32_t U32() { return static_cast<uint32_t>(I32()); }
    float F32();
    // The next n bytes (padded to 4), or null when they run past the end.
    const uint8_t* Bytes(int64_t n);
    void Skip(int64_t words) { Bytes(words * 4); }
    // A count that is not negative and whose elements of the given words fit
    // in what is left; else the reader fails and 0 is answered.
    int32_t Count(int32_t words);
    bool Ok() const { return m_ok; }
    void Fail() { m_ok = false; }
    size_t Left() const { return static_cast<size_t>(m_end - m_at); }

private:
    const uint8_t* m_at;
    const uint8_t* m_end;
    bool m_ok = true;
};

// Reads a shape record (after its type and id). SWF shapes: the version of
// the block decides the optional words; vector shapes have every word.
// Null when the record is damaged.
Vector_Shape* ReadVectorShape(VectorBlockReader& r, int32_t version, bool vectorSprite,
                              const std::vector<SWF_Character*>* before);
// A 4x4 matrix (row vectors) from a, c, tx, b, d, ty.
void VectorMatrixFrom6(float out[16], float a, float c, float tx, float b, float d, float ty);

// Debug-console messages of a sub-shape too large to draw.
extern const char* const kVectorTooManyVerts;
extern const char* const kVectorTooManyAAVerts;
