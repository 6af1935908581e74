#include "graphics/graphics_builtins.h"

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
}

// The drawing built-ins arrive with their handlers; until then these families
// register none and there is nothing to rebind or free.
void InitGraphicFunctions() {}
void Init3DFunctions() {}
void InitBufferVertexFunctions() {}
void Setup_VertexBufferFunctions(bool /*debug*/) {}
