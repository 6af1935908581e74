// A registry of probe built-ins, scripts made from assembled text, and a room of
// instances, for the tests of calls, with-blocks and exceptions.
#pragma once

#include "assembler.h"
#include "code_fixture.h"
#include "core/method_builtins.h"
#include "core/object.h"
#include "core/ref_string.h"
#include "core/value_convert.h"
#include "debug/debugger.h"
#include "error_capture.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "room/room.h"
#include "room/run_room.h"
#include "runner/game_state.h"
#include "runner/options.h"
#include "core/run_state.h"
#include "vm/exception.h"
#include "vm/exceptions.h"
#include "vm/function_registry.h"
#include "vm/internal_builtins.h"
#include "vm/interpreter.h"
#include "vm/method_calls.h"
#include "vm/script.h"
#include "core/variable_names.h"
#include "vm/vm_flags.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace callfix {

inline RValue Num(double d) { return codefix::Real(d); }
inline RValue Undef() {
    RValue v = codefix::Unset();
    v.kind = VALUE_UNDEFINED;
    return v;
}
inline RValue Obj(ZZObjectBase* o) {
    RValue v;
    v.pObj = o;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    return v;
}

// What one call of "rec" saw.
struct Record {
    ZZObjectBase* self;
    ZZObjectBase* other;
    int argc;
    // g_ArgumentCount at the time of the call: how many arguments the running script frame has
    // after padding, while argc is how many the probe itself was given. A script padded to 3 that
    // calls "rec" with none records argc 0 and frameArgCount 3.
    int frameArgCount;
    std::vector<RValue> args;  // counted copies
};
inline std::vector<Record> g_records;
inline RValue g_held = {{0}, 0, VALUE_UNDEFINED};  // handed out by "held"
inline ZZObjectBase* g_given = nullptr;              // handed out by "given"
inline std::vector<int> g_exits;
inline std::vector<int> g_statuses;                 // of "callheld"

// Releases each counted copy before dropping the records, since F_Rec took one per argument. Tests
// that look at several runs call this between them, so that g_records holds only the latest run.
inline void ClearRecords() {
    for (Record& r : g_records)
        for (RValue& v : r.args) FREE_RValue(&v);
    g_records.clear();
}

// "rec": records self, other and the arguments; the result is the count.
inline void F_Rec(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    // Self may be a plain struct rather than an instance, though the built-in signature says
    // CInstance*, so both pointers are kept as the base type and compared by address.
    Record r{reinterpret_cast<ZZObjectBase*>(self), reinterpret_cast<ZZObjectBase*>(other), argc, g_ArgumentCount, {}};
    for (int i = 0; i < argc; ++i) {
        RValue copy = Undef();
        COPY_RValue(&copy, &args[i]);
        r.args.push_back(copy);
    }
    g_records.push_back(r);
    result = Num(argc);
}
// "arg": argument n of the running script frame.
inline void F_Arg(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const int n = INT32_RValue(&args[0]);
    // An index at or past the frame's count leaves the result as it came in. Within range the
    // argument is read at 16 bytes per entry, so n = 2 reads from byte 32 of Argument.
    if (n < g_ArgumentCount) {
        RValue a = VMLoadValue(reinterpret_cast<uint8_t*>(Argument) + 16 * n);
        COPY_RValue(&result, &a);
    }
}
inline void F_Boom(RValue&, CInstance*, CInstance*, int, RValue*) { ZZError("boom failed"); }
inline void F_Str(RValue& result, CInstance*, CInstance*, int, RValue*) { ZZCreateString(&result, "abc"); }
inline void F_Held(RValue& result, CInstance*, CInstance*, int, RValue*) { COPY_RValue(&result, &g_held); }
inline void F_Given(RValue& result, CInstance*, CInstance*, int, RValue*) { result = Obj(g_given); }
// "callheld": calls the held function value from native code with self.
inline void F_CallHeld(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    g_statuses.push_back(Call_RValue(reinterpret_cast<ZZObjectBase*>(self), &result, &g_held, argc, args));
}
inline void CaptureExit(int status) { g_exits.push_back(status); }

class CallTest : public ::testing::Test {
protected:
    // Globals that TearDown puts back are saved before they are overwritten. The built-ins are
    // registered before the symbols are built from them, and both must be done before a test
    // assembles text that calls a probe.
    void SetUp() override {
        ResetShownErrors();
        m_savedLoaded = g_fGameCodeLoaded;
        g_fGameCodeLoaded = true;
        m_savedNoWindow = g_fNoErrorWindow;
        g_fNoErrorWindow = true;
        option_displayerrors = false;
        option_aborterrors = false;
        g_fSuppressErrors = false;
        g_strictMethodOther = false;
        m_savedExit = g_pfnProcessExit;
        g_pfnProcessExit = CaptureExit;
        g_exits.clear();
        g_statuses.clear();
        VM::Init();
        // With no server the release loop runs the code; DebugLoop sets a server itself to reach
        // the other loop.
        g_pServer = nullptr;
        g_DebugStepType = -1;

        Method_ResetCache();
        FINALIZE_Code_Function();
        InitJavaScriptFunctions();
        const std::pair<const char*, PFUNC_BUILTIN> probes[] = {
            {"rec", F_Rec},   {"arg", F_Arg},   {"boom", F_Boom},        {"str", F_Str},
            {"held", F_Held}, {"given", F_Given}, {"callheld", F_CallHeld},
        };
        for (const auto& p : probes) Function_Add(p.first, p.second, -1, true);
        // A built-in's id is its index in the_functions, which is what call.i takes as operand.
        // The probes must be in the table by now, or their names would have no symbol.
        for (int i = 0; i < the_numb; ++i) m_symbols[the_functions[i].name] = i;
        m_symbols["try_hook"] = m_symbols["@@try_hook@@"];
        m_symbols["try_unhook"] = m_symbols["@@try_unhook@@"];
        m_symbols["throw"] = m_symbols["@@throw@@"];
        m_symbols["finish_catch"] = m_symbols["@@finish_catch@@"];
        m_symbols["finish_finally"] = m_symbols["@@finish_finally@@"];

        m_savedScripts = Script_Main_items;
        m_savedScriptCount = Script_Main_number;
        // Script ids depend on the list's length, so starting empty gives a test's first script
        // the id 100000 whatever was loaded before.
        Script_Main_items.clear();
        Script_Main_number = 0;
        m_savedRoom = Run_Room;
        Run_Room = &m_room;
    }

    void TearDown() override {
        g_pServer = nullptr;
        ClearRecords();
        // Undefined again after the release, so the next test starts without a function and the
        // value isn't released twice.
        FREE_RValue(&g_held);
        g_held = Undef();
        g_given = nullptr;
        Exceptions_Reset();
        Method_ResetCache();
        for (CScript* s : Script_Main_items) delete s;
        Script_Main_items = m_savedScripts;
        Script_Main_number = m_savedScriptCount;
        for (CInstance* inst : m_instances) {
            // A linked instance is taken out of the room's active list before it is deleted, or
            // the list would keep a dangling pointer. The only member of a list has no neighbours,
            // so the first pointer has to be checked too.
            if (inst->m_pNext != nullptr || inst->m_pPrev != nullptr || m_room.m_Active.m_pFirst == inst)
                m_room.m_Active.Remove(inst);
            delete inst;
        }
        m_instances.clear();
        g_ObjectHash.Clear();
        Run_Room = m_savedRoom;
        FINALIZE_Code_Function();
        g_pfnProcessExit = m_savedExit;
        g_fGameCodeLoaded = m_savedLoaded;
        g_fNoErrorWindow = m_savedNoWindow;
        g_strictMethodOther = false;
        ResetShownErrors();
        New_Room = ROOM_NONE;
    }

    // Assembles twice, so that "L_name" symbols hold the byte offsets of labels.
    std::vector<uint32_t> Assemble(const std::string& text) {
        vqasm::SymbolTable symbols = m_symbols;
        // This pass is only for the labels: names such as L_catch are 0 here and take their
        // offsets in the second pass. The offsets are right only if both passes lay the code out
        // alike.
        vqasm::Program first = vqasm::Assemble(text, WithLabels(symbols, {}));
        // Holds the labels of the latest text only; the next Assemble, AddScript or Run replaces
        // them, so a test must read an offset before that.
        m_labels = first.labels;
        return vqasm::Assemble(text, WithLabels(symbols, first.labels)).words;
    }
    // Takes the table by value, so the label symbols of one text never reach m_symbols. Only the
    // three names listed have a placeholder for the first pass; the real offsets then overwrite
    // it.
    static vqasm::SymbolTable WithLabels(vqasm::SymbolTable symbols, const std::map<std::string, uint32_t>& labels) {
        symbols["NONE"] = -1;
        for (const char* name : {"catch", "finally", "catch2"}) symbols[std::string("L_") + name] = 0;
        for (const auto& kv : labels) symbols["L_" + kv.first] = kv.second;
        return symbols;
    }

    // A script from assembled text; its id becomes a symbol of later code.
    int32_t AddScript(const char* name, const std::string& text, int args = 0, int locals = 0) {
        const int32_t id = FUNCTION_ID_SCRIPT_BASE + static_cast<int32_t>(Script_Main_items.size());
        m_symbols[name] = id;  // a script may call itself
        std::vector<uint32_t> words = Assemble(text);
        // The script and its code name the text, not copy it: it is kept here,
        // as a game's data keeps its names.
        const char* const kept = m_names.emplace_back(name).c_str();
        auto* script = new CScript(kept);
        script->m_code = codefix::MakeCode(words, args, locals).release();
        script->m_code->m_pName = kept;
        Script_Main_items.push_back(script);
        Script_Main_number = static_cast<int32_t>(Script_Main_items.size());
        return id;
    }

    // Runs the text for self and other; the result starts undefined.
    RValue Run(const std::string& text, ZZObjectBase* self = nullptr, ZZObjectBase* other = nullptr) {
        auto code = codefix::MakeCode(Assemble(text));
        RValue result = Undef();
        VM::Exec(code.get(), self, other, &result, nullptr, 0, nullptr, 0);
        return result;
    }
    // The message of the script error the run raised, empty when none.
    std::string ErrorOf(const std::string& text, ZZObjectBase* self = nullptr) {
        // Only a script error becomes text; another C++ exception type passes on and fails the
        // test. A result returned without an error is released and ignored.
        try {
            RValue r = Run(text, self);
            FREE_RValue(&r);
        } catch (const ZZVQLException& e) {
            return e.Message();
        }
        return "";
    }

    CInstance* AddInstance(int32_t id, int32_t objectIndex) {
        if (g_ObjectHash.Find(objectIndex) == nullptr) g_ObjectHash.Insert(new CObjectVQ(objectIndex));
        auto* inst = new CInstance(id, objectIndex, true);
        inst->m_Instflags |= INSTANCE_FLAG_CREATED;
        m_room.AddInstance(inst);
        m_instances.push_back(inst);
        return inst;
    }
    ZZObjectBase* NewObject() {
        ZZObjectBase* obj = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
        return obj;
    }

    std::vector<ZZObjectBase*> Selves() const {
        std::vector<ZZObjectBase*> out;
        for (const Record& r : g_records) out.push_back(r.self);
        return out;
    }

    vqasm::SymbolTable m_symbols;
    // A deque leaves its strings in place when it grows at the end, so the c_str() pointers of
    // earlier scripts stay valid. A vector would move them, and a short string's characters move
    // with it.
    std::deque<std::string> m_names;  // the scripts' names, which they point into
    std::map<std::string, uint32_t> m_labels;
    CRoom m_room;
    std::vector<CInstance*> m_instances;
    std::vector<CScript*> m_savedScripts;
    int32_t m_savedScriptCount = 0;
    CRoom* m_savedRoom = nullptr;
    bool m_savedLoaded = false;
    bool m_savedNoWindow = false;
    void (*m_savedExit)(int) = nullptr;
};

}  // namespace callfix
