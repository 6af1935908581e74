// The sound chunks of the test-data builder: sound records ("SOND", empty slots
// are placeholders), audio groups ("AGRP", empty slots too), the audio data of
// group 0 ("AUDO": each entry a u32 length and the bytes of a WAV or Ogg Vorbis
// file image, or none), and the data file of another group (a container whose
// first chunk is its "AUDO").
//
//   vqgame::AddSounds(w, {vqgame::SoundSpec{"snd_hit", 101, "", 1.0f, 0, 0, 0.5f}});
//   vqgame::AddAudioGroups(w, {vqgame::GroupSpec{"audiogroup_default", "default.dat"}});
//   vqgame::AddAudioData(w, {wavBytes});
#pragma once

#include "game_writer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vqgame {

struct SoundSpec {
    std::string name;
    // 100 streamed Ogg file, 101 WAV image, 102 Ogg image decoded while playing,
    // 103 Ogg image decoded at load, 104 placeholder.
    int32_t kind = 101;
    // File name of a streamed sound (written only for kind 100).
    std::string file;
    float gain = 1.0f;
    int32_t group = 0;
    int32_t index = 0;
    float duration = -1.0f;
};

struct GroupSpec {
    std::optional<std::string> name;
    std::optional<std::string> file;
};

using AudioEntry = std::optional<std::vector<uint8_t>>;

// Labels: "sond:N" the record of slot N, "agrp:N" a group record, "audo:N" an entry.
void AddSounds(GameWriter& writer, const std::vector<std::optional<SoundSpec>>& slots);
void AddAudioGroups(GameWriter& writer, const std::vector<std::optional<GroupSpec>>& slots);
void AddAudioData(GameWriter& writer, const std::vector<AudioEntry>& entries);
// A group's data file: "FORM", its size, then the "AUDO" chunk with offsets from the file start.
std::vector<uint8_t> AudioGroupFile(const std::vector<AudioEntry>& entries);

}  // namespace vqgame
