// The game's project options: the options chunk, the settings it switches, and
// the settings from the command line that shape error handling.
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

// Resets every option to its default (before the chunk loop).
void Option_Init();
// Applies the options chunk; false when its version is not 2 (nothing applied).
// The chunk has been checked to hold its fixed part; the constant list is
// checked here.
bool Option_Load(uint8_t* payload, uint32_t size, uint8_t* base);
