// The network built-ins as scripts call them: registration, creation limits
// and kinds, the reported errors, sends, asynchronous connects and settings.
#include "console_capture.h"
#include "io_builtins/builtin_calls.h"
#include "net/networking.h"
#include "net/socket_table.h"
#include "net/zz_socket.h"
#include "net/net_events.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

namespace {

// Binding to port 0 makes the system pick an unused loopback port, which getsockname then reads
// back. The probe socket is closed before returning so that the caller can bind the number itself.
// Nothing reserves the port after that, so it should be used soon.
int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// Fixture for calling the built-ins by name through Call. Socket table, event queue and network
// settings are globals shared between tests, so they are set up before a test and put back after
// it. The literal indexes in the tests, such as 0 for a first socket, depend on this fresh start.
class NetworkBuiltins : public BuiltinTest {
protected:
    void SetUp() override {
        BuiltinTest::SetUp();
        // Registration outlives a single test, so it runs only when the lookup finds no entry yet.
        if (Code_Function_Find_BuiltIn("network_create_socket") < 0) InitNetworkingFunctions();
        InitSocketTable();
        g_network_connect_timeout = 3000;
        // The result is dropped on purpose: this empties the queue so that events from earlier
        // work cannot be counted by the test.
        TakeNetEvents();
    }
    void TearDown() override {
        // Shutdown comes before the drain, so events queued up to and during it are discarded as
        // well.
        QuitNetworkingFunctions();
        TakeNetEvents();
        g_network_connect_timeout = 50000;
        g_network_async_connect = false;
        BuiltinTest::TearDown();
    }
    // Makes a script buffer of exactly the given size and copies the bytes straight into its
    // memory. The exact size matters to the oversized send, which expects the length to be cut to
    // the buffer. Returns the script handle, ready to pass to Call.
    Arg Buffer(const std::string& bytes) {
        Arg b = Call("buffer_create", {static_cast<double>(bytes.size()), 0, 1});
        IBuffer* buf = GetIBuffer(static_cast<int>(Num(b)));
        memcpy(buf->m_pData, bytes.data(), bytes.size());
        return b;
    }
};

TEST_F(NetworkBuiltins, RegisteredNamesAndArgumentCounts) {
    // A count of -1 marks a variable argument list: the tests here call network_set_config with
    // one, two and three arguments.
    const std::pair<const char*, int> expected[] = {
        {"network_create_socket", 1},     {"network_create_socket_ext", 2}, {"network_create_server", 3},
        {"network_create_server_raw", 3}, {"network_connect", 3},           {"network_connect_raw", 3},
        {"network_connect_async", 3},     {"network_connect_raw_async", 3}, {"network_send_packet", 3},
        {"network_send_raw", 3},          {"network_send_broadcast", 4},    {"network_send_udp", 5},
        {"network_send_udp_raw", 5},      {"network_resolve", 1},           {"network_destroy", 1},
        {"network_set_timeout", 3},       {"network_set_config", -1},
    };
    for (const auto& [name, argc] : expected) {
        const int id = Code_Function_Find_BuiltIn(name);
        // Stops the test here, because a negative id must not reach the lookup by id below.
        ASSERT_GE(id, 0) << name;
        const char* n = nullptr;
        PFUNC_BUILTIN routine = nullptr;
        int count = 0;
        Code_Function_GET_the_function(id, &n, &routine, &count);
        EXPECT_EQ(count, argc) << name;
    }
}

TEST_F(NetworkBuiltins, ReportedErrorsAndResults) {
    const int port = FreePort();
    struct Case {
        const char* name;
        std::vector<Arg> args;
        const char* error;
        double result;
    };
    const Case cases[] = {
        {"network_create_socket", {2}, "Error: Bluetooth not yet implemented", -1},
        {"network_create_server", {0, port, 0}, "Maximum number of clients for server cannot be less than 1", -1},
        {"network_create_server", {0, port, 55}, "Maximum number of clients for server cannot be more than 54", -1},
        {"network_create_server", {2, port, 4}, "Error: Bluetooth not yet implemented", -1},
        {"network_create_server", {7, port, 4}, "Error: WSS not yet implemented", -1},
        {"network_set_config", {9}, "network_set_config : unknown parameter", -1},
        {"network_connect", {40, "127.0.0.1", port}, "Illegal socket index", -1},
        {"network_connect_raw", {-3, "127.0.0.1", port}, "Illegal socket index", -1},
    };
    for (const Case& c : cases) {
        // Cleared per case, so that LastError cannot pass on a message left by the case before.
        Errors().clear();
        Arg r = Call(c.name, c.args);
        EXPECT_EQ(LastError(), c.error) << c.name;
        EXPECT_EQ(Num(r), c.result) << c.name;
    }
    Errors().clear();
    // 54 is the highest client count accepted, as 55 is refused above. Index 0 also shows that the
    // failed calls left no slot taken.
    Arg ok = Call("network_create_server", {0, port, 54});
    EXPECT_TRUE(Errors().empty()) << LastError();
    EXPECT_EQ(Num(ok), 0);
}

TEST_F(NetworkBuiltins, SixtyFifthSocketFailsAndFreedIndexIsReused) {
    // Fills indexes 0 to 63 in order, which leaves no room for the next call.
    for (int i = 0; i < 64; ++i) ASSERT_EQ(Num(Call("network_create_socket", {0})), i);
    Errors().clear();
    EXPECT_EQ(Num(Call("network_create_socket", {0})), -1);
    EXPECT_EQ(LastError(), "Cannot allocate any more sockets");
    // With the table full, 12 becomes the only free index, so the next socket must get it, even
    // though it is of another kind.
    Call("network_destroy", {12});
    EXPECT_EQ(Num(Call("network_create_socket", {1})), 12);
    ConsoleCaptureScope capture;
    Call("network_destroy", {-2});
    EXPECT_TRUE(ConsoleCapture::Has("FreeSocket: Specified socket -2 invalid"));
}

TEST_F(NetworkBuiltins, AsyncConnectPacketsAndRawSendWithTextOption) {
    const int port = FreePort();
    const double server = Num(Call("network_create_server", {0, port, 4}));
    const double client = Num(Call("network_create_socket", {0}));
    EXPECT_EQ(Num(Call("network_connect_async", {client, "127.0.0.1", port})), client);
    EXPECT_FALSE(g_network_async_connect);  // only for the call
    // Type 4 carries the outcome of the connect, and the call itself returns before that is known.
    // The events gathered on the way are kept, since the server's type 1 event is needed too.
    std::vector<NetEvent> events = StepUntil([](const std::vector<NetEvent>& all) {
        for (const NetEvent& e : all)
            if (e.N("type") == 4) return true;
        return false;
    });
    double accepted = -1;
    bool succeeded = false;
    for (const NetEvent& e : events) {
        if (e.N("type") == 1) accepted = e.N("socket");
        if (e.N("type") == 4) succeeded = e.N("succeeded") == 1 && e.N("socket") == client && e.N("id") == client;
    }
    EXPECT_TRUE(succeeded);
    ASSERT_GE(accepted, 0);

    Arg payload = Buffer("hello");
    // 17 is a 12-byte header plus the 5 payload bytes. The receiver strips the header, so the
    // event holds only the text.
    EXPECT_EQ(Num(Call("network_send_packet", {client, payload, 5})), 17);
    events = StepUntil([](const std::vector<NetEvent>& all) { return !all.empty(); });
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].bytes, "hello");
    EXPECT_EQ(events[0].N("server"), server);

    // A raw send on a framed TCP socket with the text option: reported, still sent.
    ConsoleCaptureScope capture;
    Errors().clear();
    // The length 14 is given explicitly because the header contains zero bytes, which would end a
    // plain C string early. It is 12 header bytes plus the two of "ok".
    const std::string framed = std::string("\xDE\xC0\xAD\xDE\x0C\0\0\0\x02\0\0\0ok", 14);
    Arg raw = Buffer(framed);
    // A raw send adds no header, so the result is 14. The hand-made header lets the framed
    // receiver still deliver "ok".
    EXPECT_EQ(Num(Call("network_send_raw", {client, raw, 14, 2})), 14);
    EXPECT_EQ(LastError(), "network_send_raw() - Invalid use of network_send_text option with non-WebSocket socket");
    EXPECT_TRUE(ConsoleCapture::Has("called on NON-RAW socket"));
    events = StepUntil([](const std::vector<NetEvent>& all) { return !all.empty(); });
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].bytes, "ok");

    // Sends on a server or beyond the table do nothing.
    EXPECT_EQ(Num(Call("network_send_packet", {server, payload, 5})), -1);
    EXPECT_TRUE(ConsoleCapture::Has("network_send_packet() - can only be used on TCP sockets (not servers)"));
    // Valid indexes end at 63, so 64 is the first one outside the table.
    EXPECT_EQ(Num(Call("network_send_packet", {64, payload, 5})), -1);
    // A size past the buffer is kept to the buffer.
    EXPECT_EQ(Num(Call("network_send_packet", {client, payload, 5000})), 17);
}

TEST_F(NetworkBuiltins, UdpSendsResolveAndSettings) {
    const double a = Num(Call("network_create_socket_ext", {1, 0}));
    ASSERT_GE(a, 0);
    // The bound port of the first socket, read back from the system.
    sockaddr_in6 bound{};
    socklen_t len = sizeof(bound);
    getsockname(g_SocketPool[static_cast<int>(a)].m_pSocket->m_fd, reinterpret_cast<sockaddr*>(&bound), &len);
    const int port = ntohs(bound.sin6_port);
    const double b = Num(Call("network_create_socket", {1}));
    Arg payload = Buffer("dgram");
    EXPECT_EQ(Num(Call("network_send_udp", {b, "127.0.0.1", port, payload, 5})), 17);
    // The raw form sends the 5 bytes without a header, yet both datagrams must arrive as the same
    // text.
    EXPECT_EQ(Num(Call("network_send_udp_raw", {b, "localhost", port, payload, 5})), 5);
    std::vector<NetEvent> events = StepUntil([](const std::vector<NetEvent>& all) { return all.size() >= 2; });
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].bytes, "dgram");
    EXPECT_EQ(events[1].bytes, "dgram");
    EXPECT_EQ(events[0].N("id"), a);
    EXPECT_EQ(events[0].texts.at("ip"), "127.0.0.1");

    EXPECT_EQ(Text(Call("network_resolve", {"localhost"})), "127.0.0.1");
    // The .invalid domain is reserved and never exists, so this lookup has to fail.
    EXPECT_EQ(Text(Call("network_resolve", {"no-such-host.invalid"})), "");

    // Message size limit per socket: a datagram above it is dropped.
    EXPECT_EQ(Num(Call("network_set_config", {8, a, 3})), 0);
    ConsoleCaptureScope capture;
    Call("network_send_udp", {b, "127.0.0.1", port, payload, 5});
    // A dropped datagram produces no event, so the wait watches the console, which is why capture
    // starts before the send.
    StepUntil([](const std::vector<NetEvent>&) { return ConsoleCapture::Has("Discarding 5 byte message"); });
    EXPECT_TRUE(ConsoleCapture::Has("Discarding 5 byte message"));

    Call("network_set_config", {0, 1234});
    EXPECT_EQ(g_network_connect_timeout, 1234);
    // Unlike network_connect_async, this setting stays on after the call, until TearDown resets
    // it.
    Call("network_set_config", {1, 1});
    EXPECT_TRUE(g_network_async_connect);
    EXPECT_EQ(Num(Call("network_set_timeout", {a, 500, 500})), 0);
    const double s = Num(Call("network_create_server", {0, FreePort(), 2}));
    Errors().clear();
    Call("network_set_config", {5, s, "proto"});
    EXPECT_EQ(LastError(), "unable to set WS Protocol on a server it must be a socket");
}

}  // namespace
