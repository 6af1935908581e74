// Ogg Vorbis from the bytes, in memory and as a file: opened, read with a loop
// section, seeked, peeked and decoded whole. Nothing may read outside the data.
#include "fuzz_target.h"
#include "harness.h"
#include "sound_fuzz.h"

#include "audio/stream_readers.h"

#include <vector>

// The first byte holds option bits and the rest is the Ogg data. One block buffer serves the reads
// of both streams. After the memory stream and a metadata peek, bit 6 picks a whole decode or the
// file stream.
VQ_FUZZ_TARGET(ogg_reader) {
    if (size < 2) return 0;
    fuzz::Setup();
    sound_fuzz::InstallHooks();
    const uint8_t ops = data[0];
    std::vector<uint8_t> bytes(data + 1, data + size);
    const uint32_t n = static_cast<uint32_t>(bytes.size());
    std::vector<uint8_t> block(16384);
    {
        VorbisMemoryStream s(bytes.data(), n);
        s.Open();
        s.SetLoopState((ops & 1) != 0);
        // Start and end use different steps, so the end may precede the start: ops 0x1E gives 0.07
        // and 0.013.
        s.SetLoopStart((ops >> 1 & 7) * 0.01);
        s.SetLoopEnd((ops >> 4 & 7) * 0.013);
        // The cap ends the loop even if looping keeps the stream open.
        for (int i = 0; i < 8 && s.GetState() == StreamState::Open; ++i) {
            DecodingBuffer b(block.data(), static_cast<int64_t>(block.size()), 1);
            s.Read(&b);
            // Jumps to 0.1 after the third read, leaving up to five reads from there.
            if (i == 2 && (ops & 0x80) != 0) s.TimeSeek(0.05 * i);
        }
    }
    AssetMetadata m;
    VorbisMemoryStream::PeekMetadata(bytes.data(), n, &m);
    if ((ops & 0x40) != 0) {
        sound_fuzz::Engine engine;
        if (DecodingBuffer* d = VorbisMemoryStream::DecodeStream(bytes.data(), n)) {
            // Samples and descriptor are released separately, while the engine is still in scope.
            zzal::free(d->data);
            delete d;
        }
    } else {
        fuzz::WriteFile("sound.ogg", bytes.data(), bytes.size());
        const std::string path = fuzz::PathOf("sound.ogg");
        VorbisFileStream s(path.c_str());
        s.Open();
        for (int i = 0; i < 4 && s.GetState() == StreamState::Open; ++i) {
            DecodingBuffer b(block.data(), static_cast<int64_t>(block.size()), 1);
            s.Read(&b);
        }
        VorbisFileStream::PeekMetadata(path.c_str(), &m);
        fuzz::RemoveFile("sound.ogg");
    }
    return 0;
}
