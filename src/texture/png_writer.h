// Writing 32-bit pixels as PNG files into the save area, and the bounding box
// of a rotated rectangle.
#pragma once

#include "texture/bitmaps.h"

#include <cstdint>

// Writes w x h pixels (red, green, blue, alpha; rows top first) as an 8-bit RGBA
// PNG. The name resolves through the one file-name resolver (the save area for
// a relative name); missing directories are made. False on any failure.
bool WritePNG32(const char* name, const void* pixels, int32_t w, int32_t h);

// The bounding box of the rectangle (taken at the origin) turned by angle
// degrees about (ox, oy); unchanged when |angle| does not exceed epsilon.
tagZZRECT RotateRectAroundOrigin(tagZZRECT rect, float ox, float oy, float angle, double epsilon);
