// The command line of a run: its text, the argument list the parameter built-ins
// read, and the switches it sets.
#pragma once

#include <cstdint>

// The command line, one string (owned). Built at the first start when the shell
// gave none; a restart keeps it unless RunGame replaces it.
extern char* g_pCommandLine;
// True until the first restart.
extern bool g_FirstRun;
// Every token of the command line in order, each an owned copy.
extern char** g_pArgV;
extern int32_t g_nArgC;
// Gives the file built-ins the argument list (runner/launch_parameters.cpp).
void InstallLaunchParameters();

// The game file name given with "-game" (owned); null when none was given.
extern char* g_pGameName;
// The game to return to when this one ends ("-exit"; owned), or null.
extern char* g_pExitGameName;
// The game runs in a window ("-inawindow"): bit 0 of the screen flags is cleared.
extern bool g_bInAWindow;
// "-noerrors": the display of runtime errors stays off whatever the options say.
extern bool g_bNoErrorsSwitch;
// The virtual-machine-use flag ("-oldexec" clears it); nothing reads it here.
extern bool g_bUseVM;
// Crash-dump flags; no effect on this platform.
extern bool g_bCrashDump;
extern bool g_bFullCrashDump;
// Values of switches that are stored and have no effect on this platform.
extern char* g_pStoredSwitchValues[4];

// Parses the command line: resets the switches, empties the argument list and
// reads the tokens, matching each against the switch table. A null or empty
// text leaves the argument list empty and every switch at its reset value.
void ProcessCommandLine(const char* text);
// Reads the token that starts at or after pos into the command buffer, appends a
// copy to the argument list and returns the position after it.
int GetNextCmd(int pos, const char* text);
// The token GetNextCmd read last.
const char* CommandBuffer();
// Frees the argument list and the stored switch values.
void FreeArgumentList();
// Replaces the command line by a copy of the text (null: none).
void SetCommandLine(const char* text);
// Builds the command line from a program's arguments (each token quoted when it
// holds a space), replacing the current one.
void SetCommandLineFromArguments(int argc, const char* const* argv);
