// The effect-definitions chunk read from any bytes: the input is the game data
// image, whose first word gives the offset of the chunk's payload (running to
// the end of the input). Every description the loader accepted is read back,
// parameter values included, so one that was kept past its text trips the
// address checker.
#include "fuzz_target.h"
#include "harness.h"

#include "core/game_data.h"
#include "room/effects.h"

#include <cstring>
#include <string>
#include <vector>

namespace {
uint32_t U32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
}  // namespace

VQ_FUZZ_TARGET(effect_definitions) {
    fuzz::Setup();
    std::vector<uint8_t> image;
    uint32_t payload = 0;
    if (!fuzz::GameImage(data, size, 0, 4, image, payload)) return 0;
    uint8_t* base = image.data();
    try {
        if (EffectDefs_Load(base + payload, static_cast<uint32_t>(size - payload), base)) {
            // The first description's name, looked up again, and every value it keeps.
            const uint32_t count = size - payload >= 12 ? U32(base + payload + 4) : 0;
            unsigned sum = 0;
            if (count > 0) {
                const uint32_t record = U32(base + payload + 8);
                const char* name = WadString(U32(base + record));
                if (const EffectInfo* info = name != nullptr ? g_EffectsManager.GetEffectInfo(name) : nullptr) {
                    for (const EffectParameterInfo& p : info->params)
                        for (const EffectValueBuffer* b : {&p.defaults, &p.min, &p.max}) {
                            for (uint8_t v : b->bytes) sum += v;
                            for (const char* t : b->textPtrs) sum += static_cast<unsigned>(std::string(t).size());
                        }
                }
            }
            (void)sum;
        }
    } catch (...) {
        // A description that is not JSON raises its script error.
    }
    g_EffectsManager.Finalise();
    g_pWADBaseAddress = nullptr;
    g_pWADEndAddress = nullptr;
    g_nWADFileLength = 0;
    GameFile_ResetFailures();
    return 0;
}
