// What the loaded game's header chunk gives: every layer reads it; the runner's
// header loader writes it.
#pragma once

#include <cstdint>

// ---- what the header gives ----
extern uint8_t* g_pZZHeader;          // the record in the image
extern uint8_t g_DebugBuild;          // the debug byte: 0 marks a debug build
extern int32_t g_wadVersion;          // the format version
extern char* g_pGameProjectName;      // owned copies
extern char* g_pGameDisplayName;
extern uint8_t Game_GUID[16];
extern uint64_t g_FunctionClassifications;
extern uint32_t g_PlatformApplicationId;
extern int32_t g_InitialScreenSizeX;
extern int32_t g_InitialScreenSizeY;
extern uint32_t g_InitialScreenFlags;
extern uint32_t g_HeaderDigestChecksum;
extern uint8_t g_HeaderDigest[16];
extern uint64_t g_HeaderBuildTime;
extern double g_WadGameSpeed;
// Set by bit 12 of the screen flags or "-steam"; the miscellaneous built-ins read it.
extern bool g_SteamWorkshop;

// The display name before a game is loaded.
extern const char* const kDefaultDisplayName;
