// Programs loaded from whole game files: each test writes a small game with the
// game file writer, starts the runtime on it and runs its scripts, so the names
// of scripts, built-ins and variables go through the loader's reference chains
// as they do for a shipped game. One table of programs per family: struct
// literals, constructors and the static chain, methods, accessors, arguments,
// calls and returns, and exceptions.
#include "runtime_fixture.h"

#include "assembler.h"
#include "core/array.h"
#include "core/gc.h"
#include "core/gc_containers.h"
#include "core/object.h"
#include "core/ref_string.h"
#include "core/value.h"
#include "instance/instance.h"
#include "vm/function_registry.h"
#include "vm/object_model.h"
#include "vm/script.h"
#include "vm/struct_prototypes.h"
#include "vm/vm_flags.h"

#include <cmath>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

RValue Undefined() {
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = VALUE_UNDEFINED;
    return v;
}

RValue Real(double d) {
    RValue v = Undefined();
    v.val = d;
    v.kind = VALUE_REAL;
    return v;
}

RValue Object(ZZObjectBase* obj) {
    RValue v = Undefined();
    v.pObj = obj;
    v.kind = VALUE_OBJECT;
    return v;
}

// The number a result holds, NaN when it holds none.
double Number(const RValue& v) {
    switch (KindOf(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: return v.val;
    case VALUE_INT32: return v.v32;
    case VALUE_INT64: return static_cast<double>(v.v64);
    default: return std::nan("");
    }
}

std::string Text(const RValue& v) {
    if (KindOf(v) != VALUE_STRING) return "<not a string>";
    const char* t = RValue_StringText(v);
    return t != nullptr ? t : "<null>";
}

// What a program gives back.
struct Expect {
    enum Kind { kHelper, kNumber, kText, kUndefined, kSelf, kOther, kMember, kArgument } kind;
    double number = 0;
    std::string text;  // kText: the string; kMember: the member of self that holds the object
};
Expect Helper() { return {Expect::kHelper, 0, ""}; }  // run only by other programs
Expect Num(double d) { return {Expect::kNumber, d, ""}; }
Expect Str(const std::string& s) { return {Expect::kText, 0, s}; }
Expect Undef() { return {Expect::kUndefined, 0, ""}; }
Expect SelfObject() { return {Expect::kSelf, 0, ""}; }
Expect OtherObject() { return {Expect::kOther, 0, ""}; }
Expect MemberObject(const std::string& name) { return {Expect::kMember, 0, name}; }
Expect ArgumentObject() { return {Expect::kArgument, 0, ""}; }  // the object given as argument0

struct Program {
    const char* name;  // the script is "vql_Script_" + name
    std::string text;  // assembly; "L_<label>" stands for the label's byte offset
    Expect expect;
    int arguments = 0;  // declared by the code entry
    bool constructor = false;
    int locals = 0;  // declared by the code entry
};

// try { BODY } catch (e) { TAIL } where the catch block starts with e on the stack:
// the hook takes the finally offset (pushed first) and the catch offset (on top).
std::string TryCatch(const std::string& body, const std::string& tail = "ret.v\n") {
    return "push.i -1\nconv.i.v\npush.i L_catch\nconv.i.v\ncall.i @@try_hook@@ #2\npopz.v\n" + body +
           "push.d 99\nconv.d.v\nret.v\n"
           "catch:\ncall.i @@try_unhook@@ #0\npopz.v\ncall.i @@finish_catch@@ #0\npopz.v\n" +
           tail;
}

// Replaces "L_<label>" operands with the byte offsets of the labels. Names the
// text uses for variables and functions count as 0 while measuring: operand
// sizes do not depend on them.
std::string ResolveLabels(const std::string& text) {
    static const std::regex kLabelRef("L_([A-Za-z0-9_]+)");
    if (!std::regex_search(text, kLabelRef)) return text;
    vqasm::SymbolTable symbols;
    for (int tries = 0; tries < 200; ++tries) {
        try {
            const vqasm::Program program = vqasm::Assemble(text, symbols);
            std::string out;
            auto from = std::sregex_iterator(text.begin(), text.end(), kLabelRef);
            size_t last = 0;
            for (auto it = from; it != std::sregex_iterator(); ++it) {
                out += text.substr(last, static_cast<size_t>(it->position()) - last);
                out += std::to_string(program.labels.at((*it)[1].str()));
                last = static_cast<size_t>(it->position() + it->length());
            }
            return out + text.substr(last);
        } catch (const vqasm::AssemblyError& e) {
            const std::string what = e.what();
            const std::string marker = "known name: ";
            const size_t at = what.find(marker);
            if (at == std::string::npos) throw;
            symbols[what.substr(at + marker.size())] = 0;
        }
    }
    throw std::runtime_error("too many names in\n" + text);
}

class GamePrograms : public RuntimeTest {
protected:
    void TearDown() override {
        for (RValue& v : m_results) FREE_RValue(&v);
        m_results.clear();
        for (ZZObjectBase* obj : m_kept) RemoveGlobalObject(obj);
        m_kept.clear();
        RuntimeTest::TearDown();
    }

    // "push.s N; conv.s.v" for a pooled text.
    std::string PushText(const std::string& text) {
        return "push.s " + std::to_string(m_writer.AddString(text)) + "\nconv.s.v\n";
    }
    // Scripts are numbered in the order their names are first reserved.
    void Reserve(const std::string& name) {
        if (m_order.count(name) == 0) m_order[name] = static_cast<int>(m_order.size());
    }
    int32_t IdOf(const std::string& name) {
        Reserve(name);
        return FUNCTION_ID_SCRIPT_BASE + m_order.at(name);
    }
    std::string PushId(const std::string& name) { return "push.i " + std::to_string(IdOf(name)) + "\nconv.i.v\n"; }
    // method(undefined, script): an unbound method value on the stack.
    std::string PushMethod(const std::string& name) { return PushId(name) + "call.i vql_Script_undef #0\ncall.i method #2\n"; }

    // Writes every program as a script (plus "undef", which returns undefined)
    // and starts the game.
    void StartPrograms(std::vector<Program> programs) {
        programs.push_back({"undef", "ret.h\n", Helper()});
        for (const Program& p : programs) Reserve(p.name);
        std::vector<const Program*> byIndex(m_order.size(), nullptr);
        for (const Program& p : programs) byIndex[static_cast<size_t>(m_order[p.name])] = &p;
        for (const Program* p : byIndex) {
            ASSERT_NE(p, nullptr) << "a reserved script has no program";
            const std::string code = std::string("vql_Script_") + p->name;
            m_writer.AddScript(code, m_writer.AddCode(code, ResolveLabels(p->text), p->locals, p->arguments), p->constructor);
        }
        ASSERT_TRUE(StartGame(m_writer)) << ConsoleCapture::All();
        for (const Program* p : byIndex) ASSERT_EQ(Script_Find_Id(p->name), IdOf(p->name)) << p->name;
        aborterror = false;
        Display_Error_Occurred = false;
        g_fSuppressErrors = false;
    }

    // Runs a script for self and other; the fixture keeps the result until the end.
    RValue Run(const std::string& name, ZZObjectBase* self, ZZObjectBase* other, std::vector<RValue> args = {}) {
        m_results.push_back(Undefined());
        const bool ran = Script_Perform(IdOf(name), reinterpret_cast<CInstance*>(self),
                                        reinterpret_cast<CInstance*>(other), static_cast<int>(args.size()),
                                        &m_results.back(), args.empty() ? nullptr : args.data());
        EXPECT_TRUE(ran) << name << ": " << (Code_Error_String != nullptr ? Code_Error_String->Get() : "");
        EXPECT_FALSE(Display_Error_Occurred) << name << ": " << LastErrorReport();
        return m_results.back();
    }

    // Runs the programs in order (not helpers or constructors) and checks each result.
    void RunAll(const std::vector<Program>& programs, ZZObjectBase* self, ZZObjectBase* other,
                const std::vector<RValue>& args = {}) {
        for (const Program& p : programs) {
            if (p.constructor || p.expect.kind == Expect::kHelper) continue;
            SCOPED_TRACE(p.name);
            Check(Run(p.name, self, other, args), p.expect, self, other, args);
        }
    }

    static void Check(const RValue& r, const Expect& e, ZZObjectBase* self, ZZObjectBase* other,
                      const std::vector<RValue>& args) {
        switch (e.kind) {
        case Expect::kHelper: break;
        case Expect::kNumber: EXPECT_EQ(Number(r), e.number); break;
        case Expect::kText: EXPECT_EQ(Text(r), e.text); break;
        case Expect::kUndefined: EXPECT_EQ(KindOf(r), VALUE_UNDEFINED); break;
        case Expect::kSelf:
            ASSERT_EQ(KindOf(r), VALUE_OBJECT);
            EXPECT_EQ(r.pObj, self);
            break;
        case Expect::kOther:
            ASSERT_EQ(KindOf(r), VALUE_OBJECT);
            EXPECT_EQ(r.pObj, other);
            break;
        case Expect::kMember: {
            ASSERT_EQ(KindOf(r), VALUE_OBJECT);
            RValue* cell = self->FindValue(e.text.c_str());
            ASSERT_NE(cell, nullptr) << e.text;
            ASSERT_EQ(KindOf(*cell), VALUE_OBJECT);
            EXPECT_EQ(r.pObj, cell->pObj);
            break;
        }
        case Expect::kArgument:
            ASSERT_EQ(KindOf(r), VALUE_OBJECT);
            ASSERT_FALSE(args.empty());
            EXPECT_EQ(r.pObj, args[0].pObj);
            break;
        }
    }

    // A plain struct made as scripts make them, kept alive while the test runs.
    ZZObjectBase* NewStruct() {
        RValue v = Undefined();
        ZZObjectBase* obj = JS_NewPlainStruct(&v);
        AddGlobalObject(obj);
        m_kept.push_back(obj);
        return obj;
    }

    static ZZObjectBase* MemberOf(ZZObjectBase* obj, const char* name) {
        RValue* cell = obj->FindValue(name);
        return cell != nullptr && KindOf(*cell) == VALUE_OBJECT ? cell->pObj : nullptr;
    }

    vqgame::GameWriter m_writer;
    std::map<std::string, int> m_order;
    std::vector<RValue> m_results;
    std::vector<ZZObjectBase*> m_kept;
};

TEST_F(GamePrograms, StructLiterals) {
    const std::vector<Program> programs = {
        // s = {a: 3, b: 4} (pairs are pushed last first); s.a * 10 + s.b
        {"pair",
         "push.d 4\nconv.d.v\n" + PushText("b") + "push.d 3\nconv.d.v\n" + PushText("a") +
             "call.i @@NewObject@@ #4\npop.v.v self.s\n"
             "push.v self.s\npush.v stackobj.a\npush.d 10\nmul.d.v\n"
             "push.v self.s\npush.v stackobj.b\nadd.v.v\nret.v\n",
         Num(34)},
        {"literal", "push.v self.s\nret.v\n", MemberObject("s")},
        // {n: {v: 5}}.n.v
        {"nested",
         "push.d 5\nconv.d.v\n" + PushText("v") + "call.i @@NewObject@@ #2\n" + PushText("n") +
             "call.i @@NewObject@@ #2\npush.v stackobj.n\npush.v stackobj.v\nret.v\n",
         Num(5)},
        // t = {a: "x"}; t.a = t.a + "y"; t.a
        {"write",
         PushText("x") + PushText("a") + "call.i @@NewObject@@ #2\npop.v.v self.t\n" +
             "push.v self.t\npush.v stackobj.a\n" + PushText("y") + "add.v.v\n" +
             "push.v self.t\npop.v.v stackobj.a\npush.v self.t\npush.v stackobj.a\nret.v\n",
         Str("xy")},
        // a member holding a struct literal's copy is the same struct: {k: s}.k == s
        {"shared", "push.v self.s\n" + PushText("k") + "call.i @@NewObject@@ #2\npush.v stackobj.k\nret.v\n",
         MemberObject("s")},
        {"typeof_empty", "call.i @@NewObject@@ #0\ncall.i @@typeof@@ #1\nret.v\n", Str("object")},
    };
    StartPrograms(programs);
    ZZObjectBase* self = NewStruct();
    RunAll(programs, self, nullptr);
    ZZObjectBase* s = MemberOf(self, "s");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->m_class, "struct");
    EXPECT_EQ(s->m_prototype, g_ZZJSStandardBuiltInObjectPrototype);
}

TEST_F(GamePrograms, ConstructorsInheritanceAndInstanceof) {
    const std::vector<Program> programs = {
        // function Base(x) constructor { self.x = x; static kind = 1 }
        {"Base", "push.v arg.argument0\npop.v.v self.x\npush.d 1\nconv.d.v\npop.v.v static.kind\nexit.i\n", Helper(),
         1, true},
        // function Derived(x, y) : Base(x) constructor { self.y = y }
        {"Derived",
         PushId("Base") + "call.i @@CopyStatic@@ #1\npopz.v\n"
                          "push.v arg.argument0\ncall.i vql_Script_Base #1\npopz.v\n"
                          "push.v arg.argument1\npop.v.v self.y\nexit.i\n",
         Helper(), 2, true},
        // b = new Base(4); d = new Derived(7, 8): the constructor on top, its arguments below
        {"make",
         "push.d 4\nconv.d.v\n" + PushId("Base") + "call.i @@NewVQLObject@@ #2\npop.v.v self.b\n" +
             "push.d 8\nconv.d.v\npush.d 7\nconv.d.v\n" + PushId("Derived") +
             "call.i @@NewVQLObject@@ #3\npop.v.v self.d\npush.v self.d\nret.v\n",
         MemberObject("d")},
        {"own_members",
         "push.v self.d\npush.v stackobj.x\npush.d 10\nmul.d.v\npush.v self.d\npush.v stackobj.y\nadd.v.v\nret.v\n",
         Num(78)},
        // Base's static, found from d through Derived's statics
        {"static_through_chain", "push.v self.d\npush.v stackobj.kind\nret.v\n", Num(1)},
        {"d_is_base", PushId("Base") + "push.v self.d\ncall.i is_instanceof #2\nret.v\n", Num(1)},
        {"d_is_derived", PushId("Derived") + "push.v self.d\ncall.i is_instanceof #2\nret.v\n", Num(1)},
        {"b_is_not_derived", PushId("Derived") + "push.v self.b\ncall.i is_instanceof #2\nret.v\n", Num(0)},
        {"constructor_name", "push.v self.d\ncall.i instanceof #1\nret.v\n", Str("Derived")},
        // a second new goes through the global method the first one made
        {"new_again", "push.d 2\nconv.d.v\n" + PushId("Base") + "call.i @@NewVQLObject@@ #2\npush.v stackobj.x\nret.v\n",
         Num(2)},
        {"direct_call_is_caught",
         TryCatch("push.d 1\nconv.d.v\ncall.i vql_Script_Base #1\npopz.v\n", "push.v stackobj.message\nret.v\n"),
         Str("calling a constructor directly - constructors should only be called using new")},
    };
    StartPrograms(programs);
    ZZObjectBase* self = NewStruct();
    RunAll(programs, self, nullptr);

    ZZObjectBase* d = MemberOf(self, "d");
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->m_prototype, nullptr);
    ASSERT_NE(d->m_prototype->m_prototype, nullptr);
    EXPECT_EQ(std::string(d->m_class), std::string(d->m_prototype->m_class));
    EXPECT_NE(std::string(d->m_prototype->m_class).find("Derived"), std::string::npos);
    EXPECT_NE(std::string(d->m_prototype->m_prototype->m_class).find("Base"), std::string::npos);
    EXPECT_EQ(d->FindValue("kind"), nullptr);  // a static, not an own member
}

TEST_F(GamePrograms, MethodsRunWithTheRightSelfAndOther) {
    const std::vector<Program> programs = {
        {"get_v", "push.v self.v\nret.v\n", Helper()},
        {"who_self", "call.i @@This@@ #0\nret.v\n", Helper()},
        {"who_other", "call.i @@Other@@ #0\nret.v\n", Helper()},
        // s = {v: 5, get: method(undefined, get_v), me: method(undefined, who_self)};
        // bound_v / bound_self / bound_other = method(s, ...)
        {"setup",
         PushMethod("who_self") + PushText("me") + PushMethod("get_v") + PushText("get") + "push.d 5\nconv.d.v\n" +
             PushText("v") + "call.i @@NewObject@@ #6\npop.v.v self.s\n" + PushId("get_v") +
             "push.v self.s\ncall.i method #2\npop.v.v self.bound_v\n" + PushId("who_self") +
             "push.v self.s\ncall.i method #2\npop.v.v self.bound_self\n" + PushId("who_other") +
             "push.v self.s\ncall.i method #2\npop.v.v self.bound_other\npush.d 0\nconv.d.v\nret.v\n",
         Num(0)},
        // callv: the callee on top, the self value below it (a number: the current self)
        {"bound_reads_its_struct", "push.d 0\nconv.d.v\npush.v self.bound_v\ncall.v #0\nret.v\n", Num(5)},
        {"bound_self", "push.d 0\nconv.d.v\npush.v self.bound_self\ncall.v #0\nret.v\n", MemberObject("s")},
        // other for a bound method (the game's default, strict rule): the object the
        // self value names, the caller's self for a number
        {"bound_other_from_number", "push.d 0\nconv.d.v\npush.v self.bound_other\ncall.v #0\nret.v\n",
         SelfObject()},
        {"bound_other_from_object", "call.i @@Other@@ #0\npush.v self.bound_other\ncall.v #0\nret.v\n",
         OtherObject()},
        // s.get(), s.me(): an unbound member method runs for the struct it was read from
        {"member_call", "push.v self.s\npush.v self.s\npush.v stackobj.get\ncall.v #0\nret.v\n", Num(5)},
        {"member_self", "push.v self.s\npush.v self.s\npush.v stackobj.me\ncall.v #0\nret.v\n", MemberObject("s")},
        // the same unbound method called with a number as self value runs for the caller
        {"unbound_on_caller", "push.d 0\nconv.d.v\npush.v self.s\npush.v stackobj.me\ncall.v #0\nret.v\n",
         SelfObject()},
        // a script id called as a value
        {"id_as_value", "push.d 0\nconv.d.v\n" + PushId("who_self") + "call.v #0\nret.v\n", SelfObject()},
        // bound to an instance given as argument0, called from the struct
        {"bound_to_instance",
         PushId("who_self") + "push.v arg.argument0\ncall.i method #2\npop.v.v self.im\n"
                              "push.d 0\nconv.d.v\npush.v self.im\ncall.v #0\nret.v\n",
         ArgumentObject()},
        // h.get(), h.me() with the holder h in a local or an argument: the member
        // read and the call run as one, for unbound and bound methods alike; a
        // number as self value runs the method for the caller.
        {"local_member_call",
         "push.v self.s\npop.v.v local.h\npushloc.v local.h\npushloc.v local.h\npush.v stackobj.get\n"
         "call.v #0\nret.v\n",
         Num(5), 0, false, 1},
        {"local_member_self",
         "push.v self.s\npop.v.v local.h\npushloc.v local.h\npushloc.v local.h\npush.v stackobj.me\ncall.v #0\nret.v\n",
         MemberObject("s"), 0, false, 1},
        {"local_bound_member",
         "call.i @@This@@ #0\npop.v.v local.h\npushloc.v local.h\npushloc.v local.h\npush.v stackobj.bound_self\n"
         "call.v #0\nret.v\n",
         MemberObject("s"), 0, false, 1},
        {"local_unbound_on_caller",
         "push.v self.s\npop.v.v local.h\npush.d 0\nconv.d.v\npushloc.v local.h\npush.v stackobj.me\n"
         "call.v #0\nret.v\n",
         SelfObject(), 0, false, 1},
        {"get_of_arg", "push.v arg.argument0\npush.v arg.argument0\npush.v stackobj.get\ncall.v #0\nret.v\n",
         Helper(), 1},
        {"me_of_arg", "push.v arg.argument0\npush.v arg.argument0\npush.v stackobj.me\ncall.v #0\nret.v\n",
         Helper(), 1},
        {"arg_member_call", "push.v self.s\ncall.i vql_Script_get_of_arg #1\nret.v\n", Num(5)},
        {"arg_member_self", "push.v self.s\ncall.i vql_Script_me_of_arg #1\nret.v\n", MemberObject("s")},
        // The same with the holder in a global or in a member of self (member_call
        // and member_self above): g.get(), g.me(), a bound method read through
        // such a holder, and a number as self value.
        {"global_member_call",
         "push.v self.s\npop.v.v global.gs\npush.v global.gs\npush.v global.gs\npush.v stackobj.get\ncall.v #0\nret.v\n",
         Num(5)},
        {"global_member_self",
         "push.v self.s\npop.v.v global.gs\npush.v global.gs\npush.v global.gs\npush.v stackobj.me\ncall.v #0\nret.v\n",
         MemberObject("s")},
        {"global_bound_member",
         "call.i @@This@@ #0\npop.v.v global.gh\npush.v global.gh\npush.v global.gh\npush.v stackobj.bound_self\n"
         "call.v #0\nret.v\n",
         MemberObject("s")},
        {"global_unbound_on_caller",
         "push.v self.s\npop.v.v global.gs\npush.d 0\nconv.d.v\npush.v global.gs\npush.v stackobj.me\ncall.v #0\n"
         "ret.v\n",
         SelfObject()},
        {"self_held_bound_member",
         "call.i @@This@@ #0\npop.v.v self.me_too\npush.v self.me_too\npush.v self.me_too\npush.v stackobj.bound_self\n"
         "call.v #0\nret.v\n",
         MemberObject("s")},
    };
    StartPrograms(programs);
    ZZObjectBase* self = NewStruct();
    ZZObjectBase* other = NewStruct();
    auto* instance = new CInstance(100001, -1, false);
    RunAll(programs, self, other, {Object(instance)});
    // Without the strict rule the caller's other goes on unchanged.
    g_strictMethodOther = false;
    Check(Run("bound_other_from_number", self, other), OtherObject(), self, other, {});
    g_strictMethodOther = true;
    for (RValue& v : m_results) FREE_RValue(&v);
    m_results.clear();
    self->Add("im", Real(0), 7u);  // drop the method bound to the instance before it goes
    self->Add("me_too", Real(0), 7u);  // and self held in its own member
    delete instance;
}

TEST_F(GamePrograms, AccessorsGetAndSetThroughScripts) {
    const std::vector<Program> programs = {
        {"get_p", "push.v self.back\npush.d 10\nmul.d.v\nret.v\n", Helper()},
        {"set_p", "push.v arg.argument0\npop.v.v self.back\nexit.i\n", Helper(), 1},
        // s = {p: accessor(get_p, set_p), back: 2}; "@@NewProperty@@" takes the setter on top
        {"setup",
         "push.d 2\nconv.d.v\n" + PushText("back") + PushMethod("get_p") + PushMethod("set_p") +
             "call.i @@NewProperty@@ #2\n" + PushText("p") +
             "call.i @@NewObject@@ #4\npop.v.v self.s\npush.d 0\nconv.d.v\nret.v\n",
         Num(0)},
        // s[$ "p"]: the key below the container
        {"get", PushText("p") + "push.v self.s\npush.v stackkey.p\nret.v\n", Num(20)},
        // s[$ "p"] = 4 runs the setter with s as self
        {"set", "push.d 4\nconv.d.v\n" + PushText("p") + "push.v self.s\npop.v.v stackkey.p\n" +
                    "push.v self.s\npush.v stackobj.back\nret.v\n",
         Num(4)},
        {"get_after_set", PushText("p") + "push.v self.s\npush.v stackkey.p\nret.v\n", Num(40)},
    };
    StartPrograms(programs);
    ZZObjectBase* self = NewStruct();
    RunAll(programs, self, nullptr);
    ZZObjectBase* s = MemberOf(self, "s");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(self->FindValue("back"), nullptr);  // the accessors ran for s, not for the caller
}

TEST_F(GamePrograms, CallsArgumentsAndReturns) {
    const std::vector<Program> programs = {
        {"first", "push.v arg.argument0\nret.v\n", Helper(), 3},
        {"third_kind", "push.v arg.argument2\ncall.i @@typeof@@ #1\nret.v\n", Helper(), 3},
        // fact(n) = n <= 1 ? 1 : n * fact(n - 1)
        {"fact",
         "push.v arg.argument0\npush.d 1\ncmp.d.v le\nbf more\npush.d 1\nconv.d.v\nret.v\n"
         "more:\npush.v arg.argument0\npush.v arg.argument0\npush.d 1\nsub.d.v\ncall.i vql_Script_fact #1\nmul.v.v\nret.v\n",
         Helper(), 1},
        {"gives_six", "push.d 6\nconv.d.v\nret.v\n", Helper()},
        {"gives_nothing", "push.d 6\nconv.d.v\npopz.v\nret.h\n", Helper()},
        {"exits", "exit.i\n", Helper()},
        {"missing_arguments_are_undefined", "push.d 1\nconv.d.v\ncall.i vql_Script_third_kind #1\nret.v\n", Str("undefined")},
        {"script_calls_script", "push.d 7\nconv.d.v\ncall.i vql_Script_first #1\npush.d 1\nadd.d.v\nret.v\n", Num(8)},
        {"recursion", "push.d 10\nconv.d.v\ncall.i vql_Script_fact #1\nret.v\n", Num(3628800)},
        {"id_from_first_argument", "push.d 42\nconv.d.v\n" + PushId("first") + "call.i 499999 #2\nret.v\n", Num(42)},
        {"builtin_by_name", "push.d -3\nconv.d.v\ncall.i abs #1\nret.v\n", Num(3)},
        // argument0 holds the index of "abs"
        {"builtin_by_id", "push.d -5\nconv.d.v\npush.d 0\nconv.d.v\npush.v arg.argument0\ncall.v #1\nret.v\n", Num(5)},
        {"return_value", "call.i vql_Script_gives_six #0\npush.d 1\nadd.d.v\nret.v\n", Num(7)},
        {"return_without_value", "call.i vql_Script_gives_nothing #0\ncall.i @@typeof@@ #1\nret.v\n", Str("undefined")},
        {"exit_gives_undefined", "call.i vql_Script_exits #0\ncall.i @@typeof@@ #1\nret.v\n", Str("undefined")},
    };
    StartPrograms(programs);
    int abs = -1;
    ASSERT_TRUE(Code_Function_Find("abs", &abs));
    ZZObjectBase* self = NewStruct();
    RunAll(programs, self, nullptr, {Real(abs)});
}

TEST_F(GamePrograms, Exceptions) {
    const std::vector<Program> programs = {
        {"throw_number", TryCatch("push.d 5\nconv.d.v\ncall.i @@throw@@ #1\npopz.v\n"), Num(5)},
        {"throw_string", TryCatch(PushText("abc") + "call.i @@throw@@ #1\npopz.v\n"), Str("abc")},
        {"throw_struct",
         TryCatch("push.d 3\nconv.d.v\n" + PushText("code") + "call.i @@NewObject@@ #2\ncall.i @@throw@@ #1\npopz.v\n",
                  "push.v stackobj.code\nret.v\n"),
         Num(3)},
        // try { n = 1 } finally { f = 10 }; f + n
        {"finally_on_normal_exit",
         "push.i L_finally\nconv.i.v\npush.i -1\nconv.i.v\ncall.i @@try_hook@@ #2\npopz.v\n"
         "push.d 1\nconv.d.v\npop.v.v self.n\n"
         "finally:\ncall.i @@try_unhook@@ #0\npopz.v\npush.d 10\nconv.d.v\npop.v.v self.f\n"
         "call.i @@finish_finally@@ #0\npopz.v\npush.v self.f\npush.v self.n\nadd.v.v\nret.v\n",
         Num(11)},
        // try { try { throw 7 } finally { f = 20 } } catch (e) { e + f }
        {"finally_on_throw",
         TryCatch("push.i L_finally\nconv.i.v\npush.i -1\nconv.i.v\ncall.i @@try_hook@@ #2\npopz.v\n"
                  "push.d 7\nconv.d.v\ncall.i @@throw@@ #1\npopz.v\n"
                  "finally:\ncall.i @@try_unhook@@ #0\npopz.v\npush.d 20\nconv.d.v\npop.v.v self.f\n"
                  "call.i @@finish_finally@@ #0\npopz.v\npopz.v\n",
                  "push.v self.f\nadd.v.v\nret.v\n"),
         Num(27)},
        // inner: try { throw 8 } finally { g = 30 }, called from a try block one frame up
        {"inner",
         "push.i L_finally\nconv.i.v\npush.i -1\nconv.i.v\ncall.i @@try_hook@@ #2\npopz.v\n"
         "push.d 8\nconv.d.v\ncall.i @@throw@@ #1\npopz.v\n"
         "finally:\ncall.i @@try_unhook@@ #0\npopz.v\npush.d 30\nconv.d.v\npop.v.v self.g\n"
         "call.i @@finish_finally@@ #0\npopz.v\npopz.v\npush.d 1\nconv.d.v\nret.v\n",
         Helper()},
        {"finally_across_frames", TryCatch("call.i vql_Script_inner #0\npopz.v\n", "push.v self.g\nadd.v.v\nret.v\n"), Num(38)},
        // array_get(5, 0) fails inside a built-in; the error arrives as a struct
        {"builtin_error",
         TryCatch("push.d 0\nconv.d.v\npush.d 5\nconv.d.v\ncall.i array_get #2\npopz.v\n", "pop.v.v self.e\nexit.i\n"),
         Undef()},
    };
    StartPrograms(programs);
    ZZObjectBase* self = NewStruct();
    RunAll(programs, self, nullptr);

    ZZObjectBase* e = MemberOf(self, "e");
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->m_class, "ZZVQLException");
    auto text = [&](const char* name) {
        RValue* cell = e->FindValue(name);
        return cell != nullptr ? Text(*cell) : std::string("<none>");
    };
    EXPECT_EQ(text("message").rfind("array_get :: argument 0 is not an array", 0), 0u) << text("message");
    EXPECT_NE(text("longMessage").find("array_get :: argument 0 is not an array"), std::string::npos);
    EXPECT_NE(text("script").find("builtin_error"), std::string::npos) << text("script");
    RValue* line = e->FindValue("line");
    ASSERT_NE(line, nullptr);
    EXPECT_FALSE(std::isnan(Number(*line)));
    RValue* trace = e->FindValue("stacktrace");
    ASSERT_NE(trace, nullptr);
    ASSERT_EQ(KindOf(*trace), VALUE_ARRAY);
    ASSERT_GE(Array_GetLength(trace->pRefArray), 1);
    EXPECT_NE(Text(*Array_GetEntry(trace->pRefArray, 0)).find("builtin_error"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(GamePrograms, RepeatedEntriesOfCodeCallingAMethodWithLocalsGiveTheSameEachTime) {
    // s = {v: 0, add: method(undefined, add)}; for i = 1..3: s.add(i); s.v, where
    // add(d) { t = self.v + d; self.v = t } keeps a local of its own. Entered from
    // no running code again and again, with and without a collection between.
    const std::string loop = PushMethod("add") + PushText("add") + "push.d 0\nconv.d.v\n" + PushText("v") +
                             "call.i @@NewObject@@ #4\npop.v.v local.s\npush.d 1\nconv.d.v\npop.v.v local.i\n"
                             "loop:\npushloc.v local.i\npushloc.v local.s\npushloc.v local.s\npush.v stackobj.add\n"
                             "call.v #1\npopz.v\npushloc.v local.i\npush.d 1\nadd.d.v\npop.v.v local.i\n"
                             "pushloc.v local.i\npush.d 3\ncmp.d.v le\nbt loop\n"
                             "pushloc.v local.s\npush.v stackobj.v\nret.v\n";
    StartPrograms({{"add",
                    "push.v self.v\npush.v arg.argument0\nadd.v.v\npop.v.v local.t\npushloc.v local.t\n"
                    "pop.v.v self.v\nexit.i\n",
                    Helper(), 1, false, 1},
                   {"run", loop, Num(6), 0, false, 2}});
    ZZObjectBase* self = NewStruct();
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(Number(Run("run", self, self)), 6);
        if (round % 2 == 1) DoFinalGC();
    }
}

}  // namespace
