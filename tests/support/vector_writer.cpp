/*
 * Serialises shapes, SWF timeline blocks and vector sprite blocks into byte vectors made of
 * little-endian 32-bit words. Both block writers share one shape writer, which uses the version
 * and a flag to decide which optional words appear. Array lengths are written ahead of the arrays,
 * so counts and data must be kept in step. Byte data is padded to whole words, and a helper shape
 * supplies a simple square as input.
 */
#include "vector_writer.h"

#include <cstring>

namespace vqgame {
namespace {

void W(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void I(std::vector<uint8_t>& out, int32_t v) { W(out, static_cast<uint32_t>(v)); }
// Copies the bit pattern through memcpy, so the float is stored exactly and not converted to an
// integer.
void F(std::vector<uint8_t>& out, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    W(out, v);
}
// Pads with zeros until the whole output is a multiple of four, which keeps later words aligned.
// Callers write the unpadded length beforehand: 5 bytes are stored as length 5, the data and three
// zeros.
void Bytes(std::vector<uint8_t>& out, const std::vector<uint8_t>& b) {
    out.insert(out.end(), b.begin(), b.end());
    while (out.size() % 4 != 0) out.push_back(0);
}
void Masks(std::vector<uint8_t>& out, int32_t w, int32_t h, const std::vector<std::vector<uint8_t>>& masks) {
    I(out, static_cast<int32_t>(masks.size()));
    I(out, w);
    I(out, h);
    for (const auto& m : masks) {
        I(out, static_cast<int32_t>(m.size()));
        Bytes(out, m);
    }
}

}  // namespace

// For a vector block the version has no effect, because each version test here is also met by the
// flag.
void WriteVecShape(std::vector<uint8_t>& out, const VecShape& shape, int32_t version, bool vectorBlock) {
    if (vectorBlock) I(out, 0);
    for (float b : shape.bounds) F(out, b);
    I(out, static_cast<int32_t>(shape.groups.size()));
    for (const VecGroup& g : shape.groups) {
        I(out, static_cast<int32_t>(g.fills.size()));
        I(out, static_cast<int32_t>(g.lines.size()));
        I(out, static_cast<int32_t>(g.subShapes.size()));
        for (const VecFill& f : g.fills) {
            I(out, f.type);
            if (f.type == 1) {
                W(out, f.colour);
            } else if (f.type == 2) {
                I(out, f.kind);
                // The extra word exists only in gradients of these forms; writing it for an older
                // SWF version would shift the matrix and all that follows.
                if (vectorBlock || version >= 8) I(out, f.tpeIndex);
                for (float m : f.matrix) F(out, m);
                for (int i = 0; i < 3; ++i) I(out, 0);
                I(out, static_cast<int32_t>(f.records.size()));
                for (const auto& [ratio, colour] : f.records) {
                    I(out, ratio);
                    W(out, colour);
                }
            } else if (f.type == 3) {
                I(out, f.kind);
                I(out, f.bitmapId);
                for (float m : f.matrix) F(out, m);
                for (int i = 0; i < 3; ++i) I(out, 0);
            }
        }
        for (uint32_t c : g.lines) W(out, c);
        // Sets how many header words are written: 9 up to version 4, 11 for version 5, and 13 from
        // version 6 and for vector blocks.
        const int words = vectorBlock || version >= 6 ? 13 : version >= 5 ? 11 : 9;
        for (const VecSubShape& s : g.subShapes) {
            // Counts are in elements, not array entries: a square with 8 vertex floats and 6
            // indices has 4 vertices and 2 triangles. Coordinate, edge and offset arrays therefore
            // need even lengths, and triangle arrays multiples of three.
            const int32_t header[13] = {0,
                                        s.fillStyle,
                                        s.lineStyle,
                                        static_cast<int32_t>(s.fillVerts.size() / 2),
                                        static_cast<int32_t>(s.fillColours.size()),
                                        0,
                                        static_cast<int32_t>(s.fillTris.size() / 3),
                                        static_cast<int32_t>(s.lineVerts.size() / 2),
                                        static_cast<int32_t>(s.lineTris.size() / 3),
                                        static_cast<int32_t>(s.fillAAEdges.size() / 2),
                                        static_cast<int32_t>(s.fillAAOffsets.size() / 2),
                                        static_cast<int32_t>(s.lineAAEdges.size() / 2),
                                        static_cast<int32_t>(s.lineAAOffsets.size() / 2)};
            for (int i = 0; i < words; ++i) I(out, header[i]);
            for (float v : s.fillVerts) F(out, v);
            for (uint32_t c : s.fillColours) W(out, c);
            for (uint32_t i : s.fillTris) W(out, i);
            for (float v : s.lineVerts) F(out, v);
            for (uint32_t i : s.lineTris) W(out, i);
            // Fringe data is written only if its counts were in the header. Otherwise the extra
            // words would run into the next sub-shape; with a 9-word header any fringe in the spec
            // is left out.
            if (words > 9) {
                for (uint32_t i : s.fillAAEdges) W(out, i);
                for (float v : s.fillAAOffsets) F(out, v);
            }
            if (words > 11) {
                for (uint32_t i : s.lineAAEdges) W(out, i);
                for (float v : s.lineAAOffsets) F(out, v);
            }
        }
    }
}

std::vector<uint8_t> SwfBlockBytes(const SwfBlock& b) {
    std::vector<uint8_t> out;
    const int32_t version = b.version.value_or(4);
    if (b.version) {
        // The top bit of the first word marks that a version word follows, and the rest is the
        // table length. An empty table with version 8 starts 0x80000000, 8. Without a version the
        // length stands alone and the block is laid out as version 4.
        W(out, 0x80000000u | static_cast<uint32_t>(b.jpegTables.size()));
        I(out, *b.version);
    } else {
        I(out, static_cast<int32_t>(b.jpegTables.size()));
    }
    Bytes(out, b.jpegTables);
    I(out, static_cast<int32_t>(b.characters.size()));
    for (const SwfCharacter& c : b.characters) {
        I(out, c.type);
        I(out, c.id);
        // A character of another type consists of just its type and id.
        if (c.type == 1) {
            WriteVecShape(out, c.shape, version, false);
        } else if (c.type == 2) {
            if (version >= 8) {
                for (int i = 0; i < 3; ++i) I(out, 0);
                I(out, c.tpeIndex);
            } else {
                for (int32_t v : {c.bitmapKind, c.width, c.height, static_cast<int32_t>(c.data1.size()),
                                  static_cast<int32_t>(c.data2.size()), static_cast<int32_t>(c.data3.size())})
                    I(out, v);
                // The three parts are joined before padding, with none between them: sizes 3, 2
                // and 0 give 5 bytes and three zeros at the end.
                std::vector<uint8_t> all = c.data1;
                all.insert(all.end(), c.data2.begin(), c.data2.end());
                all.insert(all.end(), c.data3.begin(), c.data3.end());
                Bytes(out, all);
            }
        }
    }
    I(out, 0);
    I(out, static_cast<int32_t>(b.frames.size()));
    for (float v : b.bounds) F(out, v);
    // The mask count and size go here, before the frames, while the mask bytes come after them, so
    // the Masks helper, which writes both together, does not fit.
    I(out, static_cast<int32_t>(b.masks.size()));
    I(out, b.maskWidth);
    I(out, b.maskHeight);
    for (const auto& frame : b.frames) {
        I(out, static_cast<int32_t>(frame.size()));
        for (float v : b.bounds) F(out, v);
        // Each object takes 25 words: 4 for its placement, 8 for mul and add, 4 for bounds, 6 for
        // the matrix and 3 zeros. The bounds of the block are reused for every frame and object.
        for (const SwfObject& o : frame) {
            for (int32_t v : {o.hasCharacter, o.charIndex, o.depth, o.clipDepth}) I(out, v);
            for (int32_t v : o.mul) I(out, v);
            for (int32_t v : o.add) I(out, v);
            for (float v : b.bounds) F(out, v);
            for (float v : o.matrix) F(out, v);
            for (int i = 0; i < 3; ++i) I(out, 0);
        }
    }
    for (const auto& m : b.masks) {
        I(out, static_cast<int32_t>(m.size()));
        Bytes(out, m);
    }
    return out;
}

std::vector<uint8_t> VecBlockBytes(const VecBlock& b) {
    std::vector<uint8_t> out;
    // Below version 4 neither the frame list nor the shape count is written, and the shapes start
    // the block.
    if (b.version >= 4) {
        I(out, static_cast<int32_t>(b.frameShapes.size()));
        for (int32_t i : b.frameShapes) I(out, i);
        I(out, static_cast<int32_t>(b.shapes.size()));
    }
    for (const VecShape& s : b.shapes) WriteVecShape(out, s, b.version, true);
    Masks(out, b.maskWidth, b.maskHeight, b.masks);
    return out;
}

VecShape SolidSquare(float n, uint32_t colour, bool fringe) {
    VecShape shape;
    shape.bounds[0] = 0, shape.bounds[1] = n, shape.bounds[2] = 0, shape.bounds[3] = n;
    VecGroup g;
    VecFill f;
    f.colour = colour;
    g.fills.push_back(f);
    VecSubShape s;
    // The corners run (0,0), (n,0), (n,n), (0,n), and the two triangles share the diagonal from
    // corner 0 to corner 2.
    s.fillVerts = {0, 0, n, 0, n, n, 0, n};
    s.fillTris = {0, 1, 2, 0, 2, 3};
    if (fringe) {
        // Four index pairs go round the outline and close at corner 0. The offsets hold one x, y
        // pair per corner, each pointing diagonally away from the square.
        s.fillAAEdges = {0, 1, 1, 2, 2, 3, 3, 0};
        s.fillAAOffsets = {-1, -1, 1, -1, 1, 1, -1, 1};
    }
    g.subShapes.push_back(s);
    shape.groups.push_back(g);
    return shape;
}

}  // namespace vqgame
