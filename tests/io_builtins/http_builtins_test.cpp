// The http built-ins against a loopback server: their registration, the
// address rule, the time-out setting, the ids they answer, the header map and
// body of http_request, and downloads into buffers and save-area files.
#include "builtin_calls.h"
#include "core/ref_names.h"
#include "io/buffer_table.h"
#include "io/io_services.h"
#include "loopback_http.h"
#include "net/http_requests.h"

#include <gtest/gtest.h>

namespace {

// Calls the http script functions by name through Call, while a LoopbackHttp server in the same
// process records the raw request text and sends a prepared reply. A call answers an id at once,
// and PumpHttp then runs the transfers and returns their finished events, so the tests look at ids
// first, then events, then the server's record. The id counter, the time-out and the request list
// are globals shared by the tests, which is why ids are compared with a value read beforehand and
// the time-out is put back after a test.
class HttpBuiltins : public BuiltinTest {
protected:
    void TearDown() override {
        g_httpConnectTimeout = 60000;
        BuiltinTest::TearDown();
    }
    // Packs the reference type and the handle into one 64-bit value, so that the built-in can tell
    // a buffer from a plain number.
    static Arg BufferArg(int handle) {
        RValue r{};
        r.v64 = MakeRef(REFID_BUFFER, handle);
        r.kind = VALUE_REF;
        return Arg(r);
    }
    // The lambda captures by copy, so the reply still has its body after the caller's temporary
    // string is gone.
    static LoopbackHttp::Reply Fixed(const std::string& body) {
        return [=](int fd, const std::string&, LoopbackHttp&) {
            LoopbackHttp::Send(fd, LoopbackHttp::Answer("200 OK", body));
        };
    }
};

TEST_F(HttpBuiltins, RegisteredWithTheirArgumentCounts) {
    const std::pair<const char*, int> rows[] = {
        {"http_post_string", 2}, {"http_get", 1}, {"http_get_file", 2}, {"http_request", 4},
        {"http_get_request_crossorigin", 0}, {"http_set_request_crossorigin", 1},
        {"http_get_connect_timeout", 0}, {"http_set_connect_timeout", 1},
    };
    for (auto [name, count] : rows) {
        const int id = Code_Function_Find_BuiltIn(name);
        // Stops the test here on a missing name, since a negative id must not reach the lookup
        // below.
        ASSERT_GE(id, 0) << name;
        const char* n = nullptr;
        PFUNC_BUILTIN routine = nullptr;
        // Starts at -1 so that a lookup that fills in nothing cannot pass for a function with 0
        // arguments.
        int argc = -1;
        Code_Function_GET_the_function(id, &n, &routine, &argc);
        EXPECT_EQ(argc, count) << name;
    }
    EXPECT_EQ(Text(Call("http_get_request_crossorigin")), "");
}

TEST_F(HttpBuiltins, OnlyHttpAndHttpsAddressesStartRequests) {
    // A started request takes the next id, so an unchanged counter shows that none of the 20 calls
    // below got that far.
    const int32_t before = g_HTTP_ID;
    // The addresses miss the rule in different ways: another scheme, upper case, one slash instead
    // of two, nothing at all, a local file. The scheme is therefore matched case-sensitively and
    // with both slashes.
    for (const char* url : {"ftp://127.0.0.1/", "HTTP://127.0.0.1/", "https:/127.0.0.1", "", "file:///etc/passwd"}) {
        EXPECT_EQ(Num(Call("http_get", {url})), -1) << url;
        EXPECT_EQ(Num(Call("http_post_string", {url, "a=1"})), -1) << url;
        EXPECT_EQ(Num(Call("http_get_file", {url, "f.txt"})), -1) << url;
        EXPECT_EQ(Num(Call("http_request", {url, "GET", -1, ""})), -1) << url;
    }
    EXPECT_EQ(g_HTTP_ID, before);
    EXPECT_EQ(g_pHttpHead, nullptr);
    // A refusal is told by the -1 alone; no script error is raised.
    EXPECT_TRUE(Errors().empty());
}

TEST_F(HttpBuiltins, TimeOutIsClamped) {
    EXPECT_EQ(Num(Call("http_get_connect_timeout")), 60000);
    // The range is 1 to 600000, tested at both ends and beyond: -7 rises to 1, 599999 stays,
    // 9000000 falls to 600000.
    const std::pair<double, double> cases[] = {{0, 1}, {-7, 1}, {1, 1}, {2, 2}, {599999, 599999},
                                               {600000, 600000}, {9000000, 600000}};
    for (auto [in, out] : cases) {
        Call("http_set_connect_timeout", {in});
        EXPECT_EQ(Num(Call("http_get_connect_timeout")), out) << in;
    }
}

TEST_F(HttpBuiltins, GetAndPostAnswerTheIdOfTheirEvent) {
    LoopbackHttp server(Fixed("hello"));
    // Ids are handed out in call order: if the counter stands at 5, the get answers 5 and the post
    // 6.
    const int32_t next = g_HTTP_ID;
    EXPECT_EQ(Num(Call("http_get", {server.Url("/a")})), next);
    EXPECT_EQ(Num(Call("http_post_string", {server.Url("/b"), "k=v"})), next + 1);
    auto events = PumpHttp(2);
    ASSERT_EQ(events.size(), 2u);
    // The two transfers may finish in either order; sorting by id puts the get first.
    std::sort(events.begin(), events.end(), [](auto& x, auto& y) { return x.Num("id") < y.Num("id"); });
    EXPECT_EQ(events[0].Num("id"), next);
    EXPECT_EQ(events[1].Num("id"), next + 1);
    for (const auto& e : events) {
        EXPECT_EQ(e.values.at("result"), "hello");
        EXPECT_EQ(e.Num("status"), 0);
    }
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // The server may have recorded the two in either order as well, so the post is found by its
    // request line.
    const std::string& post = requests[0].rfind("POST", 0) == 0 ? requests[0] : requests[1];
    EXPECT_EQ(post.substr(post.size() - 3), "k=v");
}

TEST_F(HttpBuiltins, RequestSendsTheHeaderMapAndABufferBodyCutToContentLength) {
    LoopbackHttp server(Fixed("ok"));
    // Five of the sixteen bytes get written, and those five are what the first request sends, not
    // the allocated size.
    const int buffer = CreateBuffer(16, eBuffer_Format_Grow, 1);
    unsigned char bytes[] = {'a', 'b', 'c', 'd', 'e'};
    Buffer_Write_Array(buffer, bytes, 5);
    // The entries are triples of name, number and string; with a null string the number is the
    // value.
    const int32_t map = CreateDsMap(3, "Content-Length", 100.0, nullptr, "X-Custom", 0.0, "v", "X-Number", 7.0,
                                    nullptr);
    EXPECT_GE(Num(Call("http_request", {server.Url("/r"), "PATCH", map, BufferArg(buffer)})), 0);
    // Finishing one request before starting the next keeps the server's record in call order, so
    // it can be read by index below.
    ASSERT_EQ(PumpHttp().size(), 1u);
    // A lower-case Content-Length bounds the body but goes out as written.
    const int32_t lower = CreateDsMap(1, "content-length", 3.0, nullptr);
    EXPECT_GE(Num(Call("http_request", {server.Url("/s"), "POST", lower, BufferArg(buffer)})), 0);
    ASSERT_EQ(PumpHttp().size(), 1u);
    // A text body, and a header map that does not exist.
    EXPECT_GE(Num(Call("http_request", {server.Url("/t"), "POST", 12345, "text body"})), 0);
    ASSERT_EQ(PumpHttp().size(), 1u);
    DestroyDsMap(map, false);
    DestroyDsMap(lower, false);

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].rfind("PATCH /r HTTP/1.1\r\n", 0), 0u);
    // The map asked for 100 but the buffer holds 5 bytes. Sent unchanged, the header would leave a
    // receiver waiting for 95 bytes that never come.
    EXPECT_NE(requests[0].find("\r\nContent-Length: 5\r\n"), std::string::npos) << requests[0];
    EXPECT_NE(requests[0].find("\r\nX-Custom: v\r\n"), std::string::npos);
    EXPECT_NE(requests[0].find("\r\nX-Number: 7\r\n"), std::string::npos);
    // The first blank line ends the headers, and the 4 skips its "\r\n\r\n" to reach the body.
    EXPECT_EQ(requests[0].substr(requests[0].find("\r\n\r\n") + 4), "abcde");
    EXPECT_NE(requests[1].find("\r\ncontent-length: 3\r\n"), std::string::npos) << requests[1];
    EXPECT_EQ(requests[1].substr(requests[1].find("\r\n\r\n") + 4), "abc");
    EXPECT_EQ(requests[2].substr(requests[2].find("\r\n\r\n") + 4), "text body");
    EXPECT_EQ(requests[2].find("X-Custom"), std::string::npos);
}

TEST_F(HttpBuiltins, AnEmptyBufferReceivesTheResponseAndIsHeldMeanwhile) {
    LoopbackHttp server(Fixed("response bytes"));
    const int buffer = CreateBuffer(1, eBuffer_Format_Grow, 1);
    const int32_t id = static_cast<int32_t>(Num(Call("http_request", {server.Url("/r"), "GET", -1, BufferArg(buffer)})));
    EXPECT_EQ(GetIBuffer(buffer)->m_InUse, 1);
    int32_t inUse = 0;
    EXPECT_FALSE(DeleteIBufferIfFree(buffer, &inUse));  // the request still holds it
    const auto events = PumpHttp();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Num("id"), id);
    // Writing starts at position 0, so the result equals the 14 bytes of the body.
    EXPECT_EQ(events[0].Num("result"), 14);
    // Looked up again after the event: finishing the request drops its hold but leaves the buffer
    // in place.
    IBuffer* b = GetIBuffer(buffer);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->m_InUse, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b->m_pData), 14), "response bytes");
}

TEST_F(HttpBuiltins, GetFileWritesIntoTheSaveAreaOnly) {
    LoopbackHttp server(Fixed("file body"));
    EXPECT_GE(Num(Call("http_get_file", {server.Url("/f"), "downloads/deep/f.txt"})), 0);
    const auto events = PumpHttp();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Num("status"), 0);
    EXPECT_EQ(events[0].values.at("result"), SaveDir() + "/downloads/deep/f.txt");
    EXPECT_EQ(GetSave("downloads/deep/f.txt"), "file body");

    const int32_t before = g_HTTP_ID;
    // The path is checked before a request is made, so the refused call takes no id.
    EXPECT_EQ(Num(Call("http_get_file", {server.Url("/f"), "../../outside.txt"})), -1);
    EXPECT_EQ(g_HTTP_ID, before);
    EXPECT_TRUE(FilesOutsideAreas().empty());
}

TEST_F(HttpBuiltins, ARestartDropsDownloadsStillOut) {
    // Leak checking catches a path or transfer left behind.
    LoopbackHttp server([](int, const std::string&, LoopbackHttp& s) { s.WaitForRelease(); });
    EXPECT_GE(Num(Call("http_get_file", {server.Url("/slow"), "later.txt"})), 0);
    // This wait is meant to run out, because the server sits on its reply until Release.
    PumpHttp(1, std::chrono::milliseconds(50));
    EXPECT_EQ(HTTPRequestHandler::getInstance().Running(), 1u);
    FINALIZE_HttpRequests();
    FINALIZE_Function_File();
    // Released after both finalizers, so dropping the request cannot have depended on an answer
    // from the server.
    server.Release();
    EXPECT_EQ(HTTPRequestHandler::getInstance().Running(), 0u);
    EXPECT_EQ(g_pHttpHead, nullptr);
    EXPECT_EQ(GetSave("later.txt"), "<none>");
}

}  // namespace
