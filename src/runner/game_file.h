// The game data file: finding and reading it (with its options file and debug
// file), the header pre-scan, and the chunk loop that hands every chunk to the
// loader of the subsystem that owns it.
//
// Container: "FORM", a u32 size equal to the file length minus 8, then chunks
// {four-letter id, u32 payload size, payload} up to the end of the file. Inside
// payloads an offset is a u32 from the start of the image, 0 meaning none.
// Loaders keep pointers into the image and may patch it, so every run reads the
// file anew. Every offset, count and size read from the image is checked before
// it is used: a malformed file fails the load with a message naming the chunk.
#pragma once

#include "core/game_data.h"

#include <cstddef>
#include <cstdint>

class IniFile;

// The file image (a memory-manager block) and its length; null / 0 when none.
extern uint8_t* g_pGameFileBuffer;
extern size_t g_GameFileLength;
// The options file beside the game file, when there was one, and its path.
extern IniFile* g_pGameINI;
extern char* g_pGameININame;
// The debug file's image (a memory-manager block), when one was read.
extern uint8_t* g_pDebugFile;
// Kept in place by the chunk loop: the texture-page entries (TPAG payload) and
// the code indices of the scripts run when the game ends (VQEN).
extern uint8_t* g_pTexturePageChunk;
extern int32_t g_numGameEndScripts;
extern uint32_t* g_pGameEndScripts;  // inside the image; read with memcpy

// Finds and reads the game file, the options file and the debug file, and runs
// the options-file setup. Returns 0; when the game file cannot be found or read
// it shows "Unable to find game!!: %s", ends the process with status 1 and (if
// that returns) answers -1.
// A game file name that is not in the bundle is looked for in the save area only
// when the run was started with -gameinsave.
extern bool g_bGameFromSaveArea;
int RunnerLoadGame();
// The header pre-scan over the image, before the window exists: publishes the
// image, the string and code tables, loads the variable chunk and registers
// every built-in function family at the header chunk.
void GetResolution(uint8_t* data, size_t length);
// Logs "LoadGameData()" and runs the chunk loop over the image.
bool RunnerLoadWad();
// The chunk loop: resets the resource modules, makes the global object, and
// hands every chunk to its loader. False when the data is null, the container
// is malformed, a chunk id is unknown, a chunk has no loader in this build, or
// any loader (or the pre-scan) failed the load.
bool LoadGameData(uint8_t* data, size_t length);
// Shutdown: frees paths and timelines, the image, the debug file and the options file.
void FINALIZE_Runner_Form();
// Frees the game name and file name kept for the run.
void GameFile_FreeNames();


// ---- the chunk table ----
using ChunkLoader = bool (*)(uint8_t* payload, uint32_t size, uint8_t* base);
enum class ChunkHandling : uint8_t {
    Load,     // handed to the loader; a null loader means this build cannot load it
    Prescan,  // read by the pre-scan; the loop passes over it
    Ignored,  // accepted and not read
};
struct ChunkHandler {
    char id[5];
    ChunkHandling handling;
    ChunkLoader loader;
    const char* what;  // what the chunk holds, for messages
};
// The four letters as one little-endian u32.
constexpr uint32_t ChunkId(const char (&id)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(id[0])) | (static_cast<uint32_t>(static_cast<uint8_t>(id[1])) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(id[2])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(id[3])) << 24);
}
// The handler of an id, or null for an id the loop does not know.
const ChunkHandler* GameFile_FindChunkHandler(uint32_t id);
