// Buffer sounds and play-queue chunks made from a script buffer that holds the
// bytes: the sample format, rate, layout and a list of regions (offset, length,
// any values) come from a small header, and each region becomes a buffer sound
// or a queued chunk through the facade's checks, then plays on the offline
// output unit and is freed. Nothing may read outside the buffer, and a buffer
// in use keeps its memory.
#include "fuzz_target.h"

#include "audio/audio.h"
#include "audio/audio_facade.h"
#include "audio/engine_lifecycle.h"
#include "audio/output_unit.h"
#include "audio/sound_assets.h"
#include "io/buffer_table.h"
#include "io/io_services.h"

#include <cstring>
#include <vector>

namespace {

void Quiet(const char*) {}

int32_t Word(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

namespace {
// The settings this target changes, put back when it ends.
struct Restore {
    void (*warning)(const char*) = g_pfnAudioWarning;
    bool throwOnError = g_AudioThrowOnError;
    int threadMode = g_AudioDecodingThreadMode;
    ~Restore() {
        g_pfnAudioWarning = warning;
        g_AudioThrowOnError = throwOnError;
        g_AudioDecodingThreadMode = threadMode;
        OutputUnit_SelectBackend(OutputBackend::SDL);
    }
};
}  // namespace

VQ_FUZZ_TARGET(audio_queue) {
    if (size < 8) return 0;
    Restore restore;
    g_pfnAudioWarning = Quiet;
    g_AudioThrowOnError = false;
    g_AudioDecodingThreadMode = 0;
    OutputUnit_SelectBackend(OutputBackend::Offline);
    OfflineOutput_Configure(2, 48000.0);
    OfflineOutput_FailAt(0);
    int32_t group = -1;
    ZZAL_GroupCreate("audiogroup_default", "", &group);
    Audio_Init();

    const int32_t type = (data[0] & 1) != 0 ? 4 : 1;
    const int32_t rate = 8000 + (data[1] | data[2] << 8) % 41000;
    const int32_t layout = data[3] % 4;
    const int regions = data[4] % 8;
    const size_t header = 8 + static_cast<size_t>(regions) * 9;
    if (size < header) {
        Audio_Quit();
        Audio_FacadeReset();
        return 0;
    }
    // The rest is the script buffer's contents, in a buffer of exactly that size.
    const int bytes = static_cast<int>(size - header);
    const int buffer = bytes > 0 ? CreateBuffer(bytes, eBuffer_Format_Fixed, 1) : -1;
    if (IBuffer* b = GetIBuffer(buffer)) {
        std::memcpy(b->m_pData, data + header, static_cast<size_t>(bytes));
        b->m_UsedSize = bytes;
    }
    const int32_t queue = Audio_QueueCreate(type, rate, layout, true);
    std::vector<int32_t> sounds;
    for (int i = 0; i < regions; ++i) {
        const uint8_t* r = data + 8 + i * 9;
        const int32_t offset = Word(r + 1), length = Word(r + 5);
        if ((r[0] & 1) != 0) {
            Audio_QueueBuffer(queue, buffer, offset, length);
        } else {
            const int32_t id = Audio_BufferSoundCreate(buffer, type, rate, offset, length, layout);
            if (id >= 0) sounds.push_back(id);
        }
    }
    ZZAL_PlaybackProperties p = Audio_PlaybackPropsCreate();
    for (int32_t id : sounds) {
        p.sound = id;
        Audio_SoundPlay(p);
    }
    p.sound = queue;
    Audio_SoundPlay(p);
    // A buffer that sounds play from cannot go while they exist.
    int32_t holders = 0;
    if (!sounds.empty() && DeleteIBufferIfFree(buffer, &holders)) __builtin_trap();
    std::vector<float> out(2 * 512);
    for (int block = 0; block < 4; ++block) {
        OfflineOutput_Render(out.data(), 512);
        Audio_Tick();
    }
    for (int32_t id : sounds) Audio_BufferSoundFree(id);
    Audio_QueueFree(queue);
    FreeIBuffer(buffer);
    Audio_Quit();
    Audio_FacadeReset();
    FreeAllBuffers();
    // The group-load events no game step delivers here are dropped with their maps.
    FINALIZE_Function_File();
    FreeAllDataStructures();
    return 0;
}
