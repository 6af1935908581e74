// A fixture for games that run step by step: objects whose events are native
// handlers that write one trace line per event run ("f<frame> r<room> <id>
// <event>") and then do what the test asks of that event (set an alarm, create
// an instance, request a room ...).
//
// The game is written by the builder with objects and rooms but no event code;
// after start-up the handlers are installed and the game restarts (-200), so the
// first room is entered again with them in place.
#pragma once

#include "runner/async_delivery.h"
#include "test_sprites.h"
#include "object_writer.h"
#include "room_writer.h"
#include "runtime_fixture.h"

#include "core/gc.h"
#include "instance/event_dispatch.h"
#include "instance/events.h"
#include "instance/instance.h"
#include "instance/instance_hooks.h"
#include "instance/instance_lifecycle.h"
#include "room/room.h"
#include "room/room_table.h"
#include "room/run_room.h"
#include "runner/frame_loop.h"
#include "runner/game_step.h"
#include "runner/room_transitions.h"

#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

class StepGameTest : public RuntimeTest {
protected:
    using Action = std::function<void(CInstance* self)>;
    struct EventSpec {
        int object;
        int type;
        int subtype;
        Action action = nullptr;
    };

    void SetUp() override {
        RuntimeTest::SetUp();
        m_savedGC = g_fGarbageCollection;
        // Dropped instances are deleted at once, not left to a collector.
        g_fGarbageCollection = false;
        Trace().clear();
        Actions().clear();
        Frame() = 0;
    }
    void TearDown() override {
        Event_ClearHandlers();
        ClearTestSprites();
        RuntimeTest::TearDown();
        g_fGarbageCollection = m_savedGC;
        Actions().clear();
    }

    static std::vector<std::string>& Trace() {
        static std::vector<std::string> trace;
        return trace;
    }
    static int& Frame() {
        static int frame = 0;
        return frame;
    }
    static std::map<std::tuple<int, int, int>, Action>& Actions() {
        static std::map<std::tuple<int, int, int>, Action> actions;
        return actions;
    }

    static std::string EventName(int type, int subtype) {
        switch (type) {
            case EVENT_CREATE: return "create";
            case EVENT_DESTROY: return "destroy";
            case EVENT_ALARM: return "alarm" + std::to_string(subtype);
            case EVENT_STEP: return subtype == 1 ? "begin_step" : subtype == 2 ? "end_step" : "step";
            case EVENT_CLEANUP: return "cleanup";
            case EVENT_PRE_CREATE: return "pre_create";
            case EVENT_OTHER:
                switch (subtype) {
                    case 2: return "game_start";
                    case 3: return "game_end";
                    case 4: return "room_start";
                    case 5: return "room_end";
                    case 7: return "animation_end";
                    default: return "other" + std::to_string(subtype);
                }
            default: return "event" + std::to_string(type) + "_" + std::to_string(subtype);
        }
    }

    static void Handler(CInstance* self, CInstance*) {
        Trace().push_back("f" + std::to_string(Frame()) + " r" + std::to_string(Current_Room) + " " +
                          std::to_string(self->m_ID) + " " + EventName(RunningEvent().type, RunningEvent().number));
        auto it = Actions().find({self->i_objectindex, RunningEvent().type, RunningEvent().number});
        if (it != Actions().end() && it->second) it->second(self);
    }

    // Starts the game and installs the handlers; the game is then ended and
    // started again as a restart, so that its first room is entered with them.
    // The trace begins with that entry (frame 0). With abortFirst the pending
    // value is -400 when the game starts again.
    void Begin(const vqgame::GameWriter& writer, const std::vector<EventSpec>& events, bool abortFirst = false) {
        ASSERT_TRUE(StartGame(writer)) << ConsoleCapture::All();
        // Start-up posts the audio system's status event; it is delivered (to no
        // handler) here, so each test begins with an empty asynchronous list.
        HandleAsyncEvents();
        for (const EventSpec& e : events) {
            Event_SetHandler(e.object, e.type, e.subtype, Handler);
            Actions()[{e.object, e.type, e.subtype}] = e.action;
        }
        New_Room = ROOM_NONE;
        Run_EndGame();
        ConsoleCapture::Clear();
        Trace().clear();
        Run_Running = true;
        if (abortFirst) New_Room = ROOM_ABORTGAME;
        ::StartGame(true);
    }

    // One frame's game step and room change; false when the runner stops.
    bool Step() {
        ++Frame();
        DoAStep();
        return !DoAStep_CheckRoomChange();
    }

    std::vector<std::string> TraceOfFrame(int frame) const {
        std::vector<std::string> out;
        const std::string prefix = "f" + std::to_string(frame) + " ";
        for (const std::string& line : Trace())
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        return out;
    }

    static int CountOnActiveList(CRoom* room, int32_t id) {
        int n = 0;
        for (CInstance* i = room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext)
            if (i->m_ID == id) ++n;
        return n;
    }

    bool m_savedGC = true;
};
