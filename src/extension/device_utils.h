// Device services for scripts: the store's rating prompt, the screen's scale
// factor, opening a URL, the audio playback category, Base64 text and the
// application's bundle identifier, plus the "afterResume" event.
#pragma once

#include <optional>
#include <string>

// The application's bundle identifier (a setting; by default "com.velqor." and
// the game's name).
std::string DeviceUtils_BundleIdentifier();
void DeviceUtils_SetBundleIdentifier(const std::string& id);

// What the platform offers these classes. Each hook may be left null: this
// desktop platform has no store review prompt, no main-screen scale pair and no
// registered URL handlers.
struct DeviceUtilsPlatform {
    bool (*requestReview)() = nullptr;                       // true when the prompt was requested
    bool (*screenScales)(double* scale, double* nativeScale) = nullptr;  // false: no main screen
    bool (*canOpenUrl)(const std::string& url) = nullptr;
    bool (*openUrl)(const std::string& url) = nullptr;       // the completion's result
};
DeviceUtilsPlatform& DeviceUtils_Platform();

// Strict Base64 (standard alphabet, "=" padding, no white space or line breaks)
// read as UTF-8 text; nothing when either step fails.
std::optional<std::string> DeviceUtils_DecodeBase64Text(const std::string& text);

class vq_ios {
public:
    vq_ios();   // becomes the shared object
    ~vq_ios();
    vq_ios(const vq_ios&) = delete;
    vq_ios& operator=(const vq_ios&) = delete;

    double Rate_new();
    double ios_get_screen_scale();
    void vq_open_url(const std::string& url);
    void ios_set_audio_playback_category();
    std::optional<std::string> decode_base64(const std::string& text);
    std::string bundle_id();
    void onResume();
    static void onResume_ext();
    static vq_ios* Shared();
};

class rate_us {
public:
    double ios_rate_us();
    std::optional<std::string> decode_64(const std::string& text);
};
