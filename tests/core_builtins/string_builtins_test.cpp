// String built-ins: character codes, searching, extracting, editing, case
// mapping, filters, replacing, counting, trimming and prefix tests, called as
// the interpreter calls them.
#include "vm/error.h"
#include "core/string_builtins.h"

#include "core/builtin_call.h"
#include "core/array.h"
#include "core/console.h"
#include "core/memory_manager.h"
#include "core/device_log.h"
#include "core/value_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using ::testing::HasSubstr;

// One argument of a call: a text, a number, or a value to copy.
struct Arg {
    // The tag says which of the members below holds the argument. Call's constructor branches on
    // it, so a new kind of argument needs a branch there as well.
    enum Type { kText, kNumber, kValue } type;
    std::string text;
    double number = 0;
    // Borrowed, not owned: the pointed-to value must outlive the Call constructor, which makes its
    // own copy of it with COPY_RValue.
    const RValue* value = nullptr;

    // The constructors are implicit on purpose, so that a braced list such as {"abc", 2} can mix
    // texts and numbers without naming Arg.
    Arg(const char* s) : type(kText), text(s) {}
    Arg(std::string s) : type(kText), text(std::move(s)) {}
    Arg(double d) : type(kNumber), number(d) {}
    // An exact match for int literals. Without it the literal 0 would convert equally well to a
    // double and to a null const char*, and a list such as {"abc", 0} would not compile.
    Arg(int i) : type(kNumber), number(i) {}
    Arg(const RValue* v) : type(kValue), value(v) {}
};

// A call of a built-in that owns its arguments and its result.
class Call {
public:
    // The built-in runs inside the constructor: the arguments are built in list order, the handler
    // is called once, and the result is ready for the accessors when construction ends.
    Call(PFUNC_BUILTIN handler, std::initializer_list<Arg> list, const char* name = "test_builtin") {
        for (const Arg& a : list) {
            RValue v{};
            v.kind = VALUE_UNDEFINED;
            if (a.type == Arg::kText)
                ZZCreateString(&v, a.text.c_str());
            else if (a.type == Arg::kNumber)
                v = Num(a.number);
            else
                COPY_RValue(&v, a.value);
            // The entry in m_args takes over what v holds. v is not freed here, so the single
            // FREE_RValue in the destructor balances the creation above.
            m_args.push_back(v);
        }
        m_result = CallBuiltin(handler, m_args, name);
    }
    ~Call() {
        for (RValue& v : m_args) FREE_RValue(&v);
        FREE_RValue(&m_result);
    }
    // A copy would hold the same argument and result values, and both destructors would release
    // them.
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    uint32_t Kind() const { return KindOf(m_result); }
    // The text of a string result; "<not a string>" for any other kind.
    std::string Text() const {
        if (Kind() != VALUE_STRING) return "<not a string>";
        const RefString* rec = m_result.pRefString;
        // The arguments are still alive in m_args at this point, so a count of 1 shows that the
        // result is a record of its own. A built-in that handed back its argument's record would
        // show 2. This also applies to calls that leave the text unchanged.
        EXPECT_EQ(rec->m_refCount, 1);
        // The stored length must agree with the terminator. A result that ends early, such as "ab"
        // after a zero byte is written at position 3 of "abc", must therefore carry length 2 and
        // not 3.
        EXPECT_EQ(rec->Length(), strlen(rec->m_thing));
        return std::string(rec->m_thing, rec->Length());
    }
    // NaN compares unequal to everything, itself included, so EXPECT_EQ fails on a result of the
    // wrong kind instead of matching some number by chance. A bool result also gives NaN here.
    double Number() const { return Kind() == VALUE_REAL ? m_result.val : std::nan(""); }
    const RValue& Result() const { return m_result; }

private:
    std::vector<RValue> m_args;
    RValue m_result{};
};

// The temporary Call lives until the end of the return statement, so the std::string is copied out
// before the result record is released.
std::string Text(PFUNC_BUILTIN handler, std::initializer_list<Arg> list) { return Call(handler, list).Text(); }
double Number(PFUNC_BUILTIN handler, std::initializer_list<Arg> list) { return Call(handler, list).Number(); }

// Lines written to the debug console while a test runs.
std::vector<std::string>& ConsoleLines() {
    // Shared by the tests of this file, and kept between them because it is static. SetUp empties
    // it, and a test that checks several calls in a loop must clear it itself.
    static std::vector<std::string> lines;
    return lines;
}
// The output hook is a plain function pointer and cannot carry a fixture object, which is why the
// lines go through a static list. One call becomes one entry, with its newline kept.
void CaptureConsole(const char* text) { ConsoleLines().emplace_back(text); }
void DropDeviceLine(const char*) {}

const char* const kEuro = "\xE2\x82\xAC";  // U+20AC, three bytes

// Fixture that swaps process-wide state for the length of one test: the character-type locale, the
// console output function, the debugger flag and the device log hook. What SetUp saves, TearDown
// puts back, so that later tests in the same process see the state they expect.
class StringBuiltins : public ValueTest {
protected:
    void SetUp() override {
        ValueTest::SetUp();
        // Start-up sets this character-type locale; the case mapping of code
        // points above 127 follows it.
        const char* previous = setlocale(LC_CTYPE, nullptr);
        // The name is copied into a std::string because a later setlocale call may overwrite the
        // buffer that the returned pointer refers to, and the next line makes such a call.
        m_previousLocale = previous != nullptr ? previous : "C";
        ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
        ConsoleLines().clear();
        m_previousOutput = g_pOutputFunc;
        m_previousSend = g_bSendDebuggerOutput;
        g_pOutputFunc = &CaptureConsole;
        // With the flag off and the output function replaced, console text reaches ConsoleLines(),
        // where the tests compare it exactly.
        g_bSendDebuggerOutput = false;
        m_previousHook = SetDeviceLogHook(&DropDeviceLine);
    }
    void TearDown() override {
        // The fixture's own changes are undone before the base class tears down, the reverse of
        // the order in SetUp.
        g_pOutputFunc = m_previousOutput;
        g_bSendDebuggerOutput = m_previousSend;
        SetDeviceLogHook(m_previousHook);
        setlocale(LC_CTYPE, m_previousLocale.c_str());
        ValueTest::TearDown();
    }

    // An array value of the given elements.
    struct ArrayVal {
        Val a;
        // Elements are stored at indexes 0, 1, 2 and so on, in list order. Texts become string
        // values and the rest are stored as numbers, which lets a test build a list with a wrong
        // element, such as {"a", 3}.
        ArrayVal(std::initializer_list<Arg> elems) {
            a.v.pRefArray = ARRAY_RefAlloc();
            a.v.kind = VALUE_ARRAY;
            int i = 0;
            for (const Arg& e : elems) {
                if (e.type == Arg::kText) {
                    Val s(e.text.c_str());
                    SET_RValue_Array(&a.v, &s.v, nullptr, i++);
                } else {
                    RValue n = Num(e.number);
                    SET_RValue_Array(&a.v, &n, nullptr, i++);
                }
            }
        }
        // Overloaded so that &list inside a call's argument list yields a const RValue* and
        // selects the Arg constructor for values. Code that needs the underlying array goes
        // through the member a instead.
        const RValue* operator&() const { return &a.v; }
    };

    std::string m_previousLocale;
    void (*m_previousOutput)(const char*) = nullptr;
    bool m_previousSend = false;
    DeviceLogHook m_previousHook = nullptr;
};

// ---- character codes and lengths ----

TEST_F(StringBuiltins, ChrAndAnsiCharEncodeCodes) {
    EXPECT_EQ(Text(F_Chr, {65}), "A");
    EXPECT_EQ(Text(F_Chr, {0x20AC}), kEuro);
    EXPECT_EQ(Text(F_Chr, {0x1F600}), "\xF0\x9F\x98\x80");
    // Code 0 encodes as the terminator itself, so the text is empty rather than one character
    // long.
    EXPECT_EQ(Text(F_Chr, {0}), "");
    EXPECT_EQ(Text(F_Chr, {0xD800}), "\xED\xA0\x80");  // surrogates without complaint
    // -1 has all of its low 21 bits set. They split into 3 + 6 + 6 + 6 bits: the lead is 0xF0 | 7
    // = 0xF7, and the other three bytes are 0x80 | 0x3F = 0xBF.
    EXPECT_EQ(Text(F_Chr, {-1}), "\xF7\xBF\xBF\xBF");  // the low 21 bits in the four-byte form

    EXPECT_EQ(Text(F_AnsiChar, {200}), "\xC8");  // one byte, not UTF-8 encoded
    // The code is cut to its low byte: 0x141 & 0xFF = 0x41, the letter A. By the same rule 256
    // becomes 0 and gives an empty text below.
    EXPECT_EQ(Text(F_AnsiChar, {0x141}), "A");
    EXPECT_EQ(Text(F_AnsiChar, {0}), "");
    EXPECT_EQ(Text(F_AnsiChar, {256}), "");
}

TEST_F(StringBuiltins, OrdAndLengths) {
    EXPECT_EQ(Number(F_Ord, {""}), 0);
    EXPECT_EQ(Number(F_Ord, {kEuro}), 8364);
    EXPECT_EQ(Number(F_Ord, {"Abc"}), 65);
    // The lead 0xC3 keeps its five low bits, 00011 = 3. The missing second byte adds no shift
    // either; shifting for it would have given 3 << 6 = 192.
    EXPECT_EQ(Number(F_Ord, {"\xC3"}), 3);  // a form cut by the terminator decodes what is there

    // The two bytes C3 A9 are one character, so this text has 2 characters in 3 bytes.
    EXPECT_EQ(Number(F_StringLength, {"\xC3\xA9x"}), 2);
    EXPECT_EQ(Number(F_StringByteLength, {"\xC3\xA9x"}), 3);
    EXPECT_EQ(Number(F_StringLength, {""}), 0);
    // Continuation bytes never count, wherever they stand.
    EXPECT_EQ(Number(F_StringLength, {"\x80\x80" "ab\xBF"}), 2);
    // Numbers are read through their text form.
    EXPECT_EQ(Number(F_StringLength, {12345}), 5);
}

// ---- searching ----

struct SearchCase {
    const char* find;
    std::string str;
    int start;  // unused by the plain searches
    // Positions are counted in characters from 1, and 0 means that nothing was found.
    double expected;
};

TEST_F(StringBuiltins, StringPosFindsTheFirstOccurrenceAtCharacterStarts) {
    // An empty search text is found at position 1, even in an empty string. The row with \xA9
    // holds bytes that do occur in the text, but at the second byte of a character, so it must
    // report 0.
    const SearchCase cases[] = {
        {"", "abc", 0, 1},  {"", "", 0, 1},     {"b", "abc", 0, 2}, {"abcd", "abc", 0, 0}, {"c", "abc", 0, 3},
        {"x", "abc", 0, 0}, {"na", "banana", 0, 3},
        {"c", std::string("\xC3\xA9") + kEuro + "c", 0, 3},  // positions count characters
        {"\xA9", "\xC3\xA9", 0, 0},                          // never inside a character
    };
    for (const SearchCase& c : cases) EXPECT_EQ(Number(F_StringPos, {c.find, c.str}), c.expected) << c.find << " in " << c.str;
}

TEST_F(StringBuiltins, StringPosExtStartsAtThePosition) {
    // Start 0 acts like 1, while -1 finds nothing. An empty search text is found at the start
    // position, limited to one past the end: start 10 in "abc" gives 4. In the last two rows the
    // characters are euro, a, b, euro, b, so from 3 the match is at 3 and from 4 it is at 5.
    const SearchCase cases[] = {
        {"a", "banana", 3, 4}, {"a", "banana", 0, 2},  {"a", "banana", 1, 2},  {"a", "banana", -1, 0},
        {"a", "banana", 6, 6}, {"a", "banana", 7, 0},  {"", "abc", 10, 4},     {"", "abc", 2, 2},
        {"", "abc", 0, 1},     {"abcd", "abc", 1, 0},  {"n", "banana", 4, 5},
        {"b", std::string(kEuro) + "ab" + kEuro + "b", 3, 3}, {"b", std::string(kEuro) + "ab" + kEuro + "b", 4, 5},
    };
    for (const SearchCase& c : cases)
        EXPECT_EQ(Number(F_StringPosExt, {c.find, c.str, c.start}), c.expected)
            << c.find << " in " << c.str << " from " << c.start;
}

TEST_F(StringBuiltins, StringLastPosSearchesBackwards) {
    // An empty search text gives the last character here, 3 for "abc", and not the position after
    // it. In an empty string it gives 0, unlike the forward search, which gives 1.
    const SearchCase cases[] = {
        {"a", "banana", 0, 6},  {"", "abc", 0, 3},       {"a", "", 0, 0},  {"", "", 0, 0},
        {"ban", "banana", 0, 1}, {"x", "banana", 0, 0}, {"abcd", "abc", 0, 0},
        {"b", std::string("b") + kEuro + "b" + kEuro, 0, 3},
    };
    for (const SearchCase& c : cases)
        EXPECT_EQ(Number(F_StringLastPos, {c.find, c.str}), c.expected) << c.find << " in " << c.str;
}

TEST_F(StringBuiltins, StringLastPosExtSearchesBackwardsFromThePosition) {
    // The start limits where a match may begin, not where it ends. "na" begins at 3 and 5 in
    // "banana"; from 4 the answer is 3, although that match reaches past its first character to
    // position 4. A start beyond the end acts as the end, and 0 or -1 finds nothing.
    const SearchCase cases[] = {
        {"a", "banana", 5, 4}, {"a", "banana", 0, 0}, {"a", "banana", -1, 0}, {"c", "abc", 10, 3},
        {"a", "abc", 1, 1},    {"b", "abc", 1, 0},    {"a", "abc", 0, 0},     {"na", "banana", 4, 3},
        {"a", "banana", 6, 6},
    };
    for (const SearchCase& c : cases)
        EXPECT_EQ(Number(F_StringLastPosExt, {c.find, c.str, c.start}), c.expected)
            << c.find << " in " << c.str << " from " << c.start;
}

TEST_F(StringBuiltins, StringCountCountsOverlappingOccurrences) {
    // The search moves on by one character after a match, not by the length of the match: "aa"
    // begins at positions 1, 2 and 3 of "aaaa".
    EXPECT_EQ(Number(F_StringCount, {"aa", "aaaa"}), 3);
    // An empty search text counts once per character, so "abc" gives 3 and the empty string below
    // gives 0.
    EXPECT_EQ(Number(F_StringCount, {"", "abc"}), 3);
    EXPECT_EQ(Number(F_StringCount, {"", ""}), 0);
    EXPECT_EQ(Number(F_StringCount, {"a", ""}), 0);
    EXPECT_EQ(Number(F_StringCount, {kEuro, std::string(kEuro) + "a" + kEuro}), 2);
    EXPECT_EQ(Number(F_StringCount, {"\x82\xAC", kEuro}), 0);
}

TEST_F(StringBuiltins, StartsAndEndsWith) {
    struct Case {
        const char* str;
        const char* part;
        bool starts;
        bool ends;
    };
    // An empty part matches at both ends, even of an empty string, and a part longer than the text
    // matches at neither.
    const Case cases[] = {
        {"abc", "", true, true},      {"abc", "ab", true, false}, {"abc", "bc", false, true},
        {"abc", "abcd", false, false}, {"", "", true, true},       {"abc", "abc", true, true},
    };
    for (const Case& c : cases) {
        Call s(F_StringStartsWith, {c.str, c.part});
        Call e(F_StringEndsWith, {c.str, c.part});
        // The kind is checked first because the value is read directly below. Number() would not
        // help here, since it accepts real results and turns a bool into NaN.
        ASSERT_EQ(s.Kind(), VALUE_BOOL);
        ASSERT_EQ(e.Kind(), VALUE_BOOL);
        EXPECT_EQ(s.Result().val != 0, c.starts) << c.str << " / " << c.part;
        EXPECT_EQ(e.Result().val != 0, c.ends) << c.str << " / " << c.part;
    }
}

// ---- extracting ----

TEST_F(StringBuiltins, StringCopyTakesCharactersFromAPosition) {
    struct Case {
        std::string str;
        int index;
        int count;
        std::string expected;
    };
    // Positions below 1 are raised to 1, so 0 and -5 both start at "h". A start past the end or a
    // negative count gives an empty text, and a count that is too large is cut at the end: 4 with
    // 99 gives "lo".
    const Case cases[] = {
        {"hello", 2, 3, "ell"},  {"hello", 0, 2, "he"},    {"hello", 6, 1, ""},
        {"hello", 2, -1, ""},    {"hello", 7, 1, ""},      {"hello", 4, 99, "lo"},
        {"hello", -5, 1, "h"},   {std::string("x") + kEuro + "y", 2, 1, kEuro},
        {"a\xE2\x82", 2, 5, "\xE2\x82"},  // a cut form is copied up to the terminator
    };
    for (const Case& c : cases)
        EXPECT_EQ(Text(F_StringCopy, {c.str, c.index, c.count}), c.expected) << c.str << " " << c.index << " " << c.count;
}

TEST_F(StringBuiltins, CharAtOrdAtAndByteAt) {
    // Position 0 is read as 1. At the other end nothing is clamped to the last character: 4 and 5
    // are both past "abc" and give an empty text.
    EXPECT_EQ(Text(F_StringCharAt, {"abc", 2}), "b");
    EXPECT_EQ(Text(F_StringCharAt, {"abc", 0}), "a");
    EXPECT_EQ(Text(F_StringCharAt, {"abc", 4}), "");
    EXPECT_EQ(Text(F_StringCharAt, {"abc", 5}), "");
    EXPECT_EQ(Text(F_StringCharAt, {std::string("x") + kEuro, 2}), kEuro);
    EXPECT_EQ(Text(F_StringCharAt, {"a\xF0\x9F", 2}), "\xF0\x9F");

    // One past the end reads the terminator and gives 0, whereas anything further gives -1. The
    // empty string follows the same rule below: position 1 gives 0 and position 2 gives -1.
    EXPECT_EQ(Number(F_StringOrdAt, {"abc", 4}), 0);
    EXPECT_EQ(Number(F_StringOrdAt, {"abc", 5}), -1);
    EXPECT_EQ(Number(F_StringOrdAt, {"abc", -3}), 97);
    EXPECT_EQ(Number(F_StringOrdAt, {std::string("x") + kEuro, 2}), 8364);
    EXPECT_EQ(Number(F_StringOrdAt, {"", 1}), 0);
    EXPECT_EQ(Number(F_StringOrdAt, {"", 2}), -1);

    // Unlike the character versions, the byte position is clamped at both ends: 0 reads the first
    // byte, 97, and 9 reads the last one, 99.
    EXPECT_EQ(Number(F_StringByteAt, {"abc", 0}), 97);
    EXPECT_EQ(Number(F_StringByteAt, {"abc", 9}), 99);
    EXPECT_EQ(Number(F_StringByteAt, {"abc", 2}), 98);
    EXPECT_EQ(Number(F_StringByteAt, {"", 1}), 0);
    EXPECT_EQ(Number(F_StringByteAt, {kEuro, 3}), 0xAC);  // bytes, not characters
}

// ---- editing ----

TEST_F(StringBuiltins, SetByteAtReplacesOneByte) {
    // 0x158 & 0xFF = 0x58, the letter X.
    EXPECT_EQ(Text(F_StringSetByteAt, {"abc", 2, 0x158}), "aXc");  // byte AND 0xFF
    EXPECT_EQ(Text(F_StringSetByteAt, {"abc", 3, 0}), "ab");       // a zero byte ends the result
    EXPECT_FALSE(Display_Error_Occurred);

    // Writing does not clamp as string_byte_at does. One past the end, zero and a negative index
    // are all refused.
    for (int index : {4, 0, -1}) {
        // Cleared on each pass, so that the message checked below comes from this index and not
        // from the one before.
        ResetErrors();
        Call c(F_StringSetByteAt, {"abc", index, 88});
        EXPECT_THAT(LastError(), HasSubstr("string_set_byte_at : index beyond end of string")) << index;
        EXPECT_EQ(c.Text(), "abc");  // the copy stays unchanged
    }
}

TEST_F(StringBuiltins, StringDeleteRemovesCharactersAndWarnsOutsideTheText) {
    struct Case {
        std::string str;
        int index;
        int count;
        std::string expected;
        bool warns;
    };
    // A negative index counts from the end, and a negative count removes backwards, including the
    // character at the index. For "abcdef" with 3 and -2, characters 2 and 3 go and "adef" is
    // left. Both directions stop at the edge of the text. INT32_MIN is there because it has no
    // positive counterpart in 32 bits, so a plain negation would overflow.
    const Case cases[] = {
        {"abcdef", 2, 3, "aef", false},
        {"abcdef", -1, 1, "abcde", false},
        {"abcdef", 3, -2, "adef", false},
        {"abcdef", 0, 1, "bcdef", false},
        {"abcdef", 1, 0, "abcdef", false},
        {"abcdef", 5, 10, "abcd", false},
        {"abcdef", 2, -10, "cdef", false},
        {"abcdef", -6, 2, "cdef", false},
        {"abcdef", 6, INT32_MIN, "", false},
        {"abcdef", 7, 1, "abcdef", true},
        {"abcdef", -7, 1, "abcdef", true},
        {"abcdef", INT32_MIN, 1, "abcdef", true},
        {"", 1, 1, "", true},
        {std::string("a") + kEuro + "b", 2, 1, "ab", false},
        {std::string("a") + kEuro + "b", -1, -2, "a", false},
    };
    for (const Case& c : cases) {
        // The captured lines pile up across the loop. Without this, a warning from an earlier row
        // would fail the rows that expect silence.
        ConsoleLines().clear();
        EXPECT_EQ(Text(F_StringDelete, {c.str, c.index, c.count}), c.expected) << c.str << " " << c.index << " " << c.count;
        if (c.warns) {
            EXPECT_EQ(ConsoleLines(), std::vector<std::string>{"string_delete :: index is not within the string bounds.\n"});
        } else {
            EXPECT_TRUE(ConsoleLines().empty());
        }
    }
    EXPECT_FALSE(Display_Error_Occurred);  // a warning, not an error
}

TEST_F(StringBuiltins, StringInsertPutsTextBeforeThePosition) {
    // The new text goes in front of the character at the position. Positions past the end append
    // and positions below 1 go to the front, in both cases without an error.
    EXPECT_EQ(Text(F_StringInsert, {"XY", "abc", 2}), "aXYbc");
    EXPECT_EQ(Text(F_StringInsert, {"XY", "abc", 10}), "abcXY");
    EXPECT_EQ(Text(F_StringInsert, {"XY", "abc", 4}), "abcXY");
    EXPECT_EQ(Text(F_StringInsert, {"XY", "abc", 0}), "XYabc");
    EXPECT_EQ(Text(F_StringInsert, {"XY", "abc", -3}), "XYabc");
    EXPECT_EQ(Text(F_StringInsert, {"XY", "", 1}), "XY");
    EXPECT_EQ(Text(F_StringInsert, {"-", std::string(kEuro) + kEuro, 2}), std::string(kEuro) + "-" + kEuro);
}

TEST_F(StringBuiltins, RepeatAndItsLengthLimit) {
    EXPECT_EQ(Text(F_StringRepeat, {"ab", 3}), "ababab");
    EXPECT_EQ(Text(F_StringRepeat, {"ab", 0}), "");
    EXPECT_EQ(Text(F_StringRepeat, {"ab", -4}), "");
    EXPECT_EQ(Text(F_StringRepeat, {"", 1000}), "");
    EXPECT_EQ(Text(F_StringRepeat, {kEuro, 2}), std::string(kEuro) + kEuro);
    // Counts that are not powers of two: the doubling copy stops exactly at the end.
    for (int count : {1, 5, 7, 1000, 4097}) {
        std::string expected;
        for (int k = 0; k < count; ++k) expected += "abc";
        EXPECT_EQ(Text(F_StringRepeat, {"abc", count}), expected) << count;
    }
    EXPECT_FALSE(Display_Error_Occurred);

    // 2 x 2^30 bytes is one more than a string can hold: an error, and no result.
    Call tooLong(F_StringRepeat, {"ab", 1 << 30});
    // The result is not a shortened text: its kind stays undefined, so a script cannot take it for
    // a string.
    EXPECT_EQ(tooLong.Kind(), VALUE_UNDEFINED);
    EXPECT_THAT(LastError(), HasSubstr("string_repeat :: result string is too long"));
}

TEST_F(StringBuiltins, CaseMappingUsesTheLocaleAboveAscii) {
    EXPECT_EQ(Text(F_StringUpper, {"abc XYZ 09_"}), "ABC XYZ 09_");
    EXPECT_EQ(Text(F_StringLower, {"abc XYZ 09_"}), "abc xyz 09_");
    // Latin-1 letters, Greek and Cyrillic (above 255: the wide-character mapping).
    EXPECT_EQ(Text(F_StringUpper, {"\xC3\xA9t\xC3\xA9"}), "\xC3\x89T\xC3\x89");
    EXPECT_EQ(Text(F_StringLower, {"\xC3\x80\xCE\xA3\xD0\x96"}), "\xC3\xA0\xCF\x83\xD0\xB6");
    EXPECT_EQ(Text(F_StringUpper, {"\xCF\x83\xD0\xB6"}), "\xCE\xA3\xD0\x96");
    // Characters without case pass through unchanged.
    EXPECT_EQ(Text(F_StringUpper, {std::string(kEuro) + "\xF0\x9F\x98\x80"}), std::string(kEuro) + "\xF0\x9F\x98\x80");
    // A malformed form comes out as the encoding of its decoded value.
    // The lead 0xC3 with "A" reads as U+00C1 and is mapped like it.
    EXPECT_EQ(Text(F_StringUpper, {"\xC3" "A"}), "\xC3\x81");
    // The lead gives 3 << 6 = 0xC0 and "A" gives 0x41 & 0x3F = 1, together 0xC1. Its lower case is
    // U+00E1, written as C3 A1.
    EXPECT_EQ(Text(F_StringLower, {"\xC3" "A"}), "\xC3\xA1");
    // An overlong form of "A" is decoded, lowered and written in one byte.
    EXPECT_EQ(Text(F_StringLower, {"A\xC1\x81" "B"}), "aab");
}

TEST_F(StringBuiltins, CaseMappingInThePosixLocaleTouchesOnlyAscii) {
    // Replaces the locale chosen in SetUp for this test's calls. TearDown restores the name saved
    // before SetUp, so nothing has to be undone here.
    setlocale(LC_CTYPE, "C");
    EXPECT_EQ(Text(F_StringUpper, {"a\xC3\xA9"}), "A\xC3\xA9");
    EXPECT_EQ(Text(F_StringLower, {"A\xD0\x96"}), "a\xD0\x96");
}

TEST_F(StringBuiltins, FiltersKeepWholeCharactersByTheirFirstByte) {
    EXPECT_EQ(Text(F_StringDigits, {"a1b2"}), "12");
    EXPECT_EQ(Text(F_StringLetters, {"a1b2"}), "ab");
    EXPECT_EQ(Text(F_StringLettersDigits, {"a1-b2 !"}), "a1b2");
    // Full-width digits and accented letters start with bytes above 127, which
    // are neither digits nor, in a UTF-8 locale, letters.
    EXPECT_EQ(Text(F_StringDigits, {"\xEF\xBC\x91" "7"}), "7");
    EXPECT_EQ(Text(F_StringLetters, {"\xC3\xA9" "e"}), "e");
    EXPECT_EQ(Text(F_StringLettersDigits, {""}), "");
}

TEST_F(StringBuiltins, ReplaceFirstAndAll) {
    struct Case {
        std::string str, find, repl;
        std::string first, all;
    };
    // Matches do not overlap here, in contrast to string_count: "aaaa" holds two matches of "aa",
    // so replacing all gives "aa" and replacing the first gives "a" + "aa". An empty search text
    // changes nothing, and an empty replacement deletes the match.
    const Case cases[] = {
        {"aXbXc", "X", "Y", "aYbXc", "aYbYc"},
        {"aaaa", "aa", "a", "aaa", "aa"},
        {"abc", "", "Z", "abc", "abc"},
        {"", "a", "b", "", ""},
        {"ab", "abc", "Z", "ab", "ab"},
        {"abab", "ab", "", "ab", ""},
        {"aaa", "a", "aa", "aaaa", "aaaaaa"},  // replaced text is not searched again
        {std::string("a") + kEuro + "b" + kEuro, kEuro, "E", "aEb" + std::string(kEuro), "aEbE"},
        {kEuro, "\x82\xAC", "Z", kEuro, kEuro},  // never inside a character
        {"xyz", "z", "12345", "xy12345", "xy12345"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Text(F_StringReplace, {c.str, c.find, c.repl}), c.first) << c.str << " " << c.find;
        EXPECT_EQ(Text(F_StringReplaceAll, {c.str, c.find, c.repl}), c.all) << c.str << " " << c.find;
    }
}

TEST_F(StringBuiltins, ReplaceGrowsPastItsFirstBuffer) {
    std::string text, expected;
    for (int i = 0; i < 500; ++i) {
        text += "ab";
        // Each pair "ab" of 2 bytes becomes 18 + 1 = 19 bytes, so a text of 1,000 bytes grows to
        // 9,500.
        expected += "[long replacement]b";
    }
    EXPECT_EQ(Text(F_StringReplaceAll, {text, "a", "[long replacement]"}), expected);
}

TEST_F(StringBuiltins, ReplaceChecksTheResultLength) {
    // 65,536 matches that each grow by 32,767 bytes make 2^31 bytes: one too many.
    const std::string text(65536, 'a');
    const std::string repl(32768, 'r');
    Call tooLong(F_StringReplaceAll, {text, "a", repl});
    EXPECT_EQ(tooLong.Kind(), VALUE_UNDEFINED);
    EXPECT_THAT(LastError(), HasSubstr("string_replace_all :: result string is too long"));

    // The same text with one match could in principle grow past the limit, but
    // does not: the matches are counted and the result is made.
    ResetErrors();
    std::string oneMatch(65536, 'b');
    oneMatch[100] = 'a';
    // If all 65,536 bytes matched, the result would be 2^31 bytes, so a limit based on the worst
    // case would refuse this call. With one match it is 65,535 + 32,768 = 98,303 bytes.
    Call fits(F_StringReplaceAll, {oneMatch, "a", repl});
    EXPECT_FALSE(Display_Error_Occurred);
    // The matched byte at index 100 is left out: the first part ends before it and the last part
    // starts at 101.
    EXPECT_EQ(fits.Text(), oneMatch.substr(0, 100) + repl + oneMatch.substr(101));
}

TEST_F(StringBuiltins, StringReplaceRoutine) {
    // A null text leaves the output untouched.
    const char* none = nullptr;
    // An address that no allocation can return. If out still points here after the call, the
    // routine did not write to it.
    char sentinel = 0;
    char* out = &sentinel;
    // A null text counts as success with nothing to do, so the return value alone does not tell a
    // caller that there is output.
    EXPECT_TRUE(StringReplace(none, out, "a", "b", true));
    EXPECT_EQ(out, &sentinel);

    // The text pointer is not moved; the output is the caller's to free.
    const char* text = "one two one";
    const char* const before = text;
    out = nullptr;
    ASSERT_TRUE(StringReplace(text, out, "one", "1", true));
    EXPECT_EQ(text, before);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, "1 two 1");
    // The output must go back to the same memory manager, not to free() or delete.
    MemoryManager::Free(out);
}

TEST_F(StringBuiltins, HashToNewline) {
    EXPECT_EQ(Text(F_StringHashToNewline, {"a#b"}), "a\r\nb");
    // A backslash directly before the hash protects it and is itself dropped. Before another
    // character it is kept, as the next check shows.
    EXPECT_EQ(Text(F_StringHashToNewline, {"a\\#b"}), "a#b");
    EXPECT_EQ(Text(F_StringHashToNewline, {"a\\b"}), "a\\b");
    // The input is two backslashes and a hash. The first is followed by a backslash and stays; the
    // second protects the hash and is dropped, which leaves one backslash and the hash.
    EXPECT_EQ(Text(F_StringHashToNewline, {"\\\\#"}), "\\#");
    EXPECT_EQ(Text(F_StringHashToNewline, {"##"}), "\r\n\r\n");
    EXPECT_EQ(Text(F_StringHashToNewline, {"\\##"}), "#\r\n");
    EXPECT_EQ(Text(F_StringHashToNewline, {std::string(kEuro) + "#"}), std::string(kEuro) + "\r\n");
}

// ---- trimming ----

TEST_F(StringBuiltins, TrimsWhiteSpace) {
    const std::string text = "\t\t a b \xE3\x80\x80  ";  // ends with U+3000 and two spaces
    EXPECT_EQ(Text(F_StringTrim, {text}), "a b");
    EXPECT_EQ(Text(F_StringTrimStart, {text}), "a b \xE3\x80\x80  ");
    EXPECT_EQ(Text(F_StringTrimEnd, {text}), "\t\t a b");
    EXPECT_EQ(Text(F_StringTrim, {" \t\n"}), "");
    EXPECT_EQ(Text(F_StringTrimEnd, {" \t\n"}), "");
    EXPECT_EQ(Text(F_StringTrim, {"\xEF\xBB\xBFx\xC2\xA0"}), "x");  // byte-order mark, no-break space
    EXPECT_EQ(Text(F_StringTrim, {"\x1Fx"}), "\x1Fx");               // unit separators are not space
}

TEST_F(StringBuiltins, TrimsListedStrings) {
    // The list is tried again after each removal. "aababx" loses "a", then "ab", then "ab", and
    // stops at "x", which is not listed.
    ArrayVal abA({"ab", "a"});
    EXPECT_EQ(Text(F_StringTrimStart, {"aababx", &abA}), "x");
    // From the end, "xabb" first loses "b" and then "ab". One pass over the list in order would
    // have stopped too early.
    ArrayVal endList({"ab", "b"});
    EXPECT_EQ(Text(F_StringTrimEnd, {"xabb", &endList}), "x");
    EXPECT_EQ(Text(F_StringTrimEnd, {"bb", &endList}), "");
    ArrayVal dash({"-"});
    EXPECT_EQ(Text(F_StringTrim, {"--a-b--", &dash}), "a-b");
    // An empty entry must not count as a match: it would remove nothing, and the repeated trimming
    // would make no progress.
    ArrayVal emptyOnly({""});
    EXPECT_EQ(Text(F_StringTrim, {"  abc", &emptyOnly}), "  abc");
    // An empty list is not the same as a missing one. White space is trimmed when the list is left
    // out; here the leading spaces stay.
    ArrayVal none(std::initializer_list<Arg>{});
    EXPECT_EQ(Text(F_StringTrimStart, {"  abc", &none}), "  abc");
    EXPECT_FALSE(Display_Error_Occurred);
}

TEST_F(StringBuiltins, TrimErrors) {
    ArrayVal withNumber({"a", 3});
    struct Case {
        PFUNC_BUILTIN handler;
        const char* listMessage;
        // Messages are listed in full because they are not uniform: the one for string_trim_start
        // has no space before its colons.
        const char* countMessage;
    };
    const Case cases[] = {
        {F_StringTrimStart, "string_trim_start :: argument1 should be an array of strings",
         "string_trim_start:: function expects either 1 or 2 arguments"},
        {F_StringTrimEnd, "string_trim_end :: argument1 should be an array of strings",
         "string_trim_end :: function expects either 1 or 2 arguments"},
        {F_StringTrim, "string_trim :: argument1 should be an array of strings",
         "string_trim :: function expects either 1 or 2 arguments"},
    };
    for (const Case& c : cases) {
        ResetErrors();
        // The entry "a" would match the text, yet the number beside it makes the whole call fail
        // instead of being skipped.
        Call list(c.handler, {"aab", &withNumber});
        EXPECT_EQ(list.Kind(), VALUE_UNDEFINED);
        EXPECT_THAT(LastError(), HasSubstr(c.listMessage));

        ResetErrors();
        Call three(c.handler, {"a", "b", "c"});
        EXPECT_EQ(three.Kind(), VALUE_UNDEFINED);
        EXPECT_THAT(LastError(), HasSubstr(c.countMessage));

        ResetErrors();
        Call zero(c.handler, {});
        EXPECT_THAT(LastError(), HasSubstr(c.countMessage));

        ResetErrors();
        // Two arguments pass the count check, so this reaches the check of the list itself. The
        // message counts arguments from 0, which makes the second one argument 1.
        Call notArray(c.handler, {"a", "b"});
        EXPECT_EQ(notArray.Kind(), VALUE_UNDEFINED);
        EXPECT_THAT(LastError(), HasSubstr("argument 1 is not an array"));
    }
}

TEST_F(StringBuiltins, TrimListRoutinesReportNonStrings) {
    ArrayVal withNumber({"a", 3});
    int out = 0;
    // Calls the routine beneath the built-in directly. It reports through out, and -1 stands for a
    // list with an entry that is not a string. out starts at 0, so that the -1 is known to come
    // from the call.
    String_Trim_Start("abc", withNumber.a.arr(), &out);
    EXPECT_EQ(out, -1);
    out = 0;
    String_Trim_End("abc", withNumber.a.arr(), &out);
    EXPECT_EQ(out, -1);

    ArrayVal list({"x", "yz"});
    String_Trim_Start("xyzxabc", list.a.arr(), &out);
    // "x", "yz" and "x" are removed from the front, 1 + 2 + 1 = 4 bytes, so out is the offset of
    // the first byte that is kept.
    EXPECT_EQ(out, 4);
    String_Trim_End("abcyzx", list.a.arr(), &out);
    // From the end "x" and "yz" go. Here out is the length that remains, the 3 bytes of "abc", and
    // not the number of bytes removed.
    EXPECT_EQ(out, 3);
}

// ---- arguments ----

TEST_F(StringBuiltins, MissingArgumentsAreNeverReadPastTheCall) {
    // A call with fewer arguments than the built-in reads (through a method value
    // or script_execute) sees the missing ones as undefined.
    Call c(F_StringCopy, {"hello"});
    // The position and count are undefined here, and reading them as numbers raises the error.
    EXPECT_TRUE(Display_Error_Occurred);
    ResetErrors();
    Call d(F_StringPos, {});
    EXPECT_EQ(d.Number(), 1);  // both read as the text form of undefined
}

}  // namespace
