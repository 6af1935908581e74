/*
 * Turns a class name, a method name and a list of values into a call on one of a fixed set of
 * service objects. A single static table pairs the facts about each method with a lambda that
 * converts the arguments, checks that the object exists and wraps the return value.
 * NativeServices_Create fills the slots in g_objects, NativeServices_Call looks up a row and runs
 * it, and NativeServices_DestroyAll empties the slots again. An object has to be created before
 * its methods answer. Creation, calls and destruction share one lock, and the method listing is
 * copied from the same table that serves the calls.
 */
#include "extension/device_utils_classes.h"

#include "extension/ads_mediation.h"
#include "extension/analytics_services.h"
#include "extension/device_utils.h"
#include "extension/promo_cross.h"
#include "extension/remote_assets.h"

#include <functional>
#include <memory>
#include <mutex>

namespace {
using Args = const std::vector<NativeValue>&;
using Result = std::optional<NativeValue>;

// Owns the service objects, at most one for each class. An empty pointer means that the class was
// not created yet or was already destroyed. A new class needs a member here, a branch in
// NativeServices_Create and its rows in the table.
struct Objects {
    std::unique_ptr<vq_rmc> rmc;
    std::unique_ptr<vq_IPromo> promo;
    std::unique_ptr<vq_iron_source> iron;
    std::unique_ptr<VQ_Firebase> firebase;
    std::unique_ptr<YM_vqMetrica> metrica;
    std::unique_ptr<vq_ios> ios;
    std::unique_ptr<rate_us> rate;
};
// Guarded by g_mutex. Rows receive it by reference from NativeServices_Call, which holds the lock
// for as long as the row runs.
Objects g_objects;
// Recursive, so a service method that comes back into this layer on the same thread can take the
// lock again instead of deadlocking. Other threads wait until the running method returns, so a
// slow method holds up their calls too.
std::recursive_mutex g_mutex;

// Reads an argument as text. A number is not converted: 5.0 gives "" and not "5", where std::get
// would throw. The index is not checked here, because NativeServices_Call has already compared the
// argument count with the row.
std::string S(Args a, size_t i) {
    if (const std::string* s = std::get_if<std::string>(&a[i])) return *s;
    return std::string();
}
// The counterpart for numbers: the text "12" gives 0.0, since nothing is parsed. Rows that need an
// int cast the result, which cuts off the fraction, so 2.9 becomes 2.
double D(Args a, size_t i) {
    if (const double* d = std::get_if<double>(&a[i])) return *d;
    return 0.0;
}
// Keeps "no text" apart from empty text: a failed decode stays without a value, while a decode
// that yields "" is passed on as an empty string.
Result Text(std::optional<std::string> s) {
    if (!s) return std::nullopt;
    return NativeValue(*s);
}

// The argc in info is a promise about the lambda, which may read a[0] to a[argc - 1] and nothing
// beyond. IronSource_Init states 5 and reads indexes 0 to 4, so a change to one side has to be
// made on the other as well.
struct Row {
    NativeMethodInfo info;
    std::function<Result(Objects&, Args)> call;  // null object checks inside
};

// Expands to two statements, an early return and a reference named x. It therefore belongs
// directly inside the braces of a lambda whose parameter is named o, never under an if without
// braces. Rows that call a static method leave it out and work without an object.
#define OBJ(field) if (!o.field) return std::nullopt; auto& x = *o.field
// The table is built on first use, and the language makes that initialization thread safe. This
// matters because NativeServices_Methods reads it without taking g_mutex.
const std::vector<Row>& Rows() {
    // The first row with matching names decides the call. A second row with the same class and
    // method but another argc would never be reached, so a method cannot be overloaded by argument
    // count. Row order is also the order of the public listing.
    static const std::vector<Row> rows = {
        {{"vq_rmc", "remote_assets_set_servers", 1}, [](Objects& o, Args a) -> Result { OBJ(rmc); x.remote_assets_set_servers(S(a, 0)); return std::nullopt; }},
        {{"vq_rmc", "remote_assets_config_id", 0}, [](Objects& o, Args) -> Result { OBJ(rmc); return NativeValue(x.remote_assets_config_id()); }},
        {{"vq_rmc", "remote_assets_local_config_id", 0}, [](Objects& o, Args) -> Result { OBJ(rmc); return NativeValue(x.remote_assets_local_config_id()); }},
        {{"vq_rmc", "remote_assets_scan", 0}, [](Objects& o, Args) -> Result { OBJ(rmc); x.remote_assets_scan(); return std::nullopt; }},
        {{"vq_rmc", "remote_assets_check", 1}, [](Objects& o, Args a) -> Result { OBJ(rmc); return NativeValue(x.remote_assets_check(S(a, 0))); }},
        {{"vq_rmc", "remote_assets_download", 1}, [](Objects& o, Args a) -> Result { OBJ(rmc); return NativeValue(x.remote_assets_download(S(a, 0))); }},
        {{"vq_rmc", "remote_assets_cancel", 0}, [](Objects& o, Args) -> Result { OBJ(rmc); x.remote_assets_cancel(); return std::nullopt; }},
        {{"vq_rmc", "remote_assets_find_start", 1}, [](Objects& o, Args a) -> Result { OBJ(rmc); return NativeValue(x.remote_assets_find_start(S(a, 0))); }},
        {{"vq_rmc", "remote_assets_find_next", 0}, [](Objects& o, Args) -> Result { OBJ(rmc); return NativeValue(x.remote_assets_find_next()); }},

        {{"vq_IPromo", "ipromo_initialize", 1}, [](Objects& o, Args a) -> Result { OBJ(promo); x.ipromo_initialize(D(a, 0)); return std::nullopt; }},
        {{"vq_IPromo", "ipromo_getPause", 0}, [](Objects& o, Args) -> Result { OBJ(promo); return NativeValue(x.ipromo_getPause()); }},
        {{"vq_IPromo", "ipromo_getLife", 0}, [](Objects& o, Args) -> Result { OBJ(promo); return NativeValue(x.ipromo_getLife()); }},
        {{"vq_IPromo", "ipromo_getLink", 0}, [](Objects& o, Args) -> Result { OBJ(promo); return NativeValue(x.ipromo_getLink()); }},
        {{"vq_IPromo", "ipromo_getImg", 0}, [](Objects& o, Args) -> Result { OBJ(promo); return NativeValue(x.ipromo_getImg()); }},
        {{"vq_IPromo", "ipromo_validate", 0}, [](Objects& o, Args) -> Result { OBJ(promo); return NativeValue(x.ipromo_validate()); }},
        {{"vq_IPromo", "ipromo_get", 0}, [](Objects& o, Args) -> Result { OBJ(promo); return NativeValue(x.ipromo_get()); }},
        {{"vq_IPromo", "ipromo_isPlayAds", 0}, [](Objects& o, Args) -> Result { OBJ(promo); return NativeValue(x.ipromo_isPlayAds()); }},

        {{"vq_iron_source", "IronSource_Init", 5}, [](Objects& o, Args a) -> Result { OBJ(iron); x.IronSource_Init(S(a, 0), D(a, 1), S(a, 2), S(a, 3), S(a, 4)); return std::nullopt; }},
        {{"vq_iron_source", "IronSource_setAge", 1}, [](Objects& o, Args a) -> Result { OBJ(iron); x.IronSource_setAge(D(a, 0)); return std::nullopt; }},
        {{"vq_iron_source", "IronSource_resetConsent", 0}, [](Objects& o, Args) -> Result { OBJ(iron); x.IronSource_resetConsent(); return std::nullopt; }},
        {{"vq_iron_source", "IronSource_readConsent", 0}, [](Objects& o, Args) -> Result { OBJ(iron); return NativeValue(x.IronSource_readConsent()); }},
        {{"vq_iron_source", "IronSource_LoadInterstitial", 0}, [](Objects& o, Args) -> Result { OBJ(iron); x.IronSource_LoadInterstitial(); return std::nullopt; }},
        {{"vq_iron_source", "IronSource_ShowInterstitial", 1}, [](Objects& o, Args a) -> Result { OBJ(iron); x.IronSource_ShowInterstitial(S(a, 0)); return std::nullopt; }},
        {{"vq_iron_source", "IronSource_AddBanner", 1}, [](Objects& o, Args a) -> Result { OBJ(iron); x.IronSource_AddBanner(S(a, 0)); return std::nullopt; }},
        {{"vq_iron_source", "IronSource_SetBannerVisibility", 1}, [](Objects& o, Args a) -> Result { OBJ(iron); x.IronSource_SetBannerVisibility(static_cast<int>(D(a, 0))); return std::nullopt; }},
        {{"vq_iron_source", "IronSource_SetBannerPos", 2}, [](Objects& o, Args a) -> Result { OBJ(iron); x.IronSource_SetBannerPos(static_cast<int>(D(a, 0)), static_cast<int>(D(a, 1))); return std::nullopt; }},
        {{"vq_iron_source", "IronSource_getBanner", 0}, [](Objects& o, Args) -> Result { OBJ(iron); return NativeValue(double(x.IronSource_getBanner())); }},
        {{"vq_iron_source", "IronSource_getVisibility", 0}, [](Objects& o, Args) -> Result { OBJ(iron); return NativeValue(double(x.IronSource_getVisibility())); }},
        {{"vq_iron_source", "IronSource_BannerOnDisplay", 0}, [](Objects& o, Args) -> Result { OBJ(iron); return NativeValue(double(x.IronSource_BannerOnDisplay())); }},
        {{"vq_iron_source", "IronSource_GetBannerWidth", 0}, [](Objects& o, Args) -> Result { OBJ(iron); return NativeValue(x.IronSource_GetBannerWidth()); }},
        {{"vq_iron_source", "IronSource_GetBannerHeight", 0}, [](Objects& o, Args) -> Result { OBJ(iron); return NativeValue(x.IronSource_GetBannerHeight()); }},
        {{"vq_iron_source", "IronSource_SafeZone_top", 0}, [](Objects& o, Args) -> Result { OBJ(iron); return NativeValue(x.IronSource_SafeZone_top()); }},
        {{"vq_iron_source", "IronSource_RemoveBanner", 0}, [](Objects& o, Args) -> Result { OBJ(iron); x.IronSource_RemoveBanner(); return std::nullopt; }},
        {{"vq_iron_source", "IronSource_RewardVideo_check", 0}, [](Objects& o, Args) -> Result { OBJ(iron); return NativeValue(x.IronSource_RewardVideo_check()); }},
        {{"vq_iron_source", "IronSource_RewardVideo_show", 1}, [](Objects& o, Args a) -> Result { OBJ(iron); x.IronSource_RewardVideo_show(S(a, 0)); return std::nullopt; }},

        {{"VQ_Firebase", "FireBase_AnalyticsEvent", 1}, [](Objects& o, Args a) -> Result { OBJ(firebase); x.FireBase_AnalyticsEvent(S(a, 0)); return std::nullopt; }},
        {{"VQ_Firebase", "FireBase_AnalyticsEvent_ext", 2}, [](Objects& o, Args a) -> Result { OBJ(firebase); x.FireBase_AnalyticsEvent_ext(S(a, 0), S(a, 1)); return std::nullopt; }},
        {{"VQ_Firebase", "FireBase_SetUserProperty", 2}, [](Objects& o, Args a) -> Result { OBJ(firebase); x.FireBase_SetUserProperty(S(a, 0), S(a, 1)); return std::nullopt; }},
        {{"VQ_Firebase", "CrashReport_log", 1}, [](Objects& o, Args a) -> Result { OBJ(firebase); x.CrashReport_log(S(a, 0)); return std::nullopt; }},
        {{"VQ_Firebase", "RemoteConfig_init", 2}, [](Objects& o, Args a) -> Result { OBJ(firebase); x.RemoteConfig_init(S(a, 0), D(a, 1)); return std::nullopt; }},
        {{"VQ_Firebase", "RemoteConfig_getString", 1}, [](Objects& o, Args a) -> Result { OBJ(firebase); return NativeValue(x.RemoteConfig_getString(S(a, 0))); }},
        {{"VQ_Firebase", "RemoteConfig_getDouble", 1}, [](Objects& o, Args a) -> Result { OBJ(firebase); return NativeValue(x.RemoteConfig_getDouble(S(a, 0))); }},
        {{"VQ_Firebase", "Firestore_getLastData", 0}, [](Objects& o, Args) -> Result { OBJ(firebase); return NativeValue(x.Firestore_getLastData()); }},

        {{"YM_appDelegate", "didFinish", 0}, [](Objects&, Args) -> Result { YM_appDelegate::didFinish(); return std::nullopt; }},
        {{"YM_vqMetrica", "YandexMetrica_init", 0}, [](Objects& o, Args) -> Result { OBJ(metrica); x.YandexMetrica_init(); return std::nullopt; }},
        {{"YM_vqMetrica", "Yandex_reportEvent_static", 1}, [](Objects& o, Args a) -> Result { OBJ(metrica); x.Yandex_reportEvent_static(S(a, 0)); return std::nullopt; }},
        {{"YM_vqMetrica", "Yandex_reportEvent_ext", 2}, [](Objects& o, Args a) -> Result { OBJ(metrica); x.Yandex_reportEvent_ext(S(a, 0), S(a, 1)); return std::nullopt; }},

        {{"vq_ios", "Rate_new", 0}, [](Objects& o, Args) -> Result { OBJ(ios); return NativeValue(x.Rate_new()); }},
        {{"vq_ios", "ios_get_screen_scale", 0}, [](Objects& o, Args) -> Result { OBJ(ios); return NativeValue(x.ios_get_screen_scale()); }},
        {{"vq_ios", "vq_open_url", 1}, [](Objects& o, Args a) -> Result { OBJ(ios); x.vq_open_url(S(a, 0)); return std::nullopt; }},
        {{"vq_ios", "ios_set_audio_playback_category", 0}, [](Objects& o, Args) -> Result { OBJ(ios); x.ios_set_audio_playback_category(); return std::nullopt; }},
        {{"vq_ios", "decode_base64", 1}, [](Objects& o, Args a) -> Result { OBJ(ios); return Text(x.decode_base64(S(a, 0))); }},
        {{"vq_ios", "bundle_id", 0}, [](Objects& o, Args) -> Result { OBJ(ios); return NativeValue(x.bundle_id()); }},
        {{"vq_ios", "onResume", 0}, [](Objects& o, Args) -> Result { OBJ(ios); x.onResume(); return std::nullopt; }},
        {{"vq_ios", "onResume_ext", 0}, [](Objects&, Args) -> Result { vq_ios::onResume_ext(); return std::nullopt; }},
        {{"rate_us", "ios_rate_us", 0}, [](Objects& o, Args) -> Result { OBJ(rate); return NativeValue(x.ios_rate_us()); }},
        {{"rate_us", "decode_64", 1}, [](Objects& o, Args a) -> Result { OBJ(rate); return Text(x.decode_64(S(a, 0))); }},
    };
    return rows;
}
#undef OBJ
}  // namespace

// Needs no lock: the list is filled once and only read afterwards. The returned reference stays
// valid while the program runs.
const std::vector<NativeMethodInfo>& NativeServices_Methods() {
    static const std::vector<NativeMethodInfo> infos = [] {
        std::vector<NativeMethodInfo> v;
        // Copies only the info part. Its char pointers refer to string literals, so they outlive
        // the table as well as the copy.
        for (const Row& r : Rows()) v.push_back(r.info);
        return v;
    }();
    return infos;
}

// Class names are compared exactly, including case. The constructor runs under the lock, so two
// threads asking for the same class still end up with one object.
bool NativeServices_Create(const std::string& c) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    Objects& o = g_objects;
    // The empty-slot test protects state. Assigning a new object each time would destroy the
    // existing one, along with everything it remembers, on a repeated request. Both cases answer
    // true.
    if (c == "vq_rmc") { if (!o.rmc) o.rmc = std::make_unique<vq_rmc>(); return true; }
    if (c == "vq_IPromo") { if (!o.promo) o.promo = std::make_unique<vq_IPromo>(); return true; }
    if (c == "vq_iron_source") { if (!o.iron) o.iron = std::make_unique<vq_iron_source>(); return true; }
    if (c == "VQ_Firebase") { if (!o.firebase) o.firebase = std::make_unique<VQ_Firebase>(); return true; }
    if (c == "YM_vqMetrica") { if (!o.metrica) o.metrica = std::make_unique<YM_vqMetrica>(); return true; }
    // The constructor of vq_ios also makes the new object the shared one, so creating it twice
    // would change what Shared() refers to.
    if (c == "vq_ios") { if (!o.ios) o.ios = std::make_unique<vq_ios>(); return true; }
    if (c == "rate_us") { if (!o.rate) o.rate = std::make_unique<rate_us>(); return true; }
    // Answers true without storing anything, because the only row of this class calls a static
    // method.
    return c == "YM_appDelegate";  // class-level only
}

// Scans the table from the top and compares both names by content. After NativeServices_DestroyAll
// the methods that need an object answer nothing, while class-level ones still run.
std::optional<NativeValue> NativeServices_Call(const std::string& className, const std::string& method,
                                               const std::vector<NativeValue>& args) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    for (const Row& r : Rows()) {
        if (className != r.info.className || method != r.info.method) continue;
        // This check makes the unchecked indexing in S and D valid, so it has to stay ahead of the
        // call. Surplus arguments are refused too: RemoteConfig_getString takes 1, and a call with
        // 2 gives nothing.
        if (static_cast<int>(args.size()) != r.info.argc) return std::nullopt;
        // The ad layer's delayed steps (consent retries, the age check, rewarded
        // reloads) run when their time has come, at its next call.
        if (className == "vq_iron_source") AdsPlatform_RunDue();
        // The missing-object check sits inside the row, so for the ad class the due steps above
        // run even when its object does not exist.
        return r.call(g_objects, args);
    }
    return std::nullopt;
}

void NativeServices_DestroyAll() {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    // Move assignment replaces the members in declaration order, so the old objects end from rmc
    // to rate while the lock is held. The slots are empty afterwards, and NativeServices_Create
    // can fill them again.
    g_objects = Objects{};
}
