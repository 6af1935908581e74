// A game that uses time sources, call_later and a looping timeline: the trace
// of the events they raise must match its golden trace line for line.
#include "game_trace.h"

#include "timeline_writer.h"

#include <gtest/gtest.h>

namespace {

using gametrace::Call;
using gametrace::GameTraceTest;
using gametrace::PushInt;
using vqgame::Named;
using vqgame::ObjectSpec;

constexpr int kUser0 = 10;

class Timers : public GameTraceTest {};

// obj_ctrl starts a looping call_later of 2 steps, one of 0.1 s, a game-source
// time source of 3 steps and a looping timeline with moments at 0, 1 and 3; each timer makes an obj_mark, whose creation shows.
TEST_F(Timers, TimeSourcesCallLaterAndALoopingTimeline) {
    const int mark = m_writer.AddCode("vql_Script_scr_mark", Call("instance_create_depth", {0, 0, 0, 1}) + "exit\n");
    m_writer.AddScript("scr_mark", mark);
    // A seconds-based timer of 0.1 s runs on the frames' real time: 33333 us a
    // frame at 30 frames a second, so it is due in the fifth frame.
    const std::string seconds = PushInt(100000) + PushInt(0) + "push.d 0.1\nconv.d.v\ncall.i call_later #3\npopz.v\n";
    const std::string create = seconds + Call("call_later", {2, 1, 100000, 1}) + PushInt(100000) + PushInt(1) +
                               PushInt(3) + PushInt(1) + "call.i time_source_create #4\npop.v.v self.ts\n" +
                               "push.v self.ts\ncall.i time_source_start #1\npopz.v\n" + PushInt(0) +
                               "pop.v.v self.timeline_index\n" + PushInt(1) + "pop.v.v self.timeline_running\n" +
                               PushInt(1) + "pop.v.v self.timeline_loop\n";
    ObjectSpec ctrl = Named("obj_ctrl");
    ctrl.events = {Event(EVENT_CREATE, 0, create), Event(EVENT_OTHER, kUser0, ""), Event(EVENT_OTHER, kUser0 + 1, ""),
                   Event(EVENT_OTHER, kUser0 + 2, "")};
    ObjectSpec marker = Named("obj_mark");
    marker.events = {Event(EVENT_CREATE, 0, "")};
    const int u0 = m_writer.AddCode("vql_Timeline_m0", Call("event_user", {0}) + "exit\n");
    const int u1 = m_writer.AddCode("vql_Timeline_m1", Call("event_user", {1}) + "exit\n");
    const int u2 = m_writer.AddCode("vql_Timeline_m3", Call("event_user", {2}) + "exit\n");
    vqgame::AddTimelines(m_writer, {vqgame::TimelineSpec{"tl_beat", {{0, u0}, {1, u1}, {3, u2}}}});
    vqgame::RoomSpec room;
    room.name = "rm_timers";
    room.instances.push_back({.x = 16, .y = 16, .objectIndex = 0, .id = 100001});
    ASSERT_TRUE(Play({ctrl, marker}, {room})) << ConsoleCapture::All();
    Frames(8);
    const std::string trace = Finish();
    EXPECT_EQ(trace,
              "0 rm_timers obj_ctrl:100001 create\n"
              "1 rm_timers obj_ctrl:100001 user0\n"
              "2 rm_timers obj_ctrl:100001 user1\n"
              "2 rm_timers obj_mark:100101 create\n"
              "3 rm_timers obj_mark:100102 create\n"
              "4 rm_timers obj_ctrl:100001 user2\n"
              "4 rm_timers obj_mark:100103 create\n"
              "5 rm_timers obj_ctrl:100001 user0\n"
              "5 rm_timers obj_mark:100104 create\n"
              "6 rm_timers obj_ctrl:100001 user1\n"
              "6 rm_timers obj_mark:100105 create\n"
              "8 rm_timers obj_ctrl:100001 user2\n"
              "8 rm_timers obj_mark:100106 create\n") << "trace:\n" << trace;
}

}  // namespace

namespace {

// One object runs a timeline whose moment k raises user event k; each case
// gives the moments, the speed and start position, looping, and what runs in
// which frame ("frame:userN").
struct TimelineCase {
    const char* what;
    std::vector<int> moments;
    double speed;
    int start;
    bool loop;
    int moveInFirstMoment;  // -1: none; else the first moment sets the position
    int frames;
    const char* expected;
};

class TimelineRuns : public GameTraceTest, public ::testing::WithParamInterface<TimelineCase> {
protected:
    std::string Run(const TimelineCase& c) {
        std::string create = PushInt(0) + "pop.v.v self.timeline_index\n" + PushInt(1) +
                             "pop.v.v self.timeline_running\n" + PushInt(c.loop ? 1 : 0) +
                             "pop.v.v self.timeline_loop\n" + PushInt(c.start) + "pop.v.v self.timeline_position\n";
        create += "push.d " + std::to_string(c.speed) + "\nconv.d.v\npop.v.v self.timeline_speed\n";
        ObjectSpec ctrl = Named("obj_ctrl");
        ctrl.events = {Event(EVENT_CREATE, 0, create)};
        vqgame::TimelineSpec timeline{"tl", {}};
        for (size_t k = 0; k < c.moments.size(); ++k) {
            std::string code = Call("event_user", {static_cast<int>(k)});
            if (k == 0 && c.moveInFirstMoment >= 0)
                code += PushInt(c.moveInFirstMoment) + "pop.v.v self.timeline_position\n";
            ctrl.events.push_back(Event(EVENT_OTHER, kUser0 + static_cast<int>(k), ""));
            timeline.moments.push_back({c.moments[k], m_writer.AddCode("vql_Timeline_" + std::to_string(k), code + "exit\n")});
        }
        vqgame::AddTimelines(m_writer, {timeline});
        vqgame::RoomSpec room;
        room.name = "rm";
        room.instances.push_back({.x = 0, .y = 0, .objectIndex = 0, .id = 100001});
        if (!Play({ctrl}, {room})) return "did not start: " + ConsoleCapture::All();
        Frames(c.frames);
        std::string out;
        for (const std::string& line : gametrace::Trace::Lines()) {
            const size_t user = line.find(" user");
            if (user == std::string::npos) continue;
            if (!out.empty()) out += " ";
            out += line.substr(0, line.find(' ')) + ":" + line.substr(user + 1);
        }
        Finish();
        return out;
    }
};

const TimelineCase kTimelineCases[] = {
    {"forward one step at a time", {0, 1, 3}, 1, 0, false, -1, 5, "1:user0 2:user1 4:user2"},
    {"several moments in one step", {1, 2, 3}, 2, 0, false, -1, 3, "1:user0 2:user1 2:user2"},
    // Going back, a moment runs when the position leaves it.
    {"backward", {0, 1, 3}, -1, 3, false, -1, 4, "3:user1"},
    {"looping forward", {0, 2}, 1, 0, true, -1, 6, "1:user0 3:user1 4:user0 6:user1"},
    {"a moment moves the position", {0, 5}, 1, 0, false, 4, 4, "1:user0 3:user1"},
    {"speed 0 runs nothing", {0, 1}, 0, 0, false, -1, 3, ""},
};

TEST_P(TimelineRuns, MomentsRunAsThePositionPassesThem) {
    const TimelineCase& c = GetParam();
    EXPECT_EQ(Run(c), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, TimelineRuns, ::testing::ValuesIn(kTimelineCases));

}  // namespace
