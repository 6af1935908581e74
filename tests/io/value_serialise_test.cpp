// Values in byte buffers: the byte layout, round trips of every kind, and reads of
// truncated and hostile data.
#include "core/convert_fixture.h"

#include "core/memory_manager.h"
#include "io/value_serialise.h"
#include "io/buffer.h"

#include <gmock/gmock.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

class SerialiseTest : public ConvertFixture {};

Bytes Serialised(const RValue& v) {
    IBuffer b(0, eBuffer_Format_Grow, 1);
    EXPECT_TRUE(v.Serialise(&b));
    // Cut at the write position rather than the buffer's size, so that room the buffer may have
    // grown beyond the last write does not count as output.
    return Bytes(b.m_pData, b.m_pData + b.m_Position);
}

void Append32(Bytes& out, uint32_t x) {
    // Lowest byte first whatever the host's byte order: 0x02000001 is appended as 01 00 00 02.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
void Append64(Bytes& out, uint64_t x) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// Reads one value from exactly these bytes, held in a block of exactly that size
// so that the sanitizer sees any read past the end.
struct ReadResult {
    // The position is where reading stopped, which shows how many bytes a value used up.
    bool ok;
    int32_t position;
};
ReadResult DeSerialiseFrom(const Bytes& bytes, RValue* out) {
    // Empty input still gets a block of one byte, but the buffer below is told its size is 0, so
    // reading that byte would count as past the end.
    void* block = MemoryManager::Alloc(bytes.empty() ? 1 : bytes.size(), __FILE__, __LINE__, false);
    if (!bytes.empty()) std::memcpy(block, bytes.data(), bytes.size());
    IBuffer b(block, static_cast<int>(bytes.size()), eBuffer_Format_Fixed, 1, true);
    // Callers may pass a value they have not set, and the tests compare all 64 payload bits
    // afterwards, so the fields get a known start.
    out->v64 = 0;
    out->flags = 0;
    out->kind = VALUE_UNDEFINED;
    bool ok = out->DeSerialise(&b);
    EXPECT_EQ(KindOf(b.m_Value), VALUE_UNDEFINED);  // the scratch value is left empty
    return {ok, b.m_Position};
}

// ---------------------------------------------------------------------------
// Layout
// ---------------------------------------------------------------------------

TEST_F(SerialiseTest, ByteLayout) {
    Bytes number;
    Append32(number, VALUE_REAL);
    double d = 1.5;
    uint64_t bits;
    // The expected payload is the bit pattern of the double, copied out because a cast would
    // convert 1.5 to the integer 1. A number thus takes 4 bytes of kind and 8 of payload.
    std::memcpy(&bits, &d, 8);
    Append64(number, bits);
    EXPECT_EQ(Serialised(Num(1.5)), number);

    Val arr;
    MakeArray(arr, {Int32(1), Int32(2)});
    // Kind 2, a count of 2, then each element as a complete value with its own kind 7 and four
    // payload bytes: 4 + 4 + 8 + 8 = 24 bytes.
    const Bytes twoInts = {2, 0, 0, 0, 2, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0, 2, 0, 0, 0};
    EXPECT_EQ(Serialised(arr.v), twoInts);

    EXPECT_EQ(Serialised(Undef()), (Bytes{5, 0, 0, 0}));
    Val text("hi");
    // No length is written for text, so the closing NUL is the one thing that tells a reader where
    // it ends.
    EXPECT_EQ(Serialised(text.v), (Bytes{1, 0, 0, 0, 'h', 'i', 0}));
    // A string without a record writes the text of code 4.
    EXPECT_EQ(Serialised(Kind(VALUE_STRING)), (Bytes{1, 0, 0, 0, 4, 0}));
    // The whole kind word travels.
    EXPECT_EQ(Serialised(Kind(0x02000000u | VALUE_NULL)), (Bytes{12, 0, 0, 2}));
    // An array value without a record writes a count of 0, so that what follows
    // it is read from the right place.
    EXPECT_EQ(Serialised(Kind(VALUE_ARRAY)), (Bytes{2, 0, 0, 0, 0, 0, 0, 0}));
    // A pointer keeps its place in the layout but not its address.
    int dummy = 0;
    Bytes pointer = {3, 0, 0, 0};
    Append64(pointer, 0);
    EXPECT_EQ(Serialised(Kind(VALUE_PTR, reinterpret_cast<intptr_t>(&dummy))), pointer);
}

// ---------------------------------------------------------------------------
// Round trips
// ---------------------------------------------------------------------------

TEST_F(SerialiseTest, EveryKindRoundTrips) {
    ZZObjectBase* s = NewStruct();
    struct Case {
        const char* name;
        RValue v;
        RValue expected;
    };
    // The expected column differs from the input where the payload is not carried: vec3 and
    // iterator keep their kind but lose the 99, a struct loses its object, and a pointer loses
    // even its kind.
    const Case cases[] = {
        {"number", Num(-0.25), Num(-0.25)},
        {"bool", Bool(1.0), Bool(1.0)},
        {"int32", Int32(-123456), Int32(-123456)},
        {"int64", Kind(VALUE_INT64, INT64_MIN + 1), Kind(VALUE_INT64, INT64_MIN + 1)},
        {"ref", Ref(REFID_DS_GRID, 77), Ref(REFID_DS_GRID, 77)},
        {"undefined", Undef(), Undef()},
        {"null", Kind(VALUE_NULL), Kind(VALUE_NULL)},
        {"unset", Kind(VALUE_UNSET), Kind(VALUE_UNSET)},
        {"vec3", Kind(VALUE_VEC3, 99), Kind(VALUE_VEC3)},
        {"iterator", Kind(VALUE_ITERATOR, 99), Kind(VALUE_ITERATOR)},
        {"struct comes back as an object kind without an object", Obj(s), Obj(nullptr)},
        {"pointer comes back undefined", Kind(VALUE_PTR, 0x1234), Undef()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RValue back;
        ReadResult r = DeSerialiseFrom(Serialised(c.v), &back);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(back.kind, c.expected.kind);
        // Comparing the raw 64 bits covers each payload type at once and also shows leftovers in
        // the upper half of an int32.
        EXPECT_EQ(back.v64, c.expected.v64);
    }
}

TEST_F(SerialiseTest, StringsAndNestedArraysRoundTrip) {
    Val text("caf\xC3\xA9 text"), empty("");
    Val inner;
    MakeArray(inner, {text.v, Num(2)});
    Val none;
    MakeArray(none, {});
    Val outer;
    // The outer array mixes a filled array, an empty text, an empty array and a plain number, so a
    // wrong length in one of them would shift the reading of those after it.
    MakeArray(outer, {inner.v, empty.v, none.v, Kind(VALUE_INT64, 5)});

    Val back;
    ReadResult r = DeSerialiseFrom(Serialised(outer.v), &back.v);
    ASSERT_TRUE(r.ok);
    // The text form shows the whole structure.
    char* start = nullptr;
    char* cursor = nullptr;
    int capacity = 0;
    // Starts without a buffer and with capacity 0; the call allocates the text and hands it back
    // in start, which is freed below through the same memory manager.
    STRING_RValue(&cursor, &start, &capacity, &back.v);
    EXPECT_STREQ(start, "[ [ \"caf\xC3\xA9 text\",2 ],\"\",[  ],5 ]");
    MemoryManager::Free(start);
    // Fresh records: nothing is shared with the source.
    EXPECT_NE(back.arr(), outer.arr());
    EXPECT_EQ(back.arr()->m_length, 4);
    // The new array is sized to the count that was read, with no spare room.
    EXPECT_EQ(back.arr()->m_capacity, 4);
    EXPECT_NE(back.arr()->m_Array[0].pRefArray, inner.arr());
    // One reference means the array element is the sole holder of the new text; a higher count
    // would point to a leak in the reader.
    EXPECT_EQ(back.arr()->m_Array[0].pRefArray->m_Array[0].pRefString->m_refCount, 1);
    // An empty array comes back with a real record of length 0, not with a null pointer.
    EXPECT_NE(back.arr()->m_Array[2].pRefArray, nullptr);
    EXPECT_EQ(back.arr()->m_Array[2].pRefArray->m_length, 0);
}

TEST_F(SerialiseTest, AnArrayWithoutARecordComesBackEmpty) {
    Val outer;
    // If the count of 0 were left out for the first element, the reader would take the next kind
    // word, 7, as its count and misread the 5 that follows.
    MakeArray(outer, {Kind(VALUE_ARRAY), Int32(5)});
    Val back;
    ASSERT_TRUE(DeSerialiseFrom(Serialised(outer.v), &back.v).ok);
    ASSERT_EQ(back.arr()->m_length, 2);
    ASSERT_EQ(KindOf(back.arr()->m_Array[0]), VALUE_ARRAY);
    EXPECT_EQ(back.arr()->m_Array[0].pRefArray->m_length, 0);
    EXPECT_EQ(back.arr()->m_Array[1].v32, 5);
}

TEST_F(SerialiseTest, AValueThatContainsItselfIsWrittenOnce) {
    Val self;
    MakeArray(self, {Num(1)});
    // Stores the array in its own element 1, just past its single element, so its length becomes 2
    // and following the elements would never end. The inner occurrence is written as undefined.
    SET_RValue(&self.v, &self.v, nullptr, 1);
    Val back;
    ASSERT_TRUE(DeSerialiseFrom(Serialised(self.v), &back.v).ok);
    ASSERT_EQ(back.arr()->m_length, 2);
    EXPECT_EQ(back.arr()->m_Array[0].val, 1.0);
    EXPECT_EQ(back.arr()->m_Array[1].kind, VALUE_UNDEFINED);
}

TEST_F(SerialiseTest, NestingDeeperThanTheLimitIsWrittenAsUndefined) {
    constexpr int kLevels = VALUE_SERIALISE_MAX_DEPTH + 6;
    std::vector<Val> levels(kLevels);
    MakeArray(levels[kLevels - 1], {Num(7)});
    // Built from the innermost level outwards, because each level takes the finished array below
    // it as its element.
    for (int i = kLevels - 2; i >= 0; --i) MakeArray(levels[i], {levels[i + 1].v});
    Val back;
    // Cutting off the deep levels is not an error: both writing and reading succeed.
    ASSERT_TRUE(DeSerialiseFrom(Serialised(levels[0].v), &back.v).ok);
    int depth = 0;
    const RValue* at = &back.v;
    // Follows the first element down and counts the arrays. Exactly the permitted number survives,
    // and the next level in is the undefined that took its place.
    while (KindOf(*at) == VALUE_ARRAY) {
        ++depth;
        at = &at->pRefArray->m_Array[0];
    }
    EXPECT_EQ(depth, VALUE_SERIALISE_MAX_DEPTH);
    EXPECT_EQ(at->kind, VALUE_UNDEFINED);
}

TEST_F(SerialiseTest, AFullFixedBufferReportsTheFailedWrite) {
    // A number needs 4 + 8 = 12 bytes. Six have room for the kind but not the payload, while
    // twelve fit exactly.
    IBuffer small(6, eBuffer_Format_Fixed, 1);
    EXPECT_FALSE(Num(1).Serialise(&small));
    IBuffer room(12, eBuffer_Format_Fixed, 1);
    EXPECT_TRUE(Num(1).Serialise(&room));
}

// ---------------------------------------------------------------------------
// Outside data
// ---------------------------------------------------------------------------

TEST_F(SerialiseTest, EveryTruncationFailsCleanly) {
    Val text("abc");
    Val inner;
    MakeArray(inner, {text.v, Int32(9)});
    Val outer;
    MakeArray(outer, {Num(2), inner.v, Kind(VALUE_INT64, 3), Bool(0)});
    const Bytes full = Serialised(outer.v);
    // Each length from 0 to one byte short is tried. A cut between two elements fails too, because
    // the array's count still promises more.
    for (size_t n = 0; n < full.size(); ++n) {
        SCOPED_TRACE(n);
        Val back;
        ReadResult r = DeSerialiseFrom(Bytes(full.begin(), full.begin() + static_cast<long>(n)), &back.v);
        EXPECT_FALSE(r.ok);
        // Even when several elements were already read, the result must be undefined and not a
        // partly filled array.
        EXPECT_EQ(back.v.kind, VALUE_UNDEFINED);
    }
    Val back;
    ReadResult r = DeSerialiseFrom(full, &back.v);
    EXPECT_TRUE(r.ok);
    // The complete data is used to the last byte, so a value stored after it would be found.
    EXPECT_EQ(r.position, static_cast<int32_t>(full.size()));
}

TEST_F(SerialiseTest, HostileData) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    Bytes hugeCount = {2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F};
    // Puts a 5 in every fourth byte, which makes sixteen valid undefined values. At four bytes or
    // more per element, 64 bytes can never back up a count of 0x7FFFFFFF.
    for (int i = 0; i < 64; ++i) hugeCount.push_back(5 * (i % 4 == 0));
    Bytes deep;
    // One array more than the limit, each holding the next, so a single level is too many.
    for (int i = 0; i < VALUE_SERIALISE_MAX_DEPTH + 1; ++i) {
        Append32(deep, VALUE_ARRAY);
        Append32(deep, 1);
    }
    Append32(deep, VALUE_UNDEFINED);
    // Every level claims as many elements as the bytes left could hold; only
    // the first element of each is there.
    Bytes bigClaims;
    constexpr uint32_t kClaimLevels = 40;
    for (uint32_t i = 0; i < kClaimLevels; ++i) {
        Append32(bigClaims, VALUE_ARRAY);
        // Of 40 * 8 = 320 bytes, 312 remain after the first header, so it claims 312 / 4 = 78
        // elements. The second to last level claims 2 although just one empty array follows it.
        Append32(bigClaims, (kClaimLevels * 8 - 8 * (i + 1)) / 4);
    }
    const Case cases[] = {
        {"unknown kind", {0x10, 0, 0, 0}},
        {"unknown kind below unset", {0xFE, 0xFF, 0xFF, 0}},
        {"negative count", {2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"count larger than the bytes could hold", hugeCount},
        {"nesting past the limit", deep},
        {"counts the data does not back up", bigClaims},
        {"string without its NUL", {1, 0, 0, 0, 'a', 'b'}},
        {"number cut short", {0, 0, 0, 0, 1, 2, 3}},
        {"element with an unknown kind", {2, 0, 0, 0, 1, 0, 0, 0, 0x20, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Val back;
        ReadResult r = DeSerialiseFrom(c.bytes, &back.v);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(back.v.kind, VALUE_UNDEFINED);
        // The payload is cleared along with the kind, so nothing of the rejected data stays behind
        // in the value.
        EXPECT_EQ(back.v.v64, 0);
    }
}

TEST_F(SerialiseTest, APointerFromOutsideComesBackUndefined) {
    Bytes bytes = {3, 0, 0, 0};
    Append64(bytes, 0xDEADBEEF00001234ull);
    Append32(bytes, VALUE_INT32);
    Append32(bytes, 17);
    void* block = MemoryManager::Alloc(bytes.size(), __FILE__, __LINE__, false);
    std::memcpy(block, bytes.data(), bytes.size());
    IBuffer b(block, static_cast<int>(bytes.size()), eBuffer_Format_Fixed, 1, true);
    RValue first = Undef(), second = Undef();
    ASSERT_TRUE(first.DeSerialise(&b));
    EXPECT_EQ(first.kind, VALUE_UNDEFINED);
    EXPECT_EQ(first.v64, 0);
    EXPECT_EQ(b.m_Position, 12);  // the eight payload bytes were passed over
    // Had the pointer's payload not been skipped, this read would start at its low word and take
    // 0x1234 for a kind.
    ASSERT_TRUE(second.DeSerialise(&b));
    EXPECT_EQ(second.kind, VALUE_INT32);
    EXPECT_EQ(second.v32, 17);
}

}  // namespace
