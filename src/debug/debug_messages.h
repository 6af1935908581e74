// The script built-ins that write debug text to the debug console.
#pragma once

#include "core/value.h"

#include <cstddef>

class CInstance;

// The console takes lines of at most this many characters; longer texts are
// written in pieces of this size.
constexpr size_t DEBUG_MESSAGE_PIECE = 1023;

// Prints one value on the debug console: a string's text, else the value's text form.
void ZZVQL_show_debug_message(const RValue& value);

void F_ShowDebugMessage(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ShowDebugMessageExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
