// JSON text to and from script values: structs and arrays with the replacer and
// reviver, the ds family with nested maps and lists, the marker strings, and
// text that is not JSON.
#include "../io/ds_test_values.h"
#include "core/array.h"
#include "core/builtin_call.h"
#include "core/object.h"
#include "core/ref_names.h"
#include "core/variable_names.h"
#include "io/ds_list.h"
#include "io/ds_map.h"
#include "io/io_services.h"
#include "io/json_builtins.h"
#include "vm/struct_constructor.h"

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <algorithm>

#include <cmath>
#include <string>
#include <vector>

using namespace dstest;

namespace {

// Passes RValue arguments straight to the JSON built-ins and compares the resulting text, value
// kinds and error messages. JsonTest wraps the stringify and parse calls and keeps their results
// alive until TearDown, so a test can look into them without freeing anything. The native
// callbacks have a fixed signature with no room for context, so they talk to the tests through
// file-level globals that must be cleared or set before the call. Struct members have no fixed
// order, so their text is compared through Members or by fragments, while array text is compared
// whole.
std::vector<std::string> g_keysSeen;

// A reviver and replacer that note each key and hand the value back unchanged.
void NoteKey(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The first argument is the key as text, an index for array elements and empty for the
    // outermost value; the second is the value.
    g_keysSeen.push_back(TextOf(args[0]));
    COPY_RValue(&result, &args[1]);
}

// A replacer that turns every number into the string "n".
void NumbersToN(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The outermost struct also passes through here and must come back unchanged, or its members
    // would never be visited.
    if (KindOf(args[1]) == VALUE_REAL)
        ZZCreateString(&result, "n");
    else
        COPY_RValue(&result, &args[1]);
}

// Set around a single call; while it is null, GrowTheArray merely copies.
RValue* g_grownArray = nullptr;

// A replacer that grows the array while its first element is written, moving
// the array's storage.
void GrowTheArray(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Acts on the first element, when the others are still to be written. A writer that kept a
    // pointer into the old storage would then read memory that is no longer the array's.
    if (g_grownArray != nullptr && TextOf(args[0]) == "0") Array_GrowToIndex(g_grownArray->pRefArray, 5000, false);
    COPY_RValue(&result, &args[1]);
}

// Holds what the tests create in two lists, because values are released with FREE_RValue and
// function objects with ZZObjectBase::Free. An item belongs in one list or the other.
class JsonTest : public ::testing::Test {
protected:
    // Struct members are named through the instance-variable name table.
    void SetUp() override {
        // The whole option word is saved, so TearDown restores the other bits along with the one
        // set here.
        m_savedForm = g_subFunctionsOption;
        g_subFunctionsOption |= 1u;
    }
    void TearDown() override {
        g_subFunctionsOption = m_savedForm;
        for (RValue& v : m_values) FREE_RValue(&v);
        for (ZZObjectBase* obj : m_objects) ZZObjectBase::Free(obj, false);
        FreeAllDataStructures();
        // Set again here so that a test ending while the lenient mode is on does not pass it to
        // the next.
        g_strictJsonHandling = true;
    }
    // TearDown frees the stored value, so the caller must not free the one returned.
    RValue Keep(RValue v) {
        m_values.push_back(v);
        return v;
    }
    // Arguments go in script order: the value, a flag for indented text, then the replacer.
    std::string Stringify(std::vector<RValue> args) {
        RValue r = Keep(CallBuiltin(F_JsonStringify, std::move(args), "json_stringify"));
        return TextOf(r);
    }
    // Arguments go in script order: the text, the reviver, then a flag that leaves marker strings
    // as plain text.
    RValue Parse(std::vector<RValue> args) { return Keep(CallBuiltin(F_JsonParse, std::move(args), "json_parse")); }
    RValue Text(const std::string& t) {
        RValue v{};
        ZZCreateString(&v, t.c_str());
        return Keep(v);
    }
    // Wraps a native handler as a script function the JSON code can call back. The object goes
    // into m_objects alone, so the returned value must not be given to Keep.
    RValue Fn(PFUNC_BUILTIN handler) {
        auto* fn = new CScriptRef(0, VALUE_UNSET);
        fn->m_callCpp = handler;
        m_objects.push_back(fn);
        RValue v{};
        v.pObj = fn;
        v.kind = VALUE_OBJECT;
        return v;
    }
    RValue Struct() {
        RValue v{};
        v.pObj = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
        v.kind = VALUE_OBJECT;
        // Works on the object v already points to, so the allocation and the kind have to be set
        // first.
        JS_GenericObjectConstructor(v, nullptr, nullptr, 0, nullptr);
        return Keep(v);
    }
    std::vector<RValue> m_values;
    std::vector<ZZObjectBase*> m_objects;
    uint32_t m_savedForm = 0;
};

// The members of a JSON object text as "name=value" lines in name order (the
// struct's walk order depends on how its names were numbered).
std::string Members(const std::string& text) {
    // Text that does not parse gives null, and the result is then an empty string, which fails the
    // comparison instead of crashing.
    json_object* json = json_tokener_parse(text.c_str());
    std::vector<std::string> rows;
    if (json != nullptr && json_object_get_type(json) == json_type_object) {
        json_object_object_foreach(json, key, value) {
            // Flag 0 asks for output without added spaces. The returned text belongs to the json-c
            // value, so it is copied before the tree is released.
            rows.push_back(std::string(key) + "=" + json_object_to_json_string_ext(value, 0));
        }
    }
    json_object_put(json);
    std::sort(rows.begin(), rows.end());
    std::string out;
    for (const std::string& r : rows) out += r + "\n";
    return out;
}

TEST_F(JsonTest, StructsArraysAndTheReplacer) {
    RValue s = Struct();
    s.pObj->Add("a", 1.0, VARFLAG_DEFAULT);
    s.pObj->Add("b", "x", VARFLAG_DEFAULT);
    EXPECT_EQ(Members(Stringify({s})), "a=1.0\nb=\"x\"\n");
    const std::string pretty = Stringify({s, Num(1)});
    EXPECT_EQ(Members(pretty), "a=1.0\nb=\"x\"\n");
    EXPECT_NE(pretty.find("\n  \""), std::string::npos);
    EXPECT_EQ(Members(Stringify({s, Num(0), Fn(NumbersToN)})), "a=\"n\"\nb=\"x\"\n");
    g_keysSeen.clear();
    Stringify({s, Num(0), Fn(NoteKey)});
    // One call for the struct and one for each of its two members. The members may come in either
    // order, hence the sort from the second key on.
    ASSERT_EQ(g_keysSeen.size(), 3u);
    EXPECT_EQ(g_keysSeen[0], "");  // the value itself first, then its members
    std::sort(g_keysSeen.begin() + 1, g_keysSeen.end());
    EXPECT_EQ(g_keysSeen[1], "a");
    EXPECT_EQ(g_keysSeen[2], "b");
    // A struct that holds itself writes the inner one as null.
    s.pObj->Add("me", s, VARFLAG_DEFAULT);
    EXPECT_EQ(Members(Stringify({s})), "a=1.0\nb=\"x\"\nme=null\n");
}

TEST_F(JsonTest, AReplacerThatChangesTheArrayBeingWrittenIsSafe) {
    RValue arr = Keep(Parse({Text("[1,2,3]")}));
    COPY_RValue(&arr, &arr);
    g_grownArray = &arr;
    // The array has at least 5001 elements by the time 2 and 3 are written, yet the text must
    // still show three.
    const std::string out = Stringify({arr, Num(0), Fn(GrowTheArray)});
    g_grownArray = nullptr;
    EXPECT_EQ(out, "[1.0,2.0,3.0]");  // the elements as they were when the array was entered
}

TEST_F(JsonTest, NumbersMarkersAndReferences) {
    RValue big{};
    // 2^53 + 1 is the first whole number a double cannot hold; written as a JSON number it could
    // come back as 2^53. It therefore travels as hex digits inside a marker string.
    big.v64 = (int64_t{1} << 53) + 1;
    big.kind = VALUE_INT64;
    const std::string text = Stringify({big});
    EXPECT_EQ(text, "\"@i64@20000000000001$i64$\"");
    RValue back = Parse({Text(text)});
    EXPECT_EQ(KindOf(back), VALUE_INT64);
    EXPECT_EQ(back.v64, (int64_t{1} << 53) + 1);

    RValue small{};
    small.v64 = 12;
    small.kind = VALUE_INT64;
    // 12 fits a double, so it is written as bare digits, and its integer kind is lost: it parses
    // back as a real.
    EXPECT_EQ(Stringify({small}), "12");
    EXPECT_EQ(KindOf(Parse({Text("12")})), VALUE_REAL);
    // 2^32 no longer fits 32 bits and is read as a 64-bit integer.
    EXPECT_EQ(KindOf(Parse({Text("4294967296")})), VALUE_INT64);

    // JSON has no literal for NaN or the infinities, so they are written as marker strings too.
    const std::string nan = Stringify({Num(NAN)});
    EXPECT_EQ(nan, "\"@@nan$$\"");
    EXPECT_TRUE(std::isnan(Parse({Text(nan)}).val));
    // Undef fills the reviver's place so that the flag can be given; with it set, the marker stays
    // an ordinary string.
    EXPECT_EQ(TextOf(Parse({Text(nan), Undef(), Num(1)})), "@@nan$$");
    EXPECT_EQ(Stringify({Num(-INFINITY)}), "\"@@-infinity$$\"");

    RValue buffer{};
    buffer.v64 = MakeRef(REFID_BUFFER, 3);
    buffer.kind = VALUE_REF;
    EXPECT_EQ(Stringify({buffer}), "\"@ref buffer(3)\"");
    // An index past the buffer table (whatever earlier tests made) names no buffer.
    RValue ref = Parse({Text("\"@ref buffer(1000000)\"")});
    EXPECT_EQ(KindOf(ref), VALUE_REF);
    EXPECT_EQ(RefTypeOf(ref.v64), static_cast<uint32_t>(REFID_BUFFER));
    // The type survives but the index becomes -1, so the reference cannot be mistaken for some
    // existing buffer.
    EXPECT_EQ(RefIndexOf(ref.v64), -1);
}

TEST_F(JsonTest, ParsingTheReviverAndFailures) {
    g_keysSeen.clear();
    RValue arr = Parse({Text("[1,2]"), Fn(NoteKey)});
    // The reviver sees the elements from last to first and then the whole array under the empty
    // key.
    EXPECT_EQ(g_keysSeen, (std::vector<std::string>{"1", "0", ""}));
    ASSERT_EQ(KindOf(arr), VALUE_ARRAY);
    EXPECT_EQ(arr.pRefArray->m_Array[1].val, 2.0);

    RValue s = Parse({Text(R"({"name":"\u00e9t\u00e9","list":[true,null,{"k":-0.5}]})")});
    ASSERT_EQ(KindOf(s), VALUE_OBJECT);
    // Members come out in the struct's own walk order; non-ASCII text unchanged.
    const std::string out = Stringify({s});
    EXPECT_NE(out.find(R"("name":"été")"), std::string::npos) << out;
    EXPECT_NE(out.find(R"("list":[true,null,{"k":-0.5}])"), std::string::npos) << out;

    ErrorCatcher errors;
    g_strictJsonHandling = false;
    // In lenient mode the value before the stray text is returned; strict mode reports an error
    // for the same input.
    EXPECT_EQ(KindOf(Parse({Text("{} x")})), VALUE_OBJECT);
    g_strictJsonHandling = true;
    Parse({Text("{} x")});
    EXPECT_EQ(ErrorCatcher::Last(), "JSON parse error : extra characters at the end of JSON");
    const struct {
        const char* what;
        // A std::string because the deep case is built at run time. In the UTF-8 case, C3 opens a
        // two-byte character but 28 is no continuation byte.
        std::string text;
    } bad[] = {
        {"cut short", "{\"a\":[1,2"},
        {"nested 10,000 deep", std::string(10000, '[') + std::string(10000, ']')},
        {"invalid UTF-8", "\"\xC3\x28\""},
        {"not JSON", "hello"},
    };
    for (const auto& b : bad) {
        // Cleared so that the message of the previous case cannot satisfy the check for this one.
        ErrorCatcher::Last().clear();
        RValue r = Parse({Text(b.text)});
        EXPECT_EQ(ErrorCatcher::Last().rfind("JSON parse error : ", 0), 0u) << b.what;
        EXPECT_EQ(KindOf(r), VALUE_UNDEFINED) << b.what;
    }
    Parse({Num(3)});
    EXPECT_EQ(ErrorCatcher::Last(), "json_parse : expects a string argument");
}

TEST_F(JsonTest, DsMapsAndListsEncodeAndDecode) {
    RValue m = Keep(CallBuiltin(F_JsonDecode, {Text(R"({"a":[1,{"b":"c"}],"n":5})")}, "json_decode"));
    ASSERT_EQ(RefTypeOf(m.v64), static_cast<uint32_t>(REFID_DS_MAP));
    CDS_Map* map = GetDsMap(RefIndexOf(m.v64));
    ASSERT_NE(map, nullptr);
    RValue a = Text("a");
    CDS_MapEntry* e = map->Find(&a);
    ASSERT_NE(e, nullptr);
    // A nested list or map is stored as a number with a mark bit in its kind; the bit is what sets
    // it apart from ordinary numbers.
    EXPECT_NE(e->m_value.kind & DS_MARK_LIST, 0u);
    // The number is the list's slot in the table, held as a double, hence the cast.
    CDS_List* list = thelists.m_pSlots[static_cast<int>(e->m_value.val)];
    ASSERT_EQ(list->Size(), 2);
    EXPECT_NE(list->m_pItems[1].kind & DS_MARK_MAP, 0u);

    RValue out = Keep(CallBuiltin(F_JsonEncode, {m}, "json_encode"));
    // The order is the map's own, n before a, although the decoded text had a first.
    EXPECT_EQ(TextOf(out), R"({"n":5.0,"a":[1.0,{"b":"c"}]})");

    // The answer has to be a map, so a top-level array is stored under the key "default".
    RValue wrapped = Keep(CallBuiltin(F_JsonDecode, {Text("[1,2]")}, "json_decode"));
    RValue def = Text("default");
    CDS_MapEntry* d = GetDsMap(RefIndexOf(wrapped.v64))->Find(&def);
    ASSERT_NE(d, nullptr);
    EXPECT_NE(d->m_value.kind & DS_MARK_LIST, 0u);
    // Text that is not JSON is no error here: it lands under "default" as a string.
    RValue hello = Keep(CallBuiltin(F_JsonDecode, {Text("hello")}, "json_decode"));
    EXPECT_EQ(TextOf(GetDsMap(RefIndexOf(hello.v64))->Find(&def)->m_value), "hello");
    EXPECT_EQ(TextOf(Keep(CallBuiltin(F_JsonEncode, {Num(999)}, "json_encode"))), "");

    // The secure-file pair: map to text and back into a new map.
    char* json = nullptr;
    DSMapToJSON(RefIndexOf(m.v64), &json);
    ASSERT_NE(json, nullptr);
    const int copy = JSONToDSMap(json, -1);
    // The text was allocated for the caller. Freeing it before the assertion keeps a failure from
    // leaking it.
    ZZStrFree(json);
    ASSERT_GE(copy, 0);
    EXPECT_EQ(GetDsMap(copy)->Size(), 2);
    // Unlike json_decode, this call does not wrap text it cannot parse but answers -1.
    EXPECT_EQ(JSONToDSMap("not json", -1), -1);
}

TEST_F(JsonTest, AMegabyteDocumentRoundTrips) {
    std::string doc = "[";
    // Runs until the text reaches 1,048,576 characters, so the number of items follows from their
    // length.
    for (int i = 0; doc.size() < (1u << 20); ++i) {
        if (i > 0) doc += ",";
        doc += R"({"id":)" + std::to_string(i) + R"(,"name":"item )" + std::to_string(i) + R"(","v":[0.5,true]})";
    }
    doc += "]";
    RValue parsed = Parse({Text(doc)});
    ASSERT_EQ(KindOf(parsed), VALUE_ARRAY);
    const std::string once = Stringify({parsed});
    RValue again = Parse({Text(once)});
    // The first output differs from the source, since whole numbers gain ".0". The second is
    // compared with the first, which shows that the written form is stable.
    EXPECT_EQ(Stringify({again}), once);
    EXPECT_GT(once.size(), 1u << 20);
}

}  // namespace
