/*
 * Holds the handle tables that turn a container's index into its object, with one slot array and
 * count per kind. DS_IssueSlot hands out the lowest empty slot and leaves it for the caller to
 * fill; lookups and counts treat a null slot as free. DS_FreeSequenceTables deletes the containers
 * and puts each table back to its starting state.
 */
#include "io/ds_tables.h"

#include "core/error.h"
#include "io/ds_grid.h"
#include "io/ds_list.h"
#include "io/ds_map.h"
#include "io/ds_priority.h"
#include "io/ds_stack_queue.h"

namespace Function_Data_Structures {
DSSlotArray<CDS_Stack> thestacks;
int32_t stacknumb = 0;
DSSlotArray<CDS_Queue> thequeues;
int32_t queuenumb = 0;
DSSlotArray<CDS_Priority> theprio;
int32_t prionumb = 0;
DSSlotArray<CDS_Grid> thegrids;
int32_t gridnumb = 0;
}  // namespace Function_Data_Structures

DSSlotArray<CDS_List> thelists;
int32_t listnumb = 0;

using namespace Function_Data_Structures;

int32_t DS_IssueSlot(void**& slots, int32_t& capacity, int32_t& count, int32_t& firstFree) {
    for (int32_t i = firstFree < 0 ? 0 : firstFree; i < count; ++i)
        if (slots[i] == nullptr) {
            // The slot stays null until the caller stores a container in it, so another call
            // before that returns the same index.
            firstFree = i;
            return i;
        }
    firstFree = count;
    if (count >= capacity) {
        // With 16 of 16 slots live, the array grows to 32, the new slots are nulled, and index 16
        // is issued with count at 17.
        const int32_t grown = count + 16;
        auto* fresh = static_cast<void**>(std::realloc(slots, static_cast<size_t>(grown) * sizeof(void*)));
        if (fresh == nullptr) {
            ZZErrorC("Out of memory growing a data structure table");
            return -1;
        }
        for (int32_t i = capacity; i < grown; ++i) fresh[i] = nullptr;
        slots = fresh;
        capacity = grown;
    }
    return count++;
}

CDS_Stack** GetTheStacks(int& count) {
    // The array can move when its table grows, so the pointer holds only until the next slot is
    // issued. Entries below count may be null.
    count = stacknumb;
    return thestacks.m_pSlots;
}
CDS_Queue** GetTheQueues(int& count) {
    count = queuenumb;
    return thequeues.m_pSlots;
}
CDS_Priority** GetThePriorityQueues(int& count) {
    count = prionumb;
    return theprio.m_pSlots;
}
CDS_Grid** GetTheGrids(int& count) {
    count = gridnumb;
    return thegrids.m_pSlots;
}

namespace {

template <class T>
int CountLive(T* const* slots, int32_t count, int& maxIndex, int& allocated) {
    // For slots live, null, live, null and count 4, the result is 2, maxIndex 2 and allocated 4.
    int live = 0;
    maxIndex = -1;
    allocated = count;
    for (int32_t i = 0; i < count; ++i)
        if (slots[i] != nullptr) {
            ++live;
            maxIndex = i;
        }
    return live;
}

template <class T>
void FreeTable(DSSlotArray<T>& table, int32_t& count) {
    for (int32_t i = 0; i < count; ++i) {
        T* c = table.m_pSlots[i];
        // Emptied before the delete, so that a lookup made while the destructor runs does not find
        // a half-destroyed container.
        table.m_pSlots[i] = nullptr;
        delete c;
    }
    std::free(table.m_pSlots);
    table.m_pSlots = nullptr;
    table.m_capacity = 0;
    table.m_firstFree = 0;
    count = 0;
}

}  // namespace

int CountDsStackEntries(int& maxIndex, int& allocated) {
    return CountLive(thestacks.m_pSlots, stacknumb, maxIndex, allocated);
}
int CountDsQueueEntries(int& maxIndex, int& allocated) {
    return CountLive(thequeues.m_pSlots, queuenumb, maxIndex, allocated);
}
int CountDsListEntries(int& maxIndex, int& allocated) {
    DS_AutoMutex lock;
    return CountLive(thelists.m_pSlots, listnumb, maxIndex, allocated);
}
int CountDsMapEntries(int& maxIndex, int& allocated) {
    DS_AutoMutex lock;
    return CountLive(themaps, mapnumb, maxIndex, allocated);
}
int CountDsPrioEntries(int& maxIndex, int& allocated) {
    return CountLive(theprio.m_pSlots, prionumb, maxIndex, allocated);
}
int CountDsGridEntries(int& maxIndex, int& allocated) {
    return CountLive(thegrids.m_pSlots, gridnumb, maxIndex, allocated);
}

// Maps live in a table of their own, so kind 1 goes to that table's check. An index outside the
// issued range counts as not in use.
bool DS_SlotInUse(int kind, int32_t index) {
    switch (kind) {
    case 1: return DsMap_Exists(index);
    case 2: {
        DS_AutoMutex lock;
        return DS_SlotAt(thelists, listnumb, index) != nullptr;
    }
    case 3: return DS_SlotAt(thestacks, stacknumb, index) != nullptr;
    case 4: return DS_SlotAt(thequeues, queuenumb, index) != nullptr;
    case 5: return DS_SlotAt(thegrids, gridnumb, index) != nullptr;
    case 6: return DS_SlotAt(theprio, prionumb, index) != nullptr;
    default: return false;
    }
}

void DS_FreeSequenceTables() {
    DS_AutoMutex lock;
    FreeTable(thelists, listnumb);
    FreeTable(thestacks, stacknumb);
    FreeTable(thequeues, queuenumb);
    FreeTable(theprio, prionumb);
    FreeTable(thegrids, gridnumb);
}
