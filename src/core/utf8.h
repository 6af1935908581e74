// UTF-8 text routines. Engine text is NUL-terminated UTF-8; these decode without
// validating and never read past the terminator.
#pragma once

#include <cstdint>

// The start of the last character whose code point is a or b, or null when there
// is none. The terminator counts as code point 0.
const char* utf8_strrchr(const char* text, int32_t a, int32_t b);
