// Value conversions: any value read as a double, an integer, a bool, a pointer,
// a 64-bit hash or text. The text form is what string conversion, concatenation
// with non-strings, the console and the debugger show.
#pragma once

#include "core/value.h"

#include <cmath>
#include <cstdint>

// ---- numeric conversions ----
// Type and parse failures raise a script error and the conversion then answers
// its fallback (see the .cpp for each kind).
double REAL_RValue_Ex(const RValue* v);
int32_t INT32_RValue(const RValue* v);
int64_t INT64_RValue(const RValue* v);
bool BOOL_RValue(const RValue* v);
intptr_t PTR_RValue(const RValue* v);
uint64_t HASH_RValue64(const RValue* v);

// Truncation toward zero, saturated to the 64-bit range; NaN gives 0.
inline int64_t TruncToInt64Saturated(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775808.0) return INT64_MAX;
    if (d < -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(d);
}
// Truncation toward zero, saturated to the 32-bit range; NaN gives 0.
inline int32_t TruncToInt32Saturated(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 2147483647.0) return INT32_MAX;
    if (d <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(d);
}

// ---- text form ----
// Output buffer: a write cursor, the buffer start and its capacity in bytes, all
// owned by the caller. The buffer stays NUL-terminated at the cursor and grows
// through the memory manager (it may start null with capacity 0).
void STRING_RValue(char** cursor, char** start, int* capacity, const RValue* value);
void STRING_AppendText(char** cursor, char** start, int* capacity, const char* text);

// Containers (arrays and structs) now being converted, sorted by address; they
// guard the text form against cycles.
extern void** g_stringVisitedList;
extern int32_t g_stringVisitedSize;
extern int32_t g_stringVisitedCurrent;
int STRING_AddVisited(void* container);
void STRING_RemoveVisited(int unused, void* container);
bool STRING_HasBeenVisited(void* container);

// While non-zero, strings are written inside double quotes.
extern int32_t g_incQuotesSTRING_RValue;

// Installed by the virtual machine: calls the struct's own toString method with
// the struct as self; false (result untouched) when it has none.
extern bool (*g_pfnCallToString)(ZZObjectBase* obj, RValue* result);
// Installed by the runner: the name of the asset of that index and kind, or null.
extern const char* (*g_pfnResourceGetName)(int index, int type);
// Installed by the runner: the index of the first asset of that name with its
// kind in *type, or -1 (type untouched).
extern int (*g_pfnResourceGetTypeIndex)(const char* name, int* type);
// Nesting depth of STRING_RValue.
extern int32_t g_stringCountStackPointer;

// A growable text built from values. The text may be null while nothing was added.
class CTextBuilder {
public:
    CTextBuilder() = default;
    ~CTextBuilder();
    CTextBuilder(const CTextBuilder&) = delete;
    CTextBuilder& operator=(const CTextBuilder&) = delete;

    char* m_pText = nullptr;
    int32_t m_capacity = 0;
    int32_t m_length = 0;
};

// Appends the text form of the value; returns the builder.
CTextBuilder* StringBuffer_AppendRValue(CTextBuilder* builder, const RValue* value);
