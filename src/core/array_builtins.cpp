// The plain array built-ins.
#include "core/array_builtins.h"

#include "core/arguments.h"
#include "core/method_builtins.h"
#include "core/array.h"
#include "core/builtin_args.h"
#include "core/console.h"
#include "core/gc.h"
#include "core/gc_containers.h"
#include "core/gc_mark.h"
#include "core/memory_manager.h"
#include "core/value_convert.h"
#include "io/value_compare.h"
#include "core/error.h"
#include "vm/method_calls.h"
#include "vm/ops_compare.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Implements the script built-ins that measure, read, write, compare, create, reshape and sort
// arrays. An element access settles its target first, following a one-use cell pointer where the
// built-in allows one, and then goes through the shared getter or setter. Those report a bad index
// through a global flag, so the flag is cleared before the access and taken straight after it.
// Writes also depend on the global g_CurrentArrayOwner, which scoped guards change and put back.
// Shift, delete and the built-in sort orders move cells as raw bits and tell the collector
// afterwards, while a sort with a script comparator works on owned copies and writes them back
// only once it has finished.
ZZObjectBase* AsObject(CInstance* inst) { return reinterpret_cast<ZZObjectBase*>(inst); }

// Overwrites the cell without releasing what it held, so `r` must not own a reference when this is
// called.
void SetReal(RValue& r, double d) {
    r.val = d;
    r.flags = 0;
    r.kind = VALUE_REAL;
}

// The truth value is kept as the double 1.0 or 0.0 under the bool kind. Like SetReal, it releases
// nothing held before.
void SetBool(RValue& r, bool b) {
    r.val = b ? 1.0 : 0.0;
    r.flags = 0;
    r.kind = VALUE_BOOL;
}

RValue UndefinedValue() {
    // A value-initialised cell reads as the number 0, so the kind has to be changed for it to mean
    // undefined.
    RValue v{};
    v.kind = VALUE_UNDEFINED;
    return v;
}

// A value can have the array kind and still carry no record, so both are tested before pRefArray
// is followed. The record's m_Array may still be null after this returns true.
bool IsArrayWithRecord(const RValue* v) { return v != nullptr && KindOf(*v) == VALUE_ARRAY && v->pRefArray != nullptr; }

// Keeps the current array owner for the duration of a write and restores it.
struct OwnerScope {
    // Restoring in the destructor covers early returns and exceptions alike. Copying is disabled
    // because a second destructor would write the saved owner back at the wrong time.
    explicit OwnerScope(int64_t owner) : saved(g_CurrentArrayOwner) { g_CurrentArrayOwner = owner; }
    ~OwnerScope() { g_CurrentArrayOwner = saved; }
    OwnerScope(const OwnerScope&) = delete;
    OwnerScope& operator=(const OwnerScope&) = delete;
    int64_t saved;
};

// Keeps the object on the collector's context stack while cells are written.
using ContextScope = ContextStackScope;

// A temporary value released when it goes out of scope.
struct TempValue {
    // Starts as undefined so that the destructor has no reference to release when the value is
    // never filled.
    RValue v = UndefinedValue();
    TempValue() = default;
    ~TempValue() { FREE_RValue(&v); }
    TempValue(const TempValue&) = delete;
    TempValue& operator=(const TempValue&) = delete;
};

// Argument 0 of the element-access built-ins: an element-cell pointer designates
// the cell it points at, but only one that carries the current reference stamp,
// which moves on at every check so that a pointer serves once. A pointer that
// fails (stale, or made from script data) is not followed: the built-in then sees
// the pointer value itself, which is not an array.
RValue* ResolveTarget(RValue* arg) {
    if (KindOf(*arg) != VALUE_PTR) return arg;
    // Validity is decided before the stamp advances, because advancing changes the very value the
    // flags are compared with. The stamp moves on even for a rejected pointer, but not for an
    // argument that is no pointer. Callers resolve an argument once and keep the result: a second
    // call on the same pointer would hand back the pointer value itself.
    const bool valid = arg->flags == g_flagBitPattern && arg->ptr != nullptr;
    RValue_AdvanceRefStamp();
    return valid ? static_cast<RValue*>(arg->ptr) : arg;
}

// The flag is global and outlives the access that raised it, so one left over from earlier would
// be taken for a failure of the next access.
void ClearOutOfRange() { g_fIndexOutOfRange = false; }

// True (and the flag cleared) when the last element access was out of range.
bool TakeOutOfRange() {
    const bool hit = g_fIndexOutOfRange;
    g_fIndexOutOfRange = false;
    return hit;
}

// Reads the row cell of a two-dimensional write: the outer array grows to hold
// the row and a row that is not an array becomes a new empty one, without
// splitting the outer array. Null when the row index is out of range.
RValue* PrepareRow(RValue* outer, int32_t row) {
    TempValue ref;
    {
        // The access runs under the outer array's own owner token, so it does not count as a write
        // by a different owner. The scope closes right after it, and the caller's later write into
        // the row runs under the previous owner again.
        OwnerScope owner(outer->pRefArray->m_Owner);
        ClearOutOfRange();
        GET_RValue(&ref.v, outer, nullptr, row, true, true);
    }
    // On an index failure the flag is left raised here. Each caller clears it with TakeOutOfRange
    // before reporting the error, and the index and range globals used in the message are still
    // those of this access.
    if (g_fIndexOutOfRange || KindOf(ref.v) != VALUE_PTR) return nullptr;
    RValue* cell = static_cast<RValue*>(ref.v.ptr);
    ref.v.kind = VALUE_UNDEFINED;  // a pointer holds nothing to release
    return cell;
}

// Element read shared by @@array_get@@ and array_get.
void ArrayGetCommon(RValue& result, CInstance* self, RValue* target, int32_t index, bool prepare) {
    const uint32_t kind = KindOf(*target);
    if (kind != VALUE_ARRAY) {
        ZZError("array_get :: argument 0 is not an array %d(%08x)", static_cast<int>(kind), kind);
        return;
    }
    if (target->pRefArray == nullptr) {
        ZZError("array_get :: takes 2 arguments");
        return;
    }
    ClearOutOfRange();
    // The mask drops the sign bit, so a negative index turns into a very large one: -1 becomes
    // 2147483647. Negative indexes therefore do not count back from the end here.
    GET_RValue(&result, target, AsObject(self), index & 0x7FFFFFFF, prepare, false);
    if (TakeOutOfRange()) ZZError("array_get :: Index [%d] out of range [%d]", g_nIndexOutOfRange1, g_nMaxIndexRange1);
}

// Writes value at index of the target array; true when it was in range.
bool WriteElement(RValue* target, RValue* value, int32_t index) {
    ClearOutOfRange();
    SET_RValue_Array(target, value, nullptr, index);
    return !TakeOutOfRange();
}

// Deep equality with a bound on nesting, so that arrays that contain themselves
// end the walk instead of the stack.
constexpr int kMaxEqualsDepth = 256;

int32_t ArrayEqualsDepth(RefDynamicArrayOfRValue* a, RefDynamicArrayOfRValue* b, int depth) {
    // Arrays of different length are settled without looking at any element; the difference is
    // never zero at this point.
    if (a->m_length != b->m_length) return b->m_length - a->m_length;
    // Past the limit the answer is "different", not "equal". An array that contains itself
    // therefore compares unequal even to itself, since no shortcut is taken for two references to
    // one record.
    if (depth > kMaxEqualsDepth) return 1;
    for (int32_t i = 0; i < a->m_length; ++i) {
        RValue* ea = &a->m_Array[i];
        RValue* eb = &b->m_Array[i];
        int32_t r;
        // The operands change places at each level, so the sign of the result gives no usable
        // order. Only zero against non-zero has a meaning, and that is how F_ArrayEquals reads it.
        if (IsArrayWithRecord(ea) && IsArrayWithRecord(eb))
            r = ArrayEqualsDepth(eb->pRefArray, ea->pRefArray, depth + 1);
        else
            r = ZZCompareVal(eb, ea, g_VQLMathEpsilon, false);
        if (r != 0) return r;
    }
    return 0;
}

// ---- sorting ----

// The calls of the callable for the sort's self and other.
struct SortComparator {
    VMRepeatedCall call;
};
// The comparator of the innermost sort under way (sorts nest through
// comparators that sort), read once per comparison.
SortComparator* g_pSortComparator = nullptr;

struct ComparatorEntry {
    // The entry points the global at its own member and remembers the comparator that was active
    // before. When a comparator starts another sort, the inner entry restores the outer comparator
    // on destruction, including when SortAbandoned passes through. Copying is disabled because the
    // global would still point at the original.
    ComparatorEntry(ZZObjectBase* self, ZZObjectBase* other, RValue* callable)
        : m_comparator{VMRepeatedCall(self, other, callable)}, m_outer(g_pSortComparator) {
        g_pSortComparator = &m_comparator;
    }
    ~ComparatorEntry() { g_pSortComparator = m_outer; }
    SortComparator m_comparator;
    SortComparator* const m_outer;
    ComparatorEntry(const ComparatorEntry&) = delete;
    ComparatorEntry& operator=(const ComparatorEntry&) = delete;
};

// Thrown through the sort when a script exception is unwinding after a comparator
// call; the sort then ends at once and leaves the array as it was.
struct SortAbandoned {};

using CompareFn = int32_t (*)(const void*, const void*);

// Stable merge sort over cells. It never relies on the comparator being
// consistent, so any answers leave a permutation of the input; an exception from
// the comparator leaves `cells` a permutation as well.
void MergeSort(RValue* cells, size_t n, CompareFn cmp) {
    // With fewer than two cells there is nothing to compare, and no scratch storage is allocated.
    if (n < 2) return;
    std::vector<RValue> scratch(n);
    // Runs of `width` cells are merged in pairs, and the width doubles on each pass. For n = 5 the
    // widths are 1, 2 and 4; the last pass merges cells 0 to 3 with cell 4.
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            const size_t mid = std::min(lo + width, n);
            const size_t hi = std::min(lo + 2 * width, n);
            // A left run without a right neighbour is already in place. With n = 5 and width 1, lo
            // = 4 gives mid = hi = 5, and the cell is left alone.
            if (mid >= hi) continue;
            // Scratch uses the same absolute positions as `cells`, so i and j index it directly.
            // Its contents are bit copies that own no references, which is why nothing is released
            // when the vector goes away.
            std::memcpy(static_cast<void*>(&scratch[lo]), &cells[lo], (hi - lo) * sizeof(RValue));
            size_t i = lo, j = mid, k = lo;
            // Until the merge completes, `cells` holds each element exactly once:
            // the positions below k come from scratch, the rest are unchanged.
            struct Restore {
                RValue* cells;
                RValue* scratch;
                size_t* i;
                size_t* j;
                size_t* k;
                size_t mid;
                size_t hi;
                bool done = false;
                // Runs with the live values of i, j and k, which are held by pointer. Suppose
                // scratch holds 3, 7 and 1, 9 and the comparator throws after 1 and 3 were merged:
                // k = 2, i = 1 and j = 3, so 7 goes to position 2 and 9 to position 3. No cell is
                // lost or doubled, and since cells may own references, either would upset their
                // release.
                ~Restore() {
                    if (done) return;
                    // Put the elements not yet merged after the merged ones.
                    size_t at = *k;
                    for (size_t x = *i; x < mid; ++x) cells[at++] = scratch[x];
                    for (size_t x = *j; x < hi; ++x) cells[at++] = scratch[x];
                }
            } restore{cells, scratch.data(), &i, &j, &k, mid, hi};
            while (i < mid && j < hi) {
                // The right element is passed first and wins only when strictly less. On a tie the
                // left one is taken, which is what makes the sort stable.
                if (cmp(&scratch[j], &scratch[i]) < 0)
                    cells[k++] = scratch[j++];
                else
                    cells[k++] = scratch[i++];
            }
            while (i < mid) cells[k++] = scratch[i++];
            while (j < hi) cells[k++] = scratch[j++];
            // From here the guard must do nothing, as the merged run is complete.
            restore.done = true;
        }
    }
}

// Owned copies of an array's elements, released when the sort ends.
struct OwnedCells {
    std::vector<RValue> cells;
    ~OwnedCells() {
        for (RValue& v : cells) FREE_RValue(&v);
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Range rule
// ---------------------------------------------------------------------------

bool ArrayResolveRange(double offset, double length, int32_t arrayLength, bool checkZero, const char* warning,
                       ArrayRange* range) {
    const double L = arrayLength;
    // An offset of 0 or NaN skips the bounds test unless checkZero is set. That lets a defaulted
    // offset pass on an empty array, where the result is then an empty range.
    const bool test = checkZero || (offset != 0.0 && !std::isnan(offset));
    // The condition is written as a negation so that NaN fails it as well. With an array length of
    // 0 no offset can pass, so a tested offset on an empty array gives the warning and false.
    // `range` is not written in that case.
    if (test && !(offset >= -L && offset < L)) {
        dbg_csol->Output("%s", warning);
        return false;
    }
    range->start = 0;
    range->count = 0;
    range->step = 1;
    if (arrayLength <= 0) return true;
    double p = offset;
    if (std::isnan(p)) p = 0.0;
    // A negative offset counts back from the end: with length 5, -2 becomes 3. The upper clamp
    // comes before truncation, so 4.5 with length 5 becomes 4.
    if (p >= 0.0) {
        p = std::min(p, L - 1.0);
    } else {
        p = std::max(p + L, 0.0);
    }
    const int32_t start = static_cast<int32_t>(std::trunc(p));
    double count;
    int32_t step;
    if (std::isnan(length)) {
        count = 0.0;
        step = 1;
    } else if (length >= 0.0) {
        // The count is cut to the cells from start to the end. With length 5, start 3 and a
        // requested 10, it becomes 2.
        count = std::min(length, L - start);
        step = 1;
    } else {
        // A negative length walks backwards, and start + 1 cells exist from start down to 0. Start
        // 3 with length -2 gives count 2 and step -1, meaning cells 3 and 2. `start` is the first
        // cell visited, not the lowest one, so callers that need the lowest must work it out.
        count = std::min(-length, static_cast<double>(start) + 1.0);
        step = -1;
    }
    range->start = start;
    range->count = static_cast<int32_t>(std::trunc(count));
    range->step = step;
    return true;
}

// ---------------------------------------------------------------------------
// Lengths
// ---------------------------------------------------------------------------

void F_ArrayLength1D(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The result is set before any test, so missing or non-array arguments answer 0 without
    // raising an error.
    SetReal(result, 0.0);
    if (argc < 1 || KindOf(args[0]) != VALUE_ARRAY) return;
    SetReal(result, Array_GetLength(args[0].pRefArray));
}

void F_ArrayLength2D(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> fixed(args, argc);
    RValue* a = fixed.get();
    SetReal(result, 0.0);
    const int32_t row = ZZGetInt32(a, 1);
    // The row is looked up directly in the record and not through GET_RValue, so a bad row index
    // or a row that is not an array answers 0 and raises no out-of-range flag.
    if (row < 0 || !IsArrayWithRecord(&a[0])) return;
    RefDynamicArrayOfRValue* arr = a[0].pRefArray;
    if (row >= arr->m_length || arr->m_Array == nullptr) return;
    RValue* elem = &arr->m_Array[row];
    if (IsArrayWithRecord(elem)) SetReal(result, elem->pRefArray->m_length);
}

void F_ArrayHeight2D(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, 0.0);
    // Unlike F_ArrayLength1D, this requires exactly one argument; with more, the answer stays 0.
    if (argc == 1 && KindOf(args[0]) == VALUE_ARRAY) SetReal(result, Array_GetLength(args[0].pRefArray));
}

// ---------------------------------------------------------------------------
// Element access
// ---------------------------------------------------------------------------

void F_ArrayGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    FixedArgs<2> fixed(args, argc);
    RValue* a = fixed.get();
    RValue* target = ResolveTarget(&a[0]);
    bool prepare = false;
    // The optional third argument is read from `args`, because `a` is a view of two arguments
    // only. It is consulted only when the target has a record.
    if (KindOf(*target) == VALUE_ARRAY && target->pRefArray != nullptr && argc >= 3) prepare = ZZGetBool(args, 2);
    // The index is converted only for an array target. For anything else 0 is passed, and
    // ArrayGetCommon reports the wrong kind before using it.
    ArrayGetCommon(result, self, target, KindOf(*target) == VALUE_ARRAY ? ZZGetInt32(a, 1) : 0, prepare);
}

void F_ArrayGetSanitised(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    FixedArgs<2> fixed(args, argc);
    RValue* a = fixed.get();
    // Argument 0 is used as it stands, without ResolveTarget, so a cell pointer is reported as not
    // being an array.
    ArrayGetCommon(result, self, &a[0], KindOf(a[0]) == VALUE_ARRAY ? ZZGetInt32(a, 1) : 0, false);
}

void F_ArraySet(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<3> fixed(args, argc);
    RValue* a = fixed.get();
    // Taken before the target is resolved, so the choice of message depends on the argument as
    // passed and not on the cell a pointer leads to.
    const bool argIsArray = KindOf(a[0]) == VALUE_ARRAY;
    RValue* target = ResolveTarget(&a[0]);
    if (argc != 3 || !IsArrayWithRecord(target)) {
        if (argIsArray)
            ZZError("array_set :: takes 3 arguments");
        else
            ZZError("array_set :: argument 0 is not an array");
        return;
    }
    if (!WriteElement(target, &a[2], ZZGetInt32(a, 1)))
        ZZError("array_set :: variable Index [%d] out of range [%d]", g_nIndexOutOfRange1, g_nMaxIndexRange1);
}

void F_ArraySetPre(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<3> fixed(args, argc);
    RValue* a = fixed.get();
    // The resolved target is kept for both the checks and the write, because a cell pointer can be
    // resolved only once.
    RValue* target = ResolveTarget(&a[0]);
    if (argc != 3 || !IsArrayWithRecord(target)) {
        if (KindOf(*target) == VALUE_ARRAY)
            ZZError("array_set_pre :: takes 3 arguments");
        else
            ZZError("array_set_pre :: argument 0 is not an array");
        return;
    }
    if (!WriteElement(target, &a[2], ZZGetInt32(a, 1))) {
        ZZError("array_set_pre :: variable Index [%d] out of range [%d]", g_nIndexOutOfRange1, g_nMaxIndexRange1);
        return;
    }
    // The pre form answers the value just written. It is copied only after the write succeeded, so
    // a failed write leaves the result alone.
    COPY_RValue(&result, &a[2]);
}

void F_ArraySetPost(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    FixedArgs<3> fixed(args, argc);
    RValue* a = fixed.get();
    RValue* target = ResolveTarget(&a[0]);
    const int32_t index = ZZGetInt32(a, 1);
    ClearOutOfRange();
    // The post form answers the old value, so the read has to come before the write replaces it.
    // An index that the read rejects is reported and never written.
    GET_RValue(&result, target, AsObject(self), index, false, false);
    if (TakeOutOfRange()) {
        ZZError("array_set_post :: variable Index [%d] out of range [%d]", g_nIndexOutOfRange1, g_nMaxIndexRange1);
        return;
    }
    // The reader has reported a target that is not an array; there is nothing to write to.
    if (!IsArrayWithRecord(target)) return;
    if (!WriteElement(target, &a[2], index))
        ZZError("array_set_post :: variable Index [%d] out of range [%d]", g_nIndexOutOfRange1, g_nMaxIndexRange1);
}

void F_ArrayGet2D(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    FixedArgs<3> fixed(args, argc);
    RValue* a = fixed.get();
    RValue* target = ResolveTarget(&a[0]);
    if (argc != 3 || !IsArrayWithRecord(target)) {
        if (KindOf(*target) == VALUE_ARRAY)
            ZZError("array_get_2D :: takes 3 arguments");
        else
            ZZError("array_get_2D :: argument 0 is not an array");
        return;
    }
    const int32_t row = ZZGetInt32(a, 1);
    // Holds the row for the rest of the function, so whatever it refers to stays held while the
    // column is read. It is released on each return path.
    TempValue rowValue;
    {
        // The row is read under the outer array's owner token, and the previous owner is back in
        // force before the column is read.
        OwnerScope owner(target->pRefArray->m_Owner);
        ClearOutOfRange();
        GET_RValue(&rowValue.v, target, AsObject(self), row, false, false);
    }
    if (TakeOutOfRange()) {
        ZZError("array_get_2d :: variable Index [%d] out of range [%d]", g_nIndexOutOfRange1, g_nMaxIndexRange1);
        return;
    }
    // The row read may yield a cell pointer instead of the array itself, so the result goes
    // through the same stamp check as an argument.
    RValue* rowCell = ResolveTarget(&rowValue.v);
    if (!IsArrayWithRecord(rowCell)) {
        ZZError("array_get_2D :: first referenced entry is not an array");
        return;
    }
    const int32_t column = ZZGetInt32(a, 2);
    ClearOutOfRange();
    GET_RValue(&result, rowCell, AsObject(self), column, false, false);
    if (TakeOutOfRange())
        ZZError("array_get_2d :: variable Index [%d] out of range [%d]", g_nIndexOutOfRange1, g_nMaxIndexRange1);
}

void ZZVQL_array_set_2D(RValue* array, int32_t row, int32_t column, RValue* value) {
    RValue* target = ResolveTarget(array);
    if (KindOf(*target) != VALUE_ARRAY) {
        ZZError("array_set_2d :: argument 0 is not an array");
        return;
    }
    // An array value without a record is skipped silently, whereas a value of another kind has
    // been reported above.
    if (target->pRefArray == nullptr) return;
    RValue* rowCell = PrepareRow(target, row);
    if (rowCell == nullptr) {
        // PrepareRow leaves the flag raised on a bad row. Clearing it here keeps it from being
        // charged to a later access.
        TakeOutOfRange();
        ZZError("array_set_2d :: variable Index [%d] out of range [%d]", g_nIndexOutOfRange1, g_nMaxIndexRange1);
        return;
    }
    if (!IsArrayWithRecord(rowCell)) {
        ZZError("array_set_2D :: first referenced entry is not an array");
        return;
    }
    if (!WriteElement(rowCell, value, column))
        ZZError("array_set_2d :: variable Index [%d] out of range [%d]", g_nIndexOutOfRange1, g_nMaxIndexRange1);
}

void F_ArraySet2D(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // The count is checked before any argument is touched, so `args` can be indexed directly up to
    // 3 without the fixed view.
    if (argc != 4) {
        ZZError("array_set_2d :: takes 4 arguments");
        return;
    }
    ZZVQL_array_set_2D(&args[0], ZZGetInt32(args, 1), ZZGetInt32(args, 2), &args[3]);
}

void F_ArraySet2DPre(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<4> fixed(args, argc);
    RValue* a = fixed.get();
    RValue* target = ResolveTarget(&a[0]);
    if (argc != 4 || !IsArrayWithRecord(target)) {
        if (KindOf(*target) == VALUE_ARRAY)
            ZZError("array_set_2d_pre :: takes 4 arguments");
        else
            ZZError("array_set_2d_pre :: argument 0 is not an array");
        return;
    }
    // This can already change the outer array by growing it or creating the row. A column error
    // found afterwards does not undo that.
    RValue* rowCell = PrepareRow(target, ZZGetInt32(a, 1));
    if (rowCell == nullptr) {
        TakeOutOfRange();
        ZZError("array_set_2d_pre :: variable Index [%d] out of range [%d]", g_nIndexOutOfRange1, g_nMaxIndexRange1);
        return;
    }
    if (!IsArrayWithRecord(rowCell)) {
        ZZError("array_set_2D_pre :: first referenced entry is not an array");
        return;
    }
    if (!WriteElement(rowCell, &a[3], ZZGetInt32(a, 2))) {
        ZZError("array_set_2d_pre :: variable Index [%d] out of range [%d]", g_nIndexOutOfRange1, g_nMaxIndexRange1);
        return;
    }
    COPY_RValue(&result, &a[3]);
}

void F_ArraySet2DPost(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    FixedArgs<4> fixed(args, argc);
    RValue* a = fixed.get();
    RValue* target = ResolveTarget(&a[0]);
    if (argc != 4 || !IsArrayWithRecord(target)) {
        if (KindOf(*target) == VALUE_ARRAY)
            ZZError("array_set_2d_post :: takes 4 arguments");
        else
            ZZError("array_set_2d_post :: argument 0 is not an array");
        return;
    }
    RValue* rowCell = PrepareRow(target, ZZGetInt32(a, 1));
    if (rowCell == nullptr) {
        TakeOutOfRange();
        ZZError("array_set_2d_post :: variable Index [%d] out of range [%d]", g_nIndexOutOfRange1, g_nMaxIndexRange1);
        return;
    }
    if (!IsArrayWithRecord(rowCell)) {
        ZZError("array_set_2D_post :: first referenced entry is not an array");
        return;
    }
    // The column is converted once and shared by the read and the write, so both address the same
    // cell.
    const int32_t column = ZZGetInt32(a, 2);
    ClearOutOfRange();
    GET_RValue(&result, rowCell, AsObject(self), column, false, false);
    // The short circuit skips the write when the read was out of range. Either failure gives the
    // same message, filled from the globals of the access that failed.
    if (TakeOutOfRange() || !WriteElement(rowCell, &a[3], column))
        ZZError("array_set_2d_post :: variable Index [%d] out of range [%d]", g_nIndexOutOfRange1, g_nMaxIndexRange1);
}

void F_ArraySetOwner(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> fixed(args, argc);
    // Sets the owner for good, without a scope. It stays in force for later writes and new arrays
    // until something changes it; an OwnerScope entered later returns to it.
    g_CurrentArrayOwner = ZZGetInt64(fixed.get(), 0);
}

// ---------------------------------------------------------------------------
// Equality and creation
// ---------------------------------------------------------------------------

int32_t ArrayEquals(RefDynamicArrayOfRValue* a, RefDynamicArrayOfRValue* b) { return ArrayEqualsDepth(a, b, 0); }

void F_ArrayEquals(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // False is stored first, so a wrong argument count or an argument that yields no record
    // answers false.
    SetBool(result, false);
    if (argc != 2) {
        ZZError("array_equals :: takes 2 arguments");
        return;
    }
    RefDynamicArrayOfRValue* a = ZZGetArray(args, 0, false);
    if (a == nullptr) return;
    RefDynamicArrayOfRValue* b = ZZGetArray(args, 1, false);
    if (b == nullptr) return;
    SetBool(result, ArrayEquals(a, b) == 0);
}

void F_ArrayCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RefDynamicArrayOfRValue* arr = ARRAY_RefAlloc();
    // The new record takes the current owner token, so writes under the same token come from its
    // owner. The result becomes a valid empty array before the size is read, and that is what a
    // missing, zero or negative size returns.
    arr->m_Owner = g_CurrentArrayOwner;
    result.pRefArray = arr;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
    if (argc < 1) return;
    const int32_t size = ZZGetInt32(args, 0);
    if (size <= 0) return;
    if (argc == 1) {
        RValue zero{};
        // A single write at the last index is enough, because growth fills the cells it adds with
        // the number 0. Size 4 writes index 3 and yields four zeros.
        SET_RValue_Array(&result, &zero, nullptr, size - 1);
        return;
    }
    // A value copied by its bits (a number, a bool, undefined) is the storage's
    // fill as it is made, each cell written once, as a write of each would
    // leave it (the growth to the last cell takes exactly `size` cells). Any
    // other value, or storage that cannot be had, goes the way of the writes:
    // the last cell first (the one growth), then the others cell by cell.
    const uint32_t kind = KindOf(args[1]);
    const bool bits = kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL ||
                      kind == VALUE_UNDEFINED;
    if (bits && Array_Reserve(arr, size, &args[1])) {
        // Reserving changes the storage but not the length, so the length is set by hand once the
        // cells hold their fill.
        arr->m_length = size;
        return;
    }
    SET_RValue_Array(&result, &args[1], nullptr, size - 1);
    for (int32_t i = size - 2; i >= 0; --i) SET_RValue_Array(&result, &args[1], nullptr, i);
}

// ---------------------------------------------------------------------------
// Copy, resize, push, pop, shift, insert, delete
// ---------------------------------------------------------------------------

void F_ArrayCopy(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc != 5) {
        ZZError("array_copy :: takes 5 arguments");
        return;
    }
    RefDynamicArrayOfRValue* dest = ZZGetArray(args, 0, true);
    if (dest == nullptr) return;
    RefDynamicArrayOfRValue* src = ZZGetArray(args, 2, false);
    if (src == nullptr) return;
    double srcIndex = ZZGetReal(args, 3);
    const double length = ZZGetReal(args, 4);
    double destIndex = ZZGetReal(args, 1);

    const int32_t n = src->m_length;
    if (n <= 0 || src->m_Array == nullptr) return;
    if (std::isnan(srcIndex)) srcIndex = 0.0;
    // A negative source index counts from the end and stops at 0. With 5 elements, -2 becomes 3
    // and -9 becomes 0; an index past the end is then pulled back to the last element.
    if (srcIndex < 0.0) srcIndex = std::max(srcIndex + n, 0.0);
    srcIndex = std::min(srcIndex, static_cast<double>(n - 1));
    const int32_t s = static_cast<int32_t>(std::trunc(srcIndex));
    double countD;
    int32_t step;
    if (std::isnan(length)) {
        countD = 0.0;
        step = 1;
    } else if (length >= 0.0) {
        countD = std::min(length, static_cast<double>(n - s));
        step = 1;
    } else {
        // A negative length reads backwards but still writes forwards, which reverses the slice.
        // From s = 4 with length -3, elements 4, 3 and 2 land at destIndex, destIndex + 1 and
        // destIndex + 2.
        countD = std::min(-length, static_cast<double>(s) + 1.0);
        step = -1;
    }
    const int64_t count = static_cast<int64_t>(std::trunc(countD));
    if (count <= 0) return;
    if (std::isnan(destIndex)) destIndex = 0.0;
    if (destIndex < 0.0) destIndex = std::max(destIndex + dest->m_length, 0.0);
    // The sum is the length the destination would need. It is tested as a double, before any cast,
    // so that the indexes computed below fit in int32_t.
    if (destIndex + static_cast<double>(count) > 2147483646.0) {
        ZZError("Memory allocation failed: Attempting to allocate %llu bytes\n",
                static_cast<unsigned long long>(destIndex + static_cast<double>(count)) * sizeof(RValue));
        return;
    }

    // Copying an array onto itself reads from a snapshot of the slice, so that
    // elements already overwritten are never read back.
    OwnedCells snapshot;
    const bool sameRecord = dest == src;
    if (sameRecord) {
        snapshot.cells.reserve(static_cast<size_t>(count));
        for (int64_t k = 0; k < count; ++k) {
            RValue copy = UndefinedValue();
            // Each snapshot cell is a full copy with its own hold on the value. It survives the
            // overwriting of the source cell and is released when `snapshot` goes out of scope.
            COPY_RValue(&copy, &src->m_Array[s + k * step]);
            snapshot.cells.push_back(copy);
        }
    }
    // Writing from the highest index down makes the first write do the whole growth. With a
    // destination of length 3, destIndex 5 and count 4, index 8 is written first and sets the
    // length to 9; cells 3 and 4 read as 0.
    for (int64_t k = count - 1; k >= 0; --k) {
        RValue* from = sameRecord ? &snapshot.cells[static_cast<size_t>(k)] : &src->m_Array[s + k * step];
        const auto to = static_cast<int32_t>(std::trunc(destIndex + static_cast<double>(k)));
        SET_RValue_Array(&args[0], from, nullptr, to);
    }
}

void ResizeArray(RefDynamicArrayOfRValue* arr, int32_t length) {
    if (arr == nullptr) return;
    const int32_t size = std::max(length, 0);
    // When shrinking, the dropped cells are released while they still lie below the length. When
    // growing, the loop has no work. The capacity is kept either way.
    for (int32_t i = size; i < arr->m_length; ++i) FREE_RValue(&arr->m_Array[i]);
    if (size == arr->m_length) return;
    // Storage is requested only beyond the current capacity. If it cannot be had, the length is
    // still the old one.
    if (size > arr->m_capacity && !Array_Reserve(arr, size)) {
        ZZError("Memory allocation failed: Attempting to allocate %llu bytes\n",
                static_cast<unsigned long long>(size) * sizeof(RValue));
        return;
    }
    arr->m_length = size;
}

void F_ArrayResize(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> fixed(args, argc);
    RValue* a = fixed.get();
    RefDynamicArrayOfRValue* arr = ZZGetArray(a, 0, true);
    if (arr == nullptr) return;
    ResizeArray(arr, std::max(ZZGetInt32(a, 1), 0));
}

void F_ArrayPush(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> fixed(args, argc);
    RefDynamicArrayOfRValue* arr = ZZGetArray(fixed.get(), 0, true);
    if (arr == nullptr) return;
    // The flag stays on the record after the push. Array_GrowToIndex applies its growth rule
    // whether or not it is set.
    arr->m_flags |= ARRAY_FLAG_GROW_BY_HALF;
    const int64_t base = arr->m_length;
    // base + argc - 1 is the length after the push, since argument 0 is the array itself. The sum
    // is made in 64 bits so that it cannot wrap.
    if (base + argc - 1 > INT32_MAX - 1) {
        ZZError("Memory allocation failed: Attempting to allocate %llu bytes\n",
                static_cast<unsigned long long>(base + argc) * sizeof(RValue));
        return;
    }
    OwnerScope owner(arr->m_Owner);
    // The last value goes in first, so the array grows once. With length 3 and three values,
    // indexes 5, 4 and 3 are written in that order, and the values still end up in argument order.
    for (int k = argc - 1; k >= 1; --k) SET_RValue(&args[0], &args[k], nullptr, static_cast<int32_t>(base + k - 1));
}

void F_ArrayPop(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    FixedArgs<1> fixed(args, argc);
    RValue* a = fixed.get();
    RefDynamicArrayOfRValue* arr = ZZGetArray(a, 0, true);
    if (arr == nullptr || arr->m_length <= 0) return;
    // The value is copied to the result before its cell is released. The record is then fetched
    // and checked again, so the release acts on what a[0] holds after the read.
    GET_RValue(&result, &a[0], AsObject(self), arr->m_length - 1, false, false);
    arr = a[0].pRefArray;
    if (arr == nullptr || arr->m_length <= 0) return;
    FREE_RValue(&arr->m_Array[arr->m_length - 1]);
    --arr->m_length;
}

void F_ArrayShift(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    FixedArgs<1> fixed(args, argc);
    RValue* a = fixed.get();
    RefDynamicArrayOfRValue* arr = ZZGetArray(a, 0, true);
    if (arr == nullptr || arr->m_length < 1) return;
    GET_RValue(&result, &a[0], AsObject(self), 0, false, false);
    arr = a[0].pRefArray;
    if (arr == nullptr || arr->m_length < 1) return;
    FREE_RValue(&arr->m_Array[0]);
    const int32_t n = arr->m_length;
    // The remaining cells slide down as raw bits, which moves their references without counting
    // them. The cost grows with the array's length.
    if (n > 1) std::memmove(static_cast<void*>(&arr->m_Array[0]), &arr->m_Array[1], (n - 1) * sizeof(RValue));
    // After the move the last slot repeats the bits of its neighbour, so it is overwritten without
    // a release; freeing it would drop a reference the neighbour still owns. For 7, 8, 9 the cells
    // become 8, 9, unset, with length 2.
    arr->m_Array[n - 1] = RValue{};
    arr->m_Array[n - 1].kind = VALUE_UNSET;
    arr->m_length = n - 1;
    GCArrayElementsMoved(arr);
}

void F_ArrayInsert(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> fixed(args, argc);
    RefDynamicArrayOfRValue* arr = ZZGetArray(fixed.get(), 0, true);
    if (arr == nullptr) return;
    if (argc < 3) {
        ZZError("array_insert :: takes at least 3 arguments.");
        return;
    }
    const int32_t L = arr->m_length;
    int64_t index = ZZGetInt32(args, 1);
    // An index below -L is raised to -L and so ends up as 0. With L = 4, -1 becomes 3 and -9
    // becomes 0. The new values go in front of the element at that index.
    if (index < -static_cast<int64_t>(L)) index = -static_cast<int64_t>(L);
    if (index < 0) index += L;
    const int32_t n = argc - 2;
    // The final length: the insert point, or the old length if that is greater, plus the new
    // values. With L = 3, index 5 and two values it is 7, and cells 3 and 4 become a gap of zeros.
    const int64_t last = std::max<int64_t>(index, L) + n;
    if (last > INT32_MAX - 1 || !Array_Reserve(arr, int64_t{L} + n)) {
        ZZError("Memory allocation failed: Attempting to allocate %llu bytes\n",
                static_cast<unsigned long long>(last) * sizeof(RValue));
        return;
    }
    if (index < L) {
        std::memmove(static_cast<void*>(&arr->m_Array[index + n]), &arr->m_Array[index],
                     static_cast<size_t>(L - index) * sizeof(RValue));
        // The moved cells have left their bits behind in the gap. They are overwritten without a
        // release, because the references now belong to the new positions and the writes below
        // would otherwise treat them as old values to drop.
        for (int64_t i = index; i < index + n; ++i) arr->m_Array[i] = RValue{};
    }
    // The length covers the moved cells before any value is written. For an index past the old
    // end, the first write below, at the highest index, extends it further.
    arr->m_length = L + n;
    OwnerScope owner(arr->m_Owner);
    for (int32_t j = n - 1; j >= 0; --j) SET_RValue(&args[0], &args[2 + j], nullptr, static_cast<int32_t>(index + j));
}

void F_ArrayDelete(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> fixed(args, argc);
    RefDynamicArrayOfRValue* arr = ZZGetArray(fixed.get(), 0, true);
    if (arr == nullptr) return;
    if (argc < 3) {
        ZZError("array_delete :: takes 3 arguments.");
        return;
    }
    const double index = ZZGetReal(args, 1);
    const double count = ZZGetReal(args, 2);
    ArrayRange range;
    // Passing true for checkZero means that deleting from an empty array, even at index 0, ends
    // with the warning.
    if (!ArrayResolveRange(index, count, arr->m_length, true, "array_delete :: index is not within the array bounds.\n",
                           &range))
        return;
    if (range.count <= 0) return;
    // Turns a backward range into its lowest cell. With 6 elements, index 4 and count -3, the
    // range covers 4, 3 and 2, so first = 4 - 3 + 1 = 2.
    int32_t first = range.step > 0 ? range.start : range.start - range.count + 1;
    int32_t n = std::min(range.count, arr->m_length - first);
    if (n <= 0) return;
    // The deleted cells are released before the tail moves over them. In the example, cells 2 to 4
    // are freed, cell 5 moves to 2, cells 3 to 5 are reset and the length becomes 3.
    for (int32_t i = first; i < first + n; ++i) FREE_RValue(&arr->m_Array[i]);
    const int32_t after = arr->m_length - (first + n);
    if (after > 0) {
        std::memmove(static_cast<void*>(&arr->m_Array[first]), &arr->m_Array[first + n],
                     static_cast<size_t>(after) * sizeof(RValue));
        // These slots may still hold the bits of cells that moved down. They are cleared without a
        // release, since the moved cells own those references.
        for (int32_t i = arr->m_length - n; i < arr->m_length; ++i) arr->m_Array[i] = RValue{};
    }
    arr->m_length -= n;
    GCArrayElementsMoved(arr);
}

// ---------------------------------------------------------------------------
// Sorting
// ---------------------------------------------------------------------------

int32_t cmp_ascending(const void* a, const void* b) {
    return ZZCompareVal(static_cast<const RValue*>(a), static_cast<const RValue*>(b), g_VQLMathEpsilon, false);
}

int32_t cmp_descending(const void* a, const void* b) {
    // Negating the answer keeps ties at 0, so equal elements stay in their original order in a
    // descending sort too, instead of being reversed.
    return -ZZCompareVal(static_cast<const RValue*>(a), static_cast<const RValue*>(b), g_VQLMathEpsilon, false);
}

int32_t cmp_userfunc(const void* a, const void* b) {
    if (g_pSortComparator == nullptr) return 0;
    // Taken once, before the call, because a nested sort inside the comparator changes the global
    // while it runs.
    SortComparator* const c = g_pSortComparator;
    RValue callArgs[2];
    // The script receives copies, so assigning to its arguments does not alter the cells being
    // merged. `release` drops them on a normal return and on the throw below.
    CopyIntoFresh(&callArgs[0], static_cast<const RValue*>(a));
    CopyIntoFresh(&callArgs[1], static_cast<const RValue*>(b));
    struct Release {
        RValue* v;
        ~Release() {
            ReleaseDying(&v[0]);
            ReleaseDying(&v[1]);
        }
    } release{callArgs};
    TempValue answer;
    if (c->call.Call(&answer.v, 2, callArgs) == 2) throw SortAbandoned{};
    // A number answer, the usual one, is read without the call.
    return KindOf(answer.v) == VALUE_REAL ? TruncToInt32Saturated(answer.v.val) : INT32_RValue(&answer.v);
}

void F_ArraySort(RValue&, CInstance* self, CInstance* other, int argc, RValue* args) {
    FixedArgs<2> fixed(args, argc);
    RValue* a = fixed.get();
    RefDynamicArrayOfRValue* arr = ZZGetArray(a, 0, true);
    if (arr == nullptr) return;
    // A bool selects a built-in order, true for ascending and false for descending. Anything else
    // has to resolve to a callable.
    if (a[1].kind == VALUE_BOOL) {
        const CompareFn cmp = ZZGetBool(a, 1) ? cmp_ascending : cmp_descending;
        const int32_t n = arr->m_length;
        if (n < 2 || arr->m_Array == nullptr) return;
        // The built-in comparisons run no script code, so the cells themselves are
        // sorted in a detached copy (no reference traffic) and written back.
        std::vector<RValue> cells(arr->m_Array, arr->m_Array + n);
        MergeSort(cells.data(), cells.size(), cmp);
        std::memcpy(static_cast<void*>(arr->m_Array), cells.data(), cells.size() * sizeof(RValue));
        GCArrayElementsMoved(arr);
        return;
    }
    RValue* callable = ZZGetMethod(a, 1, self, other);
    if (callable == nullptr) return;
    // A comparator runs script code that may change the array or throw. The sort
    // works on copies that hold their own references; the array changes only when
    // the sort has finished, and keeps all of its elements whatever the
    // comparator answers.
    OwnedCells owned;
    const int32_t n = arr->m_length;
    if (n < 2 || arr->m_Array == nullptr) return;
    owned.cells.reserve(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        RValue copy = UndefinedValue();
        COPY_RValue(&copy, &arr->m_Array[i]);
        owned.cells.push_back(copy);
    }
    {
        ComparatorEntry entry(AsObject(self), AsObject(other), callable);
        try {
            MergeSort(owned.cells.data(), owned.cells.size(), cmp_userfunc);
        } catch (const SortAbandoned&) {
            return;
        }
    }
    // The comparator may have replaced, shrunk or frozen the array, so the record is fetched and
    // checked afresh. If it can no longer be written, the sorted copies are simply released.
    arr = a[0].pRefArray;
    if (KindOf(a[0]) != VALUE_ARRAY || arr == nullptr || arr->m_Array == nullptr) return;
    if ((arr->m_flags & ARRAY_FLAG_IMMUTABLE) != 0) return;
    ContextScope context(static_cast<ZZObjectBase*>(arr->m_pHolder));
    // Only cells present both before and after the sort are written. If the comparator shrank the
    // array from 5 to 3, the first three sorted values are stored; if it grew, the added elements
    // stay where they are.
    const int32_t limit = std::min<int32_t>(arr->m_length, n);
    for (int32_t i = 0; i < limit; ++i) COPY_RValue(&arr->m_Array[i], &owned.cells[static_cast<size_t>(i)]);
}
