// Shared helpers of the value, string and array tests: value makers, a value that
// releases itself, and a fixture that resets the value globals and frees the array
// holders a test made.
#pragma once

#include "core/array.h"
#include "core/gc.h"
#include "core/gc_containers.h"
#include "core/object.h"
#include "core/ref_string.h"
#include "core/value.h"
#include "core_error_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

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

// A value released when the test leaves its scope.
struct Val {
    RValue v{};
    Val() { v.kind = VALUE_UNDEFINED; }
    explicit Val(double d) : v(Num(d)) {}
    explicit Val(const char* text) {
        v.kind = VALUE_UNDEFINED;
        ZZCreateString(&v, text);
    }
    ~Val() { FREE_RValue(&v); }
    Val(const Val&) = delete;
    Val& operator=(const Val&) = delete;
    RValue* operator&() { return &v; }
    RefDynamicArrayOfRValue* arr() const { return v.pRefArray; }
    RefString* str() const { return v.pRefString; }
};

inline ZZObjectBase* HolderObject(RefDynamicArrayOfRValue* arr) { return static_cast<ZZObjectBase*>(arr->m_pHolder); }

inline std::string TextOf(const RValue& v) {
    const char* t = RValue_StringText(v);
    return t != nullptr ? std::string(t) : std::string();
}

class ValueTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_fCopyOnWriteEnabled = 1;
        g_CurrentArrayOwner = 0;
        g_pGetRValueContainer = nullptr;
        g_pArraySetContainer = nullptr;
        g_fIndexOutOfRange = false;
        ResetErrors();
        for (int32_t i = 0; i < g_slotObjects.m_capacity; ++i)
            if (g_slotObjects.m_pObjects[i] != nullptr) m_before.insert(g_slotObjects.m_pObjects[i]);
    }

    // Frees every array holder the test made. Copy on write is switched off first so
    // that releasing an element never touches a record already freed.
    void TearDown() override {
        g_fCopyOnWriteEnabled = 0;
        for (int32_t i = 0; i < g_slotObjects.m_capacity; ++i) {
            ZZObjectBase* obj = g_slotObjects.m_pObjects[i];
            if (obj != nullptr && obj->m_kind == OBJECT_KIND_ARRAY && m_before.count(obj) == 0) {
                RemoveGCRoot(obj);
                ZZObjectBase::Free(obj, false);
            }
        }
        g_fCopyOnWriteEnabled = 1;
        g_CurrentArrayOwner = 0;
        ResetErrors();
    }

    static void ResetErrors() {
        CoreErrors().Clear();
    }

    static std::string LastError() {
        if (!CoreErrors().occurred)
            return std::string();
        return CoreErrors().first;
    }

    std::unordered_set<ZZObjectBase*> m_before;
};
