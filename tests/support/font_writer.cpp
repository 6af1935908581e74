/*
 * Queues a font chunk whose records are reached through a table of slot offsets, and whose glyphs
 * are reached through a second table in each record. Offsets are fixups to labels, so the tables
 * can precede what they point to.
 */
#include "font_writer.h"

namespace vqgame {

void AddFonts(GameWriter& writer, const std::vector<std::optional<FontSpec>>& slots) {
    // The form is fixed when AddFonts is called, not when Build runs the writer.
    const bool newer = writer.Version() > 16;
    writer.AddChunk("FONT", [slots, newer](Blob& b, const std::function<void(const std::string&)>& intern) {
        for (const auto& f : slots)
            if (f) {
                intern(f->name);
                intern(f->face);
            }
        b.U32(static_cast<uint32_t>(slots.size()));
        for (size_t i = 0; i < slots.size(); ++i) {
            if (slots[i])
                b.Abs("font:" + std::to_string(i));
            else
                b.U32(0);
        }
        for (size_t i = 0; i < slots.size(); ++i) {
            if (!slots[i]) continue;
            const FontSpec& f = *slots[i];
            const std::string label = "font:" + std::to_string(i);
            b.Align4();
            b.Label(label);
            b.Abs("str:" + f.name);
            b.Abs("str:" + f.face);
            // The older form keeps whole sizes only, so 12.5 is written as 12.
            if (newer)
                b.F32(f.size);
            else
                b.U32(static_cast<uint32_t>(static_cast<int32_t>(f.size)));
            b.U32(f.bold ? 1 : 0);
            b.U32(f.italic ? 1 : 0);
            // Packs three values into one word: first 32, charset 1 and antialiasPlusOne 2 give
            // 0x02010020.
            b.U32((f.first & 0xFFFFu) | ((f.charset & 0xFFu) << 16) | ((f.antialiasPlusOne & 0xFFu) << 24));
            b.U32(static_cast<uint32_t>(f.last));
            // Some other chunk must set this "tpag:" label, or Build throws.
            if (f.page >= 0)
                b.Abs("tpag:" + std::to_string(f.page));
            else
                b.U32(0);
            b.F32(f.xscale);
            b.F32(f.yscale);
            if (newer)
                for (int32_t v : {f.ascenderOffset, f.ascender, f.spread, f.lineHeight}) b.U32(static_cast<uint32_t>(v));
            b.U32(static_cast<uint32_t>(f.countWritten.value_or(static_cast<int32_t>(f.glyphs.size()))));
            for (size_t g = 0; g < f.glyphs.size(); ++g) {
                bool gone = false;
                for (size_t m : f.missing) gone = gone || m == g;
                if (gone)
                    b.U32(0);
                else
                    b.Abs(label + ":g:" + std::to_string(g));
            }
            // A glyph listed as missing still gets its record and label here; only its table entry
            // is 0.
            for (size_t g = 0; g < f.glyphs.size(); ++g) {
                const GlyphSpec& s = f.glyphs[g];
                b.Align4();
                b.Label(label + ":g:" + std::to_string(g));
                b.U16(s.ch);
                for (int16_t v : {s.x, s.y, s.w, s.h, s.shift, s.offset, s.yOffset}) b.U16(static_cast<uint16_t>(v));
                b.U16(static_cast<uint16_t>(s.kerning.size()));
                for (const auto& [prev, amount] : s.kerning) {
                    b.U16(static_cast<uint16_t>(prev));
                    b.U16(static_cast<uint16_t>(amount));
                }
            }
        }
    });
}

}  // namespace vqgame
