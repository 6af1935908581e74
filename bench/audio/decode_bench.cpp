// Ogg Vorbis decoding of a streamed sound: a decoding task with its reader and
// buffer queue, driven pass by pass as a decoding thread runs it (the blocks
// drained as the source would), beside a plain ov_read loop over the same bytes
// in the same run. Goal: the task and queue add at most 5%.
#include "audio/al_core.h"
#include "audio/al_device.h"
#include "audio/audio_mixer.h"
#include "audio/decoding.h"
#include "audio/output_unit.h"
#include "audio/stream_readers.h"
#include "audio/zzal_common.h"

#include "../../tests/audio/sound_data.h"

#include <benchmark/benchmark.h>

#include <vorbis/vorbisfile.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Swallows the engine's messages, so that no printing lands in the timed loop.
void DiscardLog(int, const char*) {}

// Ten seconds of a stereo 44.1 kHz tone.
const std::vector<uint8_t>& OggImage() {
    // Encoding happens once, on the first call, which both benchmarks make before their timed
    // loop; later calls hand back the same bytes.
    static const std::vector<uint8_t> image = audio_test::EncodeOgg(2, 44100, audio_test::Tone(2, 441000));
    return image;
}

constexpr int64_t kFrames = 441000;

// A read cursor over borrowed bytes. The position stays within 0 to size, and the subtraction in
// MemRead relies on that.
struct Memory {
    const uint8_t* data;
    size_t size;
    size_t at;
};

// Follows fread: copies at most what is left and returns whole items, so 0 tells vorbisfile that
// the data has ended. The test for a zero size avoids a division by zero.
size_t MemRead(void* p, size_t size, size_t count, void* src) {
    auto* m = static_cast<Memory*>(src);
    const size_t n = std::min(size * count, m->size - m->at);
    std::memcpy(p, m->data + m->at, n);
    m->at += n;
    return size == 0 ? 0 : n / size;
}
// Origins 0, 1 and 2 are fseek's start, current and end. With size 1000 and position 200, offset
// -50 from origin 1 gives 150; a target outside 0 to size returns -1 and leaves the cursor where
// it was.
int MemSeek(void* src, ogg_int64_t offset, int origin) {
    auto* m = static_cast<Memory*>(src);
    const int64_t base = origin == 0 ? 0 : origin == 1 ? static_cast<int64_t>(m->at) : static_cast<int64_t>(m->size);
    const int64_t t = base + offset;
    if (t < 0 || t > static_cast<int64_t>(m->size)) return -1;
    m->at = static_cast<size_t>(t);
    return 0;
}
long MemTell(void* src) { return static_cast<long>(static_cast<Memory*>(src)->at); }

void BM_RawOvRead(benchmark::State& state) {
    const std::vector<uint8_t>& img = OggImage();
    std::vector<char> block(16384);
    for (auto _ : state) {
        Memory m{img.data(), img.size(), 0};
        OggVorbis_File vf;
        // The close callback is null because OggImage owns the bytes, and ov_clear must not
        // release them.
        ov_open_callbacks(&m, &vf, nullptr, 0, ov_callbacks{MemRead, MemSeek, nullptr, MemTell});
        int64_t bytes = 0;
        int bitstream = 0;
        for (;;) {
            // Asks for little-endian, 16-bit, signed samples. A call may fill only part of the
            // block, so the returned sizes are summed; 0 is the end and a negative value an error.
            const long r = ov_read(&vf, block.data(), static_cast<int>(block.size()), 0, 2, 1, &bitstream);
            if (r <= 0) break;
            bytes += r;
        }
        ov_clear(&vf);
        benchmark::DoNotOptimize(bytes);
        if (bytes != kFrames * 4) state.SkipWithError("the raw loop did not decode the whole sound");
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_DecodingTaskAndQueue(benchmark::State& state) {
    ZZAL_SetAllocatorFunctions(nullptr);
    ZZAL_SetFilesystemFunctions(nullptr);
    ZZAL_SetMutexFunctions(nullptr);
    ZZAL_SetThreadFunctions(nullptr);
    static const ZZAL_LogFunctions kQuiet = {DiscardLog};
    ZZAL_SetLogFunctions(&kQuiet);
    OutputUnit_SelectBackend(OutputBackend::Offline);
    OfflineOutput_Configure(2, 48000.0);
    ALCdevice_struct* device = zzalcOpenDevice();
    ALCcontext_struct* context = zzalcCreateContext(device);
    zzalcMakeContextCurrent(context);
    Engine::StartDecoding(0, 4);
    DecodingThreadPool* pool = Engine::GetDecodingThreadPool();
    const std::vector<uint8_t>& img = OggImage();
    for (auto _ : state) {
        DecodingBufferQueue* q = Engine::GetBufferQueue();
        pool->DelegateTask(DecodingTask(
            std::make_unique<VorbisMemoryStream>(img.data(), static_cast<uint32_t>(img.size())), q, 1));
        int64_t bytes = 0;
        // The end flag can be up while filled buffers still wait, so the loop also needs the queue
        // to be empty; stopping at the flag alone could lose the last blocks.
        while ((q->GetFlags() & DecodingBufferQueue::EndOfStream) == 0 ||
               q->FilledCount() > 0) {
            pool->TickAll();
            while (DecodingBuffer* b = q->GetFilledBuffer()) {
                bytes += b->GetUsedSize();
                // The size is read before this call, because a returned buffer may be filled
                // again.
                q->ReturnFreeBuffer(b->GetId());
            }
        }
        // The source lets go and the task closes; the queue goes back to the pool.
        q->SetFlag(DecodingBufferQueue::SourceReleased);
        pool->TickAll();
        pool->GetCompletedTasks();
        benchmark::DoNotOptimize(bytes);
        // 441,000 frames of two 16-bit channels make 1,764,000 bytes. The count is at the sound's
        // own 44.1 kHz, not the 48 kHz of the output.
        if (bytes != kFrames * 4) {
            static std::string why;
            why = "the task decoded " + std::to_string(bytes) + " bytes";
            state.SkipWithError(why.c_str());
        }
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    Engine::StopDecoding();
    zzalcCloseDevice(device);
    zzalcMakeContextCurrent(nullptr);
    zzalcDestroyContext(context);
    OutputUnit_SelectBackend(OutputBackend::SDL);
}

BENCHMARK(BM_RawOvRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodingTaskAndQueue)->Unit(benchmark::kMillisecond);

}  // namespace
