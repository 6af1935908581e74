// The script-facing ds_map built-ins, ds_set_precision and ds_exists.
#pragma once

#include "core/object.h"
#include "core/value.h"

void F_DsSetPrecision(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsMapCreate(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsMapDestroy(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsMapAdd(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
