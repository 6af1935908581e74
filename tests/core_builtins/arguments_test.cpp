// Argument readers: accepted kinds, conversions, messages and fallbacks; the
// result writers; the nursery.
#include "vm/error.h"
#include "core/convert_fixture.h"

#include "core/arguments.h"
#include "core/method_builtins.h"
#include "core/locks.h"
#include "core/memory_manager.h"
#include "instance/instance.h"
#include "vm/function_registry.h"

#include <gmock/gmock.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using ::testing::HasSubstr;

// Points g_pFunction at m_entry for the length of a test, because the readers put the current
// function's name at the front of their messages. The pointer is swapped after the base SetUp and
// put back before the base TearDown, so the base fixture runs with the value it left there.
class ArgumentsTest : public ConvertFixture {
protected:
    void SetUp() override {
        ConvertFixture::SetUp();
        m_savedFunction = g_pFunction;
        g_pFunction = &m_entry;
    }
    void TearDown() override {
        g_pFunction = m_savedFunction;
        ConvertFixture::TearDown();
    }

    RFunction m_entry{"my_builtin", nullptr, 2};
    RFunction* m_savedFunction = nullptr;
};

// One reader call on argument `index` (the value sits at that index, argument 0
// holds a number).
template <typename T>
struct Call {
    T result;
    std::string error;
};

// Calls one reader and returns its result with the error text, which is empty when nothing was
// reported. With index 0 both slots hold v, since the second assignment overwrites the number. The
// argument array is local, so a result that points into it must not be used after Read returns;
// MethodReader calls ZZGetMethod directly where it expects such a pointer.
template <typename Reader>
auto Read(Reader reader, const RValue& v, int index = 1) {
    RValue args[2] = {Num(0), v};
    args[index] = v;
    // Cleared before each call, so an error left by an earlier Read in the same test is not taken
    // for one of this call.
    aborterror = false;
    Display_Error_Occurred = false;
    auto result = reader(args, index);
    std::string error;
    // The message is copied here because the next reported error may replace it, and the tests
    // compare texts after further reads.
    if (Display_Error_Occurred && Display_Error_Message != nullptr && Display_Error_Message->m_thing != nullptr)
        error = Display_Error_Message->m_thing;
    return Call<decltype(result)>{result, error};
}

// ---------------------------------------------------------------------------
// Numeric readers
// ---------------------------------------------------------------------------

TEST_F(ArgumentsTest, Int32Reader) {
    // The id is the number the reader gives for an instance, so it has to match the expected value
    // in the instance row.
    CInstance inst(100042);
    // The rows take their RValue from these holders, so the holders come first and stay in scope
    // while the table is used.
    Val twelve("12"), minus("-12"), space(" 5"), plus("+5"), point(".5"), hex("0x1F"), trail("12 "), junk("12abc");
    struct Case {
        const char* name;
        RValue v;
        int32_t expected;
        bool error;
    };
    // Out-of-range numbers wrap here: 4294967297 is 2^32 + 1 and leaves 1, and 3e9 becomes
    // 3000000000 - 4294967296 = -1294967296. For strings the first character decides: a digit lets
    // the text through, so "12abc" gives 0 with no error, while a leading minus, plus, point or
    // space is refused with an error.
    const Case cases[] = {
        {"4294967297 keeps the low 32 bits", Num(4294967297.0), 1, false},
        {"3e9 keeps the low 32 bits", Num(3e9), static_cast<int32_t>(3000000000u), false},
        {"-1.9 truncates", Num(-1.9), -1, false},
        {"bool", Bool(1.0), 1, false},
        {"digit string", twelve.v, 12, false},
        {"hexadecimal digit string", hex.v, 31, false},
        {"trailing space", trail.v, 12, false},
        {"digit string that is no number gives 0", junk.v, 0, false},
        {"int64", Kind(VALUE_INT64, 0x100000002LL), 2, false},
        {"ref", Ref(REFID_DS_LIST, 6), 6, false},
        {"instance", Obj(&inst), 100042, false},
        {"minus string", minus.v, 0, true},
        {"leading space", space.v, 0, true},
        {"plus sign", plus.v, 0, true},
        {"leading point", point.v, 0, true},
        {"undefined", Undef(), 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = Read(ZZGetInt32, c.v);
        EXPECT_EQ(r.result, c.expected);
        EXPECT_EQ(!r.error.empty(), c.error) << r.error;
    }
    // These messages count arguments from one: index 1 is reported as argument 2, and index 0 as
    // argument 1.
    EXPECT_THAT(Read(ZZGetInt32, minus.v).error,
                HasSubstr("my_builtin argument 2 incorrect type (string) expecting a Number (ZZGI32)"));
    EXPECT_THAT(Read(ZZGetInt32, Undef(), 0).error, HasSubstr("my_builtin argument 1 incorrect type (undefined)"));
}

TEST_F(ArgumentsTest, OtherNumericReaders) {
    CInstance inst(100009);
    Val half("-2.5"), dash("-"), big("0x1FFFFFFFF"), onePointFive("1.5");
    const double nan = std::numeric_limits<double>::quiet_NaN();

    // Unlike ZZGetInt32, this reader saturates. 5e9 stops at 4294967295, where keeping the low 32
    // bits would give 705032704, and -5e9 stops at the lowest int32, 0x80000000. A negative number
    // inside the int32 range keeps its bits, so -1 reads as 4294967295, and NaN reads as 0.
    EXPECT_EQ(Read(ZZGetUint32, Num(-1)).result, 4294967295u);
    EXPECT_EQ(Read(ZZGetUint32, Num(5e9)).result, 4294967295u);
    EXPECT_EQ(Read(ZZGetUint32, Num(-5e9)).result, 0x80000000u);
    EXPECT_EQ(Read(ZZGetUint32, Num(3.7)).result, 3u);
    EXPECT_EQ(Read(ZZGetUint32, Num(nan)).result, 0u);
    EXPECT_EQ(Read(ZZGetUint32, Obj(&inst)).result, 100009u);
    EXPECT_THAT(Read(ZZGetUint32, Kind(VALUE_NULL)).error, HasSubstr("incorrect type (null) expecting a Number (ZZGU32)"));

    // The 64-bit reader saturates too, and drops the fraction towards zero, so -2.9 gives -2 and
    // not -3.
    EXPECT_EQ(Read(ZZGetInt64, Num(1e30)).result, INT64_MAX);
    EXPECT_EQ(Read(ZZGetInt64, Num(-2.9)).result, -2);
    // 0x1FFFFFFFF is 2^33 - 1, so a parse that went through 32 bits would lose the top bit and
    // show here.
    EXPECT_EQ(Read(ZZGetInt64, big.v).result, 8589934591LL);
    EXPECT_EQ(Read(ZZGetInt64, Int32(-1)).result, -1);
    EXPECT_EQ(Read(ZZGetInt64, Kind(VALUE_INT64, INT64_MIN)).result, INT64_MIN);
    EXPECT_THAT(Read(ZZGetInt64, Kind(VALUE_PTR, 8)).error, HasSubstr("incorrect type (ptr) expecting a Number"));

    EXPECT_EQ(Read(ZZGetReal, onePointFive.v).result, 1.5);
    EXPECT_EQ(Read(ZZGetReal, Ref(REFID_BUFFER, -3)).result, -3.0);
    EXPECT_EQ(Read(ZZGetReal, Kind(VALUE_INT64, 1LL << 53)).result, 9007199254740992.0);
    // ZZGetReal refuses an instance, though the int32, uint32 and float readers turn one into its
    // id. The message calls it a struct because both share the object kind.
    auto realOfInstance = Read(ZZGetReal, Obj(&inst));
    EXPECT_EQ(realOfInstance.result, 0.0);
    EXPECT_THAT(realOfInstance.error, HasSubstr("incorrect type (struct) expecting a Number (ZZGR)"));

    // The float reader accepts a leading minus, which ZZGetInt32 refuses. A minus with no digits
    // after it is still an error and reads as 0.
    EXPECT_EQ(Read(ZZGetFloat, half.v).result, -2.5f);
    EXPECT_EQ(Read(ZZGetFloat, Num(0.1)).result, 0.1f);
    EXPECT_EQ(Read(ZZGetFloat, Obj(&inst)).result, 100009.0f);
    auto floatOfDash = Read(ZZGetFloat, dash.v);
    EXPECT_EQ(floatOfDash.result, 0.0f);
    EXPECT_THAT(floatOfDash.error, HasSubstr("incorrect type (string) expecting a Number (ZZGF)"));
}

TEST_F(ArgumentsTest, BoolPtrAndPtrOrIntReaders) {
    ZZObjectBase* s = NewStruct();
    Val text("1");
    int dummy = 0;
    // Only the address of dummy matters; the pointer tests compare it and do not read through it.
    RValue ptr = Kind(VALUE_PTR, reinterpret_cast<intptr_t>(&dummy));

    // Plain numbers must exceed one half: 0.5 is false and 0.6 is true.
    EXPECT_FALSE(Read(ZZGetBool, Num(0.5)).result);
    EXPECT_TRUE(Read(ZZGetBool, Num(0.6)).result);
    EXPECT_TRUE(Read(ZZGetBool, Bool(0.3)).result);  // a bool is true when not 0.0
    EXPECT_TRUE(Read(ZZGetBool, ptr).result);
    EXPECT_TRUE(Read(ZZGetBool, Obj(s)).result);
    // A negative number is false, although C++ would convert -1 to true.
    EXPECT_FALSE(Read(ZZGetBool, Int32(-1)).result);
    EXPECT_TRUE(Read(ZZGetBool, Kind(VALUE_INT64, 2)).result);
    // Undefined is a quiet false, whereas the numeric readers report it as a wrong type.
    auto undef = Read(ZZGetBool, Undef());
    EXPECT_FALSE(undef.result);
    EXPECT_EQ(undef.error, "");
    auto str = Read(ZZGetBool, text.v);
    EXPECT_FALSE(str.result);
    EXPECT_THAT(str.error, HasSubstr("incorrect type (string) expecting a Boolean (ZZGB)"));

    EXPECT_EQ(Read(ZZGetPtr, ptr).result, &dummy);
    auto ptrOfNumber = Read(ZZGetPtr, Num(1));
    EXPECT_EQ(ptrOfNumber.result, nullptr);
    EXPECT_THAT(ptrOfNumber.error, HasSubstr("incorrect type (number) expecting a Pointer"));

    EXPECT_EQ(Read(ZZGetPtrOrInt, Num(7.9)).result, 7);
    EXPECT_EQ(Read(ZZGetPtrOrInt, ptr).result, reinterpret_cast<intptr_t>(&dummy));
    EXPECT_EQ(Read(ZZGetPtrOrInt, Int32(-1)).result, -1);
    // The fallback is -1, which is also what a valid Int32(-1) gives, so the result alone cannot
    // tell a failure from a value; the error has to be looked at.
    auto ptrOrIntOfString = Read(ZZGetPtrOrInt, text.v);
    EXPECT_EQ(ptrOrIntOfString.result, -1);
    EXPECT_THAT(ptrOrIntOfString.error, HasSubstr("expecting a Number or Pointer"));
}

// ---------------------------------------------------------------------------
// Text reader
// ---------------------------------------------------------------------------

TEST_F(ArgumentsTest, StringReader) {
    Val text("own text");
    auto own = Read(ZZGetString, text.v);
    // For a string argument the reader hands out the argument's own text, so the result is good
    // only as long as that string is.
    EXPECT_EQ(own.result, RValue_StringText(text.v));  // no copy

    // A string kind that holds no text reads as an empty string, not as a null pointer.
    EXPECT_STREQ(Read(ZZGetString, Kind(VALUE_STRING)).result, "");
    // The pointer is kept over the reads below on purpose, and its text is compared again after
    // they have added their own texts.
    const char* number = Read(ZZGetString, Num(1.5)).result;
    EXPECT_STREQ(number, "1.50");
    EXPECT_STREQ(Read(ZZGetString, Undef()).result, "undefined");
    EXPECT_STREQ(Read(ZZGetString, Ref(REFID_DS_MAP, 4)).result, "ref ds_map 4");

    Val a("a");
    Val arr;
    MakeArray(arr, {Num(1), a.v});
    auto arrayText = Read(ZZGetString, arr.v);
    // Inside an array a whole number is written without decimals and a string gets quotes, while
    // the fraction 1.5 on its own is written with two decimals.
    EXPECT_STREQ(arrayText.result, "[ 1,\"a\" ]");
    // The text lives in the nursery, and earlier texts stay valid until it is reset.
    EXPECT_EQ(static_cast<const void*>(arrayText.result), static_cast<void*>(g_pStringNurseryLastAlloc));
    EXPECT_STREQ(number, "1.50");

    // These kinds have no text form. The reader still answers with an empty string, so a caller
    // gets readable text even after the error. Undefined is not among them: it reads as the word
    // itself.
    for (uint32_t kind : {VALUE_UNSET, VALUE_VEC3, VALUE_NULL, VALUE_ACCESSOR}) {
        SCOPED_TRACE(kind);
        auto refused = Read(ZZGetString, Kind(kind));
        EXPECT_STREQ(refused.result, "");
        EXPECT_THAT(refused.error, HasSubstr("expecting a String (ZZGS)"));
    }
}

void ToStringThrows(RValue&, CInstance*, CInstance*, int, RValue*) { throw std::runtime_error("thrown"); }

TEST_F(ArgumentsTest, StringReaderReleasesItsScratchWhenAToStringThrows) {
    // ZZGetString runs the struct's own conversion to get its text, so an exception from that
    // handler leaves through the reader.
    ZZObjectBase* s = StructWithToString(ToStringThrows);
    RValue args[1] = {Obj(s)};
    // A successful conversion would move this pointer, as StringReader shows for an array, so an
    // unchanged value means the text never reached the nursery.
    uint8_t* before = g_pStringNurseryLastAlloc;
    EXPECT_THROW(ZZGetString(args, 0), std::runtime_error);
    // Nothing was taken from the nursery; the scratch buffer was freed (the leak
    // check of the sanitizer build would see it otherwise).
    EXPECT_EQ(g_pStringNurseryLastAlloc, before);
}

// ---------------------------------------------------------------------------
// Struct, array and method readers
// ---------------------------------------------------------------------------

TEST_F(ArgumentsTest, StructReader) {
    ZZObjectBase* s = NewStruct();
    CInstance inst(100001);
    EXPECT_EQ(Read(ZZGetStruct, Obj(s)).result, s);
    // An instance is an object as well, but it gets a message of its own rather than the
    // wrong-type one. A null object and a number both get the wrong-type message.
    auto instance = Read(ZZGetStruct, Obj(&inst));
    EXPECT_EQ(instance.result, nullptr);
    EXPECT_THAT(instance.error, HasSubstr("my_builtin argument 2 cannot be an instance"));
    EXPECT_THAT(Read(ZZGetStruct, Obj(nullptr)).error, HasSubstr("argument 2 incorrect type (struct) needs to be a struct"));
    EXPECT_THAT(Read(ZZGetStruct, Num(1)).error, HasSubstr("incorrect type (number) needs to be a struct"));
    // The whole kind word must be an object.
    RValue marked = Obj(s);
    // The object pointer stays valid, so the refusal can come only from the extra bit in the kind
    // word.
    marked.kind |= 0x01000000;
    EXPECT_EQ(Read(ZZGetStruct, marked).result, nullptr);
}

TEST_F(ArgumentsTest, ArrayReaderCountsFromZero) {
    Val arr;
    MakeArray(arr, {Num(1)});
    // The third argument says whether the caller means to write. It matters only for immutable
    // arrays, which can be read but not handed out for writing.
    auto readArray = [](RValue* args, int index) { return ZZGetArray(args, index, false); };
    auto writeArray = [](RValue* args, int index) { return ZZGetArray(args, index, true); };
    EXPECT_EQ(Read(readArray, arr.v).result, arr.arr());
    // An array kind with no array behind it gives nullptr without an error, so callers have to
    // check for null even when nothing was reported.
    EXPECT_EQ(Read(readArray, Kind(VALUE_ARRAY)).result, nullptr);
    EXPECT_EQ(Read(readArray, Kind(VALUE_ARRAY)).error, "");
    auto notArray = Read(readArray, Num(1), 0);
    EXPECT_EQ(notArray.result, nullptr);
    EXPECT_THAT(notArray.error, HasSubstr("my_builtin :: argument 0 is not an array"));
    // ZZGetReal names the same position argument 1.
    EXPECT_THAT(Read(ZZGetReal, Undef(), 0).error, HasSubstr("argument 1 incorrect type"));

    arr.arr()->m_flags |= ARRAY_FLAG_IMMUTABLE;
    EXPECT_EQ(Read(readArray, arr.v).result, arr.arr());
    auto immutable = Read(writeArray, arr.v);
    EXPECT_EQ(immutable.result, nullptr);
    EXPECT_THAT(immutable.error, HasSubstr("my_builtin :: argument 1 cannot be an immutable array"));
}

void TestHandler(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result.val = 42;
    result.kind = VALUE_REAL;
}

TEST_F(ArgumentsTest, MethodReader) {
    auto readMethod = [](RValue* args, int index) { return ZZGetMethod(args, index, nullptr, nullptr); };
    auto* fn = new CScriptRef(0, VALUE_UNSET);
    m_objects.push_back(fn);
    RValue args[2] = {Num(0), Obj(fn)};
    // The result is the address of the argument slot itself, so it lives only as long as the
    // argument array. That is why this call does not go through Read.
    EXPECT_EQ(ZZGetMethod(args, 1, nullptr, nullptr), &args[1]);  // a callable object as is

    Val text("f");
    auto notCallable = Read(readMethod, text.v, 0);
    EXPECT_EQ(notCallable.result, nullptr);
    EXPECT_THAT(notCallable.error, HasSubstr("my_builtin :: argument 0 is neither a method or a function"));

    // A function id becomes a method made from the registry entry.
    const int32_t builtins = the_numb;
    // The count was taken before the handler is added, so it is one past the last entry and
    // refused here. Function_Add then fills exactly that id, and the same number resolves below.
    EXPECT_THAT(Read(readMethod, Num(builtins)).error, HasSubstr("neither a method or a function"));
    Function_Add("h7_test_handler", TestHandler, 0, false);
    RValue* made = nullptr;
    {
        GameCodeLoaded loaded(*this);  // function objects name their "length"
        // The same id is given once as a plain number and once as a script reference, and both
        // must lead to one method object.
        RValue idArgs[2] = {Num(builtins), Ref(REFID_SCRIPT, builtins)};
        made = ZZGetMethod(idArgs, 0, nullptr, nullptr);
        ASSERT_NE(made, nullptr);
        RValue* again = ZZGetMethod(idArgs, 1, nullptr, nullptr);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->pObj, made->pObj);  // unbound methods are shared by id
    }
    ASSERT_EQ(KindOf(*made), VALUE_OBJECT);
    ASSERT_NE(made->pObj, nullptr);
    EXPECT_EQ(made->pObj->m_kind, OBJECT_KIND_SCRIPTREF);
    EXPECT_EQ(static_cast<CScriptRef*>(made->pObj)->m_callCpp, &TestHandler);
}

// ---------------------------------------------------------------------------
// References
// ---------------------------------------------------------------------------

bool EvenOnly(int32_t i) { return i % 2 == 0; }

TEST_F(ArgumentsTest, RefReaders) {
    int a = 0, b = 0;
    // Slot 1 is empty and the others are used, so index 1 is inside the table yet invalid, and
    // index 9 is past its 4 entries.
    void* table[4] = {&a, nullptr, &b, &a};
    auto ref = [&](bool skip, bool quiet) {
        return [=](RValue* args, int index) { return ZZGetRef(args, index, REFID_DS_LIST, 4, table, skip, quiet); };
    };

    EXPECT_EQ(Read(ref(false, false), Ref(REFID_DS_LIST, 2)).result, 2);
    EXPECT_EQ(Read(ref(false, false), Ref(REFID_DS_LIST, 2)).error, "");
    EXPECT_EQ(Read(ref(false, false), Num(3)).result, 3);  // plain numbers are indices

    // With skip set, a wrong type gives -1 and the type message, and the table is not looked at
    // afterwards.
    auto wrongType = Read(ref(true, false), Ref(REFID_DS_MAP, 2));
    EXPECT_EQ(wrongType.result, -1);
    EXPECT_THAT(wrongType.error, HasSubstr("my_builtin argument 2 incorrect type (ds_map) expecting a ds_list"));
    // With quiet set the type message is dropped, but the range check still runs on the -1 that
    // the wrong type left, hence "requested -1". Only both settings together keep a wrong type
    // silent.
    auto quietThenRange = Read(ref(false, true), Ref(REFID_DS_MAP, 2));
    EXPECT_EQ(quietThenRange.result, -1);
    EXPECT_THAT(quietThenRange.error,
                HasSubstr("my_builtin argument 2 invalid reference to (ds_list) - requested -1 max is 4"));

    EXPECT_THAT(Read(ref(true, false), Undef()).error, HasSubstr("incorrect type (undefined) expecting a ds_list"));
    EXPECT_EQ(Read(ref(true, true), Undef()).error, "");
    // An empty slot is reported with the same text as an index past the end.
    EXPECT_THAT(Read(ref(false, false), Ref(REFID_DS_LIST, 1)).error, HasSubstr("requested 1 max is 4"));
    auto outOfRange = Read(ref(false, false), Ref(REFID_DS_LIST, 9));
    EXPECT_EQ(outOfRange.result, 9);  // the index comes back in every case
    EXPECT_THAT(outOfRange.error, HasSubstr("requested 9 max is 4"));
    // Skipping the check lets index 9 through without a word, so the caller takes on the range
    // check.
    EXPECT_EQ(Read(ref(true, false), Ref(REFID_DS_LIST, 9)).error, "");

    // This form asks a function whether the index is valid instead of looking in a table, so its
    // message has no maximum to name.
    auto valid = [](RValue* args, int index) { return ZZGetRef(args, index, REFID_BUFFER, EvenOnly, false, false); };
    EXPECT_EQ(Read(valid, Ref(REFID_BUFFER, 4)).error, "");
    auto odd = Read(valid, Ref(REFID_BUFFER, 5));
    EXPECT_EQ(odd.result, 5);
    EXPECT_THAT(odd.error, HasSubstr("my_builtin argument 2 invalid reference to (buffer) - requested 5"));
}

TEST_F(ArgumentsTest, SelfInstanceCheck) {
    CInstance inst(100000);
    ZZEnsureSelfInstance(reinterpret_cast<CInstance*>(&inst));
    EXPECT_FALSE(Display_Error_Occurred);
    ZZObjectBase* s = NewStruct();
    // The cast hides the difference from the compiler, so the check has to tell a struct from an
    // instance by the object itself.
    ZZEnsureSelfInstance(reinterpret_cast<CInstance*>(s));
    EXPECT_THAT(LastError(), HasSubstr("my_builtin() must be called in an instance context"));
    // Clears the first message, so the text compared below can come only from the second call.
    ResetErrors();
    // Without a current function the message falls back to a fixed name. TearDown writes
    // g_pFunction again, so it need not be restored here.
    g_pFunction = nullptr;
    ZZEnsureSelfInstance(nullptr);
    EXPECT_THAT(LastError(), HasSubstr("Unknown Function() must be called in an instance context"));
}

TEST_F(ArgumentsTest, ResultWriters) {
    RValue v = Num(5);
    // An arbitrary bit that must survive: the writer replaces the value and its kind but leaves
    // flags alone.
    v.flags = 0x40;
    ZZSetInstance(&v);
    // Must hold before pObj is read, because v began as a number and its bits would not be a
    // pointer.
    ASSERT_EQ(v.kind, VALUE_OBJECT);
    m_objects.push_back(v.pObj);
    EXPECT_EQ(v.flags, 0x40u);
    EXPECT_EQ(v.pObj->m_kind, OBJECT_KIND_STRUCT);
    EXPECT_EQ(v.pObj->m_rvalueInitType, VALUE_UNSET);

    RValue f = Undef();
    ZZSetScriptRef(&f);
    ASSERT_EQ(f.kind, VALUE_OBJECT);
    m_objects.push_back(f.pObj);
    EXPECT_EQ(f.pObj->m_kind, OBJECT_KIND_SCRIPTREF);
}

// ---------------------------------------------------------------------------
// Nursery
// ---------------------------------------------------------------------------

// Returns the nursery to its state at program start.
void ClearNursery() {
    // The reset comes first because it gives up the temporary chunks and may replace the base
    // chunk, which is freed next. The pointers and counters then have to be cleared together: with
    // any free space left on record, the next NurseryAlloc could cut a block out of freed memory.
    NurseryReset();
    MemoryManager::Free(g_pStringNursery);
    g_pStringNursery = nullptr;
    g_nStringNurserySize = 0;
    g_pCurrStringNursery = nullptr;
    g_nStringNurseryFree = 0;
    g_pStringNurseryLastAlloc = nullptr;
    g_nStringNurseryTargetSize = 0;
}

class NurseryTest : public ::testing::Test {
protected:
    // The tests assert exact sizes, and those depend on earlier growth, so no chunk or target may
    // carry over from one test to the next.
    void SetUp() override { ClearNursery(); }
    void TearDown() override { ClearNursery(); }
};

TEST_F(NurseryTest, ChunksGrowByHalfAndTheBaseKeepsTheLargestTarget) {
    void* first = NurseryAlloc(100);
    ASSERT_NE(first, nullptr);
    // 100 bytes with half as much again make a chunk of 150, and 50 remain. The first block is
    // charged at its exact size, without rounding.
    EXPECT_EQ(g_nStringNurseryTargetSize, 150u);
    EXPECT_NE(g_pStringNurseryTemp, nullptr);
    EXPECT_EQ(g_nStringNurseryFree, 50u);

    // The reset drops the temporary chunk and leaves one base chunk of the target size, so a
    // repeat of the same load needs no new chunk.
    NurseryReset();
    EXPECT_EQ(g_pStringNurseryTemp, nullptr);
    EXPECT_EQ(g_nStringNurserySize, 150u);
    void* again = NurseryAlloc(100);
    EXPECT_EQ(again, g_pStringNursery);  // from the base chunk, no new chunk
    EXPECT_EQ(g_pStringNurseryTemp, nullptr);

    // 60 more do not fit in the 50 left: the target grows by half (225).
    NurseryAlloc(60);
    EXPECT_EQ(g_nStringNurseryTargetSize, 225u);
    // A request larger than the grown target makes a chunk of one and a half times it.
    NurseryAlloc(1000);
    EXPECT_EQ(g_nStringNurseryTargetSize, 1500u);
    NurseryReset();
    EXPECT_EQ(g_nStringNurserySize, 1500u);
    EXPECT_EQ(g_nStringNurseryFree, 1500u);
}

TEST_F(NurseryTest, FreeTakesBackOnlyTheLatest) {
    // Makes a chunk of 96 bytes with 32 left, enough for both small blocks below, so b lies behind
    // a in the same chunk.
    NurseryAlloc(64);
    void* a = NurseryAlloc(10);
    void* b = NurseryAlloc(10);
    const size_t freeBefore = g_nStringNurseryFree;
    NurseryFree(a);  // not the latest
    EXPECT_EQ(g_nStringNurseryFree, freeBefore);
    NurseryFree(nullptr);
    EXPECT_EQ(g_nStringNurseryFree, freeBefore);
    NurseryFree(b);
    // Freeing the latest block moves the current position back to its start and forgets it. A
    // second free of b therefore changes nothing, and the next request of the same size gets the
    // same address.
    EXPECT_EQ(g_pCurrStringNursery, b);
    EXPECT_EQ(g_pStringNurseryLastAlloc, nullptr);
    NurseryFree(b);  // no longer the latest
    EXPECT_EQ(g_pCurrStringNursery, b);
    EXPECT_EQ(NurseryAlloc(10), b);
}

TEST_F(NurseryTest, BlocksAreAlignedForValues) {
    // Leaves a base chunk of 300 bytes after the reset, so the small blocks below follow one
    // another in one chunk. Without rounding, the block after the 1-byte one would start at offset
    // 1.
    NurseryAlloc(200);
    NurseryReset();
    for (size_t n : {1u, 3u, 16u, 5u, 7u}) {
        void* p = NurseryAlloc(n);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u) << n;
        std::memset(p, 0xAB, n);
    }
}

TEST_F(NurseryTest, ConcurrentAllocationsNeverOverlap) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    // One list per thread, all created before the threads start, so each thread appends to its own
    // list and no lock is needed here.
    std::vector<std::vector<std::pair<uint8_t*, size_t>>> blocks(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &blocks] {
            for (int i = 0; i < kPerThread; ++i) {
                // Sizes run from 1 to 40; thread 3 begins with (0 + 3) % 40 + 1 = 4.
                size_t n = 1 + static_cast<size_t>((i * 7 + t) % 40);
                auto* p = static_cast<uint8_t*>(NurseryAlloc(n));
                // Each thread fills its blocks with its own number, so a byte written by another
                // thread shows up in the check after the join.
                std::memset(p, t + 1, n);
                blocks[t].emplace_back(p, n);
            }
        });
    }
    for (auto& th : threads) th.join();
    // The set orders the blocks by start address, so comparing each start with the previous end is
    // enough to find an overlap. Blocks may touch.
    std::set<std::pair<uintptr_t, uintptr_t>> ranges;
    for (int t = 0; t < kThreads; ++t) {
        for (auto [p, n] : blocks[t]) {
            for (size_t i = 0; i < n; ++i) ASSERT_EQ(p[i], t + 1);
            ranges.emplace(reinterpret_cast<uintptr_t>(p), reinterpret_cast<uintptr_t>(p) + n);
        }
    }
    uintptr_t end = 0;
    for (auto [from, to] : ranges) {
        EXPECT_GE(from, end);
        end = to;
    }
}

}  // namespace
