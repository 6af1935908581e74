/*
 * Tests the global table that gives each registered object a slot, and the pool of free RValue
 * cells. The slot tests drive AllocSlot and FreeSlot, then read the table's object array, used
 * mask, free-range stack and search hint directly, so they depend on its layout as well as on its
 * results. The cell tests have no fixture and work on the process's own free list. They therefore
 * compare against counts read at the start and hand back the cells they take.
 */
#include "core/gc.h"
#include "core/memory_manager.h"
#include "core/object.h"
#include "core/device_log.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs each test on an empty slot table of its own and puts the process's table
// back afterwards.
class SlotTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_saved = g_slotObjects;
        g_slotObjects = CObjectSlotTable{};
    }
    // The buffers the test grew are freed first, because assigning m_saved overwrites the pointers
    // to them.
    void TearDown() override {
        MemoryManager::Free(g_slotObjects.m_pObjects);
        MemoryManager::Free(g_slotObjects.m_pRangeStack);
        MemoryManager::Free(g_slotObjects.m_pUsedMask);
        g_slotObjects = m_saved;
    }

    ZZObjectBase* Obj(int i) { return &m_objects[static_cast<size_t>(i)]; }
    // One bit per slot in 32-bit words: slot 39 is bit 7 of word 1.
    static bool MaskBit(int slot) { return (g_slotObjects.m_pUsedMask[slot >> 5] >> (slot & 31)) & 1u; }

    CObjectSlotTable m_saved;
    // Built before SetUp and destroyed after TearDown, so the objects outlive the table that
    // points at them. Obj does not check its index, which must stay below 64.
    std::vector<ZZObjectBase> m_objects = std::vector<ZZObjectBase>(64);
};

// The hook can run on a worker thread, so lines are added under this lock.
std::mutex g_logMutex;
std::vector<std::string> g_logLines;
void CaptureLog(const char* line) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_logLines.emplace_back(line);
}

}  // namespace

TEST_F(SlotTableTest, GrowsByHalfPlusOneAndHandsOutSlotsInOrder) {
    // The new capacity is the count needed plus half of it, rounded down: the 4th object gives 4 +
    // 2 = 6, the 7th gives 7 + 3 = 10 and the 11th gives 11 + 5 = 16.
    const int expectedCapacity[] = {1, 3, 3, 6, 6, 6, 10, 10, 10, 10, 16};
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(AllocSlot(Obj(i)), i);
        EXPECT_EQ(g_slotObjects.m_capacity, expectedCapacity[i]) << "after " << i + 1 << " registrations";
        EXPECT_EQ(g_slotObjects.m_pObjects[i], Obj(i));
        EXPECT_TRUE(MaskBit(i));
        EXPECT_EQ(g_slotObjects.m_searchHint, i);
    }
    EXPECT_EQ(g_slotObjects.m_used, 11);
    EXPECT_EQ(g_slotObjects.m_maskWords, 1);
    // Capacity goes on from 16 to 25, 39 and 60. Slot 39 is the first that 39 places cannot hold,
    // and 60 slots need two mask words.
    for (int i = 11; i < 40; ++i) AllocSlot(Obj(i));
    EXPECT_EQ(g_slotObjects.m_maskWords, (g_slotObjects.m_capacity + 31) / 32);
    EXPECT_TRUE(MaskBit(39));
}

TEST_F(SlotTableTest, ReleasedSlotsComeBackLastFreedFirst) {
    for (int i = 0; i < 10; ++i) AllocSlot(Obj(i));
    ASSERT_EQ(g_slotObjects.m_capacity, 10);

    FreeSlot(5);
    EXPECT_EQ(g_slotObjects.m_pObjects[5], nullptr);
    EXPECT_FALSE(MaskBit(5));
    EXPECT_EQ(g_slotObjects.m_used, 9);
    // The hint stood at 9 after the tenth registration, so this release lowers it.
    EXPECT_EQ(g_slotObjects.m_searchHint, 5);
    EXPECT_EQ(AllocSlot(Obj(20)), 5);

    FreeSlot(2);
    FreeSlot(7);
    EXPECT_EQ(g_slotObjects.m_searchHint, 2);  // lowered by 2, not raised by 7
    EXPECT_EQ(AllocSlot(Obj(21)), 7);
    EXPECT_EQ(AllocSlot(Obj(22)), 2);
    EXPECT_EQ(g_slotObjects.m_used, 10);
    EXPECT_EQ(g_slotObjects.m_stackTop, 0);

    // Full again: the next registration grows the table and takes its first new slot.
    EXPECT_EQ(AllocSlot(Obj(23)), 10);
    EXPECT_EQ(g_slotObjects.m_capacity, 16);
}

TEST_F(SlotTableTest, RangesPassOverSlotsTakenMeanwhileAndScanFromTheHint) {
    for (int i = 0; i < 6; ++i) AllocSlot(Obj(i));
    FreeSlot(4);
    FreeSlot(1);
    // The collector may leave the free-range stack empty after compacting; the
    // scan from the search hint then finds the free slots.
    g_slotObjects.m_stackTop = 0;
    // Popping the ranges would also have given 1 and then 4, so it is the zeroed stack top that
    // makes this a test of the scan.
    EXPECT_EQ(AllocSlot(Obj(10)), 1);
    EXPECT_EQ(AllocSlot(Obj(11)), 4);

    // A range whose slot was taken by other means is passed over.
    FreeSlot(3);
    FreeSlot(5);
    // Slot 5 was freed last, so its range is on top. Its mask bit stays clear here, so only the
    // non-null pointer shows that it is taken. AllocSlot drops that range, goes on to 3 and leaves
    // the stack empty without growing the table.
    g_slotObjects.m_pObjects[5] = Obj(12);
    ++g_slotObjects.m_used;
    EXPECT_EQ(AllocSlot(Obj(13)), 3);
    EXPECT_EQ(g_slotObjects.m_stackTop, 0);
    EXPECT_EQ(g_slotObjects.m_capacity, 6);
}

TEST_F(SlotTableTest, ReleasingAFreeOrForeignSlotChangesNothing) {
    for (int i = 0; i < 3; ++i) AllocSlot(Obj(i));
    FreeSlot(1);
    int32_t top = g_slotObjects.m_stackTop;
    // A second range for slot 1 would later give the same slot to two objects. The last two
    // registrations check this: they get 1 and then 3, a new slot, as 0 to 2 are full.
    FreeSlot(1);
    FreeSlot(-1);
    FreeSlot(99);
    EXPECT_EQ(g_slotObjects.m_used, 2);
    EXPECT_EQ(g_slotObjects.m_stackTop, top);
    EXPECT_EQ(AllocSlot(Obj(5)), 1);
    EXPECT_EQ(AllocSlot(Obj(6)), 3);
}

TEST_F(SlotTableTest, RegistrationOffTheMainThreadIsReportedAndRefused) {
    AllocSlot(Obj(0));
    g_logLines.clear();
    DeviceLogHook previous = SetDeviceLogHook(CaptureLog);
    // Starts as a valid slot number, so the -1 below must come from AllocSlot.
    int32_t slot = 0;
    std::thread worker([&] { slot = AllocSlot(Obj(1)); });
    // Joining before the hook is put back keeps the worker's report in the capture, and lets the
    // lines be read without the lock.
    worker.join();
    SetDeviceLogHook(previous);

    EXPECT_EQ(slot, -1);
    EXPECT_EQ(g_slotObjects.m_used, 1);
    EXPECT_EQ(g_slotObjects.m_capacity, 1);
    std::string log;
    // Joined first, so the search does not depend on how the message is split over hook calls.
    for (const auto& l : g_logLines) log += l;
    EXPECT_NE(log.find("THREAD SAFETY ERROR, this code can only be executed on the main thread:"), std::string::npos);
    EXPECT_NE(log.find("You are allocating a struct/array on a thread"), std::string::npos);
}

TEST(ValueCells, FreeListIsLastInFirstOutAndCounted) {
    int32_t before = numRValueFreeList.load();
    RValue* a = GetRValue();
    RValue* b = GetRValue();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    int32_t afterTaking = numRValueFreeList.load();
    // Only an upper bound, because a cell taken while the list is empty does not lower the count.
    EXPECT_LE(afterTaking, before);

    FreeRValue(a, nullptr);
    FreeRValue(b, nullptr);
    EXPECT_EQ(numRValueFreeList.load(), afterTaking + 2);
    EXPECT_EQ(g_pRValueFreeList, b);
    EXPECT_EQ(GetRValue(), b);
    EXPECT_EQ(GetRValue(), a);
    EXPECT_EQ(numRValueFreeList.load(), afterTaking);
    FreeRValue(a, nullptr);
    FreeRValue(b, nullptr);
}

TEST(ValueCells, CellsFreedWithAContextGoToItsListAndStillCount) {
    GCContext context;
    RValue* a = GetRValue();
    RValue* b = GetRValue();
    int32_t count = numRValueFreeList.load();
    RValue* head = g_pRValueFreeList;

    // Each cell freed with a context is linked in front through its ptr, so the chain runs b, then
    // a. The shared count rises although the main list does not change.
    FreeRValue(a, &context);
    EXPECT_EQ(context.m_pFreedCellsHead, a);
    EXPECT_EQ(context.m_pFreedCellsTail, a);
    FreeRValue(b, &context);
    EXPECT_EQ(context.m_pFreedCellsHead, b);
    EXPECT_EQ(context.m_pFreedCellsTail, a);  // the tail stays the first cell freed
    EXPECT_EQ(b->ptr, a);
    EXPECT_EQ(numRValueFreeList.load(), count + 2);
    EXPECT_EQ(g_pRValueFreeList, head);  // the main list is untouched

    // Hand them back as the collector's main-thread half does.
    a->ptr = g_pRValueFreeList;
    // The tail was linked to the old head first; in the other order the cells already on the main
    // list would be lost. The two cells are already counted, so the count stays as it is.
    g_pRValueFreeList = b;
}

TEST(ValueCells, FreeSizeCountsPoolAndListCells) {
    int64_t before = GetRValueFreeSize();
    EXPECT_EQ(before % 16, 0);
    RValue* a = GetRValue();
    FreeRValue(a, nullptr);
    int64_t withCell = GetRValueFreeSize();
    RValue* b = GetRValue();
    EXPECT_EQ(b, a);
    // Each free cell counts for 16 bytes, so taking one from the list lowers the size by exactly
    // that.
    EXPECT_EQ(GetRValueFreeSize(), withCell - 16);
    FreeRValue(b, nullptr);
    EXPECT_EQ(GetRValueFreeSize(), withCell);
}
