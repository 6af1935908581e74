// Shared fixture of the object and container tests: frees every object a test
// made and puts the collector state the tests touch back as it was.
#pragma once

#include "core/gc.h"
#include "core/gc_containers.h"
#include "core/object.h"
#include "core/ref_string.h"
#include "core/value.h"
#include "core/run_state.h"
#include "core_error_capture.h"
#include "vm_shared_objects.h"
#include "core/variable_names.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

inline int Slot(const char* name) { return Code_Variable_FindAlloc_Slot_From_Name(nullptr, name); }

inline std::vector<int> SlotsInMapOrder(const ZZObjectBase* obj) {
    std::vector<int> slots;
    if (obj->m_yyvarsMap != nullptr)
        for (const auto& e : *obj->m_yyvarsMap) slots.push_back(e.m_key);
    return slots;
}

class ObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        CoreErrors().Clear();
        // Every test starts with empty free lists: objects freed by earlier tests
        // are not reused in its place.
        ZZObjectBase::FreeAll();
        m_savedCounter = ZZObjectBase::ms_currentCounter;
        m_savedTouched = g_objectstouched;
        for (int32_t i = 0; i < g_slotObjects.m_capacity; ++i)
            if (g_slotObjects.m_pObjects[i] != nullptr) m_before.insert(g_slotObjects.m_pObjects[i]);
    }

    void TearDown() override {
        g_numGCRefs = 0;
        g_consideringGCRef = 0;
        g_MaxGen = 5;
        g_IgnoreGen = false;
        g_objectstouched = m_savedTouched;
        ZZObjectBase::ms_currentCounter = m_savedCounter;
        Run_Running = false;
        if (g_pGCObjectContainer == m_container) g_pGCObjectContainer = nullptr;

        // Copy on write off: releasing an element never touches a record already freed.
        uint8_t cow = g_fCopyOnWriteEnabled;
        g_fCopyOnWriteEnabled = 0;
        std::vector<ZZObjectBase*> made;
        for (int32_t i = 0; i < g_slotObjects.m_capacity; ++i) {
            ZZObjectBase* obj = g_slotObjects.m_pObjects[i];
            if (obj != nullptr && m_before.count(obj) == 0) made.push_back(obj);
        }
        for (ZZObjectBase* obj : made) {
            if (&g_pVQLPrototype != nullptr && obj == g_pVQLPrototype) g_pVQLPrototype = nullptr;
            if (&g_ZZJSStandardBuiltInObjectPrototype != nullptr && obj == g_ZZJSStandardBuiltInObjectPrototype)
                g_ZZJSStandardBuiltInObjectPrototype = nullptr;
            obj->m_flags &= ~OBJFLAG_QUEUED;
            RemoveGCRoot(obj);
            ZZObjectBase::Free(obj, false);
        }
        g_fCopyOnWriteEnabled = cow;
        ZZObjectBase::FreeAll();
        CoreErrors().Clear();
    }

    // A global object container for this test.
    GCObjectContainer* MakeContainer() {
        m_container = new GCObjectContainer();
        g_pGCObjectContainer = m_container;
        return m_container;
    }

    static std::string LastError() {
        if (!CoreErrors().occurred)
            return std::string();
        return CoreErrors().first;
    }

    std::unordered_set<ZZObjectBase*> m_before;
    GCObjectContainer* m_container = nullptr;
    uint32_t m_savedCounter = 0;
    int32_t m_savedTouched = 0;
};
