#include "graphics/graphics_builtins.h"

#include "graphics/draw_builtins.h"
#include "graphics/gpu_state_builtins.h"
#include "graphics/matrix_builtins.h"
#include "texture/primitives.h"
#include "texture/surface_builtins.h"

#include <cmath>

int32_t g_CirclePrecision = 24;
float g_CirclePoints[2 * 65];

void INITIALIZE_Graphics_Draw() {
    g_CirclePrecision = 24;
    for (int i = 0; i <= g_CirclePrecision; ++i) {
        const double angle = 2.0 * M_PI * i / g_CirclePrecision;
        g_CirclePoints[2 * i] = static_cast<float>(std::cos(angle));
        g_CirclePoints[2 * i + 1] = static_cast<float>(std::sin(angle));
    }
    GR_Draw_Circle_Precision(24);
}

void InitGraphicFunctions() {
    InitDrawFunctions();
    InitSurfaceFunctions();
}

void Init3DFunctions() {
    InitMatrixFunctions();
    InitGPUStateFunctions();
}

// InitBufferVertexFunctions and Setup_VertexBufferFunctions: vertex_buffer_builtins.cpp.
