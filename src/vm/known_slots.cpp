#include "vm/known_slots.h"

#include "core/object.h"
#include "core/value.h"
#include "core/value_convert.h"
#include "core/variable_names.h"
#include "vm/ops_fast.h"

#include <algorithm>

namespace {

// A slot found by name, valid for one numbering of the name table: the table's
// epoch and the name map it was found in. A name not found is not kept (it may
// be made later without a new epoch).
struct KnownSlot {
    const char* name;
    uint32_t epoch = 0;
    const void* table = nullptr;
    int32_t slot = -1;

    int32_t Get() {
        if (slot >= 0 && epoch == g_variableNamesEpoch && table == g_instanceVarLookup) [[likely]]
            return slot;
        slot = Code_Variable_Find_Slot_From_Name(nullptr, name);
        epoch = g_variableNamesEpoch;
        table = g_instanceVarLookup;
        return slot;
    }
};

KnownSlot s_length{"length"};

}  // namespace


int VMDeclaredLengthInVars(ZZObjectBase* fn, uint32_t* site) {
    const int32_t slot = s_length.Get();
    if (slot < 0) return 0;
    const RValue* cell = site != nullptr ? vmfast::SiteCell(fn, slot, *site) : fn->InternalReadZZVar(slot);
    if (cell == nullptr) return 0;
    const uint32_t kind = KindOf(*cell);
    if (kind != VALUE_REAL && kind != VALUE_INT32 && kind != VALUE_INT64 && kind != VALUE_BOOL) return 0;
    return std::max(0, kind == VALUE_REAL ? TruncToInt32Saturated(cell->val) : INT32_RValue(cell));
}
