// Reflection built-ins: global, instance and struct variables read, written,
// tested, listed and removed by name or by slot ("hash"), the static link of
// structs, and deep copies of values.
//
// A target is an object value (a struct or an instance), or anything else read
// as an instance id, object index or keyword, of which the first instance
// selected is used. A missing target is no error: getters give undefined,
// setters and removers do nothing.
#pragma once

#include "core/object.h"
#include "core/value.h"

void F_VariableGlobalExists(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VariableGlobalGet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VariableGlobalSet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VariableInstanceExists(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VariableInstanceExistsFromHash(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VariableInstanceGet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VariableInstanceGetFromHash(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VariableInstanceSet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VariableInstanceSetFromHash(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VariableInstanceSetPre(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VariableInstanceSetPost(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VariableInstanceGetNames(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VariableInstanceNamesCount(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VariableInstanceRemove(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VariableInstanceRemoveFromHash(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VariableInstanceForeach(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VariableGetHash(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VariableClone(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StaticGet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StaticSet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// Native forms of the set and remove built-ins (target, name, value / target, name).
void ZZVQL_variable_struct_set(RValue& result, CInstance* self, CInstance* other, RValue* target, const char* name,
                               RValue* value);
void ZZVQL_variable_struct_remove(CInstance* self, CInstance* other, RValue* target, const char* name);
