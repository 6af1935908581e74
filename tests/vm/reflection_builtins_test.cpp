// Reflection built-ins (variables of globals, instances and structs by name and
// slot, member lists, statics, deep copies), the copy of all variables between
// objects, and string_foreach, whose callbacks are function objects.
#include "vm/reflection_builtins.h"

#include "core/arguments.h"
#include "core/console.h"
#include "core/method_builtins.h"
#include "core/string_format_builtins.h"
#include "core/device_log.h"
#include "vm/struct_constructor.h"
#include "variable_fixture.h"
#include "runner/runner_builtins.h"
#include "vm/function_objects.h"
#include "vm/function_registry.h"
#include "vm/struct_construction.h"
#include "vm/struct_prototypes.h"
#include "vm/variable_access.h"
#include "vm/variable_copy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

using namespace varfix;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// The value borrows the pointer and adds no reference. Objects made by a test are freed by the
// sweep in TearDown, not through these values.
RValue Obj(ZZObjectBase* obj) {
    RValue v{};
    v.pObj = obj;
    v.kind = VALUE_OBJECT;
    return v;
}

// The caller owns the new string. Call frees string arguments itself; a string used elsewhere has
// to be released by the test, as "two" is in the struct_foreach test.
RValue Str(const char* text) {
    RValue v = Undef();
    ZZCreateString(&v, text);
    return v;
}

std::string Text(const RValue& v) {
    const char* t = RValue_StringText(v);
    return t != nullptr ? t : "<not a string>";
}

// What the callbacks of struct_foreach and string_foreach saw: the text of
// argument 0 and the text form of argument 1.
std::vector<std::pair<std::string, std::string>>& Seen() {
    // The callbacks are plain functions with no place for user data, so they report through this
    // shared list. SetUp empties it, and tests that call in a loop clear it for each round.
    static std::vector<std::pair<std::string, std::string>> seen;
    return seen;
}
std::string TextForm(RValue* v) {
    // ZZGetString reads by argument index, so the value is put into a one-element argument array
    // and read at index 0.
    RValue arg[1] = {*v};
    return ZZGetString(arg, 0);
}
void Record(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // A wrong argument count makes the assertion return before anything is recorded, so the test
    // also fails on the missing entry.
    ASSERT_EQ(argc, 2);
    // An unset value gets a marker of its own and is not passed to the text conversion. The
    // expected lists in the tests use the same marker.
    Seen().emplace_back(Text(args[0]), KindOf(args[1]) == VALUE_UNSET ? "<unset>" : TextForm(&args[1]));
}
// Removes "y" and "hp" from this struct on its first call.
ZZObjectBase* g_removeFrom = nullptr;
void RecordAndRemove(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    // Recording comes first, so the first visited member is in the list even when it is one of the
    // two removed below.
    Record(result, self, other, argc, args);
    if (g_removeFrom == nullptr) return;
    RValue target = Obj(g_removeFrom);
    // The pointer is cleared before the removals, so later calls only record and the struct is
    // changed once.
    g_removeFrom = nullptr;
    ZZVQL_variable_struct_remove(self, other, &target, "y");
    ZZVQL_variable_struct_remove(self, other, &target, "hp");
    // And adds members, so that the map grows while it is walked.
    for (int i = 0; i < 40; ++i) {
        RValue n = Num(i);
        Variable_SetValue_Direct(target.pObj, Code_Variable_FindAlloc_Slot_From_Name(nullptr, ("added" + std::to_string(i)).c_str()),
                                 ARRAY_INDEX_NO_INDEX, &n);
    }
}

std::vector<std::string>& ConsoleLines() {
    static std::vector<std::string> lines;
    return lines;
}
void CaptureConsole(const char* text) { ConsoleLines().emplace_back(text); }
// Device log lines are swallowed, so that only console text reaches the checks.
void DropDeviceLine(const char*) {}

class Reflection : public VariableTest {
protected:
    void SetUp() override {
        VariableTest::SetUp();
        // The snapshot is taken after the base SetUp, so the objects of the fixture count as
        // already present and TearDown leaves them alone.
        for (int32_t i = 0; i < g_slotObjects.m_capacity; ++i)
            if (g_slotObjects.m_pObjects[i] != nullptr) m_before.insert(g_slotObjects.m_pObjects[i]);
        Seen().clear();
        ConsoleLines().clear();
        m_previousOutput = g_pOutputFunc;
        m_previousSend = g_bSendDebuggerOutput;
        g_pOutputFunc = &CaptureConsole;
        g_bSendDebuggerOutput = false;
        m_previousHook = SetDeviceLogHook(&DropDeviceLine);
    }
    void TearDown() override {
        g_pOutputFunc = m_previousOutput;
        g_bSendDebuggerOutput = m_previousSend;
        SetDeviceLogHook(m_previousHook);
        // Kept results are released while the structs and arrays they refer to still exist; the
        // sweep further down frees those objects.
        for (RValue& v : m_held) FREE_RValue(&v);
        m_held.clear();
        // Objects the test made (structs, callables, array holders) go with it.
        // Copy on write is off meanwhile, so that releasing a value never
        // touches an array record already freed.
        const uint8_t cow = g_fCopyOnWriteEnabled;
        g_fCopyOnWriteEnabled = 0;
        // The sweep below skips instances, so the values they hold are released here, before the
        // objects behind those values are freed. The cells themselves stay in the maps.
        for (CInstance* inst : {a, b, c}) {
            if (inst->m_yyvarsMap == nullptr) continue;
            for (auto& e : *inst->m_yyvarsMap)
                if (e.m_value != nullptr) FREE_RValue(e.m_value);
        }
        // The objects are collected first and freed afterwards, so the slot table is not walked
        // while objects are leaving it.
        std::vector<ZZObjectBase*> made;
        for (int32_t i = 0; i < g_slotObjects.m_capacity; ++i) {
            ZZObjectBase* obj = g_slotObjects.m_pObjects[i];
            if (obj != nullptr && m_before.count(obj) == 0 && obj->m_kind != OBJECT_KIND_INSTANCE &&
                obj != g_pGlobal)
                made.push_back(obj);
        }
        for (ZZObjectBase* obj : made) {
            // Free is called directly and not by the collector, so the queued mark and the root
            // entry are dropped first. Otherwise the root list could keep a pointer to freed
            // memory.
            obj->m_flags &= ~OBJFLAG_QUEUED;
            RemoveGCRoot(obj);
            ZZObjectBase::Free(obj, false);
        }
        g_fCopyOnWriteEnabled = cow;
        // These globals may point at objects freed just above, so they are cleared before the next
        // test can read them.
        g_pVQLPrototype = nullptr;
        g_ZZJSStandardBuiltInObjectPrototype = nullptr;
        JS_Standard_Builtin_Function_Prototype = nullptr;
        Method_ResetCache();
        Statics_Reset();
        VariableTest::TearDown();
    }

    // The result is a plain copy of a value that m_held owns. Tests may read it until TearDown but
    // must not free it.
    struct Outcome {
        RValue result;
        std::string error;
    };
    // Calls the handler with self a and other b; the result is kept until the
    // test ends. An error that travels as an exception is caught.
    Outcome Call(PFUNC_BUILTIN handler, std::vector<RValue> args, const char* name = "reflection_test") {
        // g_pFunction points at this local entry only while the handler runs. The saved pointer is
        // put back after a normal return and after a caught ZZVQLException.
        RFunction entry{name, handler, -1};
        RFunction* saved = g_pFunction;
        g_pFunction = &entry;
        Outcome out{Undef(), ""};
        // Errors shown by an earlier call are cleared, so that the check after the handler sees
        // only this call's error.
        ResetShownErrors();
        try {
            handler(out.result, a, b, static_cast<int>(args.size()), args.empty() ? nullptr : args.data());
        } catch (const ZZVQLException& e) {
            out.error = e.Message();
        }
        // A handler can fail in two ways: by throwing, or by showing the error and returning. The
        // thrown text wins, and the shown one is used only if nothing was caught.
        if (out.error.empty() && Display_Error_Occurred) out.error = LastErrorMessage();
        g_pFunction = saved;
        m_held.push_back(out.result);
        // Only strings are freed here. Arrays, structs and function objects stay with the test or
        // with the TearDown sweep, so a test can still look at them after the call.
        for (RValue& v : args)
            if (KindOf(v) == VALUE_STRING) FREE_RValue(&v);
        return out;
    }
    double Number(PFUNC_BUILTIN handler, std::vector<RValue> args) {
        Outcome o = Call(handler, std::move(args));
        EXPECT_TRUE(o.error.empty()) << o.error;
        // Real and bool results are both read from val. Another kind, such as undefined, gives
        // -12345, which matches none of the expected numbers, so the comparison in the test fails.
        return KindOf(o.result) == VALUE_REAL || KindOf(o.result) == VALUE_BOOL ? o.result.val : -12345;
    }
    ZZObjectBase* Function(PFUNC_BUILTIN handler) { return JS_SetupFunction(handler, 2, false); }
    // Structs freed with the other objects the test made.
    static ZZObjectBase* NewStruct() { return ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT); }
    static ZZObjectBase* NewPlainStruct() {
        // The wrapper value is dropped without a release. The object stays in the slot table,
        // where TearDown finds it.
        RValue v = Undef();
        return JS_NewPlainStruct(&v);
    }

    // The names of an array of strings.
    static std::vector<std::string> Names(const RValue& v) {
        std::vector<std::string> out;
        // A result that is not an array gives one marker entry, so it cannot be mistaken for an
        // empty list of names.
        if (KindOf(v) != VALUE_ARRAY) return {"<not an array>"};
        for (int i = 0; i < v.pRefArray->m_length; ++i) out.push_back(Text(v.pRefArray->m_Array[i]));
        return out;
    }

    // Objects in the slot table before the test body ran; TearDown frees none of them.
    std::unordered_set<ZZObjectBase*> m_before;
    std::vector<RValue> m_held;
    void (*m_previousOutput)(const char*) = nullptr;
    bool m_previousSend = false;
    DeviceLogHook m_previousHook = nullptr;
};

// ---- globals and hashes ----

TEST_F(Reflection, GlobalsAreReadWrittenAndTestedByName) {
    // The get and the exists test both run before the slot lookup, so the -1 below shows that
    // neither of them allocates a slot for an unknown name.
    Outcome never = Call(F_VariableGlobalGet, {Str("h19_never_set")});
    EXPECT_EQ(KindOf(never.result), VALUE_UNDEFINED);
    EXPECT_EQ(Number(F_VariableGlobalExists, {Str("h19_never_set")}), 0);
    EXPECT_EQ(Code_Variable_Find_Slot_From_Name(nullptr, "h19_never_set"), -1);  // not created

    Call(F_VariableGlobalSet, {Str("h19_global"), Num(5)});
    EXPECT_EQ(Number(F_VariableGlobalGet, {Str("h19_global")}), 5);
    EXPECT_EQ(Number(F_VariableGlobalExists, {Str("h19_global")}), 1);

    // An instance built-in is no global: not read, not written.
    WritableBuiltIn() = 3;
    Call(F_VariableGlobalSet, {Str("test_writable"), Num(9)});
    EXPECT_EQ(WritableBuiltIn(), 3);
    EXPECT_EQ(KindOf(Call(F_VariableGlobalGet, {Str("test_writable")}).result), VALUE_UNDEFINED);
}

TEST_F(Reflection, VariableGetHashCreatesTheSlot) {
    const double hash = Number(F_VariableGetHash, {Str("h19_hashed")});
    // The hash is the variable's slot number itself, so it can be passed to the from_hash
    // functions as a plain number.
    EXPECT_EQ(hash, Code_Variable_Find_Slot_From_Name(nullptr, "h19_hashed"));
    EXPECT_GE(hash, VARIABLE_SLOT_USER_BASE);
    // This internal name is answered with -1, the same negative value that the from_hash functions
    // treat as naming nothing.
    EXPECT_EQ(Number(F_VariableGetHash, {Str("@@Dispose@@")}), -1);

    ZZObjectBase* s = NewPlainStruct();
    Call(F_VariableInstanceSetFromHash, {Obj(s), Num(hash), Num(8)});
    EXPECT_EQ(Number(F_VariableInstanceGetFromHash, {Obj(s), Num(hash)}), 8);
    EXPECT_EQ(Number(F_VariableInstanceExistsFromHash, {Obj(s), Num(hash)}), 1);
    Call(F_VariableInstanceRemoveFromHash, {Obj(s), Num(hash)});
    EXPECT_EQ(Number(F_VariableInstanceExistsFromHash, {Obj(s), Num(hash)}), 0);

    // A negative hash names nothing: nothing is read, written or removed.
    Call(F_VariableInstanceSetFromHash, {Obj(s), Num(-1), Num(1)});
    EXPECT_EQ(s->InternalReadZZVar(-1), nullptr);
    EXPECT_EQ(KindOf(Call(F_VariableInstanceGetFromHash, {Obj(s), Num(-1)}).result), VALUE_UNDEFINED);
    EXPECT_EQ(Number(F_VariableInstanceExistsFromHash, {Obj(s), Num(-1)}), 0);
}

// ---- instance and struct variables ----

TEST_F(Reflection, MembersOfThePrototypeAreReadButNotRemoved) {
    ZZObjectBase* statics = NewStruct();
    SetVar(statics, "member", Num(7));
    ZZObjectBase* s = NewStruct();
    // The link is set by hand, so "member" can only be found by going from s to its prototype.
    s->m_prototype = statics;

    EXPECT_EQ(Number(F_VariableInstanceGet, {Obj(s), Str("member")}), 7);
    EXPECT_EQ(Number(F_VariableInstanceExists, {Obj(s), Str("member")}), 1);
    // The struct has no member of its own by this name, so the removal changes nothing: 7 is still
    // read through s and from the prototype directly.
    Call(F_VariableInstanceRemove, {Obj(s), Str("member")});
    EXPECT_EQ(Number(F_VariableInstanceGet, {Obj(s), Str("member")}), 7);
    EXPECT_EQ(GetVar(statics, "member").val, 7);

    // An own member shadows it and is what remove takes away.
    Call(F_VariableInstanceSet, {Obj(s), Str("member"), Num(1)});
    EXPECT_EQ(Number(F_VariableInstanceGet, {Obj(s), Str("member")}), 1);
    Call(F_VariableInstanceRemove, {Obj(s), Str("member")});
    // InternalReadZZVar finds no cell in the struct's own variables, while the getter on the next
    // line goes on to the prototype and answers 7 again.
    EXPECT_EQ(s->InternalReadZZVar(Slot("member")), nullptr);
    EXPECT_EQ(Number(F_VariableInstanceGet, {Obj(s), Str("member")}), 7);

    EXPECT_EQ(KindOf(Call(F_VariableInstanceGet, {Obj(s), Str("h19_nothing")}).result), VALUE_UNDEFINED);
    EXPECT_EQ(Number(F_VariableInstanceExists, {Obj(s), Str("h19_nothing")}), 0);
}

TEST_F(Reflection, SetPreAndPostAnswerTheNewAndTheOldValue) {
    ZZObjectBase* s = NewPlainStruct();
    SetVar(s, "hp", Num(3));
    // Traced: hp starts at 3; the post form writes 4 and answers the old 3, then the pre form
    // writes 5 and answers the new 5.
    EXPECT_EQ(Number(F_VariableInstanceSetPost, {Obj(s), Str("hp"), Num(4)}), 3);
    EXPECT_EQ(GetVar(s, "hp").val, 4);
    EXPECT_EQ(Number(F_VariableInstanceSetPre, {Obj(s), Str("hp"), Num(5)}), 5);
    EXPECT_EQ(GetVar(s, "hp").val, 5);
    // A member that did not exist reads as undefined before the write.
    EXPECT_EQ(KindOf(Call(F_VariableInstanceSetPost, {Obj(s), Str("h19_fresh"), Num(1)}).result), VALUE_UNDEFINED);
    EXPECT_EQ(Number(F_VariableInstanceGet, {Obj(s), Str("h19_fresh")}), 1);

    // On an instance, by id.
    EXPECT_EQ(Number(F_VariableInstanceSetPost, {Num(100001), Str("x"), Num(11)}), 10);
    EXPECT_EQ(GetVar(a, "x").val, 11);
}

TEST_F(Reflection, NamesThatMayNotBeWritten) {
    ZZObjectBase* s = NewPlainStruct();
    struct Case {
        PFUNC_BUILTIN handler;
        const char* name;
        const char* message;
    } cases[] = {
        {F_VariableInstanceSet, "", "variable_struct_set: illegal to use empty names"},
        {F_VariableInstanceSet, "@@x", "illegal to use internal names (names that start with @@)"},
        {F_VariableInstanceSetPre, "", "illegal to use empty names"},
        {F_VariableInstanceSetPost, "", "variable_struct_set: illegal to use empty names"},
        {F_VariableInstanceSetPost, "@@y", "illegal to use internal names (names that start with @@)"},
    };
    for (const Case& c : cases) {
        // The reported text may hold more than the message, so only the part that matters is
        // looked for.
        Outcome o = Call(c.handler, {Obj(s), Str(c.name), Num(1)});
        EXPECT_THAT(o.error, HasSubstr(c.message)) << c.name;
    }
    // A refused write must not leave an empty cell behind. The map pointer may still be null when
    // nothing was ever written, and that counts as zero members.
    EXPECT_EQ(s->m_yyvarsMap == nullptr ? 0 : s->m_yyvarsMap->Count(), 0);
}

TEST_F(Reflection, InstanceTargets) {
    // By id, by object index (its first instance), and instances that the
    // exists test passes over (c is deactivated).
    EXPECT_EQ(Number(F_VariableInstanceGet, {Num(100001), Str("x")}), 10);
    EXPECT_EQ(Number(F_VariableInstanceGet, {Num(1), Str("x")}), 20);
    SetVar(c, "hp", Num(1));
    // Instance c has hp, but it is deactivated, so the answer is 0. Once b gets the member as
    // well, the same question is answered with 1.
    EXPECT_EQ(Number(F_VariableInstanceExists, {Num(1), Str("hp")}), 0);
    SetVar(b, "hp", Num(1));
    EXPECT_EQ(Number(F_VariableInstanceExists, {Num(1), Str("hp")}), 1);
    EXPECT_EQ(Number(F_VariableInstanceExists, {Num(-1), Str("x")}), 1);  // self

    Call(F_VariableInstanceSet, {Num(100002), Str("score"), Num(4)});
    EXPECT_EQ(GetVar(b, "score").val, 4);

    // No instance: getters undefined, counts -1, names empty, setters nothing.
    EXPECT_EQ(KindOf(Call(F_VariableInstanceGet, {Num(2), Str("x")}).result), VALUE_UNDEFINED);
    EXPECT_EQ(Number(F_VariableInstanceNamesCount, {Num(2)}), -1);
    EXPECT_THAT(Names(Call(F_VariableInstanceGetNames, {Num(2)}).result), ElementsAre());
    EXPECT_EQ(Number(F_VariableInstanceExists, {Num(2), Str("x")}), 0);
    // Writing to an object index with no instance is silently ignored; it is not an error.
    EXPECT_TRUE(Call(F_VariableInstanceSet, {Num(2), Str("x"), Num(1)}).error.empty());
}

TEST_F(Reflection, NamesLeaveOutDeletedMembers) {
    ZZObjectBase* s = NewPlainStruct();
    for (const char* n : {"x", "y", "hp"}) SetVar(s, n, Num(1));
    EXPECT_THAT(Names(Call(F_VariableInstanceGetNames, {Obj(s)}).result), UnorderedElementsAre("x", "y", "hp"));

    // Two ways for a member to go: y loses its cell, while hp keeps a cell that is unset. The
    // names and the count must leave out both, so only x remains.
    Call(F_VariableInstanceRemove, {Obj(s), Str("y")});
    Variable_SetValue_Direct(s, Slot("hp"), ARRAY_INDEX_NO_INDEX, nullptr);  // deleted: the cell stays, unset
    EXPECT_THAT(Names(Call(F_VariableInstanceGetNames, {Obj(s)}).result), ElementsAre("x"));
    EXPECT_EQ(Number(F_VariableInstanceNamesCount, {Obj(s)}), 1);
    // A struct with no variables counts 0, unlike a target that does not exist, which counts -1.
    EXPECT_EQ(Number(F_VariableInstanceNamesCount, {Obj(NewStruct())}), 0);

    // The names come in the map's own order.
    ZZObjectBase* many = NewPlainStruct();
    std::vector<std::string> inMapOrder;
    for (int i = 0; i < 20; ++i) {
        const std::string n = "h19_m" + std::to_string(i);
        RValue v = Num(i);
        Variable_SetValue_Direct(many, Code_Variable_FindAlloc_Slot_From_Name(nullptr, n.c_str()), ARRAY_INDEX_NO_INDEX, &v);
    }
    // The expected order is read from the map after the inserts, so the test does not depend on
    // how the map arranges its keys.
    for (auto& e : *many->m_yyvarsMap) inMapOrder.emplace_back(Code_Variable_Find_Name(-1, e.m_key));
    EXPECT_EQ(Names(Call(F_VariableInstanceGetNames, {Obj(many)}).result), inMapOrder);
}

// ---- struct_foreach ----

TEST_F(Reflection, StructForeachVisitsEveryMemberInMapOrder) {
    ZZObjectBase* s = NewPlainStruct();
    SetVar(s, "x", Num(1));
    RValue two = Str("two");
    SetVar(s, "y", two);
    FREE_RValue(&two);
    SetVar(s, "hp", Num(3));  // made unset below: unset cells are visited too
    // The cell is changed in place, so it stays in the map with kind unset. Unlike get_names,
    // struct_foreach must still hand it to the callback.
    RValue* hp = s->InternalReadZZVar(Slot("hp"));
    FREE_RValue(hp);
    hp->kind = VALUE_UNSET;

    // The expected list is built by walking the map before the call, with the same text conversion
    // that Record uses.
    std::vector<std::pair<std::string, std::string>> expected;
    for (auto& e : *s->m_yyvarsMap) {
        RValue* v = e.m_value;
        expected.emplace_back(Code_Variable_Find_Name(-1, e.m_key), KindOf(*v) == VALUE_UNSET ? "<unset>" : TextForm(v));
    }
    Outcome o = Call(F_VariableInstanceForeach, {Obj(s), Obj(Function(Record))});
    EXPECT_TRUE(o.error.empty()) << o.error;
    EXPECT_EQ(Seen(), expected);

    // An instance id is refused, although the getters and setters accept one: struct_foreach wants
    // a struct value.
    Outcome bad = Call(F_VariableInstanceForeach, {Num(100001), Obj(Function(Record))});
    EXPECT_THAT(bad.error, HasSubstr("struct_foreach :: argument 0 should be of type struct"));
}

TEST_F(Reflection, StructForeachSurvivesACallbackThatChangesTheStruct) {
    ZZObjectBase* s = NewPlainStruct();
    for (const char* n : {"x", "y", "hp", "score"}) SetVar(s, n, Num(1));
    // The first name is noted before the call, because the callback changes the map during the
    // walk.
    const std::string first = Code_Variable_Find_Name(-1, s->m_yyvarsMap->begin()->m_key);
    g_removeFrom = s;
    Outcome o = Call(F_VariableInstanceForeach, {Obj(s), Obj(Function(RecordAndRemove))});
    EXPECT_TRUE(o.error.empty()) << o.error;
    // Removed members are not visited after their removal; added ones are not visited.
    std::vector<std::string> visited;
    // With four members, starting at x leaves only score to visit after the removals, two visits
    // in all. Starting at y leaves x and score, three in all.
    for (auto& [name, value] : Seen()) visited.push_back(name);
    EXPECT_EQ(visited.front(), first);
    for (size_t i = 1; i < visited.size(); ++i) {
        EXPECT_NE(visited[i], "y");
        EXPECT_NE(visited[i], "hp");
        EXPECT_EQ(visited[i].rfind("added", 0), std::string::npos);
    }
    EXPECT_LE(visited.size(), 4u);
}

// ---- copies ----

TEST_F(Reflection, CloneKeepsSharedAndSelfReferringStructure) {
    ZZObjectBase* s = NewPlainStruct();
    SetVar(s, "x", Num(1));
    SetVar(s, "member", Obj(s));  // refers to itself
    RValue arr = Array({});
    // Call does not free array arguments, so the array is handed to m_held, which releases it in
    // TearDown.
    m_held.push_back(arr);
    RValue sv = Obj(s);
    // The same struct is stored twice and also holds itself. A copy that did not remember what it
    // had already copied would make two structs, or never finish.
    SET_RValue_Array(&arr, &sv, nullptr, 0);
    SET_RValue_Array(&arr, &sv, nullptr, 1);

    Outcome o = Call(F_VariableClone, {arr});
    ASSERT_TRUE(o.error.empty()) << o.error;
    ASSERT_EQ(KindOf(o.result), VALUE_ARRAY);
    ASSERT_NE(o.result.pRefArray, arr.pRefArray);
    ASSERT_EQ(o.result.pRefArray->m_length, 2);
    ZZObjectBase* copy = o.result.pRefArray->m_Array[0].pObj;
    EXPECT_NE(copy, s);
    EXPECT_EQ(o.result.pRefArray->m_Array[1].pObj, copy);  // one copy, held twice
    EXPECT_EQ(GetVar(copy, "member").pObj, copy);          // refers to its copy
    EXPECT_EQ(GetVar(copy, "x").val, 1);
    EXPECT_STREQ(copy->m_class, s->m_class);
    EXPECT_EQ(copy->m_prototype, s->m_prototype);
}

TEST_F(Reflection, CloneDepthZeroSharesWhatTheStructHolds) {
    ZZObjectBase* s = NewPlainStruct();
    RValue arr = Array({1, 2});
    SetVar(s, "arr", arr);
    // The member keeps its own reference to the array, so the local one can be released while the
    // array is still used below.
    FREE_RValue(&arr);

    // With depth 0 the struct itself is new, but its array is the same record as in the source.
    // Without the depth argument the array is copied too.
    Outcome shallow = Call(F_VariableClone, {Obj(s), Num(0)});
    ASSERT_EQ(KindOf(shallow.result), VALUE_OBJECT);
    EXPECT_NE(shallow.result.pObj, s);
    EXPECT_EQ(GetVar(shallow.result.pObj, "arr").pRefArray, GetVar(s, "arr").pRefArray);

    Outcome deep = Call(F_VariableClone, {Obj(s)});
    RefDynamicArrayOfRValue* copied = GetVar(deep.result.pObj, "arr").pRefArray;
    ASSERT_NE(copied, GetVar(s, "arr").pRefArray);
    ASSERT_EQ(copied->m_length, 2);
    EXPECT_EQ(copied->m_Array[1].val, 2);
}

TEST_F(Reflection, CloneRebindsMethodsBoundToTheClonedStruct) {
    ZZObjectBase* s = NewPlainStruct();
    // Two methods are stored: one bound to the struct being cloned, one bound to a struct outside
    // the clone. Only the first may have its binding changed.
    auto* method = static_cast<CScriptRef*>(Function(Record));
    method->m_boundThis = Obj(s);
    SetVar(s, "member", Obj(method));
    ZZObjectBase* other = NewPlainStruct();
    auto* foreign = static_cast<CScriptRef*>(Function(Record));
    foreign->m_boundThis = Obj(other);
    SetVar(s, "y", Obj(foreign));

    Outcome o = Call(F_VariableClone, {Obj(s)});
    ZZObjectBase* copy = o.result.pObj;
    auto* copiedMethod = static_cast<CScriptRef*>(GetVar(copy, "member").pObj);
    ASSERT_NE(copiedMethod, method);
    // The copy is a new function object that still calls the same native handler.
    EXPECT_EQ(copiedMethod->m_callCpp, &Record);
    EXPECT_EQ(copiedMethod->m_boundThis.pObj, copy);
    EXPECT_EQ(method->m_boundThis.pObj, s);  // the original stays bound to the original
    auto* copiedForeign = static_cast<CScriptRef*>(GetVar(copy, "y").pObj);
    // Its bound struct is not part of the clone, so the binding is carried over unchanged.
    EXPECT_EQ(copiedForeign->m_boundThis.pObj, other);
}

TEST_F(Reflection, CloneErrors) {
    RValue unset{};
    unset.kind = VALUE_UNSET;
    EXPECT_THAT(Call(F_VariableClone, {unset}).error, HasSubstr("variable_clone :: argument is unset"));

    // The object kind alone makes this a static structure for the clone; it needs no members.
    ZZObjectBase* shared = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_SHAREDPROTOTYPE);
    EXPECT_THAT(Call(F_VariableClone, {Obj(shared)}).error,
                HasSubstr("variable_clone(): Unable to clone a static structure"));

    // An instance is shared, with a note on the debug console.
    Outcome inst = Call(F_VariableClone, {Obj(a)});
    EXPECT_TRUE(inst.error.empty());
    // The very same instance comes back, so a write through the result would change the original.
    EXPECT_EQ(inst.result.pObj, a);
    ASSERT_FALSE(ConsoleLines().empty());
    EXPECT_THAT(ConsoleLines().back(), HasSubstr("object will only be shallow copied"));

    // A plain number has nothing to copy and comes back as it is.
    EXPECT_EQ(Number(F_VariableClone, {Num(4.5)}), 4.5);
}

TEST_F(Reflection, InstanceCopyAllVariablesCopiesDeeplyAndRebinds) {
    RValue arr = Array({1, 2});
    SetVar(a, "arr", arr);
    FREE_RValue(&arr);
    auto* method = static_cast<CScriptRef*>(Function(Record));
    method->m_boundThis = Obj(a);
    SetVar(a, "member", Obj(method));
    // The delete, write and second delete leave an hp cell in a that exists but is unset. After
    // the copy b's hp must read as unset too, not as 1.
    Variable_SetValue_Direct(a, Slot("hp"), ARRAY_INDEX_NO_INDEX, nullptr);
    SetVar(a, "hp", Num(1));
    Variable_SetValue_Direct(a, Slot("hp"), ARRAY_INDEX_NO_INDEX, nullptr);  // deleted
    SetVar(b, "score", Num(9));

    // The destination comes first and the source second: b receives the variables of a.
    InstanceCopyAllVariables(b, a, 1, GetRValue);
    EXPECT_FALSE(Display_Error_Occurred);
    EXPECT_EQ(GetVar(b, "x").val, 10);
    EXPECT_EQ(GetVar(b, "score").val, 9);  // kept: the source has none
    EXPECT_EQ(KindOf(GetVar(b, "hp")), VALUE_UNSET);
    ASSERT_EQ(KindOf(GetVar(b, "arr")), VALUE_ARRAY);
    EXPECT_NE(GetVar(b, "arr").pRefArray, GetVar(a, "arr").pRefArray);
    auto* copied = static_cast<CScriptRef*>(GetVar(b, "member").pObj);
    ASSERT_NE(copied, nullptr);
    // The method was bound to the source instance, so its copy is bound to the destination, just
    // as a cloned struct's methods follow the clone.
    EXPECT_EQ(copied->m_boundThis.pObj, b);
    EXPECT_EQ(method->m_boundThis.pObj, a);
}

// ---- statics ----

TEST_F(Reflection, StaticSetRefusesLoopsAndStaticGetFollowsTheLink) {
    ZZObjectBase* base = NewPlainStruct();
    ZZObjectBase* derived = NewPlainStruct();
    Call(F_StaticSet, {Obj(derived), Obj(base)});
    EXPECT_EQ(derived->m_prototype, base);
    Outcome got = Call(F_StaticGet, {Obj(derived)});
    EXPECT_EQ(got.result.pObj, base);

    // The link is remembered because the refused call must leave it alone. Since derived already
    // points to base, setting base to derived would make a chain without an end.
    ZZObjectBase* before = base->m_prototype;
    EXPECT_THAT(Call(F_StaticSet, {Obj(base), Obj(derived)}).error,
                HasSubstr("static_set :: infinite loop detected, unable to set"));
    EXPECT_EQ(base->m_prototype, before);
    // A struct as its own static is the shortest loop and is refused as well.
    EXPECT_THAT(Call(F_StaticSet, {Obj(base), Obj(base)}).error, HasSubstr("infinite loop"));

    // A method value answers its statics struct.
    auto* method = static_cast<CScriptRef*>(Function(Record));
    // Class and statics are set by hand. For a method value static_get answers m_pStatic, while
    // the plain struct above answered its prototype link.
    method->m_class = "method";
    method->m_pStatic = base;
    EXPECT_EQ(Call(F_StaticGet, {Obj(method)}).result.pObj, base);
    // A built-in's id has none.
    EXPECT_EQ(KindOf(Call(F_StaticGet, {Num(3)}).result), VALUE_UNDEFINED);
}

// ---- string_foreach ----

TEST_F(Reflection, StringForeachCallsForEachCharacter) {
    const char* hello = "h\xC3\xA9llo";  // é is two bytes
    struct Case {
        // The optional numbers are a start position and a length. Positions count from 1, and a
        // negative start counts from the end: -1 is the fifth character here and -5 the first. A
        // negative length walks backwards, so 3 with -9 visits 3, 2, 1 and stops at the edge. A
        // start of 0 is taken as 1, and a length of 0 visits nothing.
        std::vector<double> range;
        std::vector<std::pair<std::string, std::string>> expected;
    } cases[] = {
        {{}, {{"h", "1"}, {"\xC3\xA9", "2"}, {"l", "3"}, {"l", "4"}, {"o", "5"}}},
        {{-1, -2}, {{"o", "5"}, {"l", "4"}}},
        {{3, -9}, {{"l", "3"}, {"\xC3\xA9", "2"}, {"h", "1"}}},
        {{0, 2}, {{"h", "1"}, {"\xC3\xA9", "2"}}},
        {{-5, 1}, {{"h", "1"}}},
        {{2, 0}, {}},
    };
    for (const Case& c : cases) {
        Seen().clear();
        // The string is made anew for each case, because Call frees its string arguments.
        std::vector<RValue> args{Str(hello), Obj(Function(Record))};
        for (double d : c.range) args.push_back(Num(d));
        Outcome o = Call(F_StringForEach, args, "string_foreach");
        EXPECT_TRUE(o.error.empty()) << o.error;
        EXPECT_EQ(KindOf(o.result), VALUE_UNDEFINED);
        EXPECT_EQ(Seen(), c.expected);
    }
    // None of these ranges prints a warning, not even the one of length 0 or the one cut short at
    // the edge.
    EXPECT_TRUE(ConsoleLines().empty());

    // The string has five characters, so 6 lies past the end and -6 before the beginning. Such a
    // start is not moved to the edge: no callback runs and one line is printed.
    for (std::vector<RValue> args : {std::vector<RValue>{Str(hello), Obj(Function(Record)), Num(6)},
                                     std::vector<RValue>{Str(""), Obj(Function(Record))},
                                     std::vector<RValue>{Str(hello), Obj(Function(Record)), Num(-6)}}) {
        ConsoleLines().clear();
        Seen().clear();
        Call(F_StringForEach, args, "string_foreach");
        EXPECT_TRUE(Seen().empty());
        EXPECT_THAT(ConsoleLines(), ElementsAre("string_foreach :: index is not within the string bounds.\n"));
    }
}

// ---- registration ----

TEST(ReflectionRegistration, TheFamilyIsRegisteredInOrderWithItsCounts) {
    // Several names share one handler, such as variable_instance_get, variable_struct_get and
    // struct_get, so each row checks the name, the count and the routine together.
    struct Row {
        const char* name;
        int argc;
        PFUNC_BUILTIN handler;
    } const expected[] = {
        {"variable_global_exists", 1, F_VariableGlobalExists},
        {"variable_global_get", 1, F_VariableGlobalGet},
        {"variable_global_set", 2, F_VariableGlobalSet},
        {"variable_instance_exists", 2, F_VariableInstanceExists},
        {"variable_instance_get", 2, F_VariableInstanceGet},
        {"variable_instance_set", 3, F_VariableInstanceSet},
        {"variable_instance_get_names", 1, F_VariableInstanceGetNames},
        {"variable_instance_names_count", 1, F_VariableInstanceNamesCount},
        {"variable_struct_exists", 2, F_VariableInstanceExists},
        {"variable_struct_get", 2, F_VariableInstanceGet},
        {"variable_struct_set", 3, F_VariableInstanceSet},
        {"variable_struct_set_pre", 3, F_VariableInstanceSetPre},
        {"variable_struct_set_post", 3, F_VariableInstanceSetPost},
        {"variable_struct_get_names", 1, F_VariableInstanceGetNames},
        {"variable_struct_names_count", 1, F_VariableInstanceNamesCount},
        {"variable_struct_remove", 2, F_VariableInstanceRemove},
        {"variable_clone", -1, F_VariableClone},
        {"variable_get_hash", 1, F_VariableGetHash},
        {"struct_exists", 2, F_VariableInstanceExists},
        {"struct_exists_from_hash", 2, F_VariableInstanceExistsFromHash},
        {"struct_get", 2, F_VariableInstanceGet},
        {"struct_get_from_hash", 2, F_VariableInstanceGetFromHash},
        {"struct_set", 3, F_VariableInstanceSet},
        {"struct_set_from_hash", 3, F_VariableInstanceSetFromHash},
        {"struct_get_names", 1, F_VariableInstanceGetNames},
        {"struct_names_count", 1, F_VariableInstanceNamesCount},
        {"struct_remove", 2, F_VariableInstanceRemove},
        {"struct_remove_from_hash", 2, F_VariableInstanceRemoveFromHash},
        {"struct_foreach", 2, F_VariableInstanceForeach},
        {"static_get", 1, F_StaticGet},
        {"static_set", 2, F_StaticSet},
    };
    // This is a plain TEST without the fixture, so it resets the function table itself before
    // filling it and resets it again at the end.
    FINALIZE_Code_Function();
    InitMiscFunctions();
    // Rows are compared relative to the first name, so functions registered before the family do
    // not matter, but the order within it does.
    const int first = Code_Function_Find_BuiltIn("variable_global_exists");
    ASSERT_GE(first, 0);
    // The whole block must fit in the table before the loop indexes it, or the loop would read
    // past the last entry.
    ASSERT_LE(first + static_cast<int>(std::size(expected)), the_numb);
    for (size_t i = 0; i < std::size(expected); ++i) {
        const RFunction& entry = the_functions[first + static_cast<int>(i)];
        EXPECT_STREQ(entry.name, expected[i].name);
        EXPECT_EQ(entry.argCount, expected[i].argc) << expected[i].name;
        EXPECT_EQ(entry.routine, expected[i].handler) << expected[i].name;
    }
    FINALIZE_Code_Function();
}

}  // namespace
