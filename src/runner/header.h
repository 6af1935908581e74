// The game header chunk (GEN8; the pre-scan also takes GEN7 and GENL), the
// options-file setup, the graphics start and the preparation of a loaded game.
#pragma once

#include "core/game_header.h"

#include <cstdint>

class IniFile;


// The bytes a header record of this payload needs (its format version, its room
// count), or 0 when even the room list's count does not fit.
uint64_t Header_RequiredSize(const uint8_t* payload, uint32_t size);
// The pre-scan's reading; false (with the load failed) when the record is too
// short for its version or names a text outside the image.
bool Header_Prescan(uint8_t* payload, uint32_t size);
// The chunk loop's reading. The caller has checked the record's size.
bool Header_Load(uint8_t* payload);
// The chunk loop's entry for GEN8: checks the size, then Header_Load.
bool Header_LoadChunk(uint8_t* payload, uint32_t size, uint8_t* base);
// Forgets the header's copies (end of a run).
void Header_Free();

// Applies the options file beside the game file (null when there is none).
void Platform_Setup(IniFile* ini);
// Starts the graphics device and makes the textures of tilesets and sprites.
bool InitGraphics();
// Prepares the loaded game before its first room; false (after a message box)
// when a step fails.
bool PrepareGame();
