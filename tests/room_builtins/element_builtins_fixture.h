// Shared set-up of the element built-in tests: the layer built-ins registered,
// a running room with layers to put elements on, room definitions for the
// target-room cases, instances in the id table, and calls by script name.
#pragma once

#include "../graphics_builtins/builtin_test_helpers.h"

#include "core/device_log.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "instance/instance.h"
#include "room/element_builtins_common.h"
#include "room/layers.h"
#include "room/room.h"
#include "room/room_table.h"
#include "room/run_room.h"
#include "vm/event_state.h"
#include "vm/function_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

inline RValue Str(const char* text) {
    RValue r{};
    ZZCreateString(&r, text);
    return r;
}
inline RValue RefValue(uint32_t type, int32_t index) {
    RValue r{};
    r.kind = VALUE_REF;
    r.v64 = MakeRef(type, index);
    return r;
}

class ElementBuiltinsTest : public ::testing::Test {
protected:
    void SetUp() override {
        CLayerManager::Init();
        CLayerManager::m_nTargetRoom = -1;
        CLayerManager::m_ForceDepth = false;
        CLayerManager::m_ForcedDepth = 0.0f;
        FINALIZE_Code_Function();
        CLayerManager::InitLayerFunctions();
        ResetShownErrors();
        Room_Init();
        m_savedCurrent = Current_Room;
        Current_Room = -1;
        room = new CRoom();
        Run_Room = room;
    }
    void TearDown() override {
        ResetShownErrors();
        g_LayerElementDeletedList.clear();
        g_InstanceChangeDepth.clear();
        CLayerManager::m_nTargetRoom = -1;
        CLayerManager::m_ForceDepth = false;
        CLayerManager::m_ForcedDepth = 0.0f;
        CLayerManager::CleanRoomLayers(room);
        Run_Room = nullptr;
        delete room;
        for (int i = 0; i < Room_Number(); ++i) CLayerManager::CleanRoomLayers(Room_Data(i));
        Room_Init();
        Current_Room = m_savedCurrent;
        for (CInstance* inst : instances) delete inst;
        FINALIZE_Code_Function();
    }

    static PFUNC_BUILTIN F(const char* name) {
        const int id = Code_Function_Find_BuiltIn(name);
        EXPECT_GE(id, 0) << name;
        const char* n = nullptr;
        PFUNC_BUILTIN routine = nullptr;
        int argc = 0;
        Code_Function_GET_the_function(id, &n, &routine, &argc);
        return routine;
    }
    // The whole result; the caller frees it.
    static RValue Value(const char* name, std::vector<RValue> args = {}) {
        RValue r = CallBuiltin(F(name), args, name);
        for (RValue& a : args) FREE_RValue(&a);
        return r;
    }
    static double Call(const char* name, std::vector<RValue> args = {}) {
        RValue r = Value(name, std::move(args));
        const double d = (r.kind & KIND_MASK) == VALUE_REAL ? r.val : __builtin_nan("");
        FREE_RValue(&r);
        return d;
    }
    static std::vector<double> CallArray(const char* name, std::vector<RValue> args) {
        RValue r = Value(name, std::move(args));
        std::vector<double> out = Numbers(r);
        FREE_RValue(&r);
        return out;
    }
    // The error a call raised ("" for none).
    static std::string Error(const char* name, std::vector<RValue> args) {
        ResetShownErrors();
        RValue r = Value(name, std::move(args));
        FREE_RValue(&r);
        return LastErrorReport();
    }

    CLayer* AddLayer(const char* name, int32_t depth, int32_t kind = 1, CRoom* where = nullptr) {
        return CLayerManager::AddLayer(where != nullptr ? where : room, depth, name, kind);
    }
    // Puts a pooled element on the layer the way scripts do; its id.
    template <typename T>
    int32_t Put(CLayer* layer, T* element, const char* name = nullptr, CRoom* where = nullptr) {
        element->m_pName = name;  // names of room data are not owned
        CRoom* r = where != nullptr ? where : room;
        return CLayerManager::AddNewElement(r, layer, element, r == Run_Room);
    }
    CInstance* OnLayer(CLayer* layer, int32_t id) {
        auto* inst = new CInstance(0.0f, 0.0f, id, -1, false);
        CInstance::ms_ID2Instance.Insert(inst);
        instances.push_back(inst);
        CLayerManager::AddInstanceToLayer(room, layer, inst);
        return inst;
    }
    // Runs the step's removal of the elements that scripts destroyed.
    void ListUpdate() { CLayerManager::ProcessDeletedElements(room); }
    // A room definition that the built-ins act on while it is the target room.
    CRoom* TargetDefinition() {
        const int index = Room_Add();
        CLayerManager::m_nTargetRoom = index;
        return Room_Data(index);
    }

    CRoom* room = nullptr;
    std::vector<CInstance*> instances;
    int32_t m_savedCurrent = -1;
};

// Collects the console lines (warnings among them) written while it lives.
class ConsoleCapture {
public:
    ConsoleCapture() {
        Lines().clear();
        m_previous = SetDeviceLogHook([](const char* line) { Lines() += line; });
    }
    ~ConsoleCapture() { SetDeviceLogHook(m_previous); }
    std::string Text() const { return Lines(); }

private:
    static std::string& Lines() {
        static std::string lines;
        return lines;
    }
    DeviceLogHook m_previous;
};
