// A game of moving instances: a ball bouncing between two solid walls, one
// walker going round a closed path and starting it again, and a patrol that
// runs an open path forwards and back. The event trace with each mover's
// position after every frame must match the golden trace.
#include "game_trace.h"
#include "path_writer.h"
#include "sprite_writer.h"
#include "texture_writer.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using gametrace::Call;
using gametrace::GameTraceTest;
using gametrace::Trace;
using vqgame::Named;
using vqgame::ObjectSpec;
using vqgame::RoomSpec;

constexpr int kOtherEndOfPath = 8;

class MotionGame : public GameTraceTest {
protected:
    void Build() {
        vqgame::TexturePageSpec page;
        page.data = vqgame::EncodeQOI(std::vector<uint8_t>(16 * 16 * 4, 0xFF), 16, 16);
        vqgame::AddTexturePages(m_writer, {page}, {{0, 0, 16, 16, 0, 0, 16, 16, 16, 16, 0}});
        vqgame::SpriteSpec box = vqgame::SpriteNamed("spr_box", 16, 16);
        box.version = 2;
        box.bboxRight = box.bboxBottom = 15;
        box.collisionKind = 0;
        box.frames = {0};
        vqgame::AddSprites(m_writer, {box});
        vqgame::AddPaths(m_writer,
                         {vqgame::PathSpec{"pth_square", 0, true, 4, {{0, 0, 100}, {32, 0, 100}, {32, 32, 100},
                                                                       {0, 32, 100}}},
                          vqgame::PathSpec{"pth_line", 0, false, 4, {{200, 100, 100}, {240, 100, 50}}}});
    }
    // Appends "frame obj:id x y" for each mover after the frame.
    void Positions(std::initializer_list<int32_t> ids) {
        for (int32_t id : ids) {
            const CInstance* i = CInstance::ms_ID2Instance.Find(id);
            if (i == nullptr) continue;
            char line[128];
            std::snprintf(line, sizeof line, "%s pos:%d %g %g", Trace::Frame().c_str(), id, i->i_x, i->i_y);
            Trace::Lines().push_back(line);
        }
    }
};

TEST_F(MotionGame, BouncingAndPathFollowingMatchTheGoldenTrace) {
    Build();
    ObjectSpec wall = Named("obj_wall");
    wall.sprite = 0;
    wall.solid = true;
    ObjectSpec ball = Named("obj_ball");
    ball.sprite = 0;
    ball.events = {Event(EVENT_CREATE, 0, Call("motion_set", {0, 6})),
                   Event(EVENT_COLLISION, 0, Call("move_bounce_solid", {0}))};
    ObjectSpec walker = Named("obj_walker");
    walker.sprite = 0;
    walker.events = {Event(EVENT_CREATE, 0, Call("path_start", {0, 16, 1, 0})),
                     Event(EVENT_OTHER, kOtherEndOfPath, "")};
    ObjectSpec patrol = Named("obj_patrol");
    patrol.sprite = 0;
    patrol.events = {Event(EVENT_CREATE, 0, Call("path_start", {1, 10, 3, 1})),
                     Event(EVENT_OTHER, kOtherEndOfPath, "")};
    RoomSpec room;
    room.name = "rm_motion";
    room.instances = {{.x = 0, .y = 16, .objectIndex = 0, .id = 100001},
                      {.x = 60, .y = 16, .objectIndex = 0, .id = 100002},
                      {.x = 20, .y = 16, .objectIndex = 1, .id = 100003},
                      {.x = 100, .y = 100, .objectIndex = 2, .id = 100004},
                      {.x = 0, .y = 0, .objectIndex = 3, .id = 100005}};
    ASSERT_TRUE(Play({wall, ball, walker, patrol}, {room})) << ConsoleCapture::All();
    for (int f = 0; f < 12; ++f) {
        Frames(1);
        Positions({100003, 100004, 100005});
    }
    const std::string trace = Finish();
    // The ball meets the right wall in frame 5 and the left one in frame 10 and is
    // put back each time; the walker's square (length 128, speed 16) ends on frame 8
    // and starts again; the patrol slows to half speed towards the end of its line
    // and turns back at each end.
    const std::string golden =
        "0 rm_motion obj_ball:100003 create\n"
        "0 rm_motion obj_walker:100004 create\n"
        "0 rm_motion obj_patrol:100005 create\n"
        "1 pos:100003 26 16\n"
        "1 pos:100004 116 100\n"
        "1 pos:100005 210 100\n"
        "2 pos:100003 32 16\n"
        "2 pos:100004 132 100\n"
        "2 pos:100005 218.75 100\n"
        "3 pos:100003 38 16\n"
        "3 pos:100004 132 116\n"
        "3 pos:100005 226.406 100\n"
        "4 pos:100003 44 16\n"
        "4 pos:100004 132 132\n"
        "4 pos:100005 233.105 100\n"
        "5 rm_motion obj_ball:100003 collision0\n"
        "5 pos:100003 44 16\n"
        "5 pos:100004 116 132\n"
        "5 pos:100005 238.967 100\n"
        "6 rm_motion obj_patrol:100005 event7_8\n"
        "6 pos:100003 38 16\n"
        "6 pos:100004 100 132\n"
        "6 pos:100005 240 100\n"
        "7 pos:100003 32 16\n"
        "7 pos:100004 100 116\n"
        "7 pos:100005 235 100\n"
        "8 rm_motion obj_walker:100004 event7_8\n"
        "8 pos:100003 26 16\n"
        "8 pos:100004 100 100\n"
        "8 pos:100005 229.375 100\n"
        "9 pos:100003 20 16\n"
        "9 pos:100004 116 100\n"
        "9 pos:100005 223.047 100\n"
        "10 rm_motion obj_ball:100003 collision0\n"
        "10 pos:100003 20 16\n"
        "10 pos:100004 132 100\n"
        "10 pos:100005 215.928 100\n"
        "11 pos:100003 26 16\n"
        "11 pos:100004 132 116\n"
        "11 pos:100005 207.919 100\n"
        "12 rm_motion obj_patrol:100005 event7_8\n"
        "12 pos:100003 32 16\n"
        "12 pos:100004 132 132\n"
        "12 pos:100005 200 100\n";
    EXPECT_EQ(trace, golden) << "trace:\n" << trace;
}

}  // namespace
