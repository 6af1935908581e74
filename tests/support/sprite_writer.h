// The sprite chunk ("SPRT") of the test-data builder: sprite slots (empty ones
// included), each a plain record or an extended one of versions 1 to 3, with
// its frames (texture-page entries of the TPAG chunk) and one mask or one per
// frame.
//
//   vqgame::SpriteSpec s = vqgame::SpriteNamed("spr_ball", 16, 16);
//   s.frames = {0, 1};                       // entries "tpag:0" and "tpag:1"
//   s.masks = {vqgame::MaskRows({"##..", ...})};
//   vqgame::AddSprites(w, {s});
#pragma once

#include "game_writer.h"
#include "sequence_writer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vqgame {

struct SpriteSpec {
    std::string name;
    int32_t width = 1, height = 1;
    // Box edges in frame pixels, right and bottom inclusive.
    int32_t bboxLeft = 0, bboxTop = 0, bboxRight = 0, bboxBottom = 0;
    bool transparent = true, smooth = false, preload = true;
    int32_t bboxMode = 0;
    int32_t collisionKind = 1;
    int32_t xorigin = 0, yorigin = 0;
    // 0: a plain record; 1 to 3: an extended record of that version.
    int version = 0;
    // Plain records: word 14 is 0 and the frame count follows it (else word 14 is the count).
    bool countAfterMarker = false;
    int32_t kind = 0;
    float playbackSpeed = 30.0f;
    int32_t speedType = 0;
    // Frames: indices of TPAG entries ("tpag:<n>"); -1 a frame without an entry.
    std::vector<int> frames;
    // Masks written back to back after the mask count.
    std::vector<std::vector<uint8_t>> masks;
    // A nine-slice block of ten words (version 3).
    std::optional<std::vector<int32_t>> nineSlice;
    // Skeleton sprites (kind 2): the skeleton block written after the frames
    // in place of the masks (skeleton_writer.h).
    std::optional<std::vector<uint8_t>> skeletonBlock;
    // The sprite's own frame sequence (version 2 and later), written after the
    // masks behind one skipped word. Label "sprt:N:seq" names that word.
    std::optional<SeqSequenceSpec> sequence;
};

inline SpriteSpec SpriteNamed(const std::string& name, int32_t width, int32_t height) {
    SpriteSpec s;
    s.name = name;
    s.width = width;
    s.height = height;
    s.bboxRight = width - 1;
    s.bboxBottom = height - 1;
    return s;
}

// Lays out one sprite chunk; an empty optional is an empty slot (offset 0).
// Labels: "sprt:N" the record of slot N, "sprt:N:masks" its first mask.
// Sequences of sprites need `intern` for their texts.
void WriteSprites(Blob& out, const std::vector<std::optional<SpriteSpec>>& slots,
                  const std::function<void(const std::string&)>* intern = nullptr);
void AddSprites(GameWriter& writer, const std::vector<std::optional<SpriteSpec>>& slots);

// Mask bytes from rows of text, '#' a solid pixel: (width + 7) / 8 bytes a row,
// the leftmost pixel the most significant bit.
std::vector<uint8_t> MaskRows(const std::vector<std::string>& rows);

}  // namespace vqgame
