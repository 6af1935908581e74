// The handle tables of the list, stack, queue, priority and grid containers
// (the map table lives with the map): slot arrays that grow 16 at a time, never
// shrink, and give the lowest free slot to the next container of their kind.
#pragma once

#include <cstdint>
#include <cstdlib>

class CDS_List;
class CDS_Stack;
class CDS_Queue;
class CDS_Priority;
class CDS_Grid;

template <class T>
struct DSSlotArray {
    int32_t m_capacity = 0;
    T** m_pSlots = nullptr;
    // Every slot below this one is live, so the search for a free one starts
    // here; emptying a slot lowers it (DS_EmptySlot).
    int32_t m_firstFree = 0;
};

// The lowest free slot below count, else count (the array grown by 16 when full,
// count raised by one). Raises a script error when the array cannot grow.
// firstFree: every slot below it is live; it moves to the slot found.
int32_t DS_IssueSlot(void**& slots, int32_t& capacity, int32_t& count, int32_t& firstFree);
template <class T>
int32_t DS_IssueSlot(DSSlotArray<T>& table, int32_t& count) {
    void** slots = reinterpret_cast<void**>(table.m_pSlots);
    const int32_t index = DS_IssueSlot(slots, table.m_capacity, count, table.m_firstFree);
    table.m_pSlots = reinterpret_cast<T**>(slots);
    return index;
}
// Empties a slot (the container is the caller's to delete).
template <class T>
void DS_EmptySlot(DSSlotArray<T>& table, int32_t index) {
    table.m_pSlots[index] = nullptr;
    if (index < table.m_firstFree) table.m_firstFree = index;
}
// The live container of a slot, or null.
template <class T>
T* DS_SlotAt(const DSSlotArray<T>& table, int32_t count, int32_t index) {
    return index >= 0 && index < count ? table.m_pSlots[index] : nullptr;
}

namespace Function_Data_Structures {
extern DSSlotArray<CDS_Stack> thestacks;
extern int32_t stacknumb;
extern DSSlotArray<CDS_Queue> thequeues;
extern int32_t queuenumb;
extern DSSlotArray<CDS_Priority> theprio;
extern int32_t prionumb;
extern DSSlotArray<CDS_Grid> thegrids;
extern int32_t gridnumb;
}  // namespace Function_Data_Structures

extern DSSlotArray<CDS_List> thelists;
extern int32_t listnumb;

// The slot arrays and their counts, for code that walks a whole table.
CDS_Stack** GetTheStacks(int& count);
CDS_Queue** GetTheQueues(int& count);
CDS_Priority** GetThePriorityQueues(int& count);
CDS_Grid** GetTheGrids(int& count);

// Live slots of a kind; maxIndex is the highest live index (-1 when none) and
// allocated the count of slots issued.
int CountDsStackEntries(int& maxIndex, int& allocated);
int CountDsQueueEntries(int& maxIndex, int& allocated);
int CountDsListEntries(int& maxIndex, int& allocated);
int CountDsMapEntries(int& maxIndex, int& allocated);
int CountDsPrioEntries(int& maxIndex, int& allocated);
int CountDsGridEntries(int& maxIndex, int& allocated);

// Whether slot index of the kind (1 map, 2 list, 3 stack, 4 queue, 5 grid,
// 6 priority) holds a live container.
bool DS_SlotInUse(int kind, int32_t index);

// Destroys every list, stack, queue, priority and grid and empties their tables.
void DS_FreeSequenceTables();
