// A small world for the variable tests: objects with a parent, a room with
// instances, a global object, a registry of built-in variables laid out as at
// start-up (two instance built-ins, then the global ones), named slots, and
// assembled programs run with a self, an other, arguments and locals, with the
// game's code loaded so that errors come back as engine exceptions.
#pragma once

#include "assembler.h"
#include "code_fixture.h"
#include "error_capture.h"

#include "core/array.h"
#include "core/gc.h"
#include "core/gc_containers.h"
#include "core/object.h"
#include "core/ref_string.h"
#include "core/value.h"
#include "debug/debugger.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "room/room.h"
#include "room/run_room.h"
#include "core/game_data.h"
#include "runner/game_state.h"
#include "runner/options.h"
#include "core/run_state.h"
#include "vm/builtin_variables.h"
#include "vm/code.h"
#include "vm/error.h"
#include "vm/exception.h"
#include "vm/global_store.h"
#include "vm/instance_targets.h"
#include "vm/interpreter.h"
#include "vm/struct_prototypes.h"
#include "core/variable_names.h"
#include "vm/vm_flags.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace varfix {

// Names the interpreter loop a program should run in. Run turns it into the presence or absence of
// a debugger server.
enum class Loop { Release, Debug };

// The instance built-ins of the test registry: a read-only and a writable one
// that keep their value per process.
inline double& WritableBuiltIn() {
    // A static inside an inline function is one object for the whole program, so the getter, the
    // setter and each test file see the same value. SetUp puts it back to 0.
    static double value = 0;
    return value;
}
inline bool GetReadOnly(CInstance* self, int, RValue* result) {
    // A null self reads as -1, so a test can tell a read without an instance from one with it.
    result->val = self != nullptr ? self->m_ID : -1;
    result->flags = 0;
    result->kind = VALUE_REAL;
    return true;
}
inline bool GetWritable(CInstance*, int, RValue* result) {
    result->val = WritableBuiltIn();
    result->flags = 0;
    result->kind = VALUE_REAL;
    return true;
}
inline bool SetWritable(CInstance*, int, RValue* value) {
    // Takes the payload as a double without converting it, so values assigned in the tests have to
    // be reals already.
    WritableBuiltIn() = value->val;
    return true;
}
// A getter that leaves its result unset.
inline bool GetUnset(CInstance*, int, RValue* result) {
    // Returns true all the same: the read counts as done, and only the kind shows that there is no
    // value.
    result->kind = VALUE_UNSET;
    return true;
}

inline RValue Num(double d) {
    RValue v{};
    v.val = d;
    v.kind = VALUE_REAL;
    return v;
}
inline RValue Undef() {
    RValue v{};
    v.kind = VALUE_UNDEFINED;
    return v;
}

// Stands in for a debugger server: only its presence is looked at.
inline DbgServer* FakeServer() {
    // The address of an int passed off as a server is enough for a null check, but nothing may be
    // read through it.
    static int storage;
    return reinterpret_cast<DbgServer*>(&storage);
}

class VariableTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetShownErrors();
        m_savedCodeLoaded = g_fGameCodeLoaded;
        g_fGameCodeLoaded = true;
        m_savedNoWindow = g_fNoErrorWindow;
        g_fNoErrorWindow = true;
        m_savedFormat = g_subFunctionsOption;
        g_subFunctionsOption = 1;  // the current variable-table format names user slots
        g_fSuppressErrors = false;
        g_fJSIgnoreBadRefs = false;
        VM::Init();
        g_pServer = nullptr;
        g_DebugStepType = -1;

        // This has to precede the registrations below. It empties the table, which is why the next
        // two entries land at indices 0 and 1, the values the symbol table relies on.
        SaveRegistry();
        Variable_BuiltIn_Add("test_read_only", GetReadOnly, nullptr, true);  // instance built-in 0
        Variable_BuiltIn_Add("test_writable", GetWritable, SetWritable, true);  // instance built-in 1
        InitGlobalVariables();
        Variable_BuiltIn_Add("test_unset", GetUnset, nullptr, true);  // the last global built-in
        WritableBuiltIn() = 0;

        m_savedGlobal = g_pGlobal;
        // The previous global object is set aside and not freed, so TearDown can put it back after
        // releasing this one.
        g_pGlobal = ZZObjectBase::Alloc(8, VALUE_UNSET, OBJECT_KIND_STRUCT);
        Variable_Global_Init();

        for (const char* name : {"x", "y", "hp", "arr", "member", "score"})
            m_symbols[name] = Code_Variable_FindAlloc_Slot_From_Name(nullptr, name);
        // These two are entered by fixed index, in the order of their registration above.
        // Registering another built-in ahead of them would make the names point at the wrong
        // entries.
        m_symbols["test_read_only"] = 0;
        m_symbols["test_writable"] = 1;
        for (const char* name : {"argument_relative", "argument", "argument0", "argument1", "argument2",
                                 "argument5", "argument_count", "test_unset"})
            m_symbols[name] = Variable_BuiltIn_Find(name);

        // obj_parent (0) <- obj_child (1); obj_empty (2) has no instances.
        const char* const names[] = {"obj_parent", "obj_child", "obj_empty"};
        for (int i = 0; i < 3; ++i) {
            auto* object = new CObjectVQ(i);
            object->SetName(names[i]);
            g_ObjectHash.Insert(object);
        }
        // The link is set before PatchParents runs, so that the parent data it works out includes
        // child 1 under parent 0.
        g_ObjectHash.Find(1)->m_ParentIndex = 0;
        PatchParents();

        m_savedRoom = Run_Room;
        Run_Room = &m_room;
        // The three instances have different x values, 10, 20 and 30, so a test can see which of
        // them an access reached. Instance a is of the parent object; b and c are of the child.
        a = AddInstance(100001, 0, 10);
        b = AddInstance(100002, 1, 20);
        c = AddInstance(100003, 1, 30);
        c->m_Instflags |= INSTANCE_FLAG_DEACTIVATED;
    }

    void TearDown() override {
        g_pServer = nullptr;
        for (ZZObjectBase* obj : m_objects) ZZObjectBase::Free(obj, false);
        m_objects.clear();
        for (CInstance* inst : m_instances) {
            // Taken out of the room's list before being deleted, because the room is a member of
            // the fixture and outlives this loop.
            m_room.m_Active.Remove(inst);
            delete inst;
        }
        m_instances.clear();
        // Emptied because a test may have queued instances here that have just been deleted.
        g_InstanceChangeArray.clear();
        g_InstanceActivateDeactive.clear();
        Run_Room = m_savedRoom;
        g_ObjectHash.Clear();
        ZZObjectBase::Free(g_pGlobal, false);
        g_pGlobal = m_savedGlobal;
        Variable_Global_Free();
        RestoreRegistry();
        g_fGameCodeLoaded = m_savedCodeLoaded;
        g_fNoErrorWindow = m_savedNoWindow;
        g_subFunctionsOption = m_savedFormat;
        g_fJSIgnoreBadRefs = false;
        ResetShownErrors();
        // Drops a room change that a test may have asked for, so it does not carry over into the
        // next one.
        New_Room = ROOM_NONE;
    }

    // ---- the world ----

    CInstance* AddInstance(int32_t id, int32_t objectIndex, double x) {
        auto* inst = new CInstance(id, objectIndex, true);
        inst->m_Instflags |= INSTANCE_FLAG_CREATED;
        m_room.AddInstance(inst);
        m_instances.push_back(inst);
        // Looks up the slot of "x", so instances can be added only after SetUp has filled the
        // symbol table.
        SetVar(inst, "x", Num(x));
        return inst;
    }

    ZZObjectBase* NewStruct() {
        // A bare object, without the prototype and hooks that the plain struct below gets. It is
        // recorded so that TearDown releases it.
        ZZObjectBase* obj = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
        m_objects.push_back(obj);
        return obj;
    }
    // A plain struct as the language makes it (prototype, hooks, class "struct").
    ZZObjectBase* NewPlainStruct() {
        RValue v{};
        v.kind = VALUE_UNDEFINED;
        ZZObjectBase* obj = JS_NewPlainStruct(&v);
        m_objects.push_back(obj);
        return obj;
    }
    ZZObjectBase* NewLocals(int count) {
        ZZObjectBase* obj = ZZObjectBase::Alloc(static_cast<uint32_t>(count), VALUE_UNSET, OBJECT_KIND_STRUCT);
        obj->m_class = "Locals";
        m_objects.push_back(obj);
        return obj;
    }

    // A name missing from the table makes at() throw, so a misspelt variable stops the test
    // instead of using a stray slot.
    int32_t Slot(const char* name) { return static_cast<int32_t>(m_symbols.at(name)); }

    void SetVar(ZZObjectBase* obj, const char* name, RValue v) {
        // This lookup is used without a null check because it is expected to supply a cell even
        // for a new variable. GetVar uses the reading variant, which can return null.
        RValue* cell = obj->InternalGetZZVar(Slot(name));
        COPY_RValue(cell, &v);
        cell->flags = VARFLAG_DEFAULT;
    }
    // The variable's value (not counted), unset when the object lacks it.
    RValue GetVar(ZZObjectBase* obj, const char* name) {
        RValue* cell = obj->InternalReadZZVar(Slot(name));
        if (cell != nullptr) return *cell;
        RValue v{};
        v.kind = VALUE_UNSET;
        return v;
    }

    // An array value of numbers, held by the test (its record lives with the collector).
    static RValue Array(std::initializer_list<double> items) {
        RValue arr{};
        arr.kind = VALUE_ARRAY;
        arr.pRefArray = ARRAY_RefAlloc();
        int i = 0;
        // Elements are written one past the end each time, so the array grows by one per number.
        // An empty list leaves it without elements.
        for (double d : items) {
            RValue v = Num(d);
            SET_RValue(&arr, &v, nullptr, i++);
        }
        return arr;
    }

    // ---- running code ----

    struct Outcome {
        RValue result{};
        std::string error;  // the message of an error that came back, else empty
    };

    std::unique_ptr<CCode> Code(const std::string& text, int args = 0) {
        // Names in the program text are resolved through the symbol table, so it may use only
        // those that SetUp entered.
        auto code = codefix::MakeCode(vqasm::Assemble(text, m_symbols).words, args, 0);
        return code;
    }

    Outcome Run(CCode* code, Loop loop, ZZObjectBase* self, ZZObjectBase* other, std::vector<RValue> args = {},
                ZZObjectBase* locals = nullptr) {
        g_pServer = loop == Loop::Debug ? FakeServer() : nullptr;
        Outcome out;
        // Preset to unset, so a program that stops with an error or returns nothing differs from
        // one that returned a value.
        out.result.kind = VALUE_UNSET;
        // Only engine exceptions become an error text. Any other exception passes through to the
        // test framework, and TearDown then clears the server pointer.
        try {
            VM::Exec(code, self, other, &out.result, locals, static_cast<int>(args.size()),
                     args.empty() ? nullptr : args.data(), 0);
        } catch (const ZZVQLException& e) {
            out.error = e.Message();
        }
        g_pServer = nullptr;
        return out;
    }

    Outcome Run(const std::string& text, Loop loop, std::vector<RValue> args = {}, ZZObjectBase* locals = nullptr) {
        auto code = Code(text);
        // Runs with a as self and b as other. The compiled code is released on return, so a result
        // must not depend on it.
        return Run(code.get(), loop, a, b, std::move(args), locals);
    }

    vqasm::SymbolTable m_symbols;
    CRoom m_room;
    CInstance* a = nullptr;
    CInstance* b = nullptr;
    CInstance* c = nullptr;

private:
    void SaveRegistry() {
        std::memcpy(m_savedTable, builtin_variables, sizeof m_savedTable);
        m_savedNumb = builtin_numb;
        m_savedStart = g_nStartGlobalVariables;
        m_savedLookup = g_builtinVarLookup;
        // Clearing the bytes does not free the names in the old entries; those stay owned by the
        // saved copy.
        std::memset(static_cast<void*>(builtin_variables), 0, sizeof m_savedTable);
        builtin_numb = 0;
        // The old map is only set aside, so names registered by the tests never enter it.
        g_builtinVarLookup = new CHashMap<const char*, int32_t>(8, true);
    }
    void RestoreRegistry() {
        // The names have to be freed before the saved table is copied back, while the table and
        // its count still describe the test entries.
        for (int i = 0; i < builtin_numb; ++i) ZZStrFree(builtin_variables[i].f_name);
        delete g_builtinVarLookup;
        std::memcpy(static_cast<void*>(builtin_variables), m_savedTable, sizeof m_savedTable);
        builtin_numb = m_savedNumb;
        g_nStartGlobalVariables = m_savedStart;
        g_builtinVarLookup = m_savedLookup;
    }

    RVariableRoutine m_savedTable[MAX_BUILTIN_VARIABLES];
    int32_t m_savedNumb = 0;
    int32_t m_savedStart = 0;
    CHashMap<const char*, int32_t>* m_savedLookup = nullptr;
    bool m_savedCodeLoaded = false;
    bool m_savedNoWindow = false;
    uint32_t m_savedFormat = 0;
    ZZObjectBase* m_savedGlobal = nullptr;
    CRoom* m_savedRoom = nullptr;
    std::vector<ZZObjectBase*> m_objects;
    std::vector<CInstance*> m_instances;
};

}  // namespace varfix
