// The three signed-distance-field text programs: plain (one edge), effect (core,
// outline and glow) and blur (the soft drop shadow). Glyph textures hold the
// distance in alpha: 0.5 on the edge, larger inside.
#pragma once

#include <cstdint>

enum eSDFProgram : int32_t { eSDF_Plain = 0, eSDF_Effect = 1, eSDF_Blur = 2, eSDF_Count = 3 };

// Compiles the three programs into the program table; each index is -1 when its
// program could not be built.
void Graphics_AddSDFPrograms(int32_t out[eSDF_Count]);
