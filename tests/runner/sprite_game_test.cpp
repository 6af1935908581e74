// A game whose object has a sprite: the sprite chunk loads with its frames on
// the game's texture page, and an instance's sprite variables and bounding box
// follow the sprite, its scale and its rotation.
#include "object_writer.h"
#include "room_writer.h"
#include "runtime_fixture.h"
#include "sprite_writer.h"
#include "texture_writer.h"

#include "instance/instance.h"
#include "sprite/sprites.h"
#include "texture/texture_table.h"

#include <gtest/gtest.h>

namespace {

class SpriteGameTest : public RuntimeTest {
protected:
    // One 16 x 16 page, one entry for all of it, spr_box (16 x 16, origin
    // (8, 8), box 2..13 x 1..14) and an object with that sprite whose create
    // event doubles its width and reports what it reads.
    bool StartSpriteGame() {
        vqgame::GameWriter w;
        vqgame::TexturePageSpec page;
        page.data = vqgame::EncodeQOI(std::vector<uint8_t>(16 * 16 * 4, 0xFF), 16, 16);
        vqgame::AddTexturePages(w, {page}, {{0, 0, 16, 16, 0, 0, 16, 16, 16, 16, 0}});
        vqgame::SpriteSpec box = vqgame::SpriteNamed("spr_box", 16, 16);
        box.version = 2;
        box.xorigin = box.yorigin = 8;
        box.bboxLeft = 2;
        box.bboxRight = 13;
        box.bboxTop = 1;
        box.bboxBottom = 14;
        box.frames = {0};
        vqgame::AddSprites(w, {box});
        auto say = [&w](const std::string& variable) {
            return "push.s " + std::to_string(w.AddString(variable + " =")) +
                   "\nconv.s.v\ncall.i show_debug_message #1\npopz.v\npush.v self." + variable +
                   "\ncall.i show_debug_message #1\npopz.v\n";
        };
        vqgame::ObjectSpec thing = vqgame::Named("obj_thing");
        thing.sprite = 0;
        const std::string create = "push.i 2\nconv.i.v\npop.v.v self.image_xscale\n" + say("sprite_width") +
                                   say("sprite_xoffset") + say("image_number") + say("bbox_left") + say("bbox_right") +
                                   say("bbox_top") + "exit\n";
        thing.events = {{0, 0, w.AddCode("vql_Object_obj_thing_Create_0", create)}};
        vqgame::AddObjects(w, {thing});
        vqgame::RoomSpec room;
        room.name = "rm_one";
        room.instances = {{.x = 100, .y = 50, .objectIndex = 0, .id = 100001}};
        room.creationOrder = {100001};
        vqgame::AddRoomChunk(w, {room});
        w.Header().rooms = {0};
        return StartGame(w);
    }

    // The line the game printed after the label line.
    static std::string After(const std::string& label) {
        const std::vector<std::string> lines = ConsoleCapture::Lines();
        const int at = ConsoleCapture::IndexOf(label);
        return at >= 0 && at + 1 < static_cast<int>(lines.size()) ? lines[at + 1] : "<none>";
    }
};

}  // namespace

TEST_F(SpriteGameTest, InstancesReadTheLoadedSprite) {
    ASSERT_TRUE(StartSpriteGame()) << ConsoleCapture::All();
    const CSprite* box = Sprite_Data(Sprite_Find("spr_box"));
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->m_numb, 1);
    // The frame's entry names the page's texture once the pages are loaded.
    EXPECT_NE(GR_Texture_Get_NoLoad(box->m_ppTPE[0]->texture), nullptr);
    EXPECT_EQ(After("sprite_width ="), "32");
    EXPECT_EQ(After("sprite_xoffset ="), "16");
    EXPECT_EQ(After("image_number ="), "1");
    EXPECT_EQ(After("bbox_left ="), "88");   // 100 + 2 x (2 - 8)
    EXPECT_EQ(After("bbox_right ="), "112");  // 88 + 2 x 12 columns
    EXPECT_EQ(After("bbox_top ="), "43");
    CInstance* thing = CInstance::ms_ID2Instance.Find(100001);
    ASSERT_NE(thing, nullptr);
    // A quarter turn: the box's 12 x 14 extent turns to 14 x 12 about (100, 50).
    thing->SetImageScaleX(1);
    thing->SetImageAngle(90);
    thing->Compute_BoundingBox(false);
    EXPECT_NEAR(thing->i_bbox.left, 93, 1e-3);
    EXPECT_NEAR(thing->i_bbox.right, 107, 1e-3);
    EXPECT_NEAR(thing->i_bbox.top, 44, 1e-3);
    EXPECT_NEAR(thing->i_bbox.bottom, 56, 1e-3);
}
