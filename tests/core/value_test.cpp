// Script values: copy, assignment and release of every kind; reads and writes
// through property objects and array indices; copy on write by owner token.
#include "value_fixture.h"

#include "core/ref_names.h"

#include <gmock/gmock.h>

namespace {

using ::testing::HasSubstr;

// ---- copy and release ----

TEST_F(ValueTest, CopyOfPlainKindsCopiesPayloadFlagsAndKindWord) {
    // `payload` is compared as a raw 64-bit integer, so a double's exact bits are checked and a
    // 32-bit kind must bring its upper half along as well.
    struct Case {
        uint32_t kind;
        int64_t payload;
    };
    const Case cases[] = {
        {VALUE_REAL, 0x400921FB54442D18},  // 3.14159...
        {VALUE_PTR, 0x1234},
        {VALUE_VEC3, 0},
        {VALUE_UNDEFINED, 0},
        {VALUE_INT32, 0xFFFFFFFF},
        {VALUE_VEC4, 0},
        {VALUE_VEC44, 0},
        {VALUE_INT64, INT64_MIN + 5},
        {VALUE_ACCESSOR, 0},
        {VALUE_NULL, 0},
        {VALUE_BOOL, 0x3FF0000000000000},  // 1.0
        {VALUE_ITERATOR, 0},
        {VALUE_REF, MakeRef(REFID_DS_MAP, 12)},
        {VALUE_UNSET, 0},
        {0x03000000u | VALUE_REAL, 0x4000000000000000},  // the upper byte travels with the kind
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        RValue src{};
        src.v64 = c.payload;
        src.flags = 0x5;
        src.kind = c.kind;
        // The destination starts as a string and `keep` takes a second reference to it. The count
        // goes to 2 here and must be back at 1 once the plain value has overwritten `dest`, which
        // shows that the copy releases the old content first.
        Val dest("replaced");
        Val keep;
        COPY_RValue(&keep, &dest);
        COPY_RValue(&dest, &src);
        EXPECT_EQ(dest.v.v64, c.payload);
        EXPECT_EQ(dest.v.flags, 0x5u);
        EXPECT_EQ(dest.v.kind, c.kind);
        EXPECT_EQ(keep.str()->m_refCount, 1);  // the string the destination held was released
        // Plain kinds hold nothing: releasing them changes nothing.
        RValue copy = dest.v;
        // The payloads are invented, so release runs just for kinds that KindHoldsRef says hold
        // nothing.
        if (!KindHoldsRef(dest.v.kind)) RValue_ReleaseRef(&dest.v);
        EXPECT_EQ(dest.v.v64, copy.v64);
        // Clears the kind before ~Val passes `dest` to FREE_RValue, so that a made-up payload such
        // as 0x1234 is not treated as something to release.
        dest.v.kind = VALUE_UNDEFINED;
    }
}

TEST_F(ValueTest, CopyOntoItselfChangesNothing) {
    Val s("self");
    // Val overloads operator&, so both arguments are the same RValue. With a single reference,
    // releasing the destination before taking the source would drop the count to 0 and lose the
    // string.
    COPY_RValue(&s, &s);
    SET_RValue_Property(&s, &s, nullptr, ARRAY_INDEX_NO_INDEX);
    EXPECT_EQ(s.str()->m_refCount, 1);
    EXPECT_EQ(TextOf(s.v), "self");
    Val a;
    // Writing at index 0 turns the undefined `a` into an array, which gives the self-assignment
    // below an array with exactly one reference.
    SET_RValue(&a, &s, nullptr, 0);
    SET_RValue_Property(&a, &a, nullptr, ARRAY_INDEX_NO_INDEX);
    EXPECT_EQ(a.arr()->m_refCount, 1);
}

// ARRAY_RefAlloc leaves the owner at 0, and the copy stamps g_CurrentArrayOwner, here 40, on the
// record that both variables share. No second array is made.
TEST_F(ValueTest, ArrayCopiesCountAndTakeTheOwnerAndReleaseLeavesThePointer) {
    g_CurrentArrayOwner = 40;
    Val a;
    a.v.pRefArray = ARRAY_RefAlloc();
    a.v.kind = VALUE_ARRAY;
    RefDynamicArrayOfRValue* arr = a.arr();
    ASSERT_EQ(arr->m_Owner, 0);
    Val b;
    COPY_RValue(&b, &a);
    EXPECT_EQ(b.arr(), arr);
    EXPECT_EQ(arr->m_refCount, 2);
    EXPECT_EQ(arr->m_Owner, 40);

    // Release lowers the count and keeps the pointer; a second release lowers it again.
    RValue_ReleaseRef(&b.v);
    EXPECT_EQ(b.arr(), arr);
    EXPECT_EQ(arr->m_refCount, 1);
    // RValue_ReleaseRef does not clear the value, so calling it twice through `b` takes the count
    // from 2 to 0 while `a` still points at the record. The record stays readable at 0 because its
    // holder object keeps it until TearDown.
    RValue_ReleaseRef(&b.v);
    EXPECT_EQ(arr->m_refCount, 0);
    // Puts the count back to 2 by hand after the double release, and marks `b` undefined so that
    // its destructor does not lower it again.
    arr->m_refCount = 2;
    b.v.kind = VALUE_UNDEFINED;

    // Without copy on write the count is left alone.
    g_fCopyOnWriteEnabled = 0;
    Val c;
    COPY_RValue(&c, &a);
    EXPECT_EQ(arr->m_refCount, 2);
    FREE_RValue(&c);
    EXPECT_EQ(arr->m_refCount, 2);
    g_fCopyOnWriteEnabled = 1;
    // `a` is the one variable left that refers to the array, so the count is set to match before
    // its destructor releases it.
    arr->m_refCount = 1;
}

// The hint receives the generation of the array holder or object being dropped, but only when
// undefined replaces it. With the target in generation 2, undefined gives 2, while writing the
// number 1 leaves the hint at -1.
TEST_F(ValueTest, OverwritingWithUndefinedHintsTheCollector) {
    struct Case {
        bool array;
        RValue overwrite;
        int32_t expectedHint;
    };
    const Case cases[] = {
        {true, Undef(), 2},
        {true, Num(1), -1},
        {false, Undef(), 2},
        {false, Num(1), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "array=" << c.array << " kind=" << c.overwrite.kind);
        g_GenToCollectHint = -1;
        Val v;
        ZZObjectBase* target = nullptr;
        if (c.array) {
            v.v.pRefArray = ARRAY_RefAlloc();
            v.v.kind = VALUE_ARRAY;
            // For an array, the generation is kept on its holder object, not on the array record.
            target = HolderObject(v.arr());
        } else {
            target = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
            v.v.pObj = target;
            v.v.kind = VALUE_OBJECT;
        }
        target->m_GCgen = 2;
        COPY_RValue(&v, &c.overwrite);
        EXPECT_EQ(g_GenToCollectHint, c.expectedHint);
        // The fixture's TearDown frees array holders only, so a struct made here has to be freed
        // by the test.
        if (!c.array) ZZObjectBase::Free(target, false);
    }
    g_GenToCollectHint = -1;
}

TEST_F(ValueTest, CopyOfAnObjectRunsTheWriteBarrierFromTheContextTop) {
    ZZObjectBase* container = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    ZZObjectBase* child = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    container->m_GCgen = 3;
    child->m_GCgen = 0;
    // Clears the root flag first, so that finding it set later can only come from the copy.
    child->m_flags &= ~OBJFLAG_ROOT;
    RValue src{};
    src.pObj = child;
    src.kind = VALUE_OBJECT;
    RValue dest = Undef();

    COPY_RValue(&dest, &src);  // no container on the stack: no root
    EXPECT_EQ(child->m_flags & OBJFLAG_ROOT, 0u);

    // The barrier learns which object is being written into from the top of the context stack,
    // since COPY_RValue has no container argument. A generation 3 container that receives a
    // generation 0 child makes the child a root.
    PushContextStack(container);
    COPY_RValue(&dest, &src);
    PopContextStack(1);
    EXPECT_EQ(dest.pObj, child);
    EXPECT_NE(child->m_flags & OBJFLAG_ROOT, 0u);

    // Roots are removed before the objects are freed, in the same order as the fixture's TearDown,
    // so that the root set does not keep a pointer to a freed object.
    RemoveGCRoot(child);
    RemoveGCRoot(container);
    ZZObjectBase::Free(child, false);
    ZZObjectBase::Free(container, false);
}

// Counts destructor runs through a pointer to the test's own variable, because the object itself
// is gone by the time the count is read.
struct OwnedCounter : CValueOwnedObject {
    explicit OwnedCounter(int* count) : m_count(count) {}
    ~OwnedCounter() override { ++*m_count; }
    int* m_count;
};

TEST_F(ValueTest, OwnedPointerIsDestroyedOnReleaseOthersAreNot) {
    int destroyed = 0;
    // Lives on the stack, so deleting it through the value would be an error. It is declared after
    // `destroyed` because its own destructor also increments that counter, after the last check
    // has run.
    OwnedCounter notOwned(&destroyed);
    RValue v{};
    v.ptr = &notOwned;
    v.kind = VALUE_PTR;
    FREE_RValue(&v);
    EXPECT_EQ(destroyed, 0);

    v.ptr = new OwnedCounter(&destroyed);
    v.flags = RVALUE_FLAG_OWNED_PTR;
    v.kind = VALUE_PTR;
    FREE_RValue(&v);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(KindOf(v), VALUE_UNDEFINED);
}

TEST_F(ValueTest, ReferenceStampNeverCarriesTheOwnedFlag) {
    // The stamp is a global that other values are marked with, so it is saved here and restored at
    // the end.
    const uint32_t saved = g_flagBitPattern;
    EXPECT_EQ(g_flagBitPattern & RVALUE_FLAG_OWNED_PTR, 0u);
    for (int i = 0; i < 1000; ++i) {
        uint32_t before = g_flagBitPattern;
        RValue_AdvanceRefStamp();
        EXPECT_NE(g_flagBitPattern, before);
        EXPECT_EQ(g_flagBitPattern & RVALUE_FLAG_OWNED_PTR, 0u);
    }
    // One step below the wrap: adding RVALUE_REF_STAMP_STEP to this value gives exactly 0, and the
    // advance must end on some other number.
    g_flagBitPattern = 0u - RVALUE_REF_STAMP_STEP;
    RValue_AdvanceRefStamp();
    EXPECT_NE(g_flagBitPattern, 0u);
    g_flagBitPattern = saved;
}

// ---- property objects ----

struct PropertyLog {
    int getterCalls = 0;
    int setterCalls = 0;
    CInstance* self = nullptr;
    CInstance* other = nullptr;
    int argc = 0;
    int64_t index = 0;
    double written = 0;
};
// The accessors are plain functions with a fixed signature and no room for test state, so they log
// into this global. PropertyTest::SetUp resets it before each test.
PropertyLog g_prop;

RValue& LoggingGetter(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args) {
    ++g_prop.getterCalls;
    g_prop.self = self;
    g_prop.other = other;
    g_prop.argc = argc;
    g_prop.index = args[0]->v64;
    // `result` may already hold a counted value from the caller, so it is released before being
    // overwritten.
    FREE_RValue(&result);
    result = Num(42);
    return result;
}

// The value to write arrives in args[0] and the index in args[1], although the caller reports an
// argc of 1. The index therefore has to be read without consulting argc.
RValue& LoggingSetter(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args) {
    ++g_prop.setterCalls;
    g_prop.self = self;
    g_prop.other = other;
    g_prop.argc = argc;
    g_prop.written = args[0]->val;
    g_prop.index = args[1]->v64;
    ZZCreateString(&result, "scratch result is released by the caller");
    return result;
}

// Keeps two distinct objects, `m_owner` to bind properties to and `m_self` to pass in as the
// caller's self, so that the log shows which of them an accessor received.
class PropertyTest : public ValueTest {
protected:
    void SetUp() override {
        ValueTest::SetUp();
        g_prop = PropertyLog{};
        m_owner = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
        m_self = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    }
    // The property objects and the two structs are not array holders, so the base TearDown would
    // leave them behind. They are freed here, properties before the object they may be bound to.
    void TearDown() override {
        for (ZZObjectBase* p : m_props) ZZObjectBase::Free(p, false);
        ZZObjectBase::Free(m_owner, false);
        ZZObjectBase::Free(m_self, false);
        ValueTest::TearDown();
    }
    // Wraps a new property object in a value of kind VALUE_OBJECT. The returned value does not own
    // the object: `m_props` remembers it and TearDown frees it, so tests may copy the value
    // freely. A null `owner` makes an unbound property.
    RValue Property(ZZObjectBase* owner, PFUNC_VQLScript getter, PFUNC_VQLScript setter) {
        ZZObjectBase* p = CreateProperty(owner, getter, setter);
        m_props.push_back(p);
        RValue v{};
        v.pObj = p;
        v.kind = VALUE_OBJECT;
        return v;
    }
    ZZObjectBase* m_owner = nullptr;
    ZZObjectBase* m_self = nullptr;
    std::vector<ZZObjectBase*> m_props;
};

TEST_F(PropertyTest, ReadCallsTheGetterOnTheBoundSelfWithTheIndex) {
    RValue prop = Property(m_owner, LoggingGetter, LoggingSetter);
    Val result;
    // The bound owner is passed as both self and other, and `m_self` is ignored. A read without an
    // index still hands the getter one argument, the no-index marker.
    EXPECT_TRUE(GET_RValue(&result, &prop, m_self, ARRAY_INDEX_NO_INDEX, false, false));
    EXPECT_EQ(result.v.val, 42.0);
    EXPECT_EQ(g_prop.getterCalls, 1);
    EXPECT_EQ(g_prop.self, reinterpret_cast<CInstance*>(m_owner));
    EXPECT_EQ(g_prop.other, reinterpret_cast<CInstance*>(m_owner));
    EXPECT_EQ(g_prop.argc, 1);
    EXPECT_EQ(g_prop.index, ARRAY_INDEX_NO_INDEX);

    // Unbound: the self passed in; an index reaches the getter.
    RValue detached = Property(nullptr, LoggingGetter, LoggingSetter);
    EXPECT_TRUE(GET_RValue(&result, &detached, m_self, 3, false, false));
    EXPECT_EQ(g_prop.self, reinterpret_cast<CInstance*>(m_self));
    EXPECT_EQ(g_prop.index, 3);
    EXPECT_FALSE(CoreErrors().occurred);
}

TEST_F(PropertyTest, WriteCallsTheSetterWithSourceAndIndex) {
    RValue prop = Property(m_owner, LoggingGetter, LoggingSetter);
    // A plain struct copy that plays the variable holding the property. Assigning to it must reach
    // the setter and not replace the property with the number 7.
    RValue cell = prop;
    RValue seven = Num(7);
    SET_RValue(&cell, &seven, m_self, ARRAY_INDEX_NO_INDEX);
    EXPECT_EQ(g_prop.setterCalls, 1);
    EXPECT_EQ(g_prop.self, reinterpret_cast<CInstance*>(m_owner));
    EXPECT_EQ(g_prop.argc, 1);
    EXPECT_EQ(g_prop.written, 7.0);
    EXPECT_EQ(g_prop.index, ARRAY_INDEX_NO_INDEX);
    // The cell still holds the property.
    EXPECT_EQ(cell.pObj, prop.pObj);

    // An index goes to the setter too; the cell is not turned into an array.
    SET_RValue(&cell, &seven, m_self, 5);
    EXPECT_EQ(g_prop.setterCalls, 2);
    EXPECT_EQ(g_prop.index, 5);
    EXPECT_EQ(KindOf(cell), VALUE_OBJECT);
}

TEST_F(PropertyTest, MissingAccessorsAndMissingSelfAreErrors) {
    RValue noGetter = Property(m_owner, nullptr, LoggingSetter);
    RValue noSetter = Property(m_owner, LoggingGetter, nullptr);
    RValue unbound = Property(nullptr, LoggingGetter, LoggingSetter);
    RValue one = Num(1);

    // Starts at 5.0 so that a failed read which wrote anything to the result would show up.
    Val result(5.0);
    GET_RValue_Property(&result, &noGetter, m_self, ARRAY_INDEX_NO_INDEX);
    EXPECT_THAT(LastError(), HasSubstr("Unable to get property"));
    EXPECT_EQ(result.v.val, 5.0);  // left as it was

    ResetErrors();
    SET_RValue_Property(&noSetter, &one, m_self, ARRAY_INDEX_NO_INDEX);
    EXPECT_THAT(LastError(), HasSubstr("Unable to set property"));

    ResetErrors();
    GET_RValue_Property(&result, &unbound, nullptr, ARRAY_INDEX_NO_INDEX);
    EXPECT_THAT(LastError(), HasSubstr("Dynamically bound property called with NULL self"));
    ResetErrors();
    SET_RValue_Property(&unbound, &one, nullptr, ARRAY_INDEX_NO_INDEX);
    EXPECT_THAT(LastError(), HasSubstr("Dynamically bound property called with NULL self"));

    // Neither accessor stands in for the missing one: the property without a getter does not call
    // its setter, and the reverse.
    EXPECT_EQ(g_prop.getterCalls + g_prop.setterCalls, 0);
    EXPECT_EQ(result.v.val, 5.0);
}

// A property bound to a shared prototype is skipped silently: the getter does not run, the result
// keeps its 5.0 and no error is raised.
TEST_F(PropertyTest, SharedPrototypeTargetIsNotCalled) {
    m_owner->m_kind = OBJECT_KIND_SHAREDPROTOTYPE;
    RValue prop = Property(m_owner, LoggingGetter, LoggingSetter);
    Val result(5.0);
    GET_RValue_Property(&result, &prop, m_self, ARRAY_INDEX_NO_INDEX);
    EXPECT_EQ(g_prop.getterCalls, 0);
    EXPECT_EQ(result.v.val, 5.0);
    EXPECT_FALSE(CoreErrors().occurred);
    // Restores the kind that the object was allocated with before TearDown frees it.
    m_owner->m_kind = OBJECT_KIND_STRUCT;
}

TEST_F(PropertyTest, IndexingAPropertyReadsThroughTheGetter) {
    RValue prop = Property(m_owner, LoggingGetter, LoggingSetter);
    Val result;
    // The index is handed to the getter and its return value is the final result. The 42 is not
    // indexed again, which would have raised the error for a variable that is not an array.
    EXPECT_TRUE(GET_RValue(&result, &prop, m_self, 2, false, false));
    EXPECT_EQ(g_prop.getterCalls, 1);
    EXPECT_EQ(g_prop.index, 2);
    EXPECT_EQ(result.v.val, 42.0);
}

// ---- reads by index ----

TEST_F(ValueTest, ReadOutsideTheArrayFillsTheReport) {
    struct Case {
        int index;
        int32_t maxRange;
    };
    // Builds {10, 11, 12}, so the valid indices are 0 to 2 and the reported range is the length,
    // 3.
    Val a;
    for (int i = 0; i < 3; ++i) {
        RValue n = Num(i + 10);
        SET_RValue(&a, &n, nullptr, i);
    }
    // Index -1 is an ordinary out-of-range index and not the no-index marker, so it is reported in
    // the same way as 3 and 100.
    const Case cases[] = {{-1, 3}, {3, 3}, {100, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        g_fIndexOutOfRange = false;
        // Holds a string beforehand, to show that a failed read still replaces the destination,
        // with the real number 0.
        Val result("previous");
        EXPECT_FALSE(GET_RValue(&result, &a, nullptr, c.index, false, false));
        EXPECT_TRUE(g_fIndexOutOfRange);
        EXPECT_EQ(g_nIndexOutOfRange1, c.index);
        EXPECT_EQ(g_nIndexOutOfRange2, 0);
        EXPECT_EQ(g_nMaxIndexRange1, c.maxRange);
        EXPECT_EQ(g_nMaxIndexRange2, -1);
        EXPECT_EQ(KindOf(result.v), VALUE_REAL);
        EXPECT_EQ(result.v.val, 0.0);
    }
    Val result;
    EXPECT_TRUE(GET_RValue(&result, &a, nullptr, 1, false, false));
    EXPECT_EQ(result.v.val, 11.0);
    EXPECT_EQ(g_pArraySetContainer, nullptr);
}

TEST_F(ValueTest, IndexingANonArrayIsAnErrorThatStillCopies) {
    Val s("text");
    Val result;
    // Returns true in spite of the error, and the result shares the string as a whole-value read
    // would. A caller cannot detect this case from the return value.
    EXPECT_TRUE(GET_RValue(&result, &s, nullptr, 0, false, false));
    EXPECT_THAT(LastError(), HasSubstr("trying to index a variable which is not an array"));
    EXPECT_EQ(result.str(), s.str());
    EXPECT_EQ(KindOf(s.v), VALUE_STRING);
}

TEST_F(ValueTest, WholeValueReadOfAnArrayTakesTheOwner) {
    g_CurrentArrayOwner = 9;
    Val a;
    a.v.pRefArray = ARRAY_RefAlloc();
    a.v.kind = VALUE_ARRAY;
    Val result;
    // Reading without an index acts like COPY_RValue: the record is shared, its count rises to 2
    // and the current owner, 9, is stamped on it.
    EXPECT_TRUE(GET_RValue(&result, &a, nullptr, ARRAY_INDEX_NO_INDEX, false, false));
    EXPECT_EQ(a.arr()->m_Owner, 9);
    EXPECT_EQ(result.arr(), a.arr());
    EXPECT_EQ(a.arr()->m_refCount, 2);
}

TEST_F(ValueTest, PrepareForWriteTurnsANumberIntoAnArray) {
    g_CurrentArrayOwner = 1;
    Val v(3.0);
    v.v.flags = VARFLAG_DEFAULT;
    Val ref;
    // The last two arguments ask for prepare-for-write as part of a set. The call returns a
    // pointer to the element instead of its value, and converts the variable in place on the way.
    EXPECT_TRUE(GET_RValue(&ref, &v, nullptr, 0, true, true));
    ASSERT_EQ(KindOf(v.v), VALUE_ARRAY);
    EXPECT_EQ(v.v.flags, VARFLAG_DEFAULT);
    EXPECT_EQ(v.arr()->m_length, 1);
    EXPECT_EQ(KindOf(ref.v), VALUE_PTR);
    // `ref` reaches FREE_RValue at scope end as a VALUE_PTR. The stamp in its flags does not
    // contain RVALUE_FLAG_OWNED_PTR, so the array element it points at is not destroyed as an
    // owned object.
    EXPECT_EQ(ref.v.flags, g_flagBitPattern);
    EXPECT_EQ(ref.v.ptr, &v.arr()->m_Array[0]);

    Val read;
    EXPECT_TRUE(GET_RValue(&read, &v, nullptr, 0, false, false));
    // Element 0 was itself made an array, ready for the next index of a multi-dimensional write.
    EXPECT_EQ(KindOf(read.v), VALUE_ARRAY);

    // A string variable indexed for writing is dropped, not leaked.
    Val keep("was a string");
    Val s;
    COPY_RValue(&s, &keep);
    EXPECT_TRUE(GET_RValue(&ref, &s, nullptr, 0, true, true));
    EXPECT_EQ(KindOf(s.v), VALUE_ARRAY);
    EXPECT_EQ(keep.str()->m_refCount, 1);
}

TEST_F(ValueTest, MultiDimensionalWriteThroughTheElementPointer) {
    g_CurrentArrayOwner = 1;
    Val a;
    Val text("a[2][1]");
    RValue five = Num(5);
    SET_RValue(&a, &five, nullptr, 0);
    Val ref;
    ASSERT_TRUE(GET_RValue(&ref, &a, nullptr, 2, true, true));
    // The outer array grows to exactly index + 1, the element becomes an inner array.
    EXPECT_EQ(a.arr()->m_length, 3);
    EXPECT_EQ(a.arr()->m_capacity, 3);
    // The gap between the old length of 1 and index 2 is filled with the number 0.
    EXPECT_EQ(a.arr()->m_Array[1].val, 0.0);
    RValue* inner = static_cast<RValue*>(ref.v.ptr);
    ASSERT_EQ(inner, &a.arr()->m_Array[2]);
    EXPECT_EQ(KindOf(*inner), VALUE_ARRAY);
    EXPECT_EQ(inner->flags, 0u);
    EXPECT_EQ(g_pArraySetContainer, HolderObject(a.arr()));

    // The second half of a[2][1] = text: the pointer from the first step is used like a variable
    // of its own. It points into the outer array's storage, so it must be used before anything
    // makes that array grow.
    SET_RValue(inner, &text, nullptr, 1);
    Val row, cell;
    ASSERT_TRUE(GET_RValue(&row, &a, nullptr, 2, false, false));
    ASSERT_TRUE(GET_RValue(&cell, &row, nullptr, 1, false, false));
    EXPECT_EQ(TextOf(cell.v), "a[2][1]");

    // An element that already is an array is kept for the next write.
    RefDynamicArrayOfRValue* innerArr = inner->pRefArray;
    ASSERT_TRUE(GET_RValue(&ref, &a, nullptr, 2, true, true));
    EXPECT_EQ(static_cast<RValue*>(ref.v.ptr)->pRefArray, innerArr);
}

// ---- copy on write by owner token ----

// a and b share one array made by owner 1 holding {1, 2}.
class CopyOnWriteTest : public ValueTest {
protected:
    // The first write creates the array under owner 1, and the copy then raises its count to 2.
    // The tests switch g_CurrentArrayOwner to 2 to act as other code.
    void SetUp() override {
        ValueTest::SetUp();
        g_CurrentArrayOwner = 1;
        for (int i = 0; i < 2; ++i) {
            RValue n = Num(i + 1);
            SET_RValue(&a, &n, nullptr, i);
        }
        COPY_RValue(&b, &a);
    }
    // `a` and `b` are fixture members, so their destructors run after TearDown. They are released
    // here, while the array record still exists, because the base TearDown frees its holder.
    void TearDown() override {
        FREE_RValue(&a);
        FREE_RValue(&b);
        ValueTest::TearDown();
    }
    Val a, b;
};

TEST_F(CopyOnWriteTest, WriteByAnotherOwnerSplitsTheSharedArray) {
    RefDynamicArrayOfRValue* shared = a.arr();
    ASSERT_EQ(shared->m_refCount, 2);
    ASSERT_EQ(shared->m_Owner, 1);
    // A split on an indexed write takes both conditions: a different owner and a count above 1.
    // Here `a` moves to a new array {9, 2} while `b` keeps {1, 2}, whose count falls from 2 to 1.
    g_CurrentArrayOwner = 2;
    RValue nine = Num(9);
    SET_RValue(&a, &nine, nullptr, 0);
    ASSERT_NE(a.arr(), shared);
    EXPECT_EQ(a.arr()->m_Owner, 2);
    EXPECT_EQ(a.arr()->m_refCount, 1);
    EXPECT_EQ(a.arr()->m_Array[0].val, 9.0);
    EXPECT_EQ(a.arr()->m_Array[1].val, 2.0);
    EXPECT_EQ(b.arr(), shared);
    EXPECT_EQ(shared->m_refCount, 1);
    EXPECT_EQ(shared->m_Array[0].val, 1.0);

    // The copy is now the writer's own: a second write stays in place.
    RefDynamicArrayOfRValue* own = a.arr();
    SET_RValue(&a, &nine, nullptr, 1);
    EXPECT_EQ(a.arr(), own);
}

TEST_F(CopyOnWriteTest, WriteByTheOwningCodeIsSeenThroughBothVariables) {
    // The current owner is still 1, the same as the array's, so a count of 2 does not cause a
    // split and `b` sees the 9 too.
    RValue nine = Num(9);
    SET_RValue(&a, &nine, nullptr, 0);
    EXPECT_EQ(a.arr(), b.arr());
    EXPECT_EQ(b.arr()->m_Array[0].val, 9.0);
    EXPECT_EQ(a.arr()->m_refCount, 2);
}

TEST_F(CopyOnWriteTest, WriteByAnotherOwnerToAnUnsharedArrayStaysInPlace) {
    FREE_RValue(&b);
    RefDynamicArrayOfRValue* arr = a.arr();
    ASSERT_EQ(arr->m_refCount, 1);
    g_CurrentArrayOwner = 2;
    RValue nine = Num(9);
    SET_RValue(&a, &nine, nullptr, 0);
    EXPECT_EQ(a.arr(), arr);
    // Writing in place does not hand the array over: it still belongs to owner 1 although owner 2
    // wrote to it.
    EXPECT_EQ(arr->m_Owner, 1);
}

TEST_F(CopyOnWriteTest, NestedWritePathCopiesWithoutConsultingTheCount) {
    FREE_RValue(&b);
    RefDynamicArrayOfRValue* arr = a.arr();
    ASSERT_EQ(arr->m_refCount, 1);
    g_CurrentArrayOwner = 2;
    Val ref;
    // Prepare-for-write alone does not copy.
    ASSERT_TRUE(GET_RValue(&ref, &a, nullptr, 0, true, false));
    EXPECT_EQ(a.arr(), arr);
    // Prepare-for-write as part of a set copies, after growing the shared record.
    ASSERT_TRUE(GET_RValue(&ref, &a, nullptr, 4, true, true));
    EXPECT_NE(a.arr(), arr);
    EXPECT_EQ(a.arr()->m_Owner, 2);
    EXPECT_EQ(arr->m_length, 5);
    EXPECT_EQ(a.arr()->m_length, 5);
    EXPECT_EQ(ref.v.ptr, &a.arr()->m_Array[4]);
}

TEST_F(CopyOnWriteTest, NothingSplitsWhenCopyOnWriteIsOff) {
    g_fCopyOnWriteEnabled = 0;
    // Owner 2 with a count of 2 would split the array on both write paths if the switch were on.
    g_CurrentArrayOwner = 2;
    RValue nine = Num(9);
    SET_RValue(&a, &nine, nullptr, 0);
    Val ref;
    ASSERT_TRUE(GET_RValue(&ref, &a, nullptr, 1, true, true));
    EXPECT_EQ(a.arr(), b.arr());
    EXPECT_EQ(b.arr()->m_Array[0].val, 9.0);
    // Switched back on before TearDown, whose releases of `a` and `b` would otherwise leave the
    // count alone.
    g_fCopyOnWriteEnabled = 1;
}

TEST_F(CopyOnWriteTest, WholeValueAssignmentReleasesTheOldArray) {
    RefDynamicArrayOfRValue* shared = a.arr();
    Val text("replacement");
    // Without an index the variable itself is replaced and no array is copied. `a` gives up its
    // reference, so the count falls from 2 to 1 for `b`, and the string is shared with `text`.
    SET_RValue(&a, &text, nullptr, ARRAY_INDEX_NO_INDEX);
    EXPECT_EQ(KindOf(a.v), VALUE_STRING);
    EXPECT_EQ(shared->m_refCount, 1);
    EXPECT_EQ(text.str()->m_refCount, 2);
}

TEST_F(ValueTest, IndexedWriteTurnsOtherValuesIntoArrays) {
    g_CurrentArrayOwner = 3;
    Val keep("string variable");
    Val s;
    COPY_RValue(&s, &keep);
    RValue one = Num(1);
    // Index 2 on a string variable drops the string, so its count returns to 1, and creates an
    // array of length 3 stamped with the current owner.
    SET_RValue(&s, &one, nullptr, 2);
    ASSERT_EQ(KindOf(s.v), VALUE_ARRAY);
    EXPECT_EQ(keep.str()->m_refCount, 1);
    EXPECT_EQ(s.arr()->m_length, 3);
    EXPECT_EQ(s.arr()->m_Owner, 3);
    EXPECT_EQ(s.arr()->m_refCount, 1);

    // A value written into its own element: the old value is what lands there.
    Val t("itself");
    // Source and destination are the same variable, so the string has to be secured before the
    // variable becomes an array. Otherwise the element would receive the new array or a released
    // string.
    SET_RValue(&t, &t, nullptr, 0);
    ASSERT_EQ(KindOf(t.v), VALUE_ARRAY);
    EXPECT_EQ(TextOf(t.arr()->m_Array[0]), "itself");
}

}  // namespace
