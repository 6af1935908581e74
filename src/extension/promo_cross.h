// Cross-promotion of the publisher's other apps: a promotion list fetched once a
// run on a background thread, each entry's picture cached in the cache folder,
// and the game's questions answered (next app to promote, picture, store link,
// pause and life times). An app is promoted only when it is in the publisher's
// app list and not installed.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct PromoSettings {
    std::string server = "https://promo.velqor.invalid";  // the promotion server's address
    std::string cacheDir;                                  // empty: the cache folder
    double retrySeconds = 20.0;
    // Store identifier (ten digits) -> bundle identifier: the publisher's catalogue.
    std::map<std::string, std::string> storeIds;
    // User defaults: "token" of the stored pictures and the delegate's app list.
    std::string token;
    bool hasToken = false;
    std::vector<std::string> delegateBundles;
    // Installed apps: the platform can open "<bundle>://".
    bool (*canOpenUrl)(const std::string& url) = nullptr;
};
PromoSettings& Promo_Settings();

class vq_IPromo {
public:
    vq_IPromo() = default;
    ~vq_IPromo();
    vq_IPromo(const vq_IPromo&) = delete;
    vq_IPromo& operator=(const vq_IPromo&) = delete;

    void ipromo_initialize(double mode);
    double ipromo_getPause();
    double ipromo_getLife();
    std::string ipromo_getLink();
    std::string ipromo_getImg();
    double ipromo_validate();
    std::string ipromo_get();
    double ipromo_isPlayAds();

    std::string ipromo_cut_bundle(const std::string& link);
    bool Ready() const { return initialize.load(); }
    void WaitForFetch();
    std::string RequestUrl() const { return url; }

private:
    struct Entry {
        std::string img, link;
    };
    void Fetch();
    bool check_pack(const std::string& bundle);
    bool Promotable(size_t index);
    void Log(const std::string& text);

    double dev_mode = 0;
    size_t cur_game = 0;
    std::atomic<bool> initialize{false};
    bool fak_init = false;
    double m_pause = 10, m_sec = 5;
    std::vector<Entry> arr_obj;
    std::string data_path, url;
    std::thread m_fetch;
    std::atomic<bool> m_stop{false};
};
