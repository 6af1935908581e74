/*
 * Converts script values into C++ numbers, bools, pointers and hash words, and writes their text
 * form into a growing buffer. The numeric conversions switch on the kind; one they cannot convert
 * raises an error and yields 0 or false. STRING_RValue is recursive: array elements come back
 * through it, and objects go through a toString hook. A sorted list of the containers being
 * written stops cycles, and a counter puts strings inside arrays in quotes; both are globals
 * shared by nested calls. StringBuffer_AppendRValue runs the same path into a scratch buffer and
 * adds the result to a text builder.
 */
#include "core/value_convert.h"

#include "core/arguments.h"
#include "core/array.h"
#include "core/console.h"
#include "core/digests.h"
#include "core/memory_manager.h"
#include "core/object.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "core/error.h"
#include "core/number_parse.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void** g_stringVisitedList = nullptr;
int32_t g_stringVisitedSize = 0;
int32_t g_stringVisitedCurrent = 0;
// Above 0 while array contents are written; strings then get quotes around them.
int32_t g_incQuotesSTRING_RValue = 0;
// While this hook is null, a non-null object adds no text.
bool (*g_pfnCallToString)(ZZObjectBase* obj, RValue* result) = nullptr;
const char* (*g_pfnResourceGetName)(int index, int type) = nullptr;
int (*g_pfnResourceGetTypeIndex)(const char* name, int* type) = nullptr;
int32_t g_stringCountStackPointer = 0;

namespace {

const char* StringTextOrNull(const RValue* v) {
    return v->pRefString != nullptr ? v->pRefString->m_thing : nullptr;
}

bool IsInstanceObject(const ZZObjectBase* obj) {
    return obj != nullptr && obj->m_kind == OBJECT_KIND_INSTANCE;
}

int32_t InstanceIdOf(const ZZObjectBase* obj) { return g_pfnInstanceIdOf(obj); }

}  // namespace

// ---------------------------------------------------------------------------
// Numeric, bool and pointer conversions
// ---------------------------------------------------------------------------

double REAL_RValue_Ex(const RValue* v) {
    // A bool keeps its payload as a double and so shares the branch of real. An instance converts
    // to its id; other objects, arrays, pointers and undefined raise an error.
    switch (KindOf(*v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return v->val;
    case VALUE_STRING: {
        const char* text = StringTextOrNull(v);
        if (text == nullptr) return 0.0;
        double d = 0.0;
        if (!tryParseDouble(text, &d)) ZZError("unable to convert string \"%s\" to number", text);
        return d;
    }
    case VALUE_OBJECT:
        if (IsInstanceObject(v->pObj)) return InstanceIdOf(v->pObj);
        ZZError("REAL argument incorrect type %s", KindName(v));
        return 0.0;
    case VALUE_INT32:
    case VALUE_REF:
        return static_cast<double>(v->v32);
    case VALUE_INT64:
        return static_cast<double>(v->v64);
    case VALUE_UNSET:
        ZZError("REAL argument is unset");
        return 0.0;
    default:
        ZZError("REAL argument incorrect type %s", KindName(v));
        return 0.0;
    }
}

// Unlike REAL_RValue_Ex this accepts a pointer value, giving the low 32 bits of the address:
// 0x100000010 gives 16.
int32_t INT32_RValue(const RValue* v) {
    switch (KindOf(*v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return TruncToInt32Saturated(v->val);
    case VALUE_STRING: {
        const char* text = StringTextOrNull(v);
        if (text == nullptr) return 0;
        int32_t i = 0;
        if (!tryParseInt32(text, &i)) ZZError("unable to convert string \"%s\" to integer", text);
        return i;
    }
    case VALUE_ARRAY:
        ZZError("I32 argument is array");
        return 0;
    case VALUE_PTR:
        return static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(v->ptr)));
    case VALUE_UNDEFINED:
        ZZError("I32 argument is undefined");
        return 0;
    case VALUE_OBJECT:
        if (IsInstanceObject(v->pObj)) return InstanceIdOf(v->pObj);
        ZZError("I32 argument incorrect type %d", static_cast<int>(KindOf(*v)));
        return 0;
    case VALUE_INT32:
    case VALUE_REF:
    case VALUE_INT64:
        // An int64 loses its upper half here instead of saturating: 4294967297, which is 2^32 + 1,
        // gives 1.
        return v->v32;
    case VALUE_UNSET:
        ZZError("I32 argument is unset");
        return 0;
    default:
        ZZError("I32 argument incorrect type %d", static_cast<int>(KindOf(*v)));
        return 0;
    }
}

// Keeps the full width of int64 and pointer values; int32 and ref values are sign-extended, so -1
// stays -1.
int64_t INT64_RValue(const RValue* v) {
    switch (KindOf(*v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        // Infinities saturate by their sign, NaN gives 0.
        return TruncToInt64Saturated(v->val);
    case VALUE_STRING: {
        const char* text = StringTextOrNull(v);
        if (text == nullptr) return 0;
        int64_t i = 0;
        if (!tryParseInt64(text, &i)) ZZError("unable to convert string \"%s\" to int64", text);
        return i;
    }
    case VALUE_ARRAY:
        ZZError("INT64 argument is array");
        return 0;
    case VALUE_PTR:
        return static_cast<int64_t>(reinterpret_cast<intptr_t>(v->ptr));
    case VALUE_UNDEFINED:
        ZZError("I64 argument is undefined");
        return 0;
    case VALUE_OBJECT:
        if (IsInstanceObject(v->pObj)) return InstanceIdOf(v->pObj);
        ZZError("I64 argument incorrect type %d", static_cast<int>(KindOf(*v)));
        return 0;
    case VALUE_INT32:
    case VALUE_REF:
        return static_cast<int64_t>(v->v32);
    case VALUE_INT64:
        return v->v64;
    case VALUE_UNSET:
        ZZError("I64 argument is unset");
        return 0;
    default:
        ZZError("I64 argument incorrect type %d", static_cast<int>(KindOf(*v)));
        return 0;
    }
}

bool BOOL_RValue(const RValue* v) {
    switch (KindOf(*v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        // A real counts as true above 0.5, so 0.5, -1 and NaN are false and 0.6 is true.
        return v->val > 0.5;
    case VALUE_STRING: {
        const char* text = StringTextOrNull(v);
        if (text == nullptr) return false;
        bool b = false;
        if (!tryParseBool(text, &b)) {
            ZZError("unable to convert string \"%s\" to bool", text);
            return false;
        }
        return b;
    }
    case VALUE_ARRAY:
        ZZError("bool argument is array");
        return false;
    case VALUE_PTR:
    case VALUE_OBJECT:
        return v->ptr != nullptr;
    // Undefined is false without an error, while the number conversions raise one for it.
    case VALUE_UNDEFINED:
        return false;
    case VALUE_INT32:
    case VALUE_REF:
        return v->v32 > 0;
    case VALUE_INT64:
        return v->v64 > 0;
    case VALUE_UNSET:
        ZZError("bool argument is unset");
        return false;
    default:
        ZZError("bool argument incorrect type %d", static_cast<int>(KindOf(*v)));
        return false;
    }
}

// An object gives its address here, whereas INT64_RValue turns an instance into its id.
intptr_t PTR_RValue(const RValue* v) {
    switch (KindOf(*v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return static_cast<intptr_t>(TruncToInt64Saturated(v->val));
    // Text is read as hexadecimal, so "10" gives 16; text without digits gives 0 and no error.
    case VALUE_STRING: {
        const char* text = StringTextOrNull(v);
        if (text == nullptr) return 0;
        // strtoll reads white space, a sign and a 0x prefix, and saturates.
        return static_cast<intptr_t>(std::strtoll(text, nullptr, 16));
    }
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_OBJECT:
        return reinterpret_cast<intptr_t>(v->ptr);
    case VALUE_UNDEFINED:
        ZZError("PTR argument is undefined");
        return 0;
    case VALUE_INT32:
    case VALUE_REF:
        return static_cast<intptr_t>(v->v32);
    case VALUE_INT64:
        return static_cast<intptr_t>(v->v64);
    case VALUE_UNSET:
        ZZError("PTR argument is unset");
        return 0;
    default:
        ZZError("PTR argument incorrect type %d", static_cast<int>(KindOf(*v)));
        return 0;
    }
}

// The kind is not mixed into the hash, so values of different kinds may collide: undefined and the
// int32 1 both give 1. Equal hashes therefore do not prove equal values.
uint64_t HASH_RValue64(const RValue* v) {
    switch (KindOf(*v)) {
    case VALUE_STRING:
        if (v->pRefString == nullptr) return 0;
        // Hashing the text rather than the address makes equal strings in separate records agree.
        return static_cast<uint64_t>(CalcCRC_string(v->pRefString->m_thing));
    case VALUE_UNDEFINED:
        return 1;
    case VALUE_INT32:
        // Sign extension makes an int32 agree with an equal int64: 5 gives 5 for both, while the
        // real 5.0 gives its bit pattern 0x4014000000000000.
        return static_cast<uint64_t>(static_cast<int64_t>(v->v32));
    case VALUE_UNSET:
        ZZError("HASH argument is unset");
        return static_cast<uint64_t>(v->v64);
    default:
        return static_cast<uint64_t>(v->v64);
    }
}

// ---------------------------------------------------------------------------
// Visited list
// ---------------------------------------------------------------------------

namespace {

// First position whose entry is greater than the pointer.
int32_t VisitedUpperBound(void* p) {
    // With entries 10, 20, 20, 30 and key 20 the result is 3, just after the equal ones. Addresses
    // are compared as integers, because the language leaves the order of unrelated pointers under
    // < unspecified.
    const uintptr_t key = reinterpret_cast<uintptr_t>(p);
    int32_t lo = 0;
    int32_t hi = g_stringVisitedCurrent;
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        if (reinterpret_cast<uintptr_t>(g_stringVisitedList[mid]) <= key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Position of the pointer, or -1.
int32_t VisitedFind(void* p) {
    // Among equal entries, whichever the halving meets first is returned. On an empty list hi
    // starts at -1 and the loop does not run.
    const uintptr_t key = reinterpret_cast<uintptr_t>(p);
    int32_t lo = 0;
    int32_t hi = g_stringVisitedCurrent - 1;
    while (lo <= hi) {
        int32_t mid = lo + (hi - lo) / 2;
        uintptr_t at = reinterpret_cast<uintptr_t>(g_stringVisitedList[mid]);
        if (at == key) return mid;
        if (at < key)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

}  // namespace

// Inserts the address at its sorted place and returns that place, which holds good until the next
// change to the list. When the list cannot grow it returns -1 and changes nothing.
int STRING_AddVisited(void* container) {
    if (g_stringVisitedCurrent >= g_stringVisitedSize) {
        // The size goes 0, 10, 15, 22: half as much again at each step once there are 10 entries.
        int32_t newSize = g_stringVisitedSize < 10 ? 10 : g_stringVisitedSize + g_stringVisitedSize / 2;
        void* grown = MemoryManager::ReAlloc(g_stringVisitedList, sizeof(void*) * static_cast<size_t>(newSize),
                                             __FILE__, __LINE__, false);
        if (grown == nullptr) return -1;
        g_stringVisitedList = static_cast<void**>(grown);
        g_stringVisitedSize = newSize;
    }
    int32_t pos = VisitedUpperBound(container);
    std::memmove(&g_stringVisitedList[pos + 1], &g_stringVisitedList[pos],
                 sizeof(void*) * static_cast<size_t>(g_stringVisitedCurrent - pos));
    g_stringVisitedList[pos] = container;
    ++g_stringVisitedCurrent;
    return pos;
}

// Searches for the address again because the position from STRING_AddVisited shifts when other
// entries come and go. One entry is removed, so an address added twice stays listed once.
void STRING_RemoveVisited(int /*unused*/, void* container) {
    int32_t pos = VisitedFind(container);
    if (pos < 0) {
        dbg_csol->Output("This should not happen\n");
        return;
    }
    std::memmove(&g_stringVisitedList[pos], &g_stringVisitedList[pos + 1],
                 sizeof(void*) * static_cast<size_t>(g_stringVisitedCurrent - pos - 1));
    --g_stringVisitedCurrent;
}

bool STRING_HasBeenVisited(void* container) { return VisitedFind(container) >= 0; }

// ---------------------------------------------------------------------------
// Text form
// ---------------------------------------------------------------------------

namespace {

// Makes room for n more bytes plus the NUL; false when the buffer cannot grow
// (the text is then left as it is).
bool EnsureRoom(char** cursor, char** start, int* capacity, size_t n) {
    // The offset is taken before the block can move, since cursor is rebuilt from it afterwards.
    // With capacity 256, offset 250 and n 10, needed is 261 and the new capacity is 512.
    size_t offset = (*start != nullptr) ? static_cast<size_t>(*cursor - *start) : 0;
    size_t cap = *capacity > 0 ? static_cast<size_t>(*capacity) : 0;
    size_t needed = offset + n + 1;
    if (*start != nullptr && needed <= cap) return true;
    if (needed >= static_cast<size_t>(INT_MAX)) return false;
    size_t newCap = cap * 2;
    if (newCap < needed + 1) newCap = needed + 1;
    if (newCap > static_cast<size_t>(INT_MAX)) newCap = static_cast<size_t>(INT_MAX);
    void* grown = (*start == nullptr) ? MemoryManager::Alloc(newCap, __FILE__, __LINE__, false)
                                      : MemoryManager::ReAlloc(*start, newCap, __FILE__, __LINE__, false);
    if (grown == nullptr) return false;
    *start = static_cast<char*>(grown);
    *cursor = *start + offset;
    *capacity = static_cast<int>(newCap);
    return true;
}

// Writes the whole run or, when room cannot be made, none of it. The bytes must not lie in the
// buffer itself, as growing may move it.
void AppendBytes(char** cursor, char** start, int* capacity, const char* bytes, size_t n) {
    if (!EnsureRoom(cursor, start, capacity, n)) return;
    std::memcpy(*cursor, bytes, n);
    *cursor += n;
    **cursor = '\0';
}

// Raises a counter for the life of the guard.
class CounterRaise {
public:
    explicit CounterRaise(int32_t& counter) : m_counter(counter) { ++m_counter; }
    ~CounterRaise() { --m_counter; }
    CounterRaise(const CounterRaise&) = delete;
    CounterRaise& operator=(const CounterRaise&) = delete;
private:
    int32_t& m_counter;
};

// Puts a counter back to its value at construction.
class CounterRestore {
public:
    // Needed where the body sets the counter to a value of its own, which a matching decrement
    // could not undo.
    explicit CounterRestore(int32_t& counter) : m_counter(counter), m_saved(counter) {}
    ~CounterRestore() { m_counter = m_saved; }
    CounterRestore(const CounterRestore&) = delete;
    CounterRestore& operator=(const CounterRestore&) = delete;
private:
    int32_t& m_counter;
    int32_t m_saved;
};

// Keeps a container on the visited list for the life of the guard.
class VisitedEntry {
public:
    // Construct it after the STRING_HasBeenVisited test, or the container would find itself and be
    // reported as recursive.
    explicit VisitedEntry(void* container) : m_container(container) { STRING_AddVisited(container); }
    ~VisitedEntry() { STRING_RemoveVisited(0, m_container); }
    VisitedEntry(const VisitedEntry&) = delete;
    VisitedEntry& operator=(const VisitedEntry&) = delete;
private:
    void* m_container;
};

// A scratch value that releases what it holds when it goes.
struct ScratchValue {
    explicit ScratchValue(uint32_t kind) {
        v.v64 = 0;
        v.flags = 0;
        v.kind = kind;
    }
    ~ScratchValue() {
        if (KindHoldsRef(v.kind)) FREE_RValue(&v);
    }
    ScratchValue(const ScratchValue&) = delete;
    ScratchValue& operator=(const ScratchValue&) = delete;
    RValue v;
};

void AppendNumber(char** cursor, char** start, int* capacity, double d) {
    // The %.2f fallback below would leave the spelling of NaN and infinity to the library, so both
    // are handled first.
    if (std::isnan(d)) {
        STRING_AppendText(cursor, start, capacity, "NaN");
        return;
    }
    if (std::isinf(d)) {
        STRING_AppendText(cursor, start, capacity, d < 0 ? "-inf" : "inf");
        return;
    }
    // Integral values inside the 64-bit range print as integers (so -0.0 gives 0).
    if (d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
        // The range test comes first because casting a double outside the range is undefined; the
        // upper bound is left out since 2^63 does not fit.
        long long asInt = static_cast<long long>(d);
        // 3.0 survives the round trip and prints as 3; 2.5 becomes 2, differs and prints as 2.50
        // below.
        if (static_cast<double>(asInt) == d) {
            char scratch[256];
            std::snprintf(scratch, sizeof scratch, "%lld", asInt);
            STRING_AppendText(cursor, start, capacity, scratch);
            return;
        }
    }
    // The largest double has 309 digits before the point, so sign, point, two decimals and NUL
    // fit.
    char scratch[512];
    std::snprintf(scratch, sizeof scratch, "%.2f", d);
    STRING_AppendText(cursor, start, capacity, scratch);
}

// An array of the number 1 and the string x gives [ 1,"x" ]. A null array gets the same warning
// text as a recursive one.
void AppendArray(char** cursor, char** start, int* capacity, const RValue* v) {
    CounterRaise quotes(g_incQuotesSTRING_RValue);
    RefDynamicArrayOfRValue* arr = v->pRefArray;
    if (arr == nullptr || STRING_HasBeenVisited(arr)) {
        STRING_AppendText(cursor, start, capacity, "\"Warning: recursive array found\"");
        return;
    }
    // The entry goes when this call ends, so an array that appears twice side by side is written
    // out both times; an array inside itself meets its own entry.
    VisitedEntry visit(arr);
    STRING_AppendText(cursor, start, capacity, "[ ");
    if (arr->m_Array != nullptr && arr->m_length >= 1) {
        // The length is read afresh for each element: a toString called while
        // an element is written may change the array.
        for (int32_t i = 0; i < arr->m_length; ++i) {
            if (i > 0) STRING_AppendText(cursor, start, capacity, ",");
            ScratchValue element(VALUE_UNDEFINED);
            // The read leaves the fields of v unchanged, which is what the cast relies on. With a
            // null self, reading a property element bound to no object raises an error.
            GET_RValue(&element.v, const_cast<RValue*>(v), nullptr, i, false, false);
            STRING_RValue(cursor, start, capacity, &element.v);
        }
    }
    STRING_AppendText(cursor, start, capacity, " ]");
}

void AppendObject(char** cursor, char** start, int* capacity, const RValue* v) {
    ZZObjectBase* obj = v->pObj;
    if (obj == nullptr) {
        STRING_AppendText(cursor, start, capacity, "null");
        return;
    }
    CounterRaise quotes(g_incQuotesSTRING_RValue);
    if (STRING_HasBeenVisited(obj)) {
        STRING_AppendText(cursor, start, capacity, "\"Warning: recursive struct found\"");
        return;
    }
    VisitedEntry visit(obj);
    // Text built inside toString starts without quotes, even when the object sits in an array.
    // Destruction runs in reverse, so the raised value is put back before quotes lowers it.
    CounterRestore restoreQuotes(g_incQuotesSTRING_RValue);
    g_incQuotesSTRING_RValue = 0;
    ScratchValue result(VALUE_UNSET);
    if (g_pfnCallToString == nullptr || !g_pfnCallToString(obj, &result.v)) return;
    if (KindOf(result.v) == VALUE_STRING) {
        const char* text = StringTextOrNull(&result.v);
        if (text != nullptr) STRING_AppendText(cursor, start, capacity, text);
    }
}

void AppendRef(char** cursor, char** start, int* capacity, const RValue* v) {
    const uint32_t type = RefTypeOf(v->v64);
    const int32_t index = RefIndexOf(v->v64);
    const char* assetName = nullptr;
    // A top byte of 1 marks the types whose names are looked up through the hook: 0x01000003 asks
    // for type 3. Other refs, and those without a name, print the index.
    if ((type >> 24) == 1 && index >= 0 && g_pfnResourceGetName != nullptr)
        assetName = g_pfnResourceGetName(index, static_cast<int>(type & 0xFFFFFF));
    char scratch[512];
    if (assetName != nullptr)
        std::snprintf(scratch, sizeof scratch, "ref %s %s", RefName(type), assetName);
    else
        std::snprintf(scratch, sizeof scratch, "ref %s %d", RefName(type), index);
    STRING_AppendText(cursor, start, capacity, scratch);
}

}  // namespace

void STRING_AppendText(char** cursor, char** start, int* capacity, const char* text) {
    if (text == nullptr) return;
    AppendBytes(cursor, start, capacity, text, std::strlen(text));
}

// Appends at the cursor. A null start is accepted and the first append allocates; since growth may
// move the block, the caller has to use cursor, start and capacity as they stand afterwards.
void STRING_RValue(char** cursor, char** start, int* capacity, const RValue* value) {
    CounterRaise depth(g_stringCountStackPointer);
    char scratch[256];
    switch (KindOf(*value)) {
    case VALUE_REAL:
        AppendNumber(cursor, start, capacity, value->val);
        break;
    case VALUE_STRING: {
        const char* text = StringTextOrNull(value);
        // A string value with no text adds nothing, not even quotes.
        if (text == nullptr) break;
        if (g_incQuotesSTRING_RValue != 0) STRING_AppendText(cursor, start, capacity, "\"");
        STRING_AppendText(cursor, start, capacity, text);
        if (g_incQuotesSTRING_RValue != 0) STRING_AppendText(cursor, start, capacity, "\"");
        break;
    }
    case VALUE_ARRAY:
        AppendArray(cursor, start, capacity, value);
        break;
    case VALUE_PTR:
        if (value->ptr == nullptr) {
            STRING_AppendText(cursor, start, capacity, "null");
        } else {
            std::snprintf(scratch, sizeof scratch, "%p", value->ptr);
            STRING_AppendText(cursor, start, capacity, scratch);
        }
        break;
    case VALUE_UNDEFINED:
        STRING_AppendText(cursor, start, capacity, "undefined");
        break;
    case VALUE_OBJECT:
        AppendObject(cursor, start, capacity, value);
        break;
    case VALUE_INT32:
        std::snprintf(scratch, sizeof scratch, "%d", value->v32);
        STRING_AppendText(cursor, start, capacity, scratch);
        break;
    case VALUE_INT64:
        std::snprintf(scratch, sizeof scratch, "%lld", static_cast<long long>(value->v64));
        STRING_AppendText(cursor, start, capacity, scratch);
        break;
    case VALUE_BOOL:
        STRING_AppendText(cursor, start, capacity, value->val != 0.0 ? "1" : "0");
        break;
    case VALUE_REF:
        AppendRef(cursor, start, capacity, value);
        break;
    case VALUE_UNSET:
        ZZError("STRING argument is unset");
        break;
    default:
        // vec3, vec4, vec44, accessor, null, iterator and unknown kinds: no text.
        break;
    }
}

// ---------------------------------------------------------------------------
// Text builder
// ---------------------------------------------------------------------------

CTextBuilder::~CTextBuilder() {
    if (m_pText != nullptr) ZZFree(m_pText);
    m_pText = nullptr;
    m_capacity = 0;
    m_length = 0;
}

namespace {

// Appends n bytes of text, growing the builder by half as it needs.
void BuilderAppend(CTextBuilder* b, const char* text, int64_t n) {
    // On an empty builder freeRoom is -1, which forces the first allocation. Appending 5 bytes
    // then gives 6 * 3 / 2 = 9 bytes of capacity; 5 more find 3 free and raise it to 13.
    const int64_t freeRoom = static_cast<int64_t>(b->m_capacity) - b->m_length - 1;
    if (freeRoom < n + 1) {
        int64_t base = b->m_capacity != 0 ? b->m_capacity : n + 1;
        int64_t newCap = base * 3 / 2;
        // Half as much again may still be too little: with capacity 9, length 5 and 20 new bytes,
        // 13 is short of 26, so 39 is taken.
        if (newCap < n + 1 + b->m_length) newCap = (n + 1 + b->m_length) * 3 / 2;
        // Here and on a failed allocation the builder keeps its old text and the new text is
        // dropped.
        if (newCap > INT32_MAX) return;
        char* grown = static_cast<char*>(ZZAlloc(static_cast<size_t>(newCap)));
        if (grown == nullptr) return;
        if (b->m_pText != nullptr) {
            std::memcpy(grown, b->m_pText, static_cast<size_t>(b->m_capacity));
            // The old block is freed before text is copied, so text must not point into the
            // builder.
            ZZFree(b->m_pText);
        }
        b->m_pText = grown;
        b->m_capacity = static_cast<int32_t>(newCap);
    }
    std::memcpy(b->m_pText + b->m_length, text, static_cast<size_t>(n));
    b->m_length += static_cast<int32_t>(n);
    b->m_pText[b->m_length] = '\0';
}

}  // namespace

// Returns the builder it was given, unchanged when no scratch buffer could be had.
CTextBuilder* StringBuffer_AppendRValue(CTextBuilder* builder, const RValue* value) {
    constexpr int kScratchSize = 256;
    char* start = static_cast<char*>(ZZAlloc(kScratchSize));
    if (start == nullptr) return builder;
    start[0] = '\0';
    char* cursor = start;
    int capacity = kScratchSize;
    // The scratch buffer may move while it grows; the holder follows it so that
    // it is freed also when a conversion raises an error.
    struct Holder {
        char** p;
        ~Holder() { ZZFree(*p); }
    } holder{&start};
    STRING_RValue(&cursor, &start, &capacity, value);
    BuilderAppend(builder, start, static_cast<int64_t>(cursor - start));
    return builder;
}
