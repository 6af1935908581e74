// The shaders chunk ("SHDR") of the test-data builder: shader slots (empty ones
// included), each with its name, type, GLSL ES vertex and fragment texts, the
// other source pairs, attribute names and, optionally, a blob list.
//
//   vqgame::AddShaders(w, {vqgame::ShaderSpec{"sh_tint", 1, vs, fs, {"in_Position"}}});
#pragma once

#include "game_writer.h"

#include <optional>
#include <string>
#include <vector>

namespace vqgame {

struct ShaderSpec {
    std::optional<std::string> name;
    uint32_t type = 1;
    std::optional<std::string> vertex;    // GLSL ES vertex text
    std::optional<std::string> fragment;  // GLSL ES fragment text
    std::vector<std::string> attributes;
    // The other three source pairs, in order (none: offset 0).
    std::vector<std::optional<std::string>> otherSources;
    // Bit 31 of the type: a blob list follows the attribute names.
    bool blobList = false;
    int32_t blobVersion = 1;
    std::vector<std::vector<uint8_t>> blobs;  // up to four
};

// Labels: "shdr:chunk" the payload, "shdr:N" the entry of slot N.
void WriteShaders(Blob& out, const std::function<void(const std::string&)>& intern,
                  const std::vector<std::optional<ShaderSpec>>& slots);
void AddShaders(GameWriter& writer, const std::vector<std::optional<ShaderSpec>>& slots);

}  // namespace vqgame
