// Calling built-ins in tests: numbers, arrays and structs as arguments, and
// reading numbers, arrays and the reported error back.
#pragma once

#include "core/array.h"
#include "core/builtin_call.h"
#include "core/value.h"
#include "error_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

inline RValue Num(double v) {
    RValue r{};
    r.val = v;
    r.kind = VALUE_REAL;
    return r;
}
inline RValue Undefined() {
    RValue r{};
    r.kind = VALUE_UNDEFINED;
    return r;
}
// A new script array of numbers (the caller frees it with FREE_RValue).
inline RValue NumArray(const std::vector<double>& values) {
    RValue a{};
    a.pRefArray = ARRAY_RefAlloc();
    a.kind = VALUE_ARRAY;
    for (int i = static_cast<int>(values.size()) - 1; i >= 0; --i) {
        RValue n = Num(values[static_cast<size_t>(i)]);
        SET_RValue_Array(&a, &n, nullptr, i);
    }
    return a;
}
inline std::vector<double> Numbers(const RValue& v) {
    std::vector<double> out;
    if ((v.kind & KIND_MASK) != VALUE_ARRAY || v.pRefArray == nullptr) return out;
    for (int i = 0; i < Array_GetLength(v.pRefArray); ++i) out.push_back(Array_GetEntry(v.pRefArray, i)->val);
    return out;
}
// The message of the error a call reported ("" for none).
inline std::string ErrorOf(PFUNC_BUILTIN handler, std::vector<RValue> args = {}) {
    ResetShownErrors();
    RValue r = CallBuiltin(handler, std::move(args));
    FREE_RValue(&r);
    return LastErrorReport();
}
inline bool Reports(const std::string& report, const std::string& message) {
    return report.find(message) != std::string::npos;
}
