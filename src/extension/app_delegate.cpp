/*
 * Connects the shell's launch, activation and web-link callbacks to one shared delegate and stores
 * small text arrays in a JSON defaults file. At launch the bundle list is saved and passed to the
 * cross-promotion, two bundle files are checked for the tester log, and then the runner's launch
 * and the metrica activation follow. A link travels in two steps: continueUserActivity stores it,
 * and the next applicationDidBecomeActive posts it to the game. AppDelegate_InstallHooks must run
 * before the shell's callbacks can arrive here.
 */
#include "extension/app_delegate.h"

#include "core/device_log.h"
#include "core/memory_manager.h"
#include "extension/analytics_services.h"
#include "extension/device_utils.h"
#include "extension/device_utils_events.h"
#include "extension/promo_cross.h"
#include "io/load_save.h"
#include "platform/shell.h"

#include <json-c/json.h>

#include <cstring>
#include <map>
#include <memory>

namespace {

std::unique_ptr<Delegate_ios> g_delegate;

// The bundle file as key=value lines. Missing: nullopt with found false; a file
// that cannot be read, or holds a line that is not a pair, is not a dictionary.
struct SettingsFile {
    bool found = false;
    bool loaded = false;
    std::map<std::string, std::string> values;
};

SettingsFile ReadSettingsFile(const char* name) {
    SettingsFile file;
    if (!LoadSave::BundleFileExists(name)) return file;
    file.found = true;
    size_t length = 0;
    uint8_t* data = LoadSave::ReadBundleFile(name, &length);
    if (data == nullptr) return file;
    // The length is passed because the file's bytes need not end in a zero. The copy lets the
    // buffer be freed before the parsing, which has an early return.
    const std::string text(reinterpret_cast<const char*>(data), length);
    MemoryManager::Free(data);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a line break still counts. The start then moves past the end of the
        // text, which ends the loop.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const size_t eq = line.find('=');
        // Pairs read before the bad line stay in values, so callers have to check loaded before
        // they trust an entry.
        if (eq == std::string::npos) return file;  // not a dictionary
        // Splits at the first '=', so "a=b=c" stores "b=c" under a. Spaces are kept on both sides,
        // and a repeated key takes its last value.
        file.values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    file.loaded = true;
    return file;
}

// Returns an object the caller owns and must release, never null for a missing or unusable file.
// Such a file reads as an empty object, so the next UserDefaults_SetArray replaces its content.
json_object* ReadDefaults() {
    size_t length = 0;
    uint8_t* data = LoadSave::SaveFileExists(kUserDefaultsFile) ? LoadSave::ReadSaveFile(kUserDefaultsFile, &length)
                                                                : nullptr;
    json_object* root = nullptr;
    if (data != nullptr) {
        root = json_tokener_parse(reinterpret_cast<const char*>(data));
        MemoryManager::Free(data);
    }
    if (root == nullptr || !json_object_is_type(root, json_type_object)) {
        // A root of another type, such as an array, is released before the empty object takes its
        // place.
        if (root != nullptr) json_object_put(root);
        root = json_object_new_object();
    }
    return root;
}

}  // namespace

// Reads the whole file, changes one key and writes everything back, so arrays under other keys
// survive.
void UserDefaults_SetArray(const char* key, const std::vector<std::string>& values) {
    json_object* root = ReadDefaults();
    json_object* array = json_object_new_array();
    for (const std::string& v : values) json_object_array_add(array, json_object_new_string(v.c_str()));
    // The root takes over the array and drops an earlier value of the key, so the array needs no
    // release of its own.
    json_object_object_add(root, key, array);
    const char* text = json_object_to_json_string_ext(root, JSON_C_TO_STRING_PLAIN);
    LoadSave::WriteFile(kUserDefaultsFile, text, std::strlen(text));
    // The text being written belongs to the root, so the root may go only after the write.
    json_object_put(root);
}

std::vector<std::string> UserDefaults_GetArray(const char* key) {
    std::vector<std::string> out;
    json_object* root = ReadDefaults();
    json_object* array = nullptr;
    // The array and its items are borrowed from the root: they are not released here, and their
    // texts are copied out before the root goes. A value of another type gives an empty result,
    // and items that are not texts are skipped.
    if (json_object_object_get_ex(root, key, &array) && json_object_is_type(array, json_type_array)) {
        for (size_t i = 0; i < json_object_array_length(array); ++i) {
            json_object* item = json_object_array_get_idx(array, i);
            if (json_object_is_type(item, json_type_string)) out.emplace_back(json_object_get_string(item));
        }
    }
    json_object_put(root);
    return out;
}

Delegate_ios::Delegate_ios() : bundles(kDelegateBundles, kDelegateBundles + kDelegateBundleCount) {}

void Delegate_ios::log(const std::string& text) { ZZNSLog(("Delegate_ios:  " + text).c_str()); }

void Delegate_ios::log_testers(const std::string& text) { ZZNSLog(("Tester_Information:  " + text).c_str()); }

bool Delegate_ios::willFinishLaunchingWithOptions() { return true; }

// The file checks only write log lines; none of their outcomes stops the launch or changes the
// result, which is true in each case.
bool Delegate_ios::didFinishLaunchingWithOptions(void (*runnerLaunch)()) {
    // The list is saved first and then read back, so the cross-promotion gets what the defaults
    // file holds and not the member itself.
    UserDefaults_SetArray("delegate_bundles", bundles);
    // The cross-promotion reads the list from the defaults.
    Promo_Settings().delegateBundles = UserDefaults_GetArray("delegate_bundles");

    log_testers("START GAME");
    log_testers("Delegate version = " + version);
    for (const std::string& bundle : bundles) log_testers("Delegate bundle exist = " + bundle);

    log_testers("Check adult start");
    const SettingsFile info = ReadSettingsFile(kAppSettingsFile);
    if (!info.found)
        log_testers("IronSource NsUserTrackDescription can not find plist");
    else if (!info.loaded)
        log_testers("IronSource NsUserTrackDescription can not load");
    auto usage = info.values.find("NSUserTrackingUsageDescription");
    // An entry counts only when the whole file was read, since a file that broke off may have left
    // some pairs behind.
    const bool declared = info.loaded && usage != info.values.end();
    log_testers(std::string("IronSource NsUserTrackDescription declareted = ") + (declared ? "true" : "false"));
    log_testers("Check adult end");

    log_testers("PLIST VERIFICATION START");
    const SettingsFile config = ReadSettingsFile(kAnalyticsConfigFile);
    if (!config.found) {
        log_testers("Firebase plist can not find");
    } else if (!config.loaded) {
        log_testers("Firebase plist can not load");
    } else {
        auto entry = config.values.find("BUNDLE_ID");
        // A missing entry becomes the text "(null)", which is then compared and logged like any
        // other identifier.
        const std::string bundleId = entry != config.values.end() ? entry->second : "(null)";
        log_testers(bundleId == DeviceUtils_BundleIdentifier() ? "Firebase plist successful bundle"
                                                                : "Firebase plist fail bundle");
        log_testers("Firebase bundle plist = " + bundleId);
    }
    log_testers("PLIST VERIFICATION END");

    // The runner launches before the metrica activation, so a YM_api_key that is set during the
    // launch is still picked up.
    if (runnerLaunch != nullptr) runnerLaunch();
    YM_appDelegate::didFinish();
    return true;
}

void Delegate_ios::applicationDidBecomeActive(void (*runnerActivation)()) {
    if (runnerActivation != nullptr) runnerActivation();
    vq_ios_delegate::didBecome();
    // A link that arrived before this activation goes out now, after the runner's handling and the
    // afterResume event. An empty link is not posted.
    if (universal_url.has_value() && !universal_url->empty()) {
        const std::string link = *universal_url;
        ServiceEvent_Post({EventText("id", "universal_link"), EventText("link", link)});
        log("link == " + link);
        // Cleared once posted, so the next activation does not send the same link again.
        universal_url.reset();
    }
}

// The runner's own termination handling (its log line and onStop to the
// extension objects) stays in force: the shell runs it with or without this
// delegate.
void Delegate_ios::applicationWillTerminate() {}

// Only one link is pending: a newer one replaces it, and a browsing activity without an address
// clears it. Other activity types leave it alone. The result is true in each case.
bool Delegate_ios::continueUserActivity(const char* activityType, const char* webpageURL) {
    if (activityType != nullptr && std::strcmp(activityType, kBrowsingWebActivityType) == 0) {
        if (webpageURL != nullptr)
            universal_url = std::string(webpageURL);
        else
            universal_url.reset();
    }
    return true;
}

// Goes through the static call, which does nothing when no vq_ios object is alive.
void vq_ios_delegate::didBecome() { vq_ios::onResume_ext(); }

// The reference is valid until AppDelegate_Reset destroys the object; a later call builds a new
// delegate with the full bundle list and no pending link.
Delegate_ios& AppDelegate_Shared() {
    if (!g_delegate) g_delegate = std::make_unique<Delegate_ios>();
    return *g_delegate;
}

void AppDelegate_Reset() { g_delegate.reset(); }

// The lambdas look the delegate up at each call instead of holding a reference, so the hooks keep
// working after AppDelegate_Reset.
void AppDelegate_InstallHooks() {
    g_AppDelegateHooks.willFinishLaunching = [] { return AppDelegate_Shared().willFinishLaunchingWithOptions(); };
    g_AppDelegateHooks.didFinishLaunching = [](void (*runnerLaunch)()) {
        return AppDelegate_Shared().didFinishLaunchingWithOptions(runnerLaunch);
    };
    g_AppDelegateHooks.didBecomeActive = [](void (*runnerActivation)()) {
        AppDelegate_Shared().applicationDidBecomeActive(runnerActivation);
    };
    g_AppDelegateHooks.continueUserActivity = [](const char* type, const char* url) {
        return AppDelegate_Shared().continueUserActivity(type, url);
    };
}
