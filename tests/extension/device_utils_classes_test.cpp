/*
 * Checks the table that exposes native service methods by class name, method name and argument
 * count, and then calls through it. A call needs an object created earlier under its class name,
 * and it answers with an optional variant that is empty when the call can't be made or gives no
 * value. The objects and the analytics records are shared by the process, so the second test
 * clears them at its start and end.
 */
#include "extension/device_utils_classes.h"

#include "extension/analytics_services.h"
#include "service_events.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

namespace {

// The names and counts are what scripts bind to, so renaming a method or changing its arguments
// has to show up here. Both directions count: an entry missing from the table and one missing from
// this list each fail.
TEST(NativeServices, MethodTableNamesAndArgumentCounts) {
    // Expected external names and argument counts of every script-facing method.
    const std::set<std::tuple<std::string, std::string, int>> expected = {
        {"vq_rmc", "remote_assets_set_servers", 1}, {"vq_rmc", "remote_assets_config_id", 0},
        {"vq_rmc", "remote_assets_local_config_id", 0}, {"vq_rmc", "remote_assets_scan", 0},
        {"vq_rmc", "remote_assets_check", 1}, {"vq_rmc", "remote_assets_download", 1},
        {"vq_rmc", "remote_assets_cancel", 0}, {"vq_rmc", "remote_assets_find_start", 1},
        {"vq_rmc", "remote_assets_find_next", 0},
        {"vq_IPromo", "ipromo_initialize", 1}, {"vq_IPromo", "ipromo_getPause", 0}, {"vq_IPromo", "ipromo_getLife", 0},
        {"vq_IPromo", "ipromo_getLink", 0}, {"vq_IPromo", "ipromo_getImg", 0}, {"vq_IPromo", "ipromo_validate", 0},
        {"vq_IPromo", "ipromo_get", 0}, {"vq_IPromo", "ipromo_isPlayAds", 0},
        {"vq_iron_source", "IronSource_Init", 5}, {"vq_iron_source", "IronSource_setAge", 1},
        {"vq_iron_source", "IronSource_resetConsent", 0}, {"vq_iron_source", "IronSource_readConsent", 0},
        {"vq_iron_source", "IronSource_LoadInterstitial", 0}, {"vq_iron_source", "IronSource_ShowInterstitial", 1},
        {"vq_iron_source", "IronSource_AddBanner", 1}, {"vq_iron_source", "IronSource_SetBannerVisibility", 1},
        {"vq_iron_source", "IronSource_SetBannerPos", 2}, {"vq_iron_source", "IronSource_getBanner", 0},
        {"vq_iron_source", "IronSource_getVisibility", 0}, {"vq_iron_source", "IronSource_BannerOnDisplay", 0},
        {"vq_iron_source", "IronSource_GetBannerWidth", 0}, {"vq_iron_source", "IronSource_GetBannerHeight", 0},
        {"vq_iron_source", "IronSource_SafeZone_top", 0}, {"vq_iron_source", "IronSource_RemoveBanner", 0},
        {"vq_iron_source", "IronSource_RewardVideo_check", 0}, {"vq_iron_source", "IronSource_RewardVideo_show", 1},
        {"VQ_Firebase", "FireBase_AnalyticsEvent", 1}, {"VQ_Firebase", "FireBase_AnalyticsEvent_ext", 2},
        {"VQ_Firebase", "FireBase_SetUserProperty", 2}, {"VQ_Firebase", "CrashReport_log", 1},
        {"VQ_Firebase", "RemoteConfig_init", 2}, {"VQ_Firebase", "RemoteConfig_getString", 1},
        {"VQ_Firebase", "RemoteConfig_getDouble", 1}, {"VQ_Firebase", "Firestore_getLastData", 0},
        {"YM_appDelegate", "didFinish", 0}, {"YM_vqMetrica", "YandexMetrica_init", 0},
        {"YM_vqMetrica", "Yandex_reportEvent_static", 1}, {"YM_vqMetrica", "Yandex_reportEvent_ext", 2},
        {"vq_ios", "Rate_new", 0}, {"vq_ios", "ios_get_screen_scale", 0}, {"vq_ios", "vq_open_url", 1},
        {"vq_ios", "ios_set_audio_playback_category", 0}, {"vq_ios", "decode_base64", 1}, {"vq_ios", "bundle_id", 0},
        {"vq_ios", "onResume", 0}, {"vq_ios", "onResume_ext", 0}, {"rate_us", "ios_rate_us", 0},
        {"rate_us", "decode_64", 1},
    };
    // Collected into a set, so the order of the table doesn't matter.
    std::set<std::tuple<std::string, std::string, int>> actual;
    for (const NativeMethodInfo& m : NativeServices_Methods()) actual.emplace(m.className, m.method, m.argc);
    EXPECT_EQ(actual, expected);
    // A set swallows duplicates. Comparing the raw size catches a method entered twice, which the
    // comparison above would let through.
    EXPECT_EQ(NativeServices_Methods().size(), expected.size());
}

TEST(NativeServices, CallsReachTheObjects) {
    // Objects left by another test would make the call below succeed where it must find none.
    NativeServices_DestroyAll();
    EXPECT_FALSE(NativeServices_Call("vq_ios", "decode_base64", {std::string("aGk=")}));  // no object yet
    ASSERT_TRUE(NativeServices_Create("vq_ios"));
    EXPECT_FALSE(NativeServices_Create("no_such_class"));
    // The result has two layers: the optional says whether there is a value, the variant holds its
    // type. Here "aGk=" decodes to the two bytes of "hi".
    auto r = NativeServices_Call("vq_ios", "decode_base64", {std::string("aGk=")});
    ASSERT_TRUE(r);
    EXPECT_EQ(std::get<std::string>(*r), "hi");
    // Text that can't be decoded gives the same empty result as a wrong argument count or a
    // missing object, so a caller can't tell these cases apart.
    EXPECT_FALSE(NativeServices_Call("vq_ios", "decode_base64", {std::string("a b")}));  // no text
    EXPECT_FALSE(NativeServices_Call("vq_ios", "decode_base64", {}));                     // wrong count

    AnalyticsServices_Reset();
    ASSERT_TRUE(NativeServices_Create("VQ_Firebase"));
    // Only the side effect matters: "k;4" stores a default of 4, which the next call reads back as
    // a number through a second trip over the table.
    NativeServices_Call("VQ_Firebase", "RemoteConfig_init", {std::string("k;4"), 1.0});
    r = NativeServices_Call("VQ_Firebase", "RemoteConfig_getDouble", {std::string("k")});
    ASSERT_TRUE(r);
    EXPECT_EQ(std::get<double>(*r), 4.0);
    // Destroys the objects before resetting the records, then drains the queue, because the init
    // above posted a remote_config event that would otherwise leak into a later test.
    NativeServices_DestroyAll();
    AnalyticsServices_Reset();
    DrainServiceEvents();
}

}  // namespace
