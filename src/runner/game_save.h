// Saved games: the whole running game (game-wide values, globals, cameras, every
// live room with its instances, the virtual keys) written into a byte buffer or a
// save-area file, and read back at the start of the next game step.
//
// A load is read completely into staging first (the game-wide values, new room
// objects, the offsets of the global and camera sections once they have been
// checked) and only then applied, so a saved game that is cut short, carries a
// wrong tag or counts that its bytes cannot hold leaves the running game exactly
// as it was.
#pragma once

#include <cstdint>

class IBuffer;

// The saved-game format tag.
constexpr int32_t kSaveGameFormat = 854;

// Writes the saved game into the buffer at its position; false without a buffer of that index.
bool Command_SaveGame(int32_t bufferIndex);
// Writes the saved game into the save-area file of that name.
bool Command_SaveGame(const char* name);
// Queues a script's buffer for loading at the next step.
bool Command_LoadGame(int32_t bufferIndex);
// Reads a file (save area first, then the bundle) and queues it for loading.
bool Command_LoadGame(const char* name);
// Applies a queued load; nothing when none is queued.
void Check_LoadGameState();

// The load state, for inspection.
IBuffer* GameSave_PendingBuffer();
int32_t GameSave_TemporaryBufferIndex();
int32_t GameSave_LastFormatTag();
// Forgets a queued load (freeing a file load's buffer); the runner's finalise hook.
void FINALIZE_GameSave();
