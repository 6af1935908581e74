// Texture information of sprites, tilesets and fonts for scripts that draw with
// their own shaders or describe assets, and two small array helpers.
#pragma once

#include "core/builtin_function.h"

#include <cstdint>

struct RefDynamicArrayOfRValue;

void F_SpriteGetTexture(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_SpriteGetUVs(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Registered with the layer built-ins.
void F_TilesetGetUVs(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_FontGetUVs(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_FontGetInfo(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_SpriteGetInfo(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// The result becomes a new array of n elements: text i when given, else number i.
void CreateArrayValOrString(RValue& result, int32_t n, const double* numbers, const char* const* texts);
// Appends a copy of the value (the second form only when the first holds an array).
void AddRValueToArray(RefDynamicArrayOfRValue* array, const RValue& value);
void AddRValueToArray(RValue& arrayValue, const RValue& value);

void InitTextureInfoFunctions();
