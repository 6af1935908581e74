// Value cells: the 16-byte cells that hold object variables, recycled through a
// free list in front of the cell pool. Cells never go back to the memory manager.
#include "core/gc.h"
#include "core/memory_manager.h"
#include "core/object.h"

RValue* g_pRValueFreeList = nullptr;
FreeCellCount numRValueFreeList;

// The link to the next free cell lives in the cell's first 8 bytes.
static inline RValue* NextFreeCell(RValue* cell) { return static_cast<RValue*>(cell->ptr); }

RValue* GetRValue() {
    RValue* cell = g_pRValueFreeList;
    if (cell != nullptr) {
        g_pRValueFreeList = NextFreeCell(cell);
        numRValueFreeList.AddMain(-1);
        return cell;
    }
    return static_cast<RValue*>(_rvalue.Alloc(false));
}

void FreeRValue(RValue* cell, GCContext* context) {
    if (cell == nullptr) return;
    if (context == nullptr) {
        cell->ptr = g_pRValueFreeList;
        g_pRValueFreeList = cell;
        numRValueFreeList.AddMain(1);
    } else {
        cell->ptr = context->m_pFreedCellsHead;
        context->m_pFreedCellsHead = cell;
        if (context->m_pFreedCellsTail == nullptr) context->m_pFreedCellsTail = cell;
        numRValueFreeList.collector.fetch_add(1, std::memory_order_relaxed);
    }
}

int64_t GetRValueFreeSize() {
    SLockGuard guard(_rvalue.m_lock);
    return (static_cast<int64_t>(_rvalue.m_freeCount) + numRValueFreeList.load()) * 16;
}
