// Texture groups that a script brings in at run time: page images from files
// or buffers, and the sprites cut from them, described by a struct or JSON text.
#pragma once

#include "core/builtin_function.h"

#include <cstdint>
#include <string>

// The text of the last problem found in a description.
extern std::string g_TEXGROUPADD_InitError;

// The sprites of a description's "sprites" struct; false when it held another key.
bool TEXGROUPADD_Init_From_Struct(int32_t group, const RValue& description);
// One sprite from its definition; its index, or -1 for an empty definition.
int32_t TEXGROUPADD_Init_SpriteFromStruct(int32_t group, const std::string& name, const RValue& definition);

void F_TextureGroupAdd(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TextureGroupDelete(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

void InitTextureGroupAddFunctions();
