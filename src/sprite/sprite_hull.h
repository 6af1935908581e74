// The convex outline of the opaque pixels of one sprite frame.
#pragma once

#include <cstdint>
#include <vector>

struct HullPoint {
    float x, y, angle;
};

// The hull of frame `frame` of the sprite, in outline order, simplified to at
// most `maxPoints` points when that is above 0. Empty for no such sprite,
// frame or bitmap, and for a frame with no opaque pixel.
std::vector<HullPoint> GenConvHull(int32_t sprite, int32_t maxPoints, int32_t frame);
