// The list, stack, queue, priority and grid containers: growth, searching,
// sorting, compaction, the tie rules, regions, disks and aggregates.
#include "ds_test_values.h"

#include "core/digests.h"
#include "core/random.h"
#include "io/ds_grid.h"
#include "io/ds_list.h"
#include "io/ds_map.h"
#include "io/ds_priority.h"
#include "io/ds_stack_queue.h"
#include "io/io_services.h"
#include "io/value_compare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <vector>

using namespace dstest;

namespace {

// Exercises the list, stack, queue, priority and grid classes directly, looking at their public
// fields as well as their results, so that capacities and slot positions are pinned along with the
// contents. Most cases use local containers; those about ownership or handles publish them in the
// global tables. TearDown frees these tables after each test, so that handles start afresh. Two
// helpers, Numbers and Cells, flatten a list or a grid into a form that compares in one line. A
// last test, outside the fixture, ties the map's hash to the CRC functions.
class DsContainersTest : public ::testing::Test {
protected:
    void TearDown() override { FreeAllDataStructures(); }
};

// Reads val without a look at the kind, so it suits only lists of real numbers.
std::vector<double> Numbers(const CDS_List& l) {
    std::vector<double> out;
    for (int32_t i = 0; i < l.m_count; ++i) out.push_back(l.m_pItems[i].val);
    return out;
}

TEST_F(DsContainersTest, ListGrowsBySixteenThenByAnEighth) {
    CDS_List l;
    const struct {
        int adds;
        int capacity;
    } steps[] = {{1, 16}, {16, 16}, {17, 32}, {136, 144}, {144, 144}, {145, 162}};
    int done = 0;
    for (const auto& s : steps) {
        // The number of adds carries over from step to step, so a single list passes through all
        // the capacities.
        for (; done < s.adds; ++done) {
            RValue v = Num(done);
            l.Add(&v);
        }
        EXPECT_EQ(l.m_capacity, s.capacity) << "after " << s.adds << " adds";
    }
}

TEST_F(DsContainersTest, ListInsertSetDeleteAndFind) {
    CDS_List l;
    RValue one = Num(1), two = Num(2), nine = Num(9);
    l.Insert(0, &one);      // append at count
    l.Insert(2, &two);      // count + 1: nothing
    l.Insert(-1, &two);     // nothing
    EXPECT_EQ(Numbers(l), (std::vector<double>{1}));
    // Setting past the end extends the count from 1 to 6 and fills the gap with zeros.
    l.Set(5, &nine, nullptr);
    EXPECT_EQ(Numbers(l), (std::vector<double>{1, 0, 0, 0, 0, 9}));
    // Deleting the last item lowers the count to 5 but leaves slot 5 within the capacity. The Set
    // at 6 brings that slot back into the list, and it must not show the removed 9 again.
    l.Delete(5);
    Owned old;
    l.Set(6, &two, &old.v);
    EXPECT_EQ(KindOf(l.m_pItems[5]), VALUE_REAL);
    EXPECT_EQ(l.m_pItems[5].val, 0.0);  // the freed slot reads as 0
    EXPECT_EQ(old.v.val, 0.0);
    // The difference is 1e-9, which the comparison tolerance treats as equal.
    RValue near = Num(1.000000001);
    EXPECT_EQ(l.Find(&near), 0);
    RValue absent = Num(42);
    EXPECT_EQ(l.Find(&absent), -1);
    ErrorCatcher errors;
    l.Set(-1, &two, nullptr);
    EXPECT_EQ(ErrorCatcher::Last(), "DS_LIST index is negative (-1)\n");
    // Unlike Set, Replace does not extend the list: an index past the end is an error.
    l.Replace(100, &two);
    EXPECT_EQ(ErrorCatcher::Last(), "ds_list_replace :: Trying to access an out-of-bounds index [| 100]");
    // A position past what memory allows is refused, the list unchanged.
    ErrorCatcher::Last().clear();
    // The count needed would be INT32_MAX + 1, which a 32-bit integer cannot hold, so the refusal
    // has to come before any size is worked out in that type.
    l.Set(INT32_MAX, &two, nullptr);
    EXPECT_EQ(ErrorCatcher::Last(), "Out of memory growing a ds_list");
    EXPECT_EQ(l.Size(), 7);
}

TEST_F(DsContainersTest, RepeatedSetPastTheEndGrowsGeometrically) {
    CDS_List l;
    int grows = 0;
    int32_t last = 0;
    for (int i = 0; i < 20000; ++i) {
        RValue v = Num(i);
        l.Set(i, &v, nullptr);
        if (l.m_capacity != last) ++grows;
        last = l.m_capacity;
    }
    EXPECT_EQ(l.m_count, 20000);
    // Growing by a fixed 16 would take 20000 / 16 = 1250 steps, so a bound of 100 holds only if
    // each step grows with the capacity.
    EXPECT_LT(grows, 100);
}

TEST_F(DsContainersTest, SortsNumbersStringsAndMixedWithTheTolerance) {
    CDS_List l;
    for (double d : {3.0, 1.0, 2.0}) {
        RValue v = Num(d);
        l.Add(&v);
    }
    // The argument is true for ascending order and false for descending.
    l.Sort(false);
    EXPECT_EQ(Numbers(l), (std::vector<double>{3, 2, 1}));
    l.Sort(true);
    EXPECT_EQ(Numbers(l), (std::vector<double>{1, 2, 3}));

    CDS_List s;
    Str b("banana"), a("apple"), c("cherry");
    s.Add(&b.v);
    s.Add(&c.v);
    s.Add(&a.v);
    s.Sort(true);
    EXPECT_EQ(TextOf(s.m_pItems[0]), "apple");
    EXPECT_EQ(TextOf(s.m_pItems[2]), "cherry");

    // A mixed list whose comparison is no order: every value is kept, nothing
    // is read out of range, whatever the order.
    CDS_List m;
    // Every third value is a string, from i = 0 to i = 498, which makes 167 strings among 333
    // numbers.
    for (int i = 0; i < 500; ++i) {
        if (i % 3 == 0) {
            Str t(i % 2 ? "x" : "7");
            m.Add(&t.v);
        } else {
            RValue v = Num(i % 7);
            m.Add(&v);
        }
    }
    // A library sort has undefined behaviour when its comparison is inconsistent, so the list's
    // sort must stay within its bounds even with such input.
    m.Sort(true);
    EXPECT_EQ(m.Size(), 500);
    int strings = 0;
    for (int i = 0; i < 500; ++i) strings += KindOf(m.m_pItems[i]) == VALUE_STRING;
    EXPECT_EQ(strings, 167);
}

TEST_F(DsContainersTest, ShuffleKeepsEveryValue) {
    InitRandom(7);
    CDS_List l;
    l.Shuffle();  // empty: left alone
    RValue one = Num(1);
    l.Add(&one);
    l.Shuffle();
    EXPECT_EQ(Numbers(l), (std::vector<double>{1}));
    for (int i = 2; i <= 50; ++i) {
        RValue v = Num(i);
        l.Add(&v);
    }
    l.Shuffle();
    std::vector<double> got = Numbers(l);
    // Sorting the copy takes the random order out of the check, leaving only that each of 1 to 50
    // is there once.
    std::sort(got.begin(), got.end());
    for (int i = 0; i < 50; ++i) EXPECT_EQ(got[static_cast<size_t>(i)], i + 1);
}

TEST_F(DsContainersTest, ClearingAListDestroysItsMarkedMapOnce) {
    const int32_t handle = DsMap_Publish(new CDS_Map());
    auto* list = new CDS_List();
    const int32_t listHandle = DsList_Publish(list);
    RValue marked = Num(handle);
    // The mark is an extra bit in the kind. It turns a plain number into a handle that the list
    // owns and destroys.
    marked.kind |= DS_MARK_MAP;
    list->Add(&marked);
    list->Clear();
    EXPECT_FALSE(DsMap_Exists(handle));
    const int32_t reused = DsMap_Publish(new CDS_Map());
    EXPECT_EQ(reused, handle);
    // The handle now names an unrelated map. If the first Clear had left the marked value to be
    // seen again, this one would destroy the new map.
    list->Clear();
    EXPECT_TRUE(DsMap_Exists(reused));
    // A list that holds itself is destroyed once.
    RValue self = Num(listHandle);
    self.kind |= DS_MARK_LIST;
    list->Add(&self);
    // Clear empties the list but keeps the object, so its own handle among the items must not
    // delete it during the walk.
    list->Clear();
    EXPECT_EQ(thelists.m_pSlots[listHandle], list);
}

TEST_F(DsContainersTest, StackAndQueueOrderAndCompaction) {
    CDS_Stack s;
    Owned out;
    EXPECT_FALSE(s.Pop(&out.v));
    for (double d : {1.0, 2.0, 3.0}) {
        RValue v = Num(d);
        s.Push(&v);
    }
    ASSERT_TRUE(s.Pop(&out.v));
    EXPECT_EQ(out.v.val, 3.0);
    EXPECT_EQ(s.Top()->val, 2.0);

    CDS_Queue q;
    EXPECT_EQ(q.Head(), nullptr);
    EXPECT_FALSE(q.Dequeue(&out.v));
    for (int i = 0; i < 20; ++i) {
        RValue v = Num(i);
        q.Enqueue(&v);
    }
    // Sixteen removals only advance the head, leaving four items in slots 16 to 19.
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(q.Dequeue(&out.v));
    EXPECT_EQ(q.m_head, 16);
    EXPECT_EQ(q.m_tail, 20);
    // The seventeenth removal returns 16 and also compacts: 17, 18 and 19 end up in slots 0 to 2,
    // so the head is 0 and the tail 3. The tail is one past the last item.
    ASSERT_TRUE(q.Dequeue(&out.v));
    EXPECT_EQ(out.v.val, 16.0);
    EXPECT_EQ(q.m_head, 0);
    EXPECT_EQ(q.m_tail, 3);
    EXPECT_EQ(q.Head()->val, 17.0);
    EXPECT_EQ(q.Tail()->val, 19.0);
}

TEST_F(DsContainersTest, PriorityTiesAndExtremes) {
    CDS_Priority p;
    Str a("a"), b("b"), c("c");
    RValue five = Num(5), one = Num(1), almost = Num(1.000000001);
    // The first argument is the value and the second its priority.
    p.Add(&a.v, &five);
    p.Add(&b.v, &one);
    p.Add(&c.v, &almost);
    Owned out;
    p.DeleteMin(&out.v);
    EXPECT_EQ(TextOf(out.v), "b");  // equal within the tolerance: the lower slot
    // c moves down into the slot that b left, so slot numbers, and with them the tie rule, change
    // after a removal.
    EXPECT_EQ(TextOf(p.m_pValues[1]), "c");
    EXPECT_EQ(TextOf(*p.FindMax()), "a");

    CDS_Priority fruit;
    Str x("x"), y("y"), apple("apple"), banana("banana");
    fruit.Add(&x.v, &apple.v);
    fruit.Add(&y.v, &banana.v);
    // Priorities may be strings, and banana sorts after apple.
    fruit.DeleteMax(&out.v);
    EXPECT_EQ(TextOf(out.v), "y");

    CDS_Priority empty;
    // Removing from an empty queue yields the number 0, while FindMin and Find return null, so a
    // caller of DeleteMin cannot tell it from a stored 0.
    empty.DeleteMin(&out.v);
    EXPECT_EQ(KindOf(out.v), VALUE_REAL);
    EXPECT_EQ(out.v.val, 0.0);
    EXPECT_EQ(empty.FindMin(), nullptr);
    EXPECT_EQ(empty.Find(&x.v), nullptr);
    // Changing the priority of a value that is absent does not add it.
    empty.Change(&x.v, &one);
    EXPECT_TRUE(empty.Empty());

    CDS_Priority sixteen;
    for (int i = 0; i < 16; ++i) {
        RValue v = Num(i);
        sixteen.Add(&v, &v);
    }
    EXPECT_EQ(sixteen.m_valueCapacity, 16);
    // The seventeenth entry exceeds 16, and the value and priority arrays grow together.
    sixteen.Add(&one, &one);
    EXPECT_EQ(sixteen.m_valueCapacity, 32);
    EXPECT_EQ(sixteen.m_priorityCapacity, 32);
}

// Cells of a grid as text rows ("1 0 / 0 0" style) for compact comparison.
std::string Cells(const CDS_Grid& g) {
    std::string out;
    for (int32_t y = 0; y < g.m_height; ++y) {
        for (int32_t x = 0; x < g.m_width; ++x) {
            const RValue* c = g.Cell(x, y);
            out += KindOf(*c) == VALUE_STRING ? TextOf(*c) : std::to_string(static_cast<int>(c->val));
            out += x + 1 < g.m_width ? " " : "";
        }
        out += y + 1 < g.m_height ? "/" : "";
    }
    return out;
}

TEST_F(DsContainersTest, GridRegionsAndDisks) {
    RValue one = Num(1);
    // A cell belongs to the disk when its distance from the centre is at most the radius. At the
    // corner with radius 1, (1,0) and (0,1) count but (1,1), at about 1.41, does not. The radius
    // 1e300 overflows to infinity when squared and must still cover just the grid, and a NaN
    // centre selects nothing.
    const struct {
        const char* what;
        double xm, ym, r;
        const char* cells;
    } disks[] = {
        {"radius 0 between cells", 1.5, 1.5, 0, "0 0 0/0 0 0/0 0 0"},
        {"radius 0 on a cell", 1, 1, 0, "0 0 0/0 1 0/0 0 0"},
        {"radius 1 at the corner", 0, 0, 1, "1 1 0/1 0 0/0 0 0"},
        {"huge radius", 1, 1, 1e300, "1 1 1/1 1 1/1 1 1"},
        {"NaN centre", NAN, 0, 1, "0 0 0/0 0 0/0 0 0"},
    };
    for (const auto& d : disks) {
        CDS_Grid g(3, 3);
        g.Disk_Operation(1, d.xm, d.ym, d.r, &one);
        EXPECT_EQ(Cells(g), d.cells) << d.what;
    }
    CDS_Grid g(4, 4);
    // Corners may come in any order and lie outside: x from 5 to -3 becomes columns 0 to 3, and y
    // from 5 to 2 becomes rows 2 to 3.
    g.Region_Operation(1, 5, 5, -3, 2, &one);
    EXPECT_EQ(Cells(g), "0 0 0 0/0 0 0 0/1 1 1 1/1 1 1 1");
    CDS_Grid empty(0, 5);
    empty.Region_Operation(1, 0, 0, 3, 3, &one);
    EXPECT_EQ(empty.m_pCells, nullptr);
}

TEST_F(DsContainersTest, GridAggregatesAndSearches) {
    CDS_Grid g(3, 1);
    RValue three = Num(3), seven = Num(7), nearly = Num(7.000000001);
    g.SetCell(0, 0, &three);
    g.SetCell(1, 0, &seven);
    g.SetCell(2, 0, &nearly);
    Owned r;
    // The third cell is larger by 1e-9, within the tolerance, so it does not displace the 7 found
    // before it.
    g.Get_Max(&r.v, 0, 0, 2, 0);
    EXPECT_EQ(r.v.val, 7.0);  // the first of the equal maxima
    // A region wholly outside the grid gives a mean of 0 but leaves the maximum undefined, so the
    // two need different checks for no cells.
    g.Get_Mean(&r.v, 10, 10, 12, 12);
    EXPECT_EQ(r.v.val, 0.0);
    FREE_RValue(&r.v);
    g.Get_Max(&r.v, 10, 10, 12, 12);
    EXPECT_EQ(KindOf(r.v), VALUE_UNDEFINED);

    CDS_Grid d(2, 2);
    RValue flag{};
    flag.val = 1;
    flag.kind = VALUE_BOOL;
    RValue i32{};
    i32.v32 = 2;
    i32.kind = VALUE_INT32;
    RValue one = Num(1);
    d.SetCell(0, 0, &one);
    d.SetCell(1, 0, &flag);
    d.SetCell(0, 1, &i32);
    Str abc("abc");
    d.SetCell(1, 1, &abc.v);
    // The radius covers all four cells, but the bool, the int32 and the string are skipped. The
    // plain region sum below reports an error over the same cells.
    d.Get_Disk_Sum(&r.v, 0, 0, 5);
    EXPECT_EQ(r.v.val, 1.0);  // only plain numbers count
    ErrorCatcher errors;
    d.Get_Sum(&r.v, 0, 0, 1, 1);
    EXPECT_FALSE(ErrorCatcher::Last().empty());

    CDS_Grid s(4, 4);
    RValue nine = Num(9);
    s.SetCell(2, 0, &nine);
    s.SetCell(1, 3, &nine);
    // Both (2,0) and (1,3) hold a 9. The answers 1 and 3 show that the search finishes a column
    // before going on to the next; going row by row would give 2 and 0.
    s.Value_X(&r.v, 0, 0, 3, 3, &nine);
    EXPECT_EQ(r.v.val, 1.0);
    s.Value_Y(&r.v, 0, 0, 3, 3, &nine);
    EXPECT_EQ(r.v.val, 3.0);
    RValue absent = Num(-5);
    s.Value_Disk_X(&r.v, 1, 1, 10, &absent);
    EXPECT_EQ(r.v.val, -1.0);
}

TEST_F(DsContainersTest, GridOperationsCopiesResizeAndSort) {
    CDS_Grid g(4, 1);
    for (int x = 0; x < 4; ++x) {
        RValue v = Num(x + 1);
        g.SetCell(x, 0, &v);
    }
    // Source and target overlap in the same grid. A plain copy from left to right would read cells
    // already overwritten and give 1 1 1 1.
    g.Grid_Operation(1, &g, 0, 0, 2, 0, 1, 0);
    EXPECT_EQ(Cells(g), "1 1 2 3");  // shifted right without smearing
    // The overlap now runs the other way, so a fixed right-to-left copy would fail here just as
    // the opposite fails above.
    g.Grid_Operation(1, &g, 1, 0, 3, 0, 0, 0);
    EXPECT_EQ(Cells(g), "1 2 3 3");
    ErrorCatcher errors;
    RValue two = Num(2);
    // Column -1 is outside the grid, and the operation changes no cell.
    g.Cell_Operation(0, 2, -1, 0, &two);
    EXPECT_EQ(Cells(g), "1 2 3 3");

    CDS_Grid r(3, 3);
    for (int i = 0; i < 9; ++i) {
        RValue v = Num(i + 1);
        r.SetCell(i % 3, i / 3, &v);
    }
    // Cells keep their coordinates, not their place in memory: the third column is dropped and the
    // new fourth row is filled with zeros.
    r.Resize(2, 4);
    EXPECT_EQ(Cells(r), "1 2/4 5/7 8/0 0");
    r.Resize(-3, 2);
    EXPECT_EQ(r.m_width, 0);

    CDS_Grid s(2, 3);
    for (int y = 0; y < 3; ++y) {
        // The second column holds each row's first position, so the checks show that whole rows
        // move with their key.
        RValue key = Num(y == 0 ? 5 : y == 1 ? 1 : 3), tag = Num(y);
        s.SetCell(0, y, &key);
        s.SetCell(1, y, &tag);
    }
    // Column 5 does not exist, so the rows stay as they are.
    s.Sort(5, 1);
    EXPECT_EQ(Cells(s), "5 0/1 1/3 2");
    s.Sort(0, 1);
    EXPECT_EQ(Cells(s), "1 1/3 2/5 0");
    // The sign of the second argument sets the direction, with -1 for descending.
    s.Sort(0, -1);
    EXPECT_EQ(Cells(s), "5 0/3 2/1 1");

    // Two strings join in full.
    CDS_Grid t(1, 1);
    Str a("a"), b("b");
    t.SetCell(0, 0, &a.v);
    t.Cell_Operation(0, 2, 0, 0, &b.v);
    EXPECT_EQ(Cells(t), "ab");
}

TEST_F(DsContainersTest, NativeGridEntryPoints) {
    const int32_t h = DsGrid_Create(3, 2);
    ASSERT_GE(h, 0);
    Str cell("x");
    EXPECT_TRUE(DsGrid_SetCell(h, 2, 1, &cell.v));
    // The index 3 equals the width and is one past the last column.
    EXPECT_FALSE(DsGrid_SetCell(h, 3, 1, &cell.v));
    EXPECT_FALSE(DsGrid_SetCell(h + 1, 0, 0, &cell.v));
    EXPECT_EQ(TextOf(*DsGrid_Get(h)->Cell(2, 1)), "x");
    EXPECT_EQ(DsGrid_Create(-1, 2), -1);
    // 2^20 times 2^20 is 2^40, whose low 32 bits are all zero, so a 32-bit product would pass as
    // an empty grid.
    EXPECT_EQ(DsGrid_Create(1 << 20, 1 << 20), -1);  // more cells than allowed
}

}  // namespace

namespace {

// The map's hash is the plain CRC-32 of the text or the number's bytes,
// whatever the length: the persisted bucket order depends on it.
TEST(DsMapHashTest, EqualsTheCrcOfTheKeyBytes) {
    std::string text;
    // The text gains its next character after the length is raised, so it has exactly that many
    // characters in each pass.
    for (int length = 0; length <= 20; ++length, text += static_cast<char>('a' + length)) {
        Str key(text.c_str());
        EXPECT_EQ(DS_MapHash(&key.v), CalcCRC_string(text.c_str())) << length;
    }
    // Zero and negative zero compare equal but differ in their sign bit, so hashing the eight
    // bytes keeps them apart.
    for (double d : {0.0, -0.0, 1.0, 123456.789, -1e300}) {
        RValue v = Num(d);
        EXPECT_EQ(DS_MapHash(&v), CalcCRC(&d, 8)) << d;
    }
}

}  // namespace
