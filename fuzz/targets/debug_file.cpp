// The debug file beside a well-formed game: its tables are read at load and
// used by the code entries while the game starts.
#include "fuzz_target.h"
#include "harness.h"

VQ_FUZZ_TARGET(debug_file) {
    fuzz::Setup();
    static const std::vector<uint8_t> game = fuzz::SmallGame();
    fuzz::RemoveFile("options.ini");
    fuzz::WriteFile("game.ios", game.data(), game.size());
    fuzz::WriteFile("game.zzdebug", data, size);
    fuzz::StartAndStop(true);
    return 0;
}
