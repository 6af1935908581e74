// Start-up and shutdown of the runtime: the three entry points the shell drives
// (iPad_Startup on the first frame, iPad_Process on every later frame,
// iOSCleanUpForRestart when the game no longer runs), the initialise and
// finalise hooks in their fixed orders, and the registration order of every
// built-in function family.
#pragma once

#include <cstddef>
#include <cstdint>

// Runs the whole start-up up to the first room.
void iPad_Startup();
// Runs one frame unless a frame is already running.
void iPad_Process();
// Takes the runtime down after the game stopped: Run_EndGame, EndOfGame, Quit,
// RunGame.
void iOSCleanUpForRestart();

// The initialise hooks of every module; true.
bool Init();
// From the error form to the started game.
void BeginToEnd();
// Loads the game data, prepares the game and starts it; false when any of it fails.
bool DoTheWork();
// Registers every built-in function family in the fixed order that fixes each
// built-in's index.
void InitVQLFunctions();
void EndOfGame();
// Every subsystem's finalise, from the top layer down; the collector is emptied last.
void Quit();
// Chooses the game of the next run ("-exit" names another; else the same again).
void RunGame();

// The re-entrancy counter of iPad_Process.
extern int32_t g_insideProcess;
// Seconds since the epoch when the game data was read.
extern int64_t g_GameStartTime;
// Whether the last start-up loaded and started the game.
extern bool g_GameStarted;
// The debug mode that the ds_grid region queries consult.
extern bool g_DebugMode;
// Stores the debug mode and rebinds the debug or release handlers of the
// built-ins that have both.
void SetDebugMode(bool on);

// ---- the launch splash image ----
// Where the splash quad lies in normalised device coordinates, and the part of
// the texture it shows.
struct SplashQuad {
    float x0, y0, x1, y1;  // -1..1 or beyond
    float u1, v1;          // texture coordinates of the image's far corner
};
// Fill mode 2 stretches over the screen, 1 fits the whole image, anything else
// covers the screen and crops.
SplashQuad ComputeSplashQuad(int imageWidth, int imageHeight, int textureWidth, int textureHeight, int screenWidth,
                             int screenHeight, int fillMode);
// Draws the splash image; only with the OpenGL ES 2 device, which this build has
// not got, so nothing is drawn.
void RenderSplash(const uint8_t* data, int size, int fillMode, float red, float green, float blue, float alpha);
void FreeSplash(uint8_t* data);

// ---- platform stubs ----
const char* GetFilePrePend();
const char* GetSavePrePend();
uint8_t* iOSLoadFileCaseSensitive(const char* name, size_t* length);
void DrawLogo();
void ProcessMessages();
void INITIALIZE_PlatformSpecific();
void FINALIZE_PlatformSpecific();
bool ShouldDisplaySplash();
