// Writes the demo game that `make run` starts: a header, options, scripts that
// use variables and call each other and a built-in, and a global script that
// runs at start-up.
//
//   write_demo_game <output file>
#include "game_writer.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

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
