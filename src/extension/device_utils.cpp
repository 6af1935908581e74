/*
 * Offers scripts a few device services: rating request, screen scale, opening a URL, base64 text
 * and the bundle identifier. What depends on the platform goes through the callbacks in
 * DeviceUtils_Platform, and a callback that is not set leads to a neutral result. The latest
 * vq_ios object registers itself in g_shared, through which the static onResume_ext reaches it on
 * activation. The identifier has a mutex of its own, apart from that atomic pointer.
 */
#include "extension/device_utils.h"

#include "core/console.h"
#include "extension/device_utils_events.h"
#include "io/file_dirs.h"

#include <atomic>
#include <mutex>

namespace {
std::mutex g_settingsMutex;
std::string g_bundleId;
// Kept apart from the text so that an identifier set to an empty text still counts as set.
bool g_bundleIdSet = false;
std::atomic<vq_ios*> g_shared{nullptr};

// Gives 0 to 63, or -1 for a character outside the alphabet: 'a' is 26 and '0' is 52. The padding
// sign also gives -1, so the decoder handles it before calling this.
int Base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool ValidUtf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        int extra = 0;
        uint32_t cp = 0;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; }
        else return false;
        // The index of the sequence's last byte must lie inside the text, so a cut-off sequence is
        // refused before its bytes are read.
        if (i + extra >= s.size()) return false;
        for (int k = 1; k <= extra; ++k) {
            const unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            // Each following byte adds six bits: C3 A9 starts with 3 and becomes 3 * 64 + 41 =
            // 233.
            cp = (cp << 6) | (d & 0x3F);
        }
        // Refuses values written with more bytes than needed (C0 80 would be 0), values above
        // 0x10FFFF and the surrogate range, although their bit patterns look correct.
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

double RequestRating() {
    DeviceUtilsPlatform& p = DeviceUtils_Platform();
    // A platform without a review callback gives the same 0 as a request that was turned down.
    if (p.requestReview == nullptr) return 0.0;
    return p.requestReview() ? 1.0 : 0.0;
}
}  // namespace

std::string DeviceUtils_BundleIdentifier() {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    if (g_bundleIdSet) return g_bundleId;
    return std::string("com.velqor.") + File_GameName();
}

void DeviceUtils_SetBundleIdentifier(const std::string& id) {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_bundleId = id;
    g_bundleIdSet = true;
}

// One table shared by all callers, changed through the returned reference. No lock guards it, so
// callbacks should be set before other threads use them.
DeviceUtilsPlatform& DeviceUtils_Platform() {
    static DeviceUtilsPlatform platform;
    return platform;
}

std::optional<std::string> DeviceUtils_DecodeBase64Text(const std::string& text) {
    // Only whole groups of four are accepted, so unpadded text is refused. An empty text passes
    // and decodes to an empty text, which differs from nullopt.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const unsigned char c = static_cast<unsigned char>(text[i + k]);
            if (c == '=') {
                // Padding only in the last group's final one or two places.
                if (i + 4 != text.size() || k < 2) return std::nullopt;
                ++pad;
                v[k] = 0;
                continue;
            }
            // After a padding sign only another one may follow, so "TQ=x" is refused.
            if (pad > 0) return std::nullopt;
            v[k] = Base64Value(c);
            if (v[k] < 0) return std::nullopt;
        }
        // Four 6-bit values form 24 bits, which are three bytes; each padding sign drops one from
        // the end. "TWE=" has the values 19, 22, 4 and 0, giving 0x4D6100, and yields the two
        // bytes of "Ma".
        const uint32_t bits = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
        out.push_back(static_cast<char>((bits >> 16) & 0xFF));
        if (pad < 2) out.push_back(static_cast<char>((bits >> 8) & 0xFF));
        if (pad < 1) out.push_back(static_cast<char>(bits & 0xFF));
    }
    if (!ValidUtf8(out)) return std::nullopt;
    return out;
}

vq_ios::vq_ios() { g_shared.store(this); }

vq_ios::~vq_ios() {
    vq_ios* self = this;
    // Clears the pointer only if it still names this object, so destroying an older one leaves a
    // newer one registered. The local variable is needed because a failed exchange writes the
    // current pointer into it.
    g_shared.compare_exchange_strong(self, nullptr);
}

vq_ios* vq_ios::Shared() { return g_shared.load(); }

double vq_ios::Rate_new() { return RequestRating(); }

double vq_ios::ios_get_screen_scale() {
    double scale = 0.0, nativeScale = 0.0;
    DeviceUtilsPlatform& p = DeviceUtils_Platform();
    // The zero check protects the division below. Each failure gives 1.0, a neutral factor. With
    // scale 2 and native scale 3 the result is 1.5.
    if (p.screenScales == nullptr || !p.screenScales(&scale, &nativeScale) || scale == 0.0) {
        rel_csol->Output("Error: UIScreen mainScreen is nil\n");
        return 1.0;
    }
    rel_csol->Output("Debug: Screen scale = %f, nativeScale = %f\n", scale, nativeScale);
    return nativeScale / scale;
}

void vq_ios::vq_open_url(const std::string& url) {
    // Only a registered handler opens a URL; nothing is handed to a shell.
    DeviceUtilsPlatform& p = DeviceUtils_Platform();
    // Both callbacks must be set and the first must accept the URL; otherwise the call ends
    // without a log line.
    if (url.empty() || p.canOpenUrl == nullptr || p.openUrl == nullptr || !p.canOpenUrl(url)) return;
    rel_csol->Output(p.openUrl(url) ? "vq_advance: Url open success\n" : "vq_advance: Url open fail\n");
}

void vq_ios::ios_set_audio_playback_category() {
    // The desktop audio device has no session categories: it always plays.
}

std::optional<std::string> vq_ios::decode_base64(const std::string& text) { return DeviceUtils_DecodeBase64Text(text); }

std::string vq_ios::bundle_id() { return DeviceUtils_BundleIdentifier(); }

void vq_ios::onResume() { ServiceEvent_Post({EventText("id", "afterResume"), EventText("status", "onPause")}); }

void vq_ios::onResume_ext() {
    // The pointer is loaded once, so the null check and the call use the same value.
    if (vq_ios* shared = g_shared.load()) shared->onResume();
}

double rate_us::ios_rate_us() { return RequestRating(); }

std::optional<std::string> rate_us::decode_64(const std::string& text) { return DeviceUtils_DecodeBase64Text(text); }
