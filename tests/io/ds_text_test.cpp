// The containers' text forms: the exact hexadecimal records, the older
// versions and the map's colon form, and damaged texts that must fail cleanly.
#include "ds_test_values.h"

#include "core/array.h"
#include "core/object.h"
#include "io/ds_grid.h"
#include "io/ds_list.h"
#include "io/ds_map.h"
#include "io/ds_priority.h"
#include "io/ds_stack_queue.h"
#include "io/ds_value_io.h"
#include "io/io_services.h"

#include <gtest/gtest.h>

#include <string>

using namespace dstest;

namespace {

class DsTextTest : public ::testing::Test {
protected:
    void TearDown() override { FreeAllDataStructures(); }
};

template <class C>
std::string Write(const C& c) {
    char* text = nullptr;
    c.WriteToString(&text);
    std::string out = text != nullptr ? text : "";
    DS_FreeText(text);
    return out;
}

// Little-endian hexadecimal of a 32-bit value, as the records spell it.
std::string I32(uint32_t v) {
    char t[9];
    std::snprintf(t, sizeof t, "%02X%02X%02X%02X", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
    return t;
}

TEST_F(DsTextTest, RecordsAreWrittenExactly) {
    CDS_List l;
    RValue one = Num(1);
    Str a("a");
    l.Add(&one);
    l.Add(&a.v);
    EXPECT_EQ(Write(l), "2F0100000200000000000000000000000000F03F010000000100000061");

    CDS_Map m;
    Str x("x");
    RValue two = Num(2);
    m.Add(&x.v, &two);
    EXPECT_EQ(Write(m), "9301000001000000010000000100000078000000000000000000000040");

    CDS_Grid g(2, 1);
    RValue undef = Undef();
    g.SetCell(0, 0, &one);
    g.SetCell(1, 0, &undef);
    EXPECT_EQ(Write(g), "5B020000020000000100000000000000000000000000F03F05000000");
}

TEST_F(DsTextTest, EveryContainerRoundTripsWithNestedArrays) {
    // An array holding a number, a string and an inner array.
    RValue arr{};
    arr.pRefArray = ARRAY_RefAlloc();
    arr.kind = VALUE_ARRAY;
    RValue inner{};
    inner.pRefArray = ARRAY_RefAlloc();
    inner.kind = VALUE_ARRAY;
    RValue n = Num(4.5);
    SET_RValue_Array(&inner, &n, nullptr, 0);
    Str s("text");
    SET_RValue_Array(&arr, &n, nullptr, 0);
    SET_RValue_Array(&arr, &s.v, nullptr, 1);
    SET_RValue_Array(&arr, &inner, nullptr, 2);
    RValue i64{};
    i64.v64 = 0x123456789ALL;
    i64.kind = VALUE_INT64;

    CDS_Stack st;
    st.Push(&arr);
    st.Push(&i64);
    CDS_Stack st2;
    ASSERT_TRUE(st2.ReadFromString(Write(st).c_str(), false));
    EXPECT_EQ(Write(st2), Write(st));
    EXPECT_EQ(st2.m_pItems[1].v64, 0x123456789ALL);
    ASSERT_EQ(KindOf(st2.m_pItems[0]), VALUE_ARRAY);
    EXPECT_EQ(KindOf(st2.m_pItems[0].pRefArray->m_Array[2]), VALUE_ARRAY);

    CDS_Priority p;
    p.Add(&s.v, &n);
    p.Add(&arr, &i64);
    CDS_Priority p2;
    ASSERT_TRUE(p2.ReadFromString(Write(p).c_str(), false));
    EXPECT_EQ(Write(p2), Write(p));

    CDS_Queue q;
    for (int i = 0; i < 5; ++i) {
        RValue v = Num(i);
        q.Enqueue(&v);
    }
    Owned out;
    q.Dequeue(&out.v);
    q.Dequeue(&out.v);
    CDS_Queue q2;
    ASSERT_TRUE(q2.ReadFromString(Write(q).c_str(), false));
    EXPECT_EQ(q2.m_head, 2);
    EXPECT_EQ(q2.m_tail, 5);
    EXPECT_EQ(q2.Head()->val, 2.0);

    CDS_Map m;
    m.Add(&s.v, &arr);
    m.Add(&n, &i64);
    CDS_Map m2;
    ASSERT_TRUE(m2.ReadFromString(Write(m).c_str(), false));
    EXPECT_EQ(Write(m2), Write(m));
    FREE_RValue(&arr);
    FREE_RValue(&inner);
}

TEST_F(DsTextTest, ReadingOlderAndOddTexts) {
    // The colon form.
    CDS_Map m;
    ASSERT_TRUE(m.ReadFromString("1:78,4000000000000000", false));
    Str x("x");
    ASSERT_NE(m.Find(&x.v), nullptr);
    EXPECT_EQ(m.Find(&x.v)->m_value.val, 2.0);
    // A bad header leaves a map empty and a list as it was.
    EXPECT_FALSE(m.ReadFromString("AB01000000000000", false));
    EXPECT_TRUE(m.Empty());
    CDS_List l;
    RValue one = Num(1);
    l.Add(&one);
    EXPECT_FALSE(l.ReadFromString((I32(304) + I32(0)).c_str(), false));
    EXPECT_EQ(l.Size(), 1);
    // Lower-case digits and trailing text.
    ASSERT_TRUE(l.ReadFromString("2f0100000100000000000000000000000000f03fZZtrailing", false));
    EXPECT_EQ(l.Size(), 1);
    EXPECT_EQ(l.m_pItems[0].val, 1.0);
    // A struct is written as its kind alone and read back as undefined.
    RValue obj{};
    obj.pObj = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    obj.kind = VALUE_OBJECT;
    CDS_List withStruct;
    withStruct.Add(&obj);
    EXPECT_EQ(Write(withStruct), I32(303) + I32(1) + I32(6));
    ASSERT_TRUE(l.ReadFromString(Write(withStruct).c_str(), false));
    EXPECT_EQ(KindOf(l.m_pItems[0]), VALUE_UNDEFINED);
    // Version 302 arrays: one row is a plain array, two rows an array of arrays.
    const std::string num = I32(0) + "000000000000F03F";
    ASSERT_TRUE(l.ReadFromString((I32(302) + I32(1) + I32(2) + I32(1) + I32(2) + num + num).c_str(), false));
    ASSERT_EQ(KindOf(l.m_pItems[0]), VALUE_ARRAY);
    EXPECT_EQ(KindOf(l.m_pItems[0].pRefArray->m_Array[0]), VALUE_REAL);
    ASSERT_TRUE(
        l.ReadFromString((I32(302) + I32(1) + I32(2) + I32(2) + I32(1) + num + I32(1) + num).c_str(), false));
    EXPECT_EQ(l.m_pItems[0].pRefArray->m_length, 2);
    EXPECT_EQ(KindOf(l.m_pItems[0].pRefArray->m_Array[1]), VALUE_ARRAY);
    // Legacy records: kind, number and text, read as the text.
    ASSERT_TRUE(l.ReadFromString((I32(303) + I32(1) + I32(0) + "0000000000000000" + I32(2) + "6869").c_str(), true));
    EXPECT_EQ(TextOf(l.m_pItems[0]), "hi");
    // A pointer never comes back from a text.
    ASSERT_TRUE(l.ReadFromString((I32(303) + I32(1) + I32(3) + "EFBEADDE00000000").c_str(), false));
    EXPECT_EQ(KindOf(l.m_pItems[0]), VALUE_PTR);
    EXPECT_EQ(l.m_pItems[0].ptr, nullptr);
    FREE_RValue(&obj);
}

TEST_F(DsTextTest, DamagedCountsFailWithoutAllocating) {
    const struct {
        const char* what;
        std::string text;
    } lists[] = {
        {"negative count", I32(303) + I32(0xFFFFFFFF)},
        {"huge count", I32(303) + I32(0x7FFFFFFF)},
        {"cut short", I32(303) + I32(3) + I32(0)},
        {"huge array inside", I32(303) + I32(1) + I32(2) + I32(0x7FFFFFF0)},
        {"negative rows", I32(302) + I32(1) + I32(2) + I32(0x80000000)},
    };
    for (const auto& c : lists) {
        CDS_List l;
        RValue one = Num(1);
        l.Add(&one);
        const bool ok = l.ReadFromString(c.text.c_str(), false);
        // Either refused outright (the list unchanged), or read with the damaged
        // record as undefined; never more values than bytes.
        EXPECT_LE(l.Size(), 3) << c.what;
        if (!ok) {
            EXPECT_EQ(l.Size(), 1) << c.what;
        }
    }
    const struct {
        const char* what;
        std::string text;
    } grids[] = {
        {"negative width", I32(603) + I32(0xFFFFFFFF) + I32(2)},
        {"negative height", I32(603) + I32(2) + I32(0xFFFFFFFF)},
        {"w times h overflows", I32(603) + I32(0x10000) + I32(0x10001)},
        {"cut short", I32(603) + I32(2) + I32(2) + I32(5)},
    };
    for (const auto& c : grids) {
        CDS_Grid g(1, 1);
        EXPECT_FALSE(g.ReadFromString(c.text.c_str(), false)) << c.what;
        EXPECT_EQ(g.m_width, 1) << c.what;
    }
    CDS_Queue q;
    EXPECT_FALSE(q.ReadFromString((I32(203) + I32(5) + I32(0) + I32(1) + I32(5)).c_str(), false));  // tail past slots
    CDS_Priority p;
    EXPECT_FALSE(p.ReadFromString((I32(503) + I32(0x40000000)).c_str(), false));
    CDS_Map m;
    EXPECT_FALSE(m.ReadFromString((I32(403) + I32(0x7FFFFFFF)).c_str(), false));
    EXPECT_TRUE(m.ReadFromString("3:", false));  // a colon form cut before its value
    EXPECT_TRUE(m.Empty());

    // Arrays nested far too deep read as undefined, without running out of stack.
    std::string deep = I32(303) + I32(1);
    for (int i = 0; i < 5000; ++i) deep += I32(2) + I32(1);
    deep += I32(5);
    CDS_List l;
    EXPECT_TRUE(l.ReadFromString(deep.c_str(), false));
    EXPECT_EQ(l.Size(), 1);
}

}  // namespace
