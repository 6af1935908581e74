// Reference-counted strings: records, counts shared and released, wrapped texts and
// the text helpers.
#include "value_fixture.h"

#include "core/memory_manager.h"

#include <cstring>

namespace {

using StringTest = ValueTest;

TEST_F(StringTest, CreateCopiesTheTextIntoANewRecord) {
    char source[] = "hello";
    Val s(source);
    // If the record pointed at the caller's buffer, the text would now read "Jello".
    source[0] = 'J';
    ASSERT_EQ(KindOf(s.v), VALUE_STRING);
    EXPECT_EQ(s.v.flags, 0u);
    EXPECT_EQ(s.str()->m_refCount, 1);
    EXPECT_EQ(s.str()->Length(), 5u);
    EXPECT_EQ(s.str()->m_size & REFSTRING_NOT_OWNED, 0u);
    EXPECT_EQ(TextOf(s.v), "hello");
}

// Null text still makes a counted record, with m_thing null, so code that reads the text must test
// that pointer and not just the record.
TEST_F(StringTest, CreateFromNullGivesAnEmptyRecord) {
    Val s;
    ZZCreateString(&s, static_cast<const char*>(nullptr));
    ASSERT_EQ(KindOf(s.v), VALUE_STRING);
    ASSERT_NE(s.str(), nullptr);
    EXPECT_EQ(s.str()->m_thing, nullptr);
    EXPECT_EQ(s.str()->m_size, 0u);
    EXPECT_EQ(s.str()->m_refCount, 1);
}

TEST_F(StringTest, CopiesShareOneRecordAndReleasesDropTheCount) {
    Val a("shared");
    RefString* rec = a.str();
    {
        Val b, c;
        COPY_RValue(&b, &a);
        COPY_RValue(&c, &b);
        EXPECT_EQ(b.str(), rec);
        EXPECT_EQ(c.str(), rec);
        EXPECT_EQ(rec->m_refCount, 3);
        // Overwriting one holder with a number drops its count.
        RValue n = Num(1);
        COPY_RValue(&c, &n);
        EXPECT_EQ(rec->m_refCount, 2);
    }
    // c gave up its count when the number replaced the string, and b does so at the end of the
    // block: 3, 2, 1.
    EXPECT_EQ(rec->m_refCount, 1);
}

TEST_F(StringTest, CreateOnAValueReleasesWhatItHeld) {
    Val keep("old");
    Val v;
    COPY_RValue(&v, &keep);
    // Set so that the last check can tell that ZZCreateString clears the flags. ZZSetString,
    // tested below, leaves them alone.
    v.v.flags = VARFLAG_DEFAULT;
    ASSERT_EQ(keep.str()->m_refCount, 2);
    ZZCreateString(&v, "new");
    EXPECT_EQ(keep.str()->m_refCount, 1);
    EXPECT_EQ(TextOf(v.v), "new");
    EXPECT_EQ(v.v.flags, 0u);
}

TEST_F(StringTest, CreateFromTheValuesOwnTextKeepsTheText) {
    Val v("self-referencing text");
    // The source points into the record that v itself holds, whose count is 1. Releasing it before
    // the copy is made would free the text being read. Skipping the five bytes of "self-" gives
    // the expected result.
    ZZCreateString(&v, v.str()->m_thing + 5);
    EXPECT_EQ(TextOf(v.v), "referencing text");
}

// ZZSetString treats the cell as holding nothing. Used on a cell that holds a string, it loses
// that count, so the test has to balance it by hand at the end.
TEST_F(StringTest, SetStringNeitherReleasesNorTouchesFlags) {
    Val keep("kept");
    RValue cell{};
    COPY_RValue(&cell, &keep);
    cell.flags = VARFLAG_ENUMERABLE | VARFLAG_WRITABLE;
    ZZSetString(&cell, "fresh");
    EXPECT_EQ(keep.str()->m_refCount, 2);  // the old count is not dropped by ZZSetString
    EXPECT_EQ(cell.flags, VARFLAG_ENUMERABLE | VARFLAG_WRITABLE);
    EXPECT_EQ(TextOf(cell), "fresh");
    FREE_RValue(&cell);
    keep.str()->Dec();  // the count that ZZSetString overwrote
    EXPECT_EQ(keep.str()->m_refCount, 1);
}

TEST_F(StringTest, ConstStringWrapsWithoutCopyAndNeverFreesTheText) {
    static const char kText[] = "constant text";
    {
        Val v;
        v.v.flags = VARFLAG_CONFIGURABLE;
        ZZConstString(&v, kText);
        EXPECT_EQ(v.str()->m_thing, kText);
        EXPECT_EQ(v.str()->Length(), sizeof kText - 1);
        // The length shares m_size with this flag bit, so compare lengths through Length() and not
        // through m_size.
        EXPECT_NE(v.str()->m_size & REFSTRING_NOT_OWNED, 0u);
        EXPECT_EQ(v.v.flags, VARFLAG_CONFIGURABLE);
        Val copy;
        COPY_RValue(&copy, &v);
        EXPECT_EQ(copy.str()->m_refCount, 2);
    }
    // Freeing a text that is not a heap block would stop the sanitizer build.
    EXPECT_STREQ(kText, "constant text");

    Val n;
    ZZConstString(&n, nullptr);
    EXPECT_EQ(n.str()->m_thing, nullptr);
    // Zero means the not-owned bit is clear as well: with null there is no text to protect.
    EXPECT_EQ(n.str()->m_size, 0u);
}

TEST_F(StringTest, CreateFromRecordCopiesItsFields) {
    static const char kText[] = "wrapped";
    RefString source{kText, 1, static_cast<uint32_t>(sizeof kText - 1) | REFSTRING_NOT_OWNED};
    Val v("previous");
    ZZCreateString(&v, &source);
    // The new record is a separate one with its own count, but it points at the same text. The
    // not-owned bit comes along in m_size, so neither record frees kText.
    ASSERT_NE(v.str(), &source);
    EXPECT_EQ(v.str()->m_thing, kText);
    EXPECT_EQ(v.str()->m_refCount, 1);
    EXPECT_EQ(v.str()->m_size, source.m_size);
    EXPECT_EQ(v.v.flags, 0u);
}

TEST_F(StringTest, DecrementRunsInsideAHeldValueMutex) {
    CREATE_RVALUE_MUTEX();
    Mutex* first = g_rvalueMutex;
    CREATE_RVALUE_MUTEX();
    // Creating the mutex again must keep the first one, since replacing it would leave holders and
    // waiters on different mutexes.
    EXPECT_EQ(g_rvalueMutex, first);
    Val a("counted");
    Val b;
    COPY_RValue(&b, &a);
    LOCK_RVALUE_MUTEX();
    // Releasing a string takes the value mutex, which this thread already holds; a plain mutex
    // would block here for good.
    FREE_RValue(&b);  // the mutex is recursive
    UNLOCK_RVALUE_MUTEX();
    EXPECT_EQ(a.str()->m_refCount, 1);
}

TEST_F(StringTest, StrDupCopiesAndStrFreeReleases) {
    EXPECT_EQ(ZZStrDup(nullptr), nullptr);
    const char* text = "duplicate me";
    char* copy = ZZStrDup(text);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, text);
    EXPECT_STREQ(copy, text);
    // The copy belongs to the caller and goes back through ZZStrFree, which also accepts null.
    ZZStrFree(copy);
    ZZStrFree(nullptr);
}

TEST_F(StringTest, StrnlenStopsAtTheNulOrTheLimit) {
    struct Case {
        const char* text;
        size_t limit;
        size_t expected;
    };
    const Case cases[] = {
        {"abcdef", 3, 3}, {"abc", 10, 3}, {"abc", 3, 3}, {"", 5, 0}, {"abc", 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ZZstrnlen(c.text, c.limit), c.expected) << c.text << " " << c.limit;
    // Bytes past the limit are never read.
    char unterminated[4] = {'w', 'x', 'y', 'z'};
    // The array has no terminator, so the limit alone must end the count.
    EXPECT_EQ(ZZstrnlen(unterminated, sizeof unterminated), 4u);
}

}  // namespace
