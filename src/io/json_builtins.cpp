/*
 * Turns script values and data structures into JSON text and back, by way of json-c trees.
 * Encoding runs through EncodeValue and EncodeDSMap, which reach each other through nested
 * containers and hand finished nodes up to their parent. Decoding first builds a whole tree in
 * ParseText, then walks it in one of two ways: json_parse makes maps and lists, json_parse_ext
 * makes structs and arrays. The replacer, the reviver and the conversion switch are globals that
 * the script built-ins set for one call and put back. Values that JSON cannot carry travel as
 * strings with @ markers, which ParseMarker reads back.
 */
#include "io/json_builtins.h"

#include "core/arguments.h"
#include "core/array.h"
#include "core/builtin_args.h"
#include "core/conversion_builtins.h"
#include "core/error.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "core/value_convert.h"
#include "io/ds_args_builtins.h"
#include "io/ds_list.h"
#include "io/ds_map.h"
#include "io/io_services.h"
#include "vm/function_registry.h"
#include "vm/method_calls.h"
#include "vm/object_model.h"
#include "vm/struct_constructor.h"

#include <json-c/json.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Replacer that EncodeValue calls on values before writing them. json_stringify points it into its
// own argument array, so the pointer must not outlive that call.
RValue* g_pJSON_VQL_InFunc = nullptr;
// Reviver that json_parse_ext calls on finished values; borrowed from the arguments of json_parse
// in the same way.
RValue* g_pJSON_VQL_Func = nullptr;
// When set, json_parse_ext keeps marker strings such as "@@nan$$" as plain strings. The decoding
// into maps and lists does not look at it.
bool g_fInhibitConvert = false;
// After a failed JsonParse this points into g_parseError's buffer, so it must be read before
// another parse changes that string.
const char* g_pJsonParseError = "";

namespace {

// Deeper JSON is refused when read; deeper values are refused when written.
constexpr int kMaxJsonDepth = 512;

// Reason for the last failed ParseText. ParseText does not clear it, so JsonParse does so first
// and can then take an empty reason to mean that no error was reported.
std::string g_parseError;

struct JsonPut {
    void operator()(json_object* o) const { json_object_put(o); }
};
using JsonPtr = std::unique_ptr<json_object, JsonPut>;

struct TokenerFree {
    void operator()(json_tokener* t) const { json_tokener_free(t); }
};
using TokenerPtr = std::unique_ptr<json_tokener, TokenerFree>;

// A value owned for the length of a scope.
struct Held {
    RValue v{};
    Held() { v.kind = VALUE_UNDEFINED; }
    ~Held() { FREE_RValue(&v); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
};

// A container entered into the visited set for the length of a scope.
class VisitScope {
public:
    // The array, list and object encoders test STRING_HasBeenVisited before making one of these. A
    // container that holds itself is thus cut off as null, while one that appears twice side by
    // side is written twice, as its mark is gone after the first time.
    explicit VisitScope(void* container) : m_container(container) { STRING_AddVisited(container); }
    ~VisitScope() { STRING_RemoveVisited(0, m_container); }
    VisitScope(const VisitScope&) = delete;
    VisitScope& operator=(const VisitScope&) = delete;

private:
    void* m_container;
};

int g_encodeDepth = 0;
struct EncodeDepth {
    EncodeDepth() {
        // 512 nested values pass and the 513th is refused. The count is taken back by hand because
        // the destructor does not run for an object whose constructor is left by an exception.
        if (++g_encodeDepth > kMaxJsonDepth) {
            --g_encodeDepth;
            ZZErrorC("JSON encoding: values nested too deeply");
        }
    }
    ~EncodeDepth() { --g_encodeDepth; }
};

// A replacer or reviver that is null or not callable counts as none.
bool IsCallableValue(const RValue* v) { return v != nullptr && RValue_IsCallable(v); }

// Calls fn(key, value) with self the global object; the result replaces value.
void CallKeyed(RValue* fn, const char* key, RValue& value) {
    RValue args[2]{};
    args[0].kind = VALUE_UNDEFINED;
    // The root value of json_stringify comes with a null key, which must not reach the string
    // constructor.
    ZZCreateString(&args[0], key != nullptr ? key : "");
    args[1].kind = VALUE_UNDEFINED;
    COPY_RValue(&args[1], &value);
    Held result;
    // The argument array has no owner of its own, so this guard frees both copies, also when the
    // callback leaves by an exception.
    struct ArgsFree {
        RValue* a;
        ~ArgsFree() {
            FREE_RValue(&a[0]);
            FREE_RValue(&a[1]);
        }
    } freeArgs{args};
    Call_RValue(g_pGlobal, &result.v, fn, 2, args);
    COPY_RValue(&value, &result.v);
}

// Reads a container index out of a value, with the nested-container marks masked off first. Kinds
// that cannot hold an index give -1.
int32_t HandleOf(const RValue& v) {
    RValue plain = v;
    plain.kind &= KIND_MASK;
    switch (KindOf(plain)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        // The range is tested before the cast, because casting a NaN or a too large double to
        // int32_t is undefined. 7.0 gives 7, an infinity gives -1.
        return std::isfinite(plain.val) && std::fabs(plain.val) < 2147483647.0 ? static_cast<int32_t>(plain.val) : -1;
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_REF:
        return plain.v32;
    default:
        return -1;
    }
}

// Writes a reference as "@ref ", the type name and a bracketed part, the form DecodeHandleJSON
// takes apart. Assets are written by resource name, so they can be found again when their index
// differs; the other three families write the index, so index 3 ends in "(3)".
std::string RefMarker(int64_t ref) {
    const uint32_t type = RefTypeOf(ref);
    const int32_t index = RefIndexOf(ref);
    std::string text = "@ref ";
    text += RefName(type);
    const uint32_t family = type & 0xFF000000u;
    if (family == REF_FAMILY_ASSET) {
        const char* name = index >= 0 && g_pfnResourceGetName != nullptr
                               ? g_pfnResourceGetName(index, static_cast<int>(type & 0xFFFFFF))
                               : nullptr;
        text += "(";
        text += name != nullptr ? name : "-1";
        text += ")";
    } else if (family == REF_FAMILY_DS || family == REF_FAMILY_INSTANCE || family == REF_FAMILY_HANDLE) {
        text += "(";
        text += std::to_string(index);
        text += ")";
    }
    return text;
}

// Copies of a container's values, held while they are encoded: a replacer is
// script code and may change or destroy the container it is called for.
class Snapshot {
public:
    // The new slot is made undefined before the copy, so COPY_RValue writes over a valid value.
    void Add(const RValue& v) {
        m_values.push_back(RValue{});
        m_values.back().kind = VALUE_UNDEFINED;
        COPY_RValue(&m_values.back(), &v);
        m_values.back().kind = v.kind;  // the nested-container marks too
    }
    ~Snapshot() {
        for (RValue& v : m_values) FREE_RValue(&v);
    }
    std::vector<RValue> m_values;
};

// The index is passed as text ("0", "1") for the replacer's sake only. A null from EncodeValue is
// still added, as JSON null, so later elements keep their positions. The caller owns the returned
// array.
json_object* EncodeValues(const RValue* values, int32_t count) {
    JsonPtr out(json_object_new_array());
    char key[16];
    auto encodeAll = [&](const RValue* v, int32_t n) {
        for (int32_t i = 0; i < n; ++i) {
            std::snprintf(key, sizeof key, "%d", i);
            json_object_array_add(out.get(), EncodeValue(key, &v[i]));
        }
    };
    if (IsCallableValue(g_pJSON_VQL_InFunc)) {
        Snapshot copy;
        // The number of elements is settled before the first callback, so elements that the
        // replacer appends are not written.
        for (int32_t i = 0; i < count; ++i) copy.Add(values[i]);
        encodeAll(copy.m_values.data(), count);
    } else {
        encodeAll(values, count);
    }
    return out.release();
}

// A missing array is written as an empty one, but an array that is already being encoded further
// up becomes null.
json_object* EncodeArray(RefDynamicArrayOfRValue* arr) {
    if (arr == nullptr) return json_object_new_array();
    if (STRING_HasBeenVisited(arr)) return nullptr;
    VisitScope visit(arr);
    return EncodeValues(arr->m_Array, arr->m_Array != nullptr ? arr->m_length : 0);
}

// Unlike a missing array, a missing list becomes null.
json_object* EncodeList(CDS_List* list) {
    if (list == nullptr || STRING_HasBeenVisited(list)) return nullptr;
    VisitScope visit(list);
    return EncodeValues(list->m_pItems, list->m_count);
}

struct ObjectEncoding {
    json_object* out;
};

// Callback for EncodeObject_VisitMembers. json-c copies the name and takes over the new node, so
// nothing is freed here.
void EncodeMember(void* context, const char* name, const RValue* value) {
    auto* enc = static_cast<ObjectEncoding*>(context);
    json_object_object_add(enc->out, name, EncodeValue(name, value));
}

json_object* EncodeObject(ZZObjectBase* obj) {
    if (obj == nullptr || STRING_HasBeenVisited(obj)) return nullptr;
    VisitScope visit(obj);
    // The smart pointer keeps the half-filled object until release, so it is freed if encoding a
    // member throws; enc only borrows it.
    JsonPtr out(json_object_new_object());
    ObjectEncoding enc{out.get()};
    EncodeObject_VisitMembers(obj, EncodeMember, &enc);
    return out.release();
}

// Picks the plainest form that keeps the value. Small numbers become JSON integers and larger ones
// doubles when the double is exact, as for 4294967296. 9007199254740993 has no exact double and
// becomes "@i64@20000000000001$i64$".
json_object* EncodeInt64(int64_t n) {
    if (n >= -2147483647LL && n <= 2147483646LL) return json_object_new_int64(n);
    const double d = static_cast<double>(n);
    // The limits come before the cast back. The largest int64 rounds up to 9223372036854775808.0,
    // which does not fit, and casting it would be undefined; it goes on to the marker form.
    if (d > -9223372036854775808.0 && d < 9223372036854775808.0 && static_cast<int64_t>(d) == n)
        return json_object_new_double(d);
    char text[40];
    std::snprintf(text, sizeof text, "@i64@%llx$i64$", static_cast<unsigned long long>(n));
    return json_object_new_string(text);
}

json_object* EncodeNumber(double d) {
    // JSON has no notation for NaN or the infinities, so they become the strings that ParseMarker
    // compares against.
    if (std::isnan(d)) return json_object_new_string("@@nan$$");
    if (std::isinf(d)) return json_object_new_string(d > 0 ? "@@infinity$$" : "@@-infinity$$");
    return json_object_new_double(d);
}

// ---- ds-family decoding ----

bool ParseMarker(const char* text, RValue* out) {
    // A false return leaves out untouched, and the callers then store the text as an ordinary
    // string.
    if (text[0] != '@') return false;
    if (std::strncmp(text, "@ref ", 5) == 0) {
        DecodeHandleJSON(out, text);
        return true;
    }
    const size_t n = std::strlen(text);
    if (std::strncmp(text, "@i64@", 5) == 0) {
        // Prefix and suffix take five characters each, so a length of 10 has no digits between
        // them and is no marker.
        if (n <= 10 || std::strcmp(text + n - 5, "$i64$") != 0) return false;
        unsigned long long bits = 0;
        if (std::sscanf(text, "@i64@%llx", &bits) != 1) return false;
        FREE_RValue(out);
        // The hex digits are the raw 64 bits, so ffffffffffffffff reads back as -1.
        out->v64 = static_cast<int64_t>(bits);
        out->kind = VALUE_INT64;
        return true;
    }
    double d;
    if (std::strcmp(text, "@@nan$$") == 0) {
        // Spelling out the bits fixes which NaN results, and memcpy moves them without breaking
        // the aliasing rules.
        const uint64_t bits = 0x7FF8000000000000ull;
        std::memcpy(&d, &bits, sizeof d);
    } else if (std::strcmp(text, "@@infinity$$") == 0) {
        d = INFINITY;
    } else if (std::strcmp(text, "@@-infinity$$") == 0) {
        d = -INFINITY;
    } else {
        return false;
    }
    FREE_RValue(out);
    out->val = d;
    out->kind = VALUE_REAL;
    return true;
}

void SetNumber(RValue* out, double d) {
    FREE_RValue(out);
    out->val = d;
    out->kind = VALUE_REAL;
}

// Integers strictly between -2147483648 and 2147483648 become reals, the rest int64. An int64 5
// that was encoded therefore comes back as the real 5, while a JSON integer 3000000000 stays an
// int64.
void JsonInteger(RValue* out, int64_t n) {
    FREE_RValue(out);
    if (n > -2147483648LL && n < 2147483648LL) {
        out->val = static_cast<double>(n);
        out->kind = VALUE_REAL;
    } else {
        out->v64 = n;
        out->kind = VALUE_INT64;
    }
}

// Leaf values for maps and lists. Booleans turn into the reals 1 and 0 here, whereas
// json_parse_ext keeps them as booleans. A JSON null sets nothing after the free.
void json_value(json_object* json, RValue* out) {
    FREE_RValue(out);
    switch (json_object_get_type(json)) {
    case json_type_boolean: SetNumber(out, json_object_get_boolean(json) ? 1.0 : 0.0); break;
    case json_type_double: SetNumber(out, json_object_get_double(json)); break;
    case json_type_int: JsonInteger(out, json_object_get_int64(json)); break;
    case json_type_string: {
        const char* text = json_object_get_string(json);
        if (!ParseMarker(text, out)) ZZCreateString(out, text);
        break;
    }
    default: break;
    }
}

int32_t json_parse(json_object* json);
void json_parse_array_to_list(json_object* json, const char* key, CDS_List* list);

// A member or element of the ds family: nested objects and arrays become new
// marked maps and lists.
void DsValue(json_object* json, RValue* out) {
    FREE_RValue(out);
    switch (json_object_get_type(json)) {
    case json_type_object:
        out->val = json_parse(json);
        // The mark is what lets EncodeValue tell a nested map from a plain number with the same
        // value.
        out->kind = VALUE_REAL | DS_MARK_MAP;
        break;
    case json_type_array: {
        auto* list = new CDS_List();
        // The list gets its slot before its elements are read, so containers nested in it are
        // published after it.
        const int32_t index = DsList_Publish(list);
        if (index < 0) break;
        json_parse_array_to_list(json, nullptr, list);
        out->val = index;
        out->kind = VALUE_REAL | DS_MARK_LIST;
        break;
    }
    default:
        json_value(json, out);
        break;
    }
}

// Entries already in the map are not cleared first, which matters when JSONToDSMap fills an
// existing map.
void json_parse_to_map(json_object* json, CDS_Map* map) {
    json_object_object_foreach(json, key, member) {
        Held k, v;
        ZZCreateString(&k.v, key);
        DsValue(member, &v.v);
        map->Add(&k.v, &v.v);
    }
}

// With a key the array is the member of that name.
void json_parse_array_to_list(json_object* json, const char* key, CDS_List* list) {
    json_object* array = json;
    // A missing member, or one that is not an array, leaves the list as it was.
    if (key != nullptr && !json_object_object_get_ex(json, key, &array)) return;
    if (json_object_get_type(array) != json_type_array) return;
    const size_t n = json_object_array_length(array);
    for (size_t i = 0; i < n; ++i) {
        Held v;
        DsValue(json_object_array_get_idx(array, i), &v.v);
        list->Add(&v.v);
    }
}

// Expects an object node, since the member loop reads its table directly; callers check the type
// or wrap the value in an object first.
int32_t json_parse(json_object* json) {
    // Nested objects come back here through DsValue with the lock already held, so it has to allow
    // repeated locking by one thread.
    DS_AutoMutex lock;
    auto* map = new CDS_Map();
    const int32_t index = DsMap_Publish(map);
    json_parse_to_map(json, map);
    return index;
}

// Parses a whole text with the bounded, UTF-8-checking tokener: null (and the
// error text set) when it is not JSON.
JsonPtr ParseText(const char* text, bool strict) {
    // The depth limit also bounds the decoders, which recurse once for each level of the tree.
    TokenerPtr tok(json_tokener_new_ex(kMaxJsonDepth));
    if (!tok) {
        g_parseError = "out of memory";
        return nullptr;
    }
    json_tokener_set_flags(tok.get(), JSON_TOKENER_VALIDATE_UTF8);
    const size_t length = std::strlen(text);
    // The tokener takes the length as an int, and one more byte is added below, so the sum must
    // still fit.
    if (length >= static_cast<size_t>(INT32_MAX)) {
        g_parseError = "text too long";
        return nullptr;
    }
    // The terminating zero is handed over too, so that a value cut short (or a
    // bare number at the end) is finished or reported, never left pending.
    JsonPtr value(json_tokener_parse_ex(tok.get(), text, static_cast<int>(length + 1)));
    const json_tokener_error err = json_tokener_get_error(tok.get());
    // A null pointer alone does not mean failure, because json-c also returns null for the literal
    // null; the error code tells the two apart.
    if (!value && err != json_tokener_success) {
        g_parseError = json_tokener_error_desc(err);
        return nullptr;
    }
    if (!value) {
        // Only white space, or the literal null.
        return nullptr;
    }
    // Parsing stops after the first complete value. With "{} x" the strict mode finds the x and
    // refuses the text, while trailing blanks pass; otherwise the rest is ignored.
    if (strict) {
        for (size_t at = json_tokener_get_parse_end(tok.get()); at < length; ++at)
            if (!std::isspace(static_cast<unsigned char>(text[at]))) {
                g_parseError = "extra characters at the end of JSON";
                return nullptr;
            }
    }
    return value;
}

// Asked only when ParseText gave no tree, to tell the literal null from text that held no value.
bool LooksParsedAsNull(const char* text) {
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    return std::strncmp(text, "null", 4) == 0;
}

// ---- struct-family decoding ----

void NewStruct(RValue& out) {
    FREE_RValue(&out);
    out.pObj = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    out.flags = 0;
    out.kind = VALUE_OBJECT;
    JS_GenericObjectConstructor(out, nullptr, nullptr, 0, nullptr);
}

// Restores a global when the scope ends, however it ends.
template <class T>
class Restore {
public:
    // Since the old value returns in a destructor, it is put back after an exception too, and a
    // json_stringify run inside a replacer leaves the outer call's replacer in place.
    explicit Restore(T& global) : m_global(global), m_saved(global) {}
    ~Restore() { m_global = m_saved; }
    Restore(const Restore&) = delete;
    Restore& operator=(const Restore&) = delete;

private:
    T& m_global;
    T m_saved;
};

}  // namespace

// Encodes one value of whatever kind and gives the caller a new node to own. Null is a normal
// result: it stands for JSON null and the json-c containers accept it. The key serves only the
// replacer.
json_object* EncodeValue(const char* key, const RValue* value) {
    EncodeDepth depth;
    Held v;
    COPY_RValue(&v.v, value);
    // The kind is written again after the copy so that the nested-container marks are kept.
    v.v.kind = value->kind;
    if (IsCallableValue(g_pJSON_VQL_InFunc)) {
        // The replacer gets the value without its marks, so a nested map looks like its bare
        // handle number. What the replacer returns is what gets encoded.
        RValue plain = *value;
        plain.kind &= KIND_MASK;
        COPY_RValue(&v.v, &plain);
        CallKeyed(g_pJSON_VQL_InFunc, key, v.v);
    }
    // Held from the slot lookup to the end of the nested encoding, so another thread that takes
    // this lock cannot free the container in between.
    DS_AutoMutex lock;
    // The marks are tested before the switch, because a marked handle is otherwise a real and
    // would be written as a number.
    if ((v.v.kind & DS_MARK_MAP) != 0) {
        const int32_t h = HandleOf(v.v);
        CDS_Map* map = h >= 0 && h < mapnumb ? themaps[h] : nullptr;
        // A map that is gone, or is already being encoded further up, becomes null.
        return map != nullptr && !STRING_HasBeenVisited(map) ? EncodeDSMap(map) : nullptr;
    }
    if ((v.v.kind & DS_MARK_LIST) != 0) return EncodeList(DS_SlotAt(thelists, listnumb, HandleOf(v.v)));
    switch (KindOf(v.v)) {
    case VALUE_REAL: return EncodeNumber(v.v.val);
    case VALUE_STRING: {
        const char* text = RValue_StringText(v.v);
        return json_object_new_string(text != nullptr ? text : "");
    }
    case VALUE_ARRAY: return EncodeArray(v.v.pRefArray);
    case VALUE_PTR: {
        if (v.v.ptr == nullptr) return nullptr;
        char text[24];
        std::snprintf(text, sizeof text, "%p", v.v.ptr);
        // Nothing turns this text back into a pointer; it is decoded as a string.
        return json_object_new_string(text);
    }
    case VALUE_OBJECT: return EncodeObject(v.v.pObj);
    case VALUE_INT32: return json_object_new_int(v.v.v32);
    case VALUE_INT64: return EncodeInt64(v.v.v64);
    case VALUE_BOOL: return json_object_new_boolean(v.v.val != 0.0);
    // json-c copies the text, so the temporary string may end with the statement.
    case VALUE_REF: return json_object_new_string(RefMarker(v.v.v64).c_str());
    default: return nullptr;
    }
}

// Expects a map that is not null; callers check that. Entries become members of one JSON object,
// in the order in which ForEach visits them.
json_object* EncodeDSMap(CDS_Map* map) {
    DS_AutoMutex lock;
    VisitScope visit(map);
    JsonPtr out(json_object_new_object());
    ++g_stringCountStackPointer;
    // Lowers the counter again on every way out, including an exception from the replacer.
    struct Lower {
        ~Lower() { --g_stringCountStackPointer; }
    } lower;
    // With a replacer the entries are copied first: it may change the map.
    Snapshot entries;
    const bool copy = IsCallableValue(g_pJSON_VQL_InFunc);
    if (copy)
        map->ForEach([&entries](CDS_MapEntry* e) {
            // Keys land at even positions and values at odd ones; the loop below relies on these
            // pairs.
            entries.Add(e->m_key);
            entries.Add(e->m_value);
        });
    auto encodeEntry = [&out](const RValue* k, const RValue* value) {
        const CDS_MapEntry entry{*k, *value};
        const CDS_MapEntry* e = &entry;
        std::string key;
        if (KindOf(e->m_key) == VALUE_STRING) {
            const char* t = RValue_StringText(e->m_key);
            key = t != nullptr ? t : "";
        } else {
            // Keys that are not strings are written out by STRING_RValue into a buffer it
            // allocates. It is freed here once key holds its own copy.
            char* text = nullptr;
            char* cursor = nullptr;
            int capacity = 0;
            RValue plain = e->m_key;
            plain.kind &= KIND_MASK;
            STRING_RValue(&cursor, &text, &capacity, &plain);
            key = text != nullptr ? text : "";
            if (text != nullptr) ZZFree(text);
        }
        // Two keys with the same text, such as a number and its string form, share one member, and
        // the later entry replaces the earlier.
        json_object_object_add(out.get(), key.c_str(), EncodeValue(key.c_str(), &e->m_value));
    };
    if (copy) {
        // Comparing i + 1 with the size also works for an empty map, where subtracting from the
        // unsigned size would wrap.
        for (size_t i = 0; i + 1 < entries.m_values.size(); i += 2)
            encodeEntry(&entries.m_values[i], &entries.m_values[i + 1]);
    } else {
        map->ForEach([&encodeEntry](CDS_MapEntry* e) { encodeEntry(&e->m_key, &e->m_value); });
    }
    return out.release();
}

void DSMapToJSON(int mapHandle, char** text) {
    DS_AutoMutex lock;
    CDS_Map* map = GetDsMap(mapHandle);
    // An unknown handle leaves the caller's text as it was.
    if (map == nullptr) return;
    JsonPtr json(EncodeDSMap(map));
    // The old text is freed, so it must be null or come from the matching allocator. The new text
    // is duplicated because json-c's string belongs to the tree and goes with it.
    if (*text != nullptr) ZZStrFree(*text);
    *text = ZZStrDup(json_object_to_json_string(json.get()));
}

int JSONToDSMap(const char* text, int mapHandle) {
    if (text == nullptr) return -1;
    JsonPtr json = ParseText(text, false);
    if (!json || json_object_get_type(json.get()) != json_type_object) return -1;
    DS_AutoMutex lock;
    // With a handle of 0 or more that map is filled and -1 is returned even on success. Only a
    // negative handle makes a new map and returns its index.
    if (mapHandle >= 0) {
        if (CDS_Map* map = GetDsMap(mapHandle)) json_parse_to_map(json.get(), map);
        return -1;
    }
    return json_parse(json.get());
}

// The caller has already matched "@ref ", whose five characters are skipped. The type name runs up
// to the opening bracket; without a bracket no value is set.
void DecodeHandleJSON(RValue* out, const char* text) {
    FREE_RValue(out);
    const char* open = std::strchr(text + 5, '(');
    if (open == nullptr) return;
    const char* close = std::strchr(open + 1, ')');
    const std::string name(text + 5, open);
    // If the closing bracket is missing, the rest of the text is taken.
    const std::string inner(open + 1, close != nullptr ? close : open + 1 + std::strlen(open + 1));
    const uint32_t type = Name2Ref(name.c_str());
    const uint32_t family = type & 0xFF000000u;
    int32_t index = -1;
    if (family == REF_FAMILY_ASSET) {
        int kind = -1;
        const int found =
            g_pfnResourceGetTypeIndex != nullptr ? g_pfnResourceGetTypeIndex(inner.c_str(), &kind) : -1;
        // The name must belong to a resource of the marked type and pass ValidateHandle. Otherwise
        // the result is still a reference of that type, with index -1.
        index = found >= 0 && kind == static_cast<int>(type & 0xFFFFFF) && ValidateHandle(static_cast<int>(type), found)
                    ? found
                    : -1;
    } else if (family == REF_FAMILY_DS || family == REF_FAMILY_INSTANCE || family == REF_FAMILY_HANDLE) {
        const int32_t n = std::atoi(inner.c_str());
        // An index that is no longer valid is replaced by -4 for an instance and by -1 for the
        // other types.
        index = ValidateHandle(static_cast<int>(type), n) ? n : (type == REFID_INSTANCE ? -4 : -1);
    } else {
        return;
    }
    out->v64 = MakeRef(type, index);
    out->flags = 0;
    out->kind = VALUE_REF;
}

// Builds structs and arrays from the inside out. The reviver call stands at the end, after the
// recursion, so children are revived before their container and the root comes last.
void json_parse_ext(RValue& out, const char* key, json_object* json) {
    FREE_RValue(&out);
    switch (json_object_get_type(json)) {
    case json_type_boolean:
        out.val = json_object_get_boolean(json) ? 1.0 : 0.0;
        out.kind = VALUE_BOOL;
        break;
    case json_type_double: SetNumber(&out, json_object_get_double(json)); break;
    case json_type_int: JsonInteger(&out, json_object_get_int64(json)); break;
    case json_type_object: {
        NewStruct(out);
        json_object_object_foreach(json, name, member) {
            Held v;
            json_parse_ext(v.v, name, member);
            // The member is added whatever the reviver returned for it.
            out.pObj->Add(name, v.v, VARFLAG_DEFAULT);
        }
        break;
    }
    case json_type_array: {
        RefDynamicArrayOfRValue* arr = ARRAY_RefAlloc();
        arr->m_Owner = g_CurrentArrayOwner;
        out.pRefArray = arr;
        out.flags = 0;
        out.kind = VALUE_ARRAY;
        char index[24];
        // Going from the last index down lets the first store size the array. A reviver therefore
        // sees element 2 before 1 and 0. The test with i-- ends at 0 without wrapping and skips an
        // empty array.
        for (size_t i = json_object_array_length(json); i-- > 0;) {
            std::snprintf(index, sizeof index, "%zu", i);
            Held v;
            json_parse_ext(v.v, index, json_object_array_get_idx(json, i));
            SET_RValue_Array(&out, &v.v, nullptr, static_cast<int>(i));
        }
        break;
    }
    case json_type_string: {
        const char* text = json_object_get_string(json);
        if (g_fInhibitConvert || !ParseMarker(text, &out)) ZZCreateString(&out, text);
        break;
    }
    default: break;
    }
    if (IsCallableValue(g_pJSON_VQL_Func)) CallKeyed(g_pJSON_VQL_Func, key, out);
}

// Returns false only for a parse failure, with the reason in g_pJsonParseError. Null text counts
// as success and yields no value.
bool JsonParse(RValue& out, const char* text) {
    FREE_RValue(&out);
    if (text == nullptr) return true;
    g_parseError.clear();
    JsonPtr json = ParseText(text, g_strictJsonHandling);
    if (!json) {
        g_pJsonParseError = g_parseError.c_str();
        if (!g_parseError.empty()) return false;
        // JSON null (or nothing but white space) is a value of its own.
        if (!LooksParsedAsNull(text)) {
            g_parseError = "unexpected end of data";
            g_pJsonParseError = g_parseError.c_str();
            return false;
        }
    }
    // For the literal null the tree pointer is null, which json_parse_ext treats as JSON null and
    // still shows to the reviver.
    json_parse_ext(out, "", json.get());
    return true;
}

// ---- built-ins ----

void F_JsonEncode(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> fixed(args, argc);
    RValue* a = fixed.get();
    FREE_RValue(&result);
    // Set before the lookup, so the script gets a string even when the handle names no map.
    ZZCreateString(&result, "");
    const int32_t handle = ZZGetInt32(a, 0);
    // Read from args behind a count check, because the fixed array covers only the first argument.
    const bool pretty = argc > 1 && ZZGetBool(args, 1);
    DS_AutoMutex lock;
    CDS_Map* map = GetDsMap(handle);
    if (map == nullptr) return;
    JsonPtr json(EncodeDSMap(map));
    ZZCreateString(&result, json_object_to_json_string_ext(json.get(), pretty ? JSON_C_TO_STRING_PRETTY : 0));
}

void F_JsonDecode(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> fixed(args, argc);
    RValue* a = fixed.get();
    DS_AutoMutex lock;
    if (KindOf(a[0]) == VALUE_STRING) {
        const char* text = RValue_StringText(a[0]);
        JsonPtr json = ParseText(text != nullptr ? text : "", false);
        if (json && json_object_get_type(json.get()) == json_type_object) {
            ds_builtins::SetRef(result, REFID_DS_MAP, json_parse(json.get()));
            return;
        }
        // Anything but an object is put under "default", so the script gets a map in these cases
        // too: "[1,2]" gives a list there, and text that fails to parse is kept as a string. The
        // wrapper takes over the released tree.
        JsonPtr wrapper(json_object_new_object());
        json_object_object_add(wrapper.get(), "default",
                               json ? json.release()
                                    : (LooksParsedAsNull(text != nullptr ? text : "")
                                           ? nullptr
                                           : json_object_new_string(text != nullptr ? text : "")));
        ds_builtins::SetRef(result, REFID_DS_MAP, json_parse(wrapper.get()));
        return;
    }
    // An argument that is not a string is read as a real and wrapped in the same way.
    JsonPtr wrapper(json_object_new_object());
    json_object_object_add(wrapper.get(), "default", json_object_new_double(ZZGetReal(a, 0)));
    ds_builtins::SetRef(result, REFID_DS_MAP, json_parse(wrapper.get()));
}

void F_JsonStringify(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) {
        ZZErrorC("json_stringify expects a parameter");
        return;
    }
    const bool pretty = argc > 1 && ZZGetBool(args, 1);
    Restore<RValue*> keepReplacer(g_pJSON_VQL_InFunc);
    if (argc > 2) g_pJSON_VQL_InFunc = &args[2];
    JsonPtr json(EncodeValue(nullptr, &args[0]));
    // The old result is let go only after encoding is done.
    FREE_RValue(&result);
    ZZCreateString(&result, json_object_to_json_string_ext(json.get(), pretty ? JSON_C_TO_STRING_PRETTY : 0));
}

void F_JsonParse(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1 || KindOf(args[0]) != VALUE_STRING) {
        ZZErrorC("json_parse : expects a string argument");
        return;
    }
    Restore<RValue*> keepReviver(g_pJSON_VQL_Func);
    Restore<bool> keepInhibit(g_fInhibitConvert);
    // An undefined second argument counts as no reviver, which lets a script pass the third
    // argument alone.
    if (argc > 1 && KindOf(args[1]) != VALUE_UNDEFINED) g_pJSON_VQL_Func = &args[1];
    if (argc > 2) g_fInhibitConvert = ZZGetBool(args, 2);
    const char* text = RValue_StringText(args[0]);
    if (!JsonParse(result, text != nullptr ? text : "")) ZZError("JSON parse error : %s", g_pJsonParseError);
}

void InitJsonFunctions() {
    Function_Add("json_encode", F_JsonEncode, -1, true);
    Function_Add("json_decode", F_JsonDecode, 1, true);
    Function_Add("json_stringify", F_JsonStringify, -1, true);
    Function_Add("json_parse", F_JsonParse, 1, true);
}
