// An audio-group chunk (body at byte 8 of the image, offsets from the image
// start), then the image again as one group's data file. Nothing may read
// outside the image or the file.
#include "fuzz_target.h"
#include "harness.h"
#include "sound_fuzz.h"

#include "core/memory_manager.h"

#include <cstring>
#include <vector>

VQ_FUZZ_TARGET(agrp_chunk) {
    if (size < 8) return 0;
    fuzz::Setup();
    sound_fuzz::Engine engine;
    std::vector<uint8_t> image(data, data + size);
    g_pWADBaseAddress = image.data();
    g_nWADFileLength = image.size();
    Audio_WADLoadGroups(image.data() + 8, static_cast<uint32_t>(size - 8));
    ZZAL_Asset a;
    a.name = "snd";
    a.group = 1;
    a.index = 0;
    int32_t id = -1;
    ZZAL_AudioCreate(&a, &id);
    SoundEngine_Start(2, 0);
    auto* file = static_cast<uint8_t*>(MemoryManager::Alloc(size, __FILE__, __LINE__, false));
    std::memcpy(file, data, size);
    if (Audio_LoadGroupData(1, file, size)) {
        if (CAudioGroup* g = g_AudioGroups.GetGroup(1)) g->WaitForThread();
        engine.Render(1);
    }
    return 0;
}
