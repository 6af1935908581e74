// The sprite chunk read from any bytes: the input is the game data image, whose
// first word (where "FORM" would be) gives the offset of the chunk's payload;
// the payload runs to the end of the input. Every mask and frame entry the
// loader accepted is read whole, so one that runs past the image trips the
// address checker.
#include "fuzz_target.h"
#include "harness.h"

#include "core/game_data.h"
#include "sprite/sprites.h"

#include <cstring>
#include <vector>

VQ_FUZZ_TARGET(sprite_chunk) {
    fuzz::Setup();
    std::vector<uint8_t> image;
    uint32_t payload = 0;
    if (!fuzz::GameImage(data, size, 0, 4, image, payload)) return 0;
    uint8_t* base = image.data();
    if (Sprite_Load(base + payload, static_cast<uint32_t>(size - payload), base)) {
        unsigned sum = 0;
        for (int32_t i = 0; i < g_NumberOfSprites; ++i) {
            const CSprite* s = Sprite_Data(i);
            if (s == nullptr) continue;
            const size_t bytes = static_cast<size_t>(s->MaskRowBytes()) * s->MaskRows();
            const int32_t frames = s->m_numb < 8 ? s->m_numb : 8;
            for (int32_t f = 0; f < frames; ++f) {
                const uint8_t* m = s->GetMaskData(f);
                for (size_t k = 0; m != nullptr && k < bytes; ++k) sum += m[k];
                const int64_t handle = s->GetTexture(f);
                if (handle > 0x10000) {
                    ZZTPageEntry entry;
                    std::memcpy(&entry, reinterpret_cast<const void*>(handle), sizeof entry);
                    sum += static_cast<unsigned>(entry.w);
                }
            }
        }
        (void)sum;
    }
    Sprite_Init();
    g_pWADBaseAddress = nullptr;
    g_pWADEndAddress = nullptr;
    g_nWADFileLength = 0;
    GameFile_ResetFailures();
    return 0;
}
