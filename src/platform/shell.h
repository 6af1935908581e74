// The shell around the runtime: the start-up state machine that one display
// frame at a time shows the splash, starts the runtime, runs one runtime frame
// per display frame and starts the runtime again after it stops; the frame
// driver's choice between display-paced and timer-paced frames; the
// application's activity changes; the on-screen keyboard's state; and the
// options lookup.
//
// The runtime lies above this layer: what the shell needs of it is a table of
// calls (ShellHooks) that the runner installs. The window itself is the SDL
// shell's (platform/sdl/); everything here runs without one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct ShellHooks {
    // Runs the runtime's start-up; false when the game could not be started.
    bool (*startup)() = nullptr;
    // One runtime frame.
    void (*process)() = nullptr;
    // Takes the runtime down after it stopped.
    void (*cleanupForRestart)() = nullptr;
    // The game is running.
    bool (*running)() = nullptr;
    // The next start-up reuses the first start's command line.
    void (*clearFirstRun)() = nullptr;
    // After a stop: the exit code when the process is to end, else -1 (the
    // runtime starts again). Null: always start again.
    int (*exitCodeAfterStop)() = nullptr;
    // The game timer's frames per second.
    double (*frameRate)() = nullptr;
    // The frame may be presented (the renderer flipped in it).
    bool (*getFlip)() = nullptr;
    void (*setFlip)(bool flip) = nullptr;
    // Binds the shell's framebuffer as the screen for the frame.
    void (*bindScreen)(uint32_t framebuffer, int32_t width, int32_t height) = nullptr;
    // Clears the screen to transparent black.
    void (*clearScreen)() = nullptr;
    // Draws the splash image (PNG bytes) with fill mode, background colour and
    // strength factor 0..1.
    void (*renderSplash)(const uint8_t* data, int size, int fill, float r, float g, float b, float factor) = nullptr;
    // The operating system paused the game (the OS pause event).
    void (*osPause)() = nullptr;
    // Audio engine, output device and input: suspend (true) or resume.
    void (*audioSuspend)(bool suspend) = nullptr;
    // The options file read at start-up, or null.
    const class IniFile* (*options)() = nullptr;
    // Sends an activity method ("onResume", "onPause", "onStop") to every
    // extension object that has it.
    void (*forwardActivity)(const char* selector) = nullptr;
};
extern ShellHooks g_ShellHooks;

// ---- the start-up state machine ----
// 0 fresh launch, 1 splash shown, 2 start-up due, 3 start-up running,
// 5 splash video playing, 6 splash fading in after a video, 7 running.
extern int32_t g_EngineState;
extern uint8_t* g_SplashScreen;
extern int32_t g_fsize;
extern int32_t g_fillmode;
extern float g_bred, g_bgreen, g_bblue;
extern int64_t g_SplashTimer;
extern bool g_UsedVideoSplash;
extern int64_t g_totalRenderTime;
// The shell's framebuffer (0 for the default) and its size.
extern uint32_t g_ShellFramebuffer;
extern int32_t g_ShellWidth, g_ShellHeight;
// Set when the process is to end, with its exit code.
extern bool g_ShellQuit;
extern int32_t g_ShellExitCode;

// One display frame of the state machine.
void renderTheScene();
// Reads and draws the launch image, and starts the splash timer.
void InitSplashScreen();
// The launch image's bundle name for the orientation.
const char* GetSplashFileNameForDevice(bool portrait);
// The splash video's path for a surface of width x height under the resource
// directory (bundle path without its last '/').
std::string GetSplashVideoPath(const std::string& resourceDir, int32_t width, int32_t height);
// Posts the display-layout event: safe-area insets (points) scaled to pixels.
void UpdateInsetInfo(float windowWidth, float windowHeight, float insetTop, float insetBottom, float insetLeft,
                     float insetRight);

// ---- the frame driver ----
// Display-paced frames (true) or timer-paced frames, and the rate they were
// last set up for.
extern bool g_DisplayDriven;
// The display can pace frames (the window's swap waits for the vertical sync);
// without it (no window, or no vertical sync) frames are always timer-paced.
extern bool g_DisplayLinkSupported;
extern double g_CurrentRoomSpeed;
// Chooses the driver from the display timing method and the game's rate.
void setFrameTimer();
// The frame rate the driver runs at: the game timer's, or the display's when
// that is 0.
double FrameDriverRate();
// One frame: the touch update, the driver check, the state machine.
void drawView();

// ---- activity changes ----
void Shell_WillResignActive();
void Shell_DidBecomeActive();
void Shell_DidEnterBackground();
void Shell_WillEnterForeground();
void Shell_WillTerminate();

// ---- the application delegate ----
// The game's application delegate, installed by the extension layer. Each
// callback gets the runner's own handling of the event (null when the runner has
// none) to run at its place.
struct AppDelegateHooks {
    bool (*willFinishLaunching)() = nullptr;
    bool (*didFinishLaunching)(void (*runnerLaunch)()) = nullptr;
    void (*didBecomeActive)(void (*runnerActivation)()) = nullptr;
    bool (*continueUserActivity)(const char* activityType, const char* webpageURL) = nullptr;
};
extern AppDelegateHooks g_AppDelegateHooks;
// The activity type of a web page handed over to the application (a universal link).
extern const char* const kBrowsingWebActivityType;
// The launch callbacks (the runner calls them once its command line is set) and
// a user activity handed to the application; each answers the delegate's result
// (true without a delegate).
bool Shell_WillFinishLaunching();
bool Shell_DidFinishLaunching();
bool Shell_ContinueUserActivity(const char* activityType, const char* webpageURL);

// ---- orientations ----
// The allowed set from the settings' orientation names: "Portrait" bit 2,
// "PortraitUpsideDown" bit 3, "LandscapeLeft" bit 1, "LandscapeRight" bit 0.
int32_t OrientationBitsFromNames(const char* const* names, int count);
// The window system's orientation mask for the allowed set.
int32_t SupportedInterfaceOrientations(int32_t allowed);
// The current orientation as an engine value: the window's aspect (landscape
// 0, portrait 1).
int32_t GetOrientation();

// ---- on-screen keyboard ----
// 0 hiding, 1 hidden, 2 showing, 3 visible.
extern int32_t g_KeyboardStatus;
// Shows (text input on) or hides the on-screen keyboard.
void KeyboardToggle(bool show, int keyboardType, int returnKey, int capitalisation, bool predictive,
                    const uint32_t* text, int length);
bool KeyboardStatus();
int32_t KeyboardHeight();
// The keyboard reached a new state: posts the status event.
void Keyboard_SetStatus(int32_t status);
// The shell's text input: the whole text after a change.
void Keyboard_TextChanged(const char* utf8);
// The call that turns the window's text input on or off (the SDL shell).
extern void (*g_pTextInput)(bool on);

// ---- options ----
// A setting by key: the settings file first, then the options file's "iOS"
// section (an enclosing pair of double quotes removed). Empty when neither has it.
std::string findOption(const char* key);
// The settings file's values (key=value lines); read by the shell at start.
void Shell_SetSettings(const std::string& text);

// The options file's platform keys of the shell: "iosHomeIndicatorDefer" and
// "BroadcastEnabled" of "iOS".
extern bool g_iosHomeIndicatorDefer;
extern bool g_iOSBroadcastNetworkingEnabled;
void Platform_SetupShellOptions(const class IniFile* ini);
void SetHomeIndicatorDeferOption(bool defer);
// Reads the settings file ("settings.txt" of the bundle: key=value lines), once.
void Shell_LoadSettings();

// Forgets the machine's state (tests).
void Shell_Reset();
