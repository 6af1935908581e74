// Script built-ins that read an object definition's name and defaults and
// change a few defaults; existing instances keep what they took at creation.
#pragma once

#include "core/value.h"

// Declares script functions that share one signature. The implementations ignore self, other and
// argc and read args by position: the object comes first, and a second value follows for the
// setters and the ancestor test. The setters do not write result, so it keeps whatever the caller
// put there.
class CInstance;

void F_ObjectExists(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ObjectGetName(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ObjectGetSprite(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ObjectGetSolid(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ObjectGetVisible(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ObjectGetPersistent(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ObjectGetMask(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ObjectGetParent(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ObjectGetPhysics(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// args[1] is the candidate ancestor; a parent at any depth gives 1, and the object itself does not
// count as its own ancestor.
void F_ObjectIsAncestor(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ObjectSetSprite(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ObjectSetSolid(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ObjectSetVisible(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ObjectSetPersistent(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ObjectSetMask(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
