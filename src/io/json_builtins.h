// Script values to JSON text and back, over json-c: the data-structure family
// (maps and lists with their nested marks) and the struct family (any value,
// with a replacer when writing and a reviver when reading). Values JSON cannot
// hold travel as marker strings.
#pragma once

#include "core/object.h"
#include "core/value.h"

#include <cstdint>

struct json_object;
class CDS_Map;
class CDS_List;

// The replacer of the running json_stringify and the reviver of the running
// json_parse (null when none); markers kept as strings while set.
extern RValue* g_pJSON_VQL_InFunc;
extern RValue* g_pJSON_VQL_Func;
extern bool g_fInhibitConvert;
// The text of the last parse failure.
extern const char* g_pJsonParseError;

// Encoders: a new json-c tree the caller releases (null stands for JSON null).
json_object* EncodeValue(const char* key, const RValue* value);
json_object* EncodeDSMap(CDS_Map* map);

// The map's JSON in json-c's spaced form as a new ZZStrDup text in *text (the
// old one freed first); nothing for a handle that names no map.
void DSMapToJSON(int mapHandle, char** text);
// Parses the text into the map of the handle (-1 returned) or, for a negative
// handle, into a new map whose handle is returned; -1 when the text is not JSON.
int JSONToDSMap(const char* text, int mapHandle);

// Parses text into out (undefined first); false with g_pJsonParseError set when
// the text is not JSON. Markers and the reviver apply as in json_parse.
bool JsonParse(RValue& out, const char* text);
void json_parse_ext(RValue& out, const char* key, json_object* json);
// The reference a "@ref " marker names (undefined when it names none).
void DecodeHandleJSON(RValue* out, const char* text);

void F_JsonEncode(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JsonDecode(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JsonStringify(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JsonParse(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// Registers json_encode, json_decode, json_stringify and json_parse.
void InitJsonFunctions();
