// The layer built-ins called by name on a room that stands for the running room:
// layers and elements made through the engine or the built-ins themselves, the
// warnings read back from the console, and the target room put back afterwards.
#pragma once

#include "../core/builtin_call.h"
#include "../graphics_builtins/builtin_test_helpers.h"
#include "../room/layer_fixture.h"

#include "core/ref_names.h"
#include "core/ref_string.h"
#include "room/layers.h"
#include "room/room.h"
#include "room/room_table.h"
#include "room/run_room.h"
#include "vm/event_state.h"
#include "vm/function_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

inline RValue Text(const char* text) {
    RValue v{};
    ZZCreateString(&v, text);
    return v;
}
inline RValue Ref(uint32_t type, int32_t index) {
    RValue v{};
    v.kind = VALUE_REF;
    v.v64 = MakeRef(type, index);
    return v;
}
inline RValue LayerRef(int32_t id) { return Ref(REFID_LAYER, id); }
inline RValue N(double v) { return Num(v); }

class LayerBuiltinsTest : public LayerTest {
protected:
    void SetUp() override {
        LayerTest::SetUp();
        FINALIZE_Code_Function();
        CLayerManager::InitLayerFunctions();
        ResetShownErrors();
        m_savedRoom = Run_Room;
        m_savedCurrent = Current_Room;
        m_savedHook = g_pLiveRoomForIndex;
        Run_Room = room.get();
        Current_Room = 0;
        g_pLiveRoomForIndex = nullptr;
        CLayerManager::m_nTargetRoom = -1;
    }
    void TearDown() override {
        for (RValue& v : m_held) FREE_RValue(&v);
        g_LayerElementDeletedList.clear();
        CLayerManager::m_nTargetRoom = -1;
        CLayerManager::m_TiledataMask = 0x7FFFFFFF;
        g_pLiveRoomForIndex = m_savedHook;
        Current_Room = m_savedCurrent;
        Run_Room = m_savedRoom;
        Room_Init();
        LayerTest::TearDown();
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
    // The whole result (kept until the test ends).
    RValue Call(const char* name, std::vector<RValue> args = {}) {
        RValue r = CallBuiltin(F(name), args, name);
        for (RValue& a : args) FREE_RValue(&a);
        m_held.push_back(r);
        return r;
    }
    double Real(const char* name, std::vector<RValue> args = {}) {
        const RValue r = Call(name, std::move(args));
        EXPECT_EQ(r.kind & KIND_MASK, VALUE_REAL) << name;
        return r.val;
    }
    // The index of a ref result of the type.
    int32_t RefOf(const char* name, std::vector<RValue> args, uint32_t type) {
        const RValue r = Call(name, std::move(args));
        EXPECT_EQ(r.kind & KIND_MASK, VALUE_REF) << name;
        EXPECT_EQ(RefTypeOf(r.v64), type) << name;
        return RefIndexOf(r.v64);
    }
    // The error message a call reported ("" for none).
    std::string Error(const char* name, std::vector<RValue> args) {
        ResetShownErrors();
        Call(name, std::move(args));
        return LastErrorReport();
    }

    CLayer* AddLayer(int32_t depth, const char* name) { return CLayerManager::AddLayer(room.get(), depth, name); }

    std::vector<RValue> m_held;
    CRoom* m_savedRoom = nullptr;
    int32_t m_savedCurrent = 0;
    CRoom* (*m_savedHook)(int32_t) = nullptr;
};

