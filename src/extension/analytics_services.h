// Analytics, crash reports and remote configuration for scripts. The services
// are local ones of ours: they keep the calls and states the game relies on and
// answer through the same callbacks and events, without any network.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

using AnalyticsParams = std::map<std::string, std::string>;

struct AnalyticsEventRecord {
    std::string name;
    AnalyticsParams params;
};

struct CrashErrorRecord {
    std::string domain;
    int64_t code = 0;
};

// The local analytics, crash-report and remote-configuration services.
struct AnalyticsService {
    std::vector<AnalyticsEventRecord> events;
    std::map<std::string, std::string> userProperties;
};
struct CrashReportService {
    std::vector<std::string> logLines;
    std::vector<CrashErrorRecord> errors;
};
struct RemoteConfigFetchResult {
    bool success = true;
    std::string error;                          // description when it failed
    std::map<std::string, std::string> values;  // values a successful fetch brings
};
struct RemoteConfigService {
    double minimumFetchInterval = 0.0;
    double lastExpiration = -1.0;
    std::map<std::string, std::string> defaults;
    std::map<std::string, std::string> fetched;
    std::map<std::string, std::string> active;
    // Where a fetch gets its values; none set: the local service has no server
    // side, so a fetch succeeds and brings nothing new.
    std::function<RemoteConfigFetchResult(double expiration)> fetchSource;
};

// The services' state (guarded by the services' lock; tests read it after the calls).
AnalyticsService& Analytics_Service();
CrashReportService& CrashReport_Service();
RemoteConfigService& RemoteConfig_Service();
void AnalyticsServices_Reset();

// Splits at the separator and pairs the pieces (name, value) from the start; a
// trailing name without a value is dropped; a later pair replaces an earlier one.
AnalyticsParams Analytics_PairPieces(const std::string& text, char separator);

// The runner's error text as the crash-report service records it.
std::string CrashReport_CleanMessage(const std::string& text);
// The short error name of a cleaned error text ("VQL_COMMON" when no stack mark follows).
std::string CrashReport_ErrorName(const std::string& cleaned);

class VQ_Firebase {
public:
    // Starts the services and takes over the runner's message box (when there is one).
    VQ_Firebase();
    ~VQ_Firebase();
    VQ_Firebase(const VQ_Firebase&) = delete;
    VQ_Firebase& operator=(const VQ_Firebase&) = delete;

    void FireBase_AnalyticsEvent(const std::string& name);
    void FireBase_AnalyticsEvent_ext(const std::string& name, const std::string& params);
    void FireBase_SetUserProperty(const std::string& name, const std::string& value);
    void CrashReport_log(const std::string& text);
    void RemoteConfig_init(const std::string& defaults, double debug);
    std::string RemoteConfig_getString(const std::string& key);
    double RemoteConfig_getDouble(const std::string& key);
    std::string Firestore_getLastData();

private:
    std::string lastData;
    bool m_remoteConfig = false;
};

// The second analytics service.
struct MetricaService {
    bool activated = false;
    std::string apiKey;  // kept, never logged
    std::vector<AnalyticsEventRecord> events;
    std::vector<std::string> logLines;
};
MetricaService& Metrica_Service();

// The application's settings list (its information dictionary).
void AppSettings_Set(const std::string& key, const std::string& value);
std::optional<std::string> AppSettings_Get(const std::string& key);

// Direct reports of other native classes (the ad layer's impression revenue).
void Analytics_LogEvent(const std::string& name, const AnalyticsParams& params);
void Metrica_ReportAdRevenue(double revenue, const std::string& currency, const AnalyticsParams& payload);

class YM_appDelegate {
public:
    static void didFinish();
};

class YM_vqMetrica {
public:
    void YandexMetrica_init();
    void Yandex_reportEvent_static(const std::string& name);
    void Yandex_reportEvent_ext(const std::string& name, const std::string& json);
};
