// Seed inputs of the sound targets: WAV and Ogg Vorbis images made in memory
// (the encoder library for Ogg), and images whose first chunk body (at byte 8)
// is a sound, audio-group or audio-data chunk with offsets from the image start.
#pragma once

#include "../tests/audio/sound_data.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace sound_seeds {

using Bytes = std::vector<uint8_t>;

inline void Put(Bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
inline uint32_t Add(Bytes& b, const void* p, size_t n) {
    while (b.size() % 4 != 0) b.push_back(0);
    const uint32_t at = static_cast<uint32_t>(b.size());
    const auto* c = static_cast<const uint8_t*>(p);
    b.insert(b.end(), c, c + n);
    return at;
}
inline uint32_t AddText(Bytes& b, const std::string& t) { return Add(b, t.c_str(), t.size() + 1); }

inline Bytes Wav(uint16_t channels, uint16_t bits, uint32_t rate, int frames) {
    audio_test::WavSpec s;
    s.channels = channels;
    s.bits = bits;
    s.rate = rate;
    s.data.assign(static_cast<size_t>(frames) * channels * bits / 8, 0);
    for (size_t i = 0; i < s.data.size(); ++i) s.data[i] = static_cast<uint8_t>(i * 37);
    return audio_test::MakeWav(s);
}

inline Bytes Ogg(int channels, int frames) { return audio_test::EncodeOgg(channels, 22050, audio_test::Tone(channels, frames)); }

// Header (8 bytes), the chunk body, then records and texts.
inline Bytes Sond() {
    Bytes b(8 + 4 + 3 * 4, 0);
    Put(b, 8, 3);
    const uint32_t name = AddText(b, "snd_a"), file = AddText(b, "a.ogg");
    for (int i = 0; i < 2; ++i) {
        uint32_t rec[10] = {name, i == 0 ? 101u : 100u, 0, file, 0, 0x3F800000u, 0, 0, static_cast<uint32_t>(i), 0xBF800000u};
        Put(b, 12 + 4 * i, Add(b, rec, sizeof rec));
    }
    return b;
}

inline Bytes Agrp() {
    Bytes b(8 + 4 + 3 * 4, 0);
    Put(b, 8, 3);
    uint32_t rec[2] = {AddText(b, "audiogroup_default"), 0};
    Put(b, 12, Add(b, rec, sizeof rec));
    uint32_t rec2[2] = {AddText(b, "music"), AddText(b, "music.dat")};
    Put(b, 16, Add(b, rec2, sizeof rec2));
    return b;
}

inline Bytes Audo(const std::vector<Bytes>& entries) {
    Bytes b(8 + 4 + 4 * entries.size(), 0);
    Put(b, 8, static_cast<uint32_t>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        const uint32_t len = static_cast<uint32_t>(entries[i].size());
        const uint32_t at = Add(b, &len, 4);
        b.insert(b.end(), entries[i].begin(), entries[i].end());
        Put(b, 12 + 4 * i, at);
    }
    std::memcpy(b.data(), "FORMAUDO", 8);
    return b;
}

}  // namespace sound_seeds
