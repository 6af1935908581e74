// String built-ins: character codes, lengths, searching, extracting, editing,
// case mapping, filtering, replacing, counting, trimming and prefix tests.
//
// Shared rules: texts are read with ZZGetString and end at their first zero byte;
// indices and counts with ZZGetInt32. Positions are 1-based character positions,
// and a character's width comes from its first byte alone (utf8_char_width); a
// walk over a text never passes its terminator. Every built-in returns a new
// value and leaves its arguments alone. Range problems that only make a call do
// nothing go to the debug console, not to the error display.
#pragma once

#include "core/object.h"
#include "core/value.h"

struct RefDynamicArrayOfRValue;

void F_Chr(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_AnsiChar(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Ord(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringLength(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringByteLength(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringPos(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringPosExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringLastPos(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringLastPosExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringCopy(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringCharAt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringOrdAt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringByteAt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringSetByteAt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringDelete(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringInsert(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringLower(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringUpper(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringRepeat(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringLetters(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringDigits(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringLettersDigits(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringReplace(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringReplaceAll(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringCount(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringHashToNewline(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// The trims take the text and, optionally, an array of strings to trim off in
// place of white space.
void F_StringTrimStart(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringTrimEnd(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringTrim(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringStartsWith(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringEndsWith(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// Replaces the first (or, with all, every) occurrence of find in text by repl.
// Matches are tried only at character starts, left to right, without overlap;
// replaced text is not searched again. An empty find gives an unchanged copy.
// The new text is a memory-manager block that the caller frees with
// MemoryManager::Free. A null text leaves out untouched. Returns false, with out
// untouched and nothing allocated, when the result would be longer than a string
// can be (INT32_MAX bytes). Should the memory manager fail, out is null.
bool StringReplace(const char*& text, char*& out, const char* find, const char* repl, bool all);

// List-based trims: the elements of the array are strings to trim off, tried in
// array order and from the first element again after each match. Start: out is
// the byte count to skip at the front; end: the byte count to keep. Out is -1
// when an element is not a string.
void String_Trim_Start(const char* text, RefDynamicArrayOfRValue* arr, int* out);
void String_Trim_End(const char* text, RefDynamicArrayOfRValue* arr, int* out);
