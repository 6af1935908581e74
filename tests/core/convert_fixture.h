// Shared by the conversion, argument-reader and serialisation tests: value makers
// and a fixture under which script errors are shown (so that the code that raised
// one goes on with its fallback) rather than thrown to game code.
#pragma once

#include "value_fixture.h"

#include "core/object.h"
#include "core/ref_names.h"
#include "core/value_convert.h"
#include "vm_shared_objects.h"
#include "core/variable_names.h"

#include <string>
#include <vector>

inline RValue Kind(uint32_t kind, int64_t payload = 0) {
    RValue v{};
    v.v64 = payload;
    v.kind = kind;
    return v;
}

inline RValue Int32(int32_t i) {
    RValue v{};
    v.v32 = i;
    v.kind = VALUE_INT32;
    return v;
}

inline RValue Bool(double d) {
    RValue v = Num(d);
    v.kind = VALUE_BOOL;
    return v;
}

inline RValue Obj(ZZObjectBase* obj) {
    RValue v{};
    v.pObj = obj;
    v.kind = VALUE_OBJECT;
    return v;
}

inline RValue Ref(uint32_t type, int32_t index) { return Kind(VALUE_REF, MakeRef(type, index)); }

// Fills an array value with copies of the given values (an empty record for none).
inline void MakeArray(Val& out, std::vector<RValue> elements) {
    for (size_t i = 0; i < elements.size(); ++i) SET_RValue(&out.v, &elements[i], nullptr, static_cast<int>(i));
    if (elements.empty()) {
        out.v.pRefArray = ARRAY_RefAlloc();
        out.v.kind = VALUE_ARRAY;
    }
}

class ConvertFixture : public ValueTest {
protected:
    void SetUp() override {
        ValueTest::SetUp();
        m_slotToString = Code_Variable_FindAlloc_Slot_From_Name(nullptr, "toString");
        if (&g_hashToString != nullptr) g_hashToString = m_slotToString;
        m_slotA = Code_Variable_FindAlloc_Slot_From_Name(nullptr, "a");
        // Errors travel to game code once its code is loaded; without it
        // they are shown.
        m_savedCodeLoaded = g_fGameCodeLoaded;
        g_fGameCodeLoaded = false;
    }
    void TearDown() override {
        g_fGameCodeLoaded = m_savedCodeLoaded;
        for (auto it = m_objects.rbegin(); it != m_objects.rend(); ++it) ZZObjectBase::Free(*it, false);
        m_objects.clear();
        EXPECT_EQ(g_stringVisitedCurrent, 0);
        EXPECT_EQ(g_incQuotesSTRING_RValue, 0);
        EXPECT_EQ(g_stringCountStackPointer, 0);
        ValueTest::TearDown();
    }

    // Game code is loaded for the life of the guard: errors are thrown.
    struct GameCodeLoaded {
        explicit GameCodeLoaded(ConvertFixture&) { g_fGameCodeLoaded = true; }
        ~GameCodeLoaded() { g_fGameCodeLoaded = false; }
    };

    ZZObjectBase* NewStruct() {
        ZZObjectBase* obj = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
        m_objects.push_back(obj);
        return obj;
    }

    // A struct whose toString runs the handler.
    ZZObjectBase* StructWithToString(PFUNC_BUILTIN handler) {
        ZZObjectBase* obj = NewStruct();
        auto* fn = new CScriptRef(0, VALUE_UNSET);
        fn->m_callCpp = handler;
        m_objects.push_back(fn);
        obj->Add(m_slotToString, Obj(fn), VARFLAG_DEFAULT);
        return obj;
    }

    int32_t m_slotToString = -1;
    int32_t m_slotA = -1;
    bool m_savedCodeLoaded = false;
    std::vector<ZZObjectBase*> m_objects;
};
