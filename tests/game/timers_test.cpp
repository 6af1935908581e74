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

// obj_ctrl starts a looping call_later of 2 steps, a game-source time source of
// 3 steps and a looping timeline with moments at 0, 1 and 3; each timer makes an obj_mark, whose creation shows.
TEST_F(Timers, TimeSourcesCallLaterAndALoopingTimeline) {
    const int mark = m_writer.AddCode("vql_Script_scr_mark", Call("instance_create_depth", {0, 0, 0, 1}) + "exit\n");
    m_writer.AddScript("scr_mark", mark);
    const std::string create = Call("call_later", {2, 1, 100000, 1}) + PushInt(100000) + PushInt(1) +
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
              "6 rm_timers obj_ctrl:100001 user1\n"
              "6 rm_timers obj_mark:100104 create\n"
              "8 rm_timers obj_ctrl:100001 user2\n"
              "8 rm_timers obj_mark:100105 create\n") << "trace:\n" << trace;
}

}  // namespace
