// The load of a game file as in the load target, then the global scripts and
// the first room with its creation code.
#include "fuzz_target.h"
#include "harness.h"

VQ_FUZZ_TARGET(game_run) {
    fuzz::Setup();
    fuzz::RemoveFile("game.zzdebug");
    fuzz::RemoveFile("options.ini");
    fuzz::WriteFile("game.ios", data, size);
    fuzz::StartAndStop(true);
    return 0;
}
