// A fixture for games with objects: starts the runtime on a game built by the
// writer, gives the tests a running room and instances, and reads the "trace"
// global that event code written by TraceCode appends digits to.
#pragma once

#include "object_writer.h"
#include "runtime_fixture.h"

#include "core/object.h"
#include "instance/event_dispatch.h"
#include "instance/events.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "room/room.h"
#include "room/run_room.h"
#include "core/variable_names.h"

#include <memory>
#include <string>
#include <vector>

class ObjectGameTest : public RuntimeTest {
protected:
    void TearDown() override {
        for (CInstance* instance : m_instances) {
            Forget(instance);
            delete instance;
        }
        m_instances.clear();
        Run_Room = nullptr;
        New_Room = ROOM_NONE;
        RuntimeTest::TearDown();
    }

    // Code that appends the digit to global.trace (trace = trace * 10 + digit),
    // after the given lines.
    static std::string TraceCode(int digit, const std::string& before = "") {
        return before + "pushglb.v global.trace\npush.i 10\nconv.i.v\nmul.v.v\npush.i " + std::to_string(digit) +
               "\nconv.i.v\nadd.v.v\npop.v.v global.trace\nexit";
    }
    // A writer whose global script sets trace to 0.
    static void AddTraceGlobal(vqgame::GameWriter& w) {
        w.AddGlobalScript(w.AddCode("vql_GlobalScript_trace", "push.i 0\nconv.i.v\npop.v.v global.trace\nexit"));
    }

    double Trace() {
        const RValue* v = g_pGlobal->InternalReadZZVar(Code_Variable_Find_Slot_From_Name(nullptr, "trace"));
        if (v == nullptr) return -1;
        return KindOf(*v) == VALUE_REAL ? v->val : static_cast<double>(v->v32);
    }
    void ResetTrace() {
        RValue* v = g_pGlobal->InternalGetZZVarRef(Code_Variable_Find_Slot_From_Name(nullptr, "trace"));
        FREE_RValue(v);
        v->val = 0;
        v->flags = 0;
        v->kind = VALUE_REAL;
    }

    // Makes the fixture's room the running room.
    void UseRoom() { Run_Room = &m_room; }
    // An instance of the object, in its object's lists (and on the room's active
    // list when onRoom), deleted by the fixture.
    CInstance* Make(int32_t objectIndex, bool onRoom = false) {
        auto* instance = new CInstance(m_nextId++, objectIndex, true);
        instance->m_Instflags |= INSTANCE_FLAG_CREATED;
        if (onRoom) m_room.m_Active.Append(instance);
        m_instances.push_back(instance);
        return instance;
    }
    void Forget(CInstance* instance) {
        for (CInstance* i = m_room.m_Active.m_pFirst; i != nullptr; i = i->m_pNext)
            if (i == instance) {
                m_room.m_Active.Remove(instance);
                break;
            }
    }

    CRoom m_room;
    std::vector<CInstance*> m_instances;
    int32_t m_nextId = 100001;
};
