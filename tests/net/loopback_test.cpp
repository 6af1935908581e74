// Servers and client sockets talking over loopback in one process, stepped by
// the socket table's per-step service: connects with the handshake, framed and
// raw data, disconnects, refusals, failed logins, datagrams and the table.
#include "console_capture.h"
#include "core_error_capture.h"
#include "net/fd_sets.h"
#include "net/zz_server.h"
#include "net/zz_socket.h"
#include "net_events.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

namespace {

// A port nothing listens on right now.
int FreePort(int type = SOCK_STREAM) {
    // Binding with the port left at 0 makes the kernel pick an unused one, which getsockname reads
    // back. The descriptor is closed before returning, so the number is free only at that moment
    // and the caller should bind it soon. TCP and UDP ports are separate, which is why the
    // datagram test passes SOCK_DGRAM.
    const int fd = socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// A plain loopback TCP connection of the test's own, outside the engine.
int PlainConnect(int port) {
    // The blocking connect succeeds as soon as the kernel queues it for the listener, before the
    // server has accepted anything, so the caller still has to step the network. The caller owns
    // the descriptor and closes it.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    return fd;
}
// Steps the engine on each pass, because the server being read from runs in this same process and
// sends nothing unless stepped. Gives up after 500 passes of 2 ms, about a second. One recv can
// take more than is still wanted, so the result may be longer than `want`, and an exact comparison
// then also catches extra bytes.
std::string PlainRead(int fd, size_t want) {
    std::string got;
    for (int i = 0; i < 500 && got.size() < want; ++i) {
        ProcessNetworking();
        char buf[256];
        const ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
        if (n > 0) got.append(buf, static_cast<size_t>(n));
        // Zero means the peer closed, so no more will come; -1 only means nothing has arrived yet
        // and the loop goes on.
        if (n == 0) break;
        usleep(2000);
    }
    return got;
}

// Lowest byte first: U32(12) gives 0C 00 00 00, and U32(0xDEADC0DE) gives DE C0 AD DE.
std::string U32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    return s;
}

// Tests pass servers and clients around as table indexes; the objects behind them hang in
// g_SocketPool. Events are drained at both ends of a test, so the exact event counts checked below
// cover that test alone.
class Loopback : public ::testing::Test {
protected:
    void SetUp() override {
        InitSocketTable();
        EnsureSocketStartup();
        // Far below the 50000 that TearDown puts back, so a connect that gets no answer ends
        // sooner.
        g_network_connect_timeout = 3000;
        g_network_async_connect = false;
        TakeNetEvents();
    }
    void TearDown() override {
        // The shutdown comes before the drain, so whatever it may still queue does not reach the
        // next test.
        QuitNetworkingFunctions();
        TakeNetEvents();
        g_network_connect_timeout = 50000;
        g_network_async_connect = false;
    }
    // A server in a table entry, as the creating built-in makes it.
    int Server(int kind, int port, int maxClients, bool raw = false) {
        const int index = AllocSocket();
        auto* server = new zzServer(raw);
        // A failed Init is recorded but does not stop the helper, so the server still lands in its
        // entry.
        EXPECT_EQ(server->Init(kind, port, maxClients, false), 0);
        g_SocketPool[index].m_pServer = server;
        server->SetSocketID(index);
        return index;
    }
    int Client(int kind) {
        const int index = AllocSocket();
        auto* s = new zzSocket(kind, 67108864);
        s->m_id = index;
        s->AllocateBuffer(65536);
        // A datagram client never goes through ConnectWrap here, so it needs its descriptor before
        // the first send.
        if (kind == eSocketType_udp) s->CreateSocket();
        g_SocketPool[index].m_pSocket = s;
        return index;
    }
    // For client and accepted entries only: a server's entry keeps its object in m_pServer.
    static zzSocket* Sock(int index) { return g_SocketPool[index].m_pSocket; }
    // Builds the stop condition for StepUntil: at least n events whose map says `type`. In these
    // tests 1 is a connect, 2 a disconnect, 3 data and 4 the result of an asynchronous connect. An
    // event without that key reads as -9999 and is not counted.
    static auto CountType(int type, size_t n) {
        return [type, n](const std::vector<NetEvent>& all) {
            size_t c = 0;
            for (const NetEvent& e : all)
                if (e.N("type") == type) ++c;
            return c >= n;
        };
    }
};

TEST_F(Loopback, HandshakeConnectDataAndDisconnect) {
    const int port = FreePort();
    const int server = Server(eSocketType_tcp, port, 4);
    const int client = Client(eSocketType_tcp);
    // The synchronous connect serves the server itself while it waits.
    ASSERT_EQ(Sock(client)->ConnectWrap("127.0.0.1", port, true), 0);
    // Each StepUntil returns only events not taken before, so the sizes checked after each step
    // are not cumulative.
    std::vector<NetEvent> events = StepUntil(CountType(1, 1));
    ASSERT_EQ(events.size(), 1u);
    const NetEvent& connect = events[0];
    // The 68 is what the request's process callback returned; the connect code 1 is a separate
    // number inside the event's map.
    EXPECT_EQ(connect.type, 68);
    EXPECT_EQ(connect.N("id"), server);
    // For a connect, "id" names the server and "socket" the new table entry made for the accepted
    // peer.
    const int accepted = static_cast<int>(connect.N("socket"));
    EXPECT_NE(accepted, server);
    EXPECT_NE(accepted, client);
    EXPECT_EQ(connect.N("port"), port);
    // The ::ffff: prefix is the IPv4-mapped form in which an IPv4 peer shows up on an IPv6 socket.
    EXPECT_EQ(connect.texts.at("ip"), "::ffff:127.0.0.1");
    // The client's port is not known beforehand. A missing key would read as -9999 and fail here
    // too.
    EXPECT_GT(connect.N("other_port"), 0);

    // Client to server: two framed messages in one write arrive as two events.
    std::string two = U32(0xDEADC0DEu) + U32(12) + U32(3) + "one" + U32(0xDEADC0DEu) + U32(12) + U32(3) + "two";
    // Each message is three 4-byte words and 3 letters, 15 bytes, so the write is 30 bytes and the
    // receiver has to find the boundary itself.
    ASSERT_EQ(Sock(client)->Write(two.data(), static_cast<int>(two.size())), static_cast<int>(two.size()));
    events = StepUntil(CountType(3, 2));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].bytes, "one");
    EXPECT_EQ(events[1].bytes, "two");
    // For data, "id" is the socket that received it, and "server" names the server that accepted
    // that socket.
    EXPECT_EQ(events[0].N("id"), accepted);
    EXPECT_EQ(events[0].N("server"), server);
    EXPECT_EQ(events[0].N("size"), 3);

    // Server to client: the accepted socket sends a framed packet.
    EXPECT_EQ(Sock(accepted)->SendPacket("back", 4), 16);
    // The 16 returned by SendPacket counts the 12 header bytes and the 4 of "back"; the receiver
    // strips the header again.
    events = StepUntil(CountType(3, 1));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].bytes, "back");
    EXPECT_EQ(events[0].N("id"), client);
    // A socket that connected by itself belongs to no server, so the key is absent altogether.
    EXPECT_FALSE(events[0].Has("server"));

    // The client goes away: one disconnect event, and the accepted entry is free.
    FreeSocket(client);
    events = StepUntil(CountType(2, 1));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].N("socket"), accepted);
    EXPECT_EQ(events[0].N("id"), server);
    // The entry is already free when the event is read, so its number may be handed out again by
    // the next AllocSocket.
    EXPECT_FALSE(g_SocketPool[accepted].m_inUse);
    EXPECT_EQ(g_SocketPool[server].m_pServer->m_clientCount, 0);
}

// The connect event has to come although the peer has sent nothing, whereas a server with the
// handshake waits for a login answer first.
TEST_F(Loopback, RawServerConnectsAtAcceptAndDeliversEachReadUnframed) {
    const int port = FreePort();
    const int server = Server(eSocketType_tcp, port, 4, true);
    const int fd = PlainConnect(port);
    std::vector<NetEvent> events = StepUntil(CountType(1, 1));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].N("id"), server);
    ASSERT_EQ(send(fd, "raw bytes", 9, 0), 9);
    events = StepUntil(CountType(3, 1));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].bytes, "raw bytes");
    close(fd);
    events = StepUntil(CountType(2, 1));
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(Loopback, FullServerRefusesAndBadLoginIsDroppedWithoutEvents) {
    ConsoleCaptureScope capture;
    const int port = FreePort();
    const int server = Server(eSocketType_tcp, port, 2);
    const int a = PlainConnect(port);
    const int b = PlainConnect(port);
    const std::string greeting(kHandshakeGreeting, kGreetingSize);
    // Reading both greetings steps the server until a and b are accepted, so its two places are
    // taken before c connects.
    EXPECT_EQ(PlainRead(a, 18), greeting);
    EXPECT_EQ(PlainRead(b, 18), greeting);
    const int c = PlainConnect(port);
    EXPECT_EQ(PlainRead(c, 6), "VQ:BYE");
    EXPECT_TRUE(ConsoleCapture::Has("Client Refused: ::ffff:127.0.0.1"));
    // Neither a nor b has logged in yet: a client takes up a place from the moment it is accepted.
    EXPECT_EQ(g_SocketPool[server].m_pServer->m_clientCount, 2);

    // A login answer whose first word is wrong: dropped, no connect event.
    const std::string bad = U32(0x11111111) + U32(kHandshakeClientMagic2) + U32(16) + U32(0);
    // Four words make 16 bytes, and only the first one is wrong.
    ASSERT_EQ(send(a, bad.data(), bad.size(), 0), 16);
    // Dropping the login queues no event, so the wait watches the console instead of the events.
    std::vector<NetEvent> events = StepUntil([](const std::vector<NetEvent>&) {
        return ConsoleCapture::Has("ERROR: login failed");
    });
    EXPECT_TRUE(ConsoleCapture::Has("ERROR: login failed"));
    EXPECT_TRUE(events.empty());
    // The place held by a is given back, 2 to 1, while b keeps its own.
    EXPECT_EQ(g_SocketPool[server].m_pServer->m_clientCount, 1);
    for (int fd : {a, b, c}) close(fd);
}

TEST_F(Loopback, DestroyingAServerFreesItsClientsWithoutEvents) {
    const int port = FreePort();
    const int server = Server(eSocketType_tcp, port, 4, true);
    const int fd = PlainConnect(port);
    std::vector<NetEvent> events = StepUntil(CountType(1, 1));
    ASSERT_EQ(events.size(), 1u);
    const int accepted = static_cast<int>(events[0].N("socket"));
    ASSERT_TRUE(g_SocketPool[accepted].m_inUse);
    FreeSocket(server);
    // Checked without stepping the network: freeing the server releases its accepted entries
    // within the same call.
    EXPECT_FALSE(g_SocketPool[accepted].m_inUse);
    EXPECT_FALSE(g_SocketPool[server].m_inUse);
    // The predicate never holds, so all 5 passes run, about 10 ms, and a late disconnect event
    // would be seen.
    EXPECT_TRUE(StepUntil([](const std::vector<NetEvent>&) { return false; }, 5).empty());
    close(fd);
}

TEST_F(Loopback, HandshakeFailsOnAWrongGreetingOrSilence) {
    ConsoleCaptureScope capture;
    // A raw server stands in for a peer that speaks something else.
    struct Case {
        // Empty means the peer stays silent, which has to end in the timeout.
        std::string greeting;
        const char* console;
    };
    std::string wrong(kHandshakeGreeting, kGreetingSize);
    // Only the last of the 18 bytes differs, so a comparison that stops early would let it
    // through.
    wrong[17] = 'x';
    const Case cases[] = {{wrong, "Handshake step 1 failed"}, {"", "Handshake step 1 timed out"}};
    // Has to stay well under the second or so that StepUntil waits, or the silent case would end
    // without its event.
    g_network_connect_timeout = 200;
    for (const Case& c : cases) {
        ConsoleCapture::Clear();
        const int port = FreePort();
        const int server = Server(eSocketType_tcp, port, 4, true);
        const int client = Client(eSocketType_tcp);
        // A synchronous connect would wait for the greeting inside ConnectWrap, before the test
        // could write one. The switch is needed for that call alone.
        g_network_async_connect = true;
        ASSERT_EQ(Sock(client)->ConnectWrap("127.0.0.1", port, true), 0);
        g_network_async_connect = false;
        std::vector<NetEvent> events = StepUntil(CountType(1, 1));
        ASSERT_FALSE(events.empty());
        const int accepted = static_cast<int>(events[0].N("socket"));
        if (!c.greeting.empty()) Sock(accepted)->Write(c.greeting.data(), static_cast<int>(c.greeting.size()));
        events = StepUntil(CountType(4, 1));
        ASSERT_EQ(events.size(), 1u) << c.console;
        EXPECT_EQ(events[0].N("succeeded"), 0);
        EXPECT_EQ(events[0].N("socket"), client);
        EXPECT_TRUE(ConsoleCapture::Has(c.console)) << ConsoleCapture::All();
        // The failed connect gives up its descriptor but keeps its table entry, so the client is
        // still freed below.
        EXPECT_EQ(Sock(client)->m_fd, -1);
        FreeSocket(client);
        FreeSocket(server);
    }
}

TEST_F(Loopback, AsyncConnectReportsSuccessAndRefusal) {
    const int port = FreePort();
    const int server = Server(eSocketType_tcp, port, 4);
    const int client = Client(eSocketType_tcp);
    g_network_async_connect = true;
    ASSERT_EQ(Sock(client)->ConnectWrap("localhost", port, true), 0);
    std::vector<NetEvent> events = StepUntil(CountType(4, 1));
    bool ok = false;
    // The server's own connect event may be in the same batch, so the result is picked out by
    // type.
    for (const NetEvent& e : events)
        if (e.N("type") == 4) ok = e.N("succeeded") == 1 && e.N("id") == client;
    EXPECT_TRUE(ok);
    FreeSocket(server);

    // Nothing listens on the port now.
    const int other = Client(eSocketType_tcp);
    const int rc = Sock(other)->ConnectWrap("127.0.0.1", FreePort(), false);
    // The refusal may be known at once, as a negative result, or only later, as an event with
    // "succeeded" 0. Both are accepted, and both must leave no descriptor behind.
    if (rc == 0) {
        events = StepUntil(CountType(4, 1));
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].N("succeeded"), 0);
    } else {
        EXPECT_LT(rc, 0);
    }
    EXPECT_EQ(Sock(other)->m_fd, -1);
}

TEST_F(Loopback, UdpServerEventCarriesServerIdAndSender) {
    const int port = FreePort(SOCK_DGRAM);
    const int server = Server(eSocketType_udp, port, 4);
    const int client = Client(eSocketType_udp);
    const std::string framed = U32(0xDEADC0DEu) + U32(12) + U32(2) + "hi";
    // With the last argument true a header is added, so 2 bytes of text count as 12 + 2 = 14.
    EXPECT_EQ(Sock(client)->SendUDPPacket("127.0.0.1", port, "hi", 2, true), 14);
    std::vector<NetEvent> events = StepUntil(CountType(3, 1));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].bytes, "hi");
    // Datagrams have no accepted socket, so "id" is the server itself and only "ip" and "port"
    // tell who sent it.
    EXPECT_EQ(events[0].N("id"), server);
    EXPECT_EQ(events[0].texts.at("ip"), "127.0.0.1");
    EXPECT_GT(events[0].N("port"), 0);

    // A stated length larger than the datagram: delivered whole, header included.
    const std::string liar = U32(0xDEADC0DEu) + U32(12) + U32(50) + "xy";
    // The header is already built by hand, so the last argument is false. The datagram has 14
    // bytes, 2 of them after the header, while the header claims 50.
    EXPECT_EQ(Sock(client)->SendUDPPacket("127.0.0.1", port, liar.data(), static_cast<int>(liar.size()), false), 14);
    events = StepUntil(CountType(3, 1));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].bytes, liar);

    // Server to client: the client's data event names the client and the sender.
    const int clientPort = events[0].N("port");
    // Sent from the server's own socket, so the client sees the server's port as the sender's.
    // Without a header the two bytes are delivered as they are.
    EXPECT_EQ(g_SocketPool[server].m_pServer->m_pSocket->SendUDPPacket("127.0.0.1", clientPort, "yo", 2, false), 2);
    events = StepUntil(CountType(3, 1));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].bytes, "yo");
    EXPECT_EQ(events[0].N("id"), client);
    EXPECT_EQ(events[0].N("port"), port);
}

TEST_F(Loopback, TableAllocatesLowestFreeAndRefusesBadIndexes) {
    ConsoleCaptureScope capture;
    std::vector<int> got;
    for (int i = 0; i < kSocketPoolSize; ++i) got.push_back(AllocSocket());
    EXPECT_EQ(got.front(), 0);
    // The table has 64 entries, 0 to 63; one more request gives -1.
    EXPECT_EQ(got.back(), 63);
    EXPECT_EQ(AllocSocket(), -1);
    // Freed as 17, then 5, but handed out as 5, then 17: the lowest free index wins, not the
    // latest one freed.
    FreeSocket(17);
    FreeSocket(5);
    EXPECT_EQ(AllocSocket(), 5);
    EXPECT_EQ(AllocSocket(), 17);
    // The nearest values on either side of the valid range 0 to 63.
    for (int bad : {-1, 64}) {
        FreeSocket(bad);
        EXPECT_TRUE(ConsoleCapture::Has("FreeSocket: Specified socket " + std::to_string(bad) + " invalid"));
    }
}

TEST(SocketLayer, ResolveAndAddressText) {
    EnsureSocketStartup();
    char* text = zzSocket::ResolveToString("localhost");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "127.0.0.1");
    // The text belongs to the caller and goes back through MemoryManager.
    MemoryManager::Free(text);
    sockaddr_storage a{};
    ASSERT_TRUE(zzSocket::Resolve("127.0.0.1", &a));
    char out[64];
    // Even an IPv4 address resolves to the IPv6 family, yet its text comes out below without the
    // ::ffff: prefix.
    ASSERT_EQ(a.ss_family, AF_INET6);
    ASSERT_TRUE(zzSocket::SockaddrGetIP(reinterpret_cast<sockaddr*>(&a), out, sizeof(out)));
    EXPECT_STREQ(out, "127.0.0.1");
    sockaddr_in6 ll{};
    ll.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "fe80::1", &ll.sin6_addr);
    // The scope of a link-local address is part of its text, added after a percent sign.
    ll.sin6_scope_id = 4;
    ASSERT_TRUE(zzSocket::SockaddrGetIP(reinterpret_cast<sockaddr*>(&ll), out, sizeof(out)));
    EXPECT_STREQ(out, "fe80::1%4");
    // The .invalid domain is reserved and never resolves, so the failure does not depend on the
    // network.
    EXPECT_EQ(zzSocket::ResolveToString("no-such-host.invalid"), nullptr);
}

TEST(SocketLayer, DescriptorSetsAddRemoveAndLimits) {
    CFD_Sets sets;
    std::vector<zzSocket*> socks;
    // Each dup gives a real descriptor of its own. There are 65 of them, one more than a set
    // takes.
    for (int i = 0; i < 65; ++i) socks.push_back(new zzSocket(dup(0), 0, 0, false));
    for (int i = 0; i < 64; ++i) EXPECT_TRUE(sets.add(socks[static_cast<size_t>(i)], true, false, false));
    EXPECT_FALSE(sets.add(socks[64], true, false, false));
    EXPECT_TRUE(sets.remove(socks[0]));
    EXPECT_EQ(sets.GetzzSocket(0), socks[63]);  // the last one moves in
    // A socket that is no longer in the set is reported as not removed, and the count stays as it
    // was.
    EXPECT_FALSE(sets.remove(socks[0]));
    EXPECT_EQ(sets.count(), 63);
    // With 63 left, the valid indexes are 0 to 62; one past the end gives null.
    EXPECT_EQ(sets.GetzzSocket(63), nullptr);
    // The set has room again, so the refusal comes from the descriptor's value: an fd_set on Linux
    // covers 0 to 1023.
    zzSocket high(1024, 0, 0, false);
    EXPECT_FALSE(sets.add(&high, true, false, false));
    high.m_fd = -1;  // not ours to close
    for (zzSocket* s : socks) delete s;
}

}  // namespace
