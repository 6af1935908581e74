// Shared fixture of the object-model tests: structs, methods, constructors and
// conversions made by a test are freed after it, and the shared prototypes, the
// method cache, the statics cache and the script table are reset.
#pragma once

#include "core/arguments.h"
#include "core/gc.h"
#include "core/method_builtins.h"
#include "core/object.h"
#include "core/ref_string.h"
#include "core/value.h"
#include "error_capture.h"
#include "core/game_data.h"
#include "vm/struct_constructor.h"
#include "vm/code.h"
#include "vm/error.h"
#include "vm/function_objects.h"
#include "vm/global_scope.h"
#include "vm/interpreter.h"
#include "vm/method_calls.h"
#include "vm/object_model.h"
#include "vm/script.h"
#include "vm/struct_construction.h"
#include "vm/struct_prototypes.h"
#include "core/variable_names.h"
#include "vm/vm_exec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace jsfix {

inline RValue Undefined() {
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = VALUE_UNDEFINED;
    return v;
}
inline RValue Unset() {
    RValue v = Undefined();
    v.kind = VALUE_UNSET;
    return v;
}
inline RValue Real(double d) {
    RValue v = Undefined();
    v.val = d;
    v.kind = VALUE_REAL;
    return v;
}
inline RValue Int32(int32_t i) {
    RValue v = Undefined();
    v.v32 = i;
    v.kind = VALUE_INT32;
    return v;
}
inline RValue Int64(int64_t i) {
    RValue v = Undefined();
    v.v64 = i;
    v.kind = VALUE_INT64;
    return v;
}
inline RValue Bool(bool b) {
    RValue v = Undefined();
    v.val = b ? 1.0 : 0.0;
    v.kind = VALUE_BOOL;
    return v;
}
inline RValue Null() {
    RValue v = Undefined();
    v.kind = VALUE_NULL;
    return v;
}
inline RValue Object(ZZObjectBase* obj) {
    RValue v = Undefined();
    v.pObj = obj;
    v.kind = VALUE_OBJECT;
    return v;
}

// A value that releases what it holds when the scope ends.
struct Owned {
    RValue v = Undefined();
    Owned() = default;
    explicit Owned(const RValue& from) { COPY_RValue(&v, &from); }
    ~Owned() { FREE_RValue(&v); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
};

// An owned string value.
struct OwnedText : Owned {
    explicit OwnedText(const char* text) { ZZCreateString(&v, text); }
};

inline std::string TextOf(const RValue& v) {
    if (KindOf(v) != VALUE_STRING || v.pRefString == nullptr || v.pRefString->m_thing == nullptr) return "<not text>";
    return v.pRefString->m_thing;
}

inline int Slot(const char* name) { return Code_Variable_FindAlloc_Slot_From_Name(nullptr, name); }

// A new plain struct.
inline ZZObjectBase* NewStruct() {
    RValue v = Undefined();
    return JS_NewPlainStruct(&v);
}

class JSTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetShownErrors();
        g_fSuppressErrors = false;
        for (int32_t i = 0; i < g_slotObjects.m_capacity; ++i)
            if (g_slotObjects.m_pObjects[i] != nullptr) m_before.insert(g_slotObjects.m_pObjects[i]);
        m_savedGlobal = g_pGlobal;
        m_savedScope = g_pScopeHead;
        m_savedExec = g_pCurrentExec;
        // Names made while the tests run are looked up by slot as the current
        // game format does.
        m_savedOption = g_subFunctionsOption;
        g_subFunctionsOption |= 1u;
    }

    void TearDown() override {
        g_pCurrentExec = m_savedExec;
        g_subFunctionsOption = m_savedOption;
        g_pGlobal = m_savedGlobal;
        g_pScopeHead = m_savedScope;
        g_ZZCConstructorCalledFromNew = 0;
        if (!Script_Main_items.empty()) Script_Free();
        m_codes.clear();

        uint8_t cow = g_fCopyOnWriteEnabled;
        g_fCopyOnWriteEnabled = 0;
        std::vector<ZZObjectBase*> made;
        for (int32_t i = 0; i < g_slotObjects.m_capacity; ++i) {
            ZZObjectBase* obj = g_slotObjects.m_pObjects[i];
            if (obj != nullptr && m_before.count(obj) == 0) made.push_back(obj);
        }
        for (ZZObjectBase* obj : made) {
            obj->m_flags &= ~OBJFLAG_QUEUED;
            RemoveGCRoot(obj);
            ZZObjectBase::Free(obj, false);
        }
        g_fCopyOnWriteEnabled = cow;
        ZZObjectBase::FreeAll();
        g_ZZJSStandardBuiltInObjectPrototype = nullptr;
        JS_Standard_Builtin_Function_Prototype = nullptr;
        g_pVQLPrototype = nullptr;
        Method_ResetCache();
        Statics_Reset();
        ResetShownErrors();
    }

    // A script named `name` in slot `index` of the script table, with a code
    // entry (no code) and, when constructor is set, the constructor bit.
    CScript* AddScript(int index, const char* name, bool constructor) {
        if (static_cast<int>(Script_Main_items.size()) <= index) {
            Script_Main_items.resize(static_cast<size_t>(index) + 1, nullptr);
            Script_Main_names.resize(static_cast<size_t>(index) + 1, "Missing Func");
        }
        auto* script = new CScript(name);
        script->m_compiledIndex = 0x7FFF0000 + index;
        if (constructor) script->m_compiledIndex |= static_cast<int32_t>(0x80000000u);
        script->m_code = new CCode(0x7FFF0000 + index, false);
        script->m_code->m_pName = name;
        Script_Main_items[static_cast<size_t>(index)] = script;
        Script_Main_names[static_cast<size_t>(index)] = name;
        Script_Main_names_lookup[name] = index;
        Script_Main_number = static_cast<int32_t>(Script_Main_items.size());
        return script;
    }

    // Makes the code entry the one that runs now, as seen by the built-ins.
    void RunAs(CCode* code) {
        m_exec = std::make_unique<VMExec>();
        *m_exec = VMExec{};
        m_exec->pCode = code;
        g_pCurrentExec = m_exec.get();
    }

    std::unordered_set<ZZObjectBase*> m_before;
    std::vector<std::unique_ptr<CCode>> m_codes;
    std::unique_ptr<VMExec> m_exec;
    ZZObjectBase* m_savedGlobal = nullptr;
    ZZObjectBase* m_savedScope = nullptr;
    VMExec* m_savedExec = nullptr;
    uint32_t m_savedOption = 0;
};

}  // namespace jsfix
