// The property rules of structs: own and inherited reads, puts, defines,
// deletes, accessor pairs, the hooks found along the prototype chain, and the
// members the JSON writer sees.
#include "vm/object_model.h"

#include "js_fixture.h"
#include "vm/method_calls.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace jsfix;

namespace {

class ObjectModelTest : public JSTest {};

// Looks at the object's own cells: a name held by the prototype alone gives null here, so
// dereference the answer only when the member is known to be on the object. A non-null answer does
// not prove the member exists either, because a deleted one keeps a cell of kind VALUE_UNSET.
RValue* Cell(ZZObjectBase* obj, const char* name) { return obj->InternalReadZZVar(Slot(name)); }

// A getter that answers the self it was called with, and a setter that records
// its argument on self as "written".
void GetSelf(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    // The native signature types self as CInstance even when the receiver is a struct, so the cast
    // goes back to the object the caller asked about.
    result = Object(reinterpret_cast<ZZObjectBase*>(self));
}
void SetWritten(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    if (argc >= 1) reinterpret_cast<ZZObjectBase*>(self)->Add("written", args[0], VARFLAG_DEFAULT);
}

// A null routine becomes an unset half. That is how the tests below build accessors that can only
// be read (getter, nullptr) or only be written (nullptr, setter).
ZZObjectBase* AccessorPair(PFUNC_BUILTIN getter, PFUNC_BUILTIN setter) {
    RValue g = getter != nullptr ? Object(JS_SetupFunction(getter, 0, false)) : Unset();
    RValue s = setter != nullptr ? Object(JS_SetupFunction(setter, 1, false)) : Unset();
    return JS_NewAccessorPair(&g, &s);
}

TEST_F(ObjectModelTest, DeletedMemberIsAbsentUntilAPutMakesItAgain) {
    ZZObjectBase* s = NewStruct();
    RValue one = Real(1);
    ASSERT_EQ(JS_Object_Put(s, &one, "a", false), JS_DEFINE_DONE);
    EXPECT_EQ(Cell(s, "a")->flags, VARFLAG_DEFAULT);

    RValue answer = Undefined();
    JS_DeleteProperty(s, &answer, "a", false);
    EXPECT_EQ(KindOf(answer), VALUE_BOOL);
    EXPECT_EQ(answer.val, 1.0);
    ASSERT_NE(Cell(s, "a"), nullptr);  // the cell stays, unset
    EXPECT_EQ(KindOf(*Cell(s, "a")), VALUE_UNSET);
    // Presence goes by the kind of the cell, not by whether a cell is there, so this is false
    // although the pointer above is not null.
    EXPECT_FALSE(JS_HasProperty(s, "a"));

    // A later put re-creates the member with attributes 7, even though the
    // deleted cell kept no attributes.
    RValue two = Real(2);
    EXPECT_EQ(JS_Object_Put(s, &two, "a", false), JS_DEFINE_DONE);
    EXPECT_EQ(Cell(s, "a")->val, 2.0);
    EXPECT_EQ(Cell(s, "a")->flags, VARFLAG_DEFAULT);
    EXPECT_TRUE(JS_HasProperty(s, "a"));
}

TEST_F(ObjectModelTest, DeletingANameNeverUsedAnswersTrueWithoutMakingASlot) {
    ZZObjectBase* s = NewStruct();
    const char* name = "never_used_name_for_delete";
    // Checked before the delete, because the -1 at the end proves nothing if something had already
    // given this name a slot.
    ASSERT_EQ(Code_Variable_Find_Slot_From_Name(nullptr, name), -1);
    RValue answer = Undefined();
    // Strict mode is on purpose: a missing member counts as a successful delete, so even the
    // strict call answers true and shows no error.
    JS_DeleteProperty(s, &answer, name, true);
    EXPECT_EQ(answer.val, 1.0);
    EXPECT_EQ(Code_Variable_Find_Slot_From_Name(nullptr, name), -1);
    EXPECT_FALSE(Display_Error_Occurred);
}

TEST_F(ObjectModelTest, NonConfigurableMemberIsKeptAndStrictDeleteReports) {
    ZZObjectBase* s = NewStruct();
    // VARFLAG_CONFIGURABLE is the bit left out, and it is what blocks the delete; the member is
    // still writable and enumerable.
    s->Add("fixed", 5.0, VARFLAG_WRITABLE | VARFLAG_ENUMERABLE);
    RValue answer = Undefined();
    JS_DeleteProperty(s, &answer, "fixed", false);
    EXPECT_EQ(answer.val, 0.0);
    EXPECT_FALSE(Display_Error_Occurred);
    EXPECT_EQ(Cell(s, "fixed")->val, 5.0);

    // Strict changes only the reporting. The answer is 0 and the value stays 5, exactly as in the
    // call above.
    JS_DeleteProperty(s, &answer, "fixed", true);
    EXPECT_EQ(answer.val, 0.0);
    EXPECT_EQ(LastErrorMessage(), "Trying to delete a non-configurable variable in a strict mode script.");
    EXPECT_EQ(Cell(s, "fixed")->val, 5.0);
}

TEST_F(ObjectModelTest, PutOfANewNameOnANonExtensibleStructIsRefused) {
    ZZObjectBase* s = NewStruct();
    s->Add("old", 1.0, VARFLAG_DEFAULT);
    // Cleared once "old" is in place, so the struct has one member from before the change and one
    // name, "fresh", that would have to be created after it.
    s->m_flags &= ~OBJFLAG_EXTENSIBLE;
    RValue v = Real(9);
    EXPECT_EQ(JS_Object_Put(s, &v, "fresh", false), JS_DEFINE_REJECTED);
    EXPECT_FALSE(Display_Error_Occurred);
    EXPECT_FALSE(JS_HasProperty(s, "fresh"));
    // Existing writable members can still change.
    EXPECT_EQ(JS_Object_Put(s, &v, "old", false), JS_DEFINE_DONE);
    EXPECT_EQ(Cell(s, "old")->val, 9.0);

    // A strict refusal returns the same JS_DEFINE_REJECTED and shows an error as well. This
    // differs from JS_DefineOwnProperty_Internal, whose strict refusal has its own return code,
    // JS_DEFINE_REJECTED_THROW.
    EXPECT_EQ(JS_Object_Put(s, &v, "fresh", true), JS_DEFINE_REJECTED);
    EXPECT_EQ(LastErrorMessage(), "NoMessage");
}

TEST_F(ObjectModelTest, PutKeepsAttributesAndRespectsWritableAlongTheChain) {
    ZZObjectBase* proto = NewStruct();
    proto->Add("locked", 1.0, VARFLAG_ENUMERABLE);  // read-only, inherited
    ZZObjectBase* s = NewStruct();
    s->m_prototype = proto;
    // Lacks the configurable bit, so its flags differ from VARFLAG_DEFAULT. A put that rewrote the
    // attributes instead of keeping them would show up in the check below.
    s->Add("kept", 1.0, VARFLAG_WRITABLE | VARFLAG_ENUMERABLE);

    RValue v = Real(3);
    EXPECT_EQ(JS_Object_Put(s, &v, "kept", false), JS_DEFINE_DONE);
    EXPECT_EQ(Cell(s, "kept")->val, 3.0);
    EXPECT_EQ(Cell(s, "kept")->flags, VARFLAG_WRITABLE | VARFLAG_ENUMERABLE);

    // The struct has no "locked" of its own; the refusal comes from the read-only member on the
    // prototype. The put must then leave both objects as they were: no own cell on s, and still 1
    // on proto.
    EXPECT_FALSE(JS_CanPut(s, "locked"));
    EXPECT_EQ(JS_Object_Put(s, &v, "locked", false), JS_DEFINE_REJECTED);
    EXPECT_EQ(s->InternalReadZZVar(Slot("locked")), nullptr);
    EXPECT_EQ(proto->InternalReadZZVar(Slot("locked"))->val, 1.0);

    // An inherited writable member is shadowed by a new own member.
    proto->Add("shared", 1.0, VARFLAG_DEFAULT);
    EXPECT_EQ(JS_Object_Put(s, &v, "shared", false), JS_DEFINE_DONE);
    EXPECT_EQ(Cell(s, "shared")->val, 3.0);
    EXPECT_EQ(proto->InternalReadZZVar(Slot("shared"))->val, 1.0);
}

TEST_F(ObjectModelTest, RedefiningAFrozenMemberNeedsTheSameValue) {
    ZZObjectBase* s = NewStruct();
    s->Add("k", 4.0, 0u);  // neither configurable nor writable
    RValue same = Real(4);
    // The flags of the value handed in are the attributes being asked for. They are set to 0 to
    // match the member, so that the outcome depends on the value alone.
    same.flags = 0;
    EXPECT_EQ(JS_DefineOwnProperty_Internal(s, "k", &same, false), JS_DEFINE_DONE);

    RValue other = Real(5);
    other.flags = 0;
    EXPECT_EQ(JS_DefineOwnProperty_Internal(s, "k", &other, false), JS_DEFINE_REJECTED);
    EXPECT_EQ(JS_DefineOwnProperty_Internal(s, "k", &other, true), JS_DEFINE_REJECTED_THROW);
    EXPECT_EQ(Cell(s, "k")->val, 4.0);

    // Now the value matches and one attribute bit differs, which is enough for a refusal: a frozen
    // member can't gain writable here, nor configurable below.
    RValue becomesWritable = Real(4);
    becomesWritable.flags = VARFLAG_WRITABLE;
    EXPECT_EQ(JS_DefineOwnProperty_Internal(s, "k", &becomesWritable, false), JS_DEFINE_REJECTED);
    RValue becomesConfigurable = Real(4);
    becomesConfigurable.flags = VARFLAG_CONFIGURABLE;
    EXPECT_EQ(JS_DefineOwnProperty_Internal(s, "k", &becomesConfigurable, false), JS_DEFINE_REJECTED);
    EXPECT_EQ(Cell(s, "k")->flags, 0u);

    // A NaN never equals itself, so even the "same" NaN is refused.
    s->Add("n", NAN, 0u);
    RValue nan = Real(NAN);
    nan.flags = 0;
    EXPECT_EQ(JS_DefineOwnProperty_Internal(s, "n", &nan, false), JS_DEFINE_REJECTED);
}

TEST_F(ObjectModelTest, SwitchingBetweenDataAndAccessorKeepsOnlyAllowedBits) {
    ZZObjectBase* s = NewStruct();
    s->Add("p", 1.0, VARFLAG_CONFIGURABLE | VARFLAG_WRITABLE);  // not enumerable
    RValue pair = Object(AccessorPair(GetSelf, nullptr));
    pair.flags = VARFLAG_DEFAULT;
    // The bits stored are the old ones ANDed with those asked for. The pair asks for all three,
    // the member had configurable and writable, so those two remain and enumerable is not gained.
    ASSERT_EQ(JS_DefineOwnProperty_Internal(s, "p", &pair, false), JS_DEFINE_DONE);
    EXPECT_TRUE(JS_IsAccessorPair(Cell(s, "p")));
    EXPECT_EQ(Cell(s, "p")->flags, VARFLAG_CONFIGURABLE | VARFLAG_WRITABLE);  // enumerable ANDed away

    // Accessor over accessor is reported, then stored.
    RValue another = Object(AccessorPair(nullptr, SetWritten));
    another.flags = VARFLAG_DEFAULT;
    EXPECT_EQ(JS_DefineOwnProperty_Internal(s, "p", &another, false), JS_DEFINE_DONE);
    EXPECT_EQ(LastErrorMessage(), "these are both accessors i guess??");
    // The new pair replaces the old one whole. The halves are not merged, so the getter of the
    // first pair is gone and the member now has just a setter.
    EXPECT_EQ(Cell(s, "p")->pObj, another.pObj);

    // A non-configurable data member cannot become an accessor.
    ResetShownErrors();
    // Writable but not configurable, so the switch of kind is what gets refused. The pair from the
    // first define is reused as the candidate.
    s->Add("q", 1.0, VARFLAG_WRITABLE);
    EXPECT_EQ(JS_DefineOwnProperty_Internal(s, "q", &pair, false), JS_DEFINE_REJECTED);
}

TEST_F(ObjectModelTest, AccessorsRunWithTheObjectAskedAboutAsSelf) {
    ZZObjectBase* proto = NewStruct();
    proto->Add("prop", AccessorPair(GetSelf, SetWritten), VARFLAG_DEFAULT);
    ZZObjectBase* s = NewStruct();
    s->m_prototype = proto;

    Owned got;
    F_JS_Object_Get(s, &got.v, "prop");
    ASSERT_EQ(KindOf(got.v), VALUE_OBJECT);
    // The getter lives on proto but answers s: the lookup climbs the chain while self stays the
    // object the read began with.
    EXPECT_EQ(got.v.pObj, s);

    // A put finds the setter on the prototype and creates no own member.
    RValue seven = Real(7);
    EXPECT_EQ(JS_Object_Put(s, &seven, "prop", false), JS_DEFINE_DONE);
    // SetWritten adds "written" to its self, so finding that cell on s shows both that the setter
    // ran and which object it ran with.
    ASSERT_NE(Cell(s, "written"), nullptr);
    EXPECT_EQ(Cell(s, "written")->val, 7.0);
    EXPECT_EQ(s->InternalReadZZVar(Slot("prop")), nullptr);
}

TEST_F(ObjectModelTest, MissingGetterReadsUndefinedAndMissingSetterRefusesTheWrite) {
    ZZObjectBase* s = NewStruct();
    s->Add("ro", AccessorPair(GetSelf, nullptr), VARFLAG_DEFAULT);
    s->Add("wo", AccessorPair(nullptr, SetWritten), VARFLAG_DEFAULT);

    Owned got;
    // A missing getter reads as undefined, which differs from the unset value that a name found
    // nowhere gives.
    F_JS_Object_Get(s, &got.v, "wo");
    EXPECT_EQ(KindOf(got.v), VALUE_UNDEFINED);

    EXPECT_FALSE(JS_CanPut(s, "ro"));
    RValue v = Real(1);
    EXPECT_EQ(JS_Object_Put(s, &v, "ro", false), JS_DEFINE_REJECTED);
    // The refused put must not replace the pair with the plain value 1.
    EXPECT_TRUE(JS_IsAccessorPair(Cell(s, "ro")));
    EXPECT_EQ(Cell(s, "written"), nullptr);

    // Called directly, a setter slot that is unset only makes the accessor
    // value itself undefined.
    RValue pairValue = *Cell(s, "ro");
    Call_Accessor_Set(s, &v, &pairValue);
    EXPECT_EQ(KindOf(pairValue), VALUE_UNDEFINED);
    EXPECT_EQ(Cell(s, "written"), nullptr);
}

// A native accessor: a callable with nothing to run but a routine kept under
// "[[Call_Cpp_Builtin]]".
double g_nativeWritten = 0;
// One routine serves reads and writes through the same value pointer: a write arrives with the new
// value in it, a read takes the answer from it.
void NativeAccessor(ZZObjectBase*, int, RValue* value) {
    // Must come before the release and the 42 below, which overwrite the incoming number.
    if (KindOf(*value) == VALUE_REAL) g_nativeWritten = value->val;
    FREE_RValue(value);
    value->val = 42;
    value->kind = VALUE_REAL;
}

TEST_F(ObjectModelTest, NativeAccessorRoutinesServeBothHalves) {
    ZZObjectBase* fn = JS_SetupFunction(nullptr, 0, false);
    // With a null routine given to JS_SetupFunction, this pointer member is the one thing the
    // accessor call can run.
    fn->Add("[[Call_Cpp_Builtin]]", reinterpret_cast<void*>(NativeAccessor), 0u);
    RValue half = Object(fn);
    ZZObjectBase* s = NewStruct();
    s->Add("native", JS_NewAccessorPair(&half, &half), VARFLAG_DEFAULT);

    Owned got;
    F_JS_Object_Get(s, &got.v, "native");
    EXPECT_EQ(got.v.val, 42.0);
    RValue v = Real(5);
    JS_Object_Put(s, &v, "native", false);
    // The put passes 5 in and the routine records it before storing its own 42, so 5 here shows
    // the argument reached the native code.
    EXPECT_EQ(g_nativeWritten, 5.0);
}

// A get-own-property hook that reports one fixed member.
void FixedHook(ZZObjectBase*, RValue* out, const char* name) {
    *out = Unset();
    // The value is set to unset beforehand, so any name but "magic" is reported as not found.
    if (std::string(name) == "magic") *out = Real(99);
}

TEST_F(ObjectModelTest, HooksAreFoundAlongTheChainAndAppliedToTheObjectAsked) {
    ZZObjectBase* proto = NewStruct();
    proto->m_getOwnProperty = FixedHook;
    // A bare object with no hooks of its own borrows its prototype's.
    RValue v = Undefined();
    // Made with ZZSetInstance rather than NewStruct, since a hook on the object itself would keep
    // the one on proto from being reached.
    ZZSetInstance(&v);
    ZZObjectBase* bare = v.pObj;
    bare->m_prototype = proto;

    RValue own;
    // Neither object has a cell called "magic"; the 99 can come only from the hook borrowed from
    // proto.
    JS_GetOwnProperty(bare, &own, "magic");
    EXPECT_EQ(own.val, 99.0);
    JS_GetOwnProperty(bare, &own, "other");
    EXPECT_EQ(KindOf(own), VALUE_UNSET);

    // Without any hook in the chain nothing is found, even with a cell.
    RValue w = Undefined();
    ZZSetInstance(&w);
    w.pObj->Add("x", 1.0, VARFLAG_DEFAULT);
    JS_GetOwnProperty(w.pObj, &own, "x");
    EXPECT_EQ(KindOf(own), VALUE_UNSET);
    EXPECT_FALSE(JS_HasProperty(w.pObj, "x"));

    // Property objects carry the default hooks.
    ZZObjectBase* prop = CreateProperty(nullptr, nullptr, nullptr);
    EXPECT_EQ(prop->m_getOwnProperty, &JS_DefaultGetOwnProperty);
    EXPECT_EQ(prop->m_deleteProperty, &JS_DeleteProperty);
    EXPECT_EQ(prop->m_defineOwnProperty, &JS_DefineOwnProperty_Internal);
}

TEST_F(ObjectModelTest, ReadsFollowTheChainAndGiveValuesOfTheirOwn) {
    ZZObjectBase* proto = NewStruct();
    proto->Add("name", "base", VARFLAG_DEFAULT);
    ZZObjectBase* s = NewStruct();
    s->m_prototype = proto;

    RValue view;
    JS_GetProperty(s, &view, "name");
    ASSERT_EQ(KindOf(view), VALUE_STRING);
    // Taken after JS_GetProperty, so whatever that read did to the count is part of the baseline
    // and the checks below measure F_JS_Object_Get alone.
    const int32_t refs = view.pRefString->m_refCount;

    Owned got;
    F_JS_Object_Get(s, &got.v, "name");
    EXPECT_EQ(TextOf(got.v), "base");
    EXPECT_EQ(view.pRefString->m_refCount, refs + 1);

    // Reuses the value that still holds "base". Releasing it first brings the count back from refs
    // + 1 to refs, and the missing name leaves the value unset.
    F_JS_Object_Get(s, &got.v, "nothing_here");  // out is released first
    EXPECT_EQ(KindOf(got.v), VALUE_UNSET);
    EXPECT_EQ(view.pRefString->m_refCount, refs);
}

// The context must be the address of a vector of exactly this pair type, since the cast is
// unchecked. It reads val whatever the kind, so the members that reach it should be numbers.
void Collect(void* context, const char* name, const RValue* value) {
    static_cast<std::vector<std::pair<std::string, double>>*>(context)->emplace_back(name, value->val);
}

TEST_F(ObjectModelTest, JsonMembersSkipCallablesAndStaticsAndOwnMembersShadow) {
    ZZObjectBase* proto = NewStruct();
    proto->Add("shared", 1.0, VARFLAG_DEFAULT);
    proto->Add("base_only", 2.0, VARFLAG_DEFAULT);
    ZZObjectBase* s = NewStruct();
    s->m_prototype = proto;
    s->Add("shared", 10.0, VARFLAG_DEFAULT);
    s->Add("method", JS_SetupFunction(GetSelf, 0, false), VARFLAG_DEFAULT);
    s->Add(Statics_InitialisedSlot(), 1.0, VARFLAG_DEFAULT);
    s->Add("gone", 3.0, VARFLAG_DEFAULT);
    RValue answer = Undefined();
    // Leaves an unset cell behind, which the visitor has to pass over just like the callable and
    // the statics slot.
    JS_DeleteProperty(s, &answer, "gone", false);

    std::vector<std::pair<std::string, double>> seen;
    EncodeObject_VisitMembers(s, Collect, &seen);
    // The map would hide a repeated name, so the count is checked on the vector: if the shadowed
    // "shared" of proto were visited too, seen would hold 3 entries while the map still held 2.
    std::map<std::string, double> byName(seen.begin(), seen.end());
    EXPECT_EQ(seen.size(), 2u);  // "toString" of the standard prototype is callable
    EXPECT_EQ(byName["shared"], 10.0);
    EXPECT_EQ(byName["base_only"], 2.0);
}

}  // namespace
