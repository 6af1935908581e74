// Argument readers of built-in functions, the result writers that make new
// values, the allocation wrappers and the nursery: per-frame memory for
// temporary texts and values that their users never free.
#pragma once

#include "core/builtin_function.h"
#include "core/ref_names.h"
#include "core/value.h"

#include <cstddef>
#include <cstdint>

struct RefDynamicArrayOfRValue;

// ---- argument readers ----
// Each reads args[index]. A kind the reader cannot take raises a script error
// naming the running built-in and the argument (counted from 1), and the reader
// then returns its fallback: 0, false, null, -1 or the empty text.
int32_t ZZGetInt32(RValue* args, int index);
uint32_t ZZGetUint32(RValue* args, int index);
int64_t ZZGetInt64(RValue* args, int index);
// Every kind the number readers take; ZZGetReal and ZZGetFloat read a real
// number in place and hand any other kind to these.
double ZZGetRealAny(RValue* args, int index);
float ZZGetFloatAny(RValue* args, int index);
inline double ZZGetReal(RValue* args, int index) {
    const RValue& v = args[index];
    return KindOf(v) == VALUE_REAL ? v.val : ZZGetRealAny(args, index);
}
inline float ZZGetFloat(RValue* args, int index) {
    const RValue& v = args[index];
    return KindOf(v) == VALUE_REAL ? static_cast<float>(v.val) : ZZGetFloatAny(args, index);
}
bool ZZGetBool(RValue* args, int index);
void* ZZGetPtr(RValue* args, int index);
int64_t ZZGetPtrOrInt(RValue* args, int index);
// A string's own text, or the text form of other kinds copied into the nursery.
const char* ZZGetString(RValue* args, int index);
ZZObjectBase* ZZGetStruct(RValue* args, int index);
// These two count arguments from 0 in their messages.
RefDynamicArrayOfRValue* ZZGetArray(RValue* args, int index, bool forWriting);

// ---- resource references ----
int32_t ZZGetRefIndex(RValue* args, int index, uint32_t type, bool quiet);
// The whole check of a reference against a table of count entries (an empty
// entry, where a table is given, is no reference). ZZGetRef takes a reference
// of the type to a live entry in place and hands anything else to it.
int32_t ZZGetRefAny(RValue* args, int index, uint32_t type, int32_t count, void* const* table, bool skipCheck,
                    bool quiet);
inline int32_t ZZGetRef(RValue* args, int index, uint32_t type, int32_t count, void* const* table, bool skipCheck,
                        bool quiet) {
    const RValue& v = args[index];
    if (KindOf(v) == VALUE_REF && RefTypeOf(v.v64) == type) {
        const int32_t i = RefIndexOf(v.v64);
        if (skipCheck || (i >= 0 && i < count && (table == nullptr || table[i] != nullptr))) return i;
    }
    return ZZGetRefAny(args, index, type, count, table, skipCheck, quiet);
}
int32_t ZZGetRef(RValue* args, int index, uint32_t type, bool (*isValid)(int32_t), bool skipCheck, bool quiet);
template <typename T>
inline int32_t ZZGetRef(RValue* args, int index, uint32_t type, int32_t count, T* const* table, bool skipCheck,
                        bool quiet) {
    return ZZGetRef(args, index, type, count, reinterpret_cast<void* const*>(table), skipCheck, quiet);
}

// Raises a script error when self is not an instance.
void ZZEnsureSelfInstance(CInstance* self);

// ---- result writers ----
// The value becomes a new plain struct / a new callable object. What it held
// before is not released and its flags are not touched.
void ZZSetInstance(RValue* value);
void ZZSetScriptRef(RValue* value);

// ---- allocation wrappers (memory manager; ZZAlloc does not clear) ----
void* ZZAlloc(size_t size);
void* ZZRealloc(void* block, size_t size);
void ZZFree(void* block);

// ---- nursery ----
// The base chunk, the cursor into the current chunk, the bytes left in it, the
// latest allocation, the size the next chunk is made with, and the overflow
// chunks made since the last reset (each links the previous one in its first 8
// bytes). Guarded by g_NurseryMutex ("NurseryMutex").
extern uint8_t* g_pStringNursery;
extern size_t g_nStringNurserySize;
extern uint8_t* g_pCurrStringNursery;
extern size_t g_nStringNurseryFree;
extern uint8_t* g_pStringNurseryLastAlloc;
extern size_t g_nStringNurseryTargetSize;
extern uint8_t* g_pStringNurseryTemp;
class Mutex;
extern Mutex* g_NurseryMutex;

// A block valid until the next NurseryReset; blocks are 8-byte aligned. Null
// only when the memory manager cannot serve the chunk.
void* NurseryAlloc(size_t size);
// Takes back the most recent allocation; anything else is ignored.
void NurseryFree(void* block);
// Makes the whole nursery free again; called once per frame.
void NurseryReset();
// Lets go of every nursery chunk and forgets the size it grew to, as before the
// first run.
void NurseryRelease();
