// The high-score file read into the table, then written back.
#include "fuzz_target.h"
#include "harness.h"

#include "runner/score.h"

#include <cstdlib>

VQ_FUZZ_TARGET(high_scores) {
    fuzz::Setup();
    HighScore_Clear();
    HighScore_ReadImage(data, size);
    uint8_t* image = nullptr;
    size_t length = 0;
    HighScore_WriteImage(&image, &length);
    std::free(image);
    for (HighScoreEntry& e : g_hiScores) {
        std::free(e.name);
        e = HighScoreEntry{};
    }
    return 0;
}
