// The effect-definitions chunk ("FEDS") of the test-data builder: a word, the
// count, the record offsets, then per record the name and the JSON text.
//
//   vqgame::AddEffectDefinitions(w, {{"_filter_tint", R"({"name":"_filter_tint","type":"filter"})"}});
#pragma once

#include "game_writer.h"

#include <string>
#include <vector>

namespace vqgame {

struct EffectDefinitionSpec {
    std::string name;
    std::string json;
};

// Labels: "feds:chunk" the payload, "feds:N" record N.
void AddEffectDefinitions(GameWriter& writer, const std::vector<EffectDefinitionSpec>& effects);

}  // namespace vqgame
