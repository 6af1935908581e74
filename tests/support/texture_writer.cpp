/*
 * Writes texture-page entries and texture records as two chunks, and encodes pixels into the image
 * forms those records can carry. The encoders return plain byte vectors, which a caller stores in
 * a page's data before adding the pages. Records refer to their images by label, and the images
 * follow after all the records. The QOI-style encoder is a single pass over the pixels that tracks
 * the previous pixel and a 64-entry table of earlier ones, and can wrap its result in bzip2.
 */
#include "texture_writer.h"

#include <bzlib.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace vqgame {

void AddTexturePages(GameWriter& writer, const std::vector<TexturePageSpec>& pages,
                     const std::vector<PageEntrySpec>& entries) {
    writer.AddChunk("TPAG", [entries](Blob& b, const std::function<void(const std::string&)>&) {
        b.U32(static_cast<uint32_t>(entries.size()));
        for (size_t i = 0; i < entries.size(); ++i) b.Abs("tpag:" + std::to_string(i));
        for (size_t i = 0; i < entries.size(); ++i) {
            const PageEntrySpec& e = entries[i];
            // An entry is eleven 16-bit values, 22 bytes, so the next one needs two bytes of
            // padding. Aligning before the label makes the offset point at the entry and not at
            // the padding.
            b.Align4();
            b.Label("tpag:" + std::to_string(i));
            for (int16_t v : {e.x, e.y, e.w, e.h, e.xOffset, e.yOffset, e.cropWidth, e.cropHeight, e.originalWidth,
                              e.originalHeight, e.page})
                b.U16(static_cast<uint16_t>(v));
        }
    });
    writer.AddChunk("TXTR", [pages](Blob& b, const std::function<void(const std::string&)>&) {
        b.U32(static_cast<uint32_t>(pages.size()));
        for (size_t i = 0; i < pages.size(); ++i) b.Abs("txtr:" + std::to_string(i));
        for (size_t i = 0; i < pages.size(); ++i) {
            const TexturePageSpec& p = pages[i];
            b.Label("txtr:" + std::to_string(i));
            b.U32(p.flags);
            b.U32(p.mipCount);
            b.U32(static_cast<uint32_t>(p.data.size()));
            b.U32(p.width);
            b.U32(p.height);
            b.U32(p.groupIndex);
            // The condition must match the skip in the image loop below: a page without data gets
            // no ":data" label, so a reference to one would have no target.
            if (p.data.empty())
                b.U32(0);
            else
                b.Abs("txtr:" + std::to_string(i) + ":data");
        }
        for (size_t i = 0; i < pages.size(); ++i) {
            if (pages[i].data.empty()) continue;
            b.Align4();
            b.Label("txtr:" + std::to_string(i) + ":data");
            b.Raw(pages[i].data.data(), pages[i].data.size());
        }
    });
}

namespace {

// Appends v least significant byte first, whatever the host's byte order.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Fits v (a channel difference) in a two's-complement field of `bits` bits.
bool Fits(int d, int bits) { return d >= -(1 << (bits - 1)) && d < (1 << (bits - 1)); }
// Reduces a channel difference modulo 256 to -128..127, so a step across the byte boundary stays
// small: 0 - 255 = -255 becomes 1, and 255 - 0 becomes -1.
int Wrap(int d) {
    d &= 255;
    return d >= 128 ? d - 256 : d;
}

}  // namespace

std::vector<uint8_t> EncodeQOI(const std::vector<uint8_t>& rgba, uint16_t width, uint16_t height, bool packed) {
    // The cast comes before the multiplication so that large sizes are computed in size_t, not
    // int. Surplus bytes are accepted and ignored.
    if (rgba.size() < static_cast<size_t>(width) * height * 4) throw std::invalid_argument("EncodeQOI: short pixels");
    std::vector<uint8_t> ops;
    uint8_t table[64][4] = {};
    // The starting previous pixel is opaque black, so an image that begins with that colour opens
    // with a run. It is not entered in the table, which starts as all zeros.
    uint8_t px[4] = {0, 0, 0, 255};
    const size_t n = static_cast<size_t>(width) * height;
    size_t i = 0;
    while (i < n) {
        const uint8_t* p = &rgba[i * 4];
        if (std::memcmp(p, px, 4) == 0) {
            size_t run = 1;
            while (i + run < n && run < 8224 && std::memcmp(&rgba[(i + run) * 4], px, 4) == 0) ++run;
            // Runs of 1 to 32 fit in one byte, 0x40 to 0x5F. Longer ones store run - 33 in 13 bits
            // over two bytes: 100 gives 67, written 0x60 0x43. The cap of 8224 is 33 + 8191, the
            // largest value those bits hold.
            if (run <= 32) {
                ops.push_back(static_cast<uint8_t>(0x40 | (run - 1)));
            } else {
                const size_t v = run - 33;
                ops.push_back(static_cast<uint8_t>(0x60 | (v >> 8)));
                ops.push_back(static_cast<uint8_t>(v & 255));
            }
            i += run;
            continue;
        }
        // Table slots are chosen by the XOR of the four channels, cut to six bits. A hit is
        // written as the bare slot number, 0x00 to 0x3F, and the table needs no update because the
        // slot already holds this pixel.
        const int index = (p[0] ^ p[1] ^ p[2] ^ p[3]) & 63;
        if (std::memcmp(table[index], p, 4) == 0) {
            ops.push_back(static_cast<uint8_t>(index));
            std::memcpy(px, p, 4);
            ++i;
            continue;
        }
        const int dr = Wrap(p[0] - px[0]), dg = Wrap(p[1] - px[1]), db = Wrap(p[2] - px[2]), da = Wrap(p[3] - px[3]);
        // The forms are tried from shortest to longest. This one packs three differences of -2..1
        // into one byte: red -1, green 0, blue 1 gives 0xB1. Alpha must be unchanged because it
        // has no field here.
        if (da == 0 && Fits(dr, 2) && Fits(dg, 2) && Fits(db, 2)) {
            ops.push_back(static_cast<uint8_t>(0x80 | ((dr & 3) << 4) | ((dg & 3) << 2) | (db & 3)));
        } else if (da == 0 && Fits(dr, 5) && Fits(dg, 4) && Fits(db, 4)) {
            ops.push_back(static_cast<uint8_t>(0xC0 | (dr & 31)));
            ops.push_back(static_cast<uint8_t>(((dg & 15) << 4) | (db & 15)));
        } else if (Fits(dr, 5) && Fits(dg, 5) && Fits(db, 5) && Fits(da, 5)) {
            // Four 5-bit differences, 20 bits in all, are spread over three bytes, so red and blue
            // each straddle a byte boundary.
            ops.push_back(static_cast<uint8_t>(0xE0 | ((dr & 31) >> 1)));
            ops.push_back(static_cast<uint8_t>(((dr & 1) << 7) | ((dg & 31) << 2) | ((db & 31) >> 3)));
            ops.push_back(static_cast<uint8_t>(((db & 7) << 5) | (da & 31)));
        } else {
            // The fallback sets one flag per changed channel, red in bit 3 down to alpha in bit 0,
            // then stores the new values rather than differences. If only alpha changed, the
            // result is 0xF1 and one byte.
            uint8_t b1 = 0xF0;
            for (int c = 0; c < 4; ++c)
                if (p[c] != px[c]) b1 |= static_cast<uint8_t>(1 << (3 - c));
            ops.push_back(b1);
            for (int c = 0; c < 4; ++c)
                if (p[c] != px[c]) ops.push_back(p[c]);
        }
        std::memcpy(px, p, 4);
        std::memcpy(table[index], px, 4);
        ++i;
    }
    std::vector<uint8_t> plain = {'f', 'i', 'o', 'q', static_cast<uint8_t>(width), static_cast<uint8_t>(width >> 8),
                                  static_cast<uint8_t>(height), static_cast<uint8_t>(height >> 8)};
    Put32(plain, static_cast<uint32_t>(ops.size()));
    plain.insert(plain.end(), ops.begin(), ops.end());
    if (!packed) return plain;
    // Leaves more than the one percent plus 600 bytes that bzip2 asks for in the worst case, so
    // incompressible input still fits.
    std::vector<char> out(plain.size() + plain.size() / 100 + 700);
    unsigned int outLength = static_cast<unsigned int>(out.size());
    if (BZ2_bzBuffToBuffCompress(out.data(), &outLength, reinterpret_cast<char*>(plain.data()),
                                 static_cast<unsigned int>(plain.size()), 9, 0, 0) != BZ_OK)
        throw std::runtime_error("EncodeQOI: bzip2 failed");
    std::vector<uint8_t> result = {'2', 'z', 'o', 'q', plain[4], plain[5], plain[6], plain[7]};
    // The length stored is that of the whole plain image including its 12-byte header, not of the
    // compressed bytes.
    Put32(result, static_cast<uint32_t>(plain.size()));
    result.insert(result.end(), out.begin(), out.begin() + outLength);
    return result;
}

// The header takes 16 bytes. The pixels are appended unchanged, so the caller must supply them
// already laid out for the given kind and size.
std::vector<uint8_t> EncodeRAW(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height, uint32_t kind) {
    std::vector<uint8_t> out = {'R', 'A', 'W', ' '};
    Put32(out, width);
    Put32(out, height);
    Put32(out, kind);
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

}  // namespace vqgame
