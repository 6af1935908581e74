/*
 * Holds the drawn-frame counter, which starts at zero.
 */
#include "graphics/graphics_perf.h"

namespace GraphicsPerf {
uint32_t ms_frameCount = 0;
}  // namespace GraphicsPerf
