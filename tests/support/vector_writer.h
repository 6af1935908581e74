// Writers of the SWF-timeline and vector sprite blocks: shapes of style groups
// with fill and line styles and sub-shapes (triangles, fringe edges and
// offsets), timeline frames of placed objects, and run-length masks.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace vqgame {

struct VecFill {
    int32_t type = 1;  // 1 solid, 2 gradient, 3 bitmap, other: only the type word
    uint32_t colour = 0xFFFFFFFF;
    int32_t kind = 0;
    int32_t tpeIndex = -1;  // gradients of version 8 and of vector blocks
    float matrix[6] = {1, 0, 0, 0, 1, 0};  // a, c, tx, b, d, ty
    std::vector<std::pair<int32_t, uint32_t>> records;
    int32_t bitmapId = 0;
};

struct VecSubShape {
    int32_t fillStyle = 0, lineStyle = -1;
    std::vector<float> fillVerts;  // x, y
    std::vector<uint32_t> fillColours;
    std::vector<uint32_t> fillTris;
    std::vector<float> lineVerts;
    std::vector<uint32_t> lineTris;
    std::vector<uint32_t> fillAAEdges;
    std::vector<float> fillAAOffsets;
    std::vector<uint32_t> lineAAEdges;
    std::vector<float> lineAAOffsets;
};

struct VecGroup {
    std::vector<VecFill> fills;
    std::vector<uint32_t> lines;
    std::vector<VecSubShape> subShapes;
};

struct VecShape {
    float bounds[4] = {0, 10, 0, 10};  // x min, x max, y min, y max
    std::vector<VecGroup> groups;
};

// A shape record: SWF blocks of the version (headers of 9, 11 or 13 words),
// or vector blocks (a leading word and every optional word).
void WriteVecShape(std::vector<uint8_t>& out, const VecShape& shape, int32_t version, bool vectorBlock);

struct SwfObject {
    int32_t hasCharacter = 1, charIndex = 0, depth = 1, clipDepth = 0;
    int32_t mul[4] = {256, 256, 256, 256};
    int32_t add[4] = {0, 0, 0, 0};
    float matrix[6] = {1, 0, 0, 0, 1, 0};  // twips
};

struct SwfCharacter {
    int32_t type = 1, id = 1;
    VecShape shape;                // type 1
    int32_t tpeIndex = 0;          // type 2, version 8 and later
    int32_t bitmapKind = 6;        // type 2, earlier versions
    int32_t width = 0, height = 0;
    std::vector<uint8_t> data1, data2, data3;
};

struct SwfBlock {
    // Without a version the first word is the table length alone (version 4).
    std::optional<int32_t> version = 8;
    std::vector<uint8_t> jpegTables;
    std::vector<SwfCharacter> characters;
    float bounds[4] = {0, 200, 0, 200};  // twips
    std::vector<std::vector<SwfObject>> frames{{SwfObject{}}};
    int32_t maskWidth = 0, maskHeight = 0;
    std::vector<std::vector<uint8_t>> masks;  // run-length bytes
};
std::vector<uint8_t> SwfBlockBytes(const SwfBlock& block);

struct VecBlock {
    int32_t version = 4;
    std::vector<int32_t> frameShapes{0};
    std::vector<VecShape> shapes;
    int32_t maskWidth = 0, maskHeight = 0;
    std::vector<std::vector<uint8_t>> masks;
};
std::vector<uint8_t> VecBlockBytes(const VecBlock& block);

// A solid square of side n at the origin in one sub-shape (two triangles),
// with a fringe along its four edges when asked.
VecShape SolidSquare(float n, uint32_t colour, bool fringe = false);

}  // namespace vqgame
