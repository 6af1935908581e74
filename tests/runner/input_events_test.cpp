// Keyboard and mouse events of a short scripted input timeline: a key held over
// three steps, a left click on one of two instances, the pointer entering it and
// a wheel turn. The trace is the order in which the instances hear the events.
#include "sprite_writer.h"
#include "step_fixture.h"

#include "platform/game_view.h"
#include "platform/input.h"
#include "platform/input_state.h"
#include "platform/platform_variables.h"

#include <utility>

#include <gtest/gtest.h>

namespace {

using Lines = std::vector<std::string>;

// Object A (slot 0, no sprite) listens to the keyboard; object B (slot 1, an
// 8 x 8 box) to the mouse. A at (0, 0); B at (100, 100) and (300, 300).
vqgame::GameWriter InputGame() {
    vqgame::GameWriter w;
    w.Header().rooms = {0};
    vqgame::ObjectSpec a = vqgame::Named("A");
    vqgame::ObjectSpec b = vqgame::Named("B");
    b.sprite = 0;
    vqgame::AddObjects(w, {a, b});
    vqgame::SpriteSpec box = vqgame::SpriteNamed("spr_box", 8, 8);
    box.collisionKind = 1;
    box.frames = {-1};
    vqgame::AddSprites(w, {box});
    vqgame::RoomSpec room;
    room.name = "rm_only";
    room.instances = {{.x = 0, .y = 0, .objectIndex = 0, .id = 100001},
                      {.x = 100, .y = 100, .objectIndex = 1, .id = 100002},
                      {.x = 300, .y = 300, .objectIndex = 1, .id = 100003}};
    for (const auto& i : room.instances) room.creationOrder.push_back(i.id);
    vqgame::AddRoomChunk(w, {room});
    return w;
}

class InputEventsTest : public StepGameTest {
protected:
    void SetUp() override {
        StepGameTest::SetUp();
        IO_State_Reset();
        GameView_Reset();
        // The view is the room's size: window points are room points.
        m_savedSize = {g_DeviceWidth, g_DeviceHeight};
        g_DeviceWidth = 640;
        g_DeviceHeight = 480;
    }
    void TearDown() override {
        g_DeviceWidth = m_savedSize.first;
        g_DeviceHeight = m_savedSize.second;
        GameView_Reset();
        IO_State_Reset();
        StepGameTest::TearDown();
    }
    // The shell's part of a display frame, then the game step.
    bool Frame() {
        UpdateIOEvents();
        return Step();
    }
    std::pair<int32_t, int32_t> m_savedSize;
};

TEST_F(InputEventsTest, AScriptedTimelineReachesTheRightInstancesInOrder) {
    Begin(InputGame(), {{0, EVENT_KEYBOARD, 37},
                        {0, EVENT_KEYPRESS, 37},
                        {0, EVENT_KEYRELEASE, 37},
                        {0, EVENT_KEYBOARD, 0},
                        {0, EVENT_KEYBOARD, 1},
                        {0, EVENT_KEYPRESS, 1},
                        {0, EVENT_KEYRELEASE, 1},
                        {1, EVENT_MOUSE, 0},
                        {1, EVENT_MOUSE, 3},
                        {1, EVENT_MOUSE, 4},
                        {1, EVENT_MOUSE, 7},
                        {1, EVENT_MOUSE, 10},
                        {1, EVENT_MOUSE, 11},
                        {1, EVENT_MOUSE, 53},
                        {1, EVENT_MOUSE, 60}});
    Trace().clear();
    updateMousePos(0, 0, 0);
    // 1: nothing touched; the first test of each mouse instance finds the
    // pointer outside it.
    ASSERT_TRUE(Frame());
    // 2: left arrow down; the pointer moves onto 100002.
    registerRunnerKeyEvent(0, 37, 0);
    GameView_Hover(104, 104);
    ASSERT_TRUE(Frame());
    // 3: the left button goes down there.
    GameView_TouchBegan(-1, 104, 104, 1);
    ASSERT_TRUE(Frame());
    // 4: the key and the button come up.
    registerRunnerKeyEvent(1, 37, 0);
    GameView_TouchEnded(-1);
    ASSERT_TRUE(Frame());
    // 5: a wheel turn up reaches every instance, wherever the pointer is.
    GameView_Wheel(1.0f);
    ASSERT_TRUE(Frame());
    EXPECT_EQ(Trace(), (Lines{
                           "f1 r0 100001 event5_0",
                           "f1 r0 100002 event6_11",
                           "f1 r0 100003 event6_11",
                           "f2 r0 100001 event5_37",
                           "f2 r0 100001 event9_37",
                           "f2 r0 100001 event5_1",
                           "f2 r0 100001 event9_1",
                           "f2 r0 100002 event6_3",
                           "f2 r0 100002 event6_10",
                           "f3 r0 100001 event5_37",
                           "f3 r0 100001 event5_1",
                           "f3 r0 100002 event6_4",
                           "f3 r0 100002 event6_53",
                           "f3 r0 100003 event6_53",
                           "f3 r0 100002 event6_0",
                           "f4 r0 100001 event10_37",
                           "f4 r0 100001 event5_0",
                           "f4 r0 100001 event10_1",
                           "f4 r0 100002 event6_3",
                           "f4 r0 100002 event6_7",
                           "f5 r0 100001 event5_0",
                           "f5 r0 100002 event6_3",
                           "f5 r0 100002 event6_60",
                           "f5 r0 100003 event6_60",
                       }));
}

// A deactivated instance under the pointer hears nothing.
TEST_F(InputEventsTest, ExcludedInstancesAreSkipped) {
    Begin(InputGame(), {{1, EVENT_MOUSE, 0}, {1, EVENT_MOUSE, 4}});
    CInstance* near = CInstance::ms_ID2Instance.Find(100002);
    ASSERT_NE(near, nullptr);
    Trace().clear();
    GameView_TouchBegan(-1, 104, 104, 1);
    ASSERT_TRUE(Frame());
    near->m_Instflags |= INSTANCE_FLAG_DEACTIVATED;
    ASSERT_TRUE(Frame());
    near->m_Instflags &= ~INSTANCE_FLAG_DEACTIVATED;
    EXPECT_EQ(Trace(), (Lines{"f1 r0 100002 event6_4", "f1 r0 100002 event6_0"}));
}

}  // namespace
