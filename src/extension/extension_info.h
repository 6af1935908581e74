// The questions scripts ask about the extension packages: version and options.
#pragma once

#include "core/value.h"

// Each answers undefined for an index outside the package table.
void Extension_GetVersion(int index, RValue* out);
void Extension_Option_GetCount(int index, RValue* out);
void Extension_Option_GetOptions(int index, RValue* out);
void Extension_Option_GetValue(int index, const char* name, RValue* out);
void Extension_Option_GetNames(int index, RValue* out);
