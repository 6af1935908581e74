// String formatting, splitting, joining and concatenation built-ins, called as
// the interpreter calls them.
#include "vm/error.h"
#include "core/string_format_builtins.h"

#include "core/builtin_call.h"
#include "core/array.h"
#include "core/console.h"
#include "core/device_log.h"
#include "core/value_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A call whose arguments and result are released afterwards.
class Call {
public:
    // Takes over the values in args: the caller must not free them afterwards. Copying an RValue
    // into the vector adds no reference, which the shared-string test below relies on.
    Call(PFUNC_BUILTIN handler, std::vector<RValue> args) : m_args(std::move(args)) {
        m_result = CallBuiltin(handler, m_args);
    }
    ~Call() {
        for (RValue& v : m_args) FREE_RValue(&v);
        FREE_RValue(&m_result);
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    uint32_t Kind() const { return KindOf(m_result); }
    std::string Text() const {
        // There is no check of the reference count here, because some of these built-ins return
        // their argument's own record.
        if (Kind() != VALUE_STRING) return "<not a string>";
        const RefString* rec = m_result.pRefString;
        EXPECT_EQ(rec->Length(), strlen(rec->m_thing));
        return std::string(rec->m_thing, rec->Length());
    }
    // The texts of an array result's elements ("<n>" for numbers).
// g++ 12 reports a false overlap in the inlined copy of "text" + std::string (GCC bug 105329).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    std::vector<std::string> Elements() const {
        std::vector<std::string> out;
        // The marker makes a wrong kind of result fail visibly. An empty vector would look the
        // same as an empty array, which several tests expect.
        if (Kind() != VALUE_ARRAY) return {"<not an array>"};
        const RefDynamicArrayOfRValue* arr = m_result.pRefArray;
        for (int i = 0; i < arr->m_length; ++i) {
            const RValue& e = arr->m_Array[i];
            if (KindOf(e) == VALUE_STRING)
                out.push_back(TextOf(e));
            else if (KindOf(e) == VALUE_REAL)
                out.push_back("<" + std::to_string(static_cast<int>(e.val)) + ">");
            else
                out.push_back("<kind " + std::to_string(KindOf(e)) + ">");
        }
        return out;
    }
#pragma GCC diagnostic pop
    const RValue& Result() const { return m_result; }

private:
    std::vector<RValue> m_args;
    RValue m_result{};
};

// The returned value owns its string. Pass it to a Call or to Arr, both of which release it.
RValue S(const char* text) {
    RValue v = Undef();
    ZZCreateString(&v, text);
    return v;
}

RValue Bool(bool b) {
    // A bool value keeps its 1 or 0 in the number field, so a number with its kind changed is
    // enough.
    RValue v = Num(b ? 1 : 0);
    v.kind = VALUE_BOOL;
    return v;
}

// A new array value of the given values (the values are taken over).
RValue Arr(std::vector<RValue> elems) {
    RValue a = Undef();
    a.pRefArray = ARRAY_RefAlloc();
    a.kind = VALUE_ARRAY;
    for (size_t i = 0; i < elems.size(); ++i) {
        SET_RValue_Array(&a, &elems[i], nullptr, static_cast<int>(i));
        // The array keeps its own hold on the element, so the one passed in is released here.
        // Without this, the strings given to Arr would leak.
        FREE_RValue(&elems[i]);
    }
    return a;
}

std::vector<std::string>& ConsoleLines() {
    static std::vector<std::string> lines;
    return lines;
}
void CaptureConsole(const char* text) { ConsoleLines().emplace_back(text); }
void DropDeviceLine(const char*) {}

// Redirects the console in the same way as a test of warnings needs: it saves the output function,
// the debugger flag and the device log hook, and restores them afterwards.
class StringFormatBuiltins : public ValueTest {
protected:
    void SetUp() override {
        ValueTest::SetUp();
        ConsoleLines().clear();
        m_previousOutput = g_pOutputFunc;
        m_previousSend = g_bSendDebuggerOutput;
        g_pOutputFunc = &CaptureConsole;
        g_bSendDebuggerOutput = false;
        m_previousHook = SetDeviceLogHook(&DropDeviceLine);
    }
    void TearDown() override {
        g_pOutputFunc = m_previousOutput;
        g_bSendDebuggerOutput = m_previousSend;
        SetDeviceLogHook(m_previousHook);
        ValueTest::TearDown();
    }
    // Joins the lines without a separator, since they bring their own newlines. A test can then
    // compare the whole output of its calls with one string.
    static std::string Console() {
        std::string all;
        for (const std::string& s : ConsoleLines()) all += s;
        return all;
    }

    void (*m_previousOutput)(const char*) = nullptr;
    bool m_previousSend = false;
    DeviceLogHook m_previousHook = nullptr;
};

// ---- string and @@string@@ ----

TEST_F(StringFormatBuiltins, StringOfNonStringIsItsTextFormAndIgnoresFurtherArguments) {
    EXPECT_EQ(Call(F_String, {Num(5)}).Text(), "5");
    EXPECT_EQ(Call(F_String, {Num(5), S("x")}).Text(), "5");
    // An array is written in its text form, in which string elements are quoted and numbers are
    // not.
    EXPECT_EQ(Call(F_String, {Arr({Num(1), S("a")})}).Text(), "[ 1,\"a\" ]");
    // No argument at all: the empty text, nothing read.
    EXPECT_EQ(Call(F_String, {}).Text(), "");
    EXPECT_EQ(Call(F_StringInternal, {}).Text(), "");
}

TEST_F(StringFormatBuiltins, SingleStringArgumentIsSharedNotCopied) {
    RValue s = S("hello");
    // The Call takes over the reference held by s, so s is not freed in this test. It can still be
    // inspected while c is alive.
    Call c(F_String, {s});
    ASSERT_EQ(c.Kind(), VALUE_STRING);
    EXPECT_EQ(c.Result().pRefString, s.pRefString);
    // One reference belongs to the argument and one to the result. Releasing both in the
    // destructor brings the count to zero.
    EXPECT_EQ(s.pRefString->m_refCount, 2);
}

TEST_F(StringFormatBuiltins, PlaceholderExpansionTable) {
    struct Case {
        // The handler is part of the row because the two differ on doubled braces: F_String turns
        // {{0}} into the text {0}, whereas F_StringInternal expands the inner placeholder and
        // gives {7}.
        PFUNC_BUILTIN handler;
        const char* format;
        // Doubled braces are reduced when there is at least one argument, even an unused one;
        // without arguments the format comes back as it is. A placeholder whose number has no
        // argument stays in the text, and so does a lone brace. {10} is read as ten, not as {1}
        // followed by a zero.
        std::vector<const char*> args;
        const char* expected;
    } cases[] = {
        {F_String, "{0} and {1}", {"1", "x"}, "1 and x"},
        {F_String, "{0} and {1}", {"1"}, "1 and {1}"},
        {F_String, "{{0}}", {"7"}, "{0}"},
        {F_StringInternal, "{{0}}", {"7"}, "{7}"},
        {F_String, "a{{b}}c", {}, "a{{b}}c"},
        {F_String, "a{{b}}c", {"unused"}, "a{b}c"},
        {F_String, "{1}{0}{1}", {"a", "b"}, "bab"},
        {F_String, "{0}", {"{0}"}, "{0}"},  // inserted text is not scanned again
        {F_String, "{", {"a"}, "{"},
        {F_String, "}{0", {"a"}, "}{0"},
        {F_String, "h\xC3\xA9{0}\xE2\x82\xAC}", {"!"}, "h\xC3\xA9!\xE2\x82\xAC}"},
        {F_String, "", {"a"}, ""},
        {F_String, "{10}{1}", {"a", "b"}, "{10}b"},
    };
    for (const Case& c : cases) {
        // The format is argument 0, so placeholder {n} reads argument n + 1 of the call.
        std::vector<RValue> args{S(c.format)};
        for (const char* a : c.args) args.push_back(S(a));
        EXPECT_EQ(Call(c.handler, args).Text(), c.expected) << c.format;
    }
}

TEST_F(StringFormatBuiltins, PlaceholdersAboveOneThousandKeepTheirClosingBrace) {
    std::vector<RValue> args{S("<{1000}>")};
    // Adds 1,001 values, 0 to 1000, so that {1000} names the last one. The whole placeholder is
    // replaced, and just the angle brackets around it remain.
    for (int i = 0; i <= 1000; ++i) args.push_back(Num(i));
    EXPECT_EQ(Call(F_String, args).Text(), "<1000>");
}

TEST_F(StringFormatBuiltins, NumbersAreFormattedByTheirTextForm) {
    // A number with a fraction is written with two decimals, a whole number with none.
    EXPECT_EQ(Call(F_String, {S("{0}|{1}"), Num(1.5), Num(2)}).Text(), "1.50|2");
}

// ---- string_ext ----

TEST_F(StringFormatBuiltins, StringExtTakesItsArgumentsFromAnArray) {
    EXPECT_EQ(Call(F_StringExt, {S("{0}-{1}"), Arr({Num(1), Num(2)})}).Text(), "1-2");
    EXPECT_EQ((Call(F_StringExt, {S("{0}}}"), Arr({})}).Text()), "{0}}}");  // empty list: unchanged

    {
        Call c(F_StringExt, {Num(3), Arr({})});
        EXPECT_EQ(c.Kind(), VALUE_UNDEFINED);
        EXPECT_THAT(LastError(), HasSubstr("string_ext :: argument 0 is not a string"));
    }
    // Clears the first error, so that the next message is known to come from the next call.
    ResetErrors();
    {
        Call c(F_StringExt, {S("x"), Num(1)});
        EXPECT_EQ(c.Kind(), VALUE_UNDEFINED);
        EXPECT_THAT(LastError(), HasSubstr("string_ext :: argument 1 is not an array"));
    }
    ResetErrors();
    Call missing(F_StringExt, {S("x")});  // too few arguments are read as undefined
    EXPECT_THAT(LastError(), HasSubstr("string_ext :: argument 1 is not an array"));
}

// ---- string_format ----

TEST_F(StringFormatBuiltins, StringFormatTable) {
    struct Case {
        double x;
        // total is the width of the integer part. With decimals, the full width is total + 1 +
        // decimals: 3 and 2 give 6 characters, "  3.14". The width is a minimum, so 123456 with
        // total 2 is not cut. Negative values count as 0. Ties go to the even digit: 2.5 becomes
        // "2" and 0.125 becomes "0.12".
        double total, decimals;
        const char* expected;
    } cases[] = {
        {3.14159, 3, 2, "  3.14"}, {3.14159, 3, 0, "  3"},  {-1.5, 1, 1, "-1.5"},
        {2.5, 0, 0, "2"},          {1, -5, -3, "1"},        {123456, 2, 1, "123456.0"},
        {0.125, 1, 2, "0.12"},     {7, 4, 3, "   7.000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Call(F_StringFormat, {Num(c.x), Num(c.total), Num(c.decimals)}).Text(), c.expected)
            << c.x << " " << c.total << " " << c.decimals;
    // A string argument is returned as its text, without padding to the width.
    EXPECT_EQ(Call(F_StringFormat, {S("abc"), Num(10), Num(2)}).Text(), "abc");
}

TEST_F(StringFormatBuiltins, StringFormatLongResultsAreWhole) {
    // Past the 255 characters of a fixed buffer: the text is complete.
    const std::string big = Call(F_StringFormat, {Num(1e300), Num(0), Num(2)}).Text();
    // 1e300 has 301 digits before the point; the point and two decimals make 304.
    EXPECT_EQ(big.size(), 304u);
    EXPECT_EQ(big.substr(0, 2), "10");
    EXPECT_EQ(big.substr(big.size() - 3), ".00");

    const std::string wide = Call(F_StringFormat, {Num(1), Num(400), Num(0)}).Text();
    EXPECT_EQ(wide, std::string(399, ' ') + "1");

    const std::string precise = Call(F_StringFormat, {Num(0.5), Num(1), Num(2000)}).Text();
    EXPECT_EQ(precise.size(), 2002u);
    // 0.5 is exact in binary, so all decimals after the 5 are zeros: 3 + 1,999 = 2,002 characters.
    EXPECT_EQ(precise, "0.5" + std::string(1999, '0'));
}

TEST_F(StringFormatBuiltins, StringFormatRefusesWidthsPastItsCap) {
    // The largest int32 total or decimals would pad or fill gigabytes.
    for (auto [total, decimals] : {std::pair{2147483647.0, 0.0}, std::pair{0.0, 2147483647.0},
                                   std::pair{1048576.0, 1.0}}) {
        ResetErrors();
        // The last pair shows that the combined width is checked: a total of 1,048,576 is accepted
        // alone below, but the point and one decimal take it past the cap.
        Call huge(F_StringFormat, {Num(1), Num(total), Num(decimals)});
        EXPECT_EQ(huge.Kind(), VALUE_UNDEFINED) << total << " " << decimals;
        EXPECT_THAT(LastError(), HasSubstr("string_format :: total and decimals give a width beyond 1048576"));
    }
    // The cap itself is still made.
    ResetErrors();
    EXPECT_EQ(Call(F_StringFormat, {Num(1), Num(1048576), Num(0)}).Text().size(), 1048576u);
    EXPECT_FALSE(Display_Error_Occurred);
}

// ---- string_split ----

TEST_F(StringFormatBuiltins, StringSplitTable) {
    struct Case {
        const char* str;
        const char* delim;
        // Decides how many arguments are passed. removeEmpty has no effect in rows with 2, and max
        // has none in rows below 4.
        int argc;  // 2, 3 or 4
        bool removeEmpty;
        // The largest number of splits, not of parts: 1 gives two parts, and the rest stays whole.
        // Empty parts that are dropped still use up a split: "a,,b,c" with 2 splits at the first
        // two commas and leaves "b,c".
        double max;
        std::vector<std::string> expected;
    } cases[] = {
        {"a,b,,c", ",", 2, false, 0, {"a", "b", "", "c"}},
        {"a,b,,c", ",", 3, true, 0, {"a", "b", "c"}},
        {"a,b,,c", ",", 4, false, 1, {"a", "b,,c"}},
        {"a,,b,c", ",", 4, true, 2, {"a", "b,c"}},
        {"", ",", 2, false, 0, {""}},
        {"", ",", 3, true, 0, {}},
        {",a,", ",", 2, false, 0, {"", "a", ""}},
        {",a,", ",", 3, true, 0, {"a"}},
        {"a", "abc", 2, false, 0, {"a"}},
        {"a--b----c", "--", 3, true, 0, {"a", "b", "c"}},
        {"h\xC3\xA9,\xE2\x82\xAC", ",", 2, false, 0, {"h\xC3\xA9", "\xE2\x82\xAC"}},
        {"a,b", ",", 4, false, NAN, {"a", "b"}},  // NaN: no limit
        {"a,b", ",", 4, false, 0, {"a,b"}},       // no splits: the argument itself
    };
    for (const Case& c : cases) {
        std::vector<RValue> args{S(c.str), S(c.delim)};
        if (c.argc >= 3) args.push_back(Bool(c.removeEmpty));
        if (c.argc >= 4) args.push_back(Num(c.max));
        Call call(F_StringSplit, args);
        EXPECT_EQ(call.Elements(), c.expected) << c.str << " by " << c.delim;
        // The new array must belong to the owner that is current during the call.
        EXPECT_EQ(call.Result().pRefArray->m_Owner, g_CurrentArrayOwner);
    }
}

TEST_F(StringFormatBuiltins, StringSplitByEmptyDelimiterKeepsTheArgumentAsPassed) {
    // The element is still the number 5. Converting the argument to text first would have given
    // "5" without the angle brackets.
    EXPECT_THAT(Call(F_StringSplit, {Num(5), S("")}).Elements(), ElementsAre("<5>"));
    EXPECT_THAT(Call(F_StringSplit, {S("abc"), S("")}).Elements(), ElementsAre("abc"));
}

TEST_F(StringFormatBuiltins, StringSplitExtTable) {
    struct Case {
        const char* str;
        // Order matters: at a given position the first delimiter in the list that matches wins,
        // not the longest. For "xaby", "a" before "ab" leaves "by", and the reverse order leaves
        // "y". An empty delimiter never matches.
        std::vector<const char*> delims;
        bool removeEmpty;
        double max;
        std::vector<std::string> expected;
    } cases[] = {
        {"a-b_c", {"-", "_"}, false, 1e9, {"a", "b", "c"}},
        {"xaby", {"a", "ab"}, false, 1e9, {"x", "by"}},
        {"xaby", {"ab", "a"}, false, 1e9, {"x", "y"}},
        {"abc", {}, false, 1e9, {"abc"}},
        {"", {}, true, 1e9, {}},
        {"a-b", {"", "toolong"}, false, 1e9, {"a-b"}},
        {"a--b_c", {"-", "_"}, true, 2, {"a", "b_c"}},
        {"a-b", {"-"}, false, 0, {"a-b"}},
        {"a-b", {"-"}, false, NAN, {"a-b"}},  // here NaN counts as no splits
    };
    for (const Case& c : cases) {
        std::vector<RValue> delims;
        for (const char* d : c.delims) delims.push_back(S(d));
        Call call(F_StringSplitExt, {S(c.str), Arr(delims), Bool(c.removeEmpty), Num(c.max)});
        EXPECT_EQ(call.Elements(), c.expected) << c.str;
    }
    Call bad(F_StringSplitExt, {S("a"), S("-")});
    // A bad delimiter list gives an error together with an empty array, where string_ext returns
    // undefined. If the result were no array, Elements() would return its marker and this would
    // fail.
    EXPECT_THAT(bad.Elements(), ElementsAre());
    EXPECT_THAT(LastError(), HasSubstr("string_split_ext :: argument 1 is not an array"));
}

// ---- joining and concatenation ----

TEST_F(StringFormatBuiltins, StringJoinAndConcat) {
    EXPECT_EQ(Call(F_StringJoin, {S(","), Num(1), Num(2), Num(3)}).Text(), "1,2,3");
    EXPECT_EQ(Call(F_StringJoin, {S(", "), S("a")}).Text(), "a");
    EXPECT_EQ(Call(F_StringJoin, {S(",")}).Text(), "");

    EXPECT_EQ(Call(F_StringConcat, {Num(1), S("a")}).Text(), "1a");
    EXPECT_EQ(Call(F_StringConcat, {Num(7)}).Text(), "7");
    RValue s = S("same");
    Call one(F_StringConcat, {s});
    // A single string argument is shared, not copied, as in F_String.
    EXPECT_EQ(one.Result().pRefString, s.pRefString);

    Call none(F_StringConcat, {});
    EXPECT_EQ(none.Kind(), VALUE_UNDEFINED);
    EXPECT_THAT(LastError(), HasSubstr("string_concat :: needs at least 1 argument to operate on"));
}

TEST_F(StringFormatBuiltins, StringJoinExtRanges) {
    // A function rather than one shared value, because each Call releases the array it is given.
    auto abc = [] { return Arr({S("a"), S("b"), S("c")}); };
    struct Case {
        // Offsets count from 0, and negative ones from the end. A negative length walks backwards
        // from the offset: 2 and -2 give "c,b". Lengths are cut at the edges of the array, so -1
        // and -5 give "c,b,a". NaN reads as 0 in either place, which makes a NaN length an empty
        // result.
        std::vector<double> range;  // offset and length, when given
        const char* expected;
    } cases[] = {
        {{}, "a,b,c"},   {{1}, "b,c"},     {{2, -2}, "c,b"}, {{-1, -5}, "c,b,a"},
        {{0, 0}, ""},    {{1, 1}, "b"},    {{-3, 2}, "a,b"}, {{NAN, 2}, "a,b"},
        {{0, NAN}, ""},  {{0, 99}, "a,b,c"},
    };
    for (const Case& c : cases) {
        std::vector<RValue> args{S(","), abc()};
        for (double d : c.range) args.push_back(Num(d));
        EXPECT_EQ(Call(F_StringJoinExt, args).Text(), c.expected);
    }
    EXPECT_EQ(Call(F_StringJoinExt, {S(","), Arr({})}).Text(), "");
    // None of the ranges above lies outside the array, so no warning may have been written. This
    // also ensures that the text compared below comes from the next call alone.
    EXPECT_TRUE(Console().empty());

    Call out(F_StringJoinExt, {S(","), abc(), Num(5)});
    EXPECT_EQ(out.Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(Console(), "string_join_ext :: index is not within the array bounds.\n");
    // An offset outside the array is a console warning with an undefined result, and the script
    // goes on. A wrong argument kind, checked next, is an error.
    EXPECT_FALSE(Display_Error_Occurred);

    Call notArray(F_StringJoinExt, {S(","), S("abc")});
    EXPECT_THAT(LastError(), HasSubstr("string_join_ext :: argument 1 is not an array"));
}

TEST_F(StringFormatBuiltins, StringConcatExtRanges) {
    EXPECT_EQ(Call(F_StringConcatExt, {Arr({Num(1), S("x"), Num(2)})}).Text(), "1x2");
    // Starts at the last element and takes two backwards: 2, then "x".
    EXPECT_EQ(Call(F_StringConcatExt, {Arr({Num(1), S("x"), Num(2)}), Num(-1), Num(-2)}).Text(), "2x");
    EXPECT_EQ(Call(F_StringConcatExt, {Arr({})}).Text(), "");

    // In an array of one element, -1 is the first element and -2 lies before it, so this offset is
    // out of bounds.
    Call out(F_StringConcatExt, {Arr({S("a")}), Num(-2)});
    EXPECT_EQ(out.Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(Console(), "string_concat_ext :: index is not within the array bounds.\n");

    Call notArray(F_StringConcatExt, {S("abc")});
    EXPECT_THAT(LastError(), HasSubstr("string_concat_ext :: argument 0 is not an array"));
}

}  // namespace
