/*
 * Drives the ad mediation object against a scripted ads platform and checks the traces it leaves:
 * platform counters, queued service events and recorded analytics calls. Tests of start-up set the
 * platform's answers first and then call IronSource_Init, since the outcome depends on tracking,
 * consent and age. Work the object puts off lands in a delayed list that a test runs by hand, so
 * no test waits in real time. Platform, analytics services and event queue outlive a single test,
 * so the fixture resets them on both sides.
 */
#include "extension/ads_mediation.h"

#include "extension/analytics_services.h"
#include "service_events.h"

#include <gtest/gtest.h>

namespace {

struct Ads : ::testing::Test {
    void SetUp() override {
        Ads_ResetPlatform();
        AnalyticsServices_Reset();
        // Draining comes last, so events left by an earlier test or posted during the resets
        // cannot slip into the first comparison.
        DrainServiceEvents();
    }
    void TearDown() override {
        Ads_ResetPlatform();
        AnalyticsServices_Reset();
        DrainServiceEvents();
    }
    // Flattens each event to "type.action.sta" so that a whole sequence can be compared in order;
    // a failed rewarded load reads "reward.load.0". The id check has to be an EXPECT, because
    // gtest's ASSERT macros cannot be used in a function that returns a value.
    static std::vector<std::string> Actions(const std::vector<EventMap>& events) {
        std::vector<std::string> out;
        for (const EventMap& e : events) {
            EXPECT_EQ(e.at("id"), "iron_source");
            out.push_back(e.at("type") + "." + e.at("action") + "." + e.at("sta"));
        }
        return out;
    }
};

TEST_F(Ads, StartUpPathsByTrackingConsentAndAge) {
    struct Case {
        const char* name;
        double mode;
        // Tracking 0 is unanswered, 2 denied, 3 granted; trackingAnswer is what the user picks if
        // asked. Consent 1 is required, 2 not required, 3 obtained. A consentHanded of -1 means no
        // consent was passed on.
        int tracking, trackingAnswer, consent;
        const char* old;
        bool started;
        int consentHanded;
    };
    const Case cases[] = {
        {"adult, tracking denied: no consent asked", 1, 2, 2, 1, nullptr, true, -1},
        {"adult, tracking granted, consent obtained", 1, 3, 3, 3, nullptr, true, 1},
        {"adult, tracking not answered", 1, 0, 0, 3, nullptr, false, -1},
        {"adult, asked and granted, not required", 1, 0, 3, 2, nullptr, true, -1},
        {"child, required, age 8", 0, 3, 3, 1, "8", true, -1},
        {"child, required, age 16: form", 0, 3, 3, 1, "16", true, 1},
        {"child, not required", 0, 3, 3, 2, nullptr, true, -1},
    };
    for (const Case& c : cases) {
        // gtest runs SetUp once per test, not per table row. Without this call the stored age "16"
        // would still be there for the "child, not required" row.
        SetUp();
        AdsPlatform& p = Ads_Platform();
        p.trackingStatus = c.tracking;
        p.trackingAnswer = c.trackingAnswer;
        p.consentStatus = c.consent;
        if (c.old != nullptr) p.userDefaults["old"] = c.old;
        vq_iron_source ads;
        ads.IronSource_Init("appkey-secret-9876", c.mode, "inter1", "banner1", "reward1");
        EXPECT_EQ(ads.Initialized(), c.started) << c.name;
        EXPECT_EQ(p.consentHandedOver, c.consentHanded) << c.name;
        // Only started rows are checked for the child flag; at() would throw if a row that stopped
        // early had not set it.
        if (c.started) {
            EXPECT_EQ(p.metaData.at("is_child_directed"), c.mode == 1 ? "NO" : "YES") << c.name;
        }
        // The app key must not reach the log, so every line is searched for its recognisable part.
        for (const std::string& line : p.log) EXPECT_EQ(line.find("appkey-secret"), std::string::npos) << line;
        ads.IronSource_RemoveBanner();
    }
}

TEST_F(Ads, ChildWithoutAgeWaitsForTheAgeGate) {
    AdsPlatform& p = Ads_Platform();
    p.consentStatus = 1;
    p.trackingStatus = 0;  // a child is never asked for tracking
    vq_iron_source ads;
    ads.IronSource_Init("k", 0, "i", "b", "r");
    EXPECT_FALSE(ads.Initialized());
    EXPECT_EQ(p.trackingStatus, 0);
    EXPECT_EQ(Actions(DrainServiceEvents()), (std::vector<std::string>{"cmp.age_gate.1"}));
    ads.IronSource_setAge(-3);  // stored as 1
    EXPECT_EQ(p.userDefaults.at("old"), "1");
    EXPECT_FALSE(ads.Initialized());  // the check runs a second later
    AdsPlatform_RunDelayed();
    EXPECT_TRUE(ads.Initialized());
    ads.IronSource_resetConsent();  // no tracking permission in child mode: nothing
    // The delayed run carried out the age check, which started the ads and queued the rewarded
    // load; that new entry stays for a later run.
    EXPECT_TRUE(p.delayed.size() == 1u);  // only the rewarded load after start-up
}

TEST_F(Ads, ConsentUpdateFailureRetries) {
    AdsPlatform& p = Ads_Platform();
    p.trackingStatus = 3;
    p.consentStatus = 3;
    p.consentUpdateFails = true;
    vq_iron_source ads;
    ads.IronSource_Init("k", 1, "i", "b", "r");
    EXPECT_FALSE(ads.Initialized());
    ASSERT_EQ(p.delayed.size(), 1u);
    // The failed update queues one retry after 30 seconds and posts no event, so the single
    // consent_get below belongs to the second attempt.
    EXPECT_EQ(p.delayed[0].seconds, 30.0);
    p.consentUpdateFails = false;
    AdsPlatform_RunDelayed();
    EXPECT_TRUE(ads.Initialized());
    EXPECT_EQ(Actions(DrainServiceEvents()), (std::vector<std::string>{"cmp.consent_get.1"}));
}

TEST_F(Ads, ReadConsent) {
    vq_iron_source ads;
    struct Case {
        const char* text;
        double answer;
    };
    // One zero anywhere makes the answer 0: "1101" has three ones and still fails. Missing text
    // counts as consent.
    const Case cases[] = {{nullptr, 1}, {"", 1}, {"1111", 1}, {"1101", 0}, {"0", 0}};
    for (const Case& c : cases) {
        if (c.text == nullptr) Ads_Platform().userDefaults.erase("IABTCF_PurposeConsents");
        else Ads_Platform().userDefaults["IABTCF_PurposeConsents"] = c.text;
        EXPECT_EQ(ads.IronSource_readConsent(), c.answer) << (c.text ? c.text : "absent");
    }
}

TEST_F(Ads, UnitsReportEventsAndPauseAudioAroundFullScreenAds) {
    AdsPlatform& p = Ads_Platform();
    vq_iron_source ads;
    ads.IronSource_ShowInterstitial("");  // not initialized
    ads.IronSource_Init("k", 1, "i", "b", "r");
    ASSERT_TRUE(ads.Initialized());
    DrainServiceEvents();

    ads.IronSource_ShowInterstitial("");  // nothing ready: no pause, no event
    // The pause count covers both refused calls, before and after start-up; the event check covers
    // only the second, as the queue was drained in between.
    EXPECT_EQ(p.audioPauses, 0);
    EXPECT_TRUE(DrainServiceEvents().empty());

    ads.IronSource_LoadInterstitial();
    ads.IronSource_ShowInterstitial("level_end");
    AdsPlatform_RunDelayed();  // the rewarded load 50 s after start-up
    ads.IronSource_RewardVideo_show("");
    EXPECT_EQ(Actions(DrainServiceEvents()),
              (std::vector<std::string>{"inter.load.1", "inter.show.1", "inter.close.1", "reward.load.1", "reward.show.1",
                                        "reward.congrat.1", "reward.close.1"}));
    EXPECT_EQ(p.showCalls, (std::vector<std::string>{"inter:level_end", "reward:"}));
    // One pause and one resume for each of the two ads shown.
    EXPECT_EQ(p.audioPauses, 2);
    EXPECT_EQ(p.audioResumes, 2);
    // Showing the rewarded ad used it up, so the check reports none ready.
    EXPECT_EQ(ads.IronSource_RewardVideo_check(), 0.0);

    ads.didFailToDisplayAd("r", "broken");
    // A display failure resumes audio even though no pause came before it here: three resumes
    // against two pauses.
    EXPECT_EQ(p.audioResumes, 3);
    p.failLoads = true;
    ads.didFailToLoadAd("r", "no fill");
    EXPECT_EQ(p.delayed.back().seconds, 50.0);
    EXPECT_EQ(Actions(DrainServiceEvents()), (std::vector<std::string>{"reward.show.0", "reward.load.0"}));
}

TEST_F(Ads, BannerStateSizesAndPlacement) {
    AdsPlatform& p = Ads_Platform();
    // Device pixels are twice the view's points (1536 / 768), which is the factor behind the sizes
    // checked below.
    p.deviceWidth = 1536;
    p.deviceHeight = 2048;
    p.viewWidth = 768;
    p.viewHeight = 1024;
    p.safeTop = 20;
    vq_iron_source ads;
    ads.IronSource_Init("k", 1, "i", "b", "r");
    DrainServiceEvents();
    EXPECT_EQ(ads.IronSource_getBanner(), 0);
    ads.IronSource_AddBanner("");
    EXPECT_EQ(Actions(DrainServiceEvents()), (std::vector<std::string>{"banner.load.1"}));
    EXPECT_EQ(ads.IronSource_getBanner(), 1);
    EXPECT_EQ(ads.IronSource_getVisibility(), 0);  // loaded banners start hidden
    EXPECT_EQ(ads.IronSource_BannerOnDisplay(), 0);
    ads.IronSource_SetBannerVisibility(1);
    EXPECT_EQ(ads.IronSource_BannerOnDisplay(), 1);
    ads.IronSource_SetBannerPos(2, 5);
    // Centres are in view points for a 320 x 50 banner. Position (2, 5) is bottom centre: 768 / 2
    // = 384 and 1024 - 25 = 999.
    EXPECT_EQ(ads.BannerCenterX(), 384);
    EXPECT_EQ(ads.BannerCenterY(), 999);
    ads.IronSource_SetBannerPos(1, 4);  // portrait: below the safe area
    // Right edge and top: 768 - 160 = 608, and the safe area of 20 plus half the height gives 45.
    EXPECT_EQ(ads.BannerCenterX(), 608);
    EXPECT_EQ(ads.BannerCenterY(), 45);
    // Sizes come back in device pixels: 50 x 2 = 100, 320 x 2 = 640, and the safe area 20 x 2 =
    // 40.
    EXPECT_EQ(ads.IronSource_GetBannerHeight(), 100);
    EXPECT_EQ(ads.IronSource_GetBannerWidth(), 640);
    EXPECT_EQ(ads.IronSource_SafeZone_top(), 40);
    p.viewWidth = 1024;
    p.viewHeight = 768;
    EXPECT_EQ(ads.IronSource_SafeZone_top(), 0);  // landscape
    ads.IronSource_RemoveBanner();
    EXPECT_EQ(ads.IronSource_getBanner(), 0);
    EXPECT_EQ(ads.IronSource_getVisibility(), 0);
}

TEST_F(Ads, ImpressionRevenueGoesToBothAnalyticsServices) {
    vq_iron_source ads;
    // No start-up is needed for this callback. The data leaves out the ad unit and placement on
    // purpose, to exercise the "unknown" fallback, and the revenue stays text all the way through.
    ads.impressionDataDidSucceed({{"ad_network", "netA"}, {"ad_format", "banner"}, {"revenue", "0.25"}});
    ASSERT_EQ(Analytics_Service().events.size(), 1u);
    const auto& a = Analytics_Service().events[0];
    EXPECT_EQ(a.name, "ad_impression");
    EXPECT_EQ(a.params.at("ad_source"), "netA");
    EXPECT_EQ(a.params.at("currency"), "USD");
    EXPECT_EQ(a.params.at("value"), "0.25");
    ASSERT_EQ(Metrica_Service().events.size(), 1u);
    const auto& m = Metrica_Service().events[0];
    EXPECT_EQ(m.params.at("ad_unit_id"), "unknown");
    EXPECT_EQ(m.params.at("placement"), "unknown");
    EXPECT_EQ(m.params.at("revenue"), "0.25");
}

}  // namespace
