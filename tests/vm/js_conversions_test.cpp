// Conversions to numbers, primitives and strings, value identity, "@@typeof@@",
// "@@instanceof@@" and the default text of a struct.
#include "vm/js_conversions.h"

#include "core/array.h"
#include "core/value_convert.h"
#include "instance/instance.h"
#include "js_fixture.h"
#include "core/unicode_categories.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

using namespace jsfix;

namespace {

class JSConversionsTest : public JSTest {};

// The number a text converts to; int64 results are reported through *isInt64.
RValue NumberOfText(const char* text, bool int64Hex) {
    // The kind of the returned value shows whether the text became a double in val or an int64 in
    // v64, so callers that expect a particular one check KindOf first.
    OwnedText s(text);
    // Starting from unset means a conversion that reports success without writing a result fails
    // the kind checks of the callers.
    RValue out = Unset();
    EXPECT_EQ(F_JS_ToNumber(&out, &s.v, int64Hex), JS_CONVERT_OK) << text;
    return out;
}

// Stricter than std::isnan: the mask drops the sign bit and the other 63 bits must all be set.
// 0xFFFFFFFFFFFFFFFF and 0x7FFFFFFFFFFFFFFF pass, while the usual quiet NaN 0x7FF8000000000000
// does not.
bool IsTheNaN(const RValue& v) {
    uint64_t bits;
    // Copying the bytes reads the bit pattern without breaking the aliasing rules that a pointer
    // cast would.
    std::memcpy(&bits, &v.val, sizeof bits);
    return KindOf(v) == VALUE_REAL && (bits & 0x7FFFFFFFFFFFFFFFull) == 0x7FFFFFFFFFFFFFFFull;
}

TEST_F(JSConversionsTest, TextToNumberTable) {
    struct Case {
        const char* text;
        double expected;  // NAN: not a number
    };
    // Text that is empty or all white space counts as 0, and anything left over after a number
    // spoils the whole text, so "12abc" is not 12. A digit on one side of the point is enough, an
    // exponent needs digits, and "Infinity" must match in full and in case.
    const Case cases[] = {
        {"", 0},
        {"   \t\n ", 0},
        {" 0x1F ", 31},
        {"0XfF", 255},
        {"0x", NAN},
        {"0xg", NAN},
        {"0x1F z", NAN},
        {"12abc", NAN},
        {"abc", NAN},
        {"  42  ", 42},
        {"-7.25", -7.25},
        {"+3", 3},
        {".5", 0.5},
        {"5.", 5},
        {"1e3", 1000},
        {"1e", NAN},
        {".", NAN},
        {"-Infinity", -INFINITY},
        {"+Infinity", INFINITY},
        {"Infinity", INFINITY},
        {" Infinity ", INFINITY},
        {"Infinityx", NAN},
        {"Inf", NAN},
        {"infinity", NAN},
        {"- 1", NAN},
    };
    for (const Case& c : cases) {
        RValue n = NumberOfText(c.text, false);
        // The hex rows come out as doubles too, because their values fit in 32 bits and the int64
        // flag is off. The assertion ends the test on another kind, so val is not read from a
        // value that holds something else.
        ASSERT_EQ(KindOf(n), VALUE_REAL) << c.text;
        // NaN compares unequal to itself, so those rows need the bit test instead of EXPECT_EQ.
        if (std::isnan(c.expected))
            EXPECT_TRUE(IsTheNaN(n)) << c.text;
        else
            EXPECT_EQ(n.val, c.expected) << c.text;
    }
}

TEST_F(JSConversionsTest, HexTextsBeyond32BitsOrWithTheFlagGiveInt64) {
    // 0x100000000 is 2^32, the first value that needs a 33rd bit, so it becomes an int64 whatever
    // the flag says.
    RValue big = NumberOfText("0x100000000", false);
    ASSERT_EQ(KindOf(big), VALUE_INT64);
    EXPECT_EQ(big.v64, 0x100000000ll);
    RValue bigFlag = NumberOfText("0x100000000", true);
    ASSERT_EQ(KindOf(bigFlag), VALUE_INT64);
    EXPECT_EQ(bigFlag.v64, 0x100000000ll);

    // 0xFFFFFFFF is the largest value that still fits in 32 bits, so without the flag it stays a
    // double.
    RValue small = NumberOfText("0xFFFFFFFF", false);
    ASSERT_EQ(KindOf(small), VALUE_REAL);
    EXPECT_EQ(small.val, 4294967295.0);
    // With the flag even 31 becomes an int64: the flag forces the kind and size no longer matters.
    RValue smallFlag = NumberOfText("0x1F", true);
    ASSERT_EQ(KindOf(smallFlag), VALUE_INT64);
    EXPECT_EQ(smallFlag.v64, 31);
}

TEST_F(JSConversionsTest, WhiteSpaceClassesAroundNumbers) {
    struct Case {
        const char* space;
        bool isSpace;
    };
    // Each row is the UTF-8 form of one code point. The accepted set is wider than separators, as
    // spacing marks, format characters and private use count too, while controls below 161 and
    // non-spacing marks do not.
    const Case cases[] = {
        {"\xC2\xA0", true},           // U+00A0 no-break space
        {"\xE2\x80\xA8", true},       // U+2028 line separator (Zl)
        {"\xE2\x80\xA9", true},       // U+2029 paragraph separator (Zp)
        {"\xE3\x80\x80", true},       // U+3000 ideographic space (Zs)
        {"\xE1\x9A\x80", true},       // U+1680 ogham space mark (Zs)
        {"\xE0\xA4\x83", true},       // U+0903 a spacing mark (Mc)
        {"\xE2\x80\x8B", true},       // U+200B zero width space (Cf)
        {"\xEF\xBB\xBF", true},       // U+FEFF byte order mark (Cf)
        {"\xC2\xAD", true},           // U+00AD soft hyphen (Cf)
        {"\xEE\x80\x80", true},       // U+E000 private use (Co)
        {"\xF3\xB0\x80\x80", true},   // U+F0000 private use (Co)
        {"\xC2\x9F", false},          // U+009F a control below 161 (Cc)
        {"\xC2\x85", false},          // U+0085 next line, below 161
        {"\xC3\xA9", false},          // U+00E9 a letter
        {"\xE2\x80\x80", true},       // U+2000 en quad (Zs)
        {"\xCC\x81", false},          // U+0301 a non-spacing mark (Mn)
    };
    for (const Case& c : cases) {
        // The character stands on both sides of 42, so an accepted one must be skipped at the
        // start and at the end. A rejected one is left as stray text and turns the result into
        // NaN.
        const std::string text = std::string(c.space) + "42" + c.space;
        RValue n = NumberOfText(text.c_str(), false);
        if (c.isSpace)
            EXPECT_EQ(n.val, 42.0) << text;
        else
            EXPECT_TRUE(IsTheNaN(n)) << text;
    }
    // These look up the category table directly, including its edges: 0xD800 is the first
    // surrogate, and 0x110000 is one past the last valid code point and must still give an answer,
    // unassigned.
    EXPECT_EQ(Unicode_GetCategory('A'), UNICODE_LU);
    EXPECT_EQ(Unicode_GetCategory(0x0903), UNICODE_MC);
    EXPECT_EQ(Unicode_GetCategory(0xD800), UNICODE_CS);
    EXPECT_EQ(Unicode_GetCategory(0x110000), UNICODE_CN);
}

TEST_F(JSConversionsTest, ToNumberOfEachKind) {
    RValue out = Unset();
    struct Case {
        RValue value;
        double expected;
    };
    RValue ref = Undefined();
    // The reference carries 0x1000001 in its upper 32 bits and the index 17 in the lower 32. The
    // expected number is 17, so the conversion must drop the upper half.
    ref.v64 = (static_cast<int64_t>(0x1000001) << 32) | 17;
    ref.kind = VALUE_REF;
    // Undefined gives 0 here, where standard JavaScript gives NaN. The int64 row is 2^40, which a
    // double holds exactly, so the comparison needs no tolerance.
    const Case cases[] = {
        {Undefined(), 0}, {Null(), 0}, {Bool(true), 1}, {Int32(-7), -7}, {Int64(1ll << 40), 1099511627776.0},
        {ref, 17},        {Real(2.5), 2.5},
    };
    for (const Case& c : cases) {
        // Clearing out before each call keeps the result of one row from passing for that of the
        // next.
        out = Unset();
        EXPECT_EQ(F_JS_ToNumber(&out, &c.value, false), JS_CONVERT_OK);
        EXPECT_EQ(KindOf(out), VALUE_REAL);
        EXPECT_EQ(out.val, c.expected);
    }

    // An instance converts to its id, here 100123.
    CInstance inst(100123);
    RValue instance = Object(&inst);
    EXPECT_EQ(F_JS_ToNumber(&out, &instance, false), JS_CONVERT_OK);
    EXPECT_EQ(out.val, 100123.0);

    // Kinds with no number leave out alone; a null object fails.
    out = Real(-1);
    RValue arr = Undefined();
    arr.kind = VALUE_ARRAY;
    // JS_CONVERT_OK does not prove that out was written: the -1 put there beforehand survives.
    // Callers that may pass such kinds have to initialise out themselves.
    EXPECT_EQ(F_JS_ToNumber(&out, &arr, false), JS_CONVERT_OK);
    EXPECT_EQ(out.val, -1.0);
    RValue noObject = Object(nullptr);
    EXPECT_EQ(F_JS_ToNumber(&out, &noObject, false), JS_CONVERT_FAILED);
}

// valueOf and toString members of test structs.
void ValueOfTwelve(RValue& result, CInstance*, CInstance*, int, RValue*) { result = Real(12); }
void ToStringHello(RValue& result, CInstance*, CInstance*, int, RValue*) { ZZCreateString(&result, "hello"); }
void ToStringStruct(RValue& result, CInstance*, CInstance*, int, RValue*) { JS_NewPlainStruct(&result); }
// Written by ToStringSelf and read by the bound self test, since the callback's string result
// cannot show which object it was called on.
ZZObjectBase* g_calledWithSelf = nullptr;
void ToStringSelf(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    // Script functions receive self typed as CInstance even when it is a struct, so it is cast
    // back to compare it with the struct pointers.
    g_calledWithSelf = reinterpret_cast<ZZObjectBase*>(self);
    ZZCreateString(&result, "bound");
}

TEST_F(JSConversionsTest, StructsConvertThroughValueOfAndToString) {
    ZZObjectBase* s = NewStruct();
    s->Add("n", 1.0, VARFLAG_DEFAULT);
    RValue sv = Object(s);

    // The string hint tries toString first: the standard prototype's gives the
    // struct's text.
    Owned text;
    EXPECT_EQ(F_JS_ToString(&text.v, &sv), JS_CONVERT_OK);
    EXPECT_EQ(TextOf(text.v), "{ n : 1 }");

    // The number hint asks valueOf only.
    RValue out = Unset();
    EXPECT_EQ(F_JS_ToNumber(&out, &sv, false), JS_CONVERT_OK);
    EXPECT_TRUE(IsTheNaN(out));
    // The same struct gave NaN just before, so the 12 can come only from this new member.
    s->Add("valueOf", JS_SetupFunction(ValueOfTwelve, 0, false), VARFLAG_DEFAULT);
    EXPECT_EQ(F_JS_ToNumber(&out, &sv, false), JS_CONVERT_OK);
    EXPECT_EQ(out.val, 12.0);

    // Own toString wins; a non-primitive result falls back to valueOf.
    s->Add("toString", JS_SetupFunction(ToStringHello, 0, false), VARFLAG_DEFAULT);
    EXPECT_EQ(F_JS_ToString(&text.v, &sv), JS_CONVERT_OK);
    EXPECT_EQ(TextOf(text.v), "hello");
    // Adding under an existing name replaces the member. This toString returns a struct, which is
    // no primitive, so the conversion goes on to valueOf, gets 12 and turns that number into the
    // text "12".
    s->Add("toString", JS_SetupFunction(ToStringStruct, 0, false), VARFLAG_DEFAULT);
    EXPECT_EQ(F_JS_ToString(&text.v, &sv), JS_CONVERT_OK);
    EXPECT_EQ(TextOf(text.v), "12");
}

TEST_F(JSConversionsTest, DefaultValueWithoutUsableMembers) {
    ZZObjectBase* s = NewStruct();
    // An undefined member still occupies the name, so the lookup finds it on the struct and does
    // not go on to the prototype's toString.
    RValue dead = Undefined();
    s->Add("toString", dead, VARFLAG_DEFAULT);  // shadows the prototype's
    RValue sv = Object(s);
    Owned out;
    EXPECT_EQ(F_JS_Object_DefaultValue(s, &out.v, JS_HINT_STRING), JS_CONVERT_FAILED);
    EXPECT_EQ(F_JS_ToString(&out.v, &sv), JS_CONVERT_FAILED);
    // After both failures the result is still unset, so no half-made value is left in it.
    EXPECT_EQ(KindOf(out.v), VALUE_UNSET);
    // The same struct that fails for the string hint succeeds with NaN for the number hint, so the
    // outcome depends on the hint as well as on the members.
    EXPECT_EQ(F_JS_Object_DefaultValue(s, &out.v, JS_HINT_NUMBER), JS_CONVERT_OK);
    EXPECT_TRUE(IsTheNaN(out.v));

    // Hint 5 means string only for a "Date".
    s->Add("valueOf", JS_SetupFunction(ValueOfTwelve, 0, false), VARFLAG_DEFAULT);
    s->Add("toString", JS_SetupFunction(ToStringHello, 0, false), VARFLAG_DEFAULT);
    // Both members are usable now, and the 12 shows that valueOf was asked first.
    EXPECT_EQ(F_JS_Object_DefaultValue(s, &out.v, 5), JS_CONVERT_OK);
    EXPECT_EQ(out.v.val, 12.0);
    // Only the class name changes between the two calls, so the switch from 12 to "hello" is due
    // to it alone.
    s->m_class = "Date";
    EXPECT_EQ(F_JS_Object_DefaultValue(s, &out.v, 5), JS_CONVERT_OK);
    EXPECT_EQ(TextOf(out.v), "hello");

    // A member that is neither primitive nor object is reported.
    RValue arr = Undefined();
    arr.pRefArray = ARRAY_RefAlloc();
    arr.kind = VALUE_ARRAY;
    s->Add("valueOf", arr, VARFLAG_DEFAULT);
    // This gives up the local reference while the member is still needed by the call below, so the
    // test relies on the struct holding a reference of its own.
    FREE_RValue(&arr);
    F_JS_Object_DefaultValue(s, &out.v, JS_HINT_NUMBER);
    EXPECT_EQ(LastErrorMessage(), "unhandled type for JS_IsCallable 2");
}

TEST_F(JSConversionsTest, MemberCallsUseTheBoundSelf) {
    ZZObjectBase* s = NewStruct();
    ZZObjectBase* bound = NewStruct();
    auto* fn = static_cast<CScriptRef*>(JS_SetupFunction(ToStringSelf, 0, false));
    // A bound object takes precedence over the struct on which the member was looked up.
    fn->m_boundThis = Object(bound);
    s->Add("toString", fn, VARFLAG_DEFAULT);
    RValue sv = Object(s);
    Owned out;
    // Cleared so that a call which never reaches ToStringSelf cannot pass.
    g_calledWithSelf = nullptr;
    F_JS_ToString(&out.v, &sv);
    EXPECT_EQ(g_calledWithSelf, bound);
    // The replacement has no bound object, so self must be the struct. The global still holds
    // bound from the first call, so finding s also proves that the second call ran.
    s->Add("toString", JS_SetupFunction(ToStringSelf, 0, false), VARFLAG_DEFAULT);
    F_JS_ToString(&out.v, &sv);
    EXPECT_EQ(g_calledWithSelf, s);
}

TEST_F(JSConversionsTest, ToPrimitiveCopiesPrimitivesAndRejectsOtherKinds) {
    OwnedText s("abc");
    // Read before the conversion so that the check below measures the change and does not depend
    // on how many references the fixture holds.
    const int32_t refs = s.v.pRefString->m_refCount;
    Owned out;
    EXPECT_EQ(F_JS_ToPrimitive(&out.v, &s.v, JS_HINT_NUMBER), JS_CONVERT_OK);
    // The pointer is the same, so the text is shared and not duplicated. The result counts as one
    // more owner, which is why the count rises by exactly one.
    EXPECT_EQ(out.v.pRefString, s.v.pRefString);
    EXPECT_EQ(s.v.pRefString->m_refCount, refs + 1);

    RValue vec = Undefined();
    vec.kind = VALUE_VEC3;
    RValue raw = Unset();
    EXPECT_EQ(F_JS_ToPrimitive(&raw, &vec, JS_HINT_NUMBER), JS_CONVERT_FAILED);
    EXPECT_EQ(LastErrorMessage(), "unhandled type for F_JS_ToPrimitive (4)");
}

TEST_F(JSConversionsTest, ToStringTable) {
    struct Case {
        RValue value;
        const char* expected;
    };
    RValue ref = Undefined();
    // As with the number conversion, only the low 32 bits of a reference reach the text, here 3.
    ref.v64 = (static_cast<int64_t>(0x1000001) << 32) | 3;
    ref.kind = VALUE_REF;
    RValue arr = Undefined();
    arr.kind = VALUE_ARRAY;
    // Negative zero loses its sign, and whole doubles print without a fraction. An array has no
    // text form of its own, yet the call still succeeds with a placeholder.
    const Case cases[] = {
        {Real(0.1), "0.1"},
        {Int32(7), "7"},
        {Int64(-123456789012ll), "-123456789012"},
        {ref, "3"},
        {Real(-0.0), "0"},
        {Real(NAN), "NaN"},
        {Real(INFINITY), "Infinity"},
        {Real(-INFINITY), "-Infinity"},
        {Real(123456789), "123456789"},
        {Real(-2.5), "-2.5"},
        {Real(0.000123), "0.000123"},
        {Real(100), "100"},
        {Bool(false), "false"},
        {Bool(true), "true"},
        {Undefined(), "undefined"},
        {Null(), "null"},
        {arr, "[[unknown]]"},
    };
    for (const Case& c : cases) {
        Owned out;
        EXPECT_EQ(F_JS_ToString(&out.v, &c.value), JS_CONVERT_OK);
        EXPECT_EQ(TextOf(out.v), c.expected);
    }
}

TEST_F(JSConversionsTest, NumberTextsReadBackToTheSameDouble) {
    // The fixed seed yields the same bit patterns on each run, so a failure can be reproduced.
    std::mt19937_64 rng(12345);
    // Hand-picked edges: 5e-324 is the smallest subnormal, 1.7976931348623157e308 the largest
    // finite double, and 0.1 + 0.2 needs 17 digits to read back exactly.
    std::vector<double> values = {1e21, 1e-7, 5e-324, 1.7976931348623157e308, 0.1 + 0.2, 1e6, 123456.5, 1e-4};
    for (int i = 0; i < 2000; ++i) {
        // Random bits, unlike random numbers from a range, spread the samples over the whole span
        // of exponents.
        uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        // Infinities and NaN are left out, because NaN would fail the equality test below even if
        // its text were right.
        if (std::isfinite(d)) values.push_back(d);
    }
    for (double d : values) {
        char text[256];
        JS_NumberToText(d, text, sizeof text);
        // The comparison is exact on purpose: a text that is off by one bit is a failure.
        EXPECT_EQ(std::strtod(text, nullptr), d) << text;
        // Shortest: no trailing zero in the digits of a fraction.
        const char* e = std::strchr(text, 'e');
        const char* dot = std::strchr(text, '.');
        if (dot != nullptr) {
            // Looks at the last mantissa digit, which stands before the 'e' or, without an
            // exponent, at the end of the text. "1.50e10" would fail on its '0', while "1.5e10"
            // passes.
            EXPECT_NE((e != nullptr ? e : text + std::strlen(text))[-1], '0') << text;
        }
    }
    char text[256];
    JS_NumberToText(1e21, text, sizeof text);
    // The exponent has no plus sign, unlike JavaScript's own "1e+21".
    EXPECT_STREQ(text, "1e21");
}

TEST_F(JSConversionsTest, TypeofTable) {
    ZZObjectBase* s = NewStruct();
    ZZObjectBase* fn = JS_SetupFunction(ValueOfTwelve, 0, false);
    OwnedText text("t");
    RValue arr = Undefined();
    arr.kind = VALUE_ARRAY;
    RValue ptr = Undefined();
    ptr.kind = VALUE_PTR;
    struct Case {
        RValue value;
        const char* expected;
    };
    // Unset reads as "undefined", while a null object pointer and null both read as "object". A
    // struct and a function are both objects, and only the function is told apart.
    const Case cases[] = {
        {Real(1), "number"},       {Int32(1), "number"},         {Int64(1), "number"},
        {text.v, "string"},        {Undefined(), "undefined"},   {Unset(), "undefined"},
        {Object(fn), "function"},  {Object(s), "object"},        {Object(nullptr), "object"},
        {Null(), "object"},        {Bool(true), "boolean"},      {arr, "[[unknown]]"},
        {ptr, "[[unknown]]"},
    };
    for (const Case& c : cases) {
        Owned out;
        // The row is const and the function takes a non-const argument, so it gets a copy.
        RValue arg = c.value;
        F_JSTypeof(out.v, nullptr, nullptr, 1, &arg);
        EXPECT_EQ(TextOf(out.v), c.expected);
    }
}

TEST_F(JSConversionsTest, InstanceofWalksThePrototypeChain) {
    ZZObjectBase* fn = JS_SetupFunction(ValueOfTwelve, 0, true);
    ZZObjectBase* protoMember = NewStruct();
    fn->Add(0, protoMember, VARFLAG_DEFAULT);  // variable slot 0: the prototype member
    ZZObjectBase* middle = NewStruct();
    // The chain is s, then middle, then protoMember. The match is two links up, so a check of the
    // direct prototype alone would not find it.
    middle->m_prototype = protoMember;
    ZZObjectBase* s = NewStruct();
    s->m_prototype = middle;

    // The function comes first and the tested value second, the reverse of how instanceof is
    // written in script.
    RValue args[2] = {Object(fn), Object(s)};
    Owned out;
    F_JSInstanceOf(out.v, nullptr, nullptr, 2, args);
    EXPECT_EQ(KindOf(out.v), VALUE_BOOL);
    EXPECT_EQ(out.v.val, 1.0);

    args[1] = Object(protoMember);  // the chain starts above the value itself
    F_JSInstanceOf(out.v, nullptr, nullptr, 2, args);
    EXPECT_EQ(out.v.val, 0.0);
    // A plain number on the left is simply not an instance: the result is false and, as the last
    // check confirms, no error is raised.
    args[1] = Real(3);
    F_JSInstanceOf(out.v, nullptr, nullptr, 2, args);
    EXPECT_EQ(KindOf(out.v), VALUE_BOOL);
    EXPECT_EQ(out.v.val, 0.0);
    EXPECT_FALSE(Display_Error_Occurred);
}

TEST_F(JSConversionsTest, InstanceofErrors) {
    ZZObjectBase* fn = JS_SetupFunction(ValueOfTwelve, 0, false);
    ZZObjectBase* noHook = JS_SetupFunction(ValueOfTwelve, 0, false);
    // It remains a function but loses its instance check. That separates message (1), a function
    // without the check, from message (2), an object that is no function at all.
    static_cast<CScriptRef*>(noHook)->m_hasInstance = nullptr;
    ZZObjectBase* s = NewStruct();
    struct Case {
        RValue rhs;
        RValue lhs;
        const char* message;
    };
    // The first two rows hold unset values and raise a ReferenceError that nothing catches, hence
    // the longer text. The remaining rows report their message directly.
    const Case cases[] = {
        {Object(fn), Unset(),
         "Unable to find a handler for exception ReferenceError: "
         "lhs of instanceof does not exist\nallocated_outside_vm:-1\n"},
        {Unset(), Object(s),
         "Unable to find a handler for exception ReferenceError: "
         "rhs of instanceof does not exist\nallocated_outside_vm:-1\n"},
        {Real(1), Object(s), "Trying to look for instances of something which isn't an object"},
        {Object(s), Object(s), "Trying to find instances of something which isn't a function (2)"},
        {Object(noHook), Object(s), "Trying to find instances of something which isn't a function (1)"},
        {Object(fn), Object(s), "Left-hand side of instanceof is not an object"},  // no prototype member
    };
    for (const Case& c : cases) {
        // Clears what the previous row reported, so a row that stays silent cannot pass on an
        // older message.
        ResetShownErrors();
        RValue args[2] = {c.rhs, c.lhs};
        Owned out;
        F_JSInstanceOf(out.v, nullptr, nullptr, 2, args);
        EXPECT_EQ(LastErrorMessage(), c.message);
    }
    ResetShownErrors();
    // A null object on the right gives false without an error, unlike the number and the plain
    // struct in the table.
    RValue args[2] = {Object(nullptr), Object(s)};
    Owned out;
    F_JSInstanceOf(out.v, nullptr, nullptr, 2, args);
    EXPECT_EQ(out.v.val, 0.0);
    EXPECT_FALSE(Display_Error_Occurred);
}

TEST_F(JSConversionsTest, SameValueAndInfinityTests) {
    OwnedText a("same");
    OwnedText b("same");
    OwnedText c("other");
    ZZObjectBase* s = NewStruct();
    const RValue nan = Real(NAN);
    struct Case {
        RValue x, y;
        bool same;
    };
    // This differs from SameValue in the ECMAScript standard: NaN is not the same as itself, and
    // the two zeros are. Values of different kinds differ even when numerically equal, strings
    // compare by content, and two equal booleans come out as not the same.
    const Case cases[] = {
        {Real(1), Real(1), true},         {nan, nan, false},
        {Real(0.0), Real(-0.0), true},    {Real(1), Int32(1), false},
        {Int32(5), Int32(5), true},       {Int64(5), Int64(6), false},
        {Undefined(), Undefined(), true}, {Null(), Null(), true},
        {a.v, b.v, true},                 {a.v, c.v, false},
        {Object(s), Object(s), true},     {Object(s), Object(nullptr), false},
        {Bool(true), Bool(true), false},
    };
    for (const Case& k : cases) EXPECT_EQ(JS_SameValue(&k.x, &k.y), k.same);

    RValue inf = Real(-INFINITY);
    EXPECT_TRUE(zzisinf(&inf));
    // NaN passes too, so a true result means "not finite" and not strictly infinite.
    EXPECT_TRUE(zzisinf(&nan));
    // 1e308 lies just under the largest double, about 1.8e308, so size alone must not count as
    // infinity.
    RValue big = Real(1e308);
    EXPECT_FALSE(zzisinf(&big));
}

// The text of a value as string() gives it.
std::string TextForm(const RValue& v) {
    CTextBuilder b;
    StringBuffer_AppendRValue(&b, &v);
    // The pointer may be null when nothing was appended, and a std::string must not be built from
    // null. The text is copied into the result before the builder is destroyed.
    return b.m_pText != nullptr ? b.m_pText : "";
}

TEST_F(JSConversionsTest, StructTextListsMembersInMapOrder) {
    ZZObjectBase* empty = NewStruct();
    EXPECT_EQ(TextForm(Object(empty)), "{  }");

    ZZObjectBase* s = NewStruct();
    s->Add("a", "x", VARFLAG_DEFAULT);
    s->Add("b", 2.0, VARFLAG_DEFAULT);
    // This member and the initialised slot below must both be missing from the text, whereas the
    // undefined member "u" must be listed.
    s->Add("@@hidden@@", 1.0, VARFLAG_DEFAULT);
    s->Add(Statics_InitialisedSlot(), 1.0, VARFLAG_DEFAULT);
    RValue undef = Undefined();
    s->Add("u", undef, VARFLAG_DEFAULT);
    // The expected order is the variable map's element order.
    std::string expected = "{ ";
    bool first = true;
    // Walking the struct's own map keeps the test independent of how keys are hashed. Names
    // outside the three visible members are skipped, which is how the hidden ones drop out of the
    // expected text.
    for (const auto& e : *s->m_yyvarsMap) {
        const std::string name = Code_Variable_Find_Name(0, e.m_key);
        std::string value;
        // A string inside a struct is written with quotes.
        if (name == "a") value = "\"x\"";
        else if (name == "b") value = "2";
        else if (name == "u") value = "undefined";
        else continue;
        expected += (first ? "" : ", ") + name + " : " + value;
        first = false;
    }
    expected += " }";
    EXPECT_EQ(TextForm(Object(s)), expected);
    // The quote counter is global, so a value left above zero here would carry over into later
    // conversions.
    EXPECT_EQ(g_incQuotesSTRING_RValue, 0);
}

TEST_F(JSConversionsTest, StructThatContainsItselfIsMarkedRecursive) {
    ZZObjectBase* s = NewStruct();
    // The shortest possible cycle: the struct is its own member.
    s->Add("me", s, VARFLAG_DEFAULT);
    EXPECT_EQ(TextForm(Object(s)), "{ me : \"Warning: recursive struct found\" }");

    ZZObjectBase* outer = NewStruct();
    ZZObjectBase* inner = NewStruct();
    inner->Add("n", 1.0, VARFLAG_DEFAULT);
    // Nesting without a cycle is written out in full, so the warning depends on meeting the same
    // struct again and not on depth.
    outer->Add("inner", inner, VARFLAG_DEFAULT);
    EXPECT_EQ(TextForm(Object(outer)), "{ inner : { n : 1 } }");
}

}  // namespace
