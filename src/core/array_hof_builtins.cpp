// The array built-ins that walk a range calling a function, rearrange a range,
// or combine whole arrays.
#include "core/array_hof_builtins.h"

#include "core/arguments.h"
#include "core/method_builtins.h"
#include "core/array.h"
#include "core/array_builtins.h"
#include "core/builtin_args.h"
#include "core/console.h"
#include "core/gc_mark.h"
#include "core/random.h"
#include "core/value_convert.h"
#include "io/value_compare.h"
#include "core/error.h"
#include "vm/method_calls.h"
#include "vm/ops_compare.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

ZZObjectBase* AsObject(CInstance* inst) { return reinterpret_cast<ZZObjectBase*>(inst); }

RValue Undefined() {
    RValue v{};
    v.kind = VALUE_UNDEFINED;
    return v;
}

void SetReal(RValue& r, double d) {
    r.val = d;
    r.flags = 0;
    r.kind = VALUE_REAL;
}

void SetBool(RValue& r, bool b) {
    r.val = b ? 1.0 : 0.0;
    r.flags = 0;
    r.kind = VALUE_BOOL;
}

// The result becomes a new empty array of the current owner.
void SetNewArray(RValue& result) {
    RefDynamicArrayOfRValue* arr = ARRAY_RefAlloc();
    arr->m_Owner = g_CurrentArrayOwner;
    result.pRefArray = arr;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
}

// The result's array holds `count` cells (one growth) that the walk then fills.
void ReserveResult(RValue& result, int32_t count) {
    if (count > 0) Array_GrowToIndex(result.pRefArray, count - 1, false);
}

// A value released when it goes out of scope.
struct TempValue {
    RValue v = Undefined();
    TempValue() = default;
    ~TempValue() { FREE_RValue(&v); }
    TempValue(const TempValue&) = delete;
    TempValue& operator=(const TempValue&) = delete;
};

// Copies of values held for a while (references taken), released together.
struct HeldValues {
    std::vector<RValue> cells;
    HeldValues() = default;
    ~HeldValues() {
        for (RValue& v : cells) FREE_RValue(&v);
    }
    HeldValues(const HeldValues&) = delete;
    HeldValues& operator=(const HeldValues&) = delete;
    void Add(const RValue* v) {
        RValue copy = Undefined();
        COPY_RValue(&copy, v);
        cells.push_back(copy);
    }
};

// The arguments of one callback call: `Copies` values copied first, then
// `Numbers` numbers that the walk writes. The copies are released after the
// call; the numbers hold nothing to release.
template <int Copies, int Numbers>
struct CallArgs {
    static constexpr int n = Copies + Numbers;
    RValue v[n];
    CallArgs() = default;
    ~CallArgs() {
        for (int i = 0; i < Copies; ++i) ReleaseDying(&v[i]);
    }
    CallArgs(const CallArgs&) = delete;
    CallArgs& operator=(const CallArgs&) = delete;
    // Argument i (a copy below Copies, a number from there on).
    void Copy(int i, const RValue* src) { CopyIntoFresh(&v[i], src); }
    void Number(int i, double d) { RValue_SetReal(v[i], d); }
};

// The cell at pos in the array the value holds, re-read from the storage at
// every call so that callbacks that grow or shrink the array are seen. Slots
// past the length but inside the storage read as the cleared cells they are;
// anything outside the storage is null.
RValue* CellAt(RValue* arrayValue, int32_t pos) {
    if (KindOf(*arrayValue) != VALUE_ARRAY) return nullptr;
    RefDynamicArrayOfRValue* arr = arrayValue->pRefArray;
    if (arr == nullptr || arr->m_Array == nullptr) return nullptr;
    // One unsigned comparison: a negative position reads as past any capacity.
    if (static_cast<uint32_t>(pos) >= static_cast<uint32_t>(arr->m_capacity)) return nullptr;
    return &arr->m_Array[pos];
}

// One walk over a range of argument 0. A member holds it by value, its address
// never taken, so that the loop keeps it in registers across the calls it makes.
struct Walk {
    RValue* array = nullptr;  // the argument holding the array
    RefDynamicArrayOfRValue* record = nullptr;
    ArrayRange range;

    int32_t Pos(int32_t k) const { return range.start + k * range.step; }
};

// Reads the array, the callable (argument 1) when the member takes one (`call`,
// made for self and other), and the range whose offset is argument rangeAt and
// length argument rangeAt + 1. Empty when the member must return with its
// preset result.
std::optional<Walk> BeginWalk(RValue* args, int argc, CInstance* self, CInstance* other,
                              std::optional<VMRepeatedCall>* call, bool forWriting, int rangeAt,
                              const char* warning) {
    Walk w;
    w.array = &args[0];
    w.record = ZZGetArray(args, 0, forWriting);
    if (w.record == nullptr) return std::nullopt;
    if (call != nullptr) {
        RValue* fn = ZZGetMethod(args, 1, self, other);
        if (fn == nullptr) return std::nullopt;
        call->emplace(AsObject(self), AsObject(other), fn);
    }
    const int32_t length = w.record->m_length;
    const double offset = argc > rangeAt ? ZZGetReal(args, rangeAt) : 0.0;
    const double count = argc > rangeAt + 1 ? ZZGetReal(args, rangeAt + 1) : static_cast<double>(length);
    ArrayRange range;
    if (!ArrayResolveRange(offset, count, length, false, warning, &range)) return std::nullopt;
    w.range = range;
    return w;
}

// kDone: the call returned and its answer is kept as it is (map, reduce, foreach);
// kFalse / kTrue: the answer read as a truth value (the members that test it).
enum class Answer { kFalse, kTrue, kDone, kStop };
enum class Use { kKeep, kTest };

// Calls the callable with the arguments; the answer replaces *answer. kStop
// when an exception is unwinding after the call.
template <int Copies, int Numbers>
Answer Run(VMRepeatedCall& call, CallArgs<Copies, Numbers>& callArgs, RValue* answer, Use use) {
    FREE_RValue(answer);
    if (call.Call(answer, callArgs.n, callArgs.v) == 2) return Answer::kStop;
    if (use == Use::kKeep) return Answer::kDone;
    return BOOL_RValue(answer) ? Answer::kTrue : Answer::kFalse;
}

// Calls the callable on element k of the walk (its value, its index).
Answer CallOnElement(const Walk& w, VMRepeatedCall& call, int32_t k, RValue* answer, Use use = Use::kTest) {
    const int32_t pos = w.Pos(k);
    RValue* cell = CellAt(w.array, pos);
    if (cell == nullptr) return Answer::kStop;
    CallArgs<1, 1> callArgs;
    callArgs.Copy(0, cell);
    callArgs.Number(1, pos);
    return Run(call, callArgs, answer, use);
}

bool Equal(const RValue* a, const RValue* b) { return ZZCompareVal(a, b, g_VQLMathEpsilon, false) == 0; }

// Searches the range for a value equal to args[1]; the walk position or -1.
int32_t FindEqual(RValue* args, int argc, const char* warning, bool* inRange) {
    FixedArgs<2> fixed(args, argc);
    const std::optional<Walk> w = BeginWalk(fixed.get(), argc, nullptr, nullptr, nullptr, false, 2, warning);
    *inRange = w.has_value();
    if (!*inRange) return -1;
    for (int32_t k = 0; k < w->range.count; ++k) {
        RValue* cell = CellAt(w->array, w->Pos(k));
        if (cell != nullptr && Equal(cell, &fixed.get()[1])) return w->Pos(k);
    }
    return -1;
}

// The run of a range as a block: its lowest index and size.
void RunOf(const ArrayRange& range, int32_t* first, int32_t* count) {
    *count = range.count;
    *first = range.step > 0 ? range.start : range.start + 1 - range.count;
}

// Exchanges raw cells of the block (no reference changes) max(8n, 1) times.
void ShuffleCells(RValue* cells, int32_t n) {
    if (n <= 0) return;
    const int64_t swaps = std::max<int64_t>(int64_t{8} * n, 1);
    for (int64_t s = 0; s < swaps; ++s) {
        const uint32_t i = ZZRandom(n);
        const uint32_t j = ZZRandom(n);
        std::swap(cells[i], cells[j]);
    }
}

// Reads argument i as an array for the combining members: false (after the
// reader's error) when it is not one; *out is null for an array with no record.
bool CombinedArg(RValue* args, int i, RefDynamicArrayOfRValue** out) {
    *out = nullptr;
    if (KindOf(args[i]) == VALUE_ARRAY && args[i].pRefArray == nullptr) return true;
    *out = ZZGetArray(args, i, false);
    return *out != nullptr;
}

int32_t LengthOf(const RefDynamicArrayOfRValue* arr) {
    return arr != nullptr && arr->m_Array != nullptr ? arr->m_length : 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// First, last, creation
// ---------------------------------------------------------------------------

void F_ArrayFirst(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = Undefined();
    FixedArgs<1> fixed(args, argc);
    RefDynamicArrayOfRValue* arr = ZZGetArray(fixed.get(), 0, false);
    if (LengthOf(arr) <= 0) return;
    COPY_RValue(&result, Array_GetEntry(arr, 0));
}

void F_ArrayLast(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = Undefined();
    FixedArgs<1> fixed(args, argc);
    RefDynamicArrayOfRValue* arr = ZZGetArray(fixed.get(), 0, false);
    if (LengthOf(arr) <= 0) return;
    COPY_RValue(&result, Array_GetEntry(arr, arr->m_length - 1));
}

void F_ArrayCreateExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    SetNewArray(result);
    if (argc < 1) return;
    FixedArgs<2> fixed(args, argc);
    RValue* a = fixed.get();
    RValue* fn = ZZGetMethod(a, 1, self, other);
    if (fn == nullptr) return;
    const int32_t size = ZZGetInt32(a, 0);
    if (size <= 0) return;
    RValue unset{};
    unset.kind = VALUE_UNSET;
    SET_RValue_Array(&result, &unset, nullptr, size - 1);
    VMRepeatedCall call(AsObject(self), AsObject(other), fn);
    for (int32_t i = 0; i < size; ++i) {
        CallArgs<0, 1> callArgs;
        callArgs.Number(0, i);
        TempValue answer;
        if (call.Call(&answer.v, 1, callArgs.v) == 2) return;
        SET_RValue_ArrayCell(&result, &answer.v, i);
    }
}

// ---------------------------------------------------------------------------
// Searching and testing
// ---------------------------------------------------------------------------

void F_ArrayFindIndex(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    SetReal(result, -1);
    FixedArgs<2> fixed(args, argc);
    std::optional<VMRepeatedCall> call;
    const std::optional<Walk> w =
        BeginWalk(fixed.get(), argc, self, other, &call, false, 2,
                  "array_find_index :: index is not within the array bounds.\n");
    if (!w) return;
    TempValue answer;
    for (int32_t k = 0; k < w->range.count; ++k) {
        const Answer a = CallOnElement(*w, *call, k, &answer.v);
        if (a == Answer::kStop) return;
        if (a == Answer::kTrue) {
            SetReal(result, w->Pos(k));
            return;
        }
    }
}

void F_ArrayGetIndex(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    bool inRange = false;
    const int32_t pos = FindEqual(args, argc, "array_get_index :: index is not within the array bounds.\n", &inRange);
    if (inRange) SetReal(result, pos);
}

void F_ArrayContains(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetBool(result, false);
    bool inRange = false;
    const int32_t pos = FindEqual(args, argc, "array_contains :: index is not within the array bounds.\n", &inRange);
    SetBool(result, inRange && pos >= 0);
}

void F_ArrayContainsExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetBool(result, false);
    FixedArgs<2> fixed(args, argc);
    RValue* a = fixed.get();
    RefDynamicArrayOfRValue* arr = ZZGetArray(a, 0, false);
    if (arr == nullptr) return;
    RefDynamicArrayOfRValue* values = ZZGetArray(a, 1, false);
    if (values == nullptr) return;
    if (LengthOf(values) == 0) {
        SetBool(result, true);
        return;
    }
    const bool requireAll = argc > 2 ? ZZGetBool(args, 2) : false;
    const std::optional<Walk> w =
        BeginWalk(a, argc, nullptr, nullptr, nullptr, false, 3,
                  "array_contains_ext :: index is not within the array bounds.\n");
    if (!w) return;
    auto inRange = [&](const RValue* value) {
        for (int32_t k = 0; k < w->range.count; ++k) {
            RValue* cell = CellAt(w->array, w->Pos(k));
            if (cell != nullptr && Equal(cell, value)) return true;
        }
        return false;
    };
    const int32_t n = LengthOf(values);
    for (int32_t j = 0; j < n; ++j) {
        const bool found = inRange(&values->m_Array[j]);
        if (!requireAll && found) {
            SetBool(result, true);
            return;
        }
        if (requireAll && !found) return;
    }
    SetBool(result, requireAll);
}

namespace {

// array_any and array_all: the walk ends at the first callback answer equal to
// `decisive`, which gives the result `decisive`; a full walk gives its opposite.
void AnyOrAll(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args, bool decisive,
              const char* boundsWarning) {
    SetBool(result, !decisive);
    FixedArgs<2> fixed(args, argc);
    std::optional<VMRepeatedCall> call;
    const std::optional<Walk> w = BeginWalk(fixed.get(), argc, self, other, &call, false, 2, boundsWarning);
    if (!w) return;
    const Answer stopAt = decisive ? Answer::kTrue : Answer::kFalse;
    TempValue answer;
    for (int32_t k = 0; k < w->range.count; ++k) {
        const Answer a = CallOnElement(*w, *call, k, &answer.v);
        if (a == Answer::kStop) return;
        if (a == stopAt) {
            SetBool(result, decisive);
            return;
        }
    }
}

}  // namespace

void F_ArrayAny(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    AnyOrAll(result, self, other, argc, args, true, "array_any :: index is not within the array bounds.\n");
}

void F_ArrayAll(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    AnyOrAll(result, self, other, argc, args, false, "array_all :: index is not within the array bounds.\n");
}

void F_ArrayForEach(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    result = Undefined();
    FixedArgs<2> fixed(args, argc);
    std::optional<VMRepeatedCall> call;
    const std::optional<Walk> w =
        BeginWalk(fixed.get(), argc, self, other, &call, false, 2,
                  "array_for_each :: index is not within the array bounds.\n");
    if (!w) return;
    TempValue answer;
    for (int32_t k = 0; k < w->range.count; ++k)
        if (CallOnElement(*w, *call, k, &answer.v, Use::kKeep) == Answer::kStop) return;
}

void F_ArrayReduce(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    result = Undefined();
    FixedArgs<2> fixed(args, argc);
    std::optional<VMRepeatedCall> call;
    const std::optional<Walk> w =
        BeginWalk(fixed.get(), argc, self, other, &call, false, 3,
                  "array_reduce :: index is not within the array bounds.\n");
    if (!w) return;
    TempValue acc;
    int32_t k = 0;
    if (argc >= 3) {
        COPY_RValue(&acc.v, &args[2]);
    } else {
        RValue* first = w->range.count > 0 ? CellAt(w->array, w->Pos(0)) : nullptr;
        if (first == nullptr) {
            ZZError("array_reduce :: called with both empty array and no initial value");
            return;
        }
        COPY_RValue(&acc.v, first);
        k = 1;
    }
    for (; k < w->range.count; ++k) {
        const int32_t pos = w->Pos(k);
        RValue* cell = CellAt(w->array, pos);
        if (cell == nullptr) break;
        CallArgs<2, 1> callArgs;
        callArgs.Copy(0, &acc.v);
        callArgs.Copy(1, cell);
        callArgs.Number(2, pos);
        if (Run(*call, callArgs, &acc.v, Use::kKeep) == Answer::kStop) return;
    }
    COPY_RValue(&result, &acc.v);
}

// ---------------------------------------------------------------------------
// Filtering, mapping, copying
// ---------------------------------------------------------------------------

namespace {

// A walk's result storage, taken at its full size at once and filled in order
// as the walk goes: the length takes in each cell as it is written. Unless the
// walk closes it, however the walk ends (the source shrank under it, the
// callable threw) the cells not reached read as the number 0 and the length is
// the full count, as when the storage was cleared first. Where the storage
// cannot be had at once, the result is reserved as any other and each write
// grows it on its own.
class InOrderResult {
public:
    InOrderResult(RValue& result, int32_t count)
        : m_result(&result), m_arr(result.pRefArray), m_count(count),
          m_inPlace(count > 0 && Array_ReserveUncleared(m_arr, count)) {
        if (!m_inPlace) [[unlikely]]
            ReserveResult(result, count);
    }
    ~InOrderResult() {
        if (!m_inPlace) [[unlikely]]
            return;
        // An answer not taken in (the walk stopped after its call, or the call
        // threw once it had written it) goes.
        if (m_pending != nullptr) [[unlikely]]
            FREE_RValue(m_pending);
        RValue* const cells = m_arr->m_Array;
        for (int32_t i = m_arr->m_length; i < m_count; ++i) cells[i] = RValue{};
        m_arr->m_length = m_count;
    }
    InOrderResult(const InOrderResult&) = delete;
    InOrderResult& operator=(const InOrderResult&) = delete;

    // Appends the value at index k (the length), as a write of it there would.
    void Append(RValue* value, int32_t k) {
        if (!m_inPlace) [[unlikely]] {
            SET_RValue_ArrayCell(m_result, value, k);
            return;
        }
        RValue* const dest = &m_arr->m_Array[k];
        if (PlainCell(value->kind)) [[likely]] {
            *dest = *value;
            m_arr->m_length = k + 1;
            return;
        }
        *dest = RValue{};
        m_arr->m_length = k + 1;
        SET_RValue_Array(m_result, value, nullptr, k);
    }

    // Whether the storage was taken at once: a walk that tests it before its
    // loop passes it to Receiver and Take (`kInPlace`), which then test nothing.
    bool InPlace() const { return m_inPlace; }

    // The place for the answer that becomes the value at index k (the length):
    // the result's own cell there, made undefined, when the storage was taken at
    // once; else `spare`, released. Take(k) then takes it in, as Append would.
    template <bool kInPlace = false>
    RValue* Receiver(int32_t k, RValue* spare) {
        if (!kInPlace && !m_inPlace) [[unlikely]] {
            FREE_RValue(spare);
            return spare;
        }
        // The cells past the length are not cleared: only overwritten.
        RValue* const at = &m_arr->m_Array[k];
        const uint64_t undefined[2] = {0, uint64_t{VALUE_UNDEFINED} << 32};
        std::memcpy(static_cast<void*>(at), undefined, sizeof undefined);  // one 16-byte store
        m_pending = at;
        return at;
    }
    template <bool kInPlace = false>
    void Take(RValue* at, int32_t k) {
        if (!kInPlace && !m_inPlace) [[unlikely]] {
            SET_RValue_ArrayCell(m_result, at, k);
            return;
        }
        m_pending = nullptr;
        if (PlainCell(at->kind)) [[likely]] {
            m_arr->m_length = k + 1;
            return;
        }
        // Written as any other value's write there: through a copy, the cell
        // cleared first, then the copy released.
        RValue value = *at;
        *at = RValue{};
        m_arr->m_length = k + 1;
        SET_RValue_Array(m_result, &value, nullptr, k);
        FREE_RValue(&value);
    }
    // Ends a walk that kept `kept` elements, fewer than it has storage for, as
    // cutting a cleared result to that length would: the cells past it undefined.
    void Close(int32_t kept) {
        if (!m_inPlace) [[unlikely]] {
            ResizeArray(m_arr, kept);
            return;
        }
        RValue undefined{};
        undefined.kind = VALUE_UNDEFINED;
        RValue* const cells = m_arr->m_Array;
        for (int32_t i = kept; i < m_count; ++i) cells[i] = undefined;
        m_count = kept;  // nothing left for the end to fill
    }

private:
    RValue* m_result;
    RefDynamicArrayOfRValue* m_arr;
    int32_t m_count;
    bool m_inPlace;
    RValue* m_pending = nullptr;  // the cell Receiver gave and Take has not taken in
};

}  // namespace

void F_ArrayFilter(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    SetNewArray(result);
    FixedArgs<2> fixed(args, argc);
    std::optional<VMRepeatedCall> call;
    const std::optional<Walk> w =
        BeginWalk(fixed.get(), argc, self, other, &call, false, 2,
                  "array_filter :: index is not within the array bounds.\n");
    if (!w) return;
    InOrderResult out(result, w->range.count);
    int32_t kept = 0;
    TempValue answer;
    for (int32_t k = 0; k < w->range.count; ++k) {
        const Answer a = CallOnElement(*w, *call, k, &answer.v);
        if (a == Answer::kStop) return;
        if (a != Answer::kTrue) continue;
        RValue* cell = CellAt(w->array, w->Pos(k));
        if (cell == nullptr) continue;
        out.Append(cell, kept++);
    }
    out.Close(kept);
}

void F_ArrayFilterExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    SetReal(result, 0);
    FixedArgs<2> fixed(args, argc);
    std::optional<VMRepeatedCall> call;
    const std::optional<Walk> w =
        BeginWalk(fixed.get(), argc, self, other, &call, true, 2,
                  "array_filter_ext :: index is not within the array bounds.\n");
    if (!w) return;
    int32_t kept = 0;
    TempValue answer;
    for (int32_t k = 0; k < w->range.count; ++k) {
        const Answer a = CallOnElement(*w, *call, k, &answer.v);
        if (a == Answer::kStop) return;
        if (a != Answer::kTrue) continue;
        RValue* cell = CellAt(w->array, w->Pos(k));
        if (cell == nullptr) continue;
        TempValue element;  // the target cell may be the source cell
        COPY_RValue(&element.v, cell);
        SET_RValue_Array(w->array, &element.v, nullptr, w->Pos(kept));
        ++kept;
        SetReal(result, kept);
    }
}

void F_ArrayMap(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    SetNewArray(result);
    if (argc < 2) {
        ZZError("array_map : requires at least 2 arguments");
        return;
    }
    std::optional<VMRepeatedCall> call;
    const std::optional<Walk> w =
        BeginWalk(args, argc, self, other, &call, false, 2, "array_map :: index is not within the array bounds.\n");
    if (!w) return;
    InOrderResult out(result, w->range.count);
    // Each answer is written where it goes in the result; whether that is the
    // result's own storage is known for the whole walk, and tested once.
    TempValue spare;
    RValue* const arrayValue = w->array;
    const int32_t count = w->range.count;
    const int32_t step = w->range.step;
    const int32_t start = w->range.start;
    const auto mapEach = [&, arrayValue, count, step, start]<bool kInPlace>() {
        int32_t pos = start;
        for (int32_t k = 0; k < count; ++k, pos += step) {
            RValue* const cell = CellAt(arrayValue, pos);
            if (cell == nullptr) return;
            RValue* const at = out.template Receiver<kInPlace>(k, &spare.v);
            {
                CallArgs<1, 1> callArgs;
                callArgs.Copy(0, cell);
                callArgs.Number(1, pos);
                if (call->Call(at, callArgs.n, callArgs.v) == 2) [[unlikely]]
                    return;
            }
            out.template Take<kInPlace>(at, k);
        }
    };
    if (out.InPlace()) [[likely]]
        mapEach.template operator()<true>();
    else
        mapEach.template operator()<false>();
}

void F_ArrayMapExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    SetReal(result, 0);
    FixedArgs<2> fixed(args, argc);
    std::optional<VMRepeatedCall> call;
    const std::optional<Walk> w =
        BeginWalk(fixed.get(), argc, self, other, &call, true, 2,
                  "array_map_ext :: index is not within the array bounds.\n");
    if (!w) return;
    TempValue answer;
    for (int32_t k = 0; k < w->range.count; ++k) {
        if (CallOnElement(*w, *call, k, &answer.v, Use::kKeep) == Answer::kStop) return;
        SET_RValue_Array(w->array, &answer.v, nullptr, w->Pos(k));
    }
    SetReal(result, w->range.count);
}

void F_ArrayCopyWhile(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    SetNewArray(result);
    FixedArgs<2> fixed(args, argc);
    std::optional<VMRepeatedCall> call;
    const std::optional<Walk> w =
        BeginWalk(fixed.get(), argc, self, other, &call, false, 2,
                  "array_copy_while :: index is not within the array bounds.\n");
    if (!w) return;
    InOrderResult out(result, w->range.count);
    int32_t copied = 0;
    TempValue answer;
    for (int32_t k = 0; k < w->range.count; ++k) {
        const Answer a = CallOnElement(*w, *call, k, &answer.v);
        if (a == Answer::kStop) return;
        if (a == Answer::kFalse) break;
        RValue* cell = CellAt(w->array, w->Pos(k));
        if (cell == nullptr) break;
        out.Append(cell, copied++);
    }
    out.Close(copied);
}

// ---------------------------------------------------------------------------
// Unique, reverse, shuffle
// ---------------------------------------------------------------------------

void F_ArrayUnique(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetNewArray(result);
    FixedArgs<1> fixed(args, argc);
    const std::optional<Walk> w =
        BeginWalk(fixed.get(), argc, nullptr, nullptr, nullptr, false, 1,
                  "array_unique :: index is not within the array bounds.\n");
    if (!w) return;
    ReserveResult(result, w->range.count);
    std::unordered_set<uint64_t> seen;
    int32_t appended = 0;
    for (int32_t k = 0; k < w->range.count; ++k) {
        RValue* cell = CellAt(w->array, w->Pos(k));
        if (cell == nullptr || !seen.insert(HASH_RValue64(cell)).second) continue;
        SET_RValue_Array(&result, cell, nullptr, appended++);
    }
    ResizeArray(result.pRefArray, appended);
}

void F_ArrayUniqueExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, 0);
    FixedArgs<1> fixed(args, argc);
    const std::optional<Walk> w =
        BeginWalk(fixed.get(), argc, nullptr, nullptr, nullptr, true, 1,
                  "array_unique_ext :: index is not within the array bounds.\n");
    if (!w) return;
    std::unordered_set<uint64_t> seen;
    HeldValues distinct;
    for (int32_t k = 0; k < w->range.count; ++k) {
        RValue* cell = CellAt(w->array, w->Pos(k));
        if (cell != nullptr && seen.insert(HASH_RValue64(cell)).second) distinct.Add(cell);
    }
    const auto n = static_cast<int32_t>(distinct.cells.size());
    for (int32_t k = 0; k < n; ++k) SET_RValue_Array(w->array, &distinct.cells[k], nullptr, w->Pos(k));
    SetReal(result, n);
}

void F_ArrayReverse(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetNewArray(result);
    FixedArgs<1> fixed(args, argc);
    const std::optional<Walk> w =
        BeginWalk(fixed.get(), argc, nullptr, nullptr, nullptr, false, 1,
                  "array_reverse :: index is not within the array bounds.\n");
    if (!w) return;
    const int32_t n = w->range.count;
    ReserveResult(result, n);
    for (int32_t k = 0; k < n; ++k) {
        RValue* cell = CellAt(w->array, w->Pos(k));
        if (cell != nullptr) SET_RValue_Array(&result, cell, nullptr, n - 1 - k);
    }
}

void F_ArrayReverseExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, 0);
    FixedArgs<1> fixed(args, argc);
    const std::optional<Walk> w =
        BeginWalk(fixed.get(), argc, nullptr, nullptr, nullptr, true, 1,
                  "array_reverse_ext :: index is not within the array bounds.\n");
    if (!w) return;
    const int32_t n = w->range.count;
    for (int32_t k = 0; k < n / 2; ++k) {
        RValue* a = CellAt(w->array, w->Pos(k));
        RValue* b = CellAt(w->array, w->Pos(n - 1 - k));
        if (a != nullptr && b != nullptr) std::swap(*a, *b);
    }
    GCArrayElementsMoved(w->record);
    SetReal(result, n);
}

void F_ArrayShuffle(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> fixed(args, argc);
    const std::optional<Walk> w =
        BeginWalk(fixed.get(), argc, nullptr, nullptr, nullptr, false, 1,
                  "array_shuffle :: index is not within the array bounds.\n");
    if (!w) return;
    int32_t first = 0;
    int32_t count = 0;
    RunOf(w->range, &first, &count);
    // The copy gives back one share of the source; take it first so that the
    // source keeps the shares its holders have.
    if (g_fCopyOnWriteEnabled == 1) ++w->record->m_refCount;
    RefDynamicArrayOfRValue* copy = CopyRefArrayAndUnref(w->record, g_CurrentArrayOwner, first, count);
    result.pRefArray = copy;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
    if (copy->m_Array != nullptr) ShuffleCells(copy->m_Array, copy->m_length);
}

void F_ArrayShuffleExt(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> fixed(args, argc);
    const std::optional<Walk> w =
        BeginWalk(fixed.get(), argc, nullptr, nullptr, nullptr, true, 1,
                  "array_shuffle_ext :: index is not within the array bounds.\n");
    if (!w) return;
    int32_t first = 0;
    int32_t count = 0;
    RunOf(w->range, &first, &count);
    if (count <= 0 || w->record->m_Array == nullptr || first < 0 || first + count > w->record->m_length) return;
    ShuffleCells(&w->record->m_Array[first], count);
    GCArrayElementsMoved(w->record);
}

// ---------------------------------------------------------------------------
// Combining arrays
// ---------------------------------------------------------------------------

void F_ArrayConcat(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 2) {
        ZZError("array_concat :: needs at least 2 arguments to operate on");
        return;
    }
    SetNewArray(result);
    std::vector<RefDynamicArrayOfRValue*> arrays(static_cast<size_t>(argc));
    int64_t total = 0;
    for (int i = 0; i < argc; ++i) {
        if (!CombinedArg(args, i, &arrays[i])) return;
        total += LengthOf(arrays[i]);
    }
    if (total > INT32_MAX - 1) {
        ZZError("Memory allocation failed: Attempting to allocate %llu bytes\n",
                static_cast<unsigned long long>(total) * sizeof(RValue));
        return;
    }
    auto at = static_cast<int32_t>(total);
    for (int i = argc - 1; i >= 0; --i)
        for (int32_t j = LengthOf(arrays[i]) - 1; j >= 0; --j)
            SET_RValue_Array(&result, &arrays[i]->m_Array[j], nullptr, --at);
}

void F_ArrayUnion(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 2) {
        ZZError("array_union :: needs at least 2 arguments to operate on");
        return;
    }
    SetNewArray(result);
    std::unordered_set<uint64_t> seen;
    std::vector<const RValue*> collected;
    for (int i = 0; i < argc; ++i) {
        RefDynamicArrayOfRValue* arr = nullptr;
        if (!CombinedArg(args, i, &arr)) return;
        for (int32_t j = 0; j < LengthOf(arr); ++j)
            if (seen.insert(HASH_RValue64(&arr->m_Array[j])).second) collected.push_back(&arr->m_Array[j]);
    }
    const auto n = static_cast<int32_t>(collected.size());
    ReserveResult(result, n);
    for (int32_t k = 0; k < n; ++k) SET_RValue_Array(&result, const_cast<RValue*>(collected[k]), nullptr, k);
}

void F_ArrayIntersection(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 2) {
        ZZError("array_intersection :: needs at least 2 arguments to operate on");
        return;
    }
    SetNewArray(result);
    std::unordered_map<uint64_t, int32_t> level;
    for (int i = 1; i < argc; ++i) {
        RefDynamicArrayOfRValue* arr = nullptr;
        if (!CombinedArg(args, i, &arr)) return;
        for (int32_t j = 0; j < LengthOf(arr); ++j) {
            const uint64_t h = HASH_RValue64(&arr->m_Array[j]);
            if (i == 1) {
                level[h] = 1;
                continue;
            }
            auto it = level.find(h);
            if (it != level.end() && it->second == i - 1) it->second = i;
        }
    }
    RefDynamicArrayOfRValue* first = nullptr;
    if (!CombinedArg(args, 0, &first)) return;
    int32_t appended = 0;
    for (int32_t j = 0; j < LengthOf(first); ++j) {
        auto it = level.find(HASH_RValue64(&first->m_Array[j]));
        if (it == level.end() || it->second != argc - 1) continue;
        SET_RValue_Array(&result, &first->m_Array[j], nullptr, appended++);
        it->second = -1;
    }
}
