#include "vm/variable_access.h"

#include "core/array.h"
#include "core/gc.h"
#include "core/gc_containers.h"
#include "core/object.h"

int32_t g_hashToString = -1;

namespace {

// Reads the cell on behalf of the object asked about, with the cell's holder as
// the container of the read.
bool ReadCell(ZZObjectBase* asked, ZZObjectBase* holder, RValue* cell, int arrayIndex, RValue* result, bool flagA,
              bool flagB) {
    ZZObjectBase* saved = g_pGetRValueContainer;
    g_pGetRValueContainer = holder;
    struct Restore {
        ZZObjectBase* saved;
        ~Restore() { g_pGetRValueContainer = saved; }
    } restore{saved};
    return GET_RValue(result, cell, asked, arrayIndex, flagA, flagB);
}

}  // namespace

bool Variable_GetValue_Direct(ZZObjectBase* obj, int slot, int arrayIndex, RValue* result, bool flagA, bool flagB) {
    // Instance built-in variables (served by their getters) join here once the
    // built-in variable registry registers them.
    if (obj != nullptr) {
        if (RValue* cell = obj->InternalReadZZVar(slot))
            return ReadCell(obj, obj, cell, arrayIndex, result, flagA, flagB);
        // The prototype chain. Objects without a prototype would also look in the
        // statics of the running function, which needs the interpreter.
        for (ZZObjectBase* p = obj->m_prototype; p != nullptr; p = p->m_prototype) {
            if (RValue* cell = p->InternalReadZZVar(slot))
                return ReadCell(obj, p, cell, arrayIndex, result, flagA, flagB);
        }
        if (flagA) {
            RValue* cell = obj->InternalGetZZVar(slot);
            FREE_RValue(cell);
            RefDynamicArrayOfRValue* arr = ARRAY_RefAlloc();
            cell->pRefArray = arr;
            cell->kind = VALUE_ARRAY;
            DeterminePotentialRoot(obj, static_cast<ZZObjectBase*>(arr->m_pHolder));
            return ReadCell(obj, obj, cell, arrayIndex, result, flagA, flagB);
        }
    }
    result->kind = VALUE_UNSET;
    return false;
}
