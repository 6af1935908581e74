/*
 * Takes the ad layer from start-up through consent to loading and showing ads, and reports each
 * stage as a log line or a service event. IronSource_Init begins a chain in which the tracking
 * answer, check_GDPR and show_form decide when iron_init may run; most ad unit methods refuse to
 * work until that has set initialized. Answers, ready flags and postponed steps sit in the one
 * AdsPlatform object shared by the whole layer. Retries and follow-up steps wait in its delayed
 * queue, so they advance when AdsPlatform_RunDue or AdsPlatform_RunDelayed is called. Load and
 * show methods call the listener methods directly, before they return.
 */
#include "extension/ads_mediation.h"

#include "audio/audio_facade.h"
#include "core/console.h"
#include "extension/analytics_services.h"
#include "extension/device_utils_events.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {
// Text shorter than four characters comes back whole; the test also keeps the subtraction from
// wrapping below zero. "abcdefgh" gives "efgh".
std::string Last4(const std::string& s) { return s.size() < 4 ? s : s.substr(s.size() - 4); }
}  // namespace

AdsPlatform& Ads_Platform() {
    static AdsPlatform p;
    return p;
}

void Ads_ResetPlatform() { Ads_Platform() = AdsPlatform{}; }

void AdsPlatform_RunDelayed() {
    // The queue is moved out before anything runs, because a step such as check_GDPR can append to
    // it, and that could invalidate a loop over the live vector.
    auto due = std::move(Ads_Platform().delayed);
    Ads_Platform().delayed.clear();
    for (auto& d : due) d.work();
}

void AdsPlatform_RunDue() {
    // The clock is read once, so every entry is judged against the same moment.
    const auto now = std::chrono::steady_clock::now();
    std::vector<AdsPlatform::Delayed> due;
    auto& list = Ads_Platform().delayed;
    for (auto it = list.begin(); it != list.end();) {
        // Due entries are collected first and run after the loop, since their work may add to the
        // list and invalidate the iterator. They run in the order they were queued, not by due
        // time.
        if (it->due <= now) {
            due.push_back(std::move(*it));
            it = list.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& d : due) d.work();
}

// Queued steps capture a bare this pointer, so one left in the queue would later call into a
// destroyed object.
vq_iron_source::~vq_iron_source() {
    bannerView = false;
    Ads_Platform().delayed.clear();  // the pending steps belong to this object
}

void vq_iron_source::Log(const std::string& text) {
    rel_csol->Output("IronSource:  %s\n", text.c_str());
    Ads_Platform().log.push_back(text);
}

void vq_iron_source::Post(const char* type, const char* action, double sta) {
    ServiceEvent_Post({EventText("id", "iron_source"), EventText("type", type), EventText("action", action),
                       EventNumber("sta", sta)});
}

// Returns 0 when no age is stored, and strtod also gives 0 for text that does not start with a
// number. check_GDPR reads 0 as an age that has not been given.
double vq_iron_source::ChildYear() {
    auto it = Ads_Platform().userDefaults.find("old");
    return it == Ads_Platform().userDefaults.end() ? 0.0 : std::strtod(it->second.c_str(), nullptr);
}

// Can be called again while start-up is unfinished, which restarts the chain from the stored
// answers; once initialized is set, further calls do nothing.
void vq_iron_source::IronSource_Init(const std::string& appKey, double mode, const std::string& inter,
                                     const std::string& banner, const std::string& reward) {
    if (initialized) return;
    child_year = ChildYear();
    perm_att = false;
    is_es_user = false;
    adult = mode;
    key = appKey;
    inter_code = inter;
    banner_code = banner;
    reward_code = reward;
    // Any mode other than 1 skips the tracking question and goes straight to the consent check,
    // leaving perm_att false.
    if (mode != 1) {
        Log("start initialize child mode");
        check_GDPR();
        return;
    }
    // A refused or restricted status starts the service without a consent check, while an
    // authorised one has to pass check_GDPR first.
    switch (Ads_Platform().trackingStatus) {
        case 0: perm_att = false; Log("ATT user dont answer"); show_ATT(); break;
        case 1: perm_att = false; Log("ATT block for child"); iron_init(); break;
        case 2: perm_att = false; Log("ATT set false"); iron_init(); break;
        case 3: perm_att = true; Log("ATT set true"); check_GDPR(); break;
        default: break;
    }
}

void vq_iron_source::show_ATT() {
    Log("show ATT");
    const int answer = Ads_Platform().trackingAnswer;
    // The answer is stored as the new status, so a later IronSource_Init acts on it without asking
    // again unless it is still 0.
    Ads_Platform().trackingStatus = answer;
    switch (answer) {
        // With no decision the chain stops here and the service stays unstarted.
        case 0: perm_att = false; break;
        case 1: perm_att = false; Log("ATT block for child"); iron_init(); break;
        case 2: perm_att = false; Log("ATT set false"); iron_init(); break;
        case 3: perm_att = true; Log("ATT set true"); check_GDPR(); break;
        default: break;
    }
}

// Central step of the chain: it either starts the service, opens the form, asks for the age or
// queues another try. It is entered again after each form answer, age entry and consent reset.
void vq_iron_source::check_GDPR() {
    Log("start check gdpr");
    AdsPlatform& p = Ads_Platform();
    if (p.consentUpdateFails) {
        Log("check GDPR fail network");
        // Tries again in 30 seconds, and keeps doing so for as long as the update fails.
        p.After(30.0, [this] { check_GDPR(); });
        Log("Error: consent information update failed");
        return;
    }
    switch (p.consentStatus) {
        case 0:
            Log("UKNOWN: go show form");
            if (resetConsent) Log("show form after resetConsent");
            is_es_user = true;
            show_form();
            break;
        case 1:
            Log("REQUIRED: go show form");
            if (resetConsent) Log("show form after resetConsent");
            is_es_user = true;
            if (adult == 1) {
                show_form();
            } else {
                // The age is read afresh because IronSource_setAge may have stored one since the
                // last pass. An age of 13 starts the service without a form, 14 shows the form,
                // and 0 posts the age_gate event.
                child_year = ChildYear();
                if (child_year > 0 && child_year <= 13) {
                    Log("child year <=13");
                    iron_init();
                } else if (child_year == 0) {
                    Log("child year not set: show the age question");
                    // Nothing is queued here; the chain resumes when IronSource_setAge is called.
                    Post("cmp", "age_gate", 1);
                } else {
                    Log("child year successfuly set >13 show consent");
                    show_form();
                }
            }
            break;
        case 2:
            Log("NOT REQUIRED: go initialize because its not EAA user");
            is_es_user = false;
            if (resetConsent) Log("after reset consent user not eu");
            else iron_init();
            break;
        case 3:
            Log("OBTAINED: go initialize all complete");
            is_es_user = true;
            // A reset is accepted only after the service has started, so the new answer just ends
            // the reset instead of running iron_init a second time.
            if (resetConsent) {
                resetConsent = false;
                Log("reset consent successfuly new consent updated");
            } else {
                iron_init();
            }
            break;
        default: break;
    }
}

void vq_iron_source::show_form() {
    Log("show form GDPR");
    AdsPlatform& p = Ads_Platform();
    if (p.formFails) {
        // Must be cleared before check_GDPR, which can come straight back here with the consent
        // status unchanged and would otherwise recurse without end.
        p.formFails = false;  // the form service answers once with its error
        check_GDPR();
        Log("error show form form unavailable");
        return;
    }
    // The answer becomes the status that check_GDPR acts on. With the defaults, status 0 turns
    // into 3, and the second pass reaches iron_init.
    p.consentStatus = p.formAnswerStatus;
    Log("user answer on the form GDPR");
    check_GDPR();
}

void vq_iron_source::IronSource_setAge(double age) {
    // Zero and negative ages are stored as 1, so that an answered question is not mistaken for the
    // unset value 0. An entry of 0 therefore counts as a child of 13 or under.
    child_year = age <= 0 ? 1 : age;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", child_year);
    Ads_Platform().userDefaults["old"] = buf;
    Log("setting age, check gdpr for show form or init");
    Ads_Platform().After(1.0, [this] { check_GDPR(); });
}

void vq_iron_source::IronSource_resetConsent() {
    // Needs a started service and tracking permission. Child mode never sets perm_att, so a reset
    // has no effect there.
    if (!initialized || !perm_att) return;
    if (!is_es_user) Log("consent of a user outside the consent region cannot be reset");
    Log("reset consent");
    resetConsent = true;
    // Status 0 sends the delayed check to the form, and resetConsent stays set until a pass finds
    // the status obtained.
    Ads_Platform().consentStatus = 0;
    Ads_Platform().After(3.0, [this] { check_GDPR(); });
}

// Consent counts as given when the stored string contains no '0': "1111" gives true and "1101"
// gives false. A missing entry also gives true.
bool vq_iron_source::read_consent() {
    auto it = Ads_Platform().userDefaults.find("IABTCF_PurposeConsents");
    return it == Ads_Platform().userDefaults.end() || it->second.find('0') == std::string::npos;
}

double vq_iron_source::IronSource_readConsent() {
    Log("start read consent");
    auto it = Ads_Platform().userDefaults.find("IABTCF_PurposeConsents");
    Log("Consent status: " + (it == Ads_Platform().userDefaults.end() ? std::string("(null)") : it->second));
    return read_consent() ? 1.0 : 0.0;
}

// Last step of the chain. The metadata and any consent value are set before started, so the
// service has them when it starts.
void vq_iron_source::iron_init() {
    banner_visible = banner_load = rewardLoad = false;
    AdsPlatform& p = Ads_Platform();
    // Identifiers are shown by their last four characters only.
    Log("IronSource initialize with code:  " + Last4(key));
    Log("Banner initialize with code:  " + Last4(banner_code));
    Log("Inter initialize with code:  " + Last4(inter_code));
    if (!reward_code.empty()) Log("Reward initialize with code:  " + Last4(reward_code));
    const bool child = adult == 0;
    // Four of the values follow the child flag, while children_privacy and do_not_sell are the
    // same in both modes.
    const auto settings = [&](bool c) {
        p.metaData["age_restricted"] = c ? "YES" : "NO";
        p.metaData["child_directed_treatment"] = c ? "true" : "false";
        p.metaData["under_age_of_consent"] = c ? "true" : "false";
        p.metaData["is_child_directed"] = c ? "YES" : "NO";
        p.metaData["children_privacy"] = "NO";
        p.metaData["do_not_sell"] = "YES";
    };
    if (child) {
        Log("IronSource initialize with child mode");
        // Consent is handed over only for ages above 13 in the consent region. For a younger child
        // there, consentHandedOver keeps its earlier value.
        if (is_es_user && child_year > 13) {
            Post("cmp", "consent_get", 1);
            const bool c = read_consent();
            p.consentHandedOver = c ? 1 : 0;
            Log(c ? "child user set consent true" : "child user set consent fail");
        } else if (!is_es_user) {
            Log("child outside the consent region: start without consent settings");
        }
        settings(true);
    } else {
        Log("adult mode initialize");
        Log("IronSource initialize with adult mode");
        settings(false);
        // In adult mode consent is read only when the user is in the consent region and tracking
        // is allowed; the other branches just log the reason.
        if (is_es_user && perm_att) {
            Post("cmp", "consent_get", 1);
            const bool c = read_consent();
            p.consentHandedOver = c ? 1 : 0;
            Log(c ? "user set consent true" : "user set consent fail");
        } else if (!perm_att) {
            Log("user decline ATT permission initialize withot consent configuration");
        } else {
            Log("its not es user initialize withot consent configuration");
        }
    }
    if (p.startFails) {
        // With initialized false, the ad unit methods keep refusing, and the first rewarded load
        // is not queued.
        initialized = false;
        Log("Ironsource initialize faile start refused");
        Log("Initialization failed: start refused");
        return;
    }
    p.started = true;
    initialized = true;
    Log("Ironsource initialize successful:  " + Last4(key));
    // The first rewarded load is automatic, 50 seconds after the start, whereas interstitials and
    // banners are loaded on request.
    p.After(50.0, [this] { reward_load(); });
}

// ---- ad units ----

void vq_iron_source::IronSource_LoadInterstitial() {
    if (!initialized) {
        Log("not initialized");
        return;
    }
    if (Ads_Platform().failLoads) didFailToLoadAd(inter_code, "no fill");
    else {
        // Set before the callback, so a show made in response to the load already finds the ad
        // ready.
        Ads_Platform().interReady = true;
        didLoadAd(inter_code);
    }
}

void vq_iron_source::IronSource_ShowInterstitial(const std::string& placement) {
    if (!initialized) {
        Log("not initialized");
        return;
    }
    AdsPlatform& p = Ads_Platform();
    // Returns before the audio is paused, because without an ad no close callback would come to
    // resume it.
    if (!p.interReady) return;
    Log("has inter");
    Log("inter show");
    p.audioPauses++;
    Audio_DevicePause();
    if (!placement.empty()) Log("inter show placement : " + placement);
    p.showCalls.push_back("inter:" + placement);
    // One load serves one show; the next show needs another IronSource_LoadInterstitial.
    p.interReady = false;
    // The local service shows nothing and closes the ad at once.
    didDisplayAd(inter_code);
    didCloseAd(inter_code);
}

void vq_iron_source::reward_load() {
    if (!initialized) {
        Log("not initialized");
        return;
    }
    // Avoids a second load while a rewarded ad is held. didRewardAd and a failed load clear this
    // flag.
    if (rewardLoad) {
        Log("reward ready stop try load");
        return;
    }
    if (Ads_Platform().failLoads) didFailToLoadAd(reward_code, "no fill");
    else {
        Ads_Platform().rewardReady = true;
        didLoadAd(reward_code);
    }
}

double vq_iron_source::IronSource_RewardVideo_check() {
    const bool ready = Ads_Platform().rewardReady;
    Log(ready ? "have reward video" : "no reward video ready");
    return ready ? 1.0 : 0.0;
}

void vq_iron_source::IronSource_RewardVideo_show(const std::string& placement) {
    // The check also writes its log line, so each show attempt records whether a video was ready.
    if (IronSource_RewardVideo_check() == 0.0) return;
    AdsPlatform& p = Ads_Platform();
    p.audioPauses++;
    Audio_DevicePause();
    if (!placement.empty()) Log("reward show placement : " + placement);
    p.showCalls.push_back("reward:" + placement);
    p.rewardReady = false;
    // The order gives the game the events show, congrat and close, with the audio resumed in the
    // last of them.
    didDisplayAd(reward_code);
    didRewardAd(reward_code);
    didCloseAd(reward_code);
}

void vq_iron_source::didLoadAd(const std::string& unit) {
    if (unit == reward_code) {
        Post("reward", "load", 1);
        rewardLoad = true;
        Log("reward video loaded");
    }
    // A load result for a banner that has been removed is ignored, which is why
    // IronSource_AddBanner sets bannerView before loading.
    if (unit == banner_code && bannerView) {
        Log("banner loaded");
        // A freshly loaded banner starts hidden. IronSource_BannerOnDisplay stays 0 until
        // IronSource_SetBannerVisibility is called with a nonzero value.
        banner_visible = false;
        banner_load = true;
        Post("banner", "load", 1);
    }
    if (unit == inter_code) {
        Log("inter loaded");
        Post("inter", "load", 1);
    }
}

void vq_iron_source::didFailToLoadAd(const std::string& unit, const std::string& error) {
    if (unit == reward_code) {
        Post("reward", "load", 0);
        rewardLoad = false;
        Log("reward video load fail");
        // Rewarded loads retry by themselves every 50 seconds while they fail; the other two units
        // wait for a new request.
        Ads_Platform().After(50.0, [this] { reward_load(); });
    }
    if (unit == banner_code) {
        Log("banner fail load");
        Post("banner", "load", 0);
    }
    if (unit == inter_code) {
        Log("inter fail loaded");
        Post("inter", "load", 0);
    }
    Log(error);
}

void vq_iron_source::didClickAd(const std::string& unit) {
    if (unit == reward_code) {
        Post("reward", "click", 1);
        Log("reward video click");
    }
    if (unit == banner_code) {
        Log("BANNER CLICK");
        Post("banner", "click", 1);
    }
    if (unit == inter_code) {
        Log("inter click");
        Post("inter", "click", 1);
    }
}

void vq_iron_source::didDisplayAd(const std::string& unit) {
    if (unit == reward_code) {
        Post("reward", "show", 1);
        Log("reward video show success");
    }
    if (unit == inter_code) {
        Log("inter show successfuly");
        Post("inter", "show", 1);
    }
}

void vq_iron_source::didFailToDisplayAd(const std::string& unit, const std::string&) {
    if (unit == reward_code) {
        // The show methods pause the audio before the ad appears, so a failed display has to undo
        // that pause just as a close does.
        Ads_Platform().audioResumes++;
        Audio_DeviceResume();
        Post("reward", "show", 0);
        Log("reward video show fail");
    }
    if (unit == inter_code) {
        Ads_Platform().audioResumes++;
        Audio_DeviceResume();
        Log("inter show fail");
        Post("inter", "show", 0);
    }
}

void vq_iron_source::didCloseAd(const std::string& unit) {
    if (unit == reward_code) {
        Ads_Platform().audioResumes++;
        Audio_DeviceResume();
        Post("reward", "close", 1);
        Log("reward video close");
    }
    if (unit == inter_code) {
        // Balances the pause made by IronSource_ShowInterstitial, keeping audioPauses and
        // audioResumes equal after a complete show.
        Ads_Platform().audioResumes++;
        Audio_DeviceResume();
        Log("inter close");
        Post("inter", "close", 1);
    }
}

void vq_iron_source::didRewardAd(const std::string& unit) {
    if (unit != reward_code) return;
    Post("reward", "congrat", 1);
    rewardLoad = false;
    Log("reward video congrat");
}

void vq_iron_source::IronSource_AddBanner(const std::string& placement) {
    if (!initialized) {
        Log("not initialized");
        return;
    }
    // There is one banner at a time, so an existing one is dropped first, which also clears its
    // loaded flag.
    if (bannerView) IronSource_RemoveBanner();
    bannerView = true;
    m_placed = false;
    (void)placement;
    // After a failed load bannerView stays true but banner_load stays false, so the banner can
    // still be positioned while IronSource_getBanner returns 0.
    if (Ads_Platform().failLoads) didFailToLoadAd(banner_code, "no fill");
    else didLoadAd(banner_code);
}

void vq_iron_source::IronSource_SetBannerVisibility(int show) {
    if (!initialized) {
        Log("not initialized");
        return;
    }
    if (!bannerView) return;
    banner_visible = show != 0;
}

void vq_iron_source::IronSource_SetBannerPos(int h, int v) {
    if (!initialized) {
        Log("not initialized");
        return;
    }
    if (!bannerView) return;
    const AdsPlatform& p = Ads_Platform();
    // Works out the banner's centre for a size of 320 by 50 points, so 160 and 25 are the half
    // sizes that keep it inside the view. In a view 400 wide, h of 2 gives 200, h of 1 gives 240
    // and other values give 160.
    m_bannerX = h == 2 ? p.viewWidth / 2 : h == 1 ? p.viewWidth - 160 : 160;
    // The top inset is added only in portrait. With a view of 400 by 800 and safeTop 40, v of 4
    // gives 65 and v of 5 gives 775.
    if (v == 4) m_bannerY = 25 + (p.viewWidth < p.viewHeight ? p.safeTop : 0);
    else if (v == 5) m_bannerY = p.viewHeight - 25;
    else m_bannerY = 25;
    m_placed = true;
}

int vq_iron_source::IronSource_getBanner() {
    if (!initialized) {
        Log("not initialized");
        return 0;
    }
    return bannerView && banner_load ? 1 : 0;
}

int vq_iron_source::IronSource_getVisibility() {
    if (!initialized) {
        Log("not initialized");
        return 0;
    }
    return bannerView && banner_visible ? 1 : 0;
}

int vq_iron_source::IronSource_BannerOnDisplay() {
    // Unlike the two queries above, this one returns 0 without logging when the service has not
    // started.
    return initialized && bannerView && banner_visible && banner_load ? 1 : 0;
}

double vq_iron_source::IronSource_GetBannerWidth() {
    const AdsPlatform& p = Ads_Platform();
    // Guards the division while the view size is still at its default of 0. The result converts
    // 320 points to pixels: a 1200 pixel display with a view 400 wide gives 960.
    if (p.viewWidth <= 0) return 0;
    return std::trunc(static_cast<double>(p.deviceWidth * 320) / p.viewWidth);
}

double vq_iron_source::IronSource_GetBannerHeight() {
    const AdsPlatform& p = Ads_Platform();
    if (p.viewHeight <= 0) return 0;
    return std::trunc(static_cast<double>(p.deviceHeight * 50) / p.viewHeight);
}

double vq_iron_source::IronSource_SafeZone_top() {
    if (!initialized) {
        Log("not initialized");
        return 0;
    }
    const AdsPlatform& p = Ads_Platform();
    // Landscape views report no top inset. In portrait the inset is scaled from points to pixels:
    // 40 in a view 800 high on a 2400 pixel display gives 120.
    if (!(p.viewWidth < p.viewHeight) || p.viewHeight <= 0) return 0;
    return std::trunc(p.safeTop * p.deviceHeight / p.viewHeight);
}

void vq_iron_source::IronSource_RemoveBanner() {
    if (!initialized) {
        Log("not initialized");
        return;
    }
    if (!bannerView) return;
    bannerView = false;
    banner_load = false;
}

void vq_iron_source::impressionDataDidSucceed(const std::map<std::string, std::string>& imp) {
    Log("Impression exist");
    // Looks up a field with a fallback, because the two reports below fill gaps differently: the
    // analytics event takes empty text and the revenue report takes "unknown".
    const auto get = [&](const char* k, const char* fallback) {
        auto it = imp.find(k);
        return it == imp.end() ? std::string(fallback) : it->second;
    };
    const std::string revenue = get("revenue", "");
    char value[64];
    // Seventeen significant digits are enough to restore the same double from the text, so very
    // small revenues are not rounded away. Missing revenue is reported as 0.
    std::snprintf(value, sizeof value, "%.17g", revenue.empty() ? 0.0 : std::strtod(revenue.c_str(), nullptr));
    Analytics_LogEvent("ad_impression", {{"ad_platform", "velqor_mediation"},
                                         {"ad_source", get("ad_network", "")},
                                         {"ad_format", get("ad_format", "")},
                                         {"ad_unit_name", get("instance_name", "")},
                                         {"currency", "USD"},
                                         {"value", value}});
    Metrica_ReportAdRevenue(revenue.empty() ? 0.0 : std::strtod(revenue.c_str(), nullptr), "USD",
                            {{"ad_network", get("ad_network", "unknown")},
                             {"ad_unit_id", get("instance_name", "unknown")},
                             {"ad_format", get("ad_format", "unknown")},
                             {"placement", get("placement", "unknown")}});
}
