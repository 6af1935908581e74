// The alarm built-ins on the calling instance.
#include "runtime_fixture.h"

#include "instance/date_builtins.h"
#include "instance/instance.h"
#include "object_writer.h"
#include "room_writer.h"

#include <cstring>
#include <vector>

namespace {

// Starts a game with one object and one placed instance, then calls the alarm handlers straight
// from g_AlarmFunctions with that instance as both self and other. Handlers are picked by table
// position, so the test checks the names at 0 and 1 first. SetUp must find instance 100001 before
// a handler can run on it.
RValue Real(double d) {
    RValue v{};
    v.val = d;
    v.kind = VALUE_REAL;
    return v;
}

class AlarmTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        vqgame::GameWriter w;
        vqgame::AddObjects(w, {vqgame::Named("obj")});
        vqgame::RoomSpec room;
        room.name = "rm";
        room.instances.push_back({.x = 0, .y = 0, .objectIndex = 0, .id = 100001});
        vqgame::AddRoomChunk(w, {room});
        w.Header().rooms = {0};
        w.Header().maxInstanceId = 100100;
        ASSERT_TRUE(StartGame(w)) << ConsoleCapture::All();
        m_self = CInstance::ms_ID2Instance.Find(100001);
        ASSERT_NE(m_self, nullptr);
    }
    RValue Alarm(int which, std::vector<RValue> args) {
        // Starting at -999 shows whether a handler wrote a result, since -1 is a real answer of
        // alarm_get.
        RValue result = Real(-999);
        g_AlarmFunctions[which].handler(result, m_self, m_self, static_cast<int>(args.size()), args.data());
        return result;
    }
    CInstance* m_self = nullptr;
};

TEST_F(AlarmTest, SetAndGetWithinTheTwelveAlarms) {
    ASSERT_STREQ(g_AlarmFunctions[0].name, "alarm_set");
    ASSERT_STREQ(g_AlarmFunctions[1].name, "alarm_get");
    Alarm(0, {Real(11), Real(7)});
    EXPECT_EQ(Alarm(1, {Real(11)}).val, 7);
    EXPECT_EQ(m_self->GetTimer(11), 7);
    // Index 12 is one past the last alarm: the write is dropped and reading gives -1.
    Alarm(0, {Real(12), Real(5)});
    EXPECT_EQ(Alarm(1, {Real(12)}).val, -1);
    EXPECT_EQ(Alarm(1, {Real(-1)}).val, -1);
    for (int i = 0; i < 11; ++i) EXPECT_EQ(m_self->GetTimer(i), -1) << i;
    // The result of alarm_set is left as it was given.
    EXPECT_EQ(Alarm(0, {Real(0), Real(1)}).val, -999);
}

}  // namespace
