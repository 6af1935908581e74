// Gesture events in a running game: a quick tap on an instance raises its tap
// event, with the tap's map as the event data, and then the global tap event
// on every instance whose object has it, hit or not.
#include "sprite_writer.h"
#include "step_fixture.h"

#include "io/ds_map.h"
#include "platform/game_view.h"
#include "platform/gestures.h"
#include "platform/input_state.h"
#include "platform/platform_variables.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

// A (no sprite) at (0, 0); B (an 8 x 8 box) at (100, 100) and (300, 300).
vqgame::GameWriter TapGame() {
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

double MapNumber(int32_t map, const char* key) {
    CDS_Map* m = GetDsMap(map);
    if (m == nullptr) return -1;
    RValue k{};
    ZZCreateString(&k, key);
    CDS_MapEntry* e = m->Find(&k);
    FREE_RValue(&k);
    return e != nullptr ? e->m_value.val : -1;
}

class GestureEventsTest : public StepGameTest {
protected:
    void SetUp() override {
        StepGameTest::SetUp();
        IO_State_Reset();
        GameView_Reset();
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
    bool Frame() {
        UpdateIOEvents();
        return Step();
    }
    std::pair<int32_t, int32_t> m_savedSize;
};

TEST_F(GestureEventsTest, ATapReachesTheInstanceUnderItThenTheGlobalListeners) {
    static std::vector<std::pair<double, double>> seen;
    seen.clear();
    auto record = [](CInstance*) {
        seen.emplace_back(MapNumber(g_Generic_EventData, "tapcount"), MapNumber(g_Generic_EventData, "rawposX"));
    };
    Begin(TapGame(), {{1, EVENT_GESTURE, kGestureTap, record},
                      {0, EVENT_GESTURE, kGestureTap + kGestureGlobalOffset, record}});
    updateMousePos(0, 0, 0);
    ASSERT_TRUE(Frame());
    GameView_TouchBegan(-1, 104, 104, 1);
    ASSERT_TRUE(Frame());
    GameView_TouchEnded(-1);
    ASSERT_TRUE(Frame());
    ASSERT_TRUE(Frame());
    EXPECT_EQ(Trace(), (std::vector<std::string>{"f3 r0 100002 event13_0", "f3 r0 100001 event13_64"}));
    EXPECT_EQ(seen, (std::vector<std::pair<double, double>>{{1, 104}, {1, 104}}));
    // Outside the event the event data is no map.
    EXPECT_EQ(g_Generic_EventData, -1);
}

}  // namespace
