// An audio-data chunk (body at byte 8, entry offsets from the image start) for
// four sounds of every in-memory kind, which are prepared and played. Nothing
// may read outside the image.
#include "fuzz_target.h"
#include "harness.h"
#include "sound_fuzz.h"

#include "audio/voices.h"

#include <vector>

VQ_FUZZ_TARGET(audo_chunk) {
    if (size < 8) return 0;
    fuzz::Setup();
    sound_fuzz::Engine engine;
    std::vector<uint8_t> image(data, data + size);
    int32_t group = -1;
    ZZAL_GroupCreate("audiogroup_default", "", &group);
    static const int32_t kKinds[] = {101, 102, 103, 101};
    for (int32_t i = 0; i < 4; ++i) {
        ZZAL_Asset a;
        a.name = "snd";
        a.kind = kKinds[i];
        a.group = 0;
        a.index = i;
        int32_t id = -1;
        ZZAL_AudioCreate(&a, &id);
    }
    Audio_WADLoadAudioDataForGroup(image.data() + 8, static_cast<uint32_t>(size - 8), image.data(), image.size(), 0);
    engine.PlayFirstFour();
    engine.Render(3);
    return 0;
}
