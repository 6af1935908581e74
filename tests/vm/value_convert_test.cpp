// Value conversions: numbers, integers, bools, pointers and hashes of every kind,
// the text form of every kind, the visited list and the text builder.
#include "vm/error.h"
#include "core/convert_fixture.h"

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/ref_names.h"
#include "core/value_convert.h"
#include "instance/instance.h"
#include "core/device_log.h"
#include "core/number_parse.h"
#include "vm/exception.h"
#include "vm/variable_access.h"
#include "core/variable_names.h"

#include <gmock/gmock.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using ::testing::HasSubstr;

// The text form written into a buffer that starts null.
std::string TextForm(const RValue& v) {
    // With start, cursor and capacity all zero, the converter has to allocate on its first write
    // and hand the new block back through these pointers. They are passed by address for that
    // reason.
    char* start = nullptr;
    char* cursor = nullptr;
    int capacity = 0;
    STRING_RValue(&cursor, &start, &capacity, &v);
    // The length comes from the cursor, not from a terminator, so the cursor has to stand one past
    // the last character written. A kind that writes nothing may leave start null, which becomes
    // an empty string here. The copy must be made before the block is freed.
    std::string text = start != nullptr ? std::string(start, static_cast<size_t>(cursor - start)) : std::string();
    MemoryManager::Free(start);
    return text;
}

using ConvertTest = ConvertFixture;

// ---------------------------------------------------------------------------
// Numeric, bool, pointer and hash conversions
// ---------------------------------------------------------------------------

TEST_F(ConvertTest, RealOfEveryKind) {
    CInstance inst(100007);
    ZZObjectBase* s = NewStruct();
    Val text("12.5"), bad("abc"), trailing("12abc");
    RValue nullString = Kind(VALUE_STRING);
    Val arr;
    MakeArray(arr, {Num(1)});
    // Value and error are checked separately, because a conversion can raise an error and still
    // return something useful: "12abc" gives 12.0 together with its message.
    struct Case {
        const char* name;
        RValue v;
        double expected;
        const char* error;  // substring of the raised message, or null
    };
    // The expected values are exact in a double, so plain equality is enough; 1LL << 40, for
    // example, is 1099511627776. A string without a record reads as 0 and raises nothing, unlike
    // the text "abc", which also gives 0 but does raise.
    const Case cases[] = {
        {"number", Num(2.5), 2.5, nullptr},
        {"bool", Bool(1.0), 1.0, nullptr},
        {"digit string", text.v, 12.5, nullptr},
        {"text", bad.v, 0.0, "unable to convert string \"abc\" to number"},
        {"number then text keeps the number", trailing.v, 12.0, "unable to convert string \"12abc\" to number"},
        {"string without a record", nullString, 0.0, nullptr},
        {"int32", Int32(-5), -5.0, nullptr},
        {"ref reads its index", Ref(REFID_SPRITE, 7), 7.0, nullptr},
        {"int64", Kind(VALUE_INT64, 1LL << 40), 1099511627776.0, nullptr},
        {"instance", Obj(&inst), 100007.0, nullptr},
        {"struct", Obj(s), 0.0, "REAL argument incorrect type struct"},
        {"array", arr.v, 0.0, "REAL argument incorrect type array"},
        {"undefined", Undef(), 0.0, "REAL argument incorrect type undefined"},
        {"vec3", Kind(VALUE_VEC3), 0.0, "REAL argument incorrect type vec3"},
        {"unset", Kind(VALUE_UNSET), 0.0, "REAL argument is unset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The error state outlives a conversion, so it is cleared for each row. Otherwise a
        // message from the row before could satisfy this row's check or break a row that expects
        // none.
        ResetErrors();
        EXPECT_EQ(REAL_RValue_Ex(&c.v), c.expected);
        if (c.error != nullptr)
            EXPECT_THAT(LastError(), HasSubstr(c.error));
        else
            EXPECT_FALSE(Display_Error_Occurred) << LastError();
    }
}

TEST_F(ConvertTest, Int32Int64AndPtrOfEveryKind) {
    CInstance inst(100003);
    ZZObjectBase* s = NewStruct();
    Val twelve("12"), text("x"), hex("ff"), negHex(" -0x10");
    Val arr;
    MakeArray(arr, {});
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // One value goes through all three conversions, so a row shows side by side where the 32-bit,
    // 64-bit and pointer results part ways.
    struct Case {
        const char* name;
        RValue v;
        int32_t i32;
        int64_t i64;
        int64_t ptr;
        const char* error;  // expected from INT32_RValue (and INT64 unless noted in the name)
    };
    // Numbers saturate while integers are cut. 3e9 is above 2147483647 and becomes INT32_MAX, but
    // the int64 0x100000005 keeps its low half and becomes 5, and the pointer 0x1234567890 becomes
    // 0x34567890. NaN gives 0 in each width. An instance gives its id as an integer but its own
    // address as a pointer.
    const Case cases[] = {
        {"3e9 saturates in 32 bits", Num(3e9), INT32_MAX, 3000000000LL, 3000000000LL, nullptr},
        {"-3e9", Num(-3e9), INT32_MIN, -3000000000LL, -3000000000LL, nullptr},
        {"-2.9 truncates toward zero", Num(-2.9), -2, -2, -2, nullptr},
        {"NaN", Num(nan), 0, 0, 0, nullptr},
        {"infinity", Num(inf), INT32_MAX, INT64_MAX, INT64_MAX, nullptr},
        {"minus infinity", Num(-inf), INT32_MIN, INT64_MIN, INT64_MIN, nullptr},
        {"int32 sign-extends", Int32(-1), -1, -1, -1, nullptr},
        {"ref low 32 bits", Kind(VALUE_REF, MakeRef(REFID_DS_MAP, -4)), -4, -4, -4, nullptr},
        {"int64 keeps low 32 bits", Kind(VALUE_INT64, 0x100000005LL), 5, 0x100000005LL, 0x100000005LL, nullptr},
        {"pointer", Kind(VALUE_PTR, 0x1234567890LL), 0x34567890, 0x1234567890LL, 0x1234567890LL, nullptr},
        {"instance id", Obj(&inst), 100003, 100003, reinterpret_cast<intptr_t>(&inst), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetErrors();
        EXPECT_EQ(INT32_RValue(&c.v), c.i32);
        EXPECT_EQ(INT64_RValue(&c.v), c.i64);
        EXPECT_EQ(PTR_RValue(&c.v), c.ptr);
        EXPECT_FALSE(Display_Error_Occurred) << LastError();
    }

    // Strings parse by the integer rules, and as hexadecimal for pointers.
    EXPECT_EQ(INT32_RValue(&twelve), 12);
    // The error flag needs no reset before these string checks, because the last table row has
    // just been verified to leave it clear.
    EXPECT_EQ(INT64_RValue(&twelve), 12);
    EXPECT_EQ(PTR_RValue(&hex), 255);
    // The hexadecimal reader has to accept leading blanks, a sign and a 0x prefix together: "
    // -0x10" is minus 16. The plain "ff" above needs no prefix to give 255.
    EXPECT_EQ(PTR_RValue(&negHex), -16);
    EXPECT_FALSE(Display_Error_Occurred);

    // Each conversion has its own expected text because the wording is not uniform: the 64-bit one
    // says "INT64 argument is array" for an array but "I64 argument is undefined" for undefined.
    struct Failure {
        const char* name;
        RValue v;
        const char* i32Error;
        const char* i64Error;
        const char* ptrError;  // null: no error, the pointer result is the payload
    };
    // The messages for a struct and a vec3 carry the number of the kind, 6 and 4, and not its name
    // as the REAL messages do. Renumbering the kinds would therefore change these texts.
    const Failure failures[] = {
        {"text", text.v, "unable to convert string \"x\" to integer", "unable to convert string \"x\" to int64",
         nullptr},
        {"array", arr.v, "I32 argument is array", "INT64 argument is array", nullptr},
        {"undefined", Undef(), "I32 argument is undefined", "I64 argument is undefined", "PTR argument is undefined"},
        {"struct", Obj(s), "I32 argument incorrect type 6", "I64 argument incorrect type 6", nullptr},
        {"vec3", Kind(VALUE_VEC3), "I32 argument incorrect type 4", "I64 argument incorrect type 4",
         "PTR argument incorrect type 4"},
        {"unset", Kind(VALUE_UNSET), "I32 argument is unset", "I64 argument is unset", "PTR argument is unset"},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        ResetErrors();
        EXPECT_EQ(INT32_RValue(&f.v), 0);
        EXPECT_THAT(LastError(), HasSubstr(f.i32Error));
        // Cleared between the conversions of one row as well, so that a conversion which fails to
        // raise cannot pass on the message of the one before it.
        ResetErrors();
        EXPECT_EQ(INT64_RValue(&f.v), 0);
        EXPECT_THAT(LastError(), HasSubstr(f.i64Error));
        ResetErrors();
        // The result is ignored here since it differs by kind where no error is expected; the
        // array's pointer is compared separately after the loop.
        PTR_RValue(&f.v);
        if (f.ptrError != nullptr)
            EXPECT_THAT(LastError(), HasSubstr(f.ptrError));
        else
            EXPECT_FALSE(Display_Error_Occurred) << LastError();
    }
    // The pointer form of an array is the address of its shared record, not of the value that
    // holds it.
    EXPECT_EQ(PTR_RValue(&arr), reinterpret_cast<intptr_t>(arr.arr()));
}

TEST_F(ConvertTest, BoolOfEveryKind) {
    ZZObjectBase* s = NewStruct();
    // The string cases cover three paths: "true" is recognised as a word, "0.6" is read as a
    // number and compared with 0.5, and "yes" is neither, so it gives false and an error.
    Val yes("true"), half("0.6"), no("yes");
    Val arr;
    MakeArray(arr, {});
    struct Case {
        const char* name;
        RValue v;
        bool expected;
        const char* error;
    };
    // Truth means greater than 0.5, not merely non-zero: 0.5 and int32 -1 are both false. The
    // int64 1LL << 33 has its low 32 bits all zero, so the row fails if the value is cut to 32
    // bits before the comparison. Undefined is false without an error, whereas an array is false
    // with one.
    const Case cases[] = {
        {"0.5 is false", Num(0.5), false, nullptr},
        {"0.51 is true", Num(0.51), true, nullptr},
        {"bool compares with 0.5 too", Bool(0.3), false, nullptr},
        {"string true", yes.v, true, nullptr},
        {"string number", half.v, true, nullptr},
        {"string that is no bool", no.v, false, "unable to convert string \"yes\" to bool"},
        {"array", arr.v, false, "bool argument is array"},
        {"null pointer", Kind(VALUE_PTR, 0), false, nullptr},
        {"struct", Obj(s), true, nullptr},
        {"undefined without an error", Undef(), false, nullptr},
        {"int32 1", Int32(1), true, nullptr},
        {"int32 -1", Int32(-1), false, nullptr},
        {"ref index 0", Ref(REFID_BUFFER, 0), false, nullptr},
        {"int64", Kind(VALUE_INT64, 1LL << 33), true, nullptr},
        {"vec4", Kind(VALUE_VEC4), false, "bool argument incorrect type 8"},
        {"unset", Kind(VALUE_UNSET), false, "bool argument is unset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetErrors();
        EXPECT_EQ(BOOL_RValue(&c.v), c.expected);
        if (c.error != nullptr)
            EXPECT_THAT(LastError(), HasSubstr(c.error));
        else
            EXPECT_FALSE(Display_Error_Occurred) << LastError();
    }
}

TEST_F(ConvertTest, Hash) {
    Val empty(""), abc("abc");
    // A string kind whose payload is null. It has to hash to 0 without the record being read.
    RValue nullString = Kind(VALUE_STRING);
    RValue one = Num(1.0);
    EXPECT_EQ(HASH_RValue64(&empty), 4294967295u);
    EXPECT_EQ(HASH_RValue64(&abc), 0xCADBBE3Du);
    EXPECT_EQ(HASH_RValue64(&nullString), 0u);
    RValue undef = Undef();
    EXPECT_EQ(HASH_RValue64(&undef), 1u);
    // The int32 is sign-extended before it is taken as unsigned, so -1 gives 64 set bits. Zero
    // extension would give 0xFFFFFFFF instead.
    RValue minusOne = Int32(-1);
    EXPECT_EQ(HASH_RValue64(&minusOne), UINT64_MAX);
    // A real hashes by its raw IEEE 754 bits, not by its numeric value: 1.0 is stored as
    // 0x3FF0000000000000.
    EXPECT_EQ(HASH_RValue64(&one), 0x3FF0000000000000u);
    RValue ref = Ref(REFID_DS_LIST, 3);
    // The whole packed reference is the hash, type and index together, so index 3 alone does not
    // determine it.
    EXPECT_EQ(HASH_RValue64(&ref), static_cast<uint64_t>(MakeRef(REFID_DS_LIST, 3)));
    // This check has to stay ahead of the unset value below, which is the one conversion here that
    // raises.
    EXPECT_FALSE(Display_Error_Occurred);
    RValue unset = Kind(VALUE_UNSET, 0x77);
    // Raising does not replace the result: the payload 0x77 still comes back as the hash.
    EXPECT_EQ(HASH_RValue64(&unset), 0x77u);
    EXPECT_THAT(LastError(), HasSubstr("HASH argument is unset"));
}

// ---------------------------------------------------------------------------
// Text form
// ---------------------------------------------------------------------------

TEST_F(ConvertTest, NumberText) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double d;
        const char* text;
    };
    // A value that is whole and fits in 64 signed bits prints as an integer; other finite values
    // get two decimals. The limits show it: -2^63 fits and prints bare, while +2^63 is one past
    // the largest int64 and prints with ".00", as does 1e20. Negative zero takes the integer path
    // and loses its sign.
    const Case cases[] = {
        {2.0, "2"},
        {2.5, "2.50"},
        {0.5, "0.50"},
        {1.0 / 3.0, "0.33"},
        {-3.0, "-3"},
        {-0.0, "0"},
        {1e20, "100000000000000000000.00"},
        {-9223372036854775808.0, "-9223372036854775808"},
        {9223372036854775808.0, "9223372036854775808.00"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {inf, "inf"},
        {-inf, "-inf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TextForm(Num(c.d)), c.text);
    }
}

TEST_F(ConvertTest, TextOfScalarKinds) {
    Val a("a");
    // Only the address of this variable matters; it gives the pointer row a valid non-null value.
    int dummy = 0;
    char pointerText[64];
    // The text of %p differs between C libraries, so the expected string is produced at run time
    // instead of being written into the table.
    std::snprintf(pointerText, sizeof pointerText, "%p", static_cast<void*>(&dummy));
    struct Case {
        const char* name;
        RValue v;
        std::string text;
    };
    // The text of a bool tests for non-zero, unlike the bool conversion with its 0.5 threshold: a
    // payload of 0.25 prints "1" here although it is below that limit. Vectors, accessors, null
    // and iterators have no text and leave the buffer untouched without raising.
    const Case cases[] = {
        {"string alone has no quotes", a.v, "a"},
        {"string without a record", Kind(VALUE_STRING), ""},
        {"int32", Int32(-7), "-7"},
        {"int64", Kind(VALUE_INT64, INT64_MIN), "-9223372036854775808"},
        {"bool true", Bool(1.0), "1"},
        {"bool prints 1 for any non-zero payload", Bool(0.25), "1"},
        {"bool false", Bool(0.0), "0"},
        {"undefined", Undef(), "undefined"},
        {"null pointer", Kind(VALUE_PTR, 0), "null"},
        {"pointer", Kind(VALUE_PTR, reinterpret_cast<intptr_t>(&dummy)), pointerText},
        {"null object", Obj(nullptr), "null"},
        {"asset ref without a name", Ref(REFID_SPRITE, 3), "ref sprite 3"},
        {"asset ref with a negative index", Ref(REFID_ROOM, -1), "ref room -1"},
        {"handle ref", Ref(REFID_DS_MAP, 2), "ref ds_map 2"},
        {"unknown ref type", Ref(0x77, 1), "ref unknown 1"},
        {"vec3", Kind(VALUE_VEC3), ""},
        {"vec44", Kind(VALUE_VEC44), ""},
        {"accessor", Kind(VALUE_ACCESSOR), ""},
        {"null", Kind(VALUE_NULL), ""},
        {"iterator", Kind(VALUE_ITERATOR), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TextForm(c.v), c.text);
    }
    // The flag is not reset between rows, so this one check covers the whole table.
    EXPECT_FALSE(Display_Error_Occurred);
}

TEST_F(ConvertTest, UnsetRaisesAndWritesNothing) {
    EXPECT_EQ(TextForm(Kind(VALUE_UNSET)), "");
    EXPECT_THAT(LastError(), HasSubstr("STRING argument is unset"));
}

TEST_F(ConvertTest, ArrayText) {
    // The same string prints bare when converted alone and in quotes as an array element, so the
    // quoting depends on the nesting and not on the value.
    Val a("a");
    Val flat;
    MakeArray(flat, {a.v, Num(1)});
    EXPECT_EQ(TextForm(flat.v), "[ \"a\",1 ]");

    Val empty;
    MakeArray(empty, {});
    // Both the opening "[ " and the closing " ]" are written even with no elements between them,
    // which leaves two blanks.
    EXPECT_EQ(TextForm(empty.v), "[  ]");

    Val inner;
    MakeArray(inner, {a.v, Num(0.5)});
    Val outer;
    MakeArray(outer, {inner.v, Int32(3)});
    EXPECT_EQ(TextForm(outer.v), "[ [ \"a\",0.50 ],3 ]");

    // The same array twice side by side is no recursion.
    Val twice;
    // The inner array has to leave the visited list once its text is finished. If it stayed there,
    // its second occurrence would be reported as recursive.
    MakeArray(twice, {inner.v, inner.v});
    EXPECT_EQ(TextForm(twice.v), "[ [ \"a\",0.50 ],[ \"a\",0.50 ] ]");

    RValue nullArray = Kind(VALUE_ARRAY);
    // An array kind with a null record takes the same branch as a repeated one. The quotes belong
    // to the warning text itself.
    EXPECT_EQ(TextForm(nullArray), "\"Warning: recursive array found\"");
}

TEST_F(ConvertTest, ArrayContainingItself) {
    Val self;
    MakeArray(self, {Num(1)});
    // Index 1 is one past the single element, so this write grows the array to two elements, the
    // second being the array itself.
    SET_RValue(&self.v, &self.v, nullptr, 1);
    // Writing the array into itself does not copy it (same owner).
    ASSERT_EQ(self.arr()->m_Array[1].pRefArray, self.arr());
    // Element 0 prints as 1. At element 1 the array is still on the visited list from the outer
    // call, so the warning is written instead of descending without end.
    EXPECT_EQ(TextForm(self.v), "[ 1,\"Warning: recursive array found\" ]");
}

void ToStringS(RValue& result, CInstance*, CInstance*, int, RValue*) { ZZCreateString(&result, "S"); }
// Returns a number on purpose, to reach the case where the result of toString is not a string.
void ToStringNumber(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result.val = 4;
    result.kind = VALUE_REAL;
}
// Reports the quote counter it was called with.
void ToStringQuotes(RValue& result, CInstance*, CInstance*, int, RValue*) {
    ZZCreateString(&result, g_incQuotesSTRING_RValue == 0 ? "q0" : "q+");
}
// Converts its own struct: the inner occurrence is a recursion.
void ToStringSelf(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    // The struct being converted arrives as the self argument. That parameter is typed as an
    // instance pointer, so it is cast back to its object base before use.
    RValue me = Obj(reinterpret_cast<ZZObjectBase*>(self));
    // This nested conversion has a buffer of its own but shares the global visited list with the
    // outer one, and that is how the inner occurrence is recognised.
    std::string inner = TextForm(me);
    ZZCreateString(&result, ("<" + inner + ">").c_str());
}
void ToStringThrows(RValue&, CInstance*, CInstance*, int, RValue*) { throw std::runtime_error("thrown"); }

TEST_F(ConvertTest, StructTextComesFromItsToString) {
    ZZObjectBase* s = StructWithToString(ToStringS);
    EXPECT_EQ(TextForm(Obj(s)), "S");

    // Inside an array the quote counter is zero during the call: no quotes.
    Val arr;
    MakeArray(arr, {Obj(s)});
    EXPECT_EQ(TextForm(arr.v), "[ S ]");
    ZZObjectBase* q = StructWithToString(ToStringQuotes);
    Val arrQ;
    MakeArray(arrQ, {Obj(q)});
    EXPECT_EQ(TextForm(arrQ.v), "[ q0 ]");

    // Found through the prototype chain.
    ZZObjectBase* child = NewStruct();
    // The child has no toString member itself, so the lookup has to continue in the prototype. The
    // call then gives the same "S" as the parent.
    child->m_prototype = s;
    EXPECT_EQ(TextForm(Obj(child)), "S");

    // A toString that gives no string writes nothing.
    EXPECT_EQ(TextForm(Obj(StructWithToString(ToStringNumber))), "");

    ZZObjectBase* self = StructWithToString(ToStringSelf);
    // The outer conversion marks the struct and calls toString, whose nested conversion finds the
    // mark and yields the warning. The method then wraps that text in angle brackets.
    EXPECT_EQ(TextForm(Obj(self)), "<\"Warning: recursive struct found\">");
}

TEST_F(ConvertTest, StructWithoutToStringPrintsNothing) {
    ZZObjectBase* plain = NewStruct();
    plain->Add(m_slotA, Num(1), VARFLAG_DEFAULT);
    EXPECT_EQ(TextForm(Obj(plain)), "");
    Val arr;
    MakeArray(arr, {Obj(plain)});
    // An element without text adds nothing, so an array of one such struct looks the same as an
    // empty array.
    EXPECT_EQ(TextForm(arr.v), "[  ]");
    // A toString member that cannot be called does not count.
    plain->Add(g_hashToString, Num(3), VARFLAG_DEFAULT);
    EXPECT_EQ(TextForm(Obj(plain)), "");
}

TEST_F(ConvertTest, StateIsRestoredWhenAToStringThrows) {
    ZZObjectBase* s = StructWithToString(ToStringThrows);
    Val arr;
    // The number comes first so that the array is already marked and partly written when the
    // struct's toString throws. Two nested levels then have to be unwound, the array and the
    // struct.
    MakeArray(arr, {Num(1), Obj(s)});
    char* start = nullptr;
    char* cursor = nullptr;
    int capacity = 0;
    EXPECT_THROW(STRING_RValue(&cursor, &start, &capacity, &arr.v), std::runtime_error);
    // The buffer belongs to the caller even when the conversion throws, so whatever was allocated
    // up to then is released here.
    MemoryManager::Free(start);
    // TearDown checks the visited list and the counters are back at rest.
    EXPECT_FALSE(STRING_HasBeenVisited(arr.arr()));
    // A leftover mark would make a later conversion of the same object print the recursion warning
    // instead of its text.
    EXPECT_FALSE(STRING_HasBeenVisited(s));
}

TEST_F(ConvertTest, ErrorThrownToGameCodeLeavesStateAtRest) {
    Val arr;
    MakeArray(arr, {Num(1)});
    RValue unset = Kind(VALUE_UNSET);
    // Appends the unset value at index 1. The conversion writes "[ ", then "1", then the comma,
    // and raises only when it reaches this element.
    SET_RValue(&arr.v, &unset, nullptr, 1);
    char* start = nullptr;
    char* cursor = nullptr;
    int capacity = 0;
    {
        // While this guard lives, an error arrives as an engine exception rather than only being
        // recorded. The block keeps that state from lasting beyond the call.
        GameCodeLoaded loaded(*this);
        try {
            STRING_RValue(&cursor, &start, &capacity, &arr.v);
            ADD_FAILURE() << "no exception";
        } catch (const ZZVQLException& e) {
            EXPECT_EQ(e.Message(), "STRING argument is unset");
        }
    }
    // What was written before the error stays, NUL-terminated.
    EXPECT_STREQ(start, "[ 1,");
    MemoryManager::Free(start);
}

TEST_F(ConvertTest, OutputBufferGrowth) {
    // The buffer comes from the same memory manager that releases it at the end, since the
    // converter may replace the block as it grows.
    char* start = static_cast<char*>(MemoryManager::Alloc(4, __FILE__, __LINE__, false));
    start[0] = '\0';
    char* cursor = start;
    int capacity = 4;
    Val text("hello world");  // 11 bytes: offset 0 + 11 + 1 > 4
    STRING_RValue(&cursor, &start, &capacity, &text.v);
    EXPECT_EQ(capacity, 13);  // larger of 8 and 12 + 1
    STRING_AppendText(&cursor, &start, &capacity, "!");
    EXPECT_EQ(capacity, 13);  // 11 + 1 + 1 fits
    STRING_AppendText(&cursor, &start, &capacity, "!!");
    EXPECT_EQ(capacity, 26);  // 12 + 2 + 1 > 13: doubled
    EXPECT_STREQ(start, "hello world!!!");
    // The terminator is not counted by the cursor: 11 + 1 + 2 = 14 characters, with the NUL at
    // offset 14.
    EXPECT_EQ(cursor - start, 14);
    MemoryManager::Free(start);
}

// ---------------------------------------------------------------------------
// Visited list
// ---------------------------------------------------------------------------

std::vector<std::string>* g_logLines = nullptr;
// The hook is a plain function and can carry no state, so it reaches the test's vector through the
// global pointer. Lines arriving while that pointer is null are dropped.
void CaptureLog(const char* line) {
    if (g_logLines != nullptr) g_logLines->push_back(line);
}

TEST_F(ConvertTest, VisitedListStaysSortedAndGrows) {
    char block[32];
    void* p[12];
    // 7 and 12 share no factor, so i * 7 % 12 runs through all twelve offsets once: 0, 7, 2, 9, 4,
    // 11 and so on.
    for (int i = 0; i < 12; ++i) p[i] = &block[(i * 7) % 12];  // distinct, out of order
    const int32_t sizeBefore = g_stringVisitedSize;
    for (int i = 0; i < 12; ++i) STRING_AddVisited(p[i]);
    EXPECT_EQ(g_stringVisitedCurrent, 12);
    // The list is global and keeps its storage, so an earlier test in the same process may already
    // have enlarged it. The exact growth from 10 to 15 can be checked only when it started without
    // storage.
    if (sizeBefore == 0) {
        EXPECT_EQ(g_stringVisitedSize, 15);  // 10, then one and a half times
    }
    for (int i = 1; i < 12; ++i)
        EXPECT_LT(reinterpret_cast<uintptr_t>(g_stringVisitedList[i - 1]),
                  reinterpret_cast<uintptr_t>(g_stringVisitedList[i]));
    for (int i = 0; i < 12; ++i) EXPECT_TRUE(STRING_HasBeenVisited(p[i]));
    // Offset 20 lies inside the block but above the highest offset added, 11, so it is a valid
    // pointer that was never marked.
    EXPECT_FALSE(STRING_HasBeenVisited(&block[20]));

    // An equal pointer goes after its equals.
    EXPECT_EQ(STRING_AddVisited(&block[0]), 1);
    // Only one of the two equal entries goes, which brings the count back to the 12 checked
    // further down.
    STRING_RemoveVisited(0, &block[0]);

    std::vector<std::string> lines;
    g_logLines = &lines;
    DeviceLogHook previous = SetDeviceLogHook(CaptureLog);
    // Removing a pointer that was never added has to log a line and leave the list as it is.
    STRING_RemoveVisited(0, &block[20]);
    // The hook is put back and the pointer cleared before the vector goes out of scope; a later
    // log line would otherwise be written into a dead object.
    SetDeviceLogHook(previous);
    g_logLines = nullptr;
    EXPECT_THAT(lines, ::testing::Contains(HasSubstr("This should not happen")));
    EXPECT_EQ(g_stringVisitedCurrent, 12);

    // Removal follows the order of insertion, not the sorted order, so entries disappear from the
    // middle of the list as well as from its ends.
    for (int i = 0; i < 12; ++i) STRING_RemoveVisited(0, p[i]);
    EXPECT_EQ(g_stringVisitedCurrent, 0);
}

// ---------------------------------------------------------------------------
// Text builder
// ---------------------------------------------------------------------------

TEST_F(ConvertTest, TextBuilderGrowsByHalf) {
    CTextBuilder b;
    Val abc("abc");
    StringBuffer_AppendRValue(&b, &abc.v);
    EXPECT_EQ(b.m_capacity, 6);  // (3 + 1) * 3 / 2
    EXPECT_EQ(b.m_length, 3);
    RValue n = Num(1.5);
    StringBuffer_AppendRValue(&b, &n);  // 4 more: free room 2 < 5
    // The half-step is enough this time: 3 + 4 characters and a terminator need 8, and 6 * 3 / 2
    // is 9.
    EXPECT_EQ(b.m_capacity, 9);
    EXPECT_STREQ(b.m_pText, "abc1.50");
    RValue big = Num(1e20);  // 24 characters: 9 * 3 / 2 = 13 is too small
    StringBuffer_AppendRValue(&b, &big);
    // When the half-step falls short, the growth is applied to the needed size instead: 24 new
    // characters, the terminator and the 7 already held make 32, which gives 48.
    EXPECT_EQ(b.m_capacity, (24 + 1 + 7) * 3 / 2);
    EXPECT_EQ(b.m_length, 31);
    EXPECT_EQ(std::strlen(b.m_pText), 31u);
}

}  // namespace
