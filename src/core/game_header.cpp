/*
 * Gives the header fields the values they hold until a game's header is loaded.
 */
#include "core/game_header.h"

uint8_t* g_pZZHeader = nullptr;
// Nonzero, so the game does not count as a debug build before a header says so.
uint8_t g_DebugBuild = 1;
int32_t g_wadVersion = 0;
char* g_pGameProjectName = nullptr;
char* g_pGameDisplayName = nullptr;
uint8_t Game_GUID[16] = {};
uint64_t g_FunctionClassifications = ~0ull;
uint32_t g_PlatformApplicationId = 0;
int32_t g_InitialScreenSizeX = 0;
int32_t g_InitialScreenSizeY = 0;
uint32_t g_InitialScreenFlags = 0;
uint32_t g_HeaderDigestChecksum = 0;
uint8_t g_HeaderDigest[16] = {};
uint64_t g_HeaderBuildTime = 0;
double g_WadGameSpeed = 60.0;
bool g_SteamWorkshop = false;
const char* const kDefaultDisplayName = "Made with Velqor";
