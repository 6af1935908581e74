#include "vm/known_slots.h"

#include "core/variable_names.h"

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

int32_t VMSlotOfLength() { return s_length.Get(); }
