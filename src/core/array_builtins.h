// The plain array built-ins: lengths, element reads and writes (with the pre- and
// post-assignment forms and two-dimensional access), equality, creation, copying,
// resizing, push/pop/shift, insert/delete and sorting.
#pragma once

#include "core/object.h"
#include "core/value.h"

#include <cstdint>

struct RefDynamicArrayOfRValue;

// COPY_RValue into a cell that holds nothing to release, written or not (the
// arguments of a callback the array built-ins make per element): a value
// without a reference, a number say, is its bits, without the call.
inline void CopyIntoFresh(RValue* dest, const RValue* src) {
    if (KindHoldsRef(src->kind)) {
        dest->v64 = 0;
        dest->flags = 0;
        dest->kind = VALUE_UNDEFINED;
        COPY_RValue(dest, src);
    } else {
        *dest = *src;
    }
}
// Releases what a cell that is not read again holds, leaving its bits.
inline void ReleaseDying(RValue* v) {
    if (ValueNeedsRelease(v->kind, v->flags)) RValue_ReleaseRef(v);
}

void F_ArrayLength1D(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayLength2D(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayHeight2D(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayGet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayGetSanitised(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArraySet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArraySetPre(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArraySetPost(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayGet2D(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArraySet2D(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArraySet2DPre(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArraySet2DPost(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArraySetOwner(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayEquals(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayCreate(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayCopy(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayResize(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayPush(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayPop(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayShift(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayInsert(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArrayDelete(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArraySort(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// Writes value at [row][column] of a two-dimensional array (or of the array an
// element-cell pointer designates), growing both levels as needed.
void ZZVQL_array_set_2D(RValue* array, int32_t row, int32_t column, RValue* value);

// 0 when the arrays are deeply equal; otherwise the first non-zero comparison.
int32_t ArrayEquals(RefDynamicArrayOfRValue* a, RefDynamicArrayOfRValue* b);
// Sets the length for native callers: cells past the new length are released,
// storage grows (reading as the number 0) when the length passes the capacity.
// A negative length counts as 0.
void ResizeArray(RefDynamicArrayOfRValue* arr, int32_t length);

// The part of an array that an offset and a signed length select: `count`
// elements from `start` walking by `step` (+1 or -1). False, after writing the
// warning to the debug console, when the offset lies outside the array (offset 0
// and NaN pass unless checkZero is set).
struct ArrayRange {
    int32_t start = 0;
    int32_t count = 0;
    int32_t step = 1;
};
bool ArrayResolveRange(double offset, double length, int32_t arrayLength, bool checkZero, const char* warning,
                       ArrayRange* range);

// Comparators of the sort: both answer like ZZCompareVal with the shared
// tolerance (descending negated).
int32_t cmp_ascending(const void* a, const void* b);
int32_t cmp_descending(const void* a, const void* b);
// Calls the comparator of the innermost sort in progress with the two elements.
int32_t cmp_userfunc(const void* a, const void* b);
