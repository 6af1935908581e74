/*
 * Drives the game from launch to exit through a small state machine and passes window activity,
 * keyboard changes and options on to the runtime. drawView is called once per frame: it settles
 * the pace, then renderTheScene advances g_EngineState from settings and launch image through
 * start-up to running frames. The runtime itself is reached through g_ShellHooks, and each hook is
 * tested for null first, so the shell also runs with some of them unset. The framebuffer and size
 * in the g_Shell globals must be filled in before a frame.
 */
#include "platform/shell.h"

#include "core/console.h"
#include "core/frame_loop_state.h"
#include "core/memory_manager.h"
#include "core/support.h"
#include "core/utf8.h"
#include "io/async_events.h"
#include "io/ds_map.h"
#include "io/ini_file.h"
#include "io/load_save.h"
#include "platform/device_services.h"
#include "platform/game_view.h"
#include "platform/input_state.h"
#include "platform/platform_variables.h"
#include "platform/video_playback.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sys/stat.h>

ShellHooks g_ShellHooks;

// 0 loads settings and shows the launch image, 1 lets one frame pass, 2 starts the runtime, 3
// holds during start-up, 6 is the timed splash and 7 runs frames. Other values do nothing in
// renderTheScene.
int32_t g_EngineState = 0;
uint8_t* g_SplashScreen = nullptr;
int32_t g_fsize = 0;
int32_t g_fillmode = 0;
float g_bred = 1.0f, g_bgreen = 1.0f, g_bblue = 1.0f;
int64_t g_SplashTimer = 0;
bool g_UsedVideoSplash = false;
int64_t g_totalRenderTime = 0;
uint32_t g_ShellFramebuffer = 0;
int32_t g_ShellWidth = 0, g_ShellHeight = 0;
bool g_ShellQuit = false;
int32_t g_ShellExitCode = 0;
bool g_DisplayDriven = true;
bool g_DisplayLinkSupported = false;
// No real rate is negative, so -1 makes drawView set the timer at its first comparison.
double g_CurrentRoomSpeed = -1.0;
// 0 hiding, 1 hidden, 2 showing, 3 visible, in the order of the names in Keyboard_SetStatus.
int32_t g_KeyboardStatus = 1;
bool g_iosHomeIndicatorDefer = false;
bool g_iOSBroadcastNetworkingEnabled = false;
// Filled in while SDL is open and null otherwise, so it is tested before each call.
void (*g_pTextInput)(bool on) = nullptr;

namespace {

// The system event type of the shell's events.
constexpr int32_t kSystemEvent = 75;

std::map<std::string, std::string> s_settings;
bool s_toldNoAudioSuspend = false;
bool s_settingsLoaded = false;
bool s_toldNoVideo = false;

// The shell's system events go through here, so they share one event type.
void PostSystemMap(int32_t map) { CreateAsynEventWithDSMap(map, kSystemEvent); }

void ClearScreen() {
    if (g_ShellHooks.clearScreen != nullptr) g_ShellHooks.clearScreen();
}

void RaiseOSPause() {
    if (g_ShellHooks.osPause != nullptr) g_ShellHooks.osPause();
    else RaiseOSPauseEvent();
}

void AudioSuspend(bool suspend) {
    if (g_ShellHooks.audioSuspend != nullptr) {
        // Without the hook the sound plays on, and the flag keeps the notice to one line however
        // often the window is hidden.
        g_ShellHooks.audioSuspend(suspend);
    } else if (!s_toldNoAudioSuspend) {
        rel_csol->Output("Suspending and resuming the audio engine is not available yet: audio plays on\n");
        s_toldNoAudioSuspend = true;
    }
}

bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string ResourceDir() {
    std::string dir = sysGetFilePrePend();
    // GetSplashVideoPath adds its own leading slash, so a trailing one is removed here.
    if (!dir.empty() && dir.back() == '/') dir.pop_back();
    return dir;
}

// Returns false and leaves *out alone for a missing or empty setting, so callers keep their
// defaults. Text that is not a number counts as present and gives 0.
bool SettingFloat(const char* key, float* out) {
    auto it = s_settings.find(key);
    if (it == s_settings.end() || it->second.empty()) return false;
    *out = std::strtof(it->second.c_str(), nullptr);
    return true;
}

// Declared ahead because both StartRuntime and RunFrame end in it.
void Stopped();

// Start-up: the runtime comes up; a game that fails to start ends the process
// when the runner says so.
void StartRuntime() {
    g_EngineState = 3;
    g_DeviceType = GetDeviceType();
    rel_csol->Output("InitRunner\n");
    // The launch image is no longer needed once start-up begins. Pointer and size are cleared
    // together, as a size without its data would mislead the splash code.
    if (g_SplashScreen != nullptr) MemoryManager::Free(g_SplashScreen);
    g_SplashScreen = nullptr;
    g_fsize = 0;
    // No start-up hook counts as a successful start.
    const bool started = g_ShellHooks.startup == nullptr || g_ShellHooks.startup();
    g_EngineState = 7;
    // A game that did not start is taken down at once rather than run.
    if (!started) {
        Stopped();
        return;
    }
    // Reached only after a successful start; a failed one leaves through Stopped with the timer
    // untouched.
    setFrameTimer();
}

void RunFrame() {
    g_EngineState = 7;
    // Cleared before the game's step, so that the flag read at the end of renderTheScene tells
    // whether this very step flipped.
    if (g_ShellHooks.setFlip != nullptr) g_ShellHooks.setFlip(false);
    // While the view is hidden the pause is raised on every frame, before the game's step runs.
    if (!GameView_IsVisible()) RaiseOSPause();
    if (g_ShellHooks.process != nullptr) g_ShellHooks.process();
    const bool running = g_ShellHooks.running == nullptr || g_ShellHooks.running();
    if (!running) Stopped();
}

// The runtime stopped: it is taken down and starts again at the next frame,
// unless the runner ends the process here.
void Stopped() {
    // State 2 makes the next frame start the runtime afresh. The exit code is asked for before the
    // cleanup hook takes the runtime down.
    g_EngineState = 2;
    const int code = g_ShellHooks.exitCodeAfterStop != nullptr ? g_ShellHooks.exitCodeAfterStop() : -1;
    if (g_ShellHooks.cleanupForRestart != nullptr) g_ShellHooks.cleanupForRestart();
    if (g_ShellHooks.clearFirstRun != nullptr) g_ShellHooks.clearFirstRun();
    // A negative code, also used when there is no hook, means restart. Zero or more asks the
    // process to end, so 0 is a normal exit and not "no code".
    if (code >= 0) {
        g_ShellQuit = true;
        g_ShellExitCode = code;
    }
}

}  // namespace

// ---- the state machine ----

void renderTheScene() {
    if (g_ShellHooks.bindScreen != nullptr) g_ShellHooks.bindScreen(g_ShellFramebuffer, g_ShellWidth, g_ShellHeight);
    // Set for all states, so the launch frames count as flipped. Only RunFrame clears it again.
    if (g_ShellHooks.setFlip != nullptr) g_ShellHooks.setFlip(true);
    switch (g_EngineState) {
        case 0: {
            Shell_LoadSettings();
            const std::string video = GetSplashVideoPath(ResourceDir(), g_ShellWidth, g_ShellHeight);
            if (FileExists(video) && !s_toldNoVideo) {
                // Splash videos are not played here: the launch image is shown.
                rel_csol->Output("Found video splash directory - videos are not played here, showing the image\n");
                s_toldNoVideo = true;
            }
            g_EngineState = 1;
            ClearScreen();
            InitSplashScreen();
            break;
        }
        // Puts one whole frame between drawing the launch image and start-up, which does all its
        // work inside a single call.
        case 1: g_EngineState = 2; break;
        case 2: StartRuntime(); break;
        case 6: {
            // The factor grows evenly with time: 1165000 of 2330000 gives 0.5. It reaches 1 at
            // 2330000 and is held there until the state ends at 2350001. Without an image the
            // state ends at once.
            const int64_t elapsed = Timing_Time() - g_SplashTimer;
            if (g_SplashScreen != nullptr && g_ShellHooks.renderSplash != nullptr) {
                const float factor = std::min(1.0f, static_cast<float>(static_cast<double>(elapsed) / 2330000.0));
                g_ShellHooks.renderSplash(g_SplashScreen, g_fsize, g_fillmode, g_bred, g_bgreen, g_bblue, factor);
            }
            if (g_SplashScreen == nullptr || elapsed >= 2350001) g_EngineState = 2;
            break;
        }
        case 7: RunFrame(); break;
        default: break;
    }
    const bool flipped = g_ShellHooks.getFlip == nullptr || g_ShellHooks.getFlip();
    // Only a running game is reported here; the value does not change what this function does.
    if (!flipped && g_EngineState == 7) dbg_csol->Output("Process state called with no flip so not presenting\n");
    g_totalRenderTime = 0;
}

const char* GetSplashFileNameForDevice(bool portrait) {
    if (g_UsedVideoSplash) {
        return portrait ? "games/postvideosplash/zzgpostvideo_launchscreen.png"
                        : "games/postvideosplash/zzgpostvideo_launchscreen-landscape.png";
    }
    return portrait ? "launchscreen.png" : "launchscreen-landscape.png";
}

void InitSplashScreen() {
    // Frees an earlier image first, so calling this again does not leak it.
    if (g_SplashScreen != nullptr) MemoryManager::Free(g_SplashScreen);
    g_SplashScreen = nullptr;
    g_fsize = 0;
    const bool portrait = g_ShellHeight > g_ShellWidth;
    const char* name = GetSplashFileNameForDevice(portrait);
    if (LoadSave::BundleFileExists(name)) {
        dbg_csol->Output("ES2 rendering %s\n", name);
        size_t size = 0;
        g_SplashScreen = LoadSave::ReadBundleFile(name, &size);
        // g_fsize is a signed 32-bit number, so larger files are refused and their data freed
        // below.
        if (g_SplashScreen != nullptr && size <= 0x7FFFFFFF) {
            g_fsize = static_cast<int32_t>(size);
            SettingFloat("ZZLaunchScreenBackgroundRed", &g_bred);
            SettingFloat("ZZLaunchScreenBackgroundGreen", &g_bgreen);
            SettingFloat("ZZLaunchScreenBackgroundBlue", &g_bblue);
            float fill;
            // The setting is read as a float and cut to a whole number, so "2" gives 2. Without
            // the setting the earlier mode stays.
            if (SettingFloat("ZZLaunchScreenBackgroundFill", &fill)) g_fillmode = static_cast<int32_t>(fill);
            if (g_ShellHooks.renderSplash != nullptr)
                g_ShellHooks.renderSplash(g_SplashScreen, g_fsize, g_fillmode, g_bred, g_bgreen, g_bblue, 1.0f);
        } else if (g_SplashScreen != nullptr) {
            MemoryManager::Free(g_SplashScreen);
            g_SplashScreen = nullptr;
        }
    }
    // Started even when no image was found, so the time in state 6 is always measured from here.
    g_SplashTimer = Timing_Time();
}

std::string GetSplashVideoPath(const std::string& resourceDir, int32_t width, int32_t height) {
    // A square screen counts as landscape here, as it does in InitSplashScreen and GetOrientation.
    const char* orientation = height > width ? "portrait" : "landscape";
    const int32_t longSide = std::max(width, height);
    const int32_t shortSide = std::min(width, height);
    // Long side over short side, so turning the screen does not change the class. A short side of
    // 0 gives ratio 0, which matches no class and ends in the default, 19.5x9.
    const double ratio = shortSide > 0 ? static_cast<double>(longSide) / static_cast<double>(shortSide) : 0.0;
    // The tolerance takes in sizes that are not exact: 1366 x 768 is about 1.7786, within 0.01 of
    // 16:9 at 1.7778.
    auto near = [ratio](double r) { return std::fabs(ratio - r) < 0.01; };
    const char* cls = "19.5x9";
    const char* bucket = nullptr;
    const char* label = nullptr;
    if (near(4.0 / 3.0)) {
        cls = "4x3";
    } else if (near(1.4316546762589928)) {
        cls = "4.3x3";
    } else if (near(16.0 / 9.0)) {
        cls = "16x9";
        // Tested from the largest down, so the first match is the right bucket. 3840 x 2160 fails
        // 5120 and takes "4096_3840", with 4096 as its label.
        if (longSide >= 5120) bucket = "5120_and_higher", label = "5120";
        else if (longSide >= 3840) bucket = "4096_3840", label = "4096";
        else if (longSide >= 2208) bucket = "2560_2208", label = "2560";
        else bucket = "1920_1366_1334_1136", label = "1920";
    } else if (near(1.6)) {
        cls = "16x10";
        if (longSide >= 2304) bucket = "2880_2560_2304", label = "2880";
        else bucket = "1440_1280", label = "1440";
    }
    std::string path = resourceDir + "/games/h265/" + cls + "/";
    // Classes without size buckets have a shorter path. By contrast, 1920 x 1080 ends in
    // 16x9/1920_1366_1334_1136/16x9_landscape_1920.mp4.
    if (bucket == nullptr) return path + cls + "_" + orientation + ".mp4";
    return path + bucket + "/" + cls + "_" + orientation + "_" + label + ".mp4";
}

void UpdateInsetInfo(float windowWidth, float windowHeight, float insetTop, float insetBottom, float insetLeft,
                     float insetRight) {
    // Insets come in window units and are sent in shell pixels, cut to whole numbers. With a
    // window 800 high and a shell height of 1600, a top inset of 44 is sent as 88. An empty window
    // uses scale 1.
    const float sx = windowWidth > 0 ? static_cast<float>(g_ShellWidth) / windowWidth : 1.0f;
    const float sy = windowHeight > 0 ? static_cast<float>(g_ShellHeight) / windowHeight : 1.0f;
    const int32_t map = CreateDsMap(5, "type", 0.0, "DisplayLayoutInfo", "safeinsettop",
                                    static_cast<double>(static_cast<int32_t>(insetTop * sy)), nullptr,
                                    "safeinsetbottom", static_cast<double>(static_cast<int32_t>(insetBottom * sy)),
                                    nullptr, "safeinsetleft", static_cast<double>(static_cast<int32_t>(insetLeft * sx)),
                                    nullptr, "safeinsetright",
                                    static_cast<double>(static_cast<int32_t>(insetRight * sx)), nullptr);
    PostSystemMap(map);
}

// ---- the frame driver ----

double FrameDriverRate() {
    double rate = g_ShellHooks.frameRate != nullptr ? g_ShellHooks.frameRate() : 0.0;
    // Written as "not greater than zero" so that a NaN rate falls back to the display's rate as
    // well.
    if (!(rate > 0.0)) rate = g_DisplayRefresh;
    return rate;
}

void setFrameTimer() {
    const double rate = FrameDriverRate();
    // The display paces frames only if it can and counting is on; otherwise the timer does. The
    // rate is remembered in both cases, which stops drawView from setting it again each frame.
    if (g_DisplayLinkSupported && g_FrameCounting) {
        g_DisplayDriven = true;
    } else {
        g_DisplayDriven = false;
        // The interval is in seconds per frame, so a rate of 60 gives about 0.016667.
        dbg_csol->Output("AnimationTimer being setup with interval %f\n", 1.0 / rate);
    }
    g_CurrentRoomSpeed = rate;
}

void drawView() {
    UpdateIOEvents();
    // A timing method other than 0 asks for display pacing, and 0 asks for the timer. The timer is
    // set again only when the choice really changes.
    if (g_FrameTimingMethod != 0) {
        if (g_DisplayLinkSupported && !g_FrameCounting) {
            g_FrameCounting = true;
            setFrameTimer();
        }
    } else if (g_FrameCounting) {
        g_FrameCounting = false;
        setFrameTimer();
    }
    // Catches a game that changed its frame rate since the last frame. This runs before the frame,
    // so the new rate already counts for it.
    if (FrameDriverRate() != g_CurrentRoomSpeed) setFrameTimer();
    renderTheScene();
}

// ---- activity changes ----

AppDelegateHooks g_AppDelegateHooks;
const char* const kBrowsingWebActivityType = "NSUserActivityTypeBrowsingWeb";

namespace {
void ForwardActivity(const char* selector) {
    if (g_ShellHooks.forwardActivity != nullptr) g_ShellHooks.forwardActivity(selector);
}
// The runner's own handling of an activation: the system event, then onResume
// to the extension objects.
void RunnerDidBecomeActive() {
    // The game's event is posted before the extensions hear of the resume, and video playback
    // follows last.
    PostSystemMap(CreateDsMap(1, "event_type", 0.0, "onResume"));
    ForwardActivity("onResume");
    ZZVideo_DidBecomeActive();
}
}  // namespace

// The view stays visible, so a window that only lost focus raises the pause once here and not on
// every frame.
void Shell_WillResignActive() {
    RaiseOSPause();
    ForwardActivity("onPause");
    ZZVideo_WillResignActive();
}

void Shell_DidBecomeActive() {
    // The hook receives the runner's own handling as a function, so the hook decides when it runs.
    // Without a hook it runs directly.
    if (g_AppDelegateHooks.didBecomeActive != nullptr)
        g_AppDelegateHooks.didBecomeActive(&RunnerDidBecomeActive);
    else
        RunnerDidBecomeActive();
}

bool Shell_WillFinishLaunching() {
    // No hook counts as agreement, as in the two launch and activity functions below.
    return g_AppDelegateHooks.willFinishLaunching == nullptr || g_AppDelegateHooks.willFinishLaunching();
}

bool Shell_DidFinishLaunching() {
    // The runner's launch work is its start-up, run by the state machine.
    return g_AppDelegateHooks.didFinishLaunching == nullptr || g_AppDelegateHooks.didFinishLaunching(nullptr);
}

bool Shell_ContinueUserActivity(const char* activityType, const char* webpageURL) {
    return g_AppDelegateHooks.continueUserActivity == nullptr ||
           g_AppDelegateHooks.continueUserActivity(activityType, webpageURL);
}

void Shell_DidEnterBackground() {
    // RunFrame reads this flag to keep raising the pause, and the window events read it to tell
    // whether a return to the foreground is due.
    GameView_SetVisible(false);
    AudioSuspend(true);
    ZZVideo_WillResignActive();
}

void Shell_WillEnterForeground() {
    GameView_SetVisible(true);
    AudioSuspend(false);
    ZZVideo_DidBecomeActive();
}

void Shell_WillTerminate() {
    rel_csol->Output("appWillTerminate!\n");
    ForwardActivity("onStop");
}

// ---- orientations ----

int32_t OrientationBitsFromNames(const char* const* names, int count) {
    int32_t bits = 0;
    for (int i = 0; i < count; ++i) {
        // A null name becomes an empty string, which matches nothing. Repeated names do no harm,
        // since bits are only added.
        const std::string n = names[i] != nullptr ? names[i] : "";
        if (n == "UIInterfaceOrientationPortrait") bits |= 4;
        else if (n == "UIInterfaceOrientationPortraitUpsideDown") bits |= 8;
        else if (n == "UIInterfaceOrientationLandscapeLeft") bits |= 2;
        else if (n == "UIInterfaceOrientationLandscapeRight") bits |= 1;
    }
    return bits;
}

int32_t SupportedInterfaceOrientations(int32_t allowed) {
    // Moves the four bits into UIKit's mask layout: 1 becomes 8, 2 becomes 16, 4 becomes 2 and 8
    // becomes 4. All four together, 15, give 24 + 6 = 30. Higher input bits are dropped.
    const int32_t m = allowed & 15;
    return ((m & 3) << 3) | ((m >> 1) & 6);
}

int32_t GetOrientation() { return g_ShellHeight > g_ShellWidth ? 1 : 0; }

// ---- on-screen keyboard ----

void KeyboardToggle(bool show, int, int, int, bool, const uint32_t* text, int length) {
    if (show) {
        // With no text given, whatever the keyboard held before stays.
        if (text != nullptr && length > 0) {
            std::string utf8;
            // Four bytes hold the longest UTF-8 character. The cursor moves past the bytes
            // written, so its distance from the start is the length to append.
            char buffer[4];
            for (int i = 0; i < length; ++i) {
                char* cursor = buffer;
                utf8_add_char(&cursor, text[i]);
                utf8.append(buffer, static_cast<size_t>(cursor - buffer));
            }
            KeyboardSetUIset(utf8.c_str());
        }
        // Two status events go out, showing (2) and then visible (3), with text input switched on
        // between them. Hiding mirrors this with 0 and 1.
        Keyboard_SetStatus(2);
        if (g_pTextInput != nullptr) g_pTextInput(true);
        Keyboard_SetStatus(3);
    } else {
        Keyboard_SetStatus(0);
        if (g_pTextInput != nullptr) g_pTextInput(false);
        Keyboard_SetStatus(1);
    }
}

// Counts as open from the moment it starts to show, and as closed from the moment it starts to
// hide.
bool KeyboardStatus() { return g_KeyboardStatus == 2 || g_KeyboardStatus == 3; }

// Text input of a desktop window covers nothing of the view.
int32_t KeyboardHeight() { return 0; }

void Keyboard_SetStatus(int32_t status) {
    g_KeyboardStatus = status;
    static const char* const kNames[] = {"hiding", "hidden", "showing", "visible"};
    // The range test keeps an unexpected status from reading outside the name table.
    const char* name = status >= 0 && status <= 3 ? kNames[status] : "unknown";
    PostSystemMap(CreateDsMap(3, "event_type", 0.0, "virtual keyboard status", "screen_height",
                              static_cast<double>(KeyboardHeight()), nullptr, "keyboard_status", 0.0, name));
}

void Keyboard_TextChanged(const char* utf8) {
    // The keyboard's own copy keeps the whole text, while the runner gets at most kInputStringMax
    // characters, decoded from UTF-8.
    KeyboardSetUIset(utf8);
    uint32_t chars[kInputStringMax];
    int count = 0;
    const char* cursor = utf8 != nullptr ? utf8 : "";
    while (*cursor != '\0' && count < kInputStringMax) chars[count++] = utf8_extract_char(&cursor);
    registerRunnerKeyboardStringChange(chars, count);
}

// ---- options ----

std::string findOption(const char* key) {
    auto it = s_settings.find(key);
    std::string value = it != s_settings.end() ? it->second : "";
    const IniFile* ini = g_ShellHooks.options != nullptr ? g_ShellHooks.options() : nullptr;
    // The settings text wins over the "iOS" section of the options, but an empty value there
    // counts as missing and falls through to it.
    if (!value.empty() || ini == nullptr) return value;
    const char* found = ini->GetValue("iOS", key);
    if (found == nullptr) return value;
    std::string text = found;
    // Removes one pair of surrounding quotes, so "abc" in quotes gives abc. The length test keeps
    // a lone quote from being taken as both ends of a pair.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
    return text;
}

void Shell_SetSettings(const std::string& text) {
    // Replaces all earlier settings instead of adding to them.
    s_settings.clear();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // Accepts files with CR LF line ends; otherwise the CR would become part of the value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t eq = line.find('=');
        // Splits at the first equals sign, so "a=b=c" stores "b=c" under "a". Spaces are kept,
        // lines starting with # are skipped, and a repeated key keeps its last value.
        if (eq != std::string::npos && !line.empty() && line[0] != '#') s_settings[line.substr(0, eq)] = line.substr(eq + 1);
        start = end + 1;
    }
}

void Platform_SetupShellOptions(const IniFile* ini) {
    if (ini == nullptr) return;
    // "halfipad1Textures" halves textures only on the first tablets; no device
    // here is one.
    if (const char* v = ini->GetValue("iOS", "iosHomeIndicatorDefer"))
        SetHomeIndicatorDeferOption(std::strtol(v, nullptr, 10) != 0);
    // Only the exact text "True" turns this on; "true" or "1" turn it off. A missing entry leaves
    // the flag as it was.
    if (const char* v = ini->GetValue("iOS", "BroadcastEnabled"))
        g_iOSBroadcastNetworkingEnabled = std::string(v) == "True";
}

// A desktop window has no home indicator or screen-edge gestures: the choice is
// only kept.
void SetHomeIndicatorDeferOption(bool defer) { g_iosHomeIndicatorDefer = defer; }

void Shell_LoadSettings() {
    if (s_settingsLoaded) return;
    // Set before the file is looked for, so a missing file is not searched for again until
    // Shell_Reset.
    s_settingsLoaded = true;
    if (!LoadSave::BundleFileExists("settings.txt")) return;
    size_t size = 0;
    uint8_t* data = LoadSave::ReadBundleFile("settings.txt", &size);
    if (data == nullptr) return;
    // The size is passed along, so the data needs no terminating zero.
    Shell_SetSettings(std::string(reinterpret_cast<const char*>(data), size));
    MemoryManager::Free(data);
}

// Puts the state machine back to its first step and forgets the settings, so the next frame loads
// them again. It also clears g_DisplayLinkSupported, which SdlShell_Open sets, so a reset after
// opening leaves the pace to the timer. The flags for one-time notices are kept, so those lines
// are not logged twice.
void Shell_Reset() {
    s_settingsLoaded = false;
    g_iosHomeIndicatorDefer = false;
    g_EngineState = 0;
    if (g_SplashScreen != nullptr) MemoryManager::Free(g_SplashScreen);
    g_SplashScreen = nullptr;
    g_fsize = 0;
    g_fillmode = 0;
    g_bred = g_bgreen = g_bblue = 1.0f;
    g_SplashTimer = 0;
    g_UsedVideoSplash = false;
    g_ShellQuit = false;
    g_ShellExitCode = 0;
    g_DisplayDriven = true;
    g_DisplayLinkSupported = false;
    g_CurrentRoomSpeed = -1.0;
    g_KeyboardStatus = 1;
    s_settings.clear();
}
