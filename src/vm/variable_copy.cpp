#include "vm/variable_copy.h"

#include "core/gc.h"
#include "core/object.h"

void InstanceCopyAllVariables(ZZObjectBase* destination, ZZObjectBase* source, int, RValueCellAllocator allocator) {
    if (destination == nullptr || source == nullptr || source->m_yyvarsMap == nullptr || allocator == nullptr) return;
    if (destination == source) return;
    if (destination->m_yyvarsMap == nullptr) destination->m_yyvarsMap = new CHashMap<int, RValue*>();

    // Popped only when it was pushed: with the collector off nothing is pushed.
    struct ContextScope {
        bool pushed;
        explicit ContextScope(ZZObjectBase* obj) : pushed(g_fGarbageCollection) {
            if (pushed) PushContextStack(obj);
        }
        ~ContextScope() {
            if (pushed) PopContextStack(1);
        }
    } scope(destination);
    for (auto& e : *source->m_yyvarsMap) {
        if (e.m_value == nullptr) continue;
        RValue* cell = allocator();
        cell->v64 = 0;
        cell->flags = 0;
        cell->kind = VALUE_UNDEFINED;
        COPY_RValue(cell, e.m_value);
        cell->flags = e.m_value->flags;

        if (RValue** old = destination->m_yyvarsMap->Find(e.m_key)) {
            if (*old != nullptr) {
                FREE_RValue(*old);
                FreeRValue(*old, nullptr);
            }
            destination->m_yyvarsMap->Delete(e.m_key);
        }
        destination->m_yyvarsMap->Insert(e.m_key, cell);
    }
}
