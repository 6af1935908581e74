// Room transitions: the first room's start, persistent rooms and instances on
// the move between rooms, the game's restart and a game that stops before its
// first room.
#include "step_fixture.h"

#include "instance/objects.h"
#include "room/room_table.h"
#include "runner/game_state.h"

#include <gtest/gtest.h>

namespace {

using Lines = std::vector<std::string>;

struct RoomPlan {
    bool persistent = false;
    std::vector<vqgame::RoomInstanceSpec> instances;
};

// Objects A, B, C ... (persistent where asked) and rooms rm0, rm1 ... in play order.
vqgame::GameWriter RoomsGame(int objects, const std::vector<int>& persistentObjects,
                             const std::vector<RoomPlan>& rooms) {
    vqgame::GameWriter w;
    std::vector<std::optional<vqgame::ObjectSpec>> slots;
    for (int i = 0; i < objects; ++i) {
        vqgame::ObjectSpec o = vqgame::Named(std::string(1, static_cast<char>('A' + i)));
        o.persistent = std::find(persistentObjects.begin(), persistentObjects.end(), i) != persistentObjects.end();
        slots.push_back(o);
    }
    vqgame::AddObjects(w, slots);
    std::vector<std::optional<vqgame::RoomSpec>> specs;
    for (size_t r = 0; r < rooms.size(); ++r) {
        vqgame::RoomSpec spec;
        spec.name = "rm" + std::to_string(r);
        spec.persistent = rooms[r].persistent;
        spec.instances = rooms[r].instances;
        for (const auto& i : rooms[r].instances) spec.creationOrder.push_back(i.id);
        specs.push_back(spec);
        w.Header().rooms.push_back(static_cast<int32_t>(r));
    }
    vqgame::AddRoomChunk(w, specs);
    return w;
}

class RoomTransitionsTest : public StepGameTest {};

// A room requested by a create event of the first room is entered at once, right
// after the first room's start; a request made while entering it waits for the
// end of the frame.
TEST_F(RoomTransitionsTest, AGotoInTheFirstRoomsCreateEventSwitchesOnce) {
    Begin(RoomsGame(3, {},
                    {{.instances = {{.objectIndex = 0, .id = 100001}}},
                     {.instances = {{.objectIndex = 1, .id = 100002}}},
                     {.instances = {{.objectIndex = 2, .id = 100003}}}}),
          {{0, EVENT_CREATE, 0, [](CInstance*) { Command_GotoRoom(1, 0); }},
           {1, EVENT_CREATE, 0, [](CInstance*) { Command_GotoRoom(2, 0); }},
           {2, EVENT_CREATE, 0},
           {0, EVENT_OTHER, 5},
           {1, EVENT_OTHER, 5},
           {2, EVENT_OTHER, 4}});
    EXPECT_EQ(Trace(), (Lines{"f0 r0 100001 create", "f0 r0 100001 room_end", "f0 r1 100002 create"}));
    EXPECT_EQ(Current_Room, 1);
    EXPECT_EQ(New_Room, 2);
    ASSERT_TRUE(Step());
    EXPECT_EQ(TraceOfFrame(1), (Lines{"f1 r1 100002 room_end", "f1 r2 100003 create", "f1 r2 100003 room_start"}));
    EXPECT_EQ(Current_Room, 2);
    EXPECT_EQ(New_Room, ROOM_NONE);
}

// A persistent room keeps its room object and its instances' state; coming
// back raises Room Start but no create event. While away its instances are out
// of the id map and their object's lists.
TEST_F(RoomTransitionsTest, RevisitingAPersistentRoomRaisesRoomStartOnly) {
    Begin(RoomsGame(2, {},
                    {{.persistent = true, .instances = {{.x = 10, .objectIndex = 0, .id = 100001}}},
                     {.instances = {{.objectIndex = 1, .id = 100002}}}}),
          {{0, EVENT_CREATE, 0},
           {0, EVENT_OTHER, 4},
           {0, EVENT_STEP, 0,
            [](CInstance* self) {
                self->i_x += 5;
                if (Frame() == 1) Command_GotoRoom(1, 0);
            }},
           {1, EVENT_STEP, 0, [](CInstance*) { Command_GotoRoom(0, 0); }}});
    CRoom* kept = Run_Room;
    CInstance* a = CInstance::ms_ID2Instance.Find(100001);
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(Step());
    EXPECT_EQ(Current_Room, 1);
    EXPECT_EQ(CInstance::ms_ID2Instance.Find(100001), nullptr);
    EXPECT_TRUE(g_ObjectHash.Find(0)->m_Instances.empty());
    EXPECT_EQ(Run_Room_List[0], kept);
    ASSERT_TRUE(Step());
    EXPECT_EQ(Current_Room, 0);
    EXPECT_EQ(Run_Room, kept);
    EXPECT_EQ(CInstance::ms_ID2Instance.Find(100001), a);
    EXPECT_FLOAT_EQ(a->i_x, 15.0f);
    EXPECT_EQ(Trace(), (Lines{"f0 r0 100001 create", "f0 r0 100001 room_start", "f1 r0 100001 step",
                              "f2 r1 100002 step", "f2 r0 100001 room_start"}));
    ASSERT_TRUE(Step());
    EXPECT_FLOAT_EQ(a->i_x, 20.0f);
}

// A persistent instance whose id the next room's definition also holds appears
// once: the carried instance keeps its state and gets no second create event.
TEST_F(RoomTransitionsTest, APersistentInstanceWhoseIdIsInTheNextRoomIsNotDoubled) {
    Begin(RoomsGame(2, {0},
                    {{.instances = {{.objectIndex = 0, .id = 100001}}},
                     {.instances = {{.objectIndex = 0, .id = 100001}, {.objectIndex = 1, .id = 100002}}}}),
          {{0, EVENT_CREATE, 0},
           {0, EVENT_OTHER, 4},
           {1, EVENT_CREATE, 0},
           {0, EVENT_STEP, 0,
            [](CInstance* self) {
                if (Current_Room != 0) return;
                self->i_x = 77;
                Command_GotoRoom(1, 0);
            }}});
    CInstance* p = CInstance::ms_ID2Instance.Find(100001);
    ASSERT_TRUE(Step());
    EXPECT_EQ(TraceOfFrame(1), (Lines{"f1 r0 100001 step", "f1 r1 100002 create", "f1 r1 100001 room_start"}));
    EXPECT_EQ(CountOnActiveList(Run_Room, 100001), 1);
    CInstance* carried = CInstance::ms_ID2Instance.Find(100001);
    ASSERT_NE(carried, nullptr);
    EXPECT_EQ(carried, p);
    EXPECT_FLOAT_EQ(carried->i_x, 77.0f);
    EXPECT_EQ(g_ObjectHash.Find(0)->m_Instances.size(), 1u);
}

// A deactivated persistent instance stays behind (and goes with its room).
TEST_F(RoomTransitionsTest, DeactivatedPersistentInstancesAreNotCarried) {
    Begin(RoomsGame(2, {0},
                    {{.instances = {{.objectIndex = 0, .id = 100001}, {.objectIndex = 1, .id = 100002}}},
                     {.instances = {}}}),
          {{1, EVENT_STEP, 0,
            [](CInstance*) {
                CInstance::ms_ID2Instance.Find(100001)->Deactivate();
                Command_GotoRoom(1, 0);
            }},
           {0, EVENT_OTHER, 4}});
    ASSERT_TRUE(Step());
    EXPECT_EQ(Current_Room, 1);
    EXPECT_EQ(Run_Room->m_Active.m_Count, 0);
    EXPECT_EQ(Run_Room->m_Deactive.m_Count, 0);
    EXPECT_EQ(CInstance::ms_ID2Instance.Find(100001), nullptr);
    EXPECT_EQ(persnumb, 0);
    EXPECT_EQ(TraceOfFrame(1), (Lines{"f1 r0 100002 step"}));  // no room start in the next room
}

// game_restart: Room End and Game End, the persistent instance's clean-up, the
// room's instances go; then the first room again with its create events, Game
// Start and Room Start.
TEST_F(RoomTransitionsTest, GameRestartRunsTheEndAndStartEventsInOrder) {
    std::vector<EventSpec> events;
    for (int object : {0, 1}) {
        for (int type : {EVENT_CREATE, EVENT_CLEANUP}) events.push_back({object, type, 0});
        for (int other : {2, 3, 4, 5}) events.push_back({object, EVENT_OTHER, other});
    }
    events.push_back({0, EVENT_STEP, 0, [](CInstance*) {
                          if (Frame() == 1) New_Room = ROOM_RESTARTGAME;
                      }});
    Begin(RoomsGame(2, {1}, {{.instances = {{.objectIndex = 0, .id = 100001}, {.objectIndex = 1, .id = 100002}}}}),
          events);
    EXPECT_EQ(Trace(), (Lines{"f0 r0 100001 create", "f0 r0 100002 create", "f0 r0 100001 game_start",
                              "f0 r0 100002 game_start", "f0 r0 100001 room_start", "f0 r0 100002 room_start"}));
    CRoom* before = Run_Room;
    ASSERT_TRUE(Step());
    EXPECT_EQ(TraceOfFrame(1),
              (Lines{"f1 r0 100001 step", "f1 r0 100001 room_end", "f1 r0 100002 room_end", "f1 r0 100001 game_end",
                     "f1 r0 100002 game_end", "f1 r0 100002 cleanup", "f1 r0 100001 cleanup",
                     "f1 r0 100001 create", "f1 r0 100002 create", "f1 r0 100001 game_start",
                     "f1 r0 100002 game_start", "f1 r0 100001 room_start", "f1 r0 100002 room_start"}));
    EXPECT_NE(Run_Room, nullptr);
    EXPECT_NE(Run_Room, before);
    EXPECT_EQ(CountOnActiveList(Run_Room, 100002), 1);
    EXPECT_TRUE(Run_Running);
}

// A fatal error before the first room (-400) enters no room and stops the runner.
TEST_F(RoomTransitionsTest, AStopPendingAtGameStartEntersNoRoom) {
    Begin(RoomsGame(1, {}, {{.instances = {{.objectIndex = 0, .id = 100001}}}}), {{0, EVENT_CREATE, 0}},
          /*abortFirst=*/true);
    EXPECT_TRUE(Trace().empty());
    EXPECT_EQ(Run_Room, nullptr);
    EXPECT_FALSE(Run_Running);
    EXPECT_TRUE(ConsoleCapture::Has("Game ended before loading first room"));
    EXPECT_TRUE(DoAStep_CheckRoomChange());  // the frame's check stops the runner too
}

// A run that never ended its game left its running room behind, past the rooms
// of the game started next. The start deletes that room; when the new game stops
// before its first room, nothing may still take the deleted room for the running one.
TEST_F(RoomTransitionsTest, AStartThatStopsBeforeItsFirstRoomKeepsNoDeletedRoomRunning) {
    Run_Room_List.assign(3, nullptr);
    Run_Room_List[2] = new CRoom();
    Run_Room_Set(Run_Room_List[2]);
    New_Room = ROOM_ABORTGAME;
    StartGame(RoomsGame(1, {}, {{.instances = {{.objectIndex = 0, .id = 100001}}}}));
    EXPECT_TRUE(ConsoleCapture::Has("Game ended before loading first room"));
    EXPECT_EQ(Run_Room, nullptr);
    EXPECT_EQ(Run_Room_List.size(), 1u);
}

}  // namespace
