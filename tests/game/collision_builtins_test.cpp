// The collision and place built-ins called from game code: single results,
// list forms with and without ordering, the self keyword in place_meeting, and
// place_snapped.
#include "game_trace.h"
#include "sprite_writer.h"
#include "texture_writer.h"

#include <gtest/gtest.h>

namespace {

using gametrace::GameTraceTest;
using vqgame::Named;
using vqgame::ObjectSpec;
using vqgame::RoomSpec;

// Code pieces: arguments are pushed last first.
std::string Num(double v) { return "push.d " + std::to_string(v) + "\nconv.d.v\n"; }
// Reads a variable of the instance whose event runs the code, so a value stored by CallInto can be
// passed on or printed later. It works only for names that an earlier piece has already popped
// into self.
std::string Var(const std::string& name) { return "push.v self." + name + "\n"; }
std::string CallInto(const std::string& target, const std::string& fn, const std::vector<std::string>& args) {
    std::string code;
    for (auto it = args.rbegin(); it != args.rend(); ++it) code += *it;
    return code + "call.i " + fn + " #" + std::to_string(args.size()) + "\npop.v.v self." + target + "\n";
}
// The value piece leaves one value, the call takes it, and popz drops the call's own result, so
// these pieces can be chained freely.
std::string Say(const std::string& value) { return value + "call.i show_debug_message #1\npopz.v\n"; }
// Passes the value through real first, so an instance result prints as its bare id, such as
// 100003, which is the form the expected lists compare.
std::string Real(const std::string& value) { return Say(value + "call.i real #1\n"); }
std::string ListItem(const std::string& list, int index) {
    return Real(Num(index) + Var(list) + "call.i ds_list_find_value #2\n");
}

class CollisionBuiltins : public GameTraceTest {
protected:
    // obj_box (0) at x = 0, 40 and 80; obj_ctrl (1) at (32, 96) runs code in its create event.
    bool Start(const std::string& code) {
        // One opaque white 16 by 16 page with a single region covering it, enough for the sprite
        // below to have a frame.
        vqgame::TexturePageSpec page;
        page.data = vqgame::EncodeQOI(std::vector<uint8_t>(16 * 16 * 4, 0xFF), 16, 16);
        vqgame::AddTexturePages(m_writer, {page}, {{0, 0, 16, 16, 0, 0, 16, 16, 16, 16, 0}});
        vqgame::SpriteSpec box = vqgame::SpriteNamed("spr_box", 16, 16);
        box.version = 2;
        // The box edges are inclusive: 0 to 15 covers 16 pixels, so the instance at x = 40 spans
        // 40 to 55.
        box.bboxRight = box.bboxBottom = 15;
        box.collisionKind = 0;
        box.frames = {0};
        vqgame::AddSprites(m_writer, {box});
        ObjectSpec boxes = Named("obj_box");
        boxes.sprite = 0;
        ObjectSpec ctrl = Named("obj_ctrl");
        // The controller needs a shape of its own, because the place built-ins test the calling
        // instance's mask at the given position.
        ctrl.sprite = 0;
        // The code runs while the room starts, inside Play. The controller is last in the instance
        // list, so the three boxes already exist when it queries them.
        ctrl.events = {Event(EVENT_CREATE, 0, code)};
        RoomSpec room;
        room.name = "rm_q";
        room.instances = {{.x = 0, .y = 0, .objectIndex = 0, .id = 100001},
                          {.x = 40, .y = 0, .objectIndex = 0, .id = 100002},
                          {.x = 80, .y = 0, .objectIndex = 0, .id = 100003},
                          {.x = 32, .y = 96, .objectIndex = 1, .id = 100004}};
        return Play({boxes, ctrl}, {room});
    }
    // The numbers the game printed, in order.
    static std::vector<std::string> Printed() { return ConsoleCapture::Lines(); }
    // Looks for the wanted lines as one unbroken run. Console output before or after the run is
    // ignored, but a stray line in the middle makes the match fail.
    static bool Printed(const std::vector<std::string>& want) {
        const std::vector<std::string> lines = ConsoleCapture::Lines();
        auto it = std::search(lines.begin(), lines.end(), want.begin(), want.end());
        return it != lines.end();
    }
};

TEST_F(CollisionBuiltins, ListFormsOrderByDistance) {
    const std::string code =
        CallInto("l", "ds_list_create", {}) +
        CallInto("n", "collision_rectangle_list", {Num(-10), Num(-10), Num(200), Num(20), Num(0), Num(0), Num(0),
                                                   Var("l"), Num(1)}) +
        Real(Var("n")) + ListItem("l", 0) + ListItem("l", 1) + ListItem("l", 2) +
        CallInto("m", "ds_list_create", {}) +
        CallInto("n", "collision_line_list", {Num(100), Num(5), Num(-5), Num(5), Num(0), Num(0), Num(0), Var("m"),
                                              Num(1)}) +
        Real(Var("n")) + ListItem("m", 0) + ListItem("m", 2) +
        CallInto("n", "collision_point", {Num(45), Num(5), Num(0), Num(0), Num(0)}) + Real(Var("n")) +
        CallInto("n", "collision_circle", {Num(200), Num(200), Num(10), Num(0), Num(0), Num(0)}) + Real(Var("n")) +
        CallInto("k", "ds_list_create", {}) +
        CallInto("n", "instance_position_list", {Num(5), Num(5), Num(0), Var("k"), Num(0)}) + Real(Var("n")) +
        CallInto("n", "collision_ellipse_list", {Num(30), Num(-10), Num(100), Num(20), Num(0), Num(0), Num(0),
                                                 Var("k"), Num(0)}) +
        Real(Var("n"));
    // After the two ordered lists (only items 0 and 2 of the second are printed), the point (45,
    // 5) lies in the box spanning 40 to 55, giving 100002. The circle at (200, 200) meets nothing,
    // giving -4. The ellipse from x = 30 to 100 misses the box ending at 15 and returns 2,
    // although list k already held an entry from the call before: the result counts that call's
    // finds.
    ASSERT_TRUE(Start(code)) << ConsoleCapture::All();
    // Centre (95, 5): 80 first, then 40, then 0. Line from (100, 5) backwards: the same order.
    EXPECT_TRUE(Printed({"3", "100003", "100002", "100001", "3", "100003", "100001", "100002", "-4", "1", "2"}))
        << ConsoleCapture::All();
}

TEST_F(CollisionBuiltins, PlaceBuiltinsAndSnapping) {
    const std::string code =
        CallInto("n", "place_meeting", {Num(32), Num(96), Num(-1)}) + Real(Var("n")) +  // self: never itself
        CallInto("n", "place_empty", {Num(32), Num(96), Num(-1)}) + Real(Var("n")) +    // object -1: nothing
        CallInto("n", "place_meeting", {Num(40), Num(0), Num(0)}) + Real(Var("n")) +
        CallInto("n", "instance_place", {Num(40), Num(0), Num(0)}) + Real(Var("n")) +
        CallInto("n", "instance_place", {Num(300), Num(0), Num(0)}) + Real(Var("n")) +
        CallInto("n", "place_free", {Num(40), Num(0)}) + Real(Var("n")) +
        CallInto("n", "place_empty", {Num(40), Num(0)}) + Real(Var("n")) +
        CallInto("n", "place_snapped", {Num(0), Num(0)}) + Real(Var("n")) +
        CallInto("n", "place_snapped", {Num(16), Num(16)}) + Real(Var("n")) +
        Num(33) + "pop.v.v self.x\n" + CallInto("n", "place_snapped", {Num(16), Num(16)}) + Real(Var("n")) +
        "push.d 32.0005\nconv.d.v\npop.v.v self.x\n" + CallInto("n", "place_snapped", {Num(16), Num(16)}) +
        Real(Var("n")) + CallInto("l", "ds_list_create", {}) +
        CallInto("n", "instance_place_list", {Num(30), Num(0), Num(0), Var("l"), Num(1)}) + Real(Var("n")) +
        ListItem("l", 0);
    ASSERT_TRUE(Start(code)) << ConsoleCapture::All();
    // The boxes are not solid, so place_free at (40, 0) gives 1 where place_empty gives 0.
    // Snapping at (32, 96) holds for a grid of 0 and of 16, fails at x = 33 and holds again at
    // 32.0005, within the tolerance. With the caller placed at x = 30 its box spans 30 to 45,
    // which meets 40 to 55 but not 0 to 15, hence one entry, 100002.
    EXPECT_TRUE(Printed({"0", "1", "1", "100002", "-4", "1", "0", "1", "1", "0", "1", "1", "100002"}))
        << ConsoleCapture::All();
}

}  // namespace
