// Registration of the value built-ins: one table, one row per name, in the
// order the names are registered. A family's rows take their place in the table
// when its handlers exist.
#include "core/math_builtins.h"
#include "core/random.h"
#include "core/string_builtins.h"
#include "vm/function_registry.h"

namespace {

// Built-in functions become known to the runtime here through plain data: each row ties a
// script-visible name to its handler and argument count, and InitMathFunctions walks the rows from
// top to bottom, handing each one to Function_Add. The rows are constants, so the walk is the only
// step that runs and nothing has to be set up before it. Adding a built-in means declaring its
// handler in an included header and adding a row.
struct MathFunctionRow {
    // Points at a string literal, which lives as long as the program, so the pointer stays valid
    // after registration. Two names may share a handler: randomize and randomise both lead to
    // F_Randomize.
    const char* name;
    // The math handlers return void and take a result reference, self, other, argc and args, so
    // one pointer type fits them all.
    PFUNC_BUILTIN handler;
    // Passed on unchanged as the registered count. With -1, as for min or median, the handler has
    // to rely on the argc it receives at the call.
    int argc;  // -1: any number
};

// The array's length comes from its rows, so no separate count needs updating. Position matters,
// because it sets the order of the Function_Add calls.
constexpr MathFunctionRow kMathFunctions[] = {
    // arrays, higher-order array built-ins, type tests and methods: before random
    {"random", F_Random, 1},
    {"random_range", F_RandomRange, 2},
    {"irandom", F_IRandom, 1},
    {"irandom_range", F_IRandomRange, 2},
    {"random_set_seed", F_RandomSetSeed, 1},
    {"random_get_seed", F_RandomGetSeed, 0},
    {"randomize", F_Randomize, 0},
    {"randomise", F_Randomize, 0},
    {"abs", F_Abs, 1},
    {"round", F_Round, 1},
    {"floor", F_Floor, 1},
    {"ceil", F_Ceil, 1},
    {"sign", F_Sign, 1},
    {"frac", F_Frac, 1},
    {"sqrt", F_Sqrt, 1},
    {"sqr", F_Sqr, 1},
    {"exp", F_Exp, 1},
    {"ln", F_Ln, 1},
    {"log2", F_Log2, 1},
    {"log10", F_Log10, 1},
    {"sin", F_Sin, 1},
    {"cos", F_Cos, 1},
    {"tan", F_Tan, 1},
    {"dsin", F_DSin, 1},
    {"dcos", F_DCos, 1},
    {"dtan", F_DTan, 1},
    {"arcsin", F_ArcSin, 1},
    {"darcsin", F_DArcSin, 1},
    {"arccos", F_ArcCos, 1},
    {"darccos", F_DArcCos, 1},
    {"arctan", F_ArcTan, 1},
    {"darctan", F_DArcTan, 1},
    {"arctan2", F_ArcTan2, 2},
    {"darctan2", F_DArcTan2, 2},
    {"degtorad", F_DegToRad, 1},
    {"radtodeg", F_RadToDeg, 1},
    {"power", F_Power, 2},
    {"logn", F_Logn, 2},
    {"clamp", F_Clamp, 3},
    {"lerp", F_Lerp, 3},
    {"math_set_epsilon", F_MathSetEpsilon, 1},
    {"math_get_epsilon", F_MathGetEpsilon, 0},
    {"min", F_Min, -1},
    {"max", F_Max, -1},
    {"mean", F_Mean, -1},
    {"median", F_Median, -1},
    {"choose", F_Choose, -1},
    {"point_distance", F_PointDistance, 4},
    {"point_distance_3d", F_PointDistance_3D, 6},
    {"point_direction", F_PointDirection, 4},
    {"lengthdir_x", F_LengthDirX, 2},
    {"lengthdir_y", F_LengthDirY, 2},
    {"dot_product", F_DotProduct, 4},
    {"dot_product_3d", F_DotProduct_3D, 6},
    {"dot_product_normalised", F_DotProduct_Normalised, 4},
    {"dot_product_normalized", F_DotProduct_Normalised, 4},
    {"dot_product_3d_normalised", F_DotProduct_3D_Normalised, 6},
    {"dot_product_3d_normalized", F_DotProduct_3D_Normalised, 6},
    {"angle_difference", F_MathAngleDifference, 1},  // the handler reads two
    // string characters, search and editing (the trims take 1 or 2 arguments)
    {"chr", F_Chr, 1},
    {"ansi_char", F_AnsiChar, 1},
    {"ord", F_Ord, 1},
    {"string_length", F_StringLength, 1},
    {"string_byte_length", F_StringByteLength, 1},
    {"string_pos", F_StringPos, 2},
    {"string_pos_ext", F_StringPosExt, 3},
    {"string_last_pos", F_StringLastPos, 2},
    {"string_last_pos_ext", F_StringLastPosExt, 3},
    {"string_copy", F_StringCopy, 3},
    {"string_char_at", F_StringCharAt, 2},
    {"string_ord_at", F_StringOrdAt, 2},
    {"string_byte_at", F_StringByteAt, 2},
    {"string_set_byte_at", F_StringSetByteAt, 3},
    {"string_delete", F_StringDelete, 3},
    {"string_insert", F_StringInsert, 3},
    {"string_lower", F_StringLower, 1},
    {"string_upper", F_StringUpper, 1},
    {"string_repeat", F_StringRepeat, 2},
    {"string_letters", F_StringLetters, 1},
    {"string_digits", F_StringDigits, 1},
    {"string_lettersdigits", F_StringLettersDigits, 1},
    {"string_replace", F_StringReplace, 3},
    {"string_replace_all", F_StringReplaceAll, 3},
    {"string_count", F_StringCount, 2},
    {"string_hash_to_newline", F_StringHashToNewline, 1},
    {"string_trim_start", F_StringTrimStart, 1},
    {"string_trim_end", F_StringTrimEnd, 1},
    {"string_trim", F_StringTrim, 1},
    {"string_starts_with", F_StringStartsWith, 2},
    {"string_ends_with", F_StringEndsWith, 2},
    // conversions, handles, type queries and weak references; string formatting,
    // splitting, joining and iteration
};

}  // namespace

// Keeps no record of having run: a second call would pass every row to Function_Add again.
void InitMathFunctions() {
    // The row {"lerp", F_Lerp, 3} becomes Function_Add("lerp", F_Lerp, 3, false). The last
    // argument is the same for every row; a built-in needing another value would need a new field
    // in MathFunctionRow.
    for (const MathFunctionRow& row : kMathFunctions) Function_Add(row.name, row.handler, row.argc, false);
}
