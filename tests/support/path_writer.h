// The paths chunk ("PATH") of the test-data builder: path slots (empty ones
// included), each with its name, kind, closed flag, precision and points.
//
//   vqgame::AddPaths(w, {vqgame::PathSpec{"pth_loop", 0, true, 4, {{0, 0, 100}, {32, 0, 100}}}});
#pragma once

#include "game_writer.h"

#include <optional>
#include <string>
#include <vector>

namespace vqgame {

struct PathPointSpec {
    float x = 0;
    float y = 0;
    float speed = 100;
};

struct PathSpec {
    std::optional<std::string> name;
    int kind = 0;  // 0 straight, 1 smooth
    bool closed = false;
    int precision = 4;
    std::vector<PathPointSpec> points;
};

// Labels: "path:chunk" the payload, "path:N" the record of slot N.
void WritePaths(Blob& out, const std::function<void(const std::string&)>& intern,
                const std::vector<std::optional<PathSpec>>& slots);
void AddPaths(GameWriter& writer, const std::vector<std::optional<PathSpec>>& slots);

}  // namespace vqgame
