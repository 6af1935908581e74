// Value arrays: allocation, element writes and growth, private copies, element lookup.
#include "value_fixture.h"

#include <gmock/gmock.h>

namespace {

using ::testing::HasSubstr;
using ArrayTest = ValueTest;

// Makes the value an array holding the numbers given, written by element.
void FillNumbers(RValue* v, std::initializer_list<double> numbers) {
    int i = 0;
    for (double d : numbers) {
        RValue n = Num(d);
        SET_RValue(v, &n, nullptr, i++);
    }
}

TEST_F(ArrayTest, RefAllocMakesAnEmptyRecordOwnedByItsHolder) {
    RefDynamicArrayOfRValue* arr = ARRAY_RefAlloc();
    ASSERT_NE(arr, nullptr);
    ZZObjectBase* holder = HolderObject(arr);
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->m_kind, OBJECT_KIND_ARRAY);
    EXPECT_GE(holder->m_slot, 0);
    EXPECT_EQ(arr->m_Array, nullptr);
    EXPECT_EQ(arr->m_length, 0);
    EXPECT_EQ(arr->m_capacity, 0);
    EXPECT_EQ(arr->m_flags, 0u);
    EXPECT_EQ(arr->m_refCount, 1);
    EXPECT_EQ(arr->m_Owner, 0);
    EXPECT_EQ(Array_GetLength(arr), 0);

    g_fCopyOnWriteEnabled = 0;
    RefDynamicArrayOfRValue* plain = ARRAY_RefAlloc();
    EXPECT_EQ(plain->m_refCount, 0);
}

TEST_F(ArrayTest, ElementWritesGrowLengthAndCapacity) {
    struct Case {
        bool growByHalf;
        int startCapacity;  // made by writing element startCapacity-1 first (0 = empty)
        int index;
        int length;
        int capacity;
    };
    const Case cases[] = {
        {false, 0, 10, 11, 11},  // elements 0..9 read as the number 0
        {false, 8, 8, 9, 12},    // one and a half times the old capacity, with or without the flag
        {true, 8, 8, 9, 12},     //
        {true, 8, 20, 21, 21},   // one and a half is not enough: exactly index + 1
        {true, 0, 0, 1, 1},      // nothing to grow by half from
        {true, 8, 3, 8, 8},      // inside the length: no growth
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "byHalf=" << c.growByHalf << " cap=" << c.startCapacity << " index=" << c.index);
        Val a;
        a.v.pRefArray = ARRAY_RefAlloc();
        a.v.kind = VALUE_ARRAY;
        RValue marker = Num(-1);
        if (c.startCapacity > 0) SET_RValue_Array(&a, &marker, nullptr, c.startCapacity - 1);
        if (c.growByHalf) a.arr()->m_flags |= ARRAY_FLAG_GROW_BY_HALF;
        RValue seven = Num(7);
        SET_RValue_Array(&a, &seven, nullptr, c.index);
        EXPECT_EQ(a.arr()->m_length, c.length);
        EXPECT_EQ(a.arr()->m_capacity, c.capacity);
        EXPECT_EQ(Array_GetEntry(a.arr(), c.index)->val, 7.0);
        for (int i = 0; i < c.length; ++i) {
            if (i == c.index || i == c.startCapacity - 1) continue;
            EXPECT_EQ(KindOf(*Array_GetEntry(a.arr(), i)), VALUE_REAL) << i;
            EXPECT_EQ(Array_GetEntry(a.arr(), i)->val, 0.0) << i;
        }
    }
}

TEST_F(ArrayTest, AnArrayFilledOneElementAtATimeGrowsItsStorageGeometrically) {
    // Storage that grew by one cell each time would be copied once per element.
    Val a;
    a.v.pRefArray = ARRAY_RefAlloc();
    a.v.kind = VALUE_ARRAY;
    int grows = 0;
    int32_t last = a.arr()->m_capacity;
    for (int i = 0; i < 10000; ++i) {
        RValue v = Num(i);
        SET_RValue_Array(&a, &v, nullptr, i);
        if (a.arr()->m_capacity != last) ++grows;
        last = a.arr()->m_capacity;
    }
    EXPECT_EQ(a.arr()->m_length, 10000);
    EXPECT_LT(grows, 40);
    for (int i = 0; i < 10000; i += 997) EXPECT_EQ(Array_GetEntry(a.arr(), i)->val, i);
}

TEST_F(ArrayTest, GrowthKeepsTheCellsAndReadsEveryNewCellAsZero) {
    // Spare cells past the length may hold what a shrink left (reference-free,
    // not the number 0); storage of a size class and a large block of its own,
    // each grown a little and far past its capacity.
    struct Case {
        int capacity;
        int length;
        int index;
    };
    const Case cases[] = {{8, 2, 11}, {8, 2, 5}, {200, 150, 250}, {200, 150, 20000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "capacity=" << c.capacity << " index=" << c.index);
        Val a;
        a.v.pRefArray = ARRAY_RefAlloc();
        a.v.kind = VALUE_ARRAY;
        RefDynamicArrayOfRValue* arr = a.arr();
        ASSERT_TRUE(Array_Reserve(arr, c.capacity));
        ASSERT_EQ(arr->m_capacity, c.capacity);
        for (int i = 0; i < c.capacity; ++i) {
            arr->m_Array[i] = Num(i + 0.5);
            if (i >= c.length) arr->m_Array[i].kind = VALUE_UNDEFINED;
        }
        arr->m_length = c.length;
        ASSERT_TRUE(Array_Reserve(arr, c.capacity - 1));  // never shrinks
        EXPECT_EQ(arr->m_capacity, c.capacity);

        RValue seven = Num(7);
        SET_RValue_Array(&a, &seven, nullptr, c.index);
        ASSERT_EQ(arr->m_length, c.index + 1);
        EXPECT_GE(arr->m_capacity, c.index + 1);
        for (int i = 0; i < c.length; ++i) ASSERT_EQ(Array_GetEntry(arr, i)->val, i + 0.5) << i;
        for (int i = c.length; i < c.index; ++i) {
            ASSERT_EQ(KindOf(*Array_GetEntry(arr, i)), VALUE_REAL) << i;
            ASSERT_EQ(Array_GetEntry(arr, i)->val, 0.0) << i;
        }
        EXPECT_EQ(Array_GetEntry(arr, c.index)->val, 7.0);
        // Spare capacity past the new length holds no references either.
        for (int i = c.index + 1; i < arr->m_capacity; ++i) {
            const uint32_t k = KindOf(arr->m_Array[i]);
            ASSERT_TRUE(k == VALUE_REAL || k == VALUE_UNDEFINED) << i;
        }
    }
}

TEST_F(ArrayTest, WriteToImmutableArrayIsRefused) {
    Val a;
    FillNumbers(&a, {1, 2});
    a.arr()->m_flags |= ARRAY_FLAG_IMMUTABLE;
    RValue n = Num(9);
    SET_RValue_Array(&a, &n, nullptr, 0);
    EXPECT_THAT(LastError(), HasSubstr("Unable to write to immutable array"));
    EXPECT_EQ(a.arr()->m_Array[0].val, 1.0);
    SET_RValue_Array(&a, &n, nullptr, 5);
    EXPECT_EQ(a.arr()->m_length, 2);
}

TEST_F(ArrayTest, NegativeIndexWritesNothingAndFillsTheReport) {
    Val a;
    FillNumbers(&a, {1, 2, 3});
    RValue n = Num(9);
    SET_RValue_Array(&a, &n, nullptr, -4);
    EXPECT_TRUE(g_fIndexOutOfRange);
    EXPECT_EQ(g_nIndexOutOfRange1, -4);
    EXPECT_EQ(g_nIndexOutOfRange2, 0);
    EXPECT_EQ(g_nMaxIndexRange1, 3);
    EXPECT_EQ(g_nMaxIndexRange2, -1);
    EXPECT_EQ(a.arr()->m_length, 3);
    EXPECT_FALSE(CoreErrors().occurred);
}

TEST_F(ArrayTest, SourceElementStaysValidWhenTheWriteReallocates) {
    Val text("element zero");
    Val a;
    SET_RValue(&a, &text, nullptr, 0);
    ASSERT_EQ(a.arr()->m_capacity, 1);
    // The source is the array's own element 0, and writing element 40 moves the storage.
    SET_RValue_Array(&a, &a.arr()->m_Array[0], nullptr, 40);
    ASSERT_EQ(a.arr()->m_length, 41);
    EXPECT_EQ(TextOf(a.arr()->m_Array[40]), "element zero");
    EXPECT_EQ(a.arr()->m_Array[40].pRefString, text.str());
    EXPECT_EQ(text.str()->m_refCount, 3);
}

TEST_F(ArrayTest, CopyRefArrayAndUnrefCopiesElementsAndDropsTheSourceCount) {
    EXPECT_EQ(CopyRefArrayAndUnref(nullptr, 5, 0, ARRAY_COPY_TO_END), nullptr);

    Val text("in both");
    Val a;
    FillNumbers(&a, {1, 2});
    SET_RValue(&a, &text, nullptr, 2);
    Val b;
    COPY_RValue(&b, &a);
    RefDynamicArrayOfRValue* src = a.arr();
    ASSERT_EQ(src->m_refCount, 2);

    RefDynamicArrayOfRValue* copy = CopyRefArrayAndUnref(src, 77, 0, ARRAY_COPY_TO_END);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy, src);
    EXPECT_EQ(copy->m_Owner, 77);
    EXPECT_EQ(copy->m_refCount, 1);
    EXPECT_EQ(copy->m_length, 3);
    EXPECT_EQ(copy->m_capacity, 3);
    EXPECT_EQ(copy->m_Array[1].val, 2.0);
    EXPECT_EQ(copy->m_Array[2].pRefString, text.str());
    EXPECT_EQ(text.str()->m_refCount, 3);
    EXPECT_EQ(src->m_refCount, 1);
    // Hand the copy to a to stand for the count CopyRefArrayAndUnref took from it.
    a.v.pRefArray = copy;

    // A part of the array, and a range that runs past the end is cut to what is there.
    RefDynamicArrayOfRValue* part = CopyRefArrayAndUnref(copy, 1, 1, 1);
    EXPECT_EQ(part->m_length, 1);
    EXPECT_EQ(part->m_Array[0].val, 2.0);
    RefDynamicArrayOfRValue* tail = CopyRefArrayAndUnref(copy, 1, 2, 10);
    EXPECT_EQ(tail->m_length, 1);
    EXPECT_EQ(tail->m_Array[0].pRefString, text.str());
    RefDynamicArrayOfRValue* none = CopyRefArrayAndUnref(copy, 1, 5, ARRAY_COPY_TO_END);
    EXPECT_EQ(none->m_length, 0);
    EXPECT_EQ(none->m_Array, nullptr);
    copy->m_refCount += 3;  // the three partial copies above each took one count
}

TEST_F(ArrayTest, CopyOfAnArrayHoldingAnObjectPassesTheWriteBarrier) {
    ZZObjectBase* child = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    Val a;
    Val obj;
    obj.v.pObj = child;
    obj.v.kind = VALUE_OBJECT;
    SET_RValue(&a, &obj, nullptr, 0);
    // An old holder made by the copy turns the young child into a root.
    const int32_t savedGen = g_NewObjGCgen;
    g_NewObjGCgen = 3;
    child->m_flags &= ~OBJFLAG_ROOT;
    RefDynamicArrayOfRValue* copy = CopyRefArrayAndUnref(a.arr(), 1, 0, ARRAY_COPY_TO_END);
    g_NewObjGCgen = savedGen;
    EXPECT_EQ(HolderObject(copy)->m_GCgen, 3);
    EXPECT_NE(child->m_flags & OBJFLAG_ROOT, 0u);
    EXPECT_EQ(GetContextStackTop(), nullptr);
    RemoveGCRoot(child);
    RemoveGCRoot(HolderObject(copy));
    ++a.arr()->m_refCount;
    obj.v.kind = VALUE_UNDEFINED;
    ZZObjectBase::Free(child, false);
}

TEST_F(ArrayTest, ElementLookup) {
    Val a;
    FillNumbers(&a, {4, 5, 6});
    EXPECT_EQ(ARRAY_RVAL_RValue(&a, 2), &a.arr()->m_Array[2]);
    EXPECT_EQ(ARRAY_RVAL_RValue(&a, 3), nullptr);
    EXPECT_EQ(ARRAY_RVAL_RValue(&a, -1), nullptr);
    RValue n = Num(1);
    EXPECT_EQ(ARRAY_RVAL_RValue(&n, 0), nullptr);
    RValue nullArray{};
    nullArray.kind = VALUE_ARRAY;
    EXPECT_EQ(ARRAY_RVAL_RValue(&nullArray, 0), nullptr);
    EXPECT_FALSE(CoreErrors().occurred);

    RValue unset{};
    unset.kind = VALUE_UNSET;
    EXPECT_EQ(ARRAY_RVAL_RValue(&unset, 0), nullptr);
    EXPECT_THAT(LastError(), HasSubstr("ARRAY argument is unset"));

    EXPECT_EQ(Array_GetLength(a.arr()), 3);
    EXPECT_EQ(Array_GetEntry(a.arr(), 1)->val, 5.0);
}

}  // namespace
