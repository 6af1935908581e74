// Web requests against a loopback server: what reaches the server, the records'
// completion (status, headers, body, final URL), failures and time-outs, the
// download progress and the three event callbacks.
#include "io/buffer_table.h"
#include "loopback_http.h"
#include "net/http_requests.h"
#include "save_area.h"

#include <gtest/gtest.h>

namespace {

// Starts requests through LoadSave, runs them with PumpHttp until their events arrive, and checks
// both ends: the values in the event and the raw text the server recorded. The callback given to a
// request decides what becomes of the response: it is reported as text, written into a buffer or
// written to a file. A server has to exist before its request, because Url supplies the address,
// and a reply that waits must be released before the server goes away. Fixed captures its strings
// by copy, so a reply can outlive the caller's temporaries.
LoopbackHttp::Reply Fixed(const std::string& statusLine, const std::string& body, const std::string& headers = "") {
    return [=](int fd, const std::string&, LoopbackHttp&) {
        LoopbackHttp::Send(fd, LoopbackHttp::Answer(statusLine, body, headers));
    };
}

TEST(HttpRequests, TimeOutsAreWholeSecondsRoundedUp) {
    // Rounding down would turn 1 ms into 0 seconds; rounding up gives 1, and 1001 ms gives 2.
    const std::pair<int32_t, int32_t> cases[] = {{60000, 60}, {1, 1}, {1000, 1}, {1001, 2}, {600000, 600}};
    for (auto [ms, s] : cases) EXPECT_EQ(HttpTimeoutSeconds(ms), s) << ms;
}

TEST(HttpRequests, HeaderBlockKeepsOnlyLinesWithOneSeparator) {
    // The separator is a colon and a space. "X-Two: b: c" holds two and is dropped, "NoSeparator"
    // holds none, and "X-Empty: " holds one with nothing after it, so it stays with an empty
    // value.
    const auto h = SplitHttpHeaderBlock("X-One: a\r\nX-Two: b: c\r\nNoSeparator\r\nX-Empty: \r\n");
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0], std::make_pair(std::string("X-One"), std::string("a")));
    EXPECT_EQ(h[1], std::make_pair(std::string("X-Empty"), std::string("")));
    // Requests without extra headers pass null, which has to count as an empty block.
    EXPECT_TRUE(SplitHttpHeaderBlock(nullptr).empty());
}

TEST(HttpRequests, GetDeliversStatusHeadersAndBodyOfAnErrorPage) {
    LoopbackHttp server(Fixed("404 Not Found", "missing page", "X-Thing: yes\r\n"));
    // Read before the call, since the request takes this id and moves the counter on.
    const int32_t id = g_HTTP_ID;
    LoadSave::HTTP_Get(server.Url("/page").c_str(), HttpRequestCallback, nullptr, nullptr, 5000);
    const auto events = PumpHttp();
    ASSERT_EQ(events.size(), 1u);
    const HttpEventSeen& e = events[0];
    EXPECT_EQ(e.type, 62);
    EXPECT_EQ(e.Num("id"), id);
    EXPECT_EQ(e.Num("http_status"), 404);
    EXPECT_EQ(e.Num("status"), 0);  // an HTTP error is still a finished request
    EXPECT_EQ(e.values.at("result"), "missing page");
    EXPECT_EQ(e.values.at("url"), server.Url("/page"));
    EXPECT_EQ(e.headers.at("X-Thing"), "yes");
    // "missing page" is 12 bytes long.
    EXPECT_EQ(e.headers.at("Content-Length"), "12");
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].rfind("GET /page HTTP/1.1\r\n", 0), 0u);
}

TEST(HttpRequests, RedirectsAreFollowedAndTheFinalUrlReported) {
    LoopbackHttp server([](int fd, const std::string& request, LoopbackHttp&) {
        // The space after the path makes this match /start itself and not a longer path that
        // begins with it.
        if (request.rfind("GET /start ", 0) == 0)
            LoopbackHttp::Send(fd, LoopbackHttp::Answer("302 Found", "", "Location: /final\r\nX-First: 1\r\n"));
        else
            LoopbackHttp::Send(fd, LoopbackHttp::Answer("200 OK", "done"));
    });
    LoadSave::HTTP_Get(server.Url("/start").c_str(), HttpRequestCallback, nullptr, nullptr, 5000);
    const auto events = PumpHttp();
    ASSERT_EQ(events.size(), 1u);
    // The event names the address that finally answered, not the one asked for.
    EXPECT_EQ(events[0].values.at("url"), server.Url("/final"));
    EXPECT_EQ(events[0].values.at("result"), "done");
    EXPECT_EQ(events[0].Num("http_status"), 200);
    EXPECT_EQ(events[0].headers.count("X-First"), 0u);  // only the final response's headers
}

TEST(HttpRequests, FailuresReportTheirDescription) {
    struct Case {
        const char* name;
        LoopbackHttp::Reply reply;
        int32_t timeoutMs;
        // The status the event should carry: 500 when a 200 response breaks off, 0 when no status
        // line arrived.
        double httpStatus;
        // A fragment of the failure text, so the rest of the wording is free to differ.
        const char* described;
    };
    const Case cases[] = {
        // The body stops short of its announced length: a failure with a 200
        // status is reported as 500.
        {"cut short", [](int fd, const std::string&, LoopbackHttp&) {
             // Announces 100 bytes, sends 5 and ends the reply.
             LoopbackHttp::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort");
         }, 5000, 500, "partial"},
        // Nothing comes back: the time-out ends it.
        {"stalled", [](int, const std::string&, LoopbackHttp& s) { s.WaitForRelease(); }, 1, 0, "Timeout"},
    };
    for (const Case& c : cases) {
        LoopbackHttp server(c.reply);
        // The 1 ms of the stalled case rounds up to one whole second, so that case takes about
        // that long.
        LoadSave::HTTP_Get(server.Url("/x").c_str(), HttpRequestCallback, nullptr, nullptr, c.timeoutMs);
        const auto events = PumpHttp();
        // The stalled reply is still waiting at this point. It is let go before the assertion,
        // which could leave the function early, and before the server is destroyed.
        server.Release();
        ASSERT_EQ(events.size(), 1u) << c.name;
        EXPECT_EQ(events[0].Num("status"), -1) << c.name;
        EXPECT_EQ(events[0].Num("http_status"), c.httpStatus) << c.name;
        EXPECT_NE(events[0].values.at("result").find(c.described), std::string::npos) << events[0].values.at("result");
    }
    // Nobody listens any more.
    std::string url;
    {
        // A short-lived server yields an address that was really in use; once the block ends,
        // nothing accepts connections there.
        LoopbackHttp gone(Fixed("200 OK", ""));
        url = gone.Url("/x");
    }
    LoadSave::HTTP_Get(url.c_str(), HttpRequestCallback, nullptr, nullptr, 5000);
    const auto events = PumpHttp();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Num("status"), -1);
    EXPECT_EQ(events[0].Num("http_status"), 0);
    // The first letter is left out so that both "Connect" and "connect" match.
    EXPECT_NE(events[0].values.at("result").find("onnect"), std::string::npos) << events[0].values.at("result");
}

TEST(HttpRequests, LargeResponseArrivesWholeInAnExactBuffer) {
    std::string body(200000, 'a');
    // Changes a letter at intervals of 997 bytes, so that lost or swapped pieces show up in the
    // comparison. At i = 997 the remainder is 17, which gives 's'.
    for (size_t i = 0; i < body.size(); i += 997) body[i] = static_cast<char>('b' + i % 20);
    LoopbackHttp server(Fixed("200 OK", body));
    LoadSave::HTTP_Get(server.Url("/big").c_str(), HttpRequestCallback, nullptr, nullptr, 5000);
    const auto events = PumpHttp();
    ASSERT_EQ(events.size(), 1u);
    // The buffer is exactly as long as the body, with no terminator or spare room counted.
    EXPECT_EQ(events[0].bufferSize, 200000);
    EXPECT_EQ(events[0].values.at("result"), body);
}

TEST(HttpRequests, DownloadReportsProgressUntilItCompletes) {
    LoopbackHttp server([](int fd, const std::string&, LoopbackHttp& s) {
        LoopbackHttp::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(400, 'x'));
        // Holds back the last 600 bytes until the test has seen the partial state.
        s.WaitForRelease();
        LoopbackHttp::Send(fd, std::string(600, 'y'));
    });
    // Stays -1 if the progress function below never runs, so the checks after the pump would fail.
    int32_t seenLength = -1;
    int32_t seenSize = -1;
    LoadSave::HTTP_Get(server.Url("/slow").c_str(), HttpRequestCallback, nullptr, nullptr, 5000);
    bool released = false;
    const auto events = PumpHttp(1, std::chrono::seconds(10), [&](HTTP_REQ_CONTEXT* r) {
        // Without this return, later calls would overwrite the 400 with the sizes seen while the
        // rest arrives.
        if (released) return;
        seenLength = r->m_ContentLength;
        seenSize = r->m_DataLength;
        // The 400 bytes may come in several pieces, so the server is released only when they are
        // there; releasing sooner would lose the partial state.
        if (r->m_DataLength >= 400) {
            released = true;
            server.Release();
        }
    });
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(seenLength, 1000);
    EXPECT_EQ(seenSize, 400);
    EXPECT_EQ(events[0].values.at("result").size(), 1000u);
}

TEST(HttpRequests, PostAndGeneralRequestsSendMethodHeadersAndBody) {
    LoopbackHttp server(Fixed("201 Created", "ok"));
    // The body is already percent-encoded and must arrive as it is, not encoded a second time.
    LoadSave::HTTP_Post(server.Url("/form").c_str(), "a=1&b=%C3%A9", HttpRequestCallback, nullptr, nullptr, 5000);
    // Finishing the post first makes it requests[0] below.
    ASSERT_EQ(PumpHttp().size(), 1u);
    // The zero byte shows that the body is not cut as a C string, and the X, beyond the length of
    // 6 passed below, that nothing past the length is sent.
    const uint8_t body[] = {'b', 0, 'y', 't', 'e', 's', 'X'};
    LoadSave::HTTP_Request(server.Url("/put").c_str(), "PUT", "X-One: a\r\nX-Two: b: c\r\nNoSeparator\r\n", body,
                           HttpRequestCallback, nullptr, nullptr, 5000, 6);
    const auto events = PumpHttp();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Num("http_status"), 201);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].rfind("POST /form HTTP/1.1\r\n", 0), 0u);
    EXPECT_NE(requests[0].find("Content-Type: application/x-www-form-urlencoded\r\n"), std::string::npos);
    EXPECT_EQ(requests[0].substr(requests[0].size() - 12), "a=1&b=%C3%A9");
    EXPECT_EQ(requests[1].rfind("PUT /put HTTP/1.1\r\n", 0), 0u);
    EXPECT_NE(requests[1].find("X-One: a\r\n"), std::string::npos);
    // The header block follows the rule of SplitHttpHeaderBlock: lines with two separators or none
    // are not sent.
    EXPECT_EQ(requests[1].find("X-Two"), std::string::npos);
    EXPECT_EQ(requests[1].find("NoSeparator"), std::string::npos);
    // The explicit length is needed, since a string built from the literal alone would stop at the
    // zero byte.
    EXPECT_EQ(requests[1].substr(requests[1].find("\r\n\r\n") + 4), std::string("b\0ytes", 6));
}

class HttpCallbacks : public SaveAreaTest {
protected:
    void TearDown() override {
        // Buffers live in a global table, so those made here are removed before the next test.
        FreeAllBuffers();
        SaveAreaTest::TearDown();
    }
};

TEST_F(HttpCallbacks, BufferRequestWritesAtThePositionAndReleasesTheBuffer) {
    LoopbackHttp server(Fixed("200 OK", "0123456789ABCDEF"));
    const int handle = CreateBuffer(4, eBuffer_Format_Grow, 1);
    IBuffer* b = GetIBuffer(handle);
    // The position lies beyond the 4 bytes allocated, so the buffer has to grow: 10 + 16 gives the
    // result of 26.
    b->Seek(eBuffer_Start, 10);
    // The callback gives up one hold when it finishes. The request is started directly here, so
    // the test has to take that hold itself.
    ASSERT_TRUE(HoldBufferUse(handle));
    // The handle travels as a pointer-sized integer in the user data and is never used as an
    // address.
    LoadSave::HTTP_Request(server.Url("/b").c_str(), "GET", nullptr, nullptr, HttpBufferRequestCallback, nullptr,
                           reinterpret_cast<void*>(static_cast<intptr_t>(handle)), 5000, -1);
    const auto events = PumpHttp();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Num("result"), 26);
    EXPECT_EQ(events[0].Num("contentLength"), 16);
    EXPECT_EQ(events[0].Num("sizeDownloaded"), 16);
    EXPECT_EQ(events[0].Num("status"), 0);
    // m_pData is read after the request, because growing may have moved the storage.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b->m_pData) + 10, 16), "0123456789ABCDEF");
    EXPECT_EQ(b->m_InUse, 0);
}

TEST_F(HttpCallbacks, FileOfAFailedRequestHoldsTheErrorText) {
    std::string url;
    {
        LoopbackHttp gone(Fixed("200 OK", ""));
        url = gone.Url("/x");
    }
    const std::string path = SaveDir() + "/got/page.txt";
    // The path must outlive this call, so a heap copy is handed over and the test does not free
    // it.
    LoadSave::HTTP_Get(url.c_str(), HttpGetFileCallback, nullptr, ZZStrDup(path.c_str()), 5000);
    const auto events = PumpHttp();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Num("status"), 0);  // the file was written
    EXPECT_EQ(events[0].values.at("result"), path);
    const std::string written = GetSave("got/page.txt");
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back(), '\0');  // the description with its terminator
    EXPECT_NE(written.find("onnect"), std::string::npos);

    // A path the file layer refuses is not written, whatever the request did.
    LoopbackHttp server(Fixed("200 OK", "body"));
    // The server answers 200 here, so the -1 below comes from the refused path and not from the
    // transfer.
    LoadSave::HTTP_Get(server.Url("/y").c_str(), HttpGetFileCallback, nullptr, ZZStrDup("/etc/vq_should_not_exist"),
                       5000);
    const auto refused = PumpHttp();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].Num("status"), -1);
    EXPECT_EQ(SaveAreaTest::Get("/etc/vq_should_not_exist"), "<none>");
}

}  // namespace
