// The matrix_* built-ins: building, combining, inverting and applying 4 x 4
// matrices, the renderer's view, projection and world matrices, and the
// scripts' own matrix stack.
#pragma once

#include "graphics/matrices.h"

#include <cstdint>

constexpr int32_t kMatrixStackSize = 51;
extern zzMatrix g_matstack[kMatrixStackSize];
extern int32_t g_matstacktop;

void InitMatrixFunctions();
// Sets the renderer's matrix of a kind (0 view, 1 projection, 2 world) from a script value.
struct RValue;
void ZZVQL_SetMatrix(int32_t kind, RValue* value);
