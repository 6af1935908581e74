// The application delegate as the shell reaches it: launch work (the app list in
// the user defaults, tester lines, analytics activation), activation with the
// extension classes' resume event, and universal links.
#include "extension/app_delegate.h"

#include "extension/analytics_services.h"
#include "extension/device_utils.h"
#include "extension/device_utils_classes.h"
#include "extension/extension.h"
#include "extension/extension_call.h"
#include "extension/promo_cross.h"
#include "platform/shell.h"
#include "save_area.h"
#include "service_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs on the scratch save and bundle folders of SaveAreaTest and reaches the delegate through the
// Shell_ functions, so the hooks must be installed before a test makes its first shell call.
class AppDelegateTest : public SaveAreaTest {
protected:
    void SetUp() override {
        SaveAreaTest::SetUp();
        AppDelegate_InstallHooks();
        AppDelegate_Reset();
        DrainServiceEvents();
    }
    void TearDown() override {
        // The hooks, settings, extension objects and bundle list are global to the process.
        // Leaving the forwarding hook set, for example, would make a later activation send one
        // more resume event than its test expects.
        g_ShellHooks.forwardActivity = nullptr;
        Shell_SetSettings("");
        Extension_FreeCalls();
        NativeServices_DestroyAll();
        AppDelegate_Reset();
        g_AppDelegateHooks = AppDelegateHooks{};
        Promo_Settings().delegateBundles.clear();
        DrainServiceEvents();
        SaveAreaTest::TearDown();
    }
    // Returns the text after the prefix for console lines that carry it, in the order they were
    // written. Whatever stands before the prefix is dropped, so the comparison doesn't depend on
    // how the console decorates a line.
    static std::vector<std::string> TesterLines() {
        std::vector<std::string> out;
        const std::string prefix = "Tester_Information:  ";
        for (const std::string& line : ConsoleCapture::Lines()) {
            const size_t at = line.find(prefix);
            if (at != std::string::npos) out.push_back(line.substr(at + prefix.size()));
        }
        return out;
    }
    static int CountEvents(const std::vector<EventMap>& events, const std::string& id) {
        int n = 0;
        // Asks for the key first because at() throws when an event has no id.
        for (const EventMap& e : events)
            if (e.count("id") != 0 && e.at("id") == id) ++n;
        return n;
    }
};

TEST_F(AppDelegateTest, LaunchKeepsTheAppListWritesTesterLinesAndActivatesAnalytics) {
    // The presence of this key is what turns the tester line below into "declareted = true".
    PutBundle(kAppSettingsFile, "NSUserTrackingUsageDescription=Ads fit for you\n");
    // BUNDLE_ID repeats the running program's own identifier, which leads to the "successful
    // bundle" line; a different one gives "fail bundle", as in the next test. API_KEY is there to
    // prove that it stays out of the console.
    PutBundle(kAnalyticsConfigFile, "# service settings\nAPI_KEY=secret\nBUNDLE_ID=" + DeviceUtils_BundleIdentifier() + "\n");
    // Cleared by hand so that the true checked below must come from this launch.
    Metrica_Service().activated = false;

    EXPECT_TRUE(Shell_WillFinishLaunching());
    EXPECT_TRUE(Shell_DidFinishLaunching());

    // Built from the delegate's own table, so the test follows when entries are added or removed
    // there.
    const std::vector<std::string> bundles(kDelegateBundles, kDelegateBundles + kDelegateBundleCount);
    EXPECT_EQ(UserDefaults_GetArray("delegate_bundles"), bundles);
    // Checks that the list went as far as the defaults file and isn't just held in memory.
    EXPECT_NE(GetSave(kUserDefaultsFile), "<none>");
    EXPECT_EQ(Promo_Settings().delegateBundles, bundles);
    EXPECT_TRUE(Metrica_Service().activated);

    std::vector<std::string> expected = {"START GAME", "Delegate version = 2.0.29"};
    for (const std::string& b : bundles) expected.push_back("Delegate bundle exist = " + b);
    for (const char* line : {"Check adult start", "IronSource NsUserTrackDescription declareted = true",
                             "Check adult end", "PLIST VERIFICATION START", "Firebase plist successful bundle"})
        expected.push_back(line);
    expected.push_back("Firebase bundle plist = " + DeviceUtils_BundleIdentifier());
    expected.push_back("PLIST VERIFICATION END");
    // Compares the complete list, so an extra, missing or reordered tester line fails as well.
    EXPECT_EQ(TesterLines(), expected);
    // The configuration's other content is never logged.
    EXPECT_FALSE(ConsoleCapture::Has("secret"));

    // Every launch writes the list again over whatever the defaults held.
    UserDefaults_SetArray("delegate_bundles", {"com.example.old"});
    // The launch work can run again in the same process; it replaces the stored list and doesn't
    // append to it.
    Shell_DidFinishLaunching();
    EXPECT_EQ(UserDefaults_GetArray("delegate_bundles"), bundles);
}

TEST_F(AppDelegateTest, LaunchChecksOnlyLogWhatTheyFind) {
    struct Case {
        const char* what;
        const char* settings;  // null: no file
        const char* config;    // null: no file
        std::vector<std::string> lines;  // expected among the tester lines, in order
    };
    const Case cases[] = {
        {"no files", nullptr, nullptr,
         {"IronSource NsUserTrackDescription can not find plist", "IronSource NsUserTrackDescription declareted = false",
          "Firebase plist can not find", "PLIST VERIFICATION END"}},
        {"no usage key", "Other=1\n", "BUNDLE_ID=com.example.other\n",
         {"IronSource NsUserTrackDescription declareted = false", "Firebase plist fail bundle",
          "Firebase bundle plist = com.example.other"}},
        {"not dictionaries", "just words\n", "more words\n",
         {"IronSource NsUserTrackDescription can not load", "IronSource NsUserTrackDescription declareted = false",
          "Firebase plist can not load"}},
    };
    for (const Case& c : cases) {
        // Removes what the previous row wrote, since a null entry must mean that the file is
        // absent. Removing a file that doesn't exist is no error here.
        std::filesystem::remove(BundleDir() + "/" + kAppSettingsFile);
        std::filesystem::remove(BundleDir() + "/" + kAnalyticsConfigFile);
        if (c.settings != nullptr) PutBundle(kAppSettingsFile, c.settings);
        if (c.config != nullptr) PutBundle(kAnalyticsConfigFile, c.config);
        // Drops the output of earlier rows, so a line they logged can't satisfy this one.
        ConsoleCapture::Clear();
        // The launch reports success in the three rows, whatever the checks find.
        EXPECT_TRUE(Shell_DidFinishLaunching()) << c.what;
        const std::vector<std::string> lines = TesterLines();
        // The position carries over from one wanted line to the next, which enforces their order
        // while letting other lines stand between them. Once a line isn't found, it stays at the
        // end and the remaining ones fail too.
        size_t at = 0;
        for (const std::string& want : c.lines) {
            while (at < lines.size() && lines[at] != want) ++at;
            EXPECT_LT(at, lines.size()) << c.what << ": " << want;
        }
        // Even a configuration that can't be read doesn't cut the verification short: its closing
        // line is still the last one.
        EXPECT_EQ(lines.back(), "PLIST VERIFICATION END") << c.what;
    }
}

TEST_F(AppDelegateTest, UniversalLinksWaitForTheNextActivationAndAreSentOnce) {
    // Two links arrive before an activation. There is room for one, so the second replaces the
    // first.
    Shell_ContinueUserActivity(kBrowsingWebActivityType, "https://example.com/first");
    EXPECT_TRUE(Shell_ContinueUserActivity(kBrowsingWebActivityType, "https://example.com/second"));
    // Another activity type is also answered with true, but it leaves the waiting link alone.
    EXPECT_TRUE(Shell_ContinueUserActivity("com.example.other-activity", "https://example.com/ignored"));
    EXPECT_TRUE(DrainServiceEvents().empty());  // nothing is sent before the activation

    Shell_DidBecomeActive();
    std::vector<EventMap> events = DrainServiceEvents();
    ASSERT_EQ(CountEvents(events, "universal_link"), 1);
    for (const EventMap& e : events) {
        if (e.at("id") == "universal_link") {
            EXPECT_EQ(e.at("link"), "https://example.com/second");
        }
    }
    EXPECT_TRUE(ConsoleCapture::Has("Delegate_ios:  link == https://example.com/second"));

    // Sending used up the link, so a second activation finds nothing to send.
    Shell_DidBecomeActive();
    EXPECT_EQ(CountEvents(DrainServiceEvents(), "universal_link"), 0);

    // An empty link sends nothing and stays until a real one replaces it.
    Shell_ContinueUserActivity(kBrowsingWebActivityType, "");
    Shell_DidBecomeActive();
    EXPECT_EQ(CountEvents(DrainServiceEvents(), "universal_link"), 0);
    // An optional tells "no link" from "an empty link": the empty text is still held after the
    // activation that didn't send it.
    ASSERT_TRUE(AppDelegate_Shared().universal_url.has_value());
    EXPECT_EQ(*AppDelegate_Shared().universal_url, "");
}

TEST_F(AppDelegateTest, EachActivationResumesTheExtensionClassesTwice) {
    // vq_ios made as a game's extension class, and the runner forwarding onResume.
    Shell_SetSettings("ZZNumExtensionClasses=1\nZZExtensionClass0=vq_ios\n");
    // Creates the objects from the class list in the settings, so the settings must be in place
    // first.
    SetupExtensions();
    ASSERT_NE(vq_ios::Shared(), nullptr);
    Shell_DidBecomeActive();  // without the runner's forwarding: the delegate's didBecome only
    EXPECT_EQ(CountEvents(DrainServiceEvents(), "afterResume"), 1);
    g_ShellHooks.forwardActivity = &Extension_ForwardActivity;
    Shell_DidBecomeActive();
    // One event comes from the forwarded activity and one from the delegate's own handling. The
    // drain after the first activation keeps its event out of this count.
    EXPECT_EQ(CountEvents(DrainServiceEvents(), "afterResume"), 2);
}

}  // namespace
