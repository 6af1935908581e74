// The timelines chunk ("TMLN") of the test-data builder: timeline slots (empty
// ones included), each with its name and moments; a moment runs a code entry
// through an event record with one action.
//
//   vqgame::AddTimelines(w, {vqgame::TimelineSpec{"tl_walk", {{0, code}, {10, code2}}}});
#pragma once

#include "game_writer.h"

#include <optional>
#include <string>
#include <vector>

namespace vqgame {

struct MomentSpec {
    int time = 0;
    int code = -1;        // code index of the moment's action; -1 an action without code
    bool noEvent = false;  // the moment has no event record (offset 0)
};

struct TimelineSpec {
    std::optional<std::string> name;
    std::vector<MomentSpec> moments;
};

// Labels: "tmln:chunk" the payload, "tmln:N" the record of slot N.
void WriteTimelines(Blob& out, const std::function<void(const std::string&)>& intern,
                    const std::vector<std::optional<TimelineSpec>>& slots);
void AddTimelines(GameWriter& writer, const std::vector<std::optional<TimelineSpec>>& slots);

}  // namespace vqgame
