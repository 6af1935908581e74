#include "core/hash_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

template <typename M>
std::vector<int32_t> KeysInElementOrder(const M& map) {
    std::vector<int32_t> keys;
    for (const auto& e : map) keys.push_back(static_cast<int32_t>(e.m_key));
    return keys;
}

// Every key hashes to the same home, so each insertion walks past all earlier ones.
struct CollidingHash {
    static uint32_t Hash(int32_t) { return 5; }
    static bool Equal(int32_t a, int32_t b) { return a == b; }
};

}  // namespace

TEST(HashMapKeyHashes, FormulasPerKeyKind) {
    EXPECT_EQ(CHashMapHashSlot(0), 1u);
    EXPECT_EQ(CHashMapHashSlot(100000), 100001u);
    EXPECT_EQ(CHashMapHashSlot(INT32_MAX), 0u);  // top bit cleared
    EXPECT_EQ(CHashMapHashSlot(-2), 0x7FFFFFFFu);

    EXPECT_EQ(CHashMapCalculateHash(reinterpret_cast<void*>(0x1000)), 64u * 7u + 1u);
    EXPECT_EQ(CHashMapCalculateHash(reinterpret_cast<void*>(0x12345678C0ull)), 0x48D159E3u * 7u + 1u);

    EXPECT_EQ(CHashMapHashJobKey(0), 1u);
    EXPECT_EQ(CHashMapHashJobKey(1), (2654435761u + 1u) & 0x7FFFFFFFu);

    EXPECT_EQ(CHashMapHashText("test"), 0xba6bd213u);
    EXPECT_EQ(CHashMapHashText(""), 0u);
    // A stored hash is never 0 and never has the top bit.
    EXPECT_EQ((CHashMap<const char*, int>::HashOf("test")), 0x3a6bd213u);
    EXPECT_NE((CHashMap<const char*, int>::HashOf("")), 0u);
}

TEST(HashMap, StartsAtEightAndGrowsBeforeTheSixthInsert) {
    CHashMap<int, int> map;
    EXPECT_EQ(map.Capacity(), 8u);
    EXPECT_EQ(map.m_growThreshold, 4u);
    EXPECT_EQ(map.m_curMask, 7u);
    for (int i = 0; i < 5; ++i) map.Insert(100000 + i, i);
    EXPECT_EQ(map.Capacity(), 8u);
    map.Insert(100005, 5);
    EXPECT_EQ(map.Capacity(), 16u);
    EXPECT_EQ(map.m_growThreshold, 9u);
    EXPECT_EQ(map.m_curMask, 15u);
    for (int i = 6; i < 10; ++i) map.Insert(100000 + i, i);
    EXPECT_EQ(map.Capacity(), 16u);  // 10 used, threshold 9: grows on the next insert
    map.Insert(100010, 10);
    EXPECT_EQ(map.Capacity(), 32u);
    EXPECT_EQ(map.m_growThreshold, 19u);
    for (int i = 0; i < 11; ++i) {
        ASSERT_NE(map.Find(100000 + i), nullptr);
        EXPECT_EQ(*map.Find(100000 + i), i);
    }
    EXPECT_EQ(map.Count(), 11);
}

// Slot hashes are slot + 1: slots 100000, 100008 and 100016 share home 1 in a
// map of 8, 100001 has home 2. The element order is what Robin Hood placement
// gives, including the rehash on growth from 8 to 16.
TEST(HashMap, ElementOrderFollowsRobinHoodPlacement) {
    struct Case {
        std::vector<int32_t> inserts;
        std::vector<int32_t> order;
        uint32_t capacity;
    };
    const Case cases[] = {
        {{100000, 100001, 100002, 100003, 100004}, {100000, 100001, 100002, 100003, 100004}, 8},
        {{100004, 100003, 100002, 100001, 100000}, {100000, 100001, 100002, 100003, 100004}, 8},
        // 100016 displaces 100001, which is closer to its home.
        {{100000, 100008, 100001, 100016}, {100000, 100008, 100016, 100001}, 8},
        {{100000, 100008, 100001, 100016, 100002}, {100000, 100008, 100016, 100001, 100002}, 8},
        // The sixth insertion first grows the map: 100008 moves to its own home 9.
        {{100000, 100008, 100001, 100016, 100002, 100003}, {100000, 100016, 100001, 100002, 100003, 100008}, 16},
        // Wrapping: slot 100006 has home 7; the colliding 100014 wraps to element 0.
        {{100006, 100014}, {100014, 100006}, 8},
    };
    for (const Case& c : cases) {
        CHashMap<int, int> map;
        for (int32_t k : c.inserts) map.Insert(k, k);
        EXPECT_EQ(KeysInElementOrder(map), c.order);
        EXPECT_EQ(map.Capacity(), c.capacity);
        for (int32_t k : c.inserts) EXPECT_NE(map.Find(k), nullptr) << k;
    }
}

TEST(HashMap, InsertReplacesTheValueOfAKeyThatIsThere) {
    CHashMap<int, int> map;
    EXPECT_TRUE(map.Insert(100000, 1));
    EXPECT_TRUE(map.Insert(100008, 2));
    EXPECT_FALSE(map.Insert(100008, 3));
    EXPECT_EQ(map.Count(), 2);
    EXPECT_EQ(*map.Find(100008), 3);
    EXPECT_EQ(map.Find(100016), nullptr);  // same home, stops at the empty element
    EXPECT_EQ(map.Find(100003), nullptr);
}

TEST(HashMap, DeleteShiftsTheFollowingElementsBack) {
    CHashMap<int, int> map;
    for (int32_t k : {100000, 100008, 100001, 100016, 100002}) map.Insert(k, k);
    // Order: 100000, 100008, 100016, 100001, 100002 at elements 1..5.
    EXPECT_TRUE(map.Delete(100008));
    EXPECT_FALSE(map.Delete(100008));
    EXPECT_EQ(map.Count(), 4);
    EXPECT_EQ(KeysInElementOrder(map), (std::vector<int32_t>{100000, 100016, 100001, 100002}));
    EXPECT_EQ(map.ElementAt(2).m_key, 100016);  // moved one back, now at displacement 1
    EXPECT_EQ(map.ElementAt(5).m_hash, 0u);
    for (int32_t k : {100000, 100016, 100001, 100002}) EXPECT_NE(map.Find(k), nullptr);
    // Every displaced follower moves back one element.
    EXPECT_TRUE(map.Delete(100000));
    EXPECT_EQ(map.ElementAt(1).m_key, 100016);
    EXPECT_EQ(map.ElementAt(2).m_key, 100001);
    EXPECT_EQ(map.ElementAt(3).m_key, 100002);
    EXPECT_EQ(map.ElementAt(4).m_hash, 0u);
    // An element at its own home (100002 at element 3) stops the shift.
    EXPECT_TRUE(map.Delete(100001));
    EXPECT_EQ(map.ElementAt(2).m_hash, 0u);
    EXPECT_EQ(map.ElementAt(3).m_key, 100002);
    EXPECT_FALSE(map.Delete(123));
}

TEST(HashMap, ShrinkKeepsEveryElement) {
    CHashMap<int, int> map;
    for (int i = 0; i < 40; ++i) map.Insert(100000 + i * 3, i);
    EXPECT_EQ(map.Capacity(), 128u);
    for (int i = 3; i < 40; ++i) map.Delete(100000 + i * 3);
    map.Shrink(8);
    EXPECT_EQ(map.Capacity(), 8u);
    EXPECT_EQ(map.m_growThreshold, 4u);
    EXPECT_EQ(map.Count(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(*map.Find(100000 + i * 3), i);
    // Never below the count: a map of 3 asked for 2 elements keeps room.
    map.Shrink(2);
    EXPECT_GT(map.Capacity(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(*map.Find(100000 + i * 3), i);
}

TEST(HashMap, KeysSharingAHashAreToldApartByComparison) {
    CHashMap<int32_t, int, CollidingHash> map(64);
    for (int i = 0; i < 30; ++i) map.Insert(i, i * 10);
    for (int i = 0; i < 30; ++i) {
        ASSERT_NE(map.Find(i), nullptr);
        EXPECT_EQ(*map.Find(i), i * 10);
    }
    EXPECT_EQ(map.Find(30), nullptr);
    EXPECT_TRUE(map.Delete(0));
    for (int i = 1; i < 30; ++i) EXPECT_NE(map.Find(i), nullptr);
}

TEST(HashMap, LongProbesGrowTheMapOnlyWhenAsked) {
    // Capacity 64: growth threshold 38, second threshold 25. Twenty-seven colliding
    // keys leave a probe of 26 behind.
    CHashMap<int32_t, int, CollidingHash> plain(64);
    CHashMap<int32_t, int, CollidingHash> probing(64, true);
    for (int i = 0; i < 27; ++i) {
        plain.Insert(i, i);
        probing.Insert(i, i);
    }
    EXPECT_EQ(plain.Capacity(), 64u);
    EXPECT_EQ(probing.Capacity(), 128u);
    for (int i = 0; i < 27; ++i) EXPECT_NE(probing.Find(i), nullptr);
}

TEST(HashMap, TextAndObjectKeys) {
    CHashMap<const char*, int> names;
    std::string a = "alpha", b = "beta";
    names.Insert(a.c_str(), 1);
    names.Insert("beta", 2);
    EXPECT_EQ(*names.Find("alpha"), 1);
    EXPECT_EQ(*names.Find(b.c_str()), 2);  // compared as text, not by address
    EXPECT_EQ(names.Find("gamma"), nullptr);

    int objects[4];
    CHashMap<int*, int*> roots(16);
    EXPECT_EQ(roots.Capacity(), 16u);
    for (int* p = objects; p < objects + 4; ++p) roots.Insert(p, p);
    for (int* p = objects; p < objects + 4; ++p) EXPECT_EQ(*roots.Find(p), p);
    roots.Clear();
    EXPECT_EQ(roots.Count(), 0);
    EXPECT_EQ(roots.Find(objects), nullptr);
}

// FindOrInsert must leave the map exactly as a lookup followed by Insert does:
// the same elements in the same order, the same growth and longest probe, over
// keys that collide, that grow the map, that are deleted and put back, and a
// key whose value is empty (replaced as Insert replaces it).
TEST(HashMap, FindOrInsertPlacesAsALookupAndInsertDo) {
    using Map = CHashMap<int32_t, int32_t*>;
    static int32_t cells[4096];
    int32_t next = 0;
    auto check = [](const Map& a, const Map& b, const std::string& where) {
        ASSERT_EQ(a.Capacity(), b.Capacity()) << where;
        ASSERT_EQ(a.Count(), b.Count()) << where;
        ASSERT_EQ(a.m_longestProbe, b.m_longestProbe) << where;
        for (uint32_t i = 0; i < a.Capacity(); ++i) {
            const auto& x = a.ElementAt(i);
            const auto& y = b.ElementAt(i);
            ASSERT_EQ(x.m_hash, y.m_hash) << where << " element " << i;
            if (x.m_hash != 0) {
                ASSERT_EQ(x.m_key, y.m_key) << where << " element " << i;
                ASSERT_EQ(x.m_value, y.m_value) << where << " element " << i;
            }
        }
    };
    for (const bool longProbe : {false, true}) {
        Map fused(8, longProbe), plain(8, longProbe);
        uint32_t seed = 12345;
        for (int step = 0; step < 3000; ++step) {
            seed = seed * 1103515245u + 12345u;
            // Keys from a narrow range with steps of 8 pile onto few homes.
            const int32_t key = static_cast<int32_t>((seed >> 8) % 97) * ((seed >> 20) % 2 == 0 ? 8 : 1);
            const std::string where = "step " + std::to_string(step) + " key " + std::to_string(key);
            if ((seed >> 28) % 5 == 0) {
                fused.Delete(key);
                plain.Delete(key);
            } else if ((seed >> 28) % 7 == 1) {
                // An empty value stored under the key.
                fused.Insert(key, nullptr);
                plain.Insert(key, nullptr);
            } else {
                int32_t* const made = &cells[next++ % 4096];
                int32_t* const got = fused.FindOrInsert(key, [&] { return made; });
                int32_t** const found = plain.Find(key);
                int32_t* expected;
                if (found != nullptr && *found != nullptr) {
                    expected = *found;
                } else {
                    plain.Insert(key, made);
                    expected = made;
                }
                ASSERT_EQ(got, expected) << where;
            }
            check(fused, plain, where);
        }
    }
}
