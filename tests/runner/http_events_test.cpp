// Web requests reaching a game as event 62 through the game step: progress
// reports while the body arrives, then the final map with the response headers
// readable during the event and gone after it.
#include "loopback_http.h"
#include "step_fixture.h"

#include "net/http_requests.h"

#include <gtest/gtest.h>

namespace {

// One instance in one room, so the handler runs once for each event 62 and Seen gains one entry
// per report.
vqgame::GameWriter OneInstanceGame() {
    vqgame::GameWriter w;
    w.Header().rooms = {0};
    vqgame::AddObjects(w, {vqgame::Named("A")});
    vqgame::RoomSpec room;
    room.name = "rm_only";
    room.instances = {{.objectIndex = 0, .id = 100001}};
    room.creationOrder = {100001};
    vqgame::AddRoomChunk(w, {room});
    return w;
}

// What one event 62 showed, copied while the event runs. The maps are gone afterwards, so
// headersMap keeps only the id, which lets the test ask later whether that map still exists; -1
// means the event carried no headers.
struct SeenEvent {
    std::map<std::string, std::string> values;
    std::map<std::string, std::string> headers;
    int32_t headersMap = -1;
};
// The handler captures nothing and reaches its records through this static list. The list outlives
// a test, so SetUp has to empty it.
std::vector<SeenEvent>& Seen() {
    static std::vector<SeenEvent> seen;
    return seen;
}

class HttpEventsTest : public StepGameTest {
protected:
    void SetUp() override {
        StepGameTest::SetUp();
        Seen().clear();
    }
};

TEST_F(HttpEventsTest, ProgressThenTheFinalMapReachTheGame) {
    Begin(OneInstanceGame(), {{0, EVENT_OTHER, 62, [](CInstance*) {
                                   SeenEvent e;
                                   e.values = HttpMapValues(g_HTTP_AsyncLoad);
                                   if (e.values.count("response_headers") != 0) {
                                       // The headers sit in a second map whose id is passed as
                                       // text, so they have to be read through that id before the
                                       // event ends.
                                       e.headersMap = std::stoi(e.values["response_headers"]);
                                       e.headers = HttpMapValues(e.headersMap);
                                   }
                                   Seen().push_back(e);
                               }}});
    // The server announces 8 bytes, sends 4 and blocks. Until Release the download therefore
    // stands still at 4 of 8, however many steps the test takes.
    LoopbackHttp server([](int fd, const std::string&, LoopbackHttp& s) {
        LoopbackHttp::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 8\r\nX-Game: on\r\n\r\nhalf");
        s.WaitForRelease();
        LoopbackHttp::Send(fd, "done");
    });
    // Taken before the request is made: the events are expected to carry the counter's value from
    // before the call.
    const int32_t id = g_HTTP_ID;
    LoadSave::HTTP_Get(server.Url("/g").c_str(), HttpRequestCallback, nullptr, nullptr, 5000);
    // Steps until the first half has been reported, then until the end.
    for (int i = 0; i < 2000 && Seen().empty(); ++i) {
        ASSERT_TRUE(Step());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_FALSE(Seen().empty());
    ASSERT_TRUE(Step());  // still receiving: reported again
    server.Release();
    for (int i = 0; i < 2000 && Seen().back().values["status"] != "0"; ++i) {
        ASSERT_TRUE(Step());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // At least the first progress report, its repeat while the server was held, and the final
    // event.
    ASSERT_GE(Seen().size(), 3u);
    for (size_t i = 0; i + 1 < Seen().size(); ++i) {
        const auto& progress = Seen()[i].values;
        EXPECT_EQ(progress.at("status"), "1");
        EXPECT_EQ(progress.at("id"), std::to_string(id));
        EXPECT_EQ(progress.at("contentLength"), "8");
        EXPECT_EQ(progress.at("sizeDownloaded"), "4");
        EXPECT_EQ(progress.at("url"), server.Url("/g"));
    }
    const SeenEvent& last = Seen().back();
    EXPECT_EQ(last.values.at("status"), "0");
    EXPECT_EQ(last.values.at("id"), std::to_string(id));
    EXPECT_EQ(last.values.at("result"), "halfdone");
    EXPECT_EQ(last.values.at("http_status"), "200");
    EXPECT_EQ(last.headers.at("X-Game"), "on");
    EXPECT_FALSE(DsMap_Exists(last.headersMap));  // went with the record
    // After the final event no request is left in the list and no map is current.
    EXPECT_EQ(g_pHttpHead, nullptr);
    EXPECT_EQ(g_HTTP_AsyncLoad, -1);
}

}  // namespace
