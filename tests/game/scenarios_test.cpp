// Whole games run headless for a number of frames; each scenario's event trace
// ("frame room instance event", one line per event run) must match its golden
// trace line for line.
#include "game_trace.h"

#include "vm/exceptions.h"
#include "sprite_writer.h"
#include "texture_writer.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace {

using gametrace::Call;
using gametrace::GameTraceTest;
using gametrace::SetAlarm;
using vqgame::Named;
using vqgame::ObjectSpec;
using vqgame::RoomSpec;

constexpr int kOtherGameStart = 2, kOtherGameEnd = 3, kOtherRoomStart = 4, kOtherRoomEnd = 5;
constexpr int kUser0 = 10;

RoomSpec Room(const std::string& name, std::vector<std::pair<int, int>> instances, bool persistent = false) {
    RoomSpec r;
    r.name = name;
    r.persistent = persistent;
    for (auto [object, id] : instances) r.instances.push_back({.x = 16, .y = 16, .objectIndex = object, .id = id});
    return r;
}

class Scenario : public GameTraceTest {
protected:
    // An object whose listed events do nothing but show up in the trace.
    ObjectSpec Quiet(const std::string& name, std::vector<std::pair<int, int>> events) {
        ObjectSpec o = Named(name);
        for (auto [type, number] : events) o.events.push_back(Event(type, number, ""));
        return o;
    }
    void Expect(const std::string& golden) {
        const std::string trace = Finish();
        EXPECT_EQ(trace, golden) << "trace:\n" << trace;
    }
};

// One room: create, the three steps, an alarm that raises a user event and
// destroys its instance, a walker that keeps stepping, and game/room events.
TEST_F(Scenario, OneRoomStepsAlarmUserEventDestroy) {
    ObjectSpec ctrl = Named("obj_ctrl");
    ctrl.events = {Event(EVENT_CREATE, 0, SetAlarm(0, 2)),
                   Event(EVENT_ALARM, 0, Call("event_user", {0}) + Call("instance_destroy")),
                   Event(EVENT_STEP, 1, ""), Event(EVENT_STEP, 0, ""), Event(EVENT_STEP, 2, ""),
                   Event(EVENT_OTHER, kUser0, ""), Event(EVENT_DESTROY, 0, ""), Event(EVENT_CLEANUP, 0, ""),
                   Event(EVENT_OTHER, kOtherGameStart, ""), Event(EVENT_OTHER, kOtherRoomStart, ""),
                   Event(EVENT_OTHER, kOtherRoomEnd, "")};
    ObjectSpec walker = Quiet("obj_walker", {{EVENT_STEP, 0}, {EVENT_OTHER, kOtherRoomEnd}, {EVENT_OTHER, kOtherGameEnd}});
    ASSERT_TRUE(Play({ctrl, walker}, {Room("rm_one", {{0, 100001}, {1, 100002}})})) << ConsoleCapture::All();
    Frames(3);
    Expect(
        "0 rm_one obj_ctrl:100001 create\n"
        "0 rm_one obj_ctrl:100001 game_start\n"
        "0 rm_one obj_ctrl:100001 room_start\n"
        "1 rm_one obj_ctrl:100001 step_begin\n"
        "1 rm_one obj_ctrl:100001 step\n"
        "1 rm_one obj_walker:100002 step\n"
        "1 rm_one obj_ctrl:100001 step_end\n"
        "2 rm_one obj_ctrl:100001 step_begin\n"
        "2 rm_one obj_ctrl:100001 alarm0\n"
        "2 rm_one obj_ctrl:100001 user0\n"
        "2 rm_one obj_ctrl:100001 destroy\n"
        "2 rm_one obj_ctrl:100001 clean_up\n"
        "2 rm_one obj_walker:100002 step\n"
        "3 rm_one obj_walker:100002 step\n"
        "end rm_one obj_walker:100002 room_end\n"
        "end rm_one obj_walker:100002 game_end\n");
}

// An instance created in another's step event gets no step in that pass but
// does get the end step of the same frame.
TEST_F(Scenario, InstanceCreatedInStepSkipsThatStepButGetsEndStep) {
    ObjectSpec spawner = Named("obj_spawner");
    spawner.events = {Event(EVENT_STEP, 0, Call("instance_create_depth", {0, 0, 0, 1}))};
    ObjectSpec child = Quiet("obj_child", {{EVENT_CREATE, 0}, {EVENT_STEP, 0}, {EVENT_STEP, 2}});
    ASSERT_TRUE(Play({spawner, child}, {Room("rm_nursery", {{0, 100001}})})) << ConsoleCapture::All();
    Frames(2);
    Expect(
        "1 rm_nursery obj_spawner:100001 step\n"
        "1 rm_nursery obj_child:100101 create\n"
        "1 rm_nursery obj_child:100101 step_end\n"
        "2 rm_nursery obj_spawner:100001 step\n"
        "2 rm_nursery obj_child:100102 create\n"
        "2 rm_nursery obj_child:100101 step\n"
        "2 rm_nursery obj_child:100101 step_end\n"
        "2 rm_nursery obj_child:100102 step_end\n");
}

// room_goto, room_goto_previous and room_restart, each from an alarm: the room
// is left (room end) and the next one entered (create, room start) at the end
// of the frame.
TEST_F(Scenario, RoomGotoPreviousAndRestart) {
    auto mover = [&](const std::string& name, const std::string& leave) {
        ObjectSpec o = Named(name);
        o.events = {Event(EVENT_CREATE, 0, SetAlarm(0, 1)), Event(EVENT_ALARM, 0, leave),
                    Event(EVENT_OTHER, kOtherRoomStart, ""), Event(EVENT_OTHER, kOtherRoomEnd, "")};
        return o;
    };
    ObjectSpec a = mover("obj_a", Call("room_goto", {2}));
    ObjectSpec b = mover("obj_b", Call("room_restart"));
    ObjectSpec c = mover("obj_c", Call("room_goto_previous"));
    ASSERT_TRUE(Play({a, b, c}, {Room("rm_a", {{0, 100001}}), Room("rm_b", {{1, 100002}}),
                                 Room("rm_c", {{2, 100003}})}))
        << ConsoleCapture::All();
    Frames(4);
    Expect(
        "0 rm_a obj_a:100001 create\n"
        "0 rm_a obj_a:100001 room_start\n"
        "1 rm_a obj_a:100001 alarm0\n"
        "1 rm_a obj_a:100001 room_end\n"
        "1 rm_c obj_c:100003 create\n"
        "1 rm_c obj_c:100003 room_start\n"
        "2 rm_c obj_c:100003 alarm0\n"
        "2 rm_c obj_c:100003 room_end\n"
        "2 rm_b obj_b:100002 create\n"
        "2 rm_b obj_b:100002 room_start\n"
        "3 rm_b obj_b:100002 alarm0\n"
        "3 rm_b obj_b:100002 room_end\n"
        "3 rm_b obj_b:100002 create\n"
        "3 rm_b obj_b:100002 room_start\n"
        "4 rm_b obj_b:100002 alarm0\n"
        "4 rm_b obj_b:100002 room_end\n"
        "4 rm_b obj_b:100002 create\n"
        "4 rm_b obj_b:100002 room_start\n"
        "end rm_b obj_b:100002 room_end\n");
}

// room_goto_next with a persistent instance and a persistent room: the
// instance travels without a second create event; revisiting the kept room
// raises room start but no create events.
TEST_F(Scenario, PersistentRoomAndPersistentInstance) {
    ObjectSpec keeper = Quiet("obj_keeper", {{EVENT_CREATE, 0},
                                             {EVENT_OTHER, kOtherRoomStart},
                                             {EVENT_OTHER, kOtherRoomEnd},
                                             {EVENT_OTHER, kOtherGameEnd}});
    keeper.persistent = true;
    ObjectSpec local = Named("obj_local");
    local.events = {Event(EVENT_CREATE, 0, SetAlarm(0, 1)), Event(EVENT_ALARM, 0, Call("room_goto_next")),
                    Event(EVENT_OTHER, kOtherRoomStart, ""), Event(EVENT_OTHER, kOtherRoomEnd, "")};
    ObjectSpec guest = Named("obj_guest");
    guest.events = {Event(EVENT_CREATE, 0, SetAlarm(0, 1)), Event(EVENT_ALARM, 0, Call("room_goto", {0})),
                    Event(EVENT_OTHER, kOtherRoomStart, ""), Event(EVENT_OTHER, kOtherRoomEnd, "")};
    ASSERT_TRUE(Play({keeper, local, guest},
                     {Room("rm_home", {{0, 100001}, {1, 100002}}, true), Room("rm_away", {{2, 100003}})}))
        << ConsoleCapture::All();
    Frames(3);
    Expect(
        "0 rm_home obj_keeper:100001 create\n"
        "0 rm_home obj_local:100002 create\n"
        "0 rm_home obj_keeper:100001 room_start\n"
        "0 rm_home obj_local:100002 room_start\n"
        "1 rm_home obj_local:100002 alarm0\n"
        "1 rm_home obj_keeper:100001 room_end\n"
        "1 rm_home obj_local:100002 room_end\n"
        "1 rm_away obj_guest:100003 create\n"
        "1 rm_away obj_keeper:100001 room_start\n"
        "1 rm_away obj_guest:100003 room_start\n"
        "2 rm_away obj_guest:100003 alarm0\n"
        "2 rm_away obj_keeper:100001 room_end\n"
        "2 rm_away obj_guest:100003 room_end\n"
        "2 rm_home obj_keeper:100001 room_start\n"
        "2 rm_home obj_local:100002 room_start\n"
        "end rm_home obj_keeper:100001 room_end\n"
        "end rm_home obj_local:100002 room_end\n"
        "end rm_home obj_keeper:100001 game_end\n");
}

// game_restart: room end and game end in the room it is called from (the
// persistent instance included), then the game starts over in the first room.
TEST_F(Scenario, GameRestart) {
    ObjectSpec boot = Named("obj_boot");
    boot.events = {Event(EVENT_CREATE, 0, SetAlarm(0, 1)), Event(EVENT_ALARM, 0, Call("room_goto_next")),
                   Event(EVENT_OTHER, kOtherGameStart, ""), Event(EVENT_OTHER, kOtherRoomStart, ""),
                   Event(EVENT_OTHER, kOtherRoomEnd, ""), Event(EVENT_OTHER, kOtherGameEnd, "")};
    ObjectSpec second = Named("obj_second");
    second.events = {Event(EVENT_CREATE, 0, SetAlarm(0, 1)), Event(EVENT_ALARM, 0, Call("game_restart")),
                     Event(EVENT_OTHER, kOtherRoomStart, ""), Event(EVENT_OTHER, kOtherRoomEnd, ""),
                     Event(EVENT_OTHER, kOtherGameEnd, "")};
    ObjectSpec pers = Quiet("obj_pers", {{EVENT_CREATE, 0},
                                         {EVENT_OTHER, kOtherRoomStart},
                                         {EVENT_OTHER, kOtherRoomEnd},
                                         {EVENT_OTHER, kOtherGameEnd}});
    pers.persistent = true;
    ASSERT_TRUE(Play({boot, second, pers}, {Room("rm_start", {{0, 100001}, {2, 100003}}), Room("rm_next", {{1, 100002}})}))
        << ConsoleCapture::All();
    Frames(2);
    Expect(
        "0 rm_start obj_boot:100001 create\n"
        "0 rm_start obj_pers:100003 create\n"
        "0 rm_start obj_boot:100001 game_start\n"
        "0 rm_start obj_boot:100001 room_start\n"
        "0 rm_start obj_pers:100003 room_start\n"
        "1 rm_start obj_boot:100001 alarm0\n"
        "1 rm_start obj_boot:100001 room_end\n"
        "1 rm_start obj_pers:100003 room_end\n"
        "1 rm_next obj_second:100002 create\n"
        "1 rm_next obj_pers:100003 room_start\n"
        "1 rm_next obj_second:100002 room_start\n"
        "2 rm_next obj_second:100002 alarm0\n"
        "2 rm_next obj_pers:100003 room_end\n"
        "2 rm_next obj_second:100002 room_end\n"
        "2 rm_next obj_pers:100003 game_end\n"
        "2 rm_next obj_second:100002 game_end\n"
        "2 rm_start obj_boot:100001 create\n"
        "2 rm_start obj_pers:100003 create\n"
        "2 rm_start obj_boot:100001 game_start\n"
        "2 rm_start obj_boot:100001 room_start\n"
        "2 rm_start obj_pers:100003 room_start\n"
        "end rm_start obj_boot:100001 room_end\n"
        "end rm_start obj_pers:100003 room_end\n"
        "end rm_start obj_boot:100001 game_end\n"
        "end rm_start obj_pers:100003 game_end\n");
}

// An invalid room request stops the runner at the end of the frame.
TEST_F(Scenario, NextRoomAfterTheLastStopsTheRunner) {
    ObjectSpec last = Named("obj_last");
    last.events = {Event(EVENT_CREATE, 0, SetAlarm(0, 2)), Event(EVENT_ALARM, 0, Call("room_goto_next")),
                   Event(EVENT_STEP, 0, "")};
    ASSERT_TRUE(Play({last}, {Room("rm_only", {{0, 100001}})})) << ConsoleCapture::All();
    Frames(1);
    EXPECT_TRUE(Run_Running);
    Frames(5);
    EXPECT_TRUE(!Run_Running || m_exitStatus >= 0);
    EXPECT_TRUE(ConsoleCapture::Has("Moving to next room after the last room.")) << ConsoleCapture::All();
    EXPECT_EQ(New_Room, ROOM_ABORTGAME);
    Expect("0 rm_only obj_last:100001 create\n"
           "1 rm_only obj_last:100001 step\n"
           "2 rm_only obj_last:100001 alarm0\n");
}

// game_end prints its marker with the return code, finishes the frame it was
// called in and then ends the game: room end and game end run as the runner
// stops, and a second call runs no game-end scripts again.
TEST_F(Scenario, GameEndEndsTheGameAtTheEndOfTheFrame) {
    ObjectSpec quitter = Named("obj_quitter");
    quitter.events = {Event(EVENT_CREATE, 0, SetAlarm(0, 1)), Event(EVENT_ALARM, 0, Call("game_end", {3})),
                      Event(EVENT_STEP, 2, ""), Event(EVENT_OTHER, kOtherRoomEnd, ""),
                      Event(EVENT_OTHER, kOtherGameEnd, "")};
    ASSERT_TRUE(Play({quitter}, {Room("rm_only", {{0, 100001}})})) << ConsoleCapture::All();
    Frames(1);
    EXPECT_TRUE(ConsoleCapture::Has("###game_end###3"));
    EXPECT_EQ(g_ReturnCode, 3);
    EXPECT_FALSE(Run_Running);
    Expect("0 rm_only obj_quitter:100001 create\n"
           "1 rm_only obj_quitter:100001 alarm0\n"
           "end rm_only obj_quitter:100001 room_end\n"
           "end rm_only obj_quitter:100001 game_end\n");
}

// A mover running into a solid wall: from the step where their boxes first
// overlap, each collision pass raises the mover's event and then the wall's,
// once per pair, with the mover already back at its previous position.
TEST_F(Scenario, CollisionEventsOncePerPairWithTheSolidRule) {
    vqgame::TexturePageSpec page;
    page.data = vqgame::EncodeQOI(std::vector<uint8_t>(16 * 16 * 4, 0xFF), 16, 16);
    vqgame::AddTexturePages(m_writer, {page}, {{0, 0, 16, 16, 0, 0, 16, 16, 16, 16, 0}});
    vqgame::SpriteSpec box = vqgame::SpriteNamed("spr_box", 16, 16);
    box.version = 2;
    box.bboxRight = box.bboxBottom = 15;
    box.collisionKind = 0;
    box.frames = {0};
    vqgame::AddSprites(m_writer, {box});
    ObjectSpec mover = Named("obj_mover");
    mover.sprite = 0;
    const std::string sayX = "push.v self.x\ncall.i show_debug_message #1\npopz.v\n";
    mover.events = {Event(EVENT_CREATE, 0, gametrace::PushInt(4) + "pop.v.v self.hspeed\n"), Event(EVENT_COLLISION, 1, sayX)};
    ObjectSpec wall = Named("obj_wall");
    wall.sprite = 0;
    wall.solid = true;
    wall.events = {Event(EVENT_COLLISION, 0, "")};
    RoomSpec room;
    room.name = "rm_walls";
    room.instances = {{.x = 0, .y = 16, .objectIndex = 0, .id = 100001}, {.x = 20, .y = 16, .objectIndex = 1, .id = 100002}};
    ASSERT_TRUE(Play({mover, wall}, {room})) << ConsoleCapture::All();
    Frames(3);
    CInstance* m = CInstance::ms_ID2Instance.Find(100001);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->i_x, 4);  // moved to 8 in each step and put back
    const std::vector<std::string> lines = ConsoleCapture::Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "4"), 2) << ConsoleCapture::All();
    Expect("0 rm_walls obj_mover:100001 create\n"
           "2 rm_walls obj_mover:100001 collision1\n"
           "2 rm_walls obj_wall:100002 collision0\n"
           "3 rm_walls obj_mover:100001 collision1\n"
           "3 rm_walls obj_wall:100002 collision0\n");
}

}  // namespace

// The draw events of a frame in their order: pre-draw, then for the room
// draw begin, draw and draw end, post-draw, and the GUI pass (GUI begin, GUI,
// GUI end); each pass walks the layers from the deepest, so the instance on the
// deeper layer comes first every time.
TEST_F(Scenario, DrawEventsRunPassByPassDeepestLayerFirst) {
    const std::vector<std::pair<int, int>> draws = {{EVENT_DRAW, 0},  {EVENT_DRAW, 64}, {EVENT_DRAW, 72}, {EVENT_DRAW, 73},
                                                    {EVENT_DRAW, 74}, {EVENT_DRAW, 75}, {EVENT_DRAW, 76}, {EVENT_DRAW, 77}};
    ObjectSpec front = Quiet("obj_front", draws);
    front.depth = -100;
    ObjectSpec back = Quiet("obj_back", draws);
    back.depth = 100;
    ASSERT_TRUE(Play({front, back}, {Room("rm_draw", {{0, 100001}, {1, 100002}})})) << ConsoleCapture::All();
    Frames(1);
    Expect(
        "1 rm_draw obj_back:100002 pre_draw\n"
        "1 rm_draw obj_front:100001 pre_draw\n"
        "1 rm_draw obj_back:100002 draw_begin\n"
        "1 rm_draw obj_front:100001 draw_begin\n"
        "1 rm_draw obj_back:100002 draw\n"
        "1 rm_draw obj_front:100001 draw\n"
        "1 rm_draw obj_back:100002 draw_end\n"
        "1 rm_draw obj_front:100001 draw_end\n"
        "1 rm_draw obj_back:100002 post_draw\n"
        "1 rm_draw obj_front:100001 post_draw\n"
        "1 rm_draw obj_back:100002 draw_gui_begin\n"
        "1 rm_draw obj_front:100001 draw_gui_begin\n"
        "1 rm_draw obj_back:100002 draw_gui\n"
        "1 rm_draw obj_front:100001 draw_gui\n"
        "1 rm_draw obj_back:100002 draw_gui_end\n"
        "1 rm_draw obj_front:100001 draw_gui_end\n");
}
