// The shader chunk read from any bytes: the input is the game data image, whose
// first word (where "FORM" would be) gives the offset of the chunk's payload;
// the payload runs to the end of the input. Every text and blob the loader
// accepted is read whole, so one that runs past the image trips the address
// checker. No GL context is made: every shader stays uncompiled.
#include "fuzz_target.h"
#include "harness.h"

#include "core/game_data.h"
#include "texture/shader.h"

#include <cstring>
#include <vector>

namespace {

unsigned Sum(const char* text) {
    unsigned sum = 0;
    for (const char* p = text; p != nullptr && *p != '\0'; ++p) sum += static_cast<unsigned char>(*p);
    return sum;
}

}  // namespace

VQ_FUZZ_TARGET(shader_chunk) {
    fuzz::Setup();
    std::vector<uint8_t> image;
    uint32_t payload = 0;
    if (!fuzz::GameImage(data, size, 0, 4, image, payload)) return 0;
    uint8_t* base = image.data();
    if (Shader_Load(base + payload, static_cast<uint32_t>(size - payload), base)) {
        unsigned sum = 0;
        std::vector<int32_t> list;
        Shader_List(list);
        for (int32_t i : list) {
            const Shader* s = GetShader(i);
            sum += Sum(s->name) + Sum(s->errorText);
            for (const char* source : s->sources) sum += Sum(source);
            for (int32_t a = 0; a < s->attribCount; ++a) sum += Sum(s->attribNames[a]);
            for (int k = 0; k < 4; ++k)
                for (uint32_t b = 0; s->blobs[k] != nullptr && b < s->blobSizes[k]; ++b) sum += s->blobs[k][b];
            sum += static_cast<unsigned>(Shader_Find(s->name));
        }
        (void)sum;
    }
    Shader_FreeAll();
    g_pWADBaseAddress = nullptr;
    g_pWADEndAddress = nullptr;
    g_nWADFileLength = 0;
    GameFile_ResetFailures();
    return 0;
}
