// The game step: the order of the event phases, the creation counter's rule for
// instances made during a pass, alarms, the end of the step on a room change and
// image animation.
#include "sprite_writer.h"
#include "step_fixture.h"

#include "room/room_table.h"
#include "runner/game_state.h"

#include <gtest/gtest.h>

namespace {

using Lines = std::vector<std::string>;

// One room (slot 0, first in play order) with the given instances, the objects
// named A, B, C ... in slots 0, 1, 2 ...
vqgame::GameWriter OneRoomGame(int objects, const std::vector<vqgame::RoomInstanceSpec>& instances,
                               int sprite = -1) {
    vqgame::GameWriter w;
    w.Header().rooms = {0};
    std::vector<std::optional<vqgame::ObjectSpec>> slots;
    for (int i = 0; i < objects; ++i) {
        vqgame::ObjectSpec o = vqgame::Named(std::string(1, static_cast<char>('A' + i)));
        o.sprite = sprite;
        slots.push_back(o);
    }
    vqgame::AddObjects(w, slots);
    vqgame::RoomSpec room;
    room.name = "rm_only";
    room.instances = instances;
    for (const auto& i : instances) room.creationOrder.push_back(i.id);
    vqgame::AddRoomChunk(w, {room});
    return w;
}

class GameStepTest : public StepGameTest {};

TEST_F(GameStepTest, AnAlarmOfOneFiresNextStepAndAnAlarmOfZeroNever) {
    Begin(OneRoomGame(1, {{.objectIndex = 0, .id = 100001}}),
          {{0, EVENT_CREATE, 0,
            [](CInstance* self) {
                self->SetTimer(0, 0);
                self->SetTimer(1, 1);
                self->SetTimer(2, 2);
            }},
           {0, EVENT_ALARM, 0},
           {0, EVENT_ALARM, 1},
           {0, EVENT_ALARM, 2}});
    EXPECT_EQ(Trace(), (Lines{"f0 r0 100001 create"}));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(Step());
    EXPECT_EQ(Trace(), (Lines{"f0 r0 100001 create", "f1 r0 100001 alarm1", "f2 r0 100001 alarm2"}));
    CInstance* a = CInstance::ms_ID2Instance.Find(100001);
    ASSERT_NE(a, nullptr);
    for (int n = 0; n < 3; ++n) EXPECT_EQ(a->GetTimer(n), -1) << n;
}

// An instance made in the step pass of its own object is skipped by that pass,
// but the end-step pass of the same step reaches it.
TEST_F(GameStepTest, AnInstanceCreatedInAStepEventGetsEndStepButNoStepThatStep) {
    static int32_t s_made;
    s_made = -1;
    Begin(OneRoomGame(1, {{.objectIndex = 0, .id = 100001}}),
          {{0, EVENT_CREATE, 0},
           {0, EVENT_STEP, 0,
            [](CInstance*) {
                if (s_made != -1) return;
                CInstance* made = Instance_CreateWithEvents(Run_Room, 10, 20, 0);
                ASSERT_NE(made, nullptr);
                s_made = made->m_ID;
            }},
           {0, EVENT_STEP, 2}});
    ASSERT_TRUE(Step());
    ASSERT_TRUE(Step());
    const std::string made = std::to_string(s_made);
    EXPECT_EQ(TraceOfFrame(1), (Lines{"f1 r0 100001 step", "f1 r0 " + made + " create", "f1 r0 100001 end_step",
                                      "f1 r0 " + made + " end_step"}));
    EXPECT_EQ(TraceOfFrame(2), (Lines{"f2 r0 100001 step", "f2 r0 " + made + " step", "f2 r0 100001 end_step",
                                      "f2 r0 " + made + " end_step"}));
}

// An instance made in one object's step event joins the list of an object whose
// turn in the same pass comes later: that object's walk skips it (it was made
// after the pass took the creation counter), and the next frame reaches it. The
// instance an earlier frame made is reached as usual.
TEST_F(GameStepTest, AnInstanceMadeForALaterObjectOfThePassIsSkippedByIt) {
    static int32_t s_made[2];
    static int s_frame;
    s_made[0] = s_made[1] = -1;
    s_frame = 0;
    Begin(OneRoomGame(2, {{.objectIndex = 0, .id = 100001}, {.objectIndex = 1, .id = 100002}}),
          {{0, EVENT_STEP, 0,
            [](CInstance*) {
                if (s_frame >= 2 || s_made[s_frame] != -1) return;
                CInstance* made = Instance_CreateWithEvents(Run_Room, 10, 20, 1);
                ASSERT_NE(made, nullptr);
                s_made[s_frame] = made->m_ID;
            }},
           {1, EVENT_STEP, 0}});
    s_frame = 0;
    ASSERT_TRUE(Step());
    s_frame = 1;
    ASSERT_TRUE(Step());
    const std::string first = std::to_string(s_made[0]);
    const std::string second = std::to_string(s_made[1]);
    EXPECT_EQ(TraceOfFrame(1), (Lines{"f1 r0 100001 step", "f1 r0 100002 step"}));
    EXPECT_EQ(TraceOfFrame(2), (Lines{"f2 r0 100001 step", "f2 r0 100002 step", "f2 r0 " + first + " step"}));
}

// A pass started from an event of another pass walks its own copy of the
// lists: the outer step pass still reaches every instance after the nested end
// step pass walked another object's list of the same length, and the next
// frame's passes do too.
TEST_F(GameStepTest, APassStartedInsideAnotherLeavesTheOuterPassItsList) {
    static bool s_nested;
    s_nested = false;
    Begin(OneRoomGame(2, {{.objectIndex = 0, .id = 100001},
                          {.objectIndex = 0, .id = 100002},
                          {.objectIndex = 0, .id = 100003},
                          {.objectIndex = 1, .id = 100004},
                          {.objectIndex = 1, .id = 100005},
                          {.objectIndex = 1, .id = 100006}}),
          {{0, EVENT_STEP, 0,
            [](CInstance*) {
                if (s_nested) return;
                s_nested = true;
                HandleStep(2);
            }},
           {1, EVENT_STEP, 2}});
    ASSERT_TRUE(Step());
    ASSERT_TRUE(Step());
    EXPECT_EQ(TraceOfFrame(1),
              (Lines{"f1 r0 100001 step", "f1 r0 100004 end_step", "f1 r0 100005 end_step", "f1 r0 100006 end_step",
                     "f1 r0 100002 step", "f1 r0 100003 step", "f1 r0 100004 end_step", "f1 r0 100005 end_step",
                     "f1 r0 100006 end_step"}));
    EXPECT_EQ(TraceOfFrame(2), (Lines{"f2 r0 100001 step", "f2 r0 100002 step", "f2 r0 100003 step",
                                      "f2 r0 100004 end_step", "f2 r0 100005 end_step", "f2 r0 100006 end_step"}));
}

// A room change requested in begin step ends the step there: no alarm, step,
// end step or drawing in that frame; the room changes at the end of the frame.
TEST_F(GameStepTest, ARoomGotoInBeginStepStopsTheStep) {
    vqgame::GameWriter w;
    w.Header().rooms = {0, 1};
    vqgame::AddObjects(w, {vqgame::Named("A"), vqgame::Named("B")});
    vqgame::RoomSpec first;
    first.name = "rm_first";
    first.instances = {{.objectIndex = 0, .id = 100001}};
    first.creationOrder = {100001};
    vqgame::RoomSpec second;
    second.name = "rm_second";
    second.instances = {{.objectIndex = 1, .id = 100002}};
    vqgame::AddRoomChunk(w, {first, second});
    Begin(w, {{0, EVENT_CREATE, 0, [](CInstance* self) { self->SetTimer(0, 1); }},
              {0, EVENT_STEP, 1, [](CInstance*) { Command_GotoRoom(1, 0); }},
              {0, EVENT_ALARM, 0},
              {0, EVENT_STEP, 0},
              {0, EVENT_STEP, 2},
              {0, EVENT_OTHER, 5},
              {1, EVENT_CREATE, 0},
              {1, EVENT_OTHER, 4}});
    const int32_t cursor = Cursor_Subimage;
    ASSERT_TRUE(Step());
    EXPECT_EQ(TraceOfFrame(1), (Lines{"f1 r0 100001 begin_step", "f1 r0 100001 room_end", "f1 r1 100002 create",
                                      "f1 r1 100002 room_start"}));
    EXPECT_EQ(Cursor_Subimage, cursor);  // the draw phase did not run
    EXPECT_EQ(Current_Room, 1);
    EXPECT_EQ(New_Room, ROOM_NONE);
    ASSERT_TRUE(Step());
    EXPECT_EQ(Cursor_Subimage, cursor + 1);
}

// Image speed 0.5 on four frames reaches 4.0 after eight steps: the index wraps
// to 0 and Animation End is raised once. An instance without a sprite has an
// image count of 0, so every step wraps and raises it.
TEST_F(GameStepTest, AnimationWrapsOnceAndRaisesAnimationEnd) {
    struct Case {
        int sprite;
        float speed;
        int frames;
        float indexAfter;
        float pendingAfter;
        Lines trace;
    };
    const Case cases[] = {
        {0, 0.5f, 8, 0.0f, 4.0f, {"f8 r0 100001 animation_end"}},
        {0, 0.5f, 7, 3.5f, 0.0f, {}},
        {-1, 1.0f, 3, 3.0f, 0.0f,
         {"f1 r0 100001 animation_end", "f2 r0 100001 animation_end", "f3 r0 100001 animation_end"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sprite " << c.sprite << " frames " << c.frames);
        // A 4-frame sprite of the game file that plays one frame per game frame.
        vqgame::GameWriter w = OneRoomGame(1, {{.objectIndex = 0, .id = 100001, .imageSpeed = c.speed}}, c.sprite);
        vqgame::SpriteSpec four = vqgame::SpriteNamed("spr_four", 8, 8);
        four.version = 1;
        four.playbackSpeed = 1;
        four.speedType = 1;
        four.frames = {-1, -1, -1, -1};
        vqgame::AddSprites(w, {four});
        Begin(w, {{0, EVENT_OTHER, 7}});
        CInstance* a = CInstance::ms_ID2Instance.Find(100001);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->GetImageNumber(), c.sprite == 0 ? 4 : 0);
        Frame() = 0;
        Trace().clear();
        for (int i = 0; i < c.frames; ++i) ASSERT_TRUE(Step());
        EXPECT_EQ(Trace(), c.trace);
        EXPECT_FLOAT_EQ(a->i_imageindex, c.indexAfter);
        EXPECT_FLOAT_EQ(a->i_imageindexPending, c.pendingAfter);
        Stop();
        Event_ClearHandlers();
    }
}

// A step function replaces the step and is handed the parts.
TEST_F(GameStepTest, AnInstalledStepFunctionRunsInPlaceOfTheStep) {
    Begin(OneRoomGame(1, {{.objectIndex = 0, .id = 100001}}), {{0, EVENT_STEP, 0}});
    static int s_calls;
    s_calls = 0;
    SetStepFunction([](DefaultSteps& steps) {
        ++s_calls;
        EXPECT_EQ(&steps, &GetDefaultSteps());
        steps.Update();
        steps.Update();  // a resimulation runs the update twice
    });
    ASSERT_TRUE(Step());
    SetStepFunction(nullptr);
    EXPECT_EQ(s_calls, 1);
    EXPECT_EQ(TraceOfFrame(1), (Lines{"f1 r0 100001 step", "f1 r0 100001 step"}));
    ASSERT_TRUE(Step());
    EXPECT_EQ(TraceOfFrame(2), (Lines{"f2 r0 100001 step"}));
}

}  // namespace
