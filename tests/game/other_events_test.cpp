// The geometric other events of the step: outside the room (once per
// crossing), intersecting the room boundary (every step), outside a view and
// crossing a view's boundary, with plain and rotated cameras. Each case moves
// one instance through a list of positions, one per frame, and expects the
// frames in which its event ran.
#include "game_trace.h"

#include "room/cameras.h"
#include "room/room.h"
#include "room/run_room.h"
#include "sprite_writer.h"

#include <gtest/gtest.h>

namespace {

using gametrace::GameTraceTest;
using vqgame::ObjectSpec;
using vqgame::RoomSpec;

struct Case {
    const char* what;
    int subtype;                              // the other event the object has
    bool views;                               // view 0 (0, 0, 320, 240) on, through its camera
    float angle;                              // the view camera's rotation
    bool sprite;                              // a 16 x 16 sprite (box 0..15) instead of a point
    std::vector<std::pair<float, float>> at;  // the position in frames 1, 2, ...
    std::string frames;                       // the frames whose trace holds the event
};

class OtherEventsTest : public GameTraceTest {
protected:
    std::string Run(const Case& c) {
        if (c.sprite) {
            vqgame::SpriteSpec s = vqgame::SpriteNamed("spr_box", 16, 16);
            vqgame::AddSprites(m_writer, {s});
        }
        ObjectSpec o = vqgame::Named("obj_mover");
        o.sprite = c.sprite ? 0 : -1;
        o.events = {Event(EVENT_OTHER, c.subtype, "")};
        RoomSpec r;
        r.name = "rm_edges";
        r.instances = {{.x = 100, .y = 100, .objectIndex = 0, .id = 100001}};
        r.enableViews = c.views;
        if (c.views) {
            vqgame::RoomViewSpec v;
            v.visible = true;
            v.wview = v.wport = 320;
            v.hview = v.hport = 240;
            r.views = {v};
        }
        if (!Play({o}, {r})) return "not started: " + ConsoleCapture::All();
        if (c.views && c.angle != 0) {
            CCamera* cam = g_CM.GetCamera(Run_Room->m_Views[0]->cameraID);
            if (cam == nullptr) return "no view camera";
            cam->SetViewAngle(c.angle);
            cam->SetViewDirty(true);
        }
        std::string frames;
        for (size_t i = 0; i < c.at.size(); ++i) {
            CInstance* inst = CInstance::ms_ID2Instance.Find(100001);
            if (inst == nullptr) return "instance gone";
            inst->SetPosition(c.at[i].first, c.at[i].second);
            const size_t before = gametrace::Trace::Lines().size();
            Frames(1);
            if (gametrace::Trace::Lines().size() > before) frames += (frames.empty() ? "" : " ") + std::to_string(i + 1);
        }
        Finish();
        return frames;
    }
};

TEST_F(OtherEventsTest, EachEventIsRaisedInTheFramesItsRuleNames) {
    const Case cases[] = {
        {"outside room: once per crossing", 0, false, 0, false,
         {{100, 100}, {700, 100}, {800, 100}, {100, 100}, {700, 100}}, "2 5"},
        {"outside room: the edge itself is inside", 0, false, 0, false, {{640, 480}, {0, 0}}, ""},
        {"intersect boundary: every step across the edge", 1, false, 0, true,
         {{-8, 100}, {-8, 100}, {100, 100}, {630, 100}}, "1 2 4"},
        {"outside view: a point left of the view, every step", 40, true, 0, false,
         {{100, 100}, {-50, 100}, {-50, 100}}, "2 3"},
        {"outside view: views off, never", 40, false, 0, false, {{-50, 100}}, ""},
        {"outside view: inside the box of a rotated view, beyond its edge", 40, true, 45, false,
         {{5, 5}, {160, 120}}, "1"},
        {"boundary view: a box across the left edge", 50, true, 0, true, {{-8, 100}, {100, 100}, {-40, 100}}, "1"},
        {"boundary view: touching the rotated view from inside counts as inside", 50, true, 45, true,
         {{152, 112}, {-100, -100}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Run(c), c.frames);
        TearDown();
        SetUp();
        m_writer = vqgame::GameWriter();
        m_frame = 0;
    }
}

}  // namespace
