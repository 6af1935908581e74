// The game's project options as the options chunk and the command line set them:
// every layer reads them; the runner's option loader writes them.
#pragma once

#include <cstdint>

// ---- error handling ----
// Every shown error ends the game.
extern bool option_aborterrors;
// Errors are shown in a dialog.
extern bool option_displayerrors;
// Never show an error dialog.
extern bool g_fNoErrorWindow;
// Warnings are raised as errors.
extern bool g_ForceErrorOnWarning;

// ---- the option flags (bit of the chunk's 64-bit word in brackets) ----
extern bool option_fullscreen;            // 0; off when the game runs in a window
extern bool option_interpolate;           // 1
extern bool option_noborder;              // 3
extern bool option_showcursor;            // 4
extern bool option_sizeable;              // 5
extern bool option_screenkey;             // 9
extern bool option_freeze;                // 15
extern bool option_writeerrors;           // 20
extern bool option_variableerrors;        // 22
extern bool g_Collision_Compatibility_Mode;  // 27
extern bool option_disablesandbox;        // 28; off in wallpaper mode
extern bool g_Allow_Instance_Change;      // 34
// The colour outside the views.
extern uint32_t option_windowcolor;
// The game's four version numbers.
extern int32_t g_GameVersionMajor;
extern int32_t g_GameVersionMinor;
extern int32_t g_GameVersionBuild;
extern int32_t g_GameVersionRevision;

// The options' named constants other than the special ones, in file order.
struct OptionConstant {
    const char* name;   // inside the game data
    const char* value;  // inside the game data
};
extern OptionConstant* g_pOptionConstants;
extern int32_t g_OptionConstantCount;
