// Long value arrays and the incremental collector: the marking loop walks a long
// array a stretch per entry, across steps, while code changes the array between
// them (the built-ins that move elements, growth, shrinking, letting go of it);
// and a dead long array is freed on the step a stretch at a time.
#include "core/array.h"
#include "core/array_builtins.h"
#include "core/array_hof_builtins.h"
#include "core/builtin_call.h"
#include "core/gc_fixture.h"
#include "core/gc_mark.h"
#include "core/ref_string.h"
#include "core/value_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// Steps of no budget: the walk of a long array spans many of them.
class GCArrayWalkTest : public GCIncrementalTest {
protected:
    static constexpr int kLength = 20000;

    // An array of tracked objects held by the global object; returns the value
    // the global object holds (one reference to the record).
    RValue* MakeLiveArray() {
        RValue local{};
        local.kind = VALUE_ARRAY;
        local.pRefArray = ARRAY_RefAlloc();
        for (int i = 0; i < kLength; ++i) {
            RValue element{};
            element.kind = VALUE_OBJECT;
            element.pObj = Make();
            SET_RValue_Array(&local, &element, nullptr, i);
        }
        RValue* held = m_global->Add(kSlotA, local, VARFLAG_DEFAULT);
        FREE_RValue(&local);
        return held;
    }

    // Starts a collection and steps until the array's walk is under way and has
    // gone on over a step boundary.
    void StepIntoTheWalk(const RValue* held) {
        ZZObjectBase* holder = held->pRefArray->m_pHolder;
        DoGenerationalGC(-1);
        for (int i = 0; i < 100000 && g_GCstate == GC_STATE_MARKING && g_GCWalkObject.load() != holder; ++i)
            DoGenerationalGC(-1);
        ASSERT_EQ(g_GCWalkObject.load(), holder);
        DoGenerationalGC(-1);
        ASSERT_EQ(g_GCWalkObject.load(), holder) << "the array is too short to be walked over several steps";
    }
};

// Whatever code does to the array between two stretches, every element it still
// holds outlives the collection, and what it let go of dies at the next one.
TEST_F(GCArrayWalkTest, ElementsSurviveTheArrayChangingBetweenStretches) {
    struct Case {
        const char* name;
        std::function<void(RValue*)> change;
        int letGo;  // elements the change drops from the array
    };
    const Case cases[] = {
        // An element the walk has not reached moves to where it has been.
        {"shifted", [](RValue* a) { CallBuiltin(F_ArrayShift, {*a}); }, 1},
        {"deleted at the front", [](RValue* a) { CallBuiltin(F_ArrayDelete, {*a, Num(0), Num(100)}); }, 100},
        {"reversed", [](RValue* a) { CallBuiltin(F_ArrayReverseExt, {*a}); }, 0},
        {"shuffled", [](RValue* a) { CallBuiltin(F_ArrayShuffleExt, {*a}); }, 0},
        // The storage moves: later stretches read the new one.
        {"grown",
         [this](RValue* a) {
             for (int i = 0; i < kLength; ++i) {
                 RValue element{};
                 element.kind = VALUE_OBJECT;
                 element.pObj = Make();
                 SET_RValue_Array(a, &element, nullptr, a->pRefArray->m_length);
             }
         },
         0},
        {"shrunk", [](RValue* a) { CallBuiltin(F_ArrayResize, {*a, Num(10)}); }, kLength - 10},
        {"let go", [this](RValue*) { Unlink(m_global, kSlotA); }, kLength},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DoGenerationalGC(4);
        m_log.count = 0;
        RValue* held = MakeLiveArray();
        StepIntoTheWalk(held);
        if (HasFatalFailure()) return;
        c.change(held);
        Finish();
        // Unreached elements dropped by the change may die now; nothing still held does.
        EXPECT_LE(m_log.count, c.letGo);
        // The global object made the array a root of the young generations: a
        // collection of all of them frees it once let go.
        DoGenerationalGC(4);
        EXPECT_EQ(m_log.count, c.letGo);
        if (c.letGo < kLength) {
            const RefDynamicArrayOfRValue* arr = held->pRefArray;
            for (int i = 0; i < arr->m_length; ++i) ASSERT_GE(arr->m_Array[i].pObj->m_slot, 0) << "element " << i;
        }
        Unlink(m_global, kSlotA);
    }
}

// An explicit collection in the middle of the walk drops it; the array, let go of
// meanwhile, is freed with its elements.
TEST_F(GCArrayWalkTest, AnExplicitCollectionDuringTheWalkFreesTheArrayLetGo) {
    RValue* held = MakeLiveArray();
    StepIntoTheWalk(held);
    if (HasFatalFailure()) return;
    Unlink(m_global, kSlotA);
    DoGenerationalGC(4);
    EXPECT_EQ(g_GCWalkObject.load(), nullptr);
    EXPECT_EQ(m_log.count, kLength);
}

// A dead long array freed on the step (no collector thread) gives its elements
// back a stretch at a time, and the strings they held are released over steps:
// each exactly once.
TEST_F(GCArrayWalkTest, ADeadLongArrayIsFreedOverSteps) {
    RValue text{};
    text.kind = VALUE_UNDEFINED;
    ZZCreateString(&text, "element");
    RefString* record = text.pRefString;
    {
        RValue local{};
        local.kind = VALUE_ARRAY;
        local.pRefArray = ARRAY_RefAlloc();
        for (int i = 0; i < kLength; ++i) SET_RValue_Array(&local, &text, nullptr, i);
        auto* holder = static_cast<GCArrayThing*>(local.pRefArray->m_pHolder);
        FREE_RValue(&local);
        ASSERT_EQ(record->m_refCount, 1 + kLength);

        bool partlyGivenBack = false;
        bool partlyReleased = false;
        DoGenerationalGC(-1);
        for (int i = 0; i < 1000000 && g_GCstate != GC_STATE_IDLE; ++i) {
            // The holder lives until every value it gave back is released.
            if (record->m_refCount == 1 + kLength) {
                const int32_t length = holder->m_pArray->m_length;
                partlyGivenBack |= length > 0 && length < kLength;
            } else {
                partlyReleased |= record->m_refCount > 1;
            }
            DoGenerationalGC(-1);
        }
        EXPECT_TRUE(partlyGivenBack);
        EXPECT_TRUE(partlyReleased);
    }
    EXPECT_EQ(record->m_refCount, 1);
    FREE_RValue(&text);
}

}  // namespace
