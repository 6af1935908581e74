// A minimal 16-bit PCM WAV writer and reader for the render tests' own files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace audio_test {

// Stores and loads 16-bit samples behind a fixed 44-byte header; the reader takes its fields from
// the offsets the writer uses and does not search for chunks.
struct Wav {
    uint32_t rate = 0;
    uint16_t channels = 0;
    std::vector<int16_t> samples;
};

inline bool WriteWav(const std::string& path, const Wav& wav) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const uint32_t dataBytes = static_cast<uint32_t>(wav.samples.size() * 2);
    auto u32 = [f](uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto u16 = [f](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    std::fwrite("RIFF", 1, 4, f);
    // The RIFF size leaves out its own first 8 bytes, so it is 44 - 8 = 36 header bytes plus the
    // data.
    u32(36 + dataBytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(1);
    u16(wav.channels);
    u32(wav.rate);
    u32(wav.rate * wav.channels * 2);
    u16(static_cast<uint16_t>(wav.channels * 2));
    u16(16);
    std::fwrite("data", 1, 4, f);
    u32(dataBytes);
    std::fwrite(wav.samples.data(), 2, wav.samples.size(), f);
    // Closing flushes what is still buffered, so a failed last write shows up here.
    return std::fclose(f) == 0;
}

inline bool ReadWav(const std::string& path, Wav* wav) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    std::vector<uint8_t> bytes;
    uint8_t chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    if (bytes.size() < 44 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return false;
    std::memcpy(&wav->channels, bytes.data() + 22, 2);
    std::memcpy(&wav->rate, bytes.data() + 24, 4);
    uint32_t dataBytes = 0;
    std::memcpy(&dataBytes, bytes.data() + 40, 4);
    // The size test above guarantees at least 44 bytes, so this subtraction cannot wrap. A data
    // size beyond the end of the file is refused before anything is copied.
    if (dataBytes > bytes.size() - 44) return false;
    wav->samples.resize(dataBytes / 2);
    std::memcpy(wav->samples.data(), bytes.data() + 44, wav->samples.size() * 2);
    return true;
}

}  // namespace audio_test
