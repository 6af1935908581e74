// Reading pixels of the bound framebuffer in a texture format's own layout, and
// turning one read-back pixel into a script value.
#pragma once

#include "core/value.h"

#include <cstdint>

// Reads w x h pixels at GL position (x, glY) of the bound framebuffer into a
// new block laid out as the format stores them (rows bottom first, as GL gives
// them). Null when the device is closed, the size is not positive or too large.
// The caller frees the block with MemoryManager::Free.
uint8_t* ReadPixelsInFormat(int32_t x, int32_t glY, int32_t w, int32_t h, int32_t format);

// Makes result a new array of count numbers.
void CreateArray(RValue& result, int32_t count, const double* values);
// One pixel of a format as a script value; false (result the number 0) for a
// format without a conversion.
bool ConvertSurfColToRValue(RValue& result, const uint8_t* pixel, int32_t format);

// Reads the pixel (x, y) of the current target (top-left origin) and converts
// it; false, with out the number 0, when nothing could be read.
bool GR_D3D_GetPixel(int32_t x, int32_t y, RValue& out);
