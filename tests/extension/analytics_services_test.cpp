/*
 * Drives the analytics, remote configuration, crash report and metrics objects by direct calls,
 * then reads the shared service records where those calls leave their results. The records outlive
 * a single test, so the fixture resets them before and after a test and empties the service event
 * queue before it. The remote configuration test swaps the fetch function between init calls, and
 * the runner message test swaps the message hook, so both depend on the order of their steps.
 */
#include "extension/analytics_services.h"

#include "core/console.h"
#include "service_events.h"

#include <gtest/gtest.h>

namespace {

struct ServicesFixture : ::testing::Test {
    void SetUp() override {
        AnalyticsServices_Reset();
        // Tests below compare exact event counts, so an event left by an earlier test would break
        // them.
        DrainServiceEvents();
    }
    void TearDown() override { AnalyticsServices_Reset(); }
};

using Analytics = ServicesFixture;

TEST_F(Analytics, EventParametersPairFromTheStart) {
    VQ_Firebase fb;
    fb.FireBase_AnalyticsEvent("start");
    fb.FireBase_AnalyticsEvent_ext("level", "n,3,mode");          // trailing name dropped
    fb.FireBase_AnalyticsEvent_ext("dup", "a,1,a,2");             // later pair wins
    fb.FireBase_SetUserProperty("tier", "gold");
    const auto& ev = Analytics_Service().events;
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_TRUE(ev[0].params.empty());
    EXPECT_EQ(ev[1].params, (AnalyticsParams{{"n", "3"}}));
    EXPECT_EQ(ev[2].params, (AnalyticsParams{{"a", "2"}}));
    EXPECT_EQ(Analytics_Service().userProperties.at("tier"), "gold");
    EXPECT_EQ(fb.Firestore_getLastData(), "");
}

TEST_F(Analytics, RemoteConfigIntervalsDefaultsAndEvents) {
    VQ_Firebase fb;
    EXPECT_EQ(fb.RemoteConfig_getString("speed"), "");  // before init
    EXPECT_EQ(fb.RemoteConfig_getDouble("speed"), 0.0);

    // Fields pair up from the left: speed=2.5, name=abc. The fifth field has no partner, so
    // "orphan" reads back empty, just like an unknown key.
    fb.RemoteConfig_init("speed;2.5;name;abc;orphan", 1);
    // A second argument of 1 sets both intervals to 0; the later call with 0 gives 43200.
    EXPECT_EQ(RemoteConfig_Service().minimumFetchInterval, 0.0);
    EXPECT_EQ(RemoteConfig_Service().lastExpiration, 0.0);
    EXPECT_EQ(fb.RemoteConfig_getDouble("speed"), 2.5);
    EXPECT_EQ(fb.RemoteConfig_getString("name"), "abc");
    EXPECT_EQ(fb.RemoteConfig_getString("orphan"), "");
    auto events = DrainServiceEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (EventMap{{"id", "remote_config"}, {"fetch", "1"}}));

    // A fetch that brings a value overrides the default once activated.
    RemoteConfig_Service().fetchSource = [](double) {
        RemoteConfigFetchResult r;
        r.values["speed"] = "7";
        return r;
    };
    // The default is still 2.5, so reading 7 below can only come from the fetched value.
    fb.RemoteConfig_init("speed;2.5", 0);
    EXPECT_EQ(RemoteConfig_Service().minimumFetchInterval, 43200.0);
    EXPECT_EQ(RemoteConfig_Service().lastExpiration, 43200.0);
    EXPECT_EQ(fb.RemoteConfig_getDouble("speed"), 7.0);

    // A failed fetch keeps the last activated values and reports 0.
    RemoteConfig_Service().fetchSource = [](double) {
        RemoteConfigFetchResult r;
        r.success = false;
        r.error = "offline";
        return r;
    };
    // Throws away the event of the successful init, so that the single event checked below belongs
    // to the failed one.
    DrainServiceEvents();
    fb.RemoteConfig_init("speed;1", 0);
    // The new default of 1 doesn't show either: a value activated earlier outranks defaults passed
    // later.
    EXPECT_EQ(fb.RemoteConfig_getDouble("speed"), 7.0);
    events = DrainServiceEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].at("fetch"), "0");
}

TEST(CrashReport, ErrorNames) {
    // A run of 92 hash signs marks where the stack text begins. The name is what stands between
    // the second colon and that mark, with outer blanks cut and inner line breaks turned into
    // spaces; without the mark the result is VQL_COMMON, even when two colons are present.
    const std::string stk(92, '#');
    struct Case {
        std::string text, name;
    };
    const Case cases[] = {
        {"ERROR in action number 1\nof Step Event: obj_player:\nVariable not set" + stk + "stack", "Variable not set"},
        {"ERROR: first: line one\nline two" + stk, "line one line two"},
        {"ERROR: first: no stack mark here", "VQL_COMMON"},
        {"no colon at all", "VQL_COMMON"},
        {"", "VQL_COMMON"},
    };
    for (const Case& c : cases) EXPECT_EQ(CrashReport_ErrorName(CrashReport_CleanMessage(c.text)), c.name) << c.text;
    // The 43 underscores and 92 dashes vanish as rulers, while the 92 hash signs shrink to #STK#.
    EXPECT_EQ(CrashReport_CleanMessage(std::string(43, '_') + "a" + stk + "b" + std::string(92, '-')), "a#STK#b");
}

TEST_F(Analytics, RunnerMessagesAreRecordedAndReplaced) {
    // Static, because a lambda that captures nothing is needed to convert to the plain function
    // pointer of the hook.
    static std::vector<std::string> shown;
    shown.clear();
    void (*saved)(const char*) = g_pfnShowMessage;
    g_pfnShowMessage = [](const char* t) { shown.push_back(t); };
    {
        // Creating the object puts its interception over the hook of that moment, so the recording
        // lambda must be installed first.
        VQ_Firebase fb;
        g_pfnShowMessage(("x: y: broken" + std::string(92, '#') + "trace").c_str());
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0], "\nInternal application error! :(\n");
        ASSERT_EQ(CrashReport_Service().errors.size(), 1u);
        EXPECT_EQ(CrashReport_Service().errors[0].domain, "broken");
        EXPECT_EQ(CrashReport_Service().errors[0].code, -1001);
        // The log line drops the hash run completely, where CrashReport_CleanMessage leaves #STK#
        // in its place.
        EXPECT_EQ(CrashReport_Service().logLines.back(), "x: y: brokentrace");
        g_pfnShowMessage("again");  // the interception is back in place
        EXPECT_EQ(shown.size(), 2u);
        EXPECT_EQ(CrashReport_Service().errors.size(), 2u);
    }
    // With the object gone its interception is gone too, and the text reaches the recorder
    // unchanged.
    g_pfnShowMessage("after");
    EXPECT_EQ(shown.back(), "after");
    g_pfnShowMessage = saved;
}

TEST_F(Analytics, SecondServiceReportsAndRejects) {
    YM_vqMetrica ym;
    // The init call alone doesn't activate the service; didFinish does, using the key stored just
    // before it.
    ym.YandexMetrica_init();
    EXPECT_FALSE(Metrica_Service().activated);
    AppSettings_Set("YM_api_key", "k-123");
    YM_appDelegate::didFinish();
    EXPECT_TRUE(Metrica_Service().activated);
    EXPECT_EQ(Metrica_Service().apiKey, "k-123");

    ym.Yandex_reportEvent_static("boot");
    ym.Yandex_reportEvent_ext("buy", R"({"item":"sword","n":2})");
    ym.Yandex_reportEvent_ext("bad", R"([1,2])");
    ym.Yandex_reportEvent_ext("bad", R"({"a":)");
    // Both "bad" reports are refused, one for being an array and one for being cut off, so two
    // events remain. Each refusal still adds a log line, which brings the log to five.
    const auto& ev = Metrica_Service().events;
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[1].params, (AnalyticsParams{{"item", "sword"}, {"n", "2"}}));
    const auto& log = Metrica_Service().logLines;
    EXPECT_EQ(log[1], "$$ boot");
    EXPECT_EQ(log[2], "$$ buy -> item->sword,n->2");
    EXPECT_EQ(log[3], "YMM Yandex_reportEvent_ext: Invalid parameters");
    EXPECT_EQ(log.size(), 5u);
    for (const std::string& line : log) EXPECT_EQ(line.find("k-123"), std::string::npos);
}

}  // namespace
