// A sprite's own frame sequence is read and released by the sequence player,
// which sits above this folder. The player installs these hooks at start-up;
// until it does, a sprite record that carries a sequence loads without it.
#pragma once

#include <cstdint>

class CSequence;

struct SpriteSequenceHooks {
    // Reads the sequence record at `offset` of the loaded game data; null (with
    // *error set to the reason) when the record does not fit. The sequence's
    // origin is written to *xorigin and *yorigin.
    CSequence* (*load)(uint32_t offset, float* xorigin, float* yorigin, const char** error) = nullptr;
    // Lets go of a sequence a sprite held (the collector's, or deleted).
    void (*release)(CSequence* sequence) = nullptr;
};
extern SpriteSequenceHooks g_SpriteSequenceHooks;
