// Frame counting the graphics layer keeps for caches that age by drawn frames.
#pragma once

#include <cstdint>

namespace GraphicsPerf {
// Frames ended since start-up (each scene end counts one).
extern uint32_t ms_frameCount;
}  // namespace GraphicsPerf
