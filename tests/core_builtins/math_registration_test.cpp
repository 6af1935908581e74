// Registration of the value built-ins: every name once, in order, with its
// argument count and handler.
#include "core/array_builtins.h"

#include "console_capture.h"
#include "core/array_hof_builtins.h"
#include "core/conversion_builtins.h"
#include "core/math_builtins.h"
#include "core/method_builtins.h"
#include "core/random.h"
#include "core/string_builtins.h"
#include "core/string_format_builtins.h"
#include "core/type_builtins.h"
#include "core/device_log.h"
#include "vm/error.h"
#include "vm/function_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One expected registry entry. An argc of -1 stands for a variable number of arguments.
// Alternative spellings such as randomize and randomise are separate rows with the same handler,
// so each takes its own place in the order. The position of a row is the id its name must receive,
// which means a built-in added in the middle of the registration needs its row at the same place
// here.
struct Expected {
    const char* name;
    int argc;
    PFUNC_BUILTIN handler;
};

// In registration order. Families whose handlers are not built yet are absent.
const Expected kExpected[] = {
    // arrays
    {"array_length", 1, F_ArrayLength1D},
    {"array_length_1d", 1, F_ArrayLength1D},
    {"array_length_2d", 2, F_ArrayLength2D},
    {"array_height_2d", 1, F_ArrayHeight2D},
    {"@@array_get@@", 2, F_ArrayGet},
    {"array_get", 2, F_ArrayGetSanitised},
    {"array_set", 3, F_ArraySet},
    {"array_set_pre", 3, F_ArraySetPre},
    {"array_set_post", 3, F_ArraySetPost},
    {"@@array_get_2D@@", 2, F_ArrayGet2D},
    {"array_set_2D", 3, F_ArraySet2D},
    {"array_set_2D_pre", 3, F_ArraySet2DPre},
    {"array_set_2D_post", 3, F_ArraySet2DPost},
    {"@@array_set_owner@@", 1, F_ArraySetOwner},
    {"array_equals", 2, F_ArrayEquals},
    {"array_create", -1, F_ArrayCreate},
    {"array_copy", 5, F_ArrayCopy},
    {"array_resize", 2, F_ArrayResize},
    {"array_push", -1, F_ArrayPush},
    {"array_pop", 1, F_ArrayPop},
    {"array_shift", 1, F_ArrayShift},
    {"array_insert", -1, F_ArrayInsert},
    {"array_delete", 3, F_ArrayDelete},
    {"array_sort", 2, F_ArraySort},
    {"array_first", 1, F_ArrayFirst},
    {"array_last", 1, F_ArrayLast},
    {"array_create_ext", 2, F_ArrayCreateExt},
    {"array_find_index", -1, F_ArrayFindIndex},
    {"array_get_index", -1, F_ArrayGetIndex},
    {"array_contains", -1, F_ArrayContains},
    {"array_contains_ext", -1, F_ArrayContainsExt},
    {"array_any", -1, F_ArrayAny},
    {"array_all", -1, F_ArrayAll},
    {"array_foreach", -1, F_ArrayForEach},
    {"array_reduce", -1, F_ArrayReduce},
    {"array_filter", -1, F_ArrayFilter},
    {"array_filter_ext", -1, F_ArrayFilterExt},
    {"array_map", -1, F_ArrayMap},
    {"array_map_ext", -1, F_ArrayMapExt},
    {"array_copy_while", -1, F_ArrayCopyWhile},
    {"array_unique", -1, F_ArrayUnique},
    {"array_unique_ext", -1, F_ArrayUniqueExt},
    {"array_reverse", -1, F_ArrayReverse},
    {"array_reverse_ext", -1, F_ArrayReverseExt},
    {"array_shuffle", -1, F_ArrayShuffle},
    {"array_shuffle_ext", -1, F_ArrayShuffleExt},
    {"array_concat", -1, F_ArrayConcat},
    {"array_union", -1, F_ArrayUnion},
    {"array_intersection", -1, F_ArrayIntersection},
    // type tests and methods
    {"is_real", 1, F_IsReal},
    {"is_numeric", 1, F_IsNumeric},
    {"is_bool", 1, F_IsBool},
    {"is_array", 1, F_IsArray},
    {"is_string", 1, F_IsString},
    {"is_ptr", 1, F_IsPtr},
    {"is_undefined", 1, F_IsUndefined},
    {"is_int32", 1, F_IsInt32},
    {"is_int64", 1, F_IsInt64},
    {"is_struct", 1, F_IsStruct},
    {"is_method", 1, F_IsMethod},
    {"is_callable", 1, F_IsCallable},
    {"is_handle", 1, F_IsHandle},
    {"is_nan", 1, F_IsNaN},
    {"is_infinity", 1, F_IsInf},
    {"method", 2, F_Method},
    {"method_get_index", 1, F_MethodGetIndex},
    {"method_get_self", 1, F_MethodGetObject},
    {"method_call", -1, F_MethodCall},
    // random numbers
    {"random", 1, F_Random},
    {"random_range", 2, F_RandomRange},
    {"irandom", 1, F_IRandom},
    {"irandom_range", 2, F_IRandomRange},
    {"random_set_seed", 1, F_RandomSetSeed},
    {"random_get_seed", 0, F_RandomGetSeed},
    {"randomize", 0, F_Randomize},
    {"randomise", 0, F_Randomize},
    // math: one and two arguments
    {"abs", 1, F_Abs},
    {"round", 1, F_Round},
    {"floor", 1, F_Floor},
    {"ceil", 1, F_Ceil},
    {"sign", 1, F_Sign},
    {"frac", 1, F_Frac},
    {"sqrt", 1, F_Sqrt},
    {"sqr", 1, F_Sqr},
    {"exp", 1, F_Exp},
    {"ln", 1, F_Ln},
    {"log2", 1, F_Log2},
    {"log10", 1, F_Log10},
    {"sin", 1, F_Sin},
    {"cos", 1, F_Cos},
    {"tan", 1, F_Tan},
    {"dsin", 1, F_DSin},
    {"dcos", 1, F_DCos},
    {"dtan", 1, F_DTan},
    {"arcsin", 1, F_ArcSin},
    {"darcsin", 1, F_DArcSin},
    {"arccos", 1, F_ArcCos},
    {"darccos", 1, F_DArcCos},
    {"arctan", 1, F_ArcTan},
    {"darctan", 1, F_DArcTan},
    {"arctan2", 2, F_ArcTan2},
    {"darctan2", 2, F_DArcTan2},
    {"degtorad", 1, F_DegToRad},
    {"radtodeg", 1, F_RadToDeg},
    {"power", 2, F_Power},
    {"logn", 2, F_Logn},
    {"clamp", 3, F_Clamp},
    {"lerp", 3, F_Lerp},
    {"math_set_epsilon", 1, F_MathSetEpsilon},
    {"math_get_epsilon", 0, F_MathGetEpsilon},
    // math: any number of arguments
    {"min", -1, F_Min},
    {"max", -1, F_Max},
    {"mean", -1, F_Mean},
    {"median", -1, F_Median},
    {"choose", -1, F_Choose},
    // geometry
    {"point_distance", 4, F_PointDistance},
    {"point_distance_3d", 6, F_PointDistance_3D},
    {"point_direction", 4, F_PointDirection},
    {"lengthdir_x", 2, F_LengthDirX},
    {"lengthdir_y", 2, F_LengthDirY},
    {"dot_product", 4, F_DotProduct},
    {"dot_product_3d", 6, F_DotProduct_3D},
    {"dot_product_normalised", 4, F_DotProduct_Normalised},
    {"dot_product_normalized", 4, F_DotProduct_Normalised},
    {"dot_product_3d_normalised", 6, F_DotProduct_3D_Normalised},
    {"dot_product_3d_normalized", 6, F_DotProduct_3D_Normalised},
    {"angle_difference", 1, F_MathAngleDifference},
    // string characters, search and editing
    {"chr", 1, F_Chr},
    {"ansi_char", 1, F_AnsiChar},
    {"ord", 1, F_Ord},
    {"string_length", 1, F_StringLength},
    {"string_byte_length", 1, F_StringByteLength},
    {"string_pos", 2, F_StringPos},
    {"string_pos_ext", 3, F_StringPosExt},
    {"string_last_pos", 2, F_StringLastPos},
    {"string_last_pos_ext", 3, F_StringLastPosExt},
    {"string_copy", 3, F_StringCopy},
    {"string_char_at", 2, F_StringCharAt},
    {"string_ord_at", 2, F_StringOrdAt},
    {"string_byte_at", 2, F_StringByteAt},
    {"string_set_byte_at", 3, F_StringSetByteAt},
    {"string_delete", 3, F_StringDelete},
    {"string_insert", 3, F_StringInsert},
    {"string_lower", 1, F_StringLower},
    {"string_upper", 1, F_StringUpper},
    {"string_repeat", 2, F_StringRepeat},
    {"string_letters", 1, F_StringLetters},
    {"string_digits", 1, F_StringDigits},
    {"string_lettersdigits", 1, F_StringLettersDigits},
    {"string_replace", 3, F_StringReplace},
    {"string_replace_all", 3, F_StringReplaceAll},
    {"string_count", 2, F_StringCount},
    {"string_hash_to_newline", 1, F_StringHashToNewline},
    {"string_trim_start", 1, F_StringTrimStart},
    {"string_trim_end", 1, F_StringTrimEnd},
    {"string_trim", 1, F_StringTrim},
    {"string_starts_with", 2, F_StringStartsWith},
    {"string_ends_with", 2, F_StringEndsWith},
    // conversions, handles, type queries and weak references
    {"real", 1, F_Real},
    {"bool", 1, F_Bool},
    {"int64", 1, F_Int64},
    {"ptr", 1, F_Ptr},
    {"handle_parse", 1, F_Handle},
    {"typeof", 1, F_Typeof},
    {"instanceof", 1, F_Instanceof},
    {"is_instanceof", 2, F_IsInstanceof},
    {"weak_ref_create", 1, F_WeakRefCreate},
    {"weak_ref_alive", 1, F_WeakRefAlive},
    {"weak_ref_any_alive", -1, F_WeakRefAnyAlive},
    // string formatting, splitting, joining and iteration
    {"string", -1, F_String},
    {"@@string@@", -1, F_StringInternal},
    {"string_ext", 2, F_StringExt},
    {"string_format", 3, F_StringFormat},
    {"string_split", -1, F_StringSplit},
    {"string_split_ext", -1, F_StringSplitExt},
    {"string_join", -1, F_StringJoin},
    {"string_join_ext", -1, F_StringJoinExt},
    {"string_concat", -1, F_StringConcat},
    {"string_concat_ext", -1, F_StringConcatExt},
    {"string_foreach", -1, F_StringForEach},
};


// The function table, its counter and the error flags are global, so the fixture empties and
// resets them around each test. It also captures the log, because registering a name twice shows
// up there as an error line.
class MathRegistrationTest : public ::testing::Test {
protected:
    // The table is emptied first, since entries left by earlier code would shift the ids and spoil
    // the count. Old captured lines are cleared before the hook goes in, so that an error found
    // later belongs to this test.
    void SetUp() override {
        FINALIZE_Code_Function();
        aborterror = false;
        Display_Error_Occurred = false;
        ConsoleCapture::Clear();
        // Installing a hook returns the one it replaces, which has to be kept for TearDown.
        m_previousLog = SetDeviceLogHook(ConsoleCapture::Hook);
    }
    // The previous hook goes back first, so the shutdown that follows no longer logs into the
    // capture. The table and flags are then reset for whichever test runs next.
    void TearDown() override {
        SetDeviceLogHook(m_previousLog);
        FINALIZE_Code_Function();
        aborterror = false;
        Display_Error_Occurred = false;
    }

    // Looks for the upper-case text ERROR in the captured lines and stops at the first match. It
    // sees only what was logged while the capture hook was installed, so it has to be called
    // before TearDown.
    bool AnyErrorLogged() const {
        for (const std::string& line : ConsoleCapture::Lines())
            if (line.find("ERROR") != std::string::npos) return true;
        return false;
    }

    DeviceLogHook m_previousLog = nullptr;
};

TEST_F(MathRegistrationTest, RegistersEveryNameOnceInOrder) {
    InitMathFunctions();
    // The count comes from the table itself, so adding a row needs no second edit.
    const int count = static_cast<int>(sizeof(kExpected) / sizeof(kExpected[0]));
    // This check is fatal because the loop below indexes the registry up to count. With fewer
    // entries registered it would compare slots that were not filled, and with more the extra ones
    // would go unnoticed.
    ASSERT_EQ(the_numb, count);
    for (int i = 0; i < count; ++i) {
        const Expected& e = kExpected[i];
        // Compares the characters of the names; the two pointers need not be equal.
        EXPECT_STREQ(the_functions[i].name, e.name) << "entry " << i;
        EXPECT_EQ(the_functions[i].argCount, e.argc) << e.name;
        // Comparing handler addresses catches a name wired to the wrong routine, which the name
        // and count checks alone would miss.
        EXPECT_EQ(the_functions[i].routine, e.handler) << e.name;
        // Looking a name up must lead back to its own position. If a name appeared at two
        // positions, the lookup could match only one of them and the other row would fail.
        EXPECT_EQ(Code_Function_Find_BuiltIn(e.name), i) << e.name;
    }
    // The whole run must also leave the log free of errors, which covers a duplicate that was
    // reported but not added and so did not change the count.
    EXPECT_FALSE(AnyErrorLogged()) << "a name was registered twice";
    EXPECT_FALSE(Display_Error_Occurred);
}

TEST_F(MathRegistrationTest, RegistersAfreshAfterShutdown) {
    InitMathFunctions();
    // The count is saved before the shutdown so that it can be compared with the second
    // registration. If the shutdown left old entries behind, the second pass would end with a
    // different count or log repeated names.
    const int first = the_numb;
    FINALIZE_Code_Function();
    InitMathFunctions();
    EXPECT_EQ(the_numb, first);
    EXPECT_FALSE(AnyErrorLogged());
}

TEST_F(MathRegistrationTest, RegisteredHandlersRunThroughTheTable) {
    InitMathFunctions();
    // The lookup uses the "normalized" spelling, so the call also shows that this alias reaches a
    // working handler.
    const int id = Code_Function_Find_BuiltIn("dot_product_3d_normalized");
    // Fatal, because a negative id would index before the start of the table.
    ASSERT_GE(id, 0);
    RValue args[6];
    // Two parallel vectors, (1, 0, 0) and (3, 0, 0). Their dot product is 3 and their lengths are
    // 1 and 3, so the normalised result is 3 / (1 * 3) = 1.
    const double values[6] = {1, 0, 0, 3, 0, 0};
    for (int i = 0; i < 6; ++i) {
        // Each slot is cleared before its value and kind are set, so no field reaches the handler
        // uninitialised.
        args[i] = RValue{};
        args[i].val = values[i];
        args[i].kind = VALUE_REAL;
    }
    RValue result{};
    // The result starts as undefined, so finding a real afterwards proves that the handler wrote
    // it.
    result.kind = VALUE_UNDEFINED;
    // Calling through the table bypasses the normal call path, so the test itself sets the global
    // that points at the running function's entry.
    g_pFunction = &the_functions[id];
    the_functions[id].routine(result, nullptr, nullptr, 6, args);
    // Cleared straight after the call, because TearDown finalises the table and the pointer must
    // not outlive the entry it refers to.
    g_pFunction = nullptr;
    EXPECT_EQ(result.kind, VALUE_REAL);
    EXPECT_EQ(result.val, 1.0);
}

}  // namespace
