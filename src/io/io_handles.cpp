/*
 * Answers whether a script handle names a live data structure, checking the kind of reference
 * first and then the slot. The early returns all leave the false result that is set up at the
 * start.
 */
#include "io/io_handles.h"

#include "core/builtin_args.h"
#include "core/ref_names.h"
#include "core/value_convert.h"
#include "io/ds_map.h"
#include "io/ds_tables.h"

int32_t g_BufferCount = 0;

namespace {

uint32_t DsRefType(int kind) {
    switch (kind) {
    case 1: return REFID_DS_MAP;
    case 2: return REFID_DS_LIST;
    case 3: return REFID_DS_STACK;
    case 4: return REFID_DS_QUEUE;
    case 5: return REFID_DS_GRID;
    case 6: return REFID_DS_PRIORITY;
    default: return 0;
    }
}


}  // namespace

void F_DsExists(RValue& result, CInstance* /*self*/, CInstance* /*other*/, int argc, RValue* args) {
    FixedArgs<2> fixed(args, argc);
    RValue* a = fixed.get();
    result.v64 = 0;
    result.val = 0.0;
    result.flags = 0;
    result.kind = VALUE_BOOL;
    if (KindOf(a[0]) == VALUE_UNDEFINED) return;
    const int kind = INT32_RValue(&a[1]);
    const uint32_t type = DsRefType(kind);
    if (type == 0) return;
    int32_t index = -1;
    if (KindOf(a[0]) == VALUE_REF) {
        // A list reference asked about as a map (kind 1) stops here, even when a map uses the same
        // index.
        if (RefTypeOf(a[0].v64) != type) return;
        index = RefIndexOf(a[0].v64);
    } else {
        // A plain number names the slot of its integer value.
        index = INT32_RValue(&a[0]);
    }
    if (index < 0) return;
    result.val = DS_SlotInUse(kind, index) ? 1.0 : 0.0;
}
