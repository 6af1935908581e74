/*
 * Answers type questions about a script value, reading only the first argument and writing a
 * boolean result. Most tests compare the stored kind word directly, while the handle and numeric
 * tests go through KindOf. The NaN and infinity tests may have to convert the value to a number
 * first, which they do without leaving a trace in the global error state.
 */
#include "core/type_builtins.h"

#include "core/arguments.h"
#include "core/ref_string.h"
#include "core/error.h"
#include "vm/method_calls.h"
#include "core/number_parse.h"

#include <cmath>

namespace {

// The truth value is stored as the real 1.0 or 0.0; only the kind marks it as a boolean.
void SetBool(RValue& result, bool value) {
    result.val = value ? 1.0 : 0.0;
    result.flags = 0;
    result.kind = VALUE_BOOL;
}

// Tests that compare the whole kind word, flag bits included.
bool KindWordIs(const RValue* args, int argc, uint32_t kind) { return argc >= 1 && args[0].kind == kind; }

// The first argument as a number, with conversion errors held back and the error
// state left as it was.
double QuietReal(RValue* args) {
    // Both globals are saved before suppression starts, so an error already pending stays pending
    // and a caller's own suppression stays on.
    const bool savedOccurred = Code_Error_Occured;
    const bool savedSuppress = g_fSuppressErrors;
    g_fSuppressErrors = true;
    double value = 0.0;
    try {
        value = ZZGetReal(args, 0);
    } catch (...) {
        // A conversion that throws must not leave suppression switched on, so both globals are
        // restored before the exception goes on to the caller.
        Code_Error_Occured = savedOccurred;
        g_fSuppressErrors = savedSuppress;
        throw;
    }
    Code_Error_Occured = savedOccurred;
    g_fSuppressErrors = savedSuppress;
    return value;
}

}  // namespace

void F_IsReal(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetBool(result, KindWordIs(args, argc, VALUE_REAL));
}

void F_IsNumeric(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return SetBool(result, false);
    switch (KindOf(args[0])) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    // References count as numeric here, although the real, int32 and int64 tests reject them.
    case VALUE_REF:
        return SetBool(result, true);
    default:
        return SetBool(result, false);
    }
}

void F_IsBool(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetBool(result, KindWordIs(args, argc, VALUE_BOOL));
}

void F_IsArray(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetBool(result, KindWordIs(args, argc, VALUE_ARRAY));
}

void F_IsString(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetBool(result, KindWordIs(args, argc, VALUE_STRING));
}

void F_IsPtr(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetBool(result, KindWordIs(args, argc, VALUE_PTR));
}

void F_IsUndefined(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetBool(result, KindWordIs(args, argc, VALUE_UNDEFINED));
}

void F_IsInt32(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetBool(result, KindWordIs(args, argc, VALUE_INT32));
}

void F_IsInt64(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetBool(result, KindWordIs(args, argc, VALUE_INT64));
}

void F_IsStruct(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Instances share the object kind with structs, so the object's own m_kind tells them apart;
    // the null check must come before that read.
    SetBool(result, KindWordIs(args, argc, VALUE_OBJECT) && args[0].pObj != nullptr &&
                        args[0].pObj->m_kind != OBJECT_KIND_INSTANCE);
}

void F_IsMethod(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Narrower than F_IsCallable, which leaves the whole decision to RValue_IsCallable and does
    // not require an object.
    SetBool(result, KindWordIs(args, argc, VALUE_OBJECT) && JS_IsCallable(&args[0]));
}

void F_IsCallable(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetBool(result, argc >= 1 && RValue_IsCallable(&args[0]));
}

void F_IsHandle(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetBool(result, argc >= 1 && KindOf(args[0]) == VALUE_REF);
}

void F_IsNaN(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // A missing argument counts as not a number, whereas F_IsInf answers false for it.
    if (argc < 1) return SetBool(result, true);
    switch (args[0].kind) {
    case VALUE_UNDEFINED:
    case VALUE_OBJECT:
    case VALUE_ARRAY:
        return SetBool(result, true);
    case VALUE_STRING: {
        // Text is judged by whether it parses, not by a converted value, so "12" gives false and
        // "abc" gives true. Null text counts as not a number.
        const RefString* text = args[0].pRefString;
        if (text == nullptr || text->Get() == nullptr) return SetBool(result, true);
        double parsed = 0.0;
        return SetBool(result, !tryParseDouble(text->Get(), &parsed));
    }
    default:
        // Only kinds not settled above are converted, so a real holding NaN gives true and 5 gives
        // false.
        return SetBool(result, std::isnan(QuietReal(args)));
    }
}

void F_IsInf(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return SetBool(result, false);
    SetBool(result, std::isinf(QuietReal(args)));
}
