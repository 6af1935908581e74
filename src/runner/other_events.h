// The geometric other events of the game step: outside the room, crossing the
// room boundary, outside a view and crossing a view's boundary.
#pragma once

#include <cstdint>

constexpr int32_t kOtherOutsideRoom = 0;
constexpr int32_t kOtherIntersectBoundary = 1;
constexpr int32_t kOtherOutsideView0 = 40;
constexpr int32_t kOtherBoundaryView0 = 50;

// The other-events phase (after movement).
void HandleOther();
