/*
 * Records what scripts and native classes report to analytics, crash reporting and remote
 * configuration, in service objects that live in memory. Nearly all calls end as an entry in one
 * of four function-local singletons, changed under g_lock. Constructing a VQ_Firebase also swaps
 * g_pfnShowMessage for InterceptedShowMessage, so the runner's error texts become crash records,
 * and the destructor swaps it back. RemoteConfig_init has to run on an object before its getters
 * return anything but an empty text or zero. YM_appDelegate::didFinish reads the key from the
 * application settings, so AppSettings_Set must come before it.
 */
#include "extension/analytics_services.h"

#include "core/console.h"
#include "extension/device_utils_events.h"

#include <json-c/json.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {
// Guards the service objects and the settings. The accessors that return the services do not take
// it, so code using those references locks for itself. It is recursive because RemoteConfig_init
// runs fetchSource under it, and that callback may call back into these functions on the same
// thread.
std::recursive_mutex g_lock;
std::map<std::string, std::string> g_appSettings;

void (*g_runnerShowMessage)(const char* text) = nullptr;
bool g_intercepting = false;
bool g_inInterception = false;

// Works in place from left to right. The search goes on after the inserted text, so a replacement
// that contains the searched text is not replaced again. The searched text must not be empty: it
// would match at each position and the loop would not end.
void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
    size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        pos += to.size();
    }
}

std::string Log(const std::string& text) {
    rel_csol->Output("%s\n", text.c_str());
    return text;
}

// The replacement of the runner's message box.
void InterceptedShowMessage(const char* text) {
    // The local copy keeps the runner's function usable to the end of this call even if the global
    // is cleared meanwhile.
    void (*runner)(const char*) = g_runnerShowMessage;
    if (runner == nullptr) return;
    if (g_inInterception) {  // not re-entrant: straight to the runner
        runner(text);
        return;
    }
    g_inInterception = true;
    // The runner's own function is put back while the message is handled, so code that shows a
    // message through the pointer in that time reaches the runner directly.
    g_pfnShowMessage = runner;
    const std::string cleaned = CrashReport_CleanMessage(text != nullptr ? text : "");
    std::string logged = cleaned;
    ReplaceAll(logged, "#STK#", "");
    // The name is taken from the cleaned text and not from the logged one, because the stack mark
    // removed for the log is what ends the name.
    const std::string name = CrashReport_ErrorName(cleaned);
    {
        std::lock_guard<std::recursive_mutex> lock(g_lock);
        CrashReport_Service().logLines.push_back(logged);
        CrashReport_Service().errors.push_back(CrashErrorRecord{name, -1001});
    }
    Log(name);
    runner("\nInternal application error! :(\n");
    g_pfnShowMessage = InterceptedShowMessage;
    g_inInterception = false;
}
}  // namespace

// Built on the first call. AnalyticsServices_Reset assigns a new value into the same object, so
// references handed out earlier stay valid. The other three accessors work alike.
AnalyticsService& Analytics_Service() {
    static AnalyticsService s;
    return s;
}
CrashReportService& CrashReport_Service() {
    static CrashReportService s;
    return s;
}
RemoteConfigService& RemoteConfig_Service() {
    static RemoteConfigService s;
    return s;
}
MetricaService& Metrica_Service() {
    static MetricaService s;
    return s;
}

// Also drops a registered fetchSource, but leaves the message hook and the VQ_Firebase objects as
// they are. An object that had its remote configuration started then finds neither fetched values
// nor defaults.
void AnalyticsServices_Reset() {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    Analytics_Service() = AnalyticsService{};
    CrashReport_Service() = CrashReportService{};
    RemoteConfig_Service() = RemoteConfigService{};
    Metrica_Service() = MetricaService{};
    g_appSettings.clear();
}

AnalyticsParams Analytics_PairPieces(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        const size_t at = text.find(separator, start);
        pieces.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    AnalyticsParams out;
    // Empty pieces count, so "a,,b,2" gives a with an empty value and b with 2, while "a,1,b"
    // gives only a with 1. An empty text is one empty piece and yields no pair.
    for (size_t i = 0; i + 1 < pieces.size(); i += 2) out[pieces[i]] = pieces[i + 1];
    return out;
}

std::string CrashReport_CleanMessage(const std::string& text) {
    std::string s = text;
    // Only full runs match: 50 underscores lose 43 and keep 7. A full run of 92 '#' signs turns
    // into the mark that CrashReport_ErrorName looks for, so the name must be taken after this
    // cleaning.
    ReplaceAll(s, std::string(43, '_'), "");
    ReplaceAll(s, std::string(92, '#'), "#STK#");
    ReplaceAll(s, std::string(92, '-'), "");
    return s;
}

std::string CrashReport_ErrorName(const std::string& cleaned) {
    const size_t colon = cleaned.find(':');
    // Skips the colon and the character after it, here and again for a second colon. "ab: cd:
    // ef#STK#gh" first leaves "cd: ef#STK#gh", then "ef#STK#gh", and the result is "ef". Both
    // starts are clamped to the length, since substr throws when it begins beyond the end.
    size_t start = colon == std::string::npos ? 1 : colon + 2;
    if (start > cleaned.size()) start = cleaned.size();
    std::string rest = cleaned.substr(start);
    const size_t second = rest.find(':');
    if (second != std::string::npos) rest = rest.substr(std::min(second + 2, rest.size()));
    const size_t mark = rest.find("#STK#");
    if (mark == std::string::npos) return "VQL_COMMON";
    rest.resize(mark);
    // Line breaks become spaces so that the name stays on one line in the log.
    for (char& c : rest)
        if (c == '\n' || c == '\r') c = ' ';
    return rest;
}

VQ_Firebase::VQ_Firebase() {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    // The hook is taken once, however many objects are made. Saving InterceptedShowMessage as the
    // runner's function would make it call itself.
    if (!g_intercepting && g_pfnShowMessage != nullptr && g_pfnShowMessage != InterceptedShowMessage) {
        g_runnerShowMessage = g_pfnShowMessage;
        g_pfnShowMessage = InterceptedShowMessage;
        g_intercepting = true;
    }
}

VQ_Firebase::~VQ_Firebase() {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    if (g_intercepting) {
        // The pointer is put back only while it still holds our function, so a handler that
        // someone else installed later is kept.
        if (g_pfnShowMessage == InterceptedShowMessage) g_pfnShowMessage = g_runnerShowMessage;
        g_runnerShowMessage = nullptr;
        g_intercepting = false;
    }
}

void VQ_Firebase::FireBase_AnalyticsEvent(const std::string& name) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    Analytics_Service().events.push_back(AnalyticsEventRecord{name, {}});
}

void VQ_Firebase::FireBase_AnalyticsEvent_ext(const std::string& name, const std::string& params) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    Analytics_Service().events.push_back(AnalyticsEventRecord{name, Analytics_PairPieces(params, ',')});
}

void VQ_Firebase::FireBase_SetUserProperty(const std::string& name, const std::string& value) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    Analytics_Service().userProperties[name] = value;
}

void VQ_Firebase::CrashReport_log(const std::string& text) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    CrashReport_Service().logLines.push_back(text);
}

void VQ_Firebase::RemoteConfig_init(const std::string& defaults, double debug) {
    // A fresh result counts as a success with no values, which is the outcome when no fetchSource
    // is set.
    RemoteConfigFetchResult result;
    {
        std::lock_guard<std::recursive_mutex> lock(g_lock);
        RemoteConfigService& rc = RemoteConfig_Service();
        // Set before the fetch and kept when it fails, so the getters can still serve the
        // defaults.
        m_remoteConfig = true;
        // Any nonzero debug value gives an interval of 0; zero gives 43200. The same number is
        // stored twice and passed to fetchSource.
        const double interval = debug != 0.0 ? 0.0 : 43200.0;
        rc.minimumFetchInterval = interval;
        rc.defaults = Analytics_PairPieces(defaults, ';');
        rc.lastExpiration = interval;
        if (rc.fetchSource) result = rc.fetchSource(interval);
    }
    if (result.success) {
        Log("Config fetched!");
        {
            std::lock_guard<std::recursive_mutex> lock(g_lock);
            RemoteConfigService& rc = RemoteConfig_Service();
            // New values are merged over earlier ones: a key absent from this fetch keeps its old
            // value. The merged set becomes active at once. After a failed fetch the active values
            // stay unchanged.
            for (const auto& [k, v] : result.values) rc.fetched[k] = v;
            rc.active = rc.fetched;
        }
        // Posted after the lock is released, as is the failure event below. The fetch number tells
        // the game the outcome: 1 for success, 0 for failure.
        ServiceEvent_Post({EventText("id", "remote_config"), EventNumber("fetch", 1.0)});
    } else {
        Log("Config not fetched");
        Log("Error " + result.error);
        ServiceEvent_Post({EventText("id", "remote_config"), EventNumber("fetch", 0.0)});
    }
}

std::string VQ_Firebase::RemoteConfig_getString(const std::string& key) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    if (!m_remoteConfig) return std::string();
    const RemoteConfigService& rc = RemoteConfig_Service();
    // An active value wins over a default, even when it is empty. A key found in neither map gives
    // an empty text.
    if (auto it = rc.active.find(key); it != rc.active.end()) return it->second;
    if (auto it = rc.defaults.find(key); it != rc.defaults.end()) return it->second;
    return std::string();
}

double VQ_Firebase::RemoteConfig_getDouble(const std::string& key) {
    const std::string text = RemoteConfig_getString(key);
    // strtod reads the leading number, so "12abc" gives 12 and a text with no number at its start
    // gives 0. A caller cannot tell that from a stored zero.
    return text.empty() ? 0.0 : std::strtod(text.c_str(), nullptr);
}

std::string VQ_Firebase::Firestore_getLastData() { return lastData; }

void AppSettings_Set(const std::string& key, const std::string& value) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    g_appSettings[key] = value;
}

// An absent key gives nullopt, which keeps it apart from a key stored with an empty value.
std::optional<std::string> AppSettings_Get(const std::string& key) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    auto it = g_appSettings.find(key);
    if (it == g_appSettings.end()) return std::nullopt;
    return it->second;
}

void YM_appDelegate::didFinish() {
    const std::optional<std::string> key = AppSettings_Get("YM_api_key");
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    // An absent key is the service's own concern: it activates without one.
    Metrica_Service().apiKey = key.value_or(std::string());
    Metrica_Service().activated = true;
}

void YM_vqMetrica::YandexMetrica_init() {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    Metrica_Service().logLines.push_back(Log("yandex init"));
}

void YM_vqMetrica::Yandex_reportEvent_static(const std::string& name) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    Metrica_Service().logLines.push_back(Log("$$ " + name));
    Metrica_Service().events.push_back(AnalyticsEventRecord{name, {}});
}

void YM_vqMetrica::Yandex_reportEvent_ext(const std::string& name, const std::string& json) {
    json_tokener* tok = json_tokener_new();
    // Parsed before the lock is taken, as this touches no shared state. A text that ends too early
    // yields no object and goes down the invalid path.
    json_object* obj = json_tokener_parse_ex(tok, json.c_str(), static_cast<int>(json.size()));
    const bool ok = obj != nullptr && json_tokener_get_error(tok) == json_tokener_success &&
                    json_object_is_type(obj, json_type_object);
    json_tokener_free(tok);
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    if (!ok) {
        // Valid JSON that is not an object, such as [1], still has to be released here.
        if (obj != nullptr) json_object_put(obj);
        Metrica_Service().logLines.push_back(Log("YMM Yandex_reportEvent_ext: Invalid parameters"));
        return;
    }
    AnalyticsParams params;
    json_object_object_foreach(obj, key, val) {
        // Texts are stored without quotes and other values as their JSON text: {"a":"x","b":2}
        // gives a = x and b = 2, and a nested object stays one JSON text.
        params[key] = json_object_is_type(val, json_type_string) ? json_object_get_string(val)
                                                                 : json_object_to_json_string_ext(val, JSON_C_TO_STRING_PLAIN);
    }
    // Copied because the returned text belongs to the object, which is released next.
    std::string readable = json_object_to_json_string_ext(obj, JSON_C_TO_STRING_PLAIN);
    json_object_put(obj);
    std::string shown;
    for (char c : readable) {
        // Makes the log form only; the recorded parameters are not changed. {"a":1,"b":"x"} is
        // shown as a->1,b->x. The loop looks at single characters, so a colon or brace inside a
        // value is treated the same way.
        if (c == '{' || c == '}' || c == '"') continue;
        if (c == ':') {
            shown += "->";
            continue;
        }
        shown += c;
    }
    Metrica_Service().events.push_back(AnalyticsEventRecord{name, params});
    Metrica_Service().logLines.push_back(Log("$$ " + name + " -> " + shown));
}

void Analytics_LogEvent(const std::string& name, const AnalyticsParams& params) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    Analytics_Service().events.push_back(AnalyticsEventRecord{name, params});
}

void Metrica_ReportAdRevenue(double revenue, const std::string& currency, const AnalyticsParams& payload) {
    AnalyticsParams params = payload;
    char buf[64];
    // 17 significant digits let the double be read back exactly; 0.1 is written as
    // 0.10000000000000001. Revenue and currency replace payload entries of the same names.
    std::snprintf(buf, sizeof buf, "%.17g", revenue);
    params["revenue"] = buf;
    params["currency"] = currency;
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    Metrica_Service().events.push_back(AnalyticsEventRecord{"ad_revenue", params});
}
