// Video playback in a running game: the game step delivers the player's
// readiness and end, and the game's asynchronous event sees "video_start" and
// "video_end" in async_load; the end of a run drops an open video.
#include "step_fixture.h"

#include "core/ref_string.h"
#include "io/ds_map.h"
#include "platform/video_builtins.h"
#include "platform/video_playback.h"
#include "platform/video_player.h"
#include "test_video.h"
#include "vm/working_directory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

double s_now = 10.0;
double FakeClock() { return s_now; }

std::vector<std::string>& Types() {
    static std::vector<std::string> types;
    return types;
}

void RecordType(CInstance*) {
    CDS_Map* m = GetDsMap(g_HTTP_AsyncLoad);
    if (m == nullptr) return;
    RValue k{};
    ZZCreateString(&k, "type");
    if (CDS_MapEntry* e = m->Find(&k); e != nullptr && KindOf(e->m_value) == VALUE_STRING)
        Types().push_back(RValue_StringText(e->m_value));
    FREE_RValue(&k);
}

vqgame::GameWriter OneInstanceGame() {
    vqgame::GameWriter w;
    w.Header().rooms = {0};
    vqgame::AddObjects(w, {vqgame::Named("A")});
    vqgame::RoomSpec room;
    room.name = "rm_only";
    room.instances = {{.objectIndex = 0, .id = 100001}};
    room.creationOrder = {100001};
    vqgame::AddRoomChunk(w, {room});
    return w;
}

class VideoEventsTest : public StepGameTest {
protected:
    void SetUp() override {
        StepGameTest::SetUp();
        Types().clear();
        m_savedClock = g_pfnVideoClock;
        g_pfnVideoClock = &FakeClock;
    }
    void TearDown() override {
        if (!m_clip.empty()) std::remove(m_clip.c_str());
        StepGameTest::TearDown();
        g_pfnVideoClock = m_savedClock;
    }
    static void Open(const char* name) {
        RValue arg{};
        ZZCreateString(&arg, name);
        RValue r{};
        F_video_open(r, nullptr, nullptr, 1, &arg);
        FREE_RValue(&arg);
        FREE_RValue(&r);
    }

    std::string m_clip;
    double (*m_savedClock)() = nullptr;
};

TEST_F(VideoEventsTest, StepsDeliverTheStartAndTheEndToTheGame) {
    Begin(OneInstanceGame(), {{0, EVENT_OTHER, kVideoAsyncEvent, RecordType}});
    // The clip sits beside the game file, in the game's working directory.
    ASSERT_NE(g_pWorkingDirectory, nullptr);
    m_clip = std::string(g_pWorkingDirectory) + "clip.mkv";
    ASSERT_TRUE(test_video::Write(m_clip, 4, 4, 5, 10, test_video::Pattern));

    Open("clip.mkv");
    EXPECT_EQ(ZZVideoGetStatus(), 1);
    for (int i = 0; i < 4000 && Types().empty(); ++i) {
        ASSERT_TRUE(Step());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(Types(), std::vector<std::string>{"video_start"}) << ConsoleCapture::All();
    EXPECT_EQ(ZZVideoGetStatus(), 2);

    s_now += 1.0;  // past the half-second clip
    ASSERT_TRUE(Step());
    EXPECT_EQ(Types(), (std::vector<std::string>{"video_start", "video_end"}));
    EXPECT_EQ(ZZVideoGetStatus(), 0);

    // A video still open when the run ends is dropped with it.
    Open("clip.mkv");
    EXPECT_EQ(ZZVideoGetStatus(), 1);
    Stop();
    EXPECT_EQ(ZZVideoGetStatus(), 0);
    EXPECT_EQ(ZZVideoGetVolume(), 1.0);
}

}  // namespace
