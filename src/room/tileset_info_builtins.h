// The two tileset queries: tileset_get_name and tileset_get_info.
#pragma once

#include "core/value.h"

class CInstance;

void F_TilesetGetName(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TilesetGetInfo(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

