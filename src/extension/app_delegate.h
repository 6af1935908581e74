// The game's application delegate: on top of the runner's launch and activity
// handling it keeps the publisher's app list in the user defaults, writes tester
// diagnostics, activates the second analytics service, lets the extension
// classes hear of every activation ("afterResume") and hands universal links to
// the game as asynchronous events. The shell reaches it through
// g_AppDelegateHooks (platform/shell.h), which AppDelegate_InstallHooks sets.
#pragma once

#include <optional>
#include <string>
#include <vector>

constexpr int kDelegateBundleCount = 50;
extern const char* const kDelegateBundles[kDelegateBundleCount];

// The application's own settings file and the first analytics service's
// configuration (key=value lines, in the bundle), checked at launch.
constexpr const char* kAppSettingsFile = "settings.txt";
constexpr const char* kAnalyticsConfigFile = "analytics_service.txt";
// The user defaults: a small JSON object in the save area.
constexpr const char* kUserDefaultsFile = "user_defaults.json";

class Delegate_ios {
public:
    Delegate_ios();

    bool willFinishLaunchingWithOptions();
    // Launch work, then the runner's own launch (null: none).
    bool didFinishLaunchingWithOptions(void (*runnerLaunch)());
    // The runner's activation handling (null: none), then the delegate's.
    void applicationDidBecomeActive(void (*runnerActivation)());
    void applicationWillTerminate();
    // Stores the web page of a browsing activity as the pending universal link.
    bool continueUserActivity(const char* activityType, const char* webpageURL);

    void log(const std::string& text);
    void log_testers(const std::string& text);

    std::optional<std::string> universal_url;
    std::vector<std::string> bundles;
    std::string version = "2.0.29";
};

class vq_ios_delegate {
public:
    // Makes the live vq_ios object post its "afterResume" event.
    static void didBecome();
};

// Makes the shell's application callbacks reach the delegate (the runner calls
// it when it installs its shell hooks).
void AppDelegate_InstallHooks();
// The application's delegate (made on first use); reset forgets a pending link.
Delegate_ios& AppDelegate_Shared();
void AppDelegate_Reset();

// The user defaults: an array of texts under a key, written and synchronised
// to the defaults file; read back (empty when absent).
void UserDefaults_SetArray(const char* key, const std::vector<std::string>& values);
std::vector<std::string> UserDefaults_GetArray(const char* key);
