// The script-facing ds_map built-ins, ds_set_precision and ds_exists.
#pragma once

#include "core/object.h"
#include "core/value.h"

void F_DsSetPrecision(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsMapCreate(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsMapDestroy(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsMapAdd(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// Plain entry points for native code (extensions, the platform's event code):
// they run ds_map_create and ds_map_add, so they take DsMutex; an existing key
// is left as it was.
extern "C" {
int dsMapCreate();
void dsMapAddInt(int map, const char* key, int value);
void dsMapAddString(int map, const char* key, const char* value);
void dsMapAddRValue(int map, const char* key, RValue* value);
}

// Adds a string key with a number or a string to the map of a slot index the
// caller owns (not checked), under DsMutex; true when the key was new.
bool F_DsMapAdd_Internal(int map, const char* key, double value);
bool F_DsMapAdd_Internal(int map, const char* key, const char* value);
