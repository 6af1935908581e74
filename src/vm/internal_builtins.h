// The internal built-ins that compiled script code calls for language features
// (names wrapped in "@@"), and the routine that registers them.
#pragma once

#include "core/value.h"

// Declares the built-ins with one shared signature, so that they fit the registration table and
// can be called by name. A routine returns nothing directly: its answer goes into result, and args
// holds argc values. self and other are the instances the calling code runs for, and several
// routines ignore them.
class CInstance;

// Registers the internal built-ins through Function_Add, in table order.
void InitJavaScriptFunctions();

void F_NewVQLArray(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JSThis(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JSGlobal(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JSPrint(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JSError(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JSDelete(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JSNull(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JSNullObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JSOther(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Writes result only when argc is at least 1, so a caller must set result up beforehand.
void F_JSGetInstance(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JSGlobalScope(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// args alternates member names and values, so argc is normally even.
void F_JSNewObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JSNewProperty(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_CopyStatic(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_SetStatic(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
