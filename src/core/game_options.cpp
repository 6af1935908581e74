/*
 * Gives the project options the values that hold until the options chunk or command line changes
 * them.
 */
#include "core/game_options.h"

bool option_aborterrors = false;
bool option_displayerrors = false;
bool g_fNoErrorWindow = false;
bool g_ForceErrorOnWarning = false;

bool option_fullscreen = false;
bool option_interpolate = false;
bool option_noborder = false;
bool option_showcursor = true;
bool option_sizeable = false;
bool option_screenkey = true;
bool option_freeze = false;
bool option_writeerrors = false;
bool option_variableerrors = false;
bool g_Collision_Compatibility_Mode = false;
bool option_disablesandbox = false;
bool g_Allow_Instance_Change = false;
// White, whichever way round the red and blue bytes are read.
uint32_t option_windowcolor = 0xFFFFFF;
int32_t g_GameVersionMajor = 0;
int32_t g_GameVersionMinor = 0;
int32_t g_GameVersionBuild = 0;
int32_t g_GameVersionRevision = 0;
// Null goes with the zero count below, so a loop bounded by the count reads nothing.
OptionConstant* g_pOptionConstants = nullptr;
int32_t g_OptionConstantCount = 0;
