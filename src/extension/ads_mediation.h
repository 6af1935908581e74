// The game's advertising layer: tracking permission, consent and the child's age
// settled in a fixed order before the mediation service starts; then a banner, an
// interstitial and a rewarded ad unit whose loads, clicks, shows, closes and
// rewards reach the game as asynchronous events. The tracking prompt, the consent
// form service and the mediation service are local ones of ours (no network):
// their answers come from `AdsPlatform`, whose defaults are the desktop's.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct AdsPlatform {
    // Tracking authorisation: 0 not determined, 1 restricted, 2 denied, 3 authorised.
    int trackingStatus = 2;
    int trackingAnswer = 2;  // what the request answers
    // Consent form service: 0 undetermined, 1 required, 2 not required, 3 obtained.
    int consentStatus = 2;
    bool consentUpdateFails = false;
    int formAnswerStatus = 3;  // the status after the form was answered
    bool formFails = false;
    bool startFails = false;
    std::map<std::string, std::string> userDefaults;  // "IABTCF_PurposeConsents"; "old" as text
    // Ready state of the service's ad objects, and whether the next load fails.
    bool interReady = false, rewardReady = false;
    bool failLoads = false;
    // Delayed calls: run when due by the next script call of the ad layer, or
    // all at once by AdsPlatform_RunDelayed.
    struct Delayed {
        double seconds;
        std::chrono::steady_clock::time_point due;
        std::function<void()> work;
    };
    std::vector<Delayed> delayed;
    void After(double seconds, std::function<void()> work) {
        delayed.push_back(Delayed{seconds, std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000)), std::move(work)});
    }
    // Display size in pixels and the game view's frame/bounds in points.
    int deviceWidth = 0, deviceHeight = 0;
    double viewWidth = 0, viewHeight = 0, safeTop = 0;
    // What was handed to the mediation service.
    std::map<std::string, std::string> metaData;
    int consentHandedOver = -1;  // -1 none, else 0/1
    bool started = false;
    std::vector<std::string> showCalls;  // "inter:<placement>", "reward:<placement>"
    int audioPauses = 0, audioResumes = 0;
    std::vector<std::string> log;
};
AdsPlatform& Ads_Platform();
void Ads_ResetPlatform();
// Runs the delayed calls queued so far (in order); the ones they queue wait for the next run.
void AdsPlatform_RunDelayed();
// Runs the delayed calls whose time has come.
void AdsPlatform_RunDue();

class vq_iron_source {
public:
    vq_iron_source() = default;
    ~vq_iron_source();
    vq_iron_source(const vq_iron_source&) = delete;
    vq_iron_source& operator=(const vq_iron_source&) = delete;

    // Consent and start-up.
    void IronSource_Init(const std::string& appKey, double mode, const std::string& inter, const std::string& banner,
                         const std::string& reward);
    void IronSource_setAge(double age);
    void IronSource_resetConsent();
    double IronSource_readConsent();

    // Ad units.
    void IronSource_LoadInterstitial();
    void IronSource_ShowInterstitial(const std::string& placement);
    void IronSource_AddBanner(const std::string& placement);
    void IronSource_SetBannerVisibility(int show);
    void IronSource_SetBannerPos(int h, int v);
    int IronSource_getBanner();
    int IronSource_getVisibility();
    int IronSource_BannerOnDisplay();
    double IronSource_GetBannerWidth();
    double IronSource_GetBannerHeight();
    double IronSource_SafeZone_top();
    void IronSource_RemoveBanner();
    double IronSource_RewardVideo_check();
    void IronSource_RewardVideo_show(const std::string& placement);

    // The service's listener callbacks (unit identifier of the ad).
    void didLoadAd(const std::string& unit);
    void didFailToLoadAd(const std::string& unit, const std::string& error);
    void didClickAd(const std::string& unit);
    void didDisplayAd(const std::string& unit);
    void didFailToDisplayAd(const std::string& unit, const std::string& error);
    void didCloseAd(const std::string& unit);
    void didRewardAd(const std::string& unit);
    void impressionDataDidSucceed(const std::map<std::string, std::string>& impression);

    bool Initialized() const { return initialized; }
    double BannerCenterX() const { return m_bannerX; }
    double BannerCenterY() const { return m_bannerY; }

private:
    void show_ATT();
    void check_GDPR();
    void show_form();
    bool read_consent();
    void iron_init();
    void reward_load();
    void Log(const std::string& text);
    void Post(const char* type, const char* action, double sta);
    double ChildYear();

    bool initialized = false;
    std::string key;
    bool banner_visible = false, banner_load = false, rewardLoad = false;
    double adult = 0;
    bool is_es_user = false, perm_att = false, resetConsent = false;
    double child_year = 0;
    std::string inter_code, reward_code, banner_code;
    bool bannerView = false;
    bool m_placed = false;
    double m_bannerX = 0, m_bannerY = 0;
};
