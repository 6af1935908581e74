// The matrix_* built-ins: building, combining, inverting and applying 4 x 4
// matrices, the renderer's view, projection and world matrices, and the
// scripts' own matrix stack.
#pragma once

#include "graphics/matrices.h"

#include <cstdint>

// One base slot plus room for 50 pushes. The push check is derived from this constant, so changing
// it here is enough.
constexpr int32_t kMatrixStackSize = 51;
// The current matrix is g_matstack[g_matstacktop]; code that reads the stack directly should not
// look above that index.
extern zzMatrix g_matstack[kMatrixStackSize];
// Stays between 0 and kMatrixStackSize - 1; the push and pop built-ins hold it there.
extern int32_t g_matstacktop;

// Sets the renderer's matrix of a kind (0 view, 1 projection, 2 world) from a script value.
class CInstance;
// A declaration is enough here because the signatures use RValue only by pointer and reference.
struct RValue;
// A kind outside 0 to 2, or a value that is not an array of 16 elements, raises an error and
// leaves the renderer's matrices alone.
void ZZVQL_SetMatrix(int32_t kind, RValue* value);
// The built-ins share one signature so that they can be called through the same handler type.
// Answers go into result, or into a trailing output array where one is accepted; args holds argc
// values.
void F_D3DBuildMatrix(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_D3DBuildMatrixIdentity(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_D3DBuildMatrixLookat(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_D3DBuildMatrixProjOrtho(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_D3DBuildMatrixProjPersp(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_D3DBuildMatrixProjPerspFov(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_D3DGetMatrix(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_D3DMatrixInverse(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_D3DMatrixMultiply(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_D3DMatrixStackClear(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_D3DMatrixStackIsEmpty(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_D3DMatrixStackPop(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_D3DMatrixStackPush(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_D3DMatrixStackSet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_D3DMatrixStackTop(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_D3DMatrixTransformVertex(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_D3DSetMatrix(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
