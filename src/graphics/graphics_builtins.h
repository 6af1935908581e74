// The drawing families of built-in functions and the start-up work they need.
#pragma once

#include <cstdint>

// Start-up hook of drawing: the circle precision and its table of points.
void INITIALIZE_Graphics_Draw();
// Registration of the drawing, 3D, vertex-buffer and vertex-format built-ins.
void InitGraphicFunctions();
void Init3DFunctions();
void InitBufferVertexFunctions();
void InitVertexFormats();
// Shutdown: frees every vertex format.
void FINALIZE_VertexFormats();
// Rebinds the vertex-writing built-ins to their debug (true) or release variants.
void Setup_VertexBufferFunctions(bool debug);

// The circle precision and its unit-circle points (x, y pairs).
extern int32_t g_CirclePrecision;
extern float g_CirclePoints[2 * 65];
