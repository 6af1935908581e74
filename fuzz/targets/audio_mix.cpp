// PCM and playback settings from the bytes, played through the offline output
// unit: the sample layout, rates, pitch, loop section, offset, panning and one
// bus effect with its parameters come from a small header, the rest is the
// sound. Nothing may read outside the sound or the engine's buffers.
#include "fuzz_target.h"

#include "audio/al_core.h"
#include "audio/al_device.h"
#include "audio/audio_mixer.h"
#include "audio/output_unit.h"
#include "audio/zzal_common.h"

#include <cstring>
#include <vector>

namespace {

void Quiet(int, const char*) {}

float Unit(uint8_t b) { return static_cast<float>(b) / 255.0f; }

}  // namespace

VQ_FUZZ_TARGET(audio_mix) {
    if (size < 16) return 0;
    ZZAL_SetAllocatorFunctions(nullptr);
    ZZAL_SetFilesystemFunctions(nullptr);
    ZZAL_SetMutexFunctions(nullptr);
    ZZAL_SetThreadFunctions(nullptr);
    static const ZZAL_LogFunctions kQuiet = {Quiet};
    ZZAL_SetLogFunctions(&kQuiet);

    static const int32_t kFormats[] = {0x1100, 0x1101, 0x1102, 0x1103, 0x10010, 0x10011, 0x10012};
    static const uint32_t kChannels[] = {1, 2, 3, 4, 6, 7, 8};
    const int32_t format = kFormats[data[0] % 7];
    const uint32_t deviceChannels = kChannels[data[1] % 7];
    const int32_t rate = 1 + (data[2] | data[3] << 8) * 3;
    const float pitch = Unit(data[4]) * (data[5] % 4 == 0 ? 4096.0f : 4.0f);
    const bool loop = (data[6] & 1) != 0;
    const double loopStart = Unit(data[7]) * 0.1, loopEnd = Unit(data[8]) * 0.1;
    const float offset = Unit(data[9]) * 512.0f;
    const float x = Unit(data[10]) * 8 - 4, z = Unit(data[11]) * 8 - 4;
    const auto effect = static_cast<ZZAL_EffectType>(data[12] % 12);
    double params[8];
    for (int i = 0; i < 8; ++i) params[i] = (static_cast<int>(data[13 + i % 3]) - 64) * (i + 1) * 0.37;

    // The sound is copied so that its end is the end of an allocation.
    std::vector<uint8_t> pcm(data + 16, data + size);

    OutputUnit_SelectBackend(OutputBackend::Offline);
    OfflineOutput_Configure(deviceChannels, 48000.0);
    OfflineOutput_FailAt(0);
    ALCdevice_struct* device = zzalcOpenDevice();
    ALCcontext_struct* context = zzalcCreateContext(device);
    zzalcMakeContextCurrent(context);
    g_pAudioMixer.store(new AudioMixer());

    uint32_t buffers[2] = {};
    zzalGenBuffers(2, buffers);
    const int32_t half = static_cast<int32_t>(pcm.size() / 2);
    zzalBufferData(buffers[0], format, pcm.data(), half, rate);
    zzalBufferData(buffers[1], format, pcm.data() + half, static_cast<int32_t>(pcm.size()) - half, rate);
    zzalGetError();
    uint32_t source = 0;
    zzalGenSources(1, &source);
    zzalSourcei(source, 0x1027, AL_STREAMING);
    zzalSourceQueueBuffers(source, 2, buffers);
    zzalSourcei(source, 0x1007, loop ? 1 : 0);
    zzalSourced(source, 0x1018, loopStart);
    zzalSourced(source, 0x1019, loopEnd);
    zzalSourcef(source, 0x1003, pitch);
    zzalSourcef(source, 0x1025, offset);
    zzalSource3f(source, 0x1004, x, 0.0f, z);
    zzalGetError();
    int32_t fx = -1;
    if (ZZAL_EffectCreate(effect, params, &fx) == 0)
        ZZAL_BusSetEffect(g_pAudioMixer.load()->GetMainBus()->GetHandle(), 0, fx);
    zzalSourcePlay(source);

    std::vector<float> out(static_cast<size_t>(257) * 8);
    for (int block = 0; block < 4; ++block) OfflineOutput_Render(out.data(), 200 + block * 19);

    zzalcCloseDevice(device);
    delete g_pAudioMixer.exchange(nullptr);
    zzalcMakeContextCurrent(nullptr);
    zzalcDestroyContext(context);
    OutputUnit_SelectBackend(OutputBackend::SDL);
    return 0;
}
