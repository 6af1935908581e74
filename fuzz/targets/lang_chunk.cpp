// The LANG chunk: the bytes are a whole game data image whose chunk body starts
// at byte 0, so its offsets may point anywhere in the input.
#include "fuzz_target.h"
#include "harness.h"

#include "core/game_data.h"
#include "runner/languages.h"

#include <cstring>
#include <vector>

VQ_FUZZ_TARGET(lang_chunk) {
    fuzz::Setup();
    std::vector<uint8_t> image(data, data + size);
    image.push_back(0);
    uint8_t* base = g_pWADBaseAddress;
    uint8_t* end = g_pWADEndAddress;
    const size_t length = g_nWADFileLength;
    g_pWADBaseAddress = image.data();
    g_nWADFileLength = image.size();
    g_pWADEndAddress = image.data() + image.size();
    if (CLangMan::Language_Load(image.data(), static_cast<uint32_t>(size), image.data())) {
        // Every text the table holds lies inside the image.
        size_t total = 0;
        for (int32_t s = 0; s < CLangMan::m_NumStrings; ++s)
            if (CLangMan::m_StringIDs[s] != nullptr) total += std::strlen(CLangMan::m_StringIDs[s]);
        for (int32_t l = 0; l < CLangMan::m_NumLanguages; ++l)
            for (int32_t s = 0; s < CLangMan::m_NumStrings; ++s)
                if (const char* t = CLangMan::m_pLanguages[l].texts[s]) total += std::strlen(t);
        (void)total;
    }
    CLangMan::Clear();
    GameFile_ResetFailures();
    g_pWADBaseAddress = base;
    g_pWADEndAddress = end;
    g_nWADFileLength = length;
    return 0;
}
