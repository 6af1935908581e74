/*
 * Fetches a JSON list of promoted apps on one background thread, saves their pictures as numbered
 * files and answers the game's questions from that list. ipromo_initialize builds the request URL
 * and starts Fetch, which repeats the request until a usable answer arrives or the object is being
 * destroyed. The worker fills the list and the times first and sets the atomic initialize flag
 * last. Until then the question methods give fixed defaults, so the list needs no lock. ipromo_get
 * moves cur_game to another promotable entry, and the link and picture methods then describe that
 * entry.
 */
#include "extension/promo_cross.h"

#include "core/console.h"
#include "extension/device_utils.h"
#include "extension/device_utils_events.h"
#include "io/file_dirs.h"

#include <curl/curl.h>
#include <json-c/json.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace {
const char* const kFallbackLink = "https://promo.velqor.invalid/";

// curl may deliver the body in several pieces, none of them NUL-terminated, so each is appended by
// length. Returning any other count would make curl abort the transfer.
size_t CurlWrite(char* data, size_t size, size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
}

// Appends to body, so callers pass an empty string. On failure body may still hold a partial
// answer or an error page.
bool HttpGet(const std::string& url, std::string* body) {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return false;
    long status = 0;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 30000L);
    // Without this curl may use signals for timeouts, which is unsuitable off the main thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CurlWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, body);
    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    return rc == CURLE_OK && status >= 200 && status < 300;
}

bool Begins(const std::string& s, const std::string& piece) { return s.find(piece) == 0; }

std::string PictureName(size_t i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "Promo%zu.png", i);
    return buf;
}
}  // namespace

PromoSettings& Promo_Settings() {
    static PromoSettings s;
    return s;
}

// Destroying a joinable std::thread ends the process, hence the join. The retry wait notices
// m_stop within about 10 ms, but a transfer in progress runs on, for at most its 30 second
// timeout.
vq_IPromo::~vq_IPromo() {
    m_stop = true;
    if (m_fetch.joinable()) m_fetch.join();
}

void vq_IPromo::Log(const std::string& text) { rel_csol->Output("IPromo:  %s\n", text.c_str()); }

void vq_IPromo::WaitForFetch() {
    if (m_fetch.joinable()) m_fetch.join();
}

// Works once per object: fak_init turns later calls into no-ops, so a second thread is never
// assigned over the running one.
void vq_IPromo::ipromo_initialize(double mode) {
    if (fak_init) return;
    fak_init = true;
    const PromoSettings& s = Promo_Settings();
    data_path = !s.cacheDir.empty() ? s.cacheDir : std::string(File_CacheDir() != nullptr ? File_CacheDir() : "");
    while (data_path.size() > 1 && data_path.back() == '/') data_path.pop_back();
    if (initialize) return;
    dev_mode = mode;
    std::string bundle = DeviceUtils_BundleIdentifier();
    if (CURL* c = curl_easy_init()) {
        char* esc = curl_easy_escape(c, bundle.c_str(), static_cast<int>(bundle.size()));
        // The escaped text belongs to curl and is copied into bundle before it is freed.
        if (esc != nullptr) bundle = esc;
        curl_free(esc);
        curl_easy_cleanup(c);
    }
    // For the bundle "com.a.b", mode 1 asks for "DebugExtcom.a.b_ios" and any other mode for
    // "Ext_com.a.b_ios".
    url = s.server + "/ipromo/get_promo.php?" + (mode == 1 ? "name=DebugExt" + bundle + "_ios" : "name=Ext_" + bundle + "_ios");
    Log("url request: " + url);
    // url and data_path are complete before the thread starts, so Fetch can read them without a
    // lock.
    m_fetch = std::thread([this] { Fetch(); });
}

void vq_IPromo::Fetch() {
    json_object* answer = nullptr;
    json_object* ads = nullptr;
    while (!m_stop) {
        std::string text;
        // A failed request may leave text behind. Clearing it makes the parse below fail and leads
        // to a retry.
        if (!HttpGet(url, &text)) text.clear();
        Log("request result: " + text);
        json_object* parsed = json_tokener_parse(text.c_str());
        if (parsed != nullptr && json_object_is_type(parsed, json_type_object) &&
            json_object_object_get_ex(parsed, "ads", &ads) && json_object_is_type(ads, json_type_array)) {
            // ads is a borrowed pointer into parsed, so the whole answer stays alive until the
            // entries have been copied.
            answer = parsed;
            break;
        }
        if (parsed != nullptr && json_object_is_type(parsed, json_type_object)) Log("IPromo: Parse error. Invalid promo json");
        if (parsed != nullptr) json_object_put(parsed);
        Log("json_map = nil restart request after 20 second");
        Log("ads array = nil restart request after 20 second");
        // With the default of 20 seconds this is 20000 ms, slept in 10 ms slices so that the
        // destructor is not held up for the full wait.
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::milliseconds(static_cast<int64_t>(Promo_Settings().retrySeconds * 1000));
        while (!m_stop && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Only a stop request ends the loop without an answer.
    if (answer == nullptr) return;
    std::vector<Entry> entries;
    for (size_t i = 0; i < json_object_array_length(ads); ++i) {
        json_object* e = json_object_array_get_idx(ads, i);
        json_object* v = nullptr;
        Entry en;
        if (json_object_object_get_ex(e, "img", &v)) en.img = json_object_get_string(v);
        if (json_object_object_get_ex(e, "link", &v)) en.link = json_object_get_string(v);
        entries.push_back(en);
    }
    json_object* v = nullptr;
    std::string token = json_object_object_get_ex(answer, "token", &v) ? json_object_get_string(v) : std::string();
    if (json_object_object_get_ex(answer, "pause", &v)) m_pause = json_object_get_double(v);
    if (json_object_object_get_ex(answer, "sec", &v)) m_sec = json_object_get_double(v);
    // Frees the tree that ads and v point into. Everything needed has been copied by now.
    json_object_put(answer);

    PromoSettings& s = Promo_Settings();
    // An unchanged token means the pictures from the earlier download are used again and nothing
    // is fetched.
    if (!s.hasToken || s.token != token) {
        // The index advances only on success. If entry 1 of three fails, it is erased, the former
        // entry 2 moves to position 1 and its picture is saved as "Promo1.png".
        for (size_t i = 0; i < entries.size();) {
            std::string bytes;
            const std::string file = data_path + "/" + PictureName(i);
            // Writing to a side file and renaming it keeps a half-written picture from appearing
            // under the final name.
            const std::string tmp = file + ".part";
            bool ok = !m_stop && HttpGet(entries[i].img, &bytes);
            if (ok) {
                FILE* f = std::fopen(tmp.c_str(), "wb");
                ok = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
                // fclose stands first so the file is closed even after a short write. It also
                // reports errors from the final flush.
                if (f != nullptr) ok = std::fclose(f) == 0 && ok;
                ok = ok && std::rename(tmp.c_str(), file.c_str()) == 0;
                if (!ok) std::remove(tmp.c_str());
            }
            if (ok) {
                Log("Image " + file + " Saved SuccessFully");
                ++i;
            } else {
                Log("Error Writing File : " + file);
                entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
    // Without entries the object never becomes ready and the defaults stay in force.
    if (entries.empty()) return;
    arr_obj = std::move(entries);
    ServiceEvent_Post({EventText("id", "IPromo")});
    s.token = token;
    s.hasToken = true;
    initialize = true;  // last: readers look at the list only after this
}

double vq_IPromo::ipromo_getPause() { return initialize ? m_pause : 10.0; }
double vq_IPromo::ipromo_getLife() { return initialize ? m_sec : 5.0; }

// Returns an empty string when no bundle can be found. check_pack then normally finds that empty
// name unlisted, and the entry is not promoted.
std::string vq_IPromo::ipromo_cut_bundle(const std::string& link) {
    try {
        if (Begins(link, "com.ostrel.") || Begins(link, "com.tovani.")) return link;
        const size_t id = link.find("id");
        if (id == std::string::npos || id + 2 > 200) {
            Log("link extract error");
            return std::string();
        }
        // A link ending in "/id1234567890?pt=7" gives "1234567890": the cut starts after the first
        // "id" and ends before "?pt", or at the link's end when "?pt" is absent or past position
        // 200.
        const size_t start = id + 2;
        size_t end = link.find("?pt");
        if (end == std::string::npos || end > 200) end = link.size();
        // Happens when "?pt" stands before "id". The catch below turns it into an empty result.
        if (end < start) throw std::out_of_range("link range");
        const std::string cut = link.substr(start, end - start);
        Log("cut id = " + cut);
        auto it = Promo_Settings().storeIds.find(cut);
        if (it == Promo_Settings().storeIds.end()) {
            rel_csol->Output("IPromo: store id %s is missing from the app table\n", cut.c_str());
            return std::string();
        }
        Log("cut bundle = " + it->second);
        return it->second;
    } catch (const std::exception&) {
        return std::string();
    }
}

// True means "do not promote": the app is either not in the publisher's list or already installed.
bool vq_IPromo::check_pack(const std::string& bundle) {
    const PromoSettings& s = Promo_Settings();
    bool listed = false;
    for (const std::string& b : s.delegateBundles) listed = listed || b == bundle;
    Log("bundle " + bundle + (listed ? " exist in actual delegate " : " not exist in actual delegate "));
    if (!listed) {
        Log("game " + bundle + " exist because not actual DelegateIos");
        return true;
    }
    const std::string scheme = bundle + "://";
    // Without a canOpenUrl callback a listed app counts as not installed.
    const bool installed = s.canOpenUrl != nullptr && s.canOpenUrl(scheme);
    Log("game : " + scheme + (installed ? "  exist" : " dont exist"));
    return installed;
}

bool vq_IPromo::Promotable(size_t i) {
    const std::string& link = arr_obj[i].link;
    return !check_pack(ipromo_cut_bundle(link)) &&
           (Begins(link, "https://") || Begins(link, "com.ostrel.") || Begins(link, "com.tovani."));
}

double vq_IPromo::ipromo_validate() {
    if (!initialize) return 0.0;
    for (size_t i = 0; i < arr_obj.size(); ++i)
        if (Promotable(i)) return 1.0;
    Log("dont have game to show");
    return 0.0;
}

std::string vq_IPromo::ipromo_get() {
    if (!initialize) return "empty_promo";
    if (ipromo_validate() == 0.0) {
        Log("dont have game to show");
        return "empty_promo";
    }
    for (size_t i = 0; i < arr_obj.size(); ++i) {
        // The scan restarts at 0 and skips the current entry. With entries 0, 1 and 2 promotable
        // and cur_game 0, successive calls choose 1, then 0, then 1.
        if (i == cur_game || !Promotable(i)) continue;
        cur_game = i;
        return "{\"img\":" + PictureName(i) + ",\"link\":" + arr_obj[i].link + "}";
    }
    // Reached when no entry other than the current one qualifies, so the same app is offered
    // again.
    return "{\"img\":" + data_path + "/" + PictureName(cur_game) + ",\"link\":" + arr_obj[cur_game].link + "}";
}

std::string vq_IPromo::ipromo_getLink() {
    if (!initialize || arr_obj.empty()) return kFallbackLink;
    std::string link = arr_obj[cur_game].link;
    if (Begins(link, "=utm_source")) {
        Log("open link = " + link);
        return link;
    }
    const std::string bundle = DeviceUtils_BundleIdentifier();
    size_t pos = 0;
    while ((pos = link.find("bundle", pos)) != std::string::npos) {
        link.replace(pos, 6, bundle);
        // Skips the inserted text. A bundle identifier that itself contains "bundle" would
        // otherwise be expanded without end.
        pos += bundle.size();
    }
    Log("open link dynamic utm_source = " + link);
    return link;
}

std::string vq_IPromo::ipromo_getImg() {
    if (!initialize || arr_obj.empty()) return std::string();
    return data_path + "/" + PictureName(cur_game);
}

// Tests the link after placeholder replacement. Before the list is ready this is the fallback
// link, which gives 0.
double vq_IPromo::ipromo_isPlayAds() {
    const std::string link = ipromo_getLink();
    return Begins(link, "com.ostrel.") || Begins(link, "com.tovani.") ? 1.0 : 0.0;
}
