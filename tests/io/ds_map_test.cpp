// The ds_map container: key hashing and the persisted walk order, key identity
// across kinds, the find and walk operations, nested maps freed with their
// holder (cycles included), handles, and values kept alive for the collector.
#include "core/gc_fixture.h"
#include "core/ref_names.h"
#include "core_error_capture.h"
#include "core/ref_string.h"
#include "io/ds_map.h"
#include "io/io_services.h"
#include "io/value_compare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Checks CDS_Map both as a plain object and through the global handle table, where a map can own
// other maps by holding their marked handles. Small builders make the same number in several
// kinds, so that the tests can tell when two keys count as one. WalkOrder turns a map into a list
// of key texts, which pins the order of buckets and of entries within a bucket. The DsMapTest
// fixture destroys published maps after each test, while DsMapGCTest sets up the collector to show
// how a map keeps structs alive.
RValue Num(double d) {
    RValue v{};
    v.val = d;
    v.kind = VALUE_REAL;
    return v;
}
RValue I32(int32_t i) {
    RValue v{};
    v.v32 = i;
    v.kind = VALUE_INT32;
    return v;
}
RValue Bool(bool b) {
    RValue v = Num(b ? 1 : 0);
    v.kind = VALUE_BOOL;
    return v;
}
RValue MapRef(int32_t index) {
    RValue v{};
    // The reference type sits in the upper 32 bits and the index in the lower. The cast to
    // unsigned stops a negative index from spreading its sign over the type.
    v.v64 = (static_cast<int64_t>(REFID_DS_MAP) << 32) | static_cast<uint32_t>(index);
    v.kind = VALUE_REF;
    return v;
}
RValue Nested(int32_t handle) {
    RValue v = Num(handle);
    // The mark makes the holder the owner of the map behind this handle; without it the value is
    // only a number.
    v.kind |= DS_MARK_MAP;
    return v;
}

struct Str {
    RValue v{};
    explicit Str(const char* t) { ZZCreateString(&v, t); }
    ~Str() { FREE_RValue(&v); }
};

std::string KeyText(const CDS_MapEntry* e) {
    // The find methods return null at either end of the map, and this lets such a result be
    // compared as text like any other.
    if (e == nullptr) return "<none>";
    if (KindOf(e->m_key) == VALUE_STRING) return RValue_StringText(e->m_key);
    return std::to_string(static_cast<int>(e->m_key.val));
}

std::vector<std::string> WalkOrder(const CDS_Map& m) {
    std::vector<std::string> keys;
    m.ForEach([&](CDS_MapEntry* e) { keys.push_back(KeyText(e)); });
    return keys;
}

// Maps a test publishes are destroyed at its end.
class DsMapTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Some tests have already destroyed a few of these handles, so the loop also passes over
        // empty slots.
        for (int32_t i = 0; i < mapnumb; ++i) DsMap_DestroyHandle(i);
    }
};

TEST_F(DsMapTest, KeysHashWithTheTableCrc) {
    Str a("a"), b("b"), empty("");
    RValue zero = Num(0.0), negZero = Num(-0.0);
    // The values are written out because a changed hash would reorder maps that were persisted
    // earlier. The empty text gives 0xFFFFFFFF, the starting value with no final inversion.
    EXPECT_EQ(DS_MapHash(&a.v), 0x174841BCu);
    EXPECT_EQ(DS_MapHash(&b.v), 0x8E411006u);
    EXPECT_EQ(DS_MapHash(&empty.v), 0xFFFFFFFFu);
    EXPECT_EQ(DS_MapHash(&zero), 0x9ADD2096u);
    EXPECT_EQ(DS_MapHash(&negZero), 0x7765A3B6u);
}

TEST_F(DsMapTest, WalkOrderIsBucketThenInsertion) {
    Str a("a"), b("b"), empty("");
    RValue one = Num(1);
    CDS_Map m;
    m.Add(&a.v, &one);      // bucket 188
    m.Add(&empty.v, &one);  // bucket 255
    m.Add(&b.v, &one);      // bucket 6
    // The bucket is the low byte of the hash: 0xBC is 188, 0xFF is 255 and 0x06 is 6. The walk
    // goes up through the buckets, whatever the order of adding.
    EXPECT_EQ(WalkOrder(m), (std::vector<std::string>{"b", "a", ""}));

    // One bucket: the order of adding, also after a delete in the middle.
    CDS_Map single(1);
    for (const char* k : {"x", "y", "z", "w"}) {
        Str key(k);
        single.Add(&key.v, &one);
    }
    Str y("y");
    single.Delete(&y.v);
    EXPECT_EQ(WalkOrder(single), (std::vector<std::string>{"x", "z", "w"}));
    EXPECT_EQ(KeyText(single.FindFirst()), "x");
    EXPECT_EQ(KeyText(single.FindLast()), "w");
    Str x("x"), w("w");
    // The deleted y lay between x and z, so the links on both sides must have been joined. A key
    // that is no longer there has neither a next nor a previous entry.
    EXPECT_EQ(KeyText(single.FindNext(&x.v)), "z");
    EXPECT_EQ(KeyText(single.FindPrevious(&w.v)), "z");
    EXPECT_EQ(single.FindNext(&w.v), nullptr);
    EXPECT_EQ(single.FindPrevious(&x.v), nullptr);
    EXPECT_EQ(single.FindNext(&y.v), nullptr);
    EXPECT_EQ(single.FindPrevious(&y.v), nullptr);
    CDS_Map none;
    EXPECT_EQ(none.FindFirst(), nullptr);
    EXPECT_EQ(none.FindLast(), nullptr);
}

TEST_F(DsMapTest, BucketCountsBelowOneStillHoldEntries) {
    // Choosing a bucket by a count of zero would divide by zero, so such counts must still end in
    // a usable table.
    for (int buckets : {0, -5}) {
        CDS_Map m(buckets);
        RValue one = Num(1), two = Num(2);
        EXPECT_TRUE(m.Add(&one, &one));
        EXPECT_TRUE(m.Add(&two, &two));
        EXPECT_EQ(m.Size(), 2);
        EXPECT_TRUE(m.Exists(&two));
    }
}

TEST_F(DsMapTest, KeyIdentityAcrossKinds) {
    CDS_Map m;
    RValue one = Num(1), i1 = I32(1), t = Bool(true), v = Num(10);
    EXPECT_TRUE(m.Add(&one, &v));
    // The int32 1 and the bool true are the same key as the real 1, so neither is added.
    EXPECT_FALSE(m.Add(&i1, &v));
    EXPECT_FALSE(m.Add(&t, &v));
    EXPECT_EQ(m.Size(), 1);

    RValue zero = Num(0.0), negZero = Num(-0.0);
    EXPECT_TRUE(m.Add(&zero, &v));
    // Negative zero is a key of its own, in line with its different hash.
    EXPECT_TRUE(m.Add(&negZero, &v));

    RValue three = Num(3), ref3 = MapRef(3);
    m.Add(&three, &v);
    // A map reference is looked up by its index alone, so it finds the entry of the plain number
    // 3.
    EXPECT_TRUE(m.Exists(&ref3));
    // The four entries are 1, 0, -0 and 3.
    EXPECT_EQ(m.Size(), 4);
}

TEST_F(DsMapTest, AddReplaceSetAndDelete) {
    CDS_Map m;
    Str k("k"), missing("missing");
    RValue one = Num(1), two = Num(2);
    EXPECT_TRUE(m.Add(&k.v, &one));
    EXPECT_FALSE(m.Add(&k.v, &two));
    EXPECT_EQ(m.Find(&k.v)->m_value.val, 1.0);

    // The result tells whether the key was already there, not whether the call worked: false here
    // still stores the value.
    EXPECT_FALSE(m.Replace(&missing.v, &two));  // added
    EXPECT_EQ(m.Find(&missing.v)->m_value.val, 2.0);
    EXPECT_TRUE(m.Replace(&k.v, &two));
    EXPECT_EQ(m.Find(&k.v)->m_value.val, 2.0);

    RValue out{};
    RValue key5 = Num(5), i5 = I32(5), seven = Num(7);
    m.Set(&key5, &seven, &out);
    EXPECT_EQ(out.val, 7.0);  // absent: the new value
    m.Set(&i5, &one, &out);
    EXPECT_EQ(out.val, 7.0);  // present: the old value
    // Set replaces the stored key together with the value, so the entry that was added under a
    // real now carries an int32 key.
    EXPECT_EQ(KindOf(m.Find(&key5)->m_key), VALUE_INT32);

    RValue badKey{};
    badKey.kind = VALUE_VEC3;
    CoreErrors().Clear();
    // A vector cannot be a key. The error is reported and nothing is added, which the size of 2
    // further down relies on.
    m.Set(&badKey, &one, nullptr);
    EXPECT_NE(CoreErrors().first.find("Illegal key type for ds_map"), std::string::npos);
    CoreErrors().Clear();

    m.Delete(&k.v);
    EXPECT_FALSE(m.Exists(&k.v));
    EXPECT_EQ(m.Size(), 2);
}

TEST_F(DsMapTest, ClearDestroysNestedMapsAndCopiesShareThem) {
    const int32_t inner = DsMap_Publish(new CDS_Map());
    const int32_t holder = DsMap_Publish(new CDS_Map());
    const int32_t copy = DsMap_Publish(new CDS_Map());
    Str key("child");
    RValue nested = Nested(inner);
    themaps[holder]->Add(&key.v, &nested);
    // Assign copies the marked handle, not the map behind it, so both maps now claim the same
    // inner map.
    themaps[copy]->Assign(themaps[holder]);
    EXPECT_EQ(themaps[copy]->Find(&key.v)->m_value.kind & DS_MARK_MAP, DS_MARK_MAP);

    // The first holder to be cleared destroys the inner map, although the copy still refers to it.
    themaps[holder]->Clear();
    EXPECT_FALSE(DsMap_Exists(inner));
    EXPECT_TRUE(DsMap_Exists(holder));
    // The copy still holds the handle; clearing it finds the slot empty.
    themaps[copy]->Clear();
    EXPECT_TRUE(DsMap_Exists(copy));

    // The freed slot is reused by the next map.
    EXPECT_EQ(DsMap_Publish(new CDS_Map()), inner);
}

TEST_F(DsMapTest, NestedCyclesAreDestroyedOnce) {
    // A map holding itself, and two maps holding each other.
    const int32_t self = DsMap_Publish(new CDS_Map());
    const int32_t a = DsMap_Publish(new CDS_Map());
    const int32_t b = DsMap_Publish(new CDS_Map());
    Str key("k");
    RValue toSelf = Nested(self), toA = Nested(a), toB = Nested(b);
    themaps[self]->Add(&key.v, &toSelf);
    themaps[a]->Add(&key.v, &toB);
    themaps[b]->Add(&key.v, &toA);

    // Clearing meets the map's own handle among its values and must not delete the map it is
    // working on.
    themaps[self]->Clear();  // the map itself stays
    EXPECT_TRUE(DsMap_Exists(self));
    themaps[self]->Add(&key.v, &toSelf);
    EXPECT_TRUE(DsMap_DestroyHandle(self));
    EXPECT_FALSE(DsMap_Exists(self));

    // Clearing a destroys b, and b in turn holds a. The chain has to stop there, since a is still
    // being cleared.
    themaps[a]->Clear();
    EXPECT_TRUE(DsMap_Exists(a));
    EXPECT_FALSE(DsMap_Exists(b));
    // Now a owns itself, so destroying it meets its own handle once more and must free it only
    // once.
    themaps[a]->Add(&key.v, &toA);
    EXPECT_TRUE(DsMap_DestroyHandle(a));
}

TEST_F(DsMapTest, NativeEntryPoints) {
    // After the count come groups of three: key, number and text. A null text means that the
    // number is stored.
    const int32_t m = CreateDsMap(3, "id", 7.0, nullptr, "status", 0.0, "ok", "id", 9.0, nullptr);
    CDS_Map* map = GetDsMap(m);
    ASSERT_NE(map, nullptr);
    Str id("id"), status("status"), extra("extra");
    EXPECT_EQ(map->Find(&id.v)->m_value.val, 7.0);  // a repeated key keeps its first value
    EXPECT_STREQ(RValue_StringText(map->Find(&status.v)->m_value), "ok");

    // A key that exists still gives true although its value stays 7; the false results below come
    // from a null key and from a destroyed map.
    EXPECT_TRUE(AddToDsMap(m, "id", 1.0));
    EXPECT_EQ(map->Find(&id.v)->m_value.val, 7.0);
    EXPECT_TRUE(AddToDsMap(m, "extra", 2.0));
    EXPECT_EQ(map->Find(&extra.v)->m_value.val, 2.0);
    EXPECT_FALSE(AddToDsMap(m, nullptr, 1.0));

    DestroyDsMap(m, false);
    EXPECT_EQ(GetDsMap(m), nullptr);
    EXPECT_FALSE(AddToDsMap(m, "id", 1.0));
    EXPECT_EQ(GetDsMap(-1), nullptr);
    // mapnumb is one past the last handle, so it is out of range just as -1 is.
    EXPECT_EQ(GetDsMap(mapnumb), nullptr);
    DestroyDsMap(m, false);  // reported on the console only
}

// Values that only a map holds survive collections.
class DsMapGCTest : public GCFixture {
protected:
    void SetUp() override {
        GCFixture::SetUp();
        // Only a container made here is recorded in m_container, and TearDown removes only that
        // one.
        if (g_pGCObjectContainer == nullptr) {
            m_container = new GCObjectContainer();
            g_pGCObjectContainer = m_container;
            Link(m_global, kSlotB, m_container);
        }
    }
    void TearDown() override {
        if (m_container != nullptr) {
            Unlink(m_global, kSlotB);
            g_pGCObjectContainer = nullptr;
        }
        GCFixture::TearDown();
    }
    GCObjectContainer* m_container = nullptr;
};

RValue Obj(ZZObjectBase* o) {
    RValue v{};
    v.pObj = o;
    v.kind = VALUE_OBJECT;
    return v;
}

TEST_F(DsMapGCTest, StructsHeldOnlyByAMapStayAlive) {
    auto* map = new CDS_Map();
    RValue one = Num(1);
    Str k("k");
    map->Add(&k.v, &one);
    EXPECT_EQ(map->m_pProxy, nullptr);  // numbers and strings need no proxy

    TrackedObject* asValue = Make();
    TrackedObject* asKey = Make();
    RValue v = Obj(asValue), key = Obj(asKey);
    Str k2("k2");
    map->Add(&k2.v, &v);
    map->Add(&key, &one);
    // The proxy appears once a struct enters the map, and it is through the proxy that the
    // collector sees what the map holds.
    ASSERT_NE(map->m_pProxy, nullptr);
    for (int gen : {0, 4, 0, 4}) DoGenerationalGC(gen);
    EXPECT_EQ(m_log.count, 0);

    // The deleted entry was the only hold on asValue, so just that struct goes, while asKey stays
    // because keys are held too.
    map->Delete(&k2.v);
    DoGenerationalGC(4);
    EXPECT_EQ(m_log.count, 1);

    delete map;  // detaches the proxy: the key goes too
    DoGenerationalGC(4);
    EXPECT_EQ(m_log.count, 2);
}

}  // namespace

namespace {

TEST_F(DsMapTest, FreeingEverythingLeavesAFreshTable) {
    const int32_t a = CreateDsMap(0);
    const int32_t b = CreateDsMap(0);
    EXPECT_EQ(b, a + 1);
    // The tolerance is global, so a changed value would leak into later tests; freeing everything
    // sets it back to 1e-08.
    DS_SetPrecision(0.5);
    FreeAllDataStructures();
    EXPECT_EQ(mapnumb, 0);
    EXPECT_EQ(GetDsMap(a), nullptr);
    EXPECT_EQ(theprec, 1e-08);
    // Handle numbers start again at 0, so a handle kept from before the reset may name a different
    // map afterwards.
    EXPECT_EQ(CreateDsMap(0), 0);
}

}  // namespace
