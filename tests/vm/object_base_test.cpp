/*
 * Exercises the base object behind script structs through its whole life. Alloc enters an object
 * in the slot table and a collector generation; adding variables builds a map from slot numbers to
 * separately allocated cells; reads may continue along the prototype chain or run a property's
 * getter. Free empties the object and, for some kinds, keeps it on a per-kind list from which the
 * next Alloc takes it. The tests look straight at the engine's globals (slot table, free lists,
 * generation ranges, mark counter), so several save and restore what they change, and counts are
 * compared with a value taken just before.
 */
#include "core/object_fixture.h"

#include "core/memory_manager.h"
#include "core/ref_string.h"
#include "vm/builtin_variables.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// With a hint of 0 the object has no variable map until its first variable is added; several tests
// rely on that for the no-map case.
ZZObjectBase* NewStruct(uint32_t hint = 0, uint32_t defaultKind = VALUE_UNSET) {
    return ZZObjectBase::Alloc(hint, defaultKind, OBJECT_KIND_STRUCT);
}

// A null cell or a value without text gives "", so a failed lookup appears as a mismatch and not
// as a crash.
std::string Text(const RValue* v) {
    const char* t = v != nullptr ? RValue_StringText(*v) : nullptr;
    return t != nullptr ? t : "";
}

// The getter's signature leaves no room for test data, so it records its last caller and index
// here.
CInstance* g_getterSelf = nullptr;
int64_t g_getterIndex = 0;
// Fills the result supplied by the caller and returns that same reference. An index of -1 is
// recorded when no argument was passed.
RValue& AnswerGetter(CInstance* self, CInstance*, RValue& result, int argc, RValue** args) {
    g_getterSelf = self;
    g_getterIndex = argc >= 1 ? args[0]->v64 : -1;
    result.val = 42.0;
    result.flags = 0;
    result.kind = VALUE_REAL;
    return result;
}

}  // namespace

TEST_F(ObjectTest, AllocRegistersANewObject) {
    // Alloc stamps the current counter into the object as its creation frame; 77 makes that stamp
    // recognisable.
    ZZObjectBase::ms_currentCounter = 77;
    // Alloc widens the slot range of the generation it allocates into, so the range is saved here
    // and put back once its new limits are copied.
    const int32_t savedStart = g_GCGens[2].m_rangeStart, savedEnd = g_GCGens[2].m_rangeEnd;
    g_NewObjGCgen = 2;
    ZZObjectBase* obj = ZZObjectBase::Alloc(12, VALUE_UNDEFINED, OBJECT_KIND_ACCESSOR);
    g_NewObjGCgen = 0;
    // Copied before the restore below, because the later checks need the range as Alloc left it.
    const int32_t start = g_GCGens[2].m_rangeStart, end = g_GCGens[2].m_rangeEnd;
    g_GCGens[2].m_rangeStart = savedStart;
    g_GCGens[2].m_rangeEnd = savedEnd;

    EXPECT_EQ(obj->m_kind, OBJECT_KIND_ACCESSOR);
    EXPECT_EQ(obj->m_nvars, 12u);
    EXPECT_EQ(obj->m_capacity, 12u);
    EXPECT_EQ(obj->m_rvalueInitType, VALUE_UNDEFINED);
    EXPECT_EQ(obj->m_flags, OBJFLAG_EXTENSIBLE);
    EXPECT_EQ(obj->m_GCgen, 2);
    EXPECT_EQ(obj->m_GCcreationframe, 77);
    EXPECT_EQ(obj->m_visitedGC, 0u);
    // No variables: a reused object may keep its emptied small map.
    EXPECT_TRUE(obj->m_yyvarsMap == nullptr || obj->m_yyvarsMap->m_numUsed == 0);
    EXPECT_EQ(obj->m_prototype, nullptr);
    ASSERT_GE(obj->m_slot, 0);
    EXPECT_EQ(g_slotObjects.m_pObjects[obj->m_slot], obj);
    // The generation's range must enclose the new slot at both ends.
    EXPECT_LE(start, obj->m_slot);
    EXPECT_GE(end, obj->m_slot);
    EXPECT_TRUE(obj->IsExtensible());

    // The bare constructor registers nothing.
    ZZObjectBase bare(3, VALUE_REAL);
    // A slot of -1 marks an object that is not in the slot table; the kind and creation frame are
    // set all the same.
    EXPECT_EQ(bare.m_slot, -1);
    EXPECT_EQ(bare.m_kind, OBJECT_KIND_STRUCT);
    EXPECT_EQ(bare.m_GCcreationframe, 77);
}

// Follows one struct from Free to its reuse by Alloc. The second argument of Free decides whether
// a small map is kept, not whether the object is: other tests pass false and the struct still
// lands on the free list.
TEST_F(ObjectTest, FreedPlainObjectsAreReusedPerKind) {
    ZZObjectBase* a = NewStruct(4);
    a->Add("count", 3.0, VARFLAG_DEFAULT);
    a->m_prototype = NewStruct();
    a->m_class = "Thing";
    // Read before Free, which resets the object's own slot to -1.
    int32_t slot = a->m_slot;

    ZZObjectBase::Free(a, true);
    EXPECT_EQ(g_slotObjects.m_pObjects[slot], nullptr);
    EXPECT_EQ(a->m_slot, -1);
    EXPECT_EQ(a->m_prototype, nullptr);
    EXPECT_EQ(a->m_class, nullptr);
    EXPECT_EQ(ZZObjectBase::ms_pFreeList[OBJECT_KIND_STRUCT], a);
    ASSERT_NE(a->m_yyvarsMap, nullptr);  // a kept map of 8 stays, empty
    EXPECT_EQ(a->m_yyvarsMap->Count(), 0);

    // Another kind does not take it; the same kind does, with the larger capacity.
    ZZObjectBase* prop = ZZObjectBase::Alloc(2, VALUE_UNSET, OBJECT_KIND_PROPERTY);
    EXPECT_NE(prop, a);
    ZZObjectBase* b = NewStruct(9, VALUE_UNDEFINED);
    EXPECT_EQ(b, a);
    EXPECT_EQ(ZZObjectBase::ms_pFreeList[OBJECT_KIND_STRUCT], nullptr);
    // The old capacity was 4 and the new hint is 9, so the reused object must be enlarged on the
    // way out of the list.
    EXPECT_EQ(b->m_capacity, 9u);
    EXPECT_EQ(b->m_nvars, 9u);
    EXPECT_EQ(b->m_rvalueInitType, VALUE_UNDEFINED);
    EXPECT_GE(b->m_slot, 0);
    // Nothing from the object's earlier life may show through the kept map.
    EXPECT_EQ(b->FindValue("count"), nullptr);
    // The list is empty after `b` took its only entry, so this allocation must not hand out the
    // same object again.
    ZZObjectBase* c = NewStruct(2);
    EXPECT_NE(c, a);
    EXPECT_EQ(b->m_capacity, 9u);
}

TEST_F(ObjectTest, ObjectsOfOtherKindsAreDeletedWhenFreed) {
    // Any leak or double free here is reported by the sanitizers.
    ZZObjectBase* proto = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_SHAREDPROTOTYPE);
    proto->Add("name", "shared", VARFLAG_DEFAULT);
    ZZObjectBase::Free(proto, false);
    EXPECT_EQ(ZZObjectBase::ms_pFreeList[OBJECT_KIND_SHAREDPROTOTYPE], nullptr);

    // This type's constructor registers the object itself, unlike the bare base constructor, so it
    // has a slot without going through Alloc.
    auto* fn = new CScriptRef(0, VALUE_UNSET);
    EXPECT_EQ(fn->m_kind, OBJECT_KIND_SCRIPTREF);
    EXPECT_GE(fn->m_slot, 0);
    EXPECT_EQ(fn->m_scope.kind, VALUE_UNSET);
    EXPECT_EQ(fn->m_boundThis.kind, VALUE_UNSET);
    EXPECT_EQ(fn->m_extensionFunctionId, -1);
    fn->Add("tag", "method", VARFLAG_DEFAULT);
    // The object is deleted by Free and can't be read afterwards; only the slot table can show
    // that it is gone.
    int32_t slot = fn->m_slot;
    ZZObjectBase::Free(fn, false);
    EXPECT_EQ(g_slotObjects.m_pObjects[slot], nullptr);
}

// Five variables fit at capacity 8 and the sixth doubles the map. The pointers taken before that
// growth are compared after it, because callers hold on to cell pointers while adding further
// variables.
TEST_F(ObjectTest, VariableMapGrowsFromEightToSixteenAtTheSixthVariable) {
    ZZObjectBase* obj = NewStruct();
    RValue* cells[6];
    for (int i = 0; i < 5; ++i) cells[i] = obj->InternalGetZZVar(100000 + i);
    EXPECT_EQ(obj->m_yyvarsMap->Capacity(), 8u);
    cells[5] = obj->InternalGetZZVar(100005);
    EXPECT_EQ(obj->m_yyvarsMap->Capacity(), 16u);
    EXPECT_EQ(obj->m_yyvarsMap->m_growThreshold, 9u);
    // Cells never move: the map only holds pointers to them.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(obj->InternalGetZZVar(100000 + i), cells[i]);
}

// Scripts see members in bucket order.
TEST_F(ObjectTest, MembersComeInBucketOrder) {
    struct Case {
        std::vector<int> slots;
        std::vector<int> order;
    };
    // These orders fit a home bucket of (slot + 1) modulo the capacity. In the last row, 100006
    // and 100014 both want bucket 7 of 8; the second wraps round to bucket 0 and so comes first,
    // before 100005 in bucket 6. In the third row the sixth variable grows the map to 16, where
    // 100008 has its own bucket 9 and moves to the end. A change to hashing or probing would
    // change the order scripts see.
    const Case cases[] = {
        {{100003, 100001, 100002}, {100001, 100002, 100003}},
        {{100000, 100008, 100001, 100016}, {100000, 100008, 100016, 100001}},
        {{100000, 100008, 100001, 100016, 100002, 100003}, {100000, 100016, 100001, 100002, 100003, 100008}},
        {{100006, 100014, 100005}, {100014, 100005, 100006}},
    };
    for (const Case& c : cases) {
        ZZObjectBase* obj = NewStruct();
        for (int s : c.slots) obj->InternalGetZZVar(s);
        EXPECT_EQ(SlotsInMapOrder(obj), c.order);
    }
}

// The default kind belongs to the object and applies to cells made without a value.
// InternalGetZZVar creates a missing cell, while InternalReadZZVar returns null and creates
// nothing.
TEST_F(ObjectTest, NewCellsTakeTheDefaultKind) {
    ZZObjectBase* unsetDefault = NewStruct(0, VALUE_UNSET);
    ZZObjectBase* undefDefault = NewStruct(0, VALUE_UNDEFINED);
    RValue* a = unsetDefault->InternalGetZZVar(100001);
    RValue* b = undefDefault->InternalGetZZVar(100001);
    EXPECT_EQ(a->kind, VALUE_UNSET);
    EXPECT_EQ(b->kind, VALUE_UNDEFINED);
    EXPECT_EQ(a->v64, 0);
    EXPECT_EQ(a->flags, 0u);
    EXPECT_EQ(unsetDefault->m_reserved1, 0u);
    EXPECT_EQ(unsetDefault->InternalReadZZVar(100001), a);
    EXPECT_EQ(unsetDefault->InternalReadZZVar(100002), nullptr);
    EXPECT_EQ(NewStruct()->InternalReadZZVar(100001), nullptr);  // no map at all
}

// Three lookups are told apart here: InternalReadZZVar sees only the object's own map,
// InternalGetZZVarRef also searches the prototypes, and InternalGetZZVarRefL returns an own cell,
// making one if needed.
TEST_F(ObjectTest, ReadsSearchPrototypesWritesStayOwn) {
    ZZObjectBase* base = NewStruct();
    ZZObjectBase* middle = NewStruct();  // no map: passed over
    ZZObjectBase* obj = NewStruct();
    obj->m_prototype = middle;
    middle->m_prototype = base;
    int speed = Slot("speed");
    RValue* baseCell = base->Add(speed, 5.0, VARFLAG_DEFAULT);

    EXPECT_EQ(obj->InternalGetZZVarRef(speed), baseCell);
    EXPECT_EQ(obj->InternalReadZZVar(speed), nullptr);
    // The write path must not return the prototype's cell, or an assignment on one object would
    // change every object that shares the prototype.
    RValue* own = obj->InternalGetZZVarRefL(speed);
    EXPECT_NE(own, baseCell);
    EXPECT_EQ(obj->InternalReadZZVar(speed), own);
    EXPECT_EQ(base->InternalReadZZVar(speed)->val, 5.0);
    EXPECT_EQ(obj->InternalGetZZVarRef(speed), own);  // own cell shadows the prototype's

    // Nothing anywhere: the read path creates the variable on the object itself.
    int missing = Slot("missing_member");
    RValue* made = obj->InternalGetZZVarRef(missing);
    EXPECT_EQ(obj->InternalReadZZVar(missing), made);
    EXPECT_EQ(base->InternalReadZZVar(missing), nullptr);
}

// The C++ type of the argument picks the kind of the cell: bool gives VALUE_BOOL holding 1.0 or
// 0.0, int and double give VALUE_REAL, and a 64-bit integer gives VALUE_INT64. Adding to a slot
// already in use overwrites its value and returns the cell.
TEST_F(ObjectTest, TypedAddsStoreContentsAndFlags) {
    ZZObjectBase* obj = NewStruct();
    ZZObjectBase* child = NewStruct();
    int b = Slot("t_bool"), i = Slot("t_int"), d = Slot("t_double"), l = Slot("t_long");

    EXPECT_EQ(obj->Add(b, true, 7)->kind, VALUE_BOOL);
    EXPECT_EQ(obj->InternalReadZZVar(b)->val, 1.0);
    EXPECT_EQ(obj->Add(b, false, 7)->val, 0.0);
    EXPECT_EQ(obj->Add(i, 12, 6)->kind, VALUE_REAL);
    EXPECT_EQ(obj->InternalReadZZVar(i)->val, 12.0);
    EXPECT_EQ(obj->InternalReadZZVar(i)->flags, 6u);
    EXPECT_EQ(obj->Add(d, 2.5, 7)->val, 2.5);
    // 2^40 does not fit in 32 bits, so a value narrowed on its way to the cell would fail here.
    RValue* lc = obj->Add(l, 1LL << 40, 7);
    EXPECT_EQ(lc->kind, VALUE_INT64);
    EXPECT_EQ(lc->v64, 1LL << 40);

    RValue* text = obj->Add("t_text", "hello", 5);
    EXPECT_EQ(text->kind, VALUE_STRING);
    EXPECT_EQ(Text(text), "hello");
    EXPECT_EQ(text->flags, 5u);
    // Replacing a string releases it (a leak would be reported).
    obj->Add("t_text", "again", 7);
    EXPECT_EQ(Text(obj->FindValue("t_text")), "again");

    int marker = 0;
    RValue* p = obj->Add("t_ptr", static_cast<void*>(&marker), 7);
    EXPECT_EQ(p->kind, VALUE_PTR);
    EXPECT_EQ(p->ptr, &marker);

    RValue* o = obj->Add("t_obj", child, 7);
    EXPECT_EQ(o->kind, VALUE_OBJECT);
    EXPECT_EQ(o->pObj, child);

    // The 64 bits of a reference are stored as given, with only the kind and flags set around
    // them.
    RValue* r = obj->AddRef("t_ref", 0x0100000100000005LL, 3);
    EXPECT_EQ(r->kind, VALUE_REF);
    EXPECT_EQ(r->v64, 0x0100000100000005LL);
    EXPECT_EQ(r->flags, 3u);

    RValue src{};
    ZZCreateString(&src, "copied");
    // Differs from the flags passed to Add, to show that the argument wins over the flags of the
    // source value.
    src.flags = 1;
    RValue* c = obj->Add("t_copy", src, 6);
    EXPECT_EQ(Text(c), "copied");
    EXPECT_EQ(c->flags, 6u);
    // The copy shares the string and does not duplicate it: one count for `src` and one for the
    // cell.
    EXPECT_EQ(src.pRefString->m_refCount, 2);
    EXPECT_EQ(GetContextStackTop(), nullptr);  // pushed for the copy, popped after
    // Gives up only this function's share; the cell keeps the string alive through its own.
    FREE_RValue(&src);
}

// Clearing the extensible flag makes every form of Add used here return null, for a variable that
// exists as well as for a new one, so callers must be ready for a null cell.
TEST_F(ObjectTest, AddToANonExtensibleObjectChangesNothing) {
    ZZObjectBase* obj = NewStruct();
    // Added while the object can still take variables; the later attempts on the same name show
    // that overwriting is refused too.
    RValue* cell = obj->Add("frozen", 1.0, VARFLAG_DEFAULT);
    obj->m_flags &= ~OBJFLAG_EXTENSIBLE;
    EXPECT_FALSE(obj->IsExtensible());
    EXPECT_EQ(obj->Add("frozen", 2.0, VARFLAG_DEFAULT), nullptr);
    EXPECT_EQ(obj->Add("frozen", "text", VARFLAG_DEFAULT), nullptr);
    EXPECT_EQ(obj->AddRef(Slot("frozen"), 5, VARFLAG_DEFAULT), nullptr);
    EXPECT_EQ(obj->Add("new_member", true, VARFLAG_DEFAULT), nullptr);
    EXPECT_EQ(cell->val, 1.0);
    EXPECT_EQ(cell->kind, VALUE_REAL);
    EXPECT_EQ(obj->FindValue("new_member"), nullptr);
    EXPECT_EQ(obj->m_yyvarsMap->Count(), 1);
}

// Existence and having a value are different things: FindOrAllocValue creates a cell, FindValue
// then returns it, but HasValue stays false while its kind is unset.
TEST_F(ObjectTest, NamedAccess) {
    ZZObjectBase* obj = NewStruct();
    EXPECT_FALSE(obj->HasValue("alpha"));  // no map
    RValue* cell = obj->FindOrAllocValue("alpha");
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(obj->FindOrAllocValue("alpha"), cell);
    EXPECT_FALSE(obj->HasValue("alpha"));  // still unset
    // Changing the kind alone is enough, since that is what HasValue judges by.
    cell->kind = VALUE_REAL;
    EXPECT_TRUE(obj->HasValue("alpha"));
    EXPECT_EQ(obj->FindValue("alpha"), cell);
    EXPECT_EQ(obj->FindValue("never_named_anywhere"), nullptr);
    EXPECT_FALSE(obj->HasValue("never_named_anywhere"));
    EXPECT_EQ(Code_Variable_Find_Slot_From_Name(nullptr, "never_named_anywhere"), -1);  // not created
}

// FreeVars returns the cells to the global free list and may keep the emptied map. It does so only
// when asked and when the map is small: three variables leave a map of 8 that stays, while twenty
// outgrow it and the map goes.
TEST_F(ObjectTest, FreeVarsKeepsOnlySmallMaps) {
    ZZObjectBase* small = NewStruct();
    ZZObjectBase* large = NewStruct();
    for (int i = 0; i < 3; ++i) small->Add(100000 + i, "s", VARFLAG_DEFAULT);
    for (int i = 0; i < 20; ++i) large->Add(100000 + i, static_cast<double>(i), VARFLAG_DEFAULT);
    small->m_prototype = large;

    // Other tests may have left cells on the list, so only the differences count: 20 after the
    // large object, then 3 more for the small one, 23 in all.
    int32_t before = numRValueFreeList.load();
    ZZObjectBase::FreeVars(large, true, nullptr);
    EXPECT_EQ(large->m_yyvarsMap, nullptr);
    EXPECT_EQ(numRValueFreeList.load(), before + 20);

    ZZObjectBase::FreeVars(small, true, nullptr);
    ASSERT_NE(small->m_yyvarsMap, nullptr);
    EXPECT_EQ(small->m_yyvarsMap->Capacity(), 8u);
    EXPECT_EQ(small->m_yyvarsMap->Count(), 0);
    EXPECT_EQ(small->m_prototype, nullptr);
    EXPECT_EQ(numRValueFreeList.load(), before + 23);
    // Freed cells are undefined and head the free list.
    EXPECT_EQ(g_pRValueFreeList->flags, 0u);
    EXPECT_EQ(g_pRValueFreeList->kind, VALUE_UNDEFINED);

    ZZObjectBase* dropped = NewStruct();
    dropped->Add("x", 1.0, VARFLAG_DEFAULT);
    // With false as the second argument even a map of the smallest size is dropped.
    ZZObjectBase::FreeVars(dropped, false, nullptr);
    EXPECT_EQ(dropped->m_yyvarsMap, nullptr);
}

// Given a context, FreeVars does not release strings and arrays itself. It queues their cells in
// the context with contents intact, and chains the plain cells into a separate list that is later
// joined to the global one.
TEST_F(ObjectTest, FreeVarsWithAContextHandsStringsAndArraysBack) {
    ZZObjectBase* obj = NewStruct();
    obj->Add("s", "text", VARFLAG_DEFAULT);
    obj->Add("n", 1.0, VARFLAG_DEFAULT);
    RValue arr{};
    arr.kind = VALUE_ARRAY;
    arr.pRefArray = ARRAY_RefAlloc();
    obj->Add("a", arr, VARFLAG_DEFAULT);
    // Drops the local share of the array; from here on only the object's cell keeps it alive.
    FREE_RValue(&arr);

    GCContext context;
    RValue* stringCell = obj->FindValue("s");
    RValue* numberCell = obj->FindValue("n");
    int32_t before = numRValueFreeList.load();
    ZZObjectBase::FreeVars(obj, false, &context);

    ASSERT_EQ(context.m_numValues, 2);
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(context.m_pValues[i].returnCell);
    // Map order depends on the slot numbers the names received, so the string may be queued before
    // or after the array.
    EXPECT_TRUE(context.m_pValues[0].value == stringCell || context.m_pValues[1].value == stringCell);
    EXPECT_EQ(Text(stringCell), "text");  // released later, on the main thread
    // The number is the only plain cell, so it is both ends of the chain.
    EXPECT_EQ(context.m_pFreedCellsHead, numberCell);
    EXPECT_EQ(context.m_pFreedCellsTail, numberCell);
    EXPECT_EQ(numberCell->kind, VALUE_UNDEFINED);
    // Only the number counts as freed at this point; the two queued cells are not yet returned.
    EXPECT_EQ(numRValueFreeList.load(), before + 1);

    // What the main thread does with them.
    for (int i = 0; i < context.m_numValues; ++i) {
        // Contents first, then the cell: once the cell is back on the free list its fields belong
        // to that list.
        FREE_RValue(context.m_pValues[i].value);
        FreeRValue(context.m_pValues[i].value, nullptr);
    }
    // Free cells are linked through `ptr`. The link is set before the head moves, or the rest of
    // the list would be lost.
    numberCell->ptr = g_pRValueFreeList;
    g_pRValueFreeList = numberCell;
    MemoryManager::Free(context.m_pValues);
}

// A dispose method is found only if a game is running, the global slot id is set, and the object
// has a cell in that slot holding an object. Each condition is broken in turn.
TEST_F(ObjectTest, GetDisposeOnlyWhileAGameRuns) {
    ZZObjectBase* obj = NewStruct();
    ZZObjectBase* method = NewStruct();
    int slot = Slot("@@Dispose@@");
    int32_t savedSlot = g_disposeSlotID;
    g_disposeSlotID = slot;
    RValue* cell = obj->Add(slot, method, VARFLAG_DEFAULT);

    Run_Running = false;
    EXPECT_EQ(ZZObjectBase::GetDispose(obj), nullptr);
    Run_Running = true;
    EXPECT_EQ(ZZObjectBase::GetDispose(obj), cell);
    obj->Add(slot, 3.0, VARFLAG_DEFAULT);
    EXPECT_EQ(obj->GetDispose(), nullptr);  // not an object value
    EXPECT_EQ(NewStruct()->GetDispose(), nullptr);  // no map
    g_disposeSlotID = -1;
    // An object value goes back into the cell, so the slot id of -1 is the only reason left for
    // the null result.
    obj->Add(slot, method, VARFLAG_DEFAULT);
    EXPECT_EQ(obj->GetDispose(), nullptr);
    g_disposeSlotID = savedSlot;
}

// A property is an object of its own kind stored in an ordinary cell. Its variables 0 to 2 hold
// raw pointers: the owner, the getter, and the argument passed after the getter, null here.
TEST_F(ObjectTest, PropertiesReadThroughTheirGetter) {
    ZZObjectBase* owner = NewStruct();
    owner->SetProperty("answer", false, AnswerGetter, nullptr, 6);
    RValue* cell = owner->FindValue("answer");
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->kind, VALUE_OBJECT);
    EXPECT_EQ(cell->flags, 6u);
    ZZObjectBase* prop = cell->pObj;
    EXPECT_EQ(prop->m_kind, OBJECT_KIND_PROPERTY);
    EXPECT_STREQ(prop->m_class, "Property");
    EXPECT_EQ(prop->m_prototype, nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(prop->InternalReadZZVar(i)->kind, VALUE_PTR);
    EXPECT_EQ(prop->InternalReadZZVar(0)->ptr, owner);
    EXPECT_EQ(prop->InternalReadZZVar(1)->ptr, reinterpret_cast<void*>(AnswerGetter));
    EXPECT_EQ(prop->InternalReadZZVar(2)->ptr, nullptr);

    // The read path gives a temporary holding what the getter returned.
    g_getterSelf = nullptr;
    RValue* read = owner->InternalGetZZVarRef(Slot("answer"));
    EXPECT_NE(read, cell);
    EXPECT_EQ(read->kind, VALUE_REAL);
    EXPECT_EQ(read->val, 42.0);
    EXPECT_EQ(g_getterSelf, reinterpret_cast<CInstance*>(owner));
    // A plain member read still passes an index argument, with the value that means no index.
    EXPECT_EQ(g_getterIndex, ARRAY_INDEX_NO_INDEX);
    // The write path gives the cell itself.
    EXPECT_EQ(owner->InternalGetZZVarRefL(Slot("answer")), cell);

    // A detached property on a prototype runs with the object that was read as self.
    ZZObjectBase* proto = NewStruct();
    proto->SetProperty("shared_answer", true, AnswerGetter, nullptr, 6);
    // The true argument leaves the owner pointer null. That makes the getter run on whichever
    // object is read, so one property can serve every object below the prototype.
    EXPECT_EQ(proto->FindValue("shared_answer")->pObj->InternalReadZZVar(0)->ptr, nullptr);
    ZZObjectBase* obj = NewStruct();
    obj->m_prototype = proto;
    EXPECT_EQ(obj->InternalGetZZVarRef(Slot("shared_answer"))->val, 42.0);
    EXPECT_EQ(g_getterSelf, reinterpret_cast<CInstance*>(obj));
}

// A name known as a built-in must keep its built-in id as the slot; a user slot for the same name
// would give scripts two different variables.
TEST_F(ObjectTest, SetPropertyUsesTheBuiltInSlotOfABuiltInName) {
    static const char* const kName = "h4a_builtin_probe";
    // Registered only if absent, since the table of built-ins outlives a single test and the name
    // may be there from an earlier run.
    if (Variable_BuiltIn_Find(kName) < 0) Variable_BuiltIn_Add(kName, nullptr, nullptr, false);
    int id = Variable_BuiltIn_Find(kName);
    ASSERT_GE(id, 0);
    ZZObjectBase* obj = NewStruct();
    obj->SetProperty(kName, false, AnswerGetter, nullptr, 6);
    RValue* cell = obj->InternalReadZZVar(id);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->pObj->m_kind, OBJECT_KIND_PROPERTY);
    EXPECT_EQ(Code_Variable_Find_Slot_From_Local_Name(kName), -1);  // no user slot was made
}

// The link has two halves: SetReference points the weak reference at the target, and
// AddWeakReference lists it with the target, which lets Free find and clear it.
TEST_F(ObjectTest, WeakReferencesLoseTheirTargetWhenItIsFreed) {
    ZZObjectBase* target = NewStruct();
    auto* w1 = new CWeakRef();
    auto* w2 = new CWeakRef();
    for (CWeakRef* w : {w1, w2}) {
        w->SetReference(target);
        target->AddWeakReference(w);
    }
    EXPECT_EQ(target->m_numWeakRefs, 2u);
    EXPECT_EQ(target->m_pWeakRefs[1], w2);

    ZZObjectBase::Free(target, false);
    EXPECT_EQ(w1->m_pWeakRef, nullptr);
    EXPECT_EQ(w2->m_pWeakRef, nullptr);
    // The freed target can still be read because a plain struct goes to the free list and is not
    // deleted.
    EXPECT_EQ(target->m_numWeakRefs, 0u);
    EXPECT_EQ(target->m_pWeakRefs, nullptr);
}

// Copies values and flags into the destination's own cells. The second argument decides whether
// the existing map is kept, which merges the two sets, or replaced, which leaves only the source's
// variables.
TEST_F(ObjectTest, AssignVarsCopiesEveryVariable) {
    ZZObjectBase* source = NewStruct();
    source->Add("name", "copy me", VARFLAG_DEFAULT);
    source->Add("level", 3.0, 5);
    ZZObjectBase* dest = NewStruct();
    dest->Add("old", 1.0, VARFLAG_DEFAULT);
    dest->Add("level", 9.0, VARFLAG_DEFAULT);

    dest->AssignVars(source, true);  // kept map: "old" stays, "level" replaced
    EXPECT_EQ(dest->FindValue("old")->val, 1.0);
    EXPECT_EQ(dest->FindValue("level")->val, 3.0);
    EXPECT_EQ(dest->FindValue("level")->flags, 5u);
    EXPECT_EQ(Text(dest->FindValue("name")), "copy me");
    // Separate cells mean that a later write to one object does not reach the other.
    EXPECT_NE(dest->FindValue("name"), source->FindValue("name"));  // own cells

    dest->AssignVars(source, false);  // fresh map
    EXPECT_EQ(dest->FindValue("old"), nullptr);
    EXPECT_EQ(dest->m_yyvarsMap->Count(), 2);

    ZZObjectBase* empty = NewStruct();
    dest->AssignVars(empty, false);  // a source without a map changes nothing
    EXPECT_EQ(dest->m_yyvarsMap->Count(), 2);
}

// An object counts as marked when its visited stamp equals the current counter, so raising the
// counter starts a new round without touching any object. Marking also sets the object's bit in
// the map, clears its disposed flag and queues what it refers to.
TEST_F(ObjectTest, MarkingFollowsGenerationsAndMarksOnce) {
    ZZObjectBase* obj = NewStruct();
    ZZObjectBase* proto = NewStruct();
    ZZObjectBase* member = NewStruct();
    obj->m_prototype = proto;
    obj->Add("m", member, VARFLAG_DEFAULT);
    obj->m_flags |= OBJFLAG_DISPOSED;
    // One bit per slot in 32-bit words, rounded up: a capacity of 100 gives (100 + 31) / 32 = 4
    // words.
    std::vector<uint32_t> map(static_cast<size_t>(g_slotObjects.m_capacity + 31) / 32, 0u);
    const int n = g_slotObjects.m_capacity;
    ++ZZObjectBase::ms_currentCounter;

    obj->m_GCgen = 3;
    g_MaxGen = 2;
    EXPECT_FALSE(obj->Mark4GC(map.data(), n));  // too old for this collection
    // Lifts the generation limit for the next call only, so the object in generation 3 is accepted
    // although the limit is 2.
    g_IgnoreGen = true;
    // Emptied so that the queue holds just what this call adds.
    g_numGCRefs = 0;
    int32_t touched = g_objectstouched;
    EXPECT_TRUE(obj->Mark4GC(map.data(), n));
    EXPECT_FALSE(g_IgnoreGen);  // cleared by every call
    EXPECT_EQ(obj->m_visitedGC, ZZObjectBase::ms_currentCounter);
    EXPECT_EQ(g_objectstouched, touched + 1);
    EXPECT_EQ(obj->m_flags & OBJFLAG_DISPOSED, 0u);
    // The slot splits into word and bit: slot 37 is in word 37 >> 5 = 1, at bit 37 & 31 = 5.
    EXPECT_TRUE((map[obj->m_slot >> 5] >> (obj->m_slot & 31)) & 1u);
    // The prototype and the member were queued.
    ASSERT_EQ(g_numGCRefs, 2);
    // The prototype is queued before the variables, so it comes first.
    EXPECT_EQ(g_pGCRefs[0].m_ptr, proto);
    EXPECT_EQ(g_pGCRefs[1].m_ptr, member);
    EXPECT_FALSE(obj->Mark4GC(map.data(), n));  // already marked
    EXPECT_EQ(g_objectstouched, touched + 1);
    EXPECT_FALSE(obj->MarkThisOnly4GC(map.data(), n));
}

// Marks the prototype and the object and accessor values held in cells, but neither the object
// itself nor the holder object of an array.
TEST_F(ObjectTest, MarkingOnlyChildrenSkipsArrays) {
    ZZObjectBase* obj = NewStruct();
    ZZObjectBase* proto = NewStruct();
    ZZObjectBase* member = NewStruct();
    ZZObjectBase* accessor = ZZObjectBase::Alloc(2, VALUE_UNSET, OBJECT_KIND_ACCESSOR);
    obj->m_prototype = proto;
    obj->Add("member", member, VARFLAG_DEFAULT);
    // This cell is made and filled by hand because Add with an object pointer would store it as
    // VALUE_OBJECT.
    RValue* acc = obj->FindOrAllocValue("accessor");
    acc->pObj = accessor;
    acc->kind = VALUE_ACCESSOR;
    RValue arr{};
    arr.kind = VALUE_ARRAY;
    arr.pRefArray = ARRAY_RefAlloc();
    obj->Add("array", arr, VARFLAG_DEFAULT);
    // Taken before `arr` is released. The array lives on in the object's cell, so the holder stays
    // valid for the checks below.
    ZZObjectBase* holder = static_cast<ZZObjectBase*>(arr.pRefArray->m_pHolder);
    FREE_RValue(&arr);

    std::vector<uint32_t> map(static_cast<size_t>(g_slotObjects.m_capacity + 31) / 32, 0u);
    const int n = g_slotObjects.m_capacity;
    ++ZZObjectBase::ms_currentCounter;
    EXPECT_TRUE(obj->MarkOnlyChildren4GC(map.data(), n));
    const uint32_t now = ZZObjectBase::ms_currentCounter;
    // The object's own stamp must stay old, or a later attempt to mark it in this round would be
    // refused.
    EXPECT_NE(obj->m_visitedGC, now);
    EXPECT_EQ(proto->m_visitedGC, now);
    EXPECT_EQ(member->m_visitedGC, now);
    EXPECT_EQ(accessor->m_visitedGC, now);
    EXPECT_NE(holder->m_visitedGC, now);
    EXPECT_TRUE((map[member->m_slot >> 5] >> (member->m_slot & 31)) & 1u);
    EXPECT_FALSE((map[holder->m_slot >> 5] >> (holder->m_slot & 31)) & 1u);
}

// Starts from empty lists, so the heads seen below can only come from the two frees in between.
// Accessors, like structs, are kept for reuse.
TEST_F(ObjectTest, FreeAllEmptiesTheFreeLists) {
    ZZObjectBase::FreeAll();
    ZZObjectBase::Free(NewStruct(), false);
    ZZObjectBase::Free(ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_ACCESSOR), false);
    EXPECT_NE(ZZObjectBase::ms_pFreeList[OBJECT_KIND_STRUCT], nullptr);
    EXPECT_NE(ZZObjectBase::ms_pFreeList[OBJECT_KIND_ACCESSOR], nullptr);
    ZZObjectBase::FreeAll();
    for (ZZObjectBase* head : ZZObjectBase::ms_pFreeList) EXPECT_EQ(head, nullptr);
}
