// Text-to-number parsing: the one place where the runtime reads a string as a
// number or a bool. Integers may carry a "0x" (hexadecimal) or "0b" (binary)
// prefix and underscore digit separators; decimal reals take neither.
#pragma once

#include <cstdint>

// When set, a number must make up the whole text for tryParseInt64 and
// tryParseDouble; when clear, text after the number is ignored. The game's
// options can clear it. tryParseInt32 is always strict.
extern bool g_strictStringNumberConversion;

// The try-parse routines only report success and never raise errors. A null text
// is not a number. The integer and real routines write their out value in every
// case (the value read so far, 0 when nothing was read); tryParseBool writes it
// only on success.
bool tryParseInt32(const char* text, int32_t* out);
bool tryParseInt64(const char* text, int64_t* out);
bool tryParseDouble(const char* text, double* out);
bool tryParseBool(const char* text, bool* out);

// The convert-string routines set *failed and, when raiseError is set, raise the
// script error on failure (which may not return). The result is what the parse
// read, also after a failure.
double ConvertStringToDouble(const char* text, bool raiseError, bool* failed);
int64_t ConvertStringToInt64(const char* text, bool raiseError, bool* failed);
bool ConvertStringToBool(const char* text, bool raiseError, bool* failed);

// Integer to text in the given radix; returns the buffer.
char* zzitoa(int32_t value, char* buffer, int radix);

struct RValue;
// The script conversion of text to a number: white space around the number is
// ignored, "0x" hex digits give an int64 when they pass 32 bits or int64Hex is
// set, "Infinity" with its signs is read, empty text is 0 and anything else NaN.
void JS_TextToNumber(RValue* out, const char* text, bool int64Hex);
