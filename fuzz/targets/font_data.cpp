// Fonts from any bytes. First byte even: the game data image of a font chunk,
// whose second word (where "FORM" would be followed by its size) gives the
// offset of the chunk's payload and whose first byte's bit 1 picks the record
// form; every glyph the loader accepted is measured and its kerning read whole.
// First byte odd: the rest is a font file made into a run-time font, and a
// range of its glyphs rendered into the glyph cache, as coverage and as
// distance fields.
#include "fuzz_target.h"
#include "harness.h"

#include "core/game_data.h"
#include "core/game_header.h"
#include "core/memory_manager.h"
#include "core/ref_string.h"
#include "sprite/fonts.h"

#include <cstring>
#include <vector>

namespace {

void Chunk(const uint8_t* data, size_t size) {
    std::vector<uint8_t> image;
    uint32_t payload = 0;
    if (!fuzz::GameImage(data, size, 4, 8, image, payload)) return;
    uint8_t* base = image.data();
    g_wadVersion = (data[0] & 2) != 0 ? 17 : 16;
    if (Font_Load(base + payload, static_cast<uint32_t>(size - payload), base)) {
        const uint32_t text[] = {'A', 'V', ' ', 0x25AF, 'a', 0};
        unsigned sum = 0;
        for (int32_t i = 0; i < Font_Number(); ++i) {
            CFontVQ* f = Font_Data(i);
            if (f == nullptr) continue;
            sum += static_cast<unsigned>(f->TextWidth(text, 1.0f));
            for (int32_t g = 0; g < f->m_glyphCount && g < 64; ++g) {
                const FontGlyph* glyph = f->m_ppGlyphs[g];
                if (glyph == nullptr) continue;
                for (int16_t k = 0; k < glyph->kerningCount; ++k) sum += static_cast<unsigned>(glyph->Kerning()[2 * k + 1]);
                sum += static_cast<unsigned>(f->GetShiftWithKerning(glyph->ch, glyph->ch));
            }
        }
        (void)sum;
    }
    Font_Init();
    g_wadVersion = 0;
    g_pWADBaseAddress = nullptr;
    g_pWADEndAddress = nullptr;
    g_nWADFileLength = 0;
    GameFile_ResetFailures();
}

void File(const uint8_t* data, size_t size) {
    if (size < 2) return;
    CFontVQ font;
    font.m_pName = ZZStrDup("fuzz.ttf");
    font.m_size = static_cast<float>(data[1] % 96);
    font.m_first = 0;
    font.m_last = 255;
    font.m_antialias = (data[1] & 0x80) != 0 ? 0 : 3;
    auto* bytes = static_cast<uint8_t*>(MemoryManager::Alloc(size - 2 + 1, __FILE__, __LINE__, false));
    std::memcpy(bytes, data + 2, size - 2);
    if (!font.CreateFromMemory(bytes, size - 2)) return;
    for (int pass = 0; pass < 2; ++pass) {
        for (int32_t c = 32; c < 160; ++c) font.GetGlyph(c, true);
        font.EnableSDFRendering(true);
    }
}

}  // namespace

VQ_FUZZ_TARGET(font_data) {
    fuzz::Setup();
    if (size < 1) return 0;
    static const bool started = [] {
        Font_Init();
        return true;
    }();
    (void)started;
    if ((data[0] & 1) == 0)
        Chunk(data, size);
    else
        File(data, size);
    return 0;
}
