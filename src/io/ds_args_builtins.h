// What the data-structure built-ins share: result writers, the handle check of
// each kind and the registration rows each family hands to the registry.
#pragma once

#include "core/arguments.h"
#include "core/builtin_args.h"
#include "core/builtin_results.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "core/value.h"
#include "io/ds_map.h"
#include "io/ds_tables.h"

#include <cstdint>

namespace ds_builtins {

inline void SetUndefined(RValue& r) { FREE_RValue(&r); }
using builtin_results::SetBoolean;
using builtin_results::SetReal;
inline void SetRef(RValue& r, uint32_t type, int32_t index) {
    FREE_RValue(&r);
    r.v64 = MakeRef(type, index);
    r.kind = VALUE_REF;
}
// A copy of a stored value with the ds markers dropped; undefined for null.
inline void SetUnmarkedCopy(RValue& r, const RValue* stored) {
    if (stored == nullptr) {
        FREE_RValue(&r);
        return;
    }
    RValue plain = *stored;
    plain.kind &= KIND_MASK;
    COPY_RValue(&r, &plain);
}
// Moves a value that the container gave up into the result.
inline void SetMoved(RValue& r, RValue& taken) {
    FREE_RValue(&r);
    r = taken;
}
// A text the container allocated, as a string result; the text is freed.
void SetText(RValue& r, char* text);

// The live container of a handle argument (reported when it is not one).
template <class T>
T* DsArg(RValue* args, int index, uint32_t type, const DSSlotArray<T>& table, int32_t count) {
    const int32_t i = ZZGetRef(args, index, type, count, table.m_pSlots, false, false);
    return DS_SlotAt(table, count, i);
}

// Legacy flag of the read built-ins: a third argument whose integer is above 0.
inline bool LegacyArg(int argc, RValue* args) { return argc > 2 && ZZGetInt32(args, 2) > 0; }

struct FunctionRow {
    const char* name;
    void (*handler)(RValue&, CInstance*, CInstance*, int, RValue*);
    int argc;
};

// The families, each in registration order.
extern const FunctionRow kStackFunctions[];
extern const int kStackFunctionCount;
extern const FunctionRow kQueueFunctions[];
extern const int kQueueFunctionCount;
extern const FunctionRow kListFunctions[];
extern const int kListFunctionCount;
extern const FunctionRow kMapFunctions[];
extern const int kMapFunctionCount;
extern const FunctionRow kPriorityFunctions[];
extern const int kPriorityFunctionCount;
extern const FunctionRow kGridFunctions[];
extern const int kGridFunctionCount;

}  // namespace ds_builtins
