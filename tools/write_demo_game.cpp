// Writes the demo game that `make run` starts: a header, options, scripts that
// use variables and call each other and a built-in, global scripts that run at
// start-up, and two rooms whose objects move, count down alarms, print what
// they do with show_debug_message and change rooms back and forth. The balls
// carry an animated sprite of four frames on one texture page; the arrow keys
// push them left and right.
//
//   write_demo_game <output file>
#include "game_writer.h"
#include "object_writer.h"
#include "room_writer.h"
#include "sprite_writer.h"
#include "texture_writer.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

// Event numbers of the objects' events.
constexpr int kCreate = 0, kAlarm = 2, kStep = 3, kOther = 7;
constexpr int kKeyboard = 5, kLeftArrow = 37, kRightArrow = 39;
constexpr int kRoomStart = 4, kRoomEnd = 5, kGameStart = 2;

std::string PushInt(int n) { return "push.i " + std::to_string(n) + "\nconv.i.v\n"; }

// A texture page of four 16 x 16 ball frames side by side (a disc whose colour
// turns from red to blue), their page entries, and the sprite spr_ball that
// plays them at 10 frames a second with its origin in the middle.
void AddBallSprite(vqgame::GameWriter& w) {
    constexpr int kFrame = 16, kFrames = 4;
    std::vector<uint8_t> rgba(static_cast<size_t>(kFrame * kFrames) * kFrame * 4, 0);
    for (int f = 0; f < kFrames; ++f)
        for (int y = 0; y < kFrame; ++y)
            for (int x = 0; x < kFrame; ++x) {
                const float dx = x - 7.5f, dy = y - 7.5f;
                if (dx * dx + dy * dy > 7.5f * 7.5f) continue;
                uint8_t* p = &rgba[(static_cast<size_t>(y) * kFrame * kFrames + f * kFrame + x) * 4];
                p[0] = static_cast<uint8_t>(255 - 80 * f);
                p[1] = static_cast<uint8_t>(x * 12);
                p[2] = static_cast<uint8_t>(80 * f);
                p[3] = 255;
            }
    vqgame::TexturePageSpec page;
    page.data = vqgame::EncodeQOI(rgba, kFrame * kFrames, kFrame);
    std::vector<vqgame::PageEntrySpec> entries;
    for (int f = 0; f < kFrames; ++f)
        entries.push_back({.x = static_cast<int16_t>(f * kFrame), .y = 0, .w = kFrame, .h = kFrame, .cropWidth = kFrame,
                           .cropHeight = kFrame, .originalWidth = kFrame, .originalHeight = kFrame, .page = 0});
    vqgame::AddTexturePages(w, {page}, entries);

    vqgame::SpriteSpec ball = vqgame::SpriteNamed("spr_ball", kFrame, kFrame);
    ball.version = 3;
    ball.xorigin = ball.yorigin = 8;
    ball.playbackSpeed = 10;
    ball.speedType = 0;
    ball.frames = {0, 1, 2, 3};
    std::vector<std::string> rows;
    for (int y = 0; y < kFrame; ++y) {
        std::string row;
        for (int x = 0; x < kFrame; ++x) row += (x - 7.5f) * (x - 7.5f) + (y - 7.5f) * (y - 7.5f) <= 7.5f * 7.5f ? '#' : '.';
        rows.push_back(row);
    }
    ball.masks = {vqgame::MaskRows(rows)};
    vqgame::AddSprites(w, {ball});
}

// Two rooms. In each, balls move to the right by their horizontal speed and
// report their position every half second; a director announces the room and,
// after two seconds, moves the game to the other room.
void AddRoomsAndObjects(vqgame::GameWriter& w) {
    auto say = [&w](const std::string& text) {
        return "push.s " + std::to_string(w.AddString(text)) + "\nconv.s.v\ncall.i show_debug_message #1\npopz.v\n";
    };
    auto alarm = [](int steps) { return PushInt(steps) + "push.i 0\npop.v.v self.alarm[]\n"; };
    int serial = 0;
    auto event = [&](int type, int number, const std::string& code) {
        return vqgame::ObjectEventSpec{type, number, w.AddCode("vql_Object_demo_" + std::to_string(++serial), code + "exit\n")};
    };

    vqgame::ObjectSpec ball = vqgame::Named("obj_ball");
    ball.sprite = 0;
    ball.events = {
        event(kCreate, 0, PushInt(3) + "pop.v.v self.hspeed\n" + alarm(30)),
        // Every half second: where the ball is now and which frame it shows.
        event(kAlarm, 0, say("ball at x =") + "push.v self.x\ncall.i show_debug_message #1\npopz.v\n" +
                             say("ball frame =") + "push.v self.image_index\ncall.i show_debug_message #1\npopz.v\n" +
                             alarm(30)),
        // The arrow keys push the ball left and right while they are held.
        event(kKeyboard, kLeftArrow, "push.v self.x\n" + PushInt(4) + "sub.v.v\npop.v.v self.x\n"),
        event(kKeyboard, kRightArrow, "push.v self.x\n" + PushInt(4) + "add.v.v\npop.v.v self.x\n"),
    };
    vqgame::ObjectSpec director = vqgame::Named("obj_director");
    director.events = {
        event(kCreate, 0, alarm(120)),
        event(kOther, kGameStart, say("game start")),
        event(kOther, kRoomStart, say("room start: rm_meadow")),
        event(kOther, kRoomEnd, say("room end: rm_meadow")),
        event(kAlarm, 0, say("the director moves on to the next room") +
                             "call.i room_goto_next #0\npopz.v\n"),
    };
    vqgame::ObjectSpec warden = vqgame::Named("obj_warden");
    warden.events = {
        event(kCreate, 0, alarm(60)),
        event(kOther, kRoomStart, say("room start: rm_cave")),
        event(kOther, kRoomEnd, say("room end: rm_cave")),
        event(kStep, 0, ""),
        event(kAlarm, 0, say("the warden sends everyone back") + "call.i room_goto_previous #0\npopz.v\n"),
    };
    vqgame::AddObjects(w, {ball, director, warden});

    vqgame::RoomSpec meadow;
    meadow.name = "rm_meadow";
    meadow.speed = 60;
    meadow.instances = {{.x = 32, .y = 100, .objectIndex = 0, .id = 100001},
                        {.x = 64, .y = 200, .objectIndex = 0, .id = 100002},
                        {.x = 0, .y = 0, .objectIndex = 1, .id = 100003}};
    meadow.creationOrder = {100001, 100002, 100003};
    vqgame::RoomSpec cave;
    cave.name = "rm_cave";
    cave.speed = 60;
    cave.instances = {{.x = 300, .y = 50, .objectIndex = 0, .id = 100004},
                      {.x = 0, .y = 0, .objectIndex = 2, .id = 100005}};
    // Each room draws over a background layer of its own colour (no sprite: the
    // colour fills the frame); the instances go onto layers by their depth.
    auto backdrop = [](uint32_t colour) {
        vqgame::LayerSpec layer;
        layer.name = "Background", layer.id = 1, layer.type = 1, layer.depth = 1000;
        layer.background.colour = colour;
        return layer;
    };
    meadow.layerList = {backdrop(0xFF3C8C46u)};
    cave.layerList = {backdrop(0xFF3C2828u)};
    vqgame::AddRoomChunk(w, {meadow, cave});
    w.Header().rooms = {0, 1};
    w.Header().maxInstanceId = 100005;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
        return 2;
    }
    try {
        vqgame::GameWriter w;
        vqgame::HeaderSpec& h = w.Header();
        h.projectName = "VelqorDemo";
        h.displayName = "Velqor Demo";
        h.width = 800;
        h.height = 600;
        h.gameSpeed = 60.0f;
        w.Options().constants = {{"@@VersionMajor", "1"}, {"@@DrawColour", "0xFFFFFFFF"}, {"Greeting", "hello"}};

        // Start-up work the virtual machine can do on its own: it checks its
        // arithmetic and stops the game with an error when the answer is wrong.
        const int check = w.AddCode("vql_GlobalScript_check",
                                    "push.i 6\n"
                                    "push.i 7\n"
                                    "mul.i.i\n"
                                    "push.i 42\n"
                                    "cmp.i.i eq\n"
                                    "bt fine\n"
                                    "push.i 1\n"
                                    "push.i 0\n"
                                    "div.i.i\n"
                                    "popz.i\n"
                                    "fine:\n"
                                    "exit\n");
        const int step = w.AddCode("vql_Script_player_step",
                                   "push.v self.x\n"
                                   "push.v global.speed\n"
                                   "add.v.v\n"
                                   "pop.v.v self.x\n"
                                   "push.v self.x\n"
                                   "call.i clamp_to_room #1\n"
                                   "pop.v.v self.x\n"
                                   "exit\n");
        const int clamp = w.AddCode("vql_Script_clamp_to_room",
                                    "push.v self.x\n"
                                    "call.i script_exists #1\n"
                                    "ret.v\n");
        // The game's starting values, in globals.
        const int setup = w.AddCode("vql_GlobalScript_setup",
                                    "push.i 4\n"
                                    "conv.i.v\n"
                                    "pop.v.v global.speed\n"
                                    "push.i 3\n"
                                    "conv.i.v\n"
                                    "pop.v.v global.lives\n"
                                    "exit\n");
        w.AddScript("player_step", step);
        w.AddScript("clamp_to_room", clamp);
        w.AddGlobalScript(check);
        w.AddGlobalScript(setup);

        AddBallSprite(w);
        AddRoomsAndObjects(w);

        const vqgame::Image image = w.Build();
        const std::filesystem::path out(argv[1]);
        if (out.has_parent_path()) std::filesystem::create_directories(out.parent_path());
        std::ofstream file(out, std::ios::binary);
        file.write(reinterpret_cast<const char*>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));
        if (!file) throw std::runtime_error("cannot write " + out.string());
        std::printf("wrote %s (%zu bytes)\n", out.c_str(), image.bytes.size());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "write_demo_game: %s\n", e.what());
        return 1;
    }
    return 0;
}
