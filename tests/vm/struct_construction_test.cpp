// Making structs: plain structs and their shared prototype, the new operator
// with constructors, statics structs and the static chain, native function
// objects, method values of scripts, and the internal built-ins.
#include "vm/struct_construction.h"

#include "console_capture.h"

#include "core/array.h"
#include "core/console.h"
#include "js_fixture.h"
#include "core/device_log.h"
#include "vm/function_registry.h"
#include "vm/exceptions.h"
#include "vm/internal_builtins.h"
#include "vm/js_conversions.h"
#include "vm/variable_access.h"

#include <string>
#include <vector>

using namespace jsfix;

namespace {

// Exercises the built-ins that make structs, arrays, functions and methods by calling them
// directly with hand-built argument arrays, then reading the raw fields of the resulting objects.
// Native constructors leave what they saw in one shared record, scripts are added at chosen
// indexes and named by id, and failures are read back as the last shown error text. Since the
// record, the error text and the running code are global state, a test sets or resets them before
// the call whose effect it checks. The fixture supplies a new global struct for each test.
class StructConstructionTest : public JSTest {
protected:
    // The base SetUp runs first, so the struct is made in the environment it prepares. m_global
    // and g_pGlobal name the same object, which lets a test find through m_global what a built-in
    // stored on the global.
    void SetUp() override {
        JSTest::SetUp();
        m_global = NewStruct();
        g_pGlobal = m_global;
    }

    ZZObjectBase* m_global = nullptr;
};

// Returns a pointer to the stored value itself, or null when the variable is missing, so test for
// null before reading a value that may be absent. The inherited static further down is read with
// F_JS_Object_Get instead.
RValue* Cell(ZZObjectBase* obj, const char* name) { return obj->InternalReadZZVar(Slot(name)); }

// What a native constructor saw.
struct ConstructorCall {
    ZZObjectBase* self = nullptr;
    ZZObjectBase* other = nullptr;
    // A real call cannot pass -1 arguments, so -1 after a reset proves that the constructor never
    // ran. calledFromNew starts at -1 for the same reason, as it differs from both 0 and 1.
    int argc = -1;
    double firstArg = 0;
    int32_t calledFromNew = -1;
};
// Shared by the tests in this file. A call overwrites all five fields, but a test that expects no
// call must assign a fresh ConstructorCall first, or it would see the values of an earlier one.
ConstructorCall g_call;

// Adds a variable to self, so it must be called with a real struct and not null. The "made"
// variable lets a test see that the constructor worked on the very struct that new returned.
void RecordingConstructor(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    g_call.self = reinterpret_cast<ZZObjectBase*>(self);
    g_call.other = reinterpret_cast<ZZObjectBase*>(other);
    g_call.argc = argc;
    // args[0] may be read only when argc is at least 1. The bound constructor call below arrives
    // with argc 0, and then firstArg is recorded as 0.
    g_call.firstArg = argc >= 1 ? args[0].val : 0;
    // The flag has to be copied while the constructor runs, because it is back at 0 by the time
    // new returns.
    g_call.calledFromNew = g_ZZCConstructorCalledFromNew;
    g_call.self->Add("made", 1.0, VARFLAG_DEFAULT);
    // The constructor's own result is discarded.
    ZZCreateString(&result, "ignored");
}

// A callable that runs the recording constructor and carries the constructor bit.
CScriptRef* NativeConstructor() {
    // The last argument, false, leaves the function without a construct hook. F_JSNewVQLObject
    // goes by the constructor bit instead, and without the bit set on the next line it would
    // refuse this function.
    auto* fn = static_cast<CScriptRef*>(JS_SetupFunction(RecordingConstructor, 1, false));
    fn->m_flags |= OBJFLAG_CONSTRUCTOR;
    return fn;
}

TEST_F(StructConstructionTest, NewWithoutArgumentsGivesAnEmptyPlainStruct) {
    Owned result;
    // With argc 0 no constructor is named, so args can be null and the result is just the plain
    // struct.
    F_JSNewVQLObject(result.v, nullptr, nullptr, 0, nullptr);
    ASSERT_EQ(KindOf(result.v), VALUE_OBJECT);
    ZZObjectBase* s = result.v.pObj;
    EXPECT_EQ(s->m_kind, OBJECT_KIND_STRUCT);
    EXPECT_STREQ(s->m_class, "struct");
    EXPECT_TRUE(s->IsExtensible());
    EXPECT_EQ(s->m_prototype, g_ZZJSStandardBuiltInObjectPrototype);
    EXPECT_EQ(s->m_getOwnProperty, &JS_DefaultGetOwnProperty);
    EXPECT_EQ(s->m_deleteProperty, &JS_DeleteProperty);
    EXPECT_EQ(s->m_defineOwnProperty, &JS_DefineOwnProperty_Internal);
    // No variables: an object reused from the free list may keep its empty map.
    EXPECT_TRUE(s->m_yyvarsMap == nullptr || s->m_yyvarsMap->Count() == 0);

    // The shared prototype ends the chain: a plain struct points to it, and its own prototype is
    // null.
    ZZObjectBase* proto = g_ZZJSStandardBuiltInObjectPrototype;
    EXPECT_EQ(proto->m_kind, OBJECT_KIND_SHAREDPROTOTYPE);
    EXPECT_STREQ(proto->m_class, "struct");
    EXPECT_EQ(proto->m_prototype, nullptr);
    // The cached slot must match the one looked up by name, otherwise the read through
    // g_hashToString below would ask for a different variable.
    ASSERT_EQ(g_hashToString, Slot("toString"));
    RValue* toString = proto->InternalReadZZVar(g_hashToString);
    ASSERT_NE(toString, nullptr);
    // Compares the whole flag word, so any additional bit on toString fails as well as a missing
    // one.
    EXPECT_EQ(toString->flags, VARFLAG_CONFIGURABLE | VARFLAG_WRITABLE);
    ASSERT_TRUE(JS_IsCallable(toString));
    EXPECT_STREQ(toString->pObj->m_class, "Function");
}

TEST_F(StructConstructionTest, NativeConstructorRunsOnTheNewStruct) {
    CScriptRef* ctor = NativeConstructor();
    ZZObjectBase* statics = Code_CreateStatic();
    // The new struct takes its prototype from the constructor's m_pStatic. Giving the constructor
    // its own statics object lets the test tell that apart from the shared plain prototype.
    ctor->m_pStatic = statics;
    ZZObjectBase* caller = NewStruct();

    // The first argument is the constructor and the rest are handed on to it. So argc 2 here
    // becomes argc 1 inside the constructor, with 5 as its first argument.
    RValue args[2] = {Object(ctor), Real(5)};
    Owned result;
    g_call = ConstructorCall{};
    F_JSNewVQLObject(result.v, reinterpret_cast<CInstance*>(caller), nullptr, 2, args);
    ASSERT_EQ(KindOf(result.v), VALUE_OBJECT);
    ZZObjectBase* s = result.v.pObj;
    EXPECT_EQ(g_call.self, s);
    EXPECT_EQ(g_call.other, caller);
    EXPECT_EQ(g_call.argc, 1);
    EXPECT_EQ(g_call.firstArg, 5.0);
    EXPECT_EQ(g_call.calledFromNew, 1);
    EXPECT_EQ(g_ZZCConstructorCalledFromNew, 0);
    EXPECT_EQ(s->m_prototype, statics);
    ASSERT_NE(Cell(s, "made"), nullptr);

    // A bound constructor runs with its bound self as other.
    ZZObjectBase* boundTo = NewStruct();
    // The caller is still passed as self, so a bound self that was ignored would show up as other
    // being caller. Only the constructor is passed this time, which leaves argc 0 for the call.
    ctor->m_boundThis = Object(boundTo);
    F_JSNewVQLObject(result.v, reinterpret_cast<CInstance*>(caller), nullptr, 1, args);
    EXPECT_EQ(g_call.other, boundTo);
    EXPECT_EQ(g_call.argc, 0);
}

TEST_F(StructConstructionTest, NewReportsWhatCannotConstruct) {
    // Callable, but without the constructor bit, which separates "not a function" from "not a
    // constructor" in the cases below.
    ZZObjectBase* notCtor = JS_SetupFunction(RecordingConstructor, 0, false);
    ZZObjectBase* s = NewStruct();
    struct Case {
        RValue ctor;
        const char* message;
    };
    // The unset value takes the exception path, so its text carries the unhandled exception
    // wrapper and a position of -1. The other cases show their message alone, and the comparison
    // is on the full text.
    const Case cases[] = {
        {Object(s), "Trying to construct something that isn't a function"},
        {Real(5), "Trying to construct something that isn't a function"},
        {Object(notCtor), "target function for 'new' must be a constructor"},
        {Unset(),
         "Unable to find a handler for exception ReferenceError: "
         "Trying to find a constructor which does not exist\nallocated_outside_vm:-1\n"},
    };
    for (const Case& c : cases) {
        // The first two cases expect the same message, so without this reset the second could pass
        // on the text left by the first.
        ResetShownErrors();
        // The cases are const while the built-in takes a mutable argument pointer, so each one is
        // passed as a copy.
        RValue arg = c.ctor;
        Owned result;
        g_call = ConstructorCall{};
        F_JSNewVQLObject(result.v, nullptr, nullptr, 1, &arg);
        EXPECT_EQ(LastErrorMessage(), c.message);
        EXPECT_EQ(g_call.argc, -1);
        EXPECT_EQ(KindOf(result.v), VALUE_OBJECT);  // the empty struct stays
    }
}

TEST_F(StructConstructionTest, NewWithAScriptIdMakesTheGlobalMethodOnce) {
    AddScript(0, "vql_Script_Helper", false);
    CScript* point = AddScript(1, "vql_Script_Point", true);
    // A script id is FUNCTION_ID_SCRIPT_BASE plus the script's index, so this names index 1,
    // vql_Script_Point. The global method is then called "Point", without the vql_Script_ prefix.
    // The helper at index 0 makes a wrong index visible.
    RValue id = Real(FUNCTION_ID_SCRIPT_BASE + 1);
    ASSERT_EQ(Cell(m_global, "Point"), nullptr);

    Owned first;
    F_JSNewVQLObject(first.v, nullptr, nullptr, 1, &id);
    EXPECT_FALSE(Display_Error_Occurred) << LastErrorMessage();
    RValue* global = Cell(m_global, "Point");
    ASSERT_NE(global, nullptr);
    ASSERT_TRUE(JS_IsCallable(global));
    auto* method = static_cast<CScriptRef*>(global->pObj);
    EXPECT_EQ(method->m_callScript, point);
    EXPECT_NE(method->m_flags & OBJFLAG_CONSTRUCTOR, 0u);

    ZZObjectBase* s = first.v.pObj;
    // The first new also makes the statics. The script and its code must share one object, it
    // becomes the prototype of the struct, and its own prototype is the shared plain one, so
    // toString is still reachable.
    ASSERT_NE(point->m_pStatic, nullptr);
    EXPECT_EQ(s->m_prototype, point->m_pStatic);
    EXPECT_EQ(point->m_code->m_pStatic, point->m_pStatic);
    EXPECT_STREQ(s->m_class, "vql_Script_Point");
    EXPECT_STREQ(point->m_pStatic->m_class, "vql_Script_Point");
    EXPECT_EQ(point->m_pStatic->m_prototype, g_ZZJSStandardBuiltInObjectPrototype);

    Owned second;
    F_JSNewVQLObject(second.v, nullptr, nullptr, 1, &id);
    // The second new must find the existing global method and statics instead of replacing them.
    // Only the struct itself is new, so both structs share one prototype.
    EXPECT_EQ(Cell(m_global, "Point")->pObj, method);
    EXPECT_NE(second.v.pObj, s);
    EXPECT_EQ(second.v.pObj->m_prototype, point->m_pStatic);

    // A script that is not a constructor is refused.
    RValue helper = Real(FUNCTION_ID_SCRIPT_BASE + 0);
    F_JSNewVQLObject(second.v, nullptr, nullptr, 1, &helper);
    EXPECT_EQ(LastErrorMessage(), "target function for 'new' must be a constructor");
}

TEST_F(StructConstructionTest, StaticChainReachesTheBaseConstructorsStatics) {
    CScript* base = AddScript(0, "vql_Script_Base", true);
    CScript* derived = AddScript(1, "vql_Script_Derived", true);
    ZZObjectBase* baseStatics = ZZVQL_GetStaticObject(FUNCTION_ID_SCRIPT_BASE + 0);
    ASSERT_NE(baseStatics, nullptr);
    // The script and its code each have an m_pStatic pointer. The code's one is set by hand here,
    // so that both name the same object, as they do after new in the test above.
    base->m_code->m_pStatic = baseStatics;
    baseStatics->Add("kind_name", "base static", VARFLAG_DEFAULT);

    // The derived constructor's code runs "@@CopyStatic@@" with the base's id.
    RunAs(derived->m_code);
    RValue baseId = Real(FUNCTION_ID_SCRIPT_BASE + 0);
    Owned ignored;
    // The argument names only the base. The derived side comes from the running code, which is why
    // RunAs must come before this call.
    F_CopyStatic(ignored.v, nullptr, nullptr, 1, &baseId);
    ZZObjectBase* derivedStatics = derived->m_code->m_pStatic;
    ASSERT_NE(derivedStatics, nullptr);
    EXPECT_EQ(derived->m_pStatic, derivedStatics);
    EXPECT_STREQ(derivedStatics->m_class, "vql_Script_Derived");
    EXPECT_EQ(derivedStatics->m_prototype, baseStatics);
    // Run again (each call of the constructor does): nothing changes.
    F_CopyStatic(ignored.v, nullptr, nullptr, 1, &baseId);
    EXPECT_EQ(derived->m_code->m_pStatic, derivedStatics);
    // Ends the pretence that the derived code is running. The new below names its constructor by
    // id.
    g_pCurrentExec = nullptr;

    RValue id = Real(FUNCTION_ID_SCRIPT_BASE + 1);
    Owned made;
    F_JSNewVQLObject(made.v, nullptr, nullptr, 1, &id);
    ZZObjectBase* s = made.v.pObj;
    EXPECT_EQ(s->m_prototype, derivedStatics);
    Owned found;
    // The variable exists only on the base statics, so the lookup has to climb two steps: from the
    // struct to derivedStatics, then to baseStatics.
    F_JS_Object_Get(s, &found.v, "kind_name");
    EXPECT_EQ(TextOf(found.v), "base static");

    // "@@SetStatic@@" gives self the running code's statics.
    ZZObjectBase* other = NewStruct();
    RunAs(derived->m_code);
    // Takes the statics from the running code and changes the prototype of self, so it needs RunAs
    // before it and a struct as self, but no arguments.
    F_SetStatic(ignored.v, reinterpret_cast<CInstance*>(other), nullptr, 0, nullptr);
    EXPECT_EQ(other->m_prototype, derivedStatics);
}

TEST_F(StructConstructionTest, StaticsByFunctionId) {
    AddScript(0, "vql_Script_A", false);
    // Ids below the script base have no statics and give null. Both a small id and the last one
    // before the base are tried, to pin the boundary.
    EXPECT_EQ(ZZVQL_GetStaticObject(5), nullptr);
    EXPECT_EQ(ZZVQL_GetStaticObject(FUNCTION_ID_SCRIPT_BASE - 1), nullptr);
    ZZObjectBase* statics = ZZVQL_GetStaticObject(FUNCTION_ID_SCRIPT_BASE);
    ASSERT_NE(statics, nullptr);
    // This script is not a constructor, and its statics carry the class "[[Method]]". The
    // constructors in the tests above end up with the script's own name there.
    EXPECT_STREQ(statics->m_class, "[[Method]]");
    EXPECT_EQ(ZZVQL_GetStaticObject(FUNCTION_ID_SCRIPT_BASE), statics);
    EXPECT_EQ(Script_Data(0)->m_pStatic, statics);
    // Lies in the script range, but only index 0 was added, so the answer is null and not a new
    // statics object.
    EXPECT_EQ(ZZVQL_GetStaticObject(FUNCTION_ID_SCRIPT_BASE + 77), nullptr);
}

TEST_F(StructConstructionTest, NewThroughConstructHooks) {
    // F_JSNew works through the construct hook, which the last argument of JS_SetupFunction turns
    // on. The constructor bit is not set here, and the call still succeeds.
    ZZObjectBase* withHook = JS_SetupFunction(RecordingConstructor, 0, true);
    ZZObjectBase* withoutHook = JS_SetupFunction(RecordingConstructor, 0, false);

    RValue fn = Object(withHook);
    Owned made;
    F_JSNew(made.v, nullptr, nullptr, 1, &fn);
    ASSERT_EQ(KindOf(made.v), VALUE_OBJECT);
    EXPECT_STREQ(made.v.pObj->m_class, "struct");
    EXPECT_EQ(made.v.pObj->m_prototype, g_ZZJSStandardBuiltInObjectPrototype);

    struct Case {
        RValue fn;
        const char* message;
    };
    ZZObjectBase* s = NewStruct();
    const Case cases[] = {
        {Object(withoutHook), "Trying to construct something that does not have a constructor"},
        {Object(s), "Trying to construct something that isn't a function"},
        {Real(1), "Trying to construct something which isn't an object"},
        {Unset(),
         "Unable to find a handler for exception ReferenceError: "
         "Trying to find a constructor which does not exist\nallocated_outside_vm:-1\n"},
    };
    for (const Case& c : cases) {
        ResetShownErrors();
        RValue arg = c.fn;
        Owned out;
        F_JSNew(out.v, nullptr, nullptr, 1, &arg);
        EXPECT_EQ(LastErrorMessage(), c.message);
        // Unlike F_JSNewVQLObject, which leaves an empty struct after a failure, F_JSNew leaves
        // the result undefined.
        EXPECT_EQ(KindOf(out.v), VALUE_UNDEFINED);
    }
}

TEST_F(StructConstructionTest, NativeFunctionObjects) {
    // The argument count given here, 3, comes back as the value of the function's "length"
    // variable.
    ZZObjectBase* fn = JS_SetupFunction(RecordingConstructor, 3, false);
    EXPECT_EQ(fn->m_kind, OBJECT_KIND_SCRIPTREF);
    EXPECT_STREQ(fn->m_class, "Function");
    EXPECT_EQ(fn->m_getOwnProperty, &JS_DefaultGetOwnProperty);
    auto* ref = static_cast<CScriptRef*>(fn);
    EXPECT_EQ(ref->m_callCpp, &RecordingConstructor);
    EXPECT_EQ(ref->m_hasInstance, &HasInstance);
    EXPECT_EQ(ref->m_construct, nullptr);
    RValue* length = Cell(fn, "length");
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length->val, 3.0);
    EXPECT_EQ(length->flags, 0u);
    // "length" is fixed: neither writable nor deletable.
    RValue v = Real(9);
    EXPECT_EQ(JS_Object_Put(fn, &v, "length", false), JS_DEFINE_REJECTED);
    RValue answer = Undefined();
    // A refused delete is reported by writing 0 into answer. It starts out undefined, and the last
    // check confirms that neither the write nor the delete changed the 3.
    JS_DeleteProperty(fn, &answer, "length", false);
    EXPECT_EQ(answer.val, 0.0);
    EXPECT_EQ(Cell(fn, "length")->val, 3.0);
}

TEST_F(StructConstructionTest, MethodValuesOfScripts) {
    CScript* script = AddScript(0, "vql_Script_Walk", false);
    // The first value is the context to bind to and the second names the function, either by id or
    // as a function object. An undefined context asks for an unbound method.
    RValue args[2] = {Undefined(), Real(FUNCTION_ID_SCRIPT_BASE)};
    Owned a;
    Owned b;
    F_Method(a.v, nullptr, nullptr, 2, args);
    F_Method(b.v, nullptr, nullptr, 2, args);
    ASSERT_TRUE(JS_IsCallable(&a.v));
    EXPECT_EQ(a.v.pObj, b.v.pObj);  // unbound methods are cached by id
    auto* m = static_cast<CScriptRef*>(a.v.pObj);
    EXPECT_STREQ(m->m_class, "method");
    EXPECT_EQ(m->m_callScript, script);
    EXPECT_STREQ(m->m_tag, "vql_Script_Walk");
    EXPECT_EQ(m->m_pStatic, script->m_pStatic);
    EXPECT_EQ(m->m_flags & OBJFLAG_CONSTRUCTOR, 0u);
    // Methods share one prototype object of their own, while the statics of the script are held
    // separately in m_pStatic.
    ASSERT_EQ(m->m_prototype, g_pZZVQLMethodPrototype);
    EXPECT_STREQ(g_pZZVQLMethodPrototype->m_class, "[[Method]]");
    EXPECT_EQ(g_pZZVQLMethodPrototype->m_kind, OBJECT_KIND_SHAREDPROTOTYPE);

    // Bound to a struct: a new method each time, both bound to it.
    ZZObjectBase* s = NewStruct();
    args[0] = Object(s);
    Owned c;
    Owned d;
    F_Method(c.v, nullptr, nullptr, 2, args);
    F_Method(d.v, nullptr, nullptr, 2, args);
    EXPECT_NE(c.v.pObj, d.v.pObj);
    EXPECT_EQ(static_cast<CScriptRef*>(c.v.pObj)->m_boundThis.pObj, s);
    EXPECT_EQ(static_cast<CScriptRef*>(d.v.pObj)->m_boundThis.pObj, s);

    // An existing script method with an undefined context gives a new unbound
    // method, not the cached one.
    RValue fromMethod[2] = {Undefined(), a.v};
    Owned e;
    F_Method(e.v, nullptr, nullptr, 2, fromMethod);
    ASSERT_TRUE(JS_IsCallable(&e.v));
    EXPECT_NE(e.v.pObj, a.v.pObj);
    EXPECT_EQ(static_cast<CScriptRef*>(e.v.pObj)->m_callScript, script);

    // Ids that name nothing: a null object value up to 500,000.
    RValue none[2] = {Undefined(), Real(FUNCTION_ID_SCRIPT_BASE + 50)};
    Owned f;
    F_Method(f.v, nullptr, nullptr, 2, none);
    EXPECT_EQ(KindOf(f.v), VALUE_OBJECT);
    EXPECT_EQ(f.v.pObj, nullptr);
}

TEST_F(StructConstructionTest, MethodContextsAndFunctionsWithoutScripts) {
    CScript* script = AddScript(0, "vql_Script_Run", false);
    ZZObjectBase* self = NewStruct();
    ZZObjectBase* s = NewStruct();
    RValue byId[2] = {Undefined(), Real(FUNCTION_ID_SCRIPT_BASE)};
    Owned unbound;
    F_Method(unbound.v, nullptr, nullptr, 2, byId);

    // A script method given with a struct context: a new method bound to it.
    RValue rebind[2] = {Object(s), unbound.v};
    Owned bound;
    F_Method(bound.v, nullptr, nullptr, 2, rebind);
    ASSERT_TRUE(JS_IsCallable(&bound.v));
    EXPECT_NE(bound.v.pObj, unbound.v.pObj);
    EXPECT_EQ(static_cast<CScriptRef*>(bound.v.pObj)->m_boundThis.pObj, s);
    EXPECT_EQ(static_cast<CScriptRef*>(bound.v.pObj)->m_callScript, script);

    // A numeric context names self, other or an instance.
    RValue selfContext[2] = {Real(-1), byId[1]};
    Owned onSelf;
    F_Method(onSelf.v, reinterpret_cast<CInstance*>(self), nullptr, 2, selfContext);
    EXPECT_EQ(static_cast<CScriptRef*>(onSelf.v.pObj)->m_boundThis.pObj, self);
    // No instance has this id. The call reports the error and leaves the result undefined, instead
    // of falling back to an unbound method.
    RValue missing[2] = {Real(100999), byId[1]};
    Owned none;
    F_Method(none.v, nullptr, nullptr, 2, missing);
    EXPECT_EQ(LastErrorMessage(), "Unable to find instance for id 100999");
    EXPECT_EQ(KindOf(none.v), VALUE_UNDEFINED);

    // A function object without a script comes back as the very same object.
    ZZObjectBase* native = JS_SetupFunction(RecordingConstructor, 0, false);
    // A struct context is given on purpose: the native function must come back unchanged, so its
    // m_boundThis has to stay unset even though a struct was offered.
    RValue same[2] = {Object(s), Object(native)};
    Owned back;
    F_Method(back.v, nullptr, nullptr, 2, same);
    EXPECT_EQ(back.v.pObj, native);
    EXPECT_EQ(KindOf(static_cast<CScriptRef*>(native)->m_boundThis), VALUE_UNSET);

    // Above 500,000: an extension function, cached while unbound.
    RValue extension[2] = {Undefined(), Real(FUNCTION_ID_EXTENSION_BASE + 3)};
    Owned ext;
    Owned extAgain;
    F_Method(ext.v, nullptr, nullptr, 2, extension);
    F_Method(extAgain.v, nullptr, nullptr, 2, extension);
    ASSERT_TRUE(JS_IsCallable(&ext.v));
    EXPECT_EQ(static_cast<CScriptRef*>(ext.v.pObj)->m_extensionFunctionId, 3);
    EXPECT_EQ(ext.v.pObj, extAgain.v.pObj);
}

TEST_F(StructConstructionTest, StructLiteralsArraysAndAccessors) {
    OwnedText nameA("alpha");
    OwnedText nameB("beta");
    OwnedText text("two");
    // Arguments run as name, value, name, value, so these four make two variables: alpha = 1 and
    // beta = "two".
    RValue pairs[4] = {nameA.v, Real(1), nameB.v, text.v};
    Owned made;
    F_JSNewObject(made.v, nullptr, nullptr, 4, pairs);
    ZZObjectBase* s = made.v.pObj;
    EXPECT_STREQ(s->m_class, "struct");
    EXPECT_EQ(Cell(s, "alpha")->val, 1.0);
    EXPECT_EQ(Cell(s, "alpha")->flags, VARFLAG_DEFAULT);
    EXPECT_EQ(TextOf(*Cell(s, "beta")), "two");

    RValue elems[3] = {Real(10), text.v, Real(30)};
    Owned arr;
    F_NewVQLArray(arr.v, nullptr, nullptr, 3, elems);
    ASSERT_EQ(KindOf(arr.v), VALUE_ARRAY);
    ASSERT_EQ(arr.v.pRefArray->m_length, 3);
    // Three arguments give a length and a capacity of exactly 3, with no spare room.
    EXPECT_EQ(arr.v.pRefArray->m_capacity, 3);
    EXPECT_EQ(arr.v.pRefArray->m_Array[0].val, 10.0);
    EXPECT_EQ(TextOf(arr.v.pRefArray->m_Array[1]), "two");
    EXPECT_EQ(arr.v.pRefArray->m_Array[2].val, 30.0);

    // The setter comes first, the getter second.
    ZZObjectBase* setter = JS_SetupFunction(RecordingConstructor, 1, false);
    ZZObjectBase* getter = JS_SetupFunction(RecordingConstructor, 0, false);
    RValue halves[2] = {Object(setter), Object(getter)};
    Owned pair;
    F_JSNewProperty(pair.v, nullptr, nullptr, 2, halves);
    ASSERT_TRUE(JS_IsAccessorPair(&pair.v));
    // The stored order is the reverse of the argument order: slot 0 holds the getter, which came
    // second, and slot 1 the setter, which came first. Slot 0 also has the accessor kind, though
    // its pObj is the function.
    EXPECT_EQ(pair.v.pObj->InternalReadZZVar(0)->pObj, getter);
    EXPECT_EQ(KindOf(*pair.v.pObj->InternalReadZZVar(0)), VALUE_ACCESSOR);
    EXPECT_EQ(pair.v.pObj->InternalReadZZVar(1)->pObj, setter);
}

TEST_F(StructConstructionTest, SelfOtherGlobalAndNullValues) {
    // Self, other and the global are three different structs, so a built-in that returned the
    // wrong one would be caught.
    ZZObjectBase* self = NewStruct();
    ZZObjectBase* other = NewStruct();
    auto* s = reinterpret_cast<CInstance*>(self);
    auto* o = reinterpret_cast<CInstance*>(other);
    Owned out;
    F_JSThis(out.v, s, o, 0, nullptr);
    EXPECT_EQ(out.v.pObj, self);
    EXPECT_EQ(KindOf(out.v), VALUE_OBJECT);
    F_JSOther(out.v, s, o, 0, nullptr);
    EXPECT_EQ(out.v.pObj, other);
    F_JSGlobal(out.v, s, o, 0, nullptr);
    EXPECT_EQ(out.v.pObj, m_global);
    // The scope head is pointed at other and not at the global, so that F_JSGlobalScope cannot
    // pass by returning g_pGlobal.
    g_pScopeHead = other;
    F_JSGlobalScope(out.v, s, o, 0, nullptr);
    EXPECT_EQ(out.v.pObj, other);
    F_JSNull(out.v, s, o, 0, nullptr);
    EXPECT_EQ(KindOf(out.v), VALUE_NULL);
    // Null comes in two forms: F_JSNull gives the null kind, while F_JSNullObject gives the object
    // kind with a null pointer.
    F_JSNullObject(out.v, s, o, 0, nullptr);
    EXPECT_EQ(KindOf(out.v), VALUE_OBJECT);
    EXPECT_EQ(out.v.pObj, nullptr);
    RValue target = Real(-2);
    F_JSGetInstance(out.v, s, o, 1, &target);
    EXPECT_EQ(out.v.pObj, other);

    OwnedText held("held");
    RValue arg = Undefined();
    COPY_RValue(&arg, &held.v);
    // Read after the copy, so the count covers both held and arg. If held alone counts 1, refs is
    // 2 and the delete brings it back to 1. The argument itself becomes undefined, so its
    // reference cannot be released a second time.
    const int32_t refs = held.v.pRefString->m_refCount;
    F_JSDelete(out.v, s, o, 1, &arg);
    EXPECT_EQ(KindOf(arg), VALUE_UNDEFINED);
    EXPECT_EQ(held.v.pRefString->m_refCount, refs - 1);
    EXPECT_EQ(KindOf(out.v), VALUE_UNDEFINED);
}


TEST_F(StructConstructionTest, PrintAndErrorTakeTheirTextVerbatim) {
    // The "%s" is the point of this text: if it were used as a format string, it would ask for an
    // argument that was never passed.
    OwnedText text("100%s done");
    RValue arg = text.v;
    Owned out;
    ConsoleCapture::Clear();
    DeviceLogHook old = SetDeviceLogHook(ConsoleCapture::Hook);
    F_JSPrint(out.v, nullptr, nullptr, 1, &arg);
    // The old hook goes back before the first assertion, because a failing ASSERT leaves the test
    // at once and would keep the capture hook installed.
    SetDeviceLogHook(old);
    ASSERT_FALSE(ConsoleCapture::Lines().empty());
    // Searches within the line, since the log may add text of its own around the message.
    EXPECT_NE(ConsoleCapture::Lines().back().find("100%s done"), std::string::npos);

    F_JSError(out.v, nullptr, nullptr, 1, &arg);
    EXPECT_EQ(LastErrorMessage(), "100%s done");
}

TEST_F(StructConstructionTest, InternalBuiltinsRegisterInTableOrder) {
    // Empties the function table first, so the registrations start at index 0 and can be compared
    // with the rows by position.
    FINALIZE_Code_Function();
    InitJavaScriptFunctions();
    struct Row {
        const char* name;
        int argc;
        PFUNC_BUILTIN routine;
    };
    // The order is part of what is checked. argc is the registered number, not what a routine
    // uses: "@@NewObject@@" has 0 yet takes name and value pairs, and "@@SetStatic@@" has 1 yet
    // ran above with none. Several names, such as "$FAIL" and "testFailed", share F_JSError.
    const Row rows[] = {
        {"@@NewVQLObject@@", 0, F_JSNewVQLObject}, {"@@NewVQLArray@@", 0, F_NewVQLArray},
        {"@@This@@", 0, F_JSThis},                 {"@@Global@@", 0, F_JSGlobal},
        {"@@try_hook@@", 2, F_JSTryHook},          {"@@try_unhook@@", 0, F_JSTryUnHook},
        {"@@throw@@", 1, F_JSThrow},               {"@@finish_catch@@", 0, F_JSFinishCatch},
        {"@@finish_finally@@", 0, F_JSFinishFinally},
        {"$PRINT", 1, F_JSPrint},                  {"$FAIL", 1, F_JSError},
        {"$ERROR", 1, F_JSError},                  {"ERROR", 1, F_JSError},
        {"testFailed", 1, F_JSError},              {"@@typeof@@", 1, F_JSTypeof},
        {"@@new@@", 1, F_JSNew},                   {"@@delete@@", 1, F_JSDelete},
        {"exception_unhandled_handler", 1, F_ExceptionUnhandledHandler},
        {"@@instanceof@@", 2, F_JSInstanceOf},     {"@@Null@@", 0, F_JSNull},
        {"@@NullObject@@", 0, F_JSNullObject},     {"@@Other@@", 0, F_JSOther},
        {"@@GetInstance@@", 1, F_JSGetInstance},   {"@@GlobalScope@@", 0, F_JSGlobalScope},
        {"@@NewObject@@", 0, F_JSNewObject},       {"@@NewProperty@@", 0, F_JSNewProperty},
        {"@@CopyStatic@@", 1, F_CopyStatic},       {"@@SetStatic@@", 1, F_SetStatic},
    };
    // Must be an ASSERT: the loop below runs to the_numb, and a larger table would make it read
    // past the end of rows.
    ASSERT_EQ(the_numb, static_cast<int32_t>(sizeof rows / sizeof rows[0]));
    for (int i = 0; i < the_numb; ++i) {
        EXPECT_STREQ(the_functions[i].name, rows[i].name);
        EXPECT_EQ(the_functions[i].argCount, rows[i].argc) << rows[i].name;
        EXPECT_EQ(the_functions[i].routine, rows[i].routine) << rows[i].name;
    }
    // Clears the table again, so that these entries do not remain for a later test.
    FINALIZE_Code_Function();
}

}  // namespace
