// Tile data: building and taking apart the 32-bit tile cell word (index in bits
// 0-18, mirror bit 28, flip bit 29, rotate bit 30) without touching any room.
#include "room/element_builtins_common.h"

#include <cstdint>

using namespace vq_elements;

namespace {

// Nineteen set bits, so an index runs from 0 to 524287.
constexpr uint32_t kIndexMask = 0x7FFFF;
constexpr uint32_t kMirrorBit = 1u << 28;
constexpr uint32_t kFlipBit = 1u << 29;
constexpr uint32_t kRotateBit = 1u << 30;

// The cast keeps the bit pattern of a negative argument: -1 is read as 0xFFFFFFFF.
uint32_t Word(RValue* args, int index) { return static_cast<uint32_t>(ZZGetInt32(args, index)); }
// A changed word comes back as a signed 32-bit number.
void SetWord(RValue& result, uint32_t word) { SetReal(result, static_cast<int32_t>(word)); }

void SetFlagBit(RValue& result, int argc, RValue* args, uint32_t bit, const char* message) {
    SetReal(result, -1);
    if (!CountIsText(argc, 2, message)) return;
    const uint32_t word = Word(args, 0);
    SetWord(result, ZZGetFloat(args, 1) > 0.5f ? (word | bit) : (word & ~bit));
}

void GetFlagBit(RValue& result, int argc, RValue* args, uint32_t bit, const char* message) {
    SetReal(result, -1);
    if (!CountIsText(argc, 1, message)) return;
    SetReal(result, 0);
    SetBool(result, (Word(args, 0) & bit) != 0);
}

}  // namespace

// Only the index bits go to 0, the others stay: a mirrored tile 5, 268435461, becomes 268435456.
VQ_LAYER_BUILTIN(F_TileSetEmpty) {
    SetReal(result, -1);
    if (!CountIsText(argc, 1, "tile_set_empty() - wrong number of arguments")) return;
    SetWord(result, Word(args, 0) & ~kIndexMask);
}

// The old index is cleared before the new one is merged in, as an OR alone would mix them: 5 and 2
// would give 7.
VQ_LAYER_BUILTIN(F_TileSetIndex) {
    SetReal(result, -1);
    if (!CountIsText(argc, 2, "tile_set_index() - wrong number of arguments")) return;
    // The index is not held to 19 bits: higher bits reach the flag bits as given.
    SetWord(result, (Word(args, 0) & ~kIndexMask) | Word(args, 1));
}

VQ_LAYER_BUILTIN(F_TileSetFlip) {
    SetFlagBit(result, argc, args, kFlipBit, "tile_set_flip() - wrong number of arguments");
}
VQ_LAYER_BUILTIN(F_TileSetMirror) {
    SetFlagBit(result, argc, args, kMirrorBit, "tile_set_mirror() - wrong number of arguments");
}
VQ_LAYER_BUILTIN(F_TileSetRotate) {
    SetFlagBit(result, argc, args, kRotateBit, "tile_set_rotate() - wrong number of arguments");
}

// A word with flag bits set but index 0 counts as empty, so a word from tile_set_empty() passes
// this test whatever its flags.
VQ_LAYER_BUILTIN(F_TileGetEmpty) {
    SetReal(result, -1);
    if (!CountIsText(argc, 1, "tilemap_tile_get_empty() - wrong number of arguments")) return;
    SetReal(result, 0);
    SetBool(result, (Word(args, 0) & kIndexMask) == 0);
}

// An index read from a word is never negative, so -1 can only mean a wrong count.
VQ_LAYER_BUILTIN(F_TileGetIndex) {
    SetReal(result, -1);
    if (!CountIsText(argc, 1, "tilemap_tile_get_index() - wrong number of arguments")) return;
    SetReal(result, 0);
    SetReal(result, Word(args, 0) & kIndexMask);
}

VQ_LAYER_BUILTIN(F_TileGetFlip) {
    GetFlagBit(result, argc, args, kFlipBit, "tilemap_tile_get_flip() - wrong number of arguments");
}
VQ_LAYER_BUILTIN(F_TileGetMirror) {
    GetFlagBit(result, argc, args, kMirrorBit, "tilemap_tile_get_mirror() - wrong number of arguments");
}
VQ_LAYER_BUILTIN(F_TileGetRotate) {
    GetFlagBit(result, argc, args, kRotateBit, "tilemap_tile_get_rotate() - wrong number of arguments");
}
