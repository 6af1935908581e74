// WebSockets: URL parsing, frame encoding, the server-side unframing on a table
// of byte cases, and engine WebSocket clients and servers over loopback (plus a
// hand-written peer for the replies an engine server never sends).
#include "console_capture.h"
#include "core_error_capture.h"
#include "net/socket_table.h"
#include "net/websocket.h"
#include "net/zz_server.h"
#include "net/zz_socket.h"
#include "net_events.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// ---- helpers ----

std::string Frame(int byte0, const std::string& payload, bool masked, int forceLengthBytes = -1) {
    // The first byte carries the final flag and the opcode: 0x81 is a whole text message, 0x82 a
    // whole binary one, 0x01 opens a fragmented text, 0x00 continues it and 0x80 ends it.
    // forceLengthBytes selects a longer length field than the payload needs: Frame(0x81, "xy",
    // false, 8) writes the marker 127 and eight length bytes for a length of 2.
    std::string f(1, static_cast<char>(byte0));
    const size_t n = payload.size();
    // By default 125 bytes fit in the second header byte itself, 126 to 65535 take two more bytes
    // and anything longer takes eight.
    const int lengthBytes = forceLengthBytes >= 0 ? forceLengthBytes : n <= 125 ? 0 : n <= 0xFFFF ? 2 : 8;
    const char maskBit = masked ? '\x80' : 0;
    if (lengthBytes == 0) {
        // The top bit of the second byte is the mask flag, so a masked payload of 5 gives 0x85.
        f += static_cast<char>(maskBit | static_cast<char>(n));
    } else if (lengthBytes == 2) {
        f += static_cast<char>(maskBit | 126);
        // Extended lengths go highest byte first: 300 is written as 01 2C.
        f += static_cast<char>(n >> 8);
        f += static_cast<char>(n);
    } else {
        f += static_cast<char>(maskBit | 127);
        for (int i = 0; i < 8; ++i) f += static_cast<char>(static_cast<uint64_t>(n) >> (56 - 8 * i));
    }
    std::string body = payload;
    if (masked) {
        // A fixed key keeps the frames the same from run to run. Byte i is combined with key[i &
        // 3], so the key repeats every four bytes: 'h', 0x68, becomes 0x68 ^ 0x11 = 0x79. Applying
        // the same step again restores it.
        const char key[4] = {'\x11', '\x22', '\x33', '\x44'};
        f.append(key, 4);
        for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(body[i] ^ key[i & 3]);
    }
    return f + body;
}

int FreePort() {
    // The kernel chooses the port because the address is bound with port 0. Nothing holds it once
    // the descriptor is closed, so it should be used right away.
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

// Reads as a foreign peer while driving the engine, whose sockets answer only when
// ProcessNetworking runs. It ends once `want` bytes are there, when the peer closes, or after 500
// passes of 2 ms. A short result therefore means a close or a timeout, and callers compare the
// size or the whole text.
std::string ReadSome(int fd, size_t want) {
    std::string got;
    for (int i = 0; i < 500 && got.size() < want; ++i) {
        ProcessNetworking();
        char buf[4096];
        const ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
        if (n > 0) got.append(buf, static_cast<size_t>(n));
        if (n == 0) break;
        usleep(2000);
    }
    return got;
}

// ---- URL ----

TEST(WebSocketURLTest, ParsesAndRejects) {
    // `def` is the protocol assumed when the text names none, so "h" with wss gives port 443. The
    // expected fields after `ok` matter only for accepted URLs. The table also fixes that a query
    // stays in the path, that a missing path becomes "/", that 65535 is the highest port, and that
    // the scheme must be in lower case.
    struct Case {
        const char* text;
        WebSocketURL::Protocol def;
        bool ok;
        int protocol;
        const char* host;
        int port;
        const char* path;
    } cases[] = {
        {"wss://example.org", WebSocketURL::ws, true, 1, "example.org", 443, "/"},
        {"ws://h:81/a/b", WebSocketURL::wss, true, 0, "h", 81, "/a/b"},
        {"h:8080/p?q=1", WebSocketURL::ws, true, 0, "h", 8080, "/p?q=1"},
        {"h", WebSocketURL::wss, true, 1, "h", 443, "/"},
        {"ws://h:65535", WebSocketURL::ws, true, 0, "h", 65535, "/"},
        {"ws://h:65536", WebSocketURL::ws, false, 0, "", 0, ""},
        {"ws://h:/x", WebSocketURL::ws, false, 0, "", 0, ""},
        {"ws://", WebSocketURL::ws, false, 0, "", 0, ""},
        {":80", WebSocketURL::ws, false, 0, "", 0, ""},
        {"http://h", WebSocketURL::ws, false, 0, "", 0, ""},
        {"WS://h", WebSocketURL::ws, false, 0, "", 0, ""},
        {"ws://h:80x", WebSocketURL::ws, false, 0, "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        WebSocketURL url;
        std::string error;
        ASSERT_EQ(WebSocketURL::Parse(c.text, c.def, &url, &error), c.ok);
        if (!c.ok) {
            // The message quotes the whole text as given, whichever part was wrong.
            EXPECT_EQ(error, std::string("Invalid WebSocket URL '") + c.text + "'");
            continue;
        }
        EXPECT_EQ(url.protocol, c.protocol);
        EXPECT_EQ(url.host, c.host);
        EXPECT_EQ(url.port, c.port);
        EXPECT_EQ(url.path, c.path);
    }
}

// ---- encoding ----

TEST(WebSocketEncodeTest, HeaderSizesMaskingAndTooSmallOutput) {
    // The header is 2 bytes, plus 0, 2 or 8 for the length, plus 4 for a mask key. For 65536
    // masked bytes that is 2 + 8 + 4 = 14.
    struct Case {
        size_t length;
        bool mask;
        size_t header;
    } cases[] = {{0, false, 2}, {125, false, 2}, {126, false, 4}, {65535, false, 4},
                 {65536, false, 10}, {125, true, 6}, {126, true, 8}, {65536, true, 14}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        std::vector<uint8_t> payload(c.length);
        // The pattern repeats only after 256 bytes, so a payload shifted by a few bytes does not
        // compare equal.
        for (size_t i = 0; i < c.length; ++i) payload[i] = static_cast<uint8_t>(i * 7);
        // `size` goes in as the room available and comes out as the room needed. It starts one
        // byte short, so the first call must fail and report the exact size, which then serves to
        // allocate the real output. Even the empty payload leaves one byte here, 2 + 0 - 1, so
        // tiny[0] exists.
        size_t size = c.header + c.length - 1;
        std::vector<uint8_t> tiny(size, 0xEE);
        ASSERT_FALSE(WebSocketUtil::EncodeWSPacket(tiny.data(), &size, payload.data(), c.length, c.mask, true));
        EXPECT_EQ(size, c.header + c.length);
        EXPECT_EQ(tiny[0], 0xEE);  // nothing written
        std::vector<uint8_t> out(size);
        ASSERT_TRUE(WebSocketUtil::EncodeWSPacket(out.data(), &size, payload.data(), c.length, c.mask, false));
        // The final flag with the binary opcode, whatever the length or mask.
        EXPECT_EQ(out[0], 0x82);
        WSFrameHeader h;
        ASSERT_TRUE(DecodeWSFrameHeader(out.data(), out.size(), &h));
        EXPECT_EQ(h.headerSize, c.header);
        EXPECT_EQ(h.payloadLength, c.length);
        EXPECT_EQ(h.masked, c.mask);
        EXPECT_TRUE(WSFrameComplete(h, out.size()));
        // With an empty payload, one byte less would cut into the header itself.
        if (c.length > 0) {
            EXPECT_FALSE(WSFrameComplete(h, out.size() - 1));
        }
        // Unmasked in place with the key read from the header, so the check does not need to know
        // which key the encoder chose.
        if (c.mask) WSUnmask(out.data() + h.headerSize, c.length, h.key);
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), out.begin() + static_cast<long>(h.headerSize)));
    }
}

TEST(WebSocketEncodeTest, HeaderDecodeNeverReadsPastTheBytesGiven) {
    // Every prefix of a 64-bit-length masked header is incomplete.
    const std::string f = Frame(0x82, std::string(70000, 'x'), true);
    // The full header is 2 + 8 + 4 = 14 bytes, so 0 to 13 are all too few. Each copy holds exactly
    // n bytes, and a read beyond them would leave the allocation.
    for (size_t n = 0; n < 14; ++n) {
        std::vector<uint8_t> prefix(f.begin(), f.begin() + static_cast<long>(n));
        WSFrameHeader h;
        EXPECT_FALSE(DecodeWSFrameHeader(prefix.data(), n, &h)) << n;
    }
    // A stated length near 2^64 is never complete, whatever is there.
    const uint8_t huge[10] = {0x82, 127, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    WSFrameHeader h;
    ASSERT_TRUE(DecodeWSFrameHeader(huge, sizeof(huge), &h));
    EXPECT_EQ(h.payloadLength, UINT64_MAX);
    // Header plus payload would be 10 + (2^64 - 1), which wraps around to 9 and would look
    // complete, so the comparison must not rest on that sum.
    EXPECT_FALSE(WSFrameComplete(h, SIZE_MAX));
}

// ---- server-side unframing ----

// A client of a WebSocket server, on one end of a socket pair so that pongs
// can be read back from the other.
class ServerUnframe : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, m_pair), 0);
        // The 64 is the message limit that the table below plays against: 60 bytes pass, while 80
        // and 100 are discarded.
        m_socket = std::make_unique<zzSocket>(m_pair[0], eSocketType_ws, 64, true);
        m_socket->m_pServer = reinterpret_cast<zzServer*>(m_socket.get());  // only compared with null here
        // Set by hand, because no connect or handshake runs in these tests.
        m_socket->m_state = 2;
        // The number shows up in the expected console lines as "Socket(5)".
        m_socket->m_id = 5;
    }
    void TearDown() override {
        // The pointer leads back to the socket itself and not to a real server, so it is cleared
        // before the destructor could follow it.
        m_socket->m_pServer = nullptr;
        m_socket.reset();
        close(m_pair[1]);
    }
    // Every message delivered from the reads, in order, "t:" or "b:" in front.
    std::vector<std::string> Feed(const std::vector<std::string>& reads) {
        // Each string stands for one read. The copy made from it is gone before the next one, so
        // whatever is left of an unfinished frame or message has to be kept by the socket.
        std::vector<std::string> out;
        for (const std::string& r : reads) {
            std::vector<uint8_t> bytes(r.begin(), r.end());
            uint8_t* pos = bytes.data();
            uint8_t* end = pos + bytes.size();
            uint8_t* payload = nullptr;
            int length = 0;
            bool text = false;
            // Called until it reports nothing more, as one read may hold several messages. Each
            // payload is copied out before the next call reuses the variables.
            while (m_socket->UnpackWS(&pos, &end, &payload, &length, &text))
                out.push_back(std::string(text ? "t:" : "b:") + std::string(reinterpret_cast<char*>(payload), length));
        }
        return out;
    }
    int m_pair[2] = {-1, -1};
    std::unique_ptr<zzSocket> m_socket;
};

TEST_F(ServerUnframe, TableOfFrames) {
    ConsoleCaptureScope capture;
    // Short enough for the one-byte length, so forcing two length bytes checks that a longer form
    // than necessary is still accepted.
    const std::string big(60, 'B');
    // The "split" frame has 2 + 4 + 5 = 11 bytes and is cut after 3, inside the mask key. The
    // oversized one has 6 + 100 = 106 and is cut at 50, so 56 more bytes must be skipped before
    // "ok" is found. In the assembly case each 40-byte fragment fits, but together they make 80,
    // over the limit of 64, and the whole message goes. After a bad opcode or a close, the rest of
    // the read is lost.
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        std::vector<std::string> expected;
        const char* console;  // a line expected on the console, or null
    } cases[] = {
        {"masked text", {Frame(0x81, "hello", true)}, {"t:hello"}, nullptr},
        {"unmasked binary", {Frame(0x82, "abc", false)}, {"b:abc"}, nullptr},
        {"16-bit length", {Frame(0x82, big, true, 2)}, {"b:" + big}, nullptr},
        {"64-bit length", {Frame(0x81, "xy", false, 8)}, {"t:xy"}, nullptr},
        {"two frames in one read", {Frame(0x81, "a", true) + Frame(0x82, "b", true)}, {"t:a", "b:b"}, nullptr},
        {"split across reads", {Frame(0x81, "split", true).substr(0, 3), Frame(0x81, "split", true).substr(3)},
         {"t:split"}, nullptr},
        {"three fragments", {Frame(0x01, "one ", true) + Frame(0x00, "two ", true), Frame(0x80, "three", true)},
         {"t:one two three"}, nullptr},
        {"pong ignored", {Frame(0x8A, "p", true) + Frame(0x82, "after", true)}, {"b:after"}, nullptr},
        {"bad opcode drops the rest", {Frame(0x83, "x", true) + Frame(0x81, "lost", true)}, {},
         "Socket(5): Unknown WebSocket opcode 3 (header is 0x83"},
        {"close with code", {Frame(0x88, std::string("\x03\xe8", 2), true) + Frame(0x81, "lost", true)}, {},
         "Socket(5): Connection closed, error code 1000."},
        {"close without code", {Frame(0x88, "", true)}, {}, "Socket(5): Connection closed, no error."},
        {"oversized skipped across reads",
         {Frame(0x82, std::string(100, 'z'), true).substr(0, 50),
          Frame(0x82, std::string(100, 'z'), true).substr(50) + Frame(0x81, "ok", true)},
         {"t:ok"}, "WARNING: Discarding 100 byte message on socket 5"},
        {"assembly above the limit is discarded",
         {Frame(0x02, std::string(40, 'a'), true) + Frame(0x80, std::string(40, 'b'), true) + Frame(0x81, "ok", true)},
         {"t:ok"}, "WARNING: Discarding 80 byte message on socket 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleCapture::Clear();
        // Every case gets a fresh socket, so a half-built message or a skip in progress from one
        // case cannot affect the next. The first call undoes the SetUp that the framework has
        // already run, and its final TearDown matches the last SetUp here.
        TearDown();
        SetUp();
        EXPECT_EQ(Feed(c.reads), c.expected);
        if (c.console != nullptr) {
            EXPECT_TRUE(ConsoleCapture::Has(c.console)) << ConsoleCapture::All();
        }
    }
}

TEST_F(ServerUnframe, PingIsAnsweredWithAnUnmaskedPongOfTheSamePayload) {
    // The ping itself delivers nothing to the caller, and the frame behind it in the same read
    // still comes through.
    EXPECT_EQ(Feed({Frame(0x89, "12345", true) + Frame(0x81, "next", true)}), std::vector<std::string>{"t:next"});
    char buf[64];
    const ssize_t n = recv(m_pair[1], buf, sizeof(buf), MSG_DONTWAIT);
    // If no pong arrived recv gives -1; raised to 0 that becomes an empty string, and the
    // comparison fails instead of building a string of a huge length.
    EXPECT_EQ(std::string(buf, static_cast<size_t>(std::max<ssize_t>(n, 0))), Frame(0x8A, "12345", false));
}

// ---- loopback ----

class WebSocketLoopback : public ::testing::Test {
protected:
    // Starts with an empty event list and a short timeout; TearDown puts the defaults back, since
    // both settings are global and would carry over.
    void SetUp() override {
        InitSocketTable();
        EnsureSocketStartup();
        g_network_connect_timeout = 3000;
        g_network_async_connect = false;
        TakeNetEvents();
    }
    void TearDown() override {
        QuitNetworkingFunctions();
        TakeNetEvents();
        g_network_connect_timeout = 50000;
        g_network_async_connect = false;
        // Closed after the engine has shut down, so its sockets do not see these peers vanish
        // first.
        for (int fd : m_fds) close(fd);
    }
    // The server goes into its table entry and is then told its index, which its events later
    // report as "id". With `raw` set, peers are connected without the engine's own login after the
    // upgrade.
    int Server(int port, bool raw) {
        const int index = AllocSocket();
        auto* server = new zzServer(raw);
        EXPECT_EQ(server->Init(eSocketType_ws, port, 4, false), 0);
        g_SocketPool[index].m_pServer = server;
        server->SetSocketID(index);
        return index;
    }
    // The kind also decides between plain and TLS when the URL names no protocol, as the wss test
    // at the end relies on.
    int Client(int kind = eSocketType_ws) {
        const int index = AllocSocket();
        auto* s = new zzSocket(kind, 67108864);
        s->m_id = index;
        s->AllocateBuffer(65536);
        g_SocketPool[index].m_pSocket = s;
        return index;
    }
    // A listening socket of the test's own, standing in for a foreign server.
    int Listener(int port) {
        const int fd = socket(AF_INET6, SOCK_STREAM, 0);
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_any;
        a.sin6_port = htons(static_cast<uint16_t>(port));
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
        EXPECT_EQ(listen(fd, 4), 0);
        m_fds.push_back(fd);
        return fd;
    }
    // Accepts the pending connection and reads the upgrade request.
    int AcceptUpgrade(int listener, std::string* request) {
        int fd = -1;
        for (int i = 0; i < 500 && fd < 0; ++i) {
            ProcessNetworking();
            // SOCK_NONBLOCK applies to the accepted descriptor. It lets the plain recv calls below
            // return at once, so the loop can keep stepping the client that is still sending.
            fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
            if (fd < 0) usleep(2000);
        }
        EXPECT_GE(fd, 0);
        m_fds.push_back(fd);
        *request = "";
        // The request may come in pieces and is sent only while the engine is stepped, so reading
        // goes on until the empty line that ends an HTTP header.
        for (int i = 0; i < 500 && request->find("\r\n\r\n") == std::string::npos; ++i) {
            ProcessNetworking();
            char buf[2048];
            const ssize_t n = recv(fd, buf, sizeof(buf), 0);
            if (n > 0) request->append(buf, static_cast<size_t>(n));
            usleep(2000);
        }
        return fd;
    }
    static zzSocket* Sock(int index) { return g_SocketPool[index].m_pSocket; }
    // Stop condition for StepUntil: at least n events of the given type, with any others that
    // arrived in the same batches left in the result.
    static auto CountType(int type, size_t n) {
        return [type, n](const std::vector<NetEvent>& all) {
            size_t c = 0;
            for (const NetEvent& e : all)
                if (e.N("type") == type) ++c;
            return c >= n;
        };
    }
    // Points into the vector passed in, so the pointer is valid only until that vector is assigned
    // again; the tests look events up anew after each StepUntil. Null when no event has the type.
    static const NetEvent* First(const std::vector<NetEvent>& all, int type) {
        for (const NetEvent& e : all)
            if (e.N("type") == type) return &e;
        return nullptr;
    }
    std::vector<int> m_fds;
};

TEST_F(WebSocketLoopback, EngineClientAndServerWithHandshakeExchangeFramedMessages) {
    ConsoleCaptureScope capture;
    const int port = FreePort();
    const int server = Server(port, false);
    const int client = Client();
    const std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/game";
    // The port argument is 0 because the URL carries the port. The call is synchronous, so it
    // steps the server itself and returns after both the upgrade and the engine's login.
    ASSERT_EQ(Sock(client)->ConnectWrap(url.c_str(), 0, true), 0) << ConsoleCapture::All();
    EXPECT_TRUE(ConsoleCapture::Has("WebSocket handshake completed, switching to WS protocol."));
    std::vector<NetEvent> events = StepUntil(CountType(1, 1));
    const NetEvent* connect = First(events, 1);
    ASSERT_NE(connect, nullptr);
    EXPECT_EQ(connect->N("id"), server);
    const int accepted = static_cast<int>(connect->N("socket"));

    // Client to server: one framed message as one binary WebSocket message.
    EXPECT_EQ(Sock(client)->SendWSPacket("ping!", 5, true, false), 5);
    // SendWSPacket returned 5, the payload alone, although an engine header and a WebSocket header
    // went out with it.
    events = StepUntil(CountType(3, 1));
    const NetEvent* data = First(events, 3);
    ASSERT_NE(data, nullptr);
    // Both headers are gone by the time the event is made.
    EXPECT_EQ(data->bytes, "ping!");
    EXPECT_EQ(data->N("id"), accepted);
    // 1 stands for a binary message and 2 for text, matching the last argument of SendWSPacket.
    EXPECT_EQ(data->N("message_type"), 1);

    // Server to client, sent as text.
    EXPECT_EQ(Sock(accepted)->SendWSPacket("pong", 4, true, true), 4);
    events = StepUntil(CountType(3, 1));
    data = First(events, 3);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->bytes, "pong");
    EXPECT_EQ(data->N("id"), client);
    EXPECT_EQ(data->N("message_type"), 2);
}

TEST_F(WebSocketLoopback, AsyncRawClientOpensAgainstARawServer) {
    const int port = FreePort();
    Server(port, true);
    const int client = Client();
    g_network_async_connect = true;
    // Set before connecting, so that the client expects no greeting: a raw server sends none, and
    // the open would otherwise wait for it.
    Sock(client)->m_raw = true;
    const std::string url = "127.0.0.1:" + std::to_string(port);
    ASSERT_EQ(Sock(client)->ConnectWrap(url.c_str(), 0, false), 0);
    // The client's open and the server's connect are reported independently and may come in
    // different passes, so the wait is for both.
    std::vector<NetEvent> events = StepUntil([](const std::vector<NetEvent>& all) {
        return First(all, 1) != nullptr && First(all, 4) != nullptr;
    });
    const NetEvent* opened = First(events, 4);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->N("succeeded"), 1);
    const NetEvent* connect = First(events, 1);
    ASSERT_NE(connect, nullptr);
    const int accepted = static_cast<int>(connect->N("socket"));

    // A text message in three fragments from the client reaches the server whole.
    const std::string fragments = Frame(0x01, "ab", true) + Frame(0x00, "cd", true) + Frame(0x80, "ef", true);
    // Write sends the bytes as they are, so the test does the framing and masking that
    // SendWSPacket would otherwise do.
    ASSERT_EQ(Sock(client)->Write(fragments.data(), static_cast<int>(fragments.size())),
              static_cast<int>(fragments.size()));
    events = StepUntil(CountType(3, 1));
    const NetEvent* data = First(events, 3);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->bytes, "abcdef");
    // Text, from the opcode of the first fragment; the two that follow carry opcode 0 and say
    // nothing about the kind.
    EXPECT_EQ(data->N("message_type"), 2);
    EXPECT_EQ(data->N("id"), accepted);
}

TEST_F(WebSocketLoopback, ClientSendsTheUpgradeRequestAndTakesFramesAfterThe101) {
    const int port = FreePort();
    const int listener = Listener(port);
    const int client = Client();
    Sock(client)->m_raw = true;
    // Five letters and the terminator. It must be in place before ConnectWrap, since the upgrade
    // request names it.
    Sock(client)->m_pWSProtocol = strcpy(new char[6], "proto");
    g_network_async_connect = true;
    const std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/p?q=1";
    ASSERT_EQ(Sock(client)->ConnectWrap(url.c_str(), 0, false), 0);
    std::string request;
    const int peer = AcceptUpgrade(listener, &request);
    // rfind with position 0 looks at the start only, so this is a prefix test; it fixes the order
    // of the headers as well as their text. It stops before the key, which is checked by itself.
    EXPECT_EQ(request.rfind("GET /p?q=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nUser-Agent: Velqor\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: ",
                            0),
              0u)
        << request;
    EXPECT_NE(request.find("\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: proto\r\n\r\n"),
              std::string::npos);
    // The name with its colon and space is 19 characters long. The key differs from run to run, so
    // only its length is checked: 16 bytes in base64 give 24 characters.
    const size_t keyAt = request.find("Sec-WebSocket-Key: ") + 19;
    EXPECT_EQ(request.find("\r\n", keyAt) - keyAt, 24u);

    // The 101 and a first frame arrive in one write; a ping follows.
    const std::string reply = std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n") +
                              Frame(0x81, "first", false) + Frame(0x89, "12345", false);
    // Whatever follows the empty line of the reply is already WebSocket data. If it were thrown
    // away with the header, "first" would never arrive.
    ASSERT_EQ(send(peer, reply.data(), reply.size(), 0), static_cast<ssize_t>(reply.size()));
    std::vector<NetEvent> events = StepUntil(CountType(3, 1));
    // The open is found in the same result as the data, since StepUntil keeps everything gathered
    // on the way.
    const NetEvent* opened = First(events, 4);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->N("succeeded"), 1);
    const NetEvent* data = First(events, 3);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->bytes, "first");
    EXPECT_EQ(data->N("message_type"), 2);

    // The pong comes back masked with the ping's payload.
    const std::string pong = ReadSome(peer, 11);
    // 2 header bytes, 4 of mask key and 5 of payload.
    ASSERT_EQ(pong.size(), 11u);
    // Unmasking works in place, so it needs a writable copy.
    std::vector<uint8_t> bytes(pong.begin(), pong.end());
    WSFrameHeader h;
    ASSERT_TRUE(DecodeWSFrameHeader(bytes.data(), bytes.size(), &h));
    EXPECT_EQ(h.opcode, 10);
    EXPECT_TRUE(h.fin);
    // Frames from a client are masked and those from a server are not, the reverse of the pong in
    // the server-side test.
    EXPECT_TRUE(h.masked);
    WSUnmask(bytes.data() + h.headerSize, 5, h.key);
    EXPECT_EQ(std::string(bytes.begin() + 6, bytes.end()), "12345");

    // A message the client sends is one masked frame.
    EXPECT_EQ(Sock(client)->SendWSPacket("out", 3, false, false), 3);
    // 2 + 4 + 3 bytes for "out". No engine header is in front, because the third argument of
    // SendWSPacket was false.
    const std::string out = ReadSome(peer, 9);
    ASSERT_EQ(out.size(), 9u);
    std::vector<uint8_t> ob(out.begin(), out.end());
    ASSERT_TRUE(DecodeWSFrameHeader(ob.data(), ob.size(), &h));
    // Binary, since the last argument was false.
    EXPECT_EQ(ob[0], 0x82);
    ASSERT_TRUE(h.masked);
    WSUnmask(ob.data() + h.headerSize, 3, h.key);
    EXPECT_EQ(std::string(ob.begin() + 6, ob.end()), "out");
}

TEST_F(WebSocketLoopback, RefusedUpgradePrintsStatusAndBodyAndFails) {
    ConsoleCaptureScope capture;
    const int port = FreePort();
    const int listener = Listener(port);
    const int client = Client();
    g_network_async_connect = true;
    const std::string url = "ws://127.0.0.1:" + std::to_string(port);
    ASSERT_EQ(Sock(client)->ConnectWrap(url.c_str(), 0, true), 0);
    std::string request;
    const int peer = AcceptUpgrade(listener, &request);
    // The blank before the colon is deliberate input: the length must still be understood for the
    // 9 bytes of body to be printed.
    const std::string reply = "HTTP/1.1 403 Forbidden\r\nContent-Length : 9\r\n\r\nforbidden";
    ASSERT_EQ(send(peer, reply.data(), reply.size(), 0), static_cast<ssize_t>(reply.size()));
    // The failure is reported through the same event type as a success, with "succeeded" 0.
    std::vector<NetEvent> events = StepUntil(CountType(4, 1));
    const NetEvent* opened = First(events, 4);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->N("succeeded"), 0);
    // Status line and body are each printed on their own, behind the socket's number.
    const std::string id = "Socket(" + std::to_string(client) + "): ";
    EXPECT_TRUE(ConsoleCapture::Has(id + "HTTP/1.1 403 Forbidden")) << ConsoleCapture::All();
    EXPECT_TRUE(ConsoleCapture::Has(id + "forbidden"));
}

TEST_F(WebSocketLoopback, ServerDropsBadUpgradeRequests) {
    ConsoleCaptureScope capture;
    const int port = FreePort();
    const int server = Server(port, true);
    // Each request lacks or spoils one thing and expects the matching reason. The first has no
    // closing empty line and is still judged, for its missing key. The last is given an explicit
    // length and is refused from its first bytes alone.
    struct Case {
        std::string request;
        const char* reason;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n", "'Sec-WebSocket-Key' was not sent"},
        {"GET / HTTP/1.1\r\nSec-WebSocket-Key: k\r\nUpgrade: websocket\r\n\r\n", "'Connection' was not sent"},
        {"GET / HTTP/1.1\r\nSec-WebSocket-Key: k\r\nConnection: keep-alive\r\n\r\n",
         "'Connection' does not contain 'Upgrade'"},
        {"GET / HTTP/1.1\r\nSec-WebSocket-Key: k\r\nConnection: Upgrade\r\nUpgrade: h2c\r\n\r\n",
         "'Upgrade' is not 'websocket'"},
        {std::string("PUT\x01", 4), "first packet isn't a HTTP request"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        ConsoleCapture::Clear();
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        m_fds.push_back(fd);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
        ASSERT_EQ(send(fd, c.request.data(), c.request.size(), 0), static_cast<ssize_t>(c.request.size()));
        // A refused upgrade queues no event, so the console line is what ends the wait.
        std::vector<NetEvent> events = StepUntil(
            [](const std::vector<NetEvent>&) { return ConsoleCapture::Has("WS handshake failed"); });
        EXPECT_TRUE(ConsoleCapture::Has(std::string("WS handshake failed (") + c.reason + ")."))
            << ConsoleCapture::All();
        EXPECT_TRUE(events.empty());
        // Each refused peer must give its place back; the server takes 4 clients and there are
        // five cases.
        EXPECT_EQ(g_SocketPool[server].m_pServer->m_clientCount, 0);
    }
    // Still there after the loop, because the console is cleared at the start of a case. Letters
    // are shown as they are and the unprintable byte as two hex digits.
    EXPECT_TRUE(ConsoleCapture::Has("Request data: P U T 01"));
}

TEST_F(WebSocketLoopback, ServerAnswersTheUpgradeWithTheAcceptValue) {
    const int port = FreePort();
    Server(port, true);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    m_fds.push_back(fd);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    // The example key and accept value of the protocol's own description.
    const std::string request =
        "GET /chat HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    ASSERT_EQ(send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    const std::string expected =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
    // The accept value follows from the key alone, so a fixed key allows comparing the whole reply
    // byte for byte. The request lists "keep-alive, Upgrade", which shows that Upgrade is looked
    // for within the Connection header.
    EXPECT_EQ(ReadSome(fd, expected.size()), expected);
}

// ---- TLS ----

// A self-signed certificate for one host name, its key, and a trust file holding it.
struct TestCertificate {
    // Key and certificate are owned here and freed by the destructor, which also deletes the trust
    // file. The tests therefore pass the object by reference or pointer and keep it alive while a
    // server uses it.
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    std::string trustFile;
    explicit TestCertificate(const char* host) {
        key = EVP_EC_gen("P-256");
        cert = X509_new();
        // The stored number is one less than the version: 2 means version 3, the one that allows
        // extensions.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        // Valid from a minute ago to an hour ahead, so a small clock difference does no harm.
        X509_gmtime_adj(X509_getm_notBefore(cert), -60);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(host), -1, -1, 0);
        // Issuer and subject are the same name, which makes the certificate its own root; trusting
        // this one file is enough.
        X509_set_issuer_name(cert, name);
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
        // The host name is matched against this entry, "DNS:localhost" for the host "localhost".
        const std::string san = std::string("DNS:") + host;
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, san.c_str());
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
        // Signing comes last, because the signature covers everything set above and any later
        // change would break it.
        X509_sign(cert, key, EVP_sha256());
        char path[] = "/tmp/vq_trustXXXXXX";
        // mkstemp only reserves a unique name here; the file is then opened again by that name to
        // write the PEM text.
        const int fd = mkstemp(path);
        close(fd);
        trustFile = path;
        FILE* f = fopen(path, "w");
        PEM_write_X509(f, cert);
        fclose(f);
    }
    ~TestCertificate() {
        X509_free(cert);
        EVP_PKEY_free(key);
        unlink(trustFile.c_str());
    }
};

// A TLS client stream on one end of a socket pair and a TLS server on the other.
class TlsStream : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, m_pair), 0);
        // Both ends run in one thread, so the server's SSL calls must return when there is nothing
        // to read instead of waiting for the client.
        fcntl(m_pair[1], F_SETFL, O_NONBLOCK);
        m_socket = std::make_unique<zzSocket>(m_pair[0], eSocketType_wss, 1024, false);
        // Appears in the expected console lines as "Socket(3)".
        m_socket->m_id = 3;
    }
    void TearDown() override {
        if (m_server != nullptr) SSL_free(m_server);
        if (m_serverContext != nullptr) SSL_CTX_free(m_serverContext);
        // Reset to null because one test runs TearDown and SetUp by hand between its cases;
        // otherwise the next TearDown would free them again, and Handshake would step a server
        // that is gone.
        m_server = nullptr;
        m_serverContext = nullptr;
        // Streams hold this socket's bare pointer, so each test lets them go out of scope before
        // this runs.
        m_socket.reset();
        close(m_pair[1]);
        // The variable belongs to the whole process, and a trust file from one case must not count
        // in the next.
        unsetenv("SSL_CERT_FILE");
        g_network_connect_timeout = 50000;
    }
    // Optional: a test that skips it has a peer that stays silent, since Handshake steps the
    // server only when there is one. SSL_set_fd leaves the descriptor with the fixture, which
    // closes it itself.
    void Serve(const TestCertificate& c) {
        m_serverContext = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(m_serverContext, c.cert);
        SSL_CTX_use_PrivateKey(m_serverContext, c.key);
        m_server = SSL_new(m_serverContext);
        SSL_set_fd(m_server, m_pair[1]);
    }
    // Steps both ends until the client's handshake ends.
    int Handshake(RawWebSocketClientSSLStream& stream) {
        // ProcessConnection gives 0 while the handshake goes on, 1 when it is done and 2 when it
        // has failed. The client goes first, as it sends the opening message. The server is
        // stepped before the result is returned, so it can also take in the client's last message.
        // After 2000 rounds of half a millisecond the result is 0, which none of the tests accept.
        for (int i = 0; i < 2000; ++i) {
            const int r = stream.ProcessConnection();
            if (m_server != nullptr) SSL_accept(m_server);
            if (r != 0) return r;
            usleep(500);
        }
        return 0;
    }
    int m_pair[2] = {-1, -1};
    std::unique_ptr<zzSocket> m_socket;
    SSL_CTX* m_serverContext = nullptr;
    SSL* m_server = nullptr;
};

TEST_F(TlsStream, TrustedServerExchangesBytes) {
    TestCertificate cert("localhost");
    // Set before the stream is built: OpenSSL looks at this variable when it loads its default
    // trust store.
    setenv("SSL_CERT_FILE", cert.trustFile.c_str(), 1);
    Serve(cert);
    RawWebSocketClientSSLStream stream(m_socket.get(), "localhost");
    ASSERT_EQ(Handshake(stream), 1);
    ASSERT_EQ(stream.Write("hello", 5), 5);
    char buf[16] = {};
    int got = -1;
    // SSL_read gives zero or less until a whole record is there, so it is tried again until the
    // text arrives.
    for (int i = 0; i < 200 && got <= 0; ++i) {
        got = SSL_read(m_server, buf, sizeof(buf));
        usleep(500);
    }
    EXPECT_EQ(std::string(buf, static_cast<size_t>(std::max(got, 0))), "hello");
    ASSERT_EQ(SSL_write(m_server, "back", 4), 4);
    bool waiting = false;
    // The first records from the server may be part of the protocol and not data, so one poll may
    // not be enough.
    for (int i = 0; i < 200 && !waiting; ++i) waiting = stream.ReadWaiting();
    ASSERT_TRUE(waiting);
    got = stream.Read(buf, sizeof(buf));
    EXPECT_EQ(std::string(buf, static_cast<size_t>(std::max(got, 0))), "back");
}

TEST_F(TlsStream, RejectedChainsAndExpiredHandshakeFail) {
    ConsoleCaptureScope capture;
    // Both name the same host but have different keys. Trusting `other` while the server presents
    // `cert` shows that a matching name does not make up for a missing root.
    TestCertificate cert("localhost");
    TestCertificate other("localhost");
    struct Case {
        const char* name;
        // What goes into the trust file; the server presents `cert` in both cases. `host` is the
        // name the client insists on, so the second case has a trusted chain and fails on the name
        // alone.
        const TestCertificate* trusted;
        const char* host;
        const char* console;
    } cases[] = {
        {"untrusted root", &other, "localhost", "verifySSLCertificateChainApple: Certificate not trusted"},
        {"other host", &cert, "other.example", "verifySSLCertificateChainApple: Certificate trusted, but ID check failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleCapture::Clear();
        TearDown();
        SetUp();
        setenv("SSL_CERT_FILE", c.trusted->trustFile.c_str(), 1);
        Serve(cert);
        RawWebSocketClientSSLStream stream(m_socket.get(), c.host);
        EXPECT_EQ(Handshake(stream), 2);
        EXPECT_TRUE(ConsoleCapture::Has(c.console)) << ConsoleCapture::All();
        EXPECT_TRUE(ConsoleCapture::Has("Socket(3): SSL handshake failed."));
    }
    // A peer that never answers: the handshake expires.
    ConsoleCapture::Clear();
    TearDown();
    SetUp();
    // Comes after TearDown, which would set it back to 50000. No server is started this time, and
    // the limit must run out well within the second or so that Handshake keeps trying.
    g_network_connect_timeout = 20;
    RawWebSocketClientSSLStream stream(m_socket.get(), "localhost");
    EXPECT_EQ(Handshake(stream), 2);
    EXPECT_TRUE(ConsoleCapture::Has("Socket(3): SSL handshake expired"));
}

TEST_F(TlsStream, StreamsShareOneContextUntilTheLastGoes) {
    TestCertificate cert("localhost");
    setenv("SSL_CERT_FILE", cert.trustFile.c_str(), 1);
    Serve(cert);
    // Both sit on the same socket, which is enough for counting; only the second one ever does a
    // handshake.
    auto first = std::make_unique<RawWebSocketClientSSLStream>(m_socket.get(), "localhost");
    auto second = std::make_unique<RawWebSocketClientSSLStream>(m_socket.get(), "localhost");
    EXPECT_EQ(RawWebSocketClientSSLStream::LiveStreams(), 2);
    first.reset();
    EXPECT_EQ(RawWebSocketClientSSLStream::LiveStreams(), 1);
    EXPECT_EQ(Handshake(*second), 1);  // the shared context outlived the first stream
    second.reset();
    // Back to zero, so the next stream starts without a context left from this test and can pick
    // up another trust file.
    EXPECT_EQ(RawWebSocketClientSSLStream::LiveStreams(), 0);
}

TEST_F(WebSocketLoopback, SecureSocketWhosePeerSpeaksNoTlsFailsToOpen) {
    ConsoleCaptureScope capture;
    const int port = FreePort();
    const int listener = Listener(port);
    const int client = Client(eSocketType_wss);
    g_network_async_connect = true;
    const std::string url = "127.0.0.1:" + std::to_string(port);
    ASSERT_EQ(Sock(client)->ConnectWrap(url.c_str(), 0, false), 0);
    std::string request;
    // The peer answers the client hello with bytes that are no TLS record.
    int fd = -1;
    // AcceptUpgrade is no use here: it waits for the empty line of an HTTP request, while a secure
    // client opens with a TLS hello.
    for (int i = 0; i < 500 && fd < 0; ++i) {
        ProcessNetworking();
        fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
        if (fd < 0) usleep(2000);
    }
    ASSERT_GE(fd, 0);
    m_fds.push_back(fd);
    // One byte is enough to know that the client has started its handshake, so the answer below
    // meets it in the middle of one.
    ReadSome(fd, 1);
    ASSERT_EQ(send(fd, "HTTP/1.1 400 Bad\r\n\r\n", 20, 0), 20);
    std::vector<NetEvent> events = StepUntil(CountType(4, 1));
    const NetEvent* opened = First(events, 4);
    ASSERT_NE(opened, nullptr);
    // The failed handshake must surface as an ordinary failed open, so a script sees the same
    // event as for a refused connection.
    EXPECT_EQ(opened->N("succeeded"), 0);
    EXPECT_TRUE(ConsoleCapture::Has("SSL handshake failed")) << ConsoleCapture::All();
}

}  // namespace
