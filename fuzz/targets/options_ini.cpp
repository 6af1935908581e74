// The options file beside a well-formed game, read and applied at start-up.
#include "fuzz_target.h"
#include "harness.h"

VQ_FUZZ_TARGET(options_ini) {
    fuzz::Setup();
    static const std::vector<uint8_t> game = fuzz::SmallGame();
    fuzz::RemoveFile("game.zzdebug");
    fuzz::WriteFile("game.ios", game.data(), game.size());
    fuzz::WriteFile("options.ini", data, size);
    fuzz::StartAndStop(false);
    return 0;
}
