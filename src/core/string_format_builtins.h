// String built-ins that build texts from values: conversion with positional
// placeholders ({0}, {1}, ...), fixed-width number formatting, splitting into
// arrays, joining and concatenating values and array ranges, and calling a
// function for each character of a text.
//
// Texts are read with ZZGetString and end at their first zero byte; character
// positions are 1-based and a character's width comes from its first byte.
// Every built-in returns a new value and leaves its arguments alone.
#pragma once

#include "core/object.h"
#include "core/value.h"

#include <string>
#include <vector>

void F_String(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringInternal(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringFormat(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringSplit(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringSplitExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringJoin(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringJoinExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringConcat(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringConcatExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StringForEach(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// Replaces the placeholders {0} .. {k-1} of the format by the k argument texts.
// At each brace the placeholders are tried in index order and the first that
// matches is replaced; inserted texts are not scanned again and a placeholder of
// index k or more stays as written. With collapse, "{{" and "}}" that start no
// placeholder become one brace. Without arguments the format is returned
// unchanged; a null format gives the empty text.
std::string StringExpandPlaceholders(const char* format, const std::vector<const char*>& args, bool collapse);
