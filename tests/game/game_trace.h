// Games made with the test-data builder, run headless frame by frame under a
// clock of the test's own, with the event-trace observer writing one line per
// event that runs: "frame room instance event". Frame 0 is the start-up, "end"
// the tear-down after the last frame.
#pragma once

#include "instance/event_dispatch.h"
#include "instance/events.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "object_writer.h"
#include "room/room_table.h"
#include "room_writer.h"
#include "runtime_fixture.h"
#include "runner/startup.h"
#include "core/timing_source.h"

#include <string>
#include <vector>

namespace gametrace {

// A clock that never waits: a sleep moves it on.
class StepClock final : public CFrameClock {
public:
    int64_t Now() override { return now; }
    void Sleep(int64_t micros) override { now += micros; }
    int64_t now = 1'000'000;
};

// "create", "step_begin", "alarm2", "user0", "room_start", ...
inline std::string EventName(int32_t type, int32_t number) {
    switch (type) {
    case EVENT_CREATE: return "create";
    case EVENT_DESTROY: return "destroy";
    case EVENT_ALARM: return "alarm" + std::to_string(number);
    case EVENT_STEP: return number == 1 ? "step_begin" : number == 2 ? "step_end" : "step";
    case EVENT_CLEANUP: return "clean_up";
    case EVENT_COLLISION: return "collision" + std::to_string(number);
    case EVENT_PRE_CREATE: return "pre_create";
    case EVENT_DRAW:
        switch (number) {
        case 0: return "draw";
        case 64: return "draw_gui";
        case 72: return "draw_begin";
        case 73: return "draw_end";
        case 74: return "draw_gui_begin";
        case 75: return "draw_gui_end";
        case 76: return "pre_draw";
        case 77: return "post_draw";
        default: break;
        }
        break;
    case EVENT_OTHER:
        switch (number) {
        case 0: return "outside_room";
        case 1: return "intersect_boundary";
        case 2: return "game_start";
        case 3: return "game_end";
        case 4: return "room_start";
        case 5: return "room_end";
        default:
            if (number >= 10 && number < 26) return "user" + std::to_string(number - 10);
            if (number >= 40 && number < 48) return "outside_view" + std::to_string(number - 40);
            if (number >= 50 && number < 58) return "boundary_view" + std::to_string(number - 50);
        }
        break;
    default: break;
    }
    return "event" + std::to_string(type) + "_" + std::to_string(number);
}

struct Trace {
    static std::vector<std::string>& Lines() {
        static std::vector<std::string> lines;
        return lines;
    }
    static std::string& Frame() {
        static std::string frame;
        return frame;
    }
    static void Observe(CInstance* self, int32_t type, int32_t number) {
        const char* room = Room_Name(Current_Room);
        std::string who = "?";
        if (self != nullptr && self->m_kind == OBJECT_KIND_INSTANCE) {
            const CObjectVQ* object = g_ObjectHash.Find(self->i_objectindex);
            who = std::string(object != nullptr && object->m_pName != nullptr ? object->m_pName : "?") + ":" +
                  std::to_string(self->m_ID);
        }
        Lines().push_back(Frame() + " " + (room != nullptr ? room : "-") + " " + who + " " + EventName(type, number));
    }
    static std::string Text() {
        std::string all;
        for (const std::string& line : Lines()) all += line + "\n";
        return all;
    }
};

// Builds "push.i N / conv.i.v" style code pieces.
inline std::string PushInt(int n) { return "push.i " + std::to_string(n) + "\nconv.i.v\n"; }
// alarm[n] = steps
inline std::string SetAlarm(int n, int steps) { return PushInt(steps) + "push.i " + std::to_string(n) + "\npop.v.v self.alarm[]\n"; }
// A built-in call whose result is dropped; the arguments are pushed last first.
inline std::string Call(const std::string& name, std::vector<int> args = {}) {
    std::string code;
    for (auto it = args.rbegin(); it != args.rend(); ++it) code += PushInt(*it);
    return code + "call.i " + name + " #" + std::to_string(args.size()) + "\npopz.v\n";
}

class GameTraceTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        m_previousClock = Timing_SetFrameClock(&m_clock);
        Trace::Lines().clear();
        Trace::Frame() = "0";
        Event_SetTraceObserver(Trace::Observe);
    }
    void TearDown() override {
        Trace::Frame() = "end";
        RuntimeTest::TearDown();
        Event_SetTraceObserver(nullptr);
        Timing_SetFrameClock(m_previousClock);
    }

    // An event whose code is the text followed by "exit".
    vqgame::ObjectEventSpec Event(int type, int number, const std::string& code) {
        static int serial = 0;
        const int index = m_writer.AddCode("vql_Object_ev_" + std::to_string(++serial), code + "exit\n");
        return {type, number, index};
    }

    // Starts the game made of the objects and rooms (room order: as listed).
    bool Play(const std::vector<std::optional<vqgame::ObjectSpec>>& objects, const std::vector<vqgame::RoomSpec>& rooms) {
        vqgame::AddObjects(m_writer, objects);
        std::vector<std::optional<vqgame::RoomSpec>> slots(rooms.begin(), rooms.end());
        // As a builder writes it: the instances' creation order is their list order.
        for (auto& room : slots)
            if (room->creationOrder.empty())
                for (const vqgame::RoomInstanceSpec& i : room->instances) room->creationOrder.push_back(i.id);
        // New instances are numbered after every id the rooms use.
        m_writer.Header().maxInstanceId = 100100;
        vqgame::AddRoomChunk(m_writer, slots);
        m_writer.Header().rooms.clear();
        for (size_t i = 0; i < rooms.size(); ++i) m_writer.Header().rooms.push_back(static_cast<uint32_t>(i));
        return StartGame(m_writer);
    }

    // Runs frames 1..n after the ones already run.
    void Frames(int n) {
        for (int i = 0; i < n && Run_Running; ++i) {
            Trace::Frame() = std::to_string(++m_frame);
            try {
                iPad_Process();
            } catch (const ProcessExit& e) {
                // A runtime error's display ends a headless process.
                m_exitStatus = e.status;
                return;
            }
        }
    }

    // Takes the runtime down (its events are traced as frame "end") and
    // returns the whole trace.
    std::string Finish() {
        Trace::Frame() = "end";
        if (std::getenv("GAME_TRACE_DUMP")) std::fprintf(stderr, "%s", Trace::Text().c_str());
        if (m_started) Stop();
        return Trace::Text();
    }

    vqgame::GameWriter m_writer;
    StepClock m_clock;
    CFrameClock* m_previousClock = nullptr;
    int m_frame = 0;
};

}  // namespace gametrace
