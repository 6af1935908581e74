/*
 * Runs the cross-promotion client against a loopback HTTP server and checks what it reports before
 * and after a list fetch. The fixture gives a test its own cache folder and resets the global
 * settings and the event queue, because both outlive a client object. The long test follows one
 * path: initialise, an answer without ads, a retry, picture downloads, then the choice of an entry
 * whose link and picture the getters report. WaitForFetch stands between initialise and the
 * checks, so they see a finished fetch.
 */
#include "extension/promo_cross.h"

#include "extension/device_utils.h"
#include "loopback_http.h"
#include "service_events.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Cuts out the text between the first two spaces of the request line, query included: "GET /img/a
// HTTP/1.1" gives "/img/a".
std::string PathOf(const std::string& request) {
    const size_t sp = request.find(' ');
    return request.substr(sp + 1, request.find(' ', sp + 1) - sp - 1);
}

class Promo : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/vq_promo_XXXXXX";
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array
        // and not a string literal.
        m_dir = mkdtemp(templ);
        Promo_Settings() = PromoSettings{};
        Promo_Settings().cacheDir = m_dir.string();
        Promo_Settings().retrySeconds = 0.05;
        Promo_Settings().storeIds = {{"1000000001", "com.ostrel.one"}};
        Promo_Settings().delegateBundles = {"com.ostrel.one", "com.tovani.two", "com.ostrel.three"};
        // Only com.tovani.two counts as installed; the client asks with the bundle name followed
        // by "://".
        Promo_Settings().canOpenUrl = [](const std::string& u) { return u == "com.tovani.two://"; };
        DeviceUtils_SetBundleIdentifier("com.example.game");
        DrainServiceEvents();
    }
    void TearDown() override {
        Promo_Settings() = PromoSettings{};
        DrainServiceEvents();
        fs::remove_all(m_dir);
    }
    fs::path m_dir;
};

TEST_F(Promo, DefaultsBeforeTheListIsReady) {
    vq_IPromo p;
    EXPECT_EQ(p.ipromo_getPause(), 10);
    EXPECT_EQ(p.ipromo_getLife(), 5);
    EXPECT_EQ(p.ipromo_getLink().rfind("https://", 0), 0u);
    EXPECT_EQ(p.ipromo_getImg(), "");
    EXPECT_EQ(p.ipromo_get(), "empty_promo");
    EXPECT_EQ(p.ipromo_validate(), 0);
}

TEST_F(Promo, LinkToBundleIdentifier) {
    vq_IPromo p;
    struct Case {
        const char* link;
        const char* bundle;
    };
    const Case cases[] = {
        {"com.tovani.two", "com.tovani.two"},
        {"https://store.example/app/id1000000001?pt=77", "com.ostrel.one"},
        {"https://store.example/app/id1000000001", "com.ostrel.one"},
        {"https://store.example/app/id9999999999?pt=1", ""},  // not in the table
        {"https://store.example/?pt=1&x=id1000000001", ""},   // "?pt" before "id"
        {"https://store.example/app/none", ""},
    };
    // A link with a store number is resolved through storeIds: id1000000001 gives com.ostrel.one,
    // with or without "?pt". A plain bundle name comes back unchanged.
    for (const Case& c : cases) EXPECT_EQ(p.ipromo_cut_bundle(c.link), c.bundle) << c.link;
}

TEST_F(Promo, FetchChoosesUninstalledAppsAndCachesPictures) {
    int listRequests = 0;
    LoopbackHttp* self = nullptr;
    LoopbackHttp server([&](int fd, const std::string& request, LoopbackHttp& s) {
        const std::string path = PathOf(request);
        if (path.rfind("/ipromo/get_promo.php", 0) == 0) {
            // The first answer lacks "ads": the fetch retries.
            const std::string img = s.Url("/img/");
            const std::string body =
                listRequests++ == 0
                    ? std::string("{\"token\":\"t1\"}")
                    : "{\"token\":\"t1\",\"pause\":30,\"sec\":8,\"ads\":["
                      "{\"img\":\"" + img + "a\",\"link\":\"https://store.example/app/id1000000001?pt=1&ct=bundle\"},"
                      "{\"img\":\"" + img + "b\",\"link\":\"com.tovani.two\"},"
                      "{\"img\":\"" + img + "missing\",\"link\":\"com.ostrel.gone\"},"
                      "{\"img\":\"" + img + "c\",\"link\":\"com.ostrel.three\"}]}";
            LoopbackHttp::Send(fd, LoopbackHttp::Answer("200 OK", body));
        } else if (path == "/img/missing") {
            LoopbackHttp::Send(fd, LoopbackHttp::Answer("404 Not Found", ""));
        } else {
            // Dropping the five characters of "/img/" makes the body name its entry, so "/img/a"
            // answers "PNG-a" and a saved file shows where it came from.
            LoopbackHttp::Send(fd, LoopbackHttp::Answer("200 OK", "PNG-" + path.substr(5)));
        }
    });
    (void)self;
    const std::string base = server.Url("");
    Promo_Settings().server = base.substr(0, base.size());

    vq_IPromo p;
    p.ipromo_initialize(1);
    p.ipromo_initialize(0);  // once per run
    p.WaitForFetch();
    ASSERT_TRUE(p.Ready());
    EXPECT_NE(p.RequestUrl().find("name=DebugExtcom.example.game_ios"), std::string::npos);
    // One answer without ads and one full answer make 2. A fetch started by the repeated
    // initialise would raise the count.
    EXPECT_EQ(listRequests, 2);
    const auto events = DrainServiceEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (EventMap{{"id", "IPromo"}}));

    // Pictures follow the final positions: the failed entry is gone.
    auto read = [&](const char* name) {
        std::ifstream in(m_dir / name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(read("Promo0.png"), "PNG-a");
    EXPECT_EQ(read("Promo1.png"), "PNG-b");
    EXPECT_EQ(read("Promo2.png"), "PNG-c");
    // Four ads arrive and the third has no picture, so "c" moves from position 3 to 2 and no
    // fourth file is written.
    EXPECT_FALSE(fs::exists(m_dir / "Promo3.png"));

    EXPECT_EQ(p.ipromo_getPause(), 30);
    EXPECT_EQ(p.ipromo_getLife(), 8);
    EXPECT_EQ(p.ipromo_validate(), 1);
    // Entry 0 is passed over first (the current one), entry 1 is installed.
    EXPECT_EQ(p.ipromo_get(), "{\"img\":Promo2.png,\"link\":com.ostrel.three}");
    EXPECT_EQ(p.ipromo_isPlayAds(), 1);
    EXPECT_EQ(p.ipromo_get(), "{\"img\":Promo0.png,\"link\":https://store.example/app/id1000000001?pt=1&ct=bundle}");
    // The link getter puts this game's bundle identifier in place of "bundle" after "ct=", while
    // ipromo_get gives the link as the server sent it.
    EXPECT_EQ(p.ipromo_getLink(), "https://store.example/app/id1000000001?pt=1&ct=com.example.game");
    EXPECT_EQ(p.ipromo_getImg(), (m_dir / "Promo0.png").string());
    EXPECT_EQ(p.ipromo_isPlayAds(), 0);

    // Only one other app qualifies: the fallback form names the full path.
    Promo_Settings().canOpenUrl = [](const std::string& u) { return u != "com.ostrel.one://"; };
    EXPECT_EQ(p.ipromo_get(), "{\"img\":" + (m_dir / "Promo0.png").string() +
                                  ",\"link\":https://store.example/app/id1000000001?pt=1&ct=bundle}");

    // The same token later: no picture is fetched again.
    const size_t before = server.Requests().size();
    fs::remove(m_dir / "Promo0.png");
    vq_IPromo again;
    again.ipromo_initialize(0);
    again.WaitForFetch();
    // The one extra request is the list itself. The token is still known although this is a new
    // client object, so the deleted picture stays missing.
    EXPECT_EQ(server.Requests().size(), before + 1);
    EXPECT_TRUE(again.Ready());
    EXPECT_FALSE(fs::exists(again.ipromo_getImg()));
}

}  // namespace
