/*
 * Lays out sprite records behind a slot table, and turns text rows into mask bits. Offsets are
 * written as label references, so the table and the record heads can point at data placed later.
 * AddSprites interns the names before calling WriteSprites, which only refers to them as "str:"
 * labels; a direct caller must provide those itself.
 */
#include "sprite_writer.h"

namespace vqgame {

void WriteSprites(Blob& b, const std::vector<std::optional<SpriteSpec>>& slots,
                  const std::function<void(const std::string&)>* intern) {
    b.U32(static_cast<uint32_t>(slots.size()));
    for (size_t i = 0; i < slots.size(); ++i) {
        if (slots[i])
            b.Abs("sprt:" + std::to_string(i));
        else
            b.U32(0);
    }
    for (size_t i = 0; i < slots.size(); ++i) {
        if (!slots[i]) continue;
        const SpriteSpec& s = *slots[i];
        const std::string label = "sprt:" + std::to_string(i);
        b.Align4();
        b.Label(label);
        b.Abs("str:" + s.name);
        // The box goes out as left, right, bottom, top, which is not the order the spec declares.
        for (int32_t v : {s.width, s.height, s.bboxLeft, s.bboxRight, s.bboxBottom, s.bboxTop})
            b.U32(static_cast<uint32_t>(v));
        for (bool f : {s.transparent, s.smooth, s.preload}) b.U32(f ? 1 : 0);
        for (int32_t v : {s.bboxMode, s.collisionKind, s.xorigin, s.yorigin}) b.U32(static_cast<uint32_t>(v));
        const auto frames = static_cast<uint32_t>(s.frames.size());
        if (s.version == 0) {
            // A 0 in word 14 means the count comes next, so a sprite without frames needs the
            // second word as well.
            if (s.countAfterMarker || frames == 0) {
                b.U32(0);
                b.U32(frames);
            } else {
                b.U32(frames);
            }
        } else {
            // Word 14 holds this marker where a plain record has its count. The frame count then
            // falls in word 19, 20 or 21 for version 1, 2 or 3.
            b.U32(0xFFFFFFFFu);
            b.U32(static_cast<uint32_t>(s.version));
            b.U32(static_cast<uint32_t>(s.kind));
            b.F32(s.playbackSpeed);
            b.U32(static_cast<uint32_t>(s.speedType));
            if (s.version >= 2) {
                if (s.sequence)
                    b.Abs(label + ":seq");
                else
                    b.U32(0);  // no sequence
            }
            if (s.version >= 3) {
                if (s.nineSlice)
                    b.Abs(label + ":nine");
                else
                    b.U32(0);
            }
            b.U32(frames);
        }
        for (int f : s.frames) {
            if (f < 0)
                b.U32(0);
            else
                b.Abs("tpag:" + std::to_string(f));
        }
        // The block ends the record, so a skeleton sprite must leave sequence and nineSlice empty:
        // their offsets are written above but their labels are placed only below.
        if (s.skeletonBlock) {
            b.Raw(s.skeletonBlock->data(), s.skeletonBlock->size());
            b.Align4();
            continue;
        }
        b.U32(static_cast<uint32_t>(s.masks.size()));
        b.Label(label + ":masks");
        for (const std::vector<uint8_t>& m : s.masks) b.Raw(m.data(), m.size());
        // Masks are packed without gaps; padding comes once after the last, so the blocks that
        // follow start aligned.
        b.Align4();
        if (s.version >= 3 && s.nineSlice) {
            b.Label(label + ":nine");
            for (int32_t v : *s.nineSlice) b.U32(static_cast<uint32_t>(v));
        }
        if (s.version >= 2 && s.sequence && intern != nullptr) {
            b.Label(label + ":seq");
            b.U32(1);  // skipped by the reader
            WriteSequenceRecord(b, *intern, *s.sequence);
        }
    }
}

void AddSprites(GameWriter& writer, const std::vector<std::optional<SpriteSpec>>& slots) {
    writer.AddChunk("SPRT", [slots](Blob& b, const std::function<void(const std::string&)>& intern) {
        for (const auto& s : slots)
            if (s) intern(s->name);
        WriteSprites(b, slots, &intern);
    });
}

std::vector<uint8_t> MaskRows(const std::vector<std::string>& rows) {
    std::vector<uint8_t> out;
    for (const std::string& row : rows) {
        const size_t bytes = (row.size() + 7) / 8;
        const size_t start = out.size();
        out.resize(start + bytes, 0);
        // Each row starts on a new byte. "#..#.....#" has 10 pixels and gives two bytes, 0x90 and
        // 0x40.
        for (size_t x = 0; x < row.size(); ++x)
            if (row[x] == '#') out[start + x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
    }
    return out;
}

}  // namespace vqgame
