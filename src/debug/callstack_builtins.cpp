// debug_get_callstack: the chain of running code as an array of texts.
#include "debug/callstack_builtins.h"

#include "core/array.h"
#include "core/ref_string.h"
#include "core/value.h"
#include "core/value_convert.h"
#include "vm/call_stack_text.h"

#include <algorithm>
#include <string>

namespace {
constexpr int kDefaultEntries = 100;
}  // namespace

void F_VMGetCallStack(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    int max = kDefaultEntries;
    if (argc > 0 && args != nullptr) max = static_cast<int>(REAL_RValue_Ex(&args[0]));
    const int total = VM_CallStackDepth();
    // A negative request becomes 0 and yields just the closing 0. Asking for 3 of 10 entries gives
    // n = 3.
    const int n = std::max(0, std::min(max, total));

    RefDynamicArrayOfRValue* arr = ARRAY_RefAlloc();
    arr->m_Owner = g_CurrentArrayOwner;
    result.pRefArray = arr;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
    // n entries and a closing 0, every element the number 0 at first.
    RValue zero{};
    zero.kind = VALUE_REAL;
    // Writing index n first sizes the array in one step; the loop then fills 0 to n - 1.
    SET_RValue_Array(&result, &zero, nullptr, n);

    int index = 0;
    for (const VMCallStackEntry& entry : VM_CallStackEntries()) {
        // Both bounds matter: the second keeps a list longer than the reported depth from
        // overwriting the closing 0.
        if (index >= max || index >= total) break;
        std::string text = entry.name != nullptr ? entry.name : "<null>";
        if (entry.hasCode) text += ":" + std::to_string(entry.line);
        RValue value{};
        ZZCreateString(&value, text.c_str());
        SET_RValue_Array(&result, &value, nullptr, index);
        FREE_RValue(&value);
        ++index;
    }
}
