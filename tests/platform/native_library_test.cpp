// The native function table with stand-in module hooks: limits, messages,
// redefinition, call shapes and freeing. The platform's own hooks load nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console_capture.h"
#include "core/console.h"
#include "core/ref_string.h"
#include "platform/native_library.h"

namespace {

// Only its address matters: it serves as a non-null module handle.
int g_moduleToken = 0;
int g_unloads = 0;

// The result points into a static string, so it holds only until the next call. The cast drops the
// decimals: "ab" and 42.0 give "ab:42".
const char* Concat(const char* a, double b) {
    static std::string out;
    out = std::string(a) + ":" + std::to_string(static_cast<int>(b));
    return out.c_str();
}
// Five parameters are allowed because all are numbers; the limit of 4 applies to mixed types.
double Sum5(double a, double b, double c, double d, double e) { return a + b + c + d + e; }
double Twice(double a) { return a * 2; }

// Loads under any name and reports the same path that FakePath gives.
void* FakeModule(const char*, char* path, int size) {
    std::snprintf(path, static_cast<size_t>(size), "/fake/lib.so");
    return &g_moduleToken;
}
// An unknown name returns null, which leads to the "Could not find function" message.
void* FakeAddress(void*, const char* function, int*, int, const int32_t*) {
    if (std::strcmp(function, "concat") == 0) return reinterpret_cast<void*>(&Concat);
    if (std::strcmp(function, "sum5") == 0) return reinterpret_cast<void*>(&Sum5);
    if (std::strcmp(function, "twice") == 0) return reinterpret_cast<void*>(&Twice);
    return nullptr;
}
void FakePath(const char*, char* path, int size) { std::snprintf(path, static_cast<size_t>(size), "/fake/lib.so"); }
void FakeUnload(void*) { ++g_unloads; }

class NativeLibraryTest : public ::testing::Test {
protected:
    // Zeroed before each test, since freeing in an earlier TearDown can also reach FakeUnload.
    void SetUp() override { g_unloads = 0; }
    void TearDown() override {
        NativeLibrary_Free();
        ExtDisabled = false;
    }
    void Fake() { g_NativeLibraryHooks = {FakeModule, FakeAddress, FakePath, FakeUnload}; }
    ConsoleCaptureScope m_capture;
};

RValue Num(double d) {
    RValue v{};
    v.val = d;
    v.kind = VALUE_REAL;
    return v;
}

}  // namespace

// Fake() is not called here. The refusal must add no table entry and print nothing.
TEST_F(NativeLibraryTest, PlatformHooksRefuseEveryDefinitionQuietly) {
    const char types[2] = {0, 1};
    EXPECT_EQ(DLL_Define("libgame.so", "fn", 0, 2, types, false), -1);
    EXPECT_EQ(function_number, 0);
    EXPECT_EQ(ConsoleCapture::All(), "");
}

TEST_F(NativeLibraryTest, LimitsAndMissingFunctionMessages) {
    Fake();
    // All zeros means all numbers, so 17 of them break only the limit of 16.
    char types[17] = {};
    EXPECT_EQ(DLL_Define("lib", "many", 0, 17, types, false), -1);
    EXPECT_NE(ConsoleCapture::All().find("ERROR :: Extension function many has too many parameters (limit 16) - has 17"),
              std::string::npos);
    // One text parameter among five is enough to break the all-numbers rule.
    types[2] = 1;
    EXPECT_EQ(DLL_Define("lib", "mixed", 0, 5, types, false), -1);
    EXPECT_NE(ConsoleCapture::All().find(
                  "ERROR :: Extension function mixed has more than 4 parameters and they are not all numbers"),
              std::string::npos);
    // Two parameters pass both limits, so the definition gets as far as the address lookup, which
    // fails.
    const char two[2] = {1, 0};
    EXPECT_EQ(DLL_Define("lib", "absent", 0, 2, two, false), -1);
    EXPECT_NE(ConsoleCapture::All().find("Could not find function \"absent\" in \"lib\" with argument types [1, 0]."),
              std::string::npos);
    EXPECT_EQ(function_number, 0);
}

TEST_F(NativeLibraryTest, DefineCallRedefineAndFree) {
    Fake();
    // 1 marks text and 0 a number, matching the parameters of Concat. The final true goes with its
    // text result; the functions returning a double pass false.
    const char textThenNumber[2] = {1, 0};
    const int concat = DLL_Define("/fake/lib.so", "concat", 0, 2, textThenNumber, true);
    ASSERT_EQ(concat, 0);
    EXPECT_EQ(DLL_SignatureCode(function_loaded[concat]), 2 + 20 + 100);
    const char numbers[5] = {};
    const int sum = DLL_Define("/fake/lib.so", "sum5", 1, 5, numbers, false);
    ASSERT_EQ(sum, 1);
    EXPECT_EQ(DLL_Define("/fake/lib.so", "sum5", 1, 5, numbers, false), sum);  // reused
    // Only concat and sum5 have entries; defining sum5 again returned its old index.
    EXPECT_EQ(function_number, 2);

    RValue args[5] = {{}, Num(42), Num(3), Num(4), Num(5)};
    ZZCreateString(&args[0], "ab");
    RValue r{};
    DLL_Call(nullptr, nullptr, concat, 2, args, &r);
    EXPECT_STREQ(RValue_StringText(r), "ab:42");
    // The string must be freed before the slot is overwritten with a number, or its reference
    // would be lost.
    FREE_RValue(&args[0]);
    args[0] = Num(1);
    DLL_Call(nullptr, nullptr, sum, 5, args, &r);
    EXPECT_EQ(r.val, 1 + 42 + 3 + 4 + 5);
    // Four arguments for a five-parameter function give 0 instead of a sum.
    DLL_Call(nullptr, nullptr, sum, 4, args, &r);  // wrong count
    EXPECT_EQ(r.val, 0.0);

    // Defining still works while extensions are disabled, but a call gives 0. Once the flag is
    // cleared, the same index works and Twice(1) gives 2.
    ExtDisabled = true;
    const int twice = DLL_Define("/fake/lib.so", "twice", 0, 1, numbers, false);
    DLL_Call(nullptr, nullptr, twice, 1, args, &r);
    EXPECT_EQ(r.val, 0.0);
    ExtDisabled = false;
    DLL_Call(nullptr, nullptr, twice, 1, args, &r);
    EXPECT_EQ(r.val, 2.0);

    // The module was defined by its full path and is freed by its bare file name. Three functions
    // share it, yet it is unloaded once, and calling an old index afterwards gives 0.
    DLL_Free("lib.so");
    EXPECT_EQ(g_unloads, 1);
    DLL_Call(nullptr, nullptr, twice, 1, args, &r);
    EXPECT_EQ(r.val, 0.0);
}
