/*
 * Turns the untyped values a script hands to a built-in function into C++ numbers, pointers,
 * texts, arrays and reference indices, and supplies short-lived memory for results. Each reader
 * switches on the value's kind, and mismatches are reported under the name of the function in
 * g_pFunction. Numeric strings are converted into a temporary value that goes through the same
 * reader again. Text forms of other kinds are copied into the nursery, a bump allocator whose
 * globals share one mutex. NurseryReset frees its overflow chunks and enlarges the base, so
 * nursery pointers must not be kept across it.
 */
#include "core/arguments.h"

#include "core/array.h"
#include "core/locks.h"
#include "core/memory_manager.h"
#include "core/object.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "core/value_convert.h"
#include "core/error.h"
#include "core/builtin_function.h"
#include "core/number_parse.h"
#include "core/variable_names.h"

#include <cmath>
#include <cstring>

// Read when a message is built, so it has to point at the running built-in before a reader is
// called; null yields "Unknown Function".
RFunction* g_pFunction = nullptr;

const char* GetFunctionName(const RFunction* entry) {
    return entry != nullptr && entry->name != nullptr ? entry->name : "Unknown Function";
}

namespace {

const char* RunningName() { return GetFunctionName(g_pFunction); }

bool IsInstanceObject(const ZZObjectBase* obj) {
    return obj != nullptr && obj->m_kind == OBJECT_KIND_INSTANCE;
}

int32_t InstanceIdOf(const ZZObjectBase* obj) { return g_pfnInstanceIdOf(obj); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Null when the value has no string object, so each user tests the result before looking at a
// character.
const char* StringText(const RValue* v) {
    return v->pRefString != nullptr ? v->pRefString->m_thing : nullptr;
}

// Strings the numeric readers convert: those whose first character is a digit.
bool StartsWithDigit(const RValue* v) {
    const char* t = StringText(v);
    return t != nullptr && IsDigit(t[0]);
}

// The float reader also takes a minus sign followed by a digit.
bool StartsWithDigitOrMinusDigit(const RValue* v) {
    const char* t = StringText(v);
    return t != nullptr && (IsDigit(t[0]) || (t[0] == '-' && IsDigit(t[1])));
}

// The index counts from 0 and the message from 1: index 0 is reported as argument 1.
void ReportType(int index, const RValue* v, const char* expecting) {
    ZZError("%s argument %d incorrect type (%s) expecting a %s", RunningName(), index + 1, KindName(v), expecting);
}

// A string converted to a number, held in a one-element argument array for the
// reader to read again; released when it goes.
struct ConvertedString {
    // int64Hex is passed on to the text conversion; only ZZGetInt64 sets it.
    ConvertedString(const RValue* source, bool int64Hex) {
        value.val = 0.0;
        value.flags = 0;
        value.kind = VALUE_REAL;
        JS_TextToNumber(&value, StringText(source), int64Hex);
    }
    // Runs after the nested reader has produced its plain number, so nothing returned depends on
    // the released value.
    ~ConvertedString() { FREE_RValue(&value); }
    // A copy would release the same value a second time.
    ConvertedString(const ConvertedString&) = delete;
    ConvertedString& operator=(const ConvertedString&) = delete;
    RValue value;
};

}  // namespace

// ---------------------------------------------------------------------------
// Numeric readers
// ---------------------------------------------------------------------------

int32_t ZZGetInt32(RValue* args, int index) {
    RValue* v = &args[index];
    switch (KindOf(*v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        // Goes through 64 bits and keeps the low 32, so large numbers wrap instead of stopping at
        // the int32 limit: 4294967297.0 gives 1 and 3000000000.0 gives -1294967296.
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(TruncToInt64Saturated(v->val))));
    case VALUE_STRING:
        // Text such as "-5" or " 5" fails this test and ends in the type error with result 0.
        if (StartsWithDigit(v)) {
            ConvertedString n(v, false);
            return ZZGetInt32(&n.value, 0);
        }
        break;
    case VALUE_OBJECT:
        // An instance stands for its id here; other objects, and null, are a type error.
        if (IsInstanceObject(v->pObj)) return InstanceIdOf(v->pObj);
        break;
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_REF:
        // An int64 gives only its 32-bit part, with no range check.
        return v->v32;
    default:
        break;
    }
    ReportType(index, v, "Number (ZZGI32)");
    return 0;
}

uint32_t ZZGetUint32(RValue* args, int index) {
    RValue* v = &args[index];
    switch (KindOf(*v)) {
    case VALUE_REAL:
    case VALUE_BOOL: {
        double d = v->val;
        // Negative numbers are converted as signed and then reinterpreted, so -1.0 becomes
        // 4294967295.
        if (d < 0) return static_cast<uint32_t>(TruncToInt32Saturated(d));
        // NaN fails the comparison above and the one below, and converting it to an unsigned
        // integer is undefined, so it needs its own test.
        if (std::isnan(d)) return 0;
        // The cast below is defined only when the truncated number fits in 32 bits; larger ones
        // stop at the maximum instead of wrapping as in ZZGetInt32.
        if (d >= 4294967295.0) return UINT32_MAX;
        return static_cast<uint32_t>(d);
    }
    case VALUE_STRING:
        if (StartsWithDigit(v)) {
            ConvertedString n(v, false);
            return ZZGetUint32(&n.value, 0);
        }
        break;
    case VALUE_OBJECT:
        if (IsInstanceObject(v->pObj)) return static_cast<uint32_t>(InstanceIdOf(v->pObj));
        break;
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_REF:
        return static_cast<uint32_t>(v->v32);
    default:
        break;
    }
    ReportType(index, v, "Number (ZZGU32)");
    return 0;
}

int64_t ZZGetInt64(RValue* args, int index) {
    RValue* v = &args[index];
    switch (KindOf(*v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return TruncToInt64Saturated(v->val);
    case VALUE_STRING:
        if (StartsWithDigit(v)) {
            ConvertedString n(v, true);
            return ZZGetInt64(&n.value, 0);
        }
        break;
    case VALUE_OBJECT:
        if (IsInstanceObject(v->pObj)) return InstanceIdOf(v->pObj);
        break;
    case VALUE_INT32:
    case VALUE_REF:
        return static_cast<int64_t>(v->v32);
    case VALUE_INT64:
        return v->v64;
    default:
        break;
    }
    ReportType(index, v, "Number");
    return 0;
}

double ZZGetRealAny(RValue* args, int index) {
    RValue* v = &args[index];
    switch (KindOf(*v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return v->val;
    case VALUE_STRING:
        if (StartsWithDigit(v)) {
            ConvertedString n(v, false);
            return ZZGetReal(&n.value, 0);
        }
        break;
    case VALUE_INT32:
    case VALUE_REF:
        return static_cast<double>(v->v32);
    case VALUE_INT64:
        // A double holds integers exactly only up to 2^53; larger ones are rounded.
        return static_cast<double>(v->v64);
    default:
        break;
    }
    ReportType(index, v, "Number (ZZGR)");
    return 0.0;
}

float ZZGetFloatAny(RValue* args, int index) {
    RValue* v = &args[index];
    switch (KindOf(*v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return static_cast<float>(v->val);
    case VALUE_STRING:
        // Wider than the test of the other numeric readers: "-5" is converted here, while "-x" and
        // "-" alone are still type errors.
        if (StartsWithDigitOrMinusDigit(v)) {
            ConvertedString n(v, false);
            return ZZGetFloat(&n.value, 0);
        }
        break;
    case VALUE_OBJECT:
        if (IsInstanceObject(v->pObj)) return static_cast<float>(InstanceIdOf(v->pObj));
        break;
    case VALUE_INT32:
    case VALUE_REF:
        return static_cast<float>(v->v32);
    case VALUE_INT64:
        return static_cast<float>(v->v64);
    default:
        break;
    }
    ReportType(index, v, "Number (ZZGF)");
    return 0.0f;
}

bool ZZGetBool(RValue* args, int index) {
    RValue* v = &args[index];
    switch (KindOf(*v)) {
    case VALUE_REAL:
        // The threshold is one half, not zero: 0.5 and all negative numbers are false, 0.6 is
        // true.
        return v->val > 0.5;
    case VALUE_BOOL:
        // Unlike a real, a boolean is true for any value other than zero, however small.
        return v->val != 0.0;
    case VALUE_PTR:
    case VALUE_OBJECT:
        return v->ptr != nullptr;
    case VALUE_UNDEFINED:
        return false;
    case VALUE_INT32:
    case VALUE_REF:
        // Only positive integers are true, so -1 reads as false.
        return v->v32 > 0;
    case VALUE_INT64:
        return v->v64 > 0;
    default:
        break;
    }
    ReportType(index, v, "Boolean (ZZGB)");
    return false;
}

void* ZZGetPtr(RValue* args, int index) {
    RValue* v = &args[index];
    if (KindOf(*v) == VALUE_PTR) return v->ptr;
    ReportType(index, v, "Pointer");
    return nullptr;
}

int64_t ZZGetPtrOrInt(RValue* args, int index) {
    RValue* v = &args[index];
    switch (KindOf(*v)) {
    case VALUE_REAL:
        return TruncToInt64Saturated(v->val);
    case VALUE_PTR:
    case VALUE_INT64:
        // A pointer is handed back as its bits in an integer, so a null pointer gives 0 while a
        // rejected kind gives -1.
        return v->v64;
    case VALUE_INT32:
    case VALUE_REF:
        return static_cast<int64_t>(v->v32);
    default:
        break;
    }
    ReportType(index, v, "Number or Pointer");
    return -1;
}

// ---------------------------------------------------------------------------
// Text, struct, array and method readers
// ---------------------------------------------------------------------------

const char* ZZGetString(RValue* args, int index) {
    RValue* v = &args[index];
    switch (KindOf(*v)) {
    case VALUE_STRING: {
        const char* t = StringText(v);
        // This pointer belongs to the string value and lasts no longer than it. No path of this
        // reader returns null, so callers can use the result without a test.
        return t != nullptr ? t : "";
    }
    case VALUE_REAL:
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_UNDEFINED:
    case VALUE_OBJECT:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF: {
        constexpr int kScratchSize = 16;
        char* start = static_cast<char*>(MemoryManager::Alloc(kScratchSize, __FILE__, __LINE__, false));
        if (start == nullptr) return "";
        // Follows the scratch buffer as it grows; frees it also when the text
        // form raises an error.
        struct Holder {
            char** p;
            ~Holder() { MemoryManager::Free(*p); }
        } holder{&start};
        start[0] = '\0';
        char* cursor = start;
        int capacity = kScratchSize;
        // All three are passed by address because the text may outgrow the 16 bytes: the buffer
        // can then move, and cursor, start and capacity must keep describing the same block.
        STRING_RValue(&cursor, &start, &capacity, v);
        char* copy = static_cast<char*>(NurseryAlloc(static_cast<size_t>(capacity)));
        if (copy == nullptr) return "";
        // The cursor stands on the terminating zero, hence the one extra byte: for "12.5" it is 4
        // past the start and 5 bytes are copied.
        std::memcpy(copy, start, static_cast<size_t>(cursor - start) + 1);
        return copy;
    }
    default:
        break;
    }
    ReportType(index, v, "String (ZZGS)");
    return "";
}

ZZObjectBase* ZZGetStruct(RValue* args, int index) {
    RValue* v = &args[index];
    if (v->kind == VALUE_OBJECT && v->pObj != nullptr) {
        if (!IsInstanceObject(v->pObj)) return v->pObj;
        ZZError("%s argument %d cannot be an instance", RunningName(), index + 1);
        return nullptr;
    }
    ZZError("%s argument %d incorrect type (%s) needs to be a struct", RunningName(), index + 1, KindName(v));
    return nullptr;
}

RefDynamicArrayOfRValue* ZZGetArray(RValue* args, int index, bool forWriting) {
    RValue* v = &args[index];
    if (KindOf(*v) != VALUE_ARRAY) {
        ZZError("%s :: argument %d is not an array", RunningName(), index);
        return nullptr;
    }
    RefDynamicArrayOfRValue* arr = v->pRefArray;
    if (arr != nullptr && forWriting && (arr->m_flags & ARRAY_FLAG_IMMUTABLE) != 0) {
        ZZError("%s :: argument %d cannot be an immutable array", RunningName(), index);
        return nullptr;
    }
    // An array value holding a null pointer comes back as null with no error raised, so null alone
    // does not prove that a message was given.
    return arr;
}

// ---------------------------------------------------------------------------
// Resource references
// ---------------------------------------------------------------------------

int32_t ZZGetRefIndex(RValue* args, int index, uint32_t type, bool quiet) {
    RValue* v = &args[index];
    switch (KindOf(*v)) {
    case VALUE_UNDEFINED:
    case VALUE_OBJECT:
        // Objects are turned away here because the default case would let ZZGetInt32 read an
        // instance as its id.
        if (!quiet)
            ZZError("%s argument %d incorrect type (%s) expecting a %s", RunningName(), index + 1, KindName(v),
                    RefName(type));
        return -1;
    case VALUE_REF: {
        // A reference packs type and index into one 64-bit value; the index counts only if the
        // type matches.
        const uint32_t refType = RefTypeOf(v->v64);
        if (refType == type) return RefIndexOf(v->v64);
        if (!quiet)
            ZZError("%s argument %d incorrect type (%s) expecting a %s", RunningName(), index + 1, RefName(refType),
                    RefName(type));
        return -1;
    }
    default:
        // Plain numbers are taken as an index with no type to check. The quiet flag has no effect
        // on this path: ZZGetInt32 still reports kinds it cannot read.
        return ZZGetInt32(args, index);
    }
}

int32_t ZZGetRefAny(RValue* args, int index, uint32_t type, int32_t count, void* const* table, bool skipCheck,
                    bool quiet) {
    int32_t i = ZZGetRefIndex(args, index, type, quiet);
    // The range test must come before the table is read, since i may be -1 from a failed read.
    // With a count of 3, indices 0 to 2 pass and 3 is reported. The quiet flag does not silence
    // this message; only skipCheck does.
    if (!skipCheck && (i < 0 || i >= count || (table != nullptr && table[i] == nullptr)))
        ZZError("%s argument %d invalid reference to (%s) - requested %d max is %d", RunningName(), index + 1,
                RefName(type), i, count);
    return i;
}

int32_t ZZGetRef(RValue* args, int index, uint32_t type, bool (*isValid)(int32_t), bool skipCheck, bool quiet) {
    int32_t i = ZZGetRefIndex(args, index, type, quiet);
    // The callback can receive -1 or any other number the script passed, so it must do its own
    // range check. A null callback means no check.
    if (isValid != nullptr && !skipCheck && !isValid(i))
        ZZError("%s argument %d invalid reference to (%s) - requested %d", RunningName(), index + 1, RefName(type),
                i);
    return i;
}

void ZZEnsureSelfInstance(CInstance* self) {
    // The cast relies on the object base lying at the very start of CInstance. A null self counts
    // as no instance and raises the error.
    auto* obj = reinterpret_cast<ZZObjectBase*>(self);
    if (!IsInstanceObject(obj)) ZZError("%s() must be called in an instance context", RunningName());
}

// ---------------------------------------------------------------------------
// Result writers
// ---------------------------------------------------------------------------

void ZZSetInstance(RValue* value) {
    value->pObj = ZZObjectBase::Alloc(static_cast<uint32_t>(g_nInstanceVariables), VALUE_UNSET, OBJECT_KIND_STRUCT);
    value->kind = VALUE_OBJECT;
}

void ZZSetScriptRef(RValue* value) {
    value->pObj = new CScriptRef(static_cast<uint32_t>(g_nInstanceVariables), VALUE_UNSET);
    // Set after the object exists, so an exception from its construction leaves the value as it
    // was.
    value->kind = VALUE_OBJECT;
}

// ---------------------------------------------------------------------------
// Allocation wrappers
// ---------------------------------------------------------------------------

void* ZZAlloc(size_t size) { return MemoryManager::Alloc(size, __FILE__, __LINE__, false); }

// The file and line passed on are those of this wrapper, not of its caller.
void* ZZRealloc(void* block, size_t size) { return MemoryManager::ReAlloc(block, size, __FILE__, __LINE__, false); }

void ZZFree(void* block) { MemoryManager::Free(block); }

// ---------------------------------------------------------------------------
// Nursery
// ---------------------------------------------------------------------------

uint8_t* g_pStringNursery = nullptr;
// Size of the base chunk alone; the target size runs ahead of it once an overflow chunk is made,
// until a reset brings them together.
size_t g_nStringNurserySize = 0;
uint8_t* g_pCurrStringNursery = nullptr;
// Counts from the cursor to the end of the current chunk, so the two must change together.
size_t g_nStringNurseryFree = 0;
uint8_t* g_pStringNurseryLastAlloc = nullptr;
size_t g_nStringNurseryTargetSize = 0;
uint8_t* g_pStringNurseryTemp = nullptr;
Mutex* g_NurseryMutex = nullptr;

namespace {

// Bytes at the front of an overflow chunk for the link. Being a multiple of the alignment, it
// leaves the usable part as aligned as the chunk itself.
constexpr size_t kOverflowLink = 8;
constexpr size_t kNurseryAlign = 8;

Mutex& NurseryMutex() {
    // Made once, on first use, by whichever thread gets here first.
    static Mutex* s_mutex = [] {
        g_NurseryMutex = new Mutex("NurseryMutex");
        return g_NurseryMutex;
    }();
    return *s_mutex;
}

size_t PaddingAt(const uint8_t* cursor) {
    // A cursor ending in 3 needs 8 - 3 = 5 bytes. The outer mask turns the 8 of an already aligned
    // cursor into 0.
    return (kNurseryAlign - (reinterpret_cast<uintptr_t>(cursor) & (kNurseryAlign - 1))) & (kNurseryAlign - 1);
}

}  // namespace

void* NurseryAlloc(size_t size) {
    MutexGuard lock(NurseryMutex());
    size_t pad = g_pCurrStringNursery != nullptr ? PaddingAt(g_pCurrStringNursery) : 0;
    // Subtracting only after the first test keeps the unsigned difference from wrapping, and size
    // + pad is never formed, so it cannot overflow. With 10 bytes free, size 8 and padding 5, 2 <
    // 5 asks for a new chunk.
    if (g_nStringNurseryFree < size || g_nStringNurseryFree - size < pad) {
        if (size > SIZE_MAX / 3) return nullptr;
        const size_t t = g_nStringNurseryTargetSize;
        const size_t grown = t > SIZE_MAX / 3 ? SIZE_MAX : t * 3 / 2;
        // Grows by half, or to one and a half times the request if that is not enough: a target of
        // 1000 becomes 1500 for a 100-byte request but 6000 for a 4000-byte one.
        const size_t target = grown >= size ? grown : size * 3 / 2;
        if (target > SIZE_MAX - kOverflowLink) return nullptr;
        auto* chunk = static_cast<uint8_t*>(MemoryManager::Alloc(target + kOverflowLink, __FILE__, __LINE__, false));
        if (chunk == nullptr) return nullptr;
        // Stored only once the chunk exists, so a failed request leaves the nursery state
        // unchanged.
        g_nStringNurseryTargetSize = target;
        // The old list head goes into the new chunk before the head moves; the other way round,
        // earlier chunks would be lost. What was left in the previous chunk stays unused until the
        // reset.
        std::memcpy(chunk, &g_pStringNurseryTemp, sizeof(uint8_t*));
        g_pStringNurseryTemp = chunk;
        g_pCurrStringNursery = chunk + kOverflowLink;
        g_nStringNurseryFree = target;
        // The padding was worked out for the old cursor and does not apply to the new chunk.
        pad = 0;
    }
    g_pCurrStringNursery += pad;
    g_nStringNurseryFree -= pad;
    uint8_t* block = g_pCurrStringNursery;
    g_pStringNurseryLastAlloc = block;
    g_pCurrStringNursery += size;
    g_nStringNurseryFree -= size;
    return block;
}

void NurseryFree(void* block) {
    MutexGuard lock(NurseryMutex());
    if (block == nullptr || block != g_pStringNurseryLastAlloc) return;
    auto* b = static_cast<uint8_t*>(block);
    // No size is stored per block: the latest one ends at the cursor, so the distance between them
    // is its length. Padding placed before it is not given back.
    g_nStringNurseryFree += static_cast<size_t>(g_pCurrStringNursery - b);
    g_pCurrStringNursery = b;
    // Only one step back is possible: a second free, or a free of the block before, is ignored
    // until another allocation is made.
    g_pStringNurseryLastAlloc = nullptr;
}

void NurseryRelease() {
    MutexGuard lock(NurseryMutex());
    while (g_pStringNurseryTemp != nullptr) {
        uint8_t* chunk = g_pStringNurseryTemp;
        // The link lies inside the chunk, so the next head must be read before the chunk is freed.
        std::memcpy(&g_pStringNurseryTemp, chunk, sizeof(uint8_t*));
        MemoryManager::Free(chunk);
    }
    if (g_pStringNursery != nullptr) MemoryManager::Free(g_pStringNursery);
    g_pStringNursery = nullptr;
    g_nStringNurserySize = 0;
    g_pCurrStringNursery = nullptr;
    g_nStringNurseryFree = 0;
    g_pStringNurseryLastAlloc = nullptr;
    g_nStringNurseryTargetSize = 0;
}

void NurseryReset() {
    MutexGuard lock(NurseryMutex());
    while (g_pStringNurseryTemp != nullptr) {
        uint8_t* chunk = g_pStringNurseryTemp;
        std::memcpy(&g_pStringNurseryTemp, chunk, sizeof(uint8_t*));
        MemoryManager::Free(chunk);
    }
    // The base takes the size of the newest overflow chunk, not the sum of all. A frame that
    // filled a base of 1000 and a chunk of 1500 leaves a base of 1500; the same load then
    // overflows once more, into 2250.
    if (g_nStringNurseryTargetSize != g_nStringNurserySize) {
        void* base = g_pStringNursery == nullptr
                         ? MemoryManager::Alloc(g_nStringNurseryTargetSize, __FILE__, __LINE__, false)
                         : MemoryManager::ReAlloc(g_pStringNursery, g_nStringNurseryTargetSize, __FILE__, __LINE__,
                                                  false);
        // On failure the old base and size stay in use, and since the sizes still differ the next
        // reset tries again.
        if (base != nullptr) {
            g_pStringNursery = static_cast<uint8_t*>(base);
            g_nStringNurserySize = g_nStringNurseryTargetSize;
        }
    }
    // Must follow the resize, which may have moved the base. Before any allocation the base is
    // null and the free count 0, so the first request makes an overflow chunk.
    g_pCurrStringNursery = g_pStringNursery;
    g_nStringNurseryFree = g_nStringNurserySize;
    g_pStringNurseryLastAlloc = nullptr;
}
