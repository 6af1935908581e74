// The vertex format built-ins (vertex_format_begin .. vertex_format_exists).
#pragma once

#include "core/value.h"

// A forward declaration is enough, because the handlers take instances by pointer.
class CInstance;

void F_VertexFormatBegin(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// The add handlers do not write result; success or failure shows only through the error reports.
void F_VertexFormatAddPosition(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VertexFormatAddPosition3D(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VertexFormatAddColour(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VertexFormatAddNormal(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VertexFormatAddTextcoord(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Takes the type first and the usage second, both as integers.
void F_VertexFormatAddCustom(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VertexFormatEnd(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VertexFormatDelete(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Replaces result with a struct when the handle names a live format, and otherwise leaves it
// untouched.
void F_VertexFormatGetInfo(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VertexFormatExists(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
