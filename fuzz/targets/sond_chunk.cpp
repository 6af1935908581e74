// A sound chunk: the bytes are a game image whose chunk body starts at byte 8;
// record, name and file offsets count from the image start. The sounds made are
// played. Nothing may read outside the image.
#include "fuzz_target.h"
#include "harness.h"
#include "sound_fuzz.h"

#include "audio/voices.h"

#include <vector>

VQ_FUZZ_TARGET(sond_chunk) {
    if (size < 8) return 0;
    fuzz::Setup();
    sound_fuzz::Engine engine;
    std::vector<uint8_t> image(data, data + size);
    g_pWADBaseAddress = image.data();
    g_nWADFileLength = image.size();
    int32_t group = -1;
    ZZAL_GroupCreate("audiogroup_default", "", &group);
    Audio_WADLoadAssets(image.data() + 8, static_cast<uint32_t>(size - 8));
    engine.PlayFirstFour();
    engine.Render(2);
    return 0;
}
