// The whole load of a game file: the container, every chunk loader, the debug
// and options files left out, and the preparation of the loaded game, with no
// game code run.
#include "fuzz_target.h"
#include "harness.h"

VQ_FUZZ_TARGET(game_load) {
    fuzz::Setup();
    fuzz::RemoveFile("game.zzdebug");
    fuzz::RemoveFile("options.ini");
    fuzz::WriteFile("game.ios", data, size);
    fuzz::StartAndStop(false);
    return 0;
}
