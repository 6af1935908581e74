// Debug references: named storage places of the running game (a variable of an
// instance or struct, an element of an array, a member of a struct another
// reference holds, or an element chosen by yet another reference's value) that
// the debug views read every frame and write when the user edits them.
#pragma once

#include "core/dbg_refs.h"
#include "core/value.h"

#include <cstdint>

class CWeakRef;
class ZZObjectBase;

// The ref type of debug references in script values.
constexpr uint32_t kRefTypeDbgRef = 0x4000002u;

// A value released when it goes out of scope.
struct OverlayValue {
    RValue value{0.0, 0, VALUE_UNDEFINED};
    OverlayValue() = default;
    OverlayValue(const OverlayValue&) = delete;
    OverlayValue& operator=(const OverlayValue&) = delete;
    ~OverlayValue() { FREE_RValue(&value); }
};

struct DebugRef {
    DebugRef* parent = nullptr;
    DebugRef* indexRef = nullptr;
    CWeakRef* owner = nullptr;
    int32_t slot = -1;
    int32_t arrayIndex = ARRAY_INDEX_NO_INDEX;
    char* name = nullptr;
};

extern DebugRef** g_ppDbgRefs;
extern int32_t g_numDbgRefs;
// The slot count, g_capacityDbgRefs, lives with the handle checks (core/dbg_refs.h).

int32_t Debug_CreateRef(const char* name, ZZObjectBase* object, int32_t slot, int32_t arrayIndex);
int32_t Debug_CreateRefDBIndex(const char* name, ZZObjectBase* object, int32_t slot, int32_t indexRef);
int32_t Debug_CreateRef(int32_t parent, int32_t arrayIndex);
int32_t Debug_CreateRef(int32_t parent, int32_t slot, int32_t arrayIndex);
int32_t Debug_CreateRef2(int32_t parent, int32_t indexRef);

// The record of an index, or null.
DebugRef* Debug_GetRef(int32_t index);
// Reads the current value into out (which the caller frees); false when any
// read on the way fails or the owner is gone.
bool Debug_GetRefValue(DebugRef* ref, RValue* out);
bool Debug_SetRefValue(DebugRef* ref, RValue* value);

// Forgets every reference (run end).
void Debug_FreeRefs();
