// A WAV file and a WAV image from the bytes: the file reader opens, reads with a
// loop section and seeks; the in-memory reader makes a buffer that is played.
// Neither may read outside the file or the image.
#include "fuzz_target.h"
#include "harness.h"
#include "sound_fuzz.h"

#include "audio/stream_readers.h"

#include <vector>

VQ_FUZZ_TARGET(wav_reader) {
    if (size < 2) return 0;
    fuzz::Setup();
    sound_fuzz::Engine engine;
    const uint8_t ops = data[0];
    fuzz::WriteFile("sound.wav", data + 1, size - 1);
    const std::string path = fuzz::PathOf("sound.wav");
    {
        WavFileStream s(path.c_str());
        s.Open();
        s.SetLoopState((ops & 1) != 0);
        s.SetLoopStart((ops >> 1 & 7) * 0.01);
        s.SetLoopEnd((ops >> 4 & 7) * 0.013);
        std::vector<uint8_t> block(4096);
        for (int i = 0; i < 16 && s.GetState() == StreamState::Open; ++i) {
            DecodingBuffer b(block.data(), static_cast<int64_t>(block.size()), 1);
            s.Read(&b);
            if (i == 3 && (ops & 0x80) != 0) s.TimeSeek(i * 0.37);
        }
        AssetMetadata m;
        WavFileStream::PeekMetadata(path.c_str(), &m);
    }
    // The image is copied so that its end is the end of an allocation.
    std::vector<uint8_t> image(data + 1, data + size);
    const uint32_t id = alutCreateBufferFromFileImage(image.data(), static_cast<uint32_t>(image.size()));
    if (id != 0) {
        uint32_t source = 0;
        zzalGenSources(1, &source);
        zzalSourcei(source, 0x1009, static_cast<int32_t>(id));
        zzalSourcePlay(source);
        engine.Render(2);
        zzalDeleteSources(1, &source);
        zzalDeleteBuffers(1, &id);
    }
    zzalGetError();
    fuzz::RemoveFile("sound.wav");
    return 0;
}
