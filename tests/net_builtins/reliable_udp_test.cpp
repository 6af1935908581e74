// Reliable UDP: the datagram header and the receive filter against a recording
// sender, then whole exchanges between two loopback sockets stepped through
// ProcessNetworking, with loss and copies made by a sender that wraps the real one.
#include "console_capture.h"
#include "core/digests.h"
#include "io_builtins/builtin_calls.h"
#include "net/net_events.h"
#include "net/networking.h"
#include "net/reliable_udp.h"
#include "net/socket_table.h"
#include "net/zz_socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <time.h>

namespace {

uint32_t U32(const std::string& s, size_t at) {
    return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 | static_cast<uint8_t>(s[at + 2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}
void PutU32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}
// A datagram as a peer sends it: CRC, type, then the words and bytes given.
std::string Datagram(uint32_t type, const std::vector<uint32_t>& words, const std::string& tail = "") {
    std::string body;
    PutU32(body, type);
    for (uint32_t w : words) PutU32(body, w);
    body += tail;
    std::string out;
    PutU32(out, CalcCRC(body.data(), static_cast<int32_t>(body.size())));
    return out + body;
}

struct Sent {
    int socket;
    std::string host;
    int port;
    std::string bytes;
};
std::vector<Sent> g_sent;
int g_sendAnswer = 0;  // 0: the datagram's size
int RecordSend(int socket, const char* host, int port, int buffer, int size) {
    IBuffer* b = GetIBuffer(buffer);
    g_sent.push_back({socket, host, port, std::string(reinterpret_cast<char*>(b->m_pData), static_cast<size_t>(size))});
    return g_sendAnswer != 0 ? g_sendAnswer : size;
}

int ResendCount() {
    int n = 0;
    for (SRelyPacket* p = g_reliableHead; p != nullptr; p = p->m_pNext) ++n;
    return n;
}
bool Waiting(int id) {
    for (SRelyPacket* p = g_reliableHead; p != nullptr; p = p->m_pNext)
        if (p->m_id == id) return true;
    return false;
}

void SleepMs(int ms) {
    struct timespec ts {0, ms * 1000000L};
    nanosleep(&ts, nullptr);
}

class ReliableUdp : public BuiltinTest {
protected:
    void SetUp() override {
        BuiltinTest::SetUp();
        if (Code_Function_Find_BuiltIn("network_create_socket") < 0) InitNetworkingFunctions();
        InitSocketTable();
        TakeNetEvents();
        RelyReset();
        m_realSend = g_pfnRelySendRaw;
        g_sent.clear();
        g_sendAnswer = 0;
    }
    void TearDown() override {
        g_pfnRelySendRaw = m_realSend;
        g_rely_resend_time = 3.0f;
        g_ack_send_time = 1.0f;
        RelyReset();
        QuitNetworkingFunctions();
        TakeNetEvents();
        BuiltinTest::TearDown();
    }
    // Runs a datagram through the filter as received by socket 3 from 10.0.0.9:7000.
    std::string Filter(const std::string& d, bool* passed = nullptr) {
        std::string copy = d;
        int length = -1;
        uint8_t* p = RelyFilterIncomingPacket(3, reinterpret_cast<uint8_t*>(copy.data()), static_cast<int>(copy.size()),
                                              "10.0.0.9", 7000, &length);
        if (passed != nullptr) *passed = p != nullptr;
        return p == nullptr ? std::string() : std::string(reinterpret_cast<char*>(p), static_cast<size_t>(length));
    }
    int Buffer(const std::string& bytes) {
        const int b = CreateBuffer(static_cast<int>(bytes.size()), eBuffer_Format_Fixed, 1);
        memcpy(GetIBuffer(b)->m_pData, bytes.data(), bytes.size());
        return b;
    }
    int (*m_realSend)(int, const char*, int, int, int) = nullptr;
};

TEST_F(ReliableUdp, SendWritesHeaderAndKeepsPacketUntilAcknowledged) {
    g_pfnRelySendRaw = RecordSend;
    EXPECT_EQ(RelySendReliable(2, "127.0.0.1", 6510, Buffer("hello"), 5), 5);
    EXPECT_EQ(RelySendReliable(2, "127.0.0.1", 6510, Buffer("xy"), 2), 2);
    ASSERT_EQ(g_sent.size(), 2u);
    const std::string& d = g_sent[0].bytes;
    ASSERT_EQ(d.size(), 17u);
    EXPECT_EQ(U32(d, 0), CalcCRC(d.data() + 4, 13));
    EXPECT_EQ(U32(d, 4), 1u);
    EXPECT_EQ(U32(d, 8), 1u);
    EXPECT_EQ(d.substr(12), "hello");
    EXPECT_EQ(U32(g_sent[1].bytes, 8), 2u);
    EXPECT_EQ(g_sent[0].socket, 2);
    EXPECT_EQ(g_sent[0].host, "127.0.0.1");
    EXPECT_EQ(g_sent[0].port, 6510);
    EXPECT_EQ(ResendCount(), 2);
    // A script cannot delete a datagram that waits to be resent (its index
    // would be freed again, whoever held it by then).
    Errors().clear();
    RValue ref{};
    ref.v64 = MakeRef(REFID_BUFFER, g_reliableHead->m_buffer);
    ref.kind = VALUE_REF;
    Call("buffer_delete", {Arg(ref)});
    EXPECT_EQ(LastError(), "Cannot delete buffer, it's in use by 1 others");
    EXPECT_NE(GetIBuffer(g_reliableHead->m_buffer), nullptr);

    // An acknowledgement listing id 1 twice removes that entry only; it is
    // consumed and itself waits to be acknowledged.
    bool passed = true;
    Filter(Datagram(2, {900, 1, 1}), &passed);
    EXPECT_FALSE(passed);
    EXPECT_FALSE(Waiting(1));
    EXPECT_TRUE(Waiting(2));
    // The same acknowledgement again is a copy: dropped, nothing removed.
    ConsoleCaptureScope capture;
    Filter(Datagram(2, {900, 2}));
    EXPECT_TRUE(Waiting(2));
    EXPECT_TRUE(ConsoleCapture::Has("Already received packet 900 from 10.0.0.9:7000"));

    // A send that answers less than 13 bytes reports -4; the packet still waits.
    g_sendAnswer = 12;
    EXPECT_EQ(RelySendReliable(2, "127.0.0.1", 6510, Buffer("z"), 1), -4);
    EXPECT_TRUE(Waiting(3));
}

TEST_F(ReliableUdp, FilterDropsBadDatagramsAndPassesPayloads) {
    g_pfnRelySendRaw = RecordSend;
    ConsoleCaptureScope capture;
    std::string flipped = Datagram(1, {5}, "data");
    flipped[9] ^= 0x20;
    std::string wideType = Datagram(0x101, {6}, "abc");  // type is read from its first byte: 1
    struct Case {
        const char* what;
        std::string datagram;
        bool passes;
        std::string payload;
        const char* line;
    } cases[] = {
        {"plain", Datagram(0, {}, "plain!"), true, "plain!", nullptr},
        {"reliable", Datagram(1, {5}, "data"), true, "data", nullptr},
        {"copy", Datagram(1, {5}, "data"), false, "", "Already received packet 5 from 10.0.0.9:7000"},
        {"wide type word", wideType, true, "abc", nullptr},
        {"flipped byte", flipped, false, "", "RELY: crc on incoming packet from 10.0.0.9:7000 does not match, discarding!"},
        {"unknown type", Datagram(7, {1}), false, "", "RELY: malformed packet from 10.0.0.9:7000 (unknown type).  discarding!"},
        {"shorter than 8", std::string("\x01\x02\x03", 3), false, "", "RELY: short packet from 10.0.0.9:7000"},
        {"reliable without id", Datagram(1, {}, "ab"), false, "", "RELY: short packet from 10.0.0.9:7000"},
        {"acknowledgement without ids", Datagram(2, {77}), false, "", nullptr},
    };
    for (const Case& c : cases) {
        ConsoleCapture::Clear();
        bool passed = !c.passes;
        const std::string payload = Filter(c.datagram, &passed);
        EXPECT_EQ(passed, c.passes) << c.what;
        EXPECT_EQ(payload, c.payload) << c.what;
        if (c.line != nullptr) {
            EXPECT_TRUE(ConsoleCapture::Has(c.line)) << c.what;
        }
    }
    // The same id from another port, or to another local socket, is another peer.
    int length = 0;
    std::string d = Datagram(1, {5}, "x");
    EXPECT_NE(RelyFilterIncomingPacket(3, reinterpret_cast<uint8_t*>(d.data()), static_cast<int>(d.size()), "10.0.0.9",
                                       7001, &length),
              nullptr);
    EXPECT_NE(RelyFilterIncomingPacket(4, reinterpret_cast<uint8_t*>(d.data()), static_cast<int>(d.size()), "10.0.0.9",
                                       7000, &length),
              nullptr);
    EXPECT_TRUE(g_sent.empty());
}

TEST_F(ReliableUdp, ThreeHundredPacketsAreAllAcknowledged) {
    g_pfnRelySendRaw = RecordSend;
    for (uint32_t id = 1; id <= 300; ++id) Filter(Datagram(1, {id}, "p"));
    // The 254th waiting id acknowledges at once.
    ASSERT_EQ(g_sent.size(), 1u);
    const std::string& first = g_sent[0].bytes;
    EXPECT_EQ(U32(first, 4), 2u);
    ASSERT_EQ(first.size(), 12u + 254 * 4);
    for (uint32_t i = 0; i < 254; ++i) ASSERT_EQ(U32(first, 12 + i * 4), i + 1);
    EXPECT_EQ(g_sent[0].host, "10.0.0.9");
    EXPECT_EQ(g_sent[0].port, 7000);
    EXPECT_EQ(g_sent[0].socket, 3);
    // The rest wait for the acknowledgement time, then leave in ring order.
    RelyTick();
    EXPECT_EQ(g_sent.size(), 1u);
    g_ack_send_time = 0.005f;
    SleepMs(10);
    RelyTick();
    ASSERT_EQ(g_sent.size(), 2u);
    const std::string& rest = g_sent[1].bytes;
    ASSERT_EQ(rest.size(), 12u + 46 * 4);
    for (uint32_t i = 0; i < 46; ++i) ASSERT_EQ(U32(rest, 12 + i * 4), 255 + i);
    // Nothing more is waiting: the next due tick sends no acknowledgement.
    SleepMs(10);
    RelyTick();
    EXPECT_EQ(g_sent.size(), 2u);
    // Ids older than the ring's memory of 255 count as new again; recent ones do not.
    bool passed = false;
    Filter(Datagram(1, {300}, "p"), &passed);
    EXPECT_FALSE(passed);
    Filter(Datagram(1, {1}, "p"), &passed);
    EXPECT_TRUE(passed);
}

TEST_F(ReliableUdp, ResendsOldestOncePerStepAndDropsOnFailure) {
    g_pfnRelySendRaw = RecordSend;
    RelySendReliable(1, "127.0.0.1", 9, Buffer("a"), 1);
    RelySendReliable(1, "127.0.0.1", 9, Buffer("b"), 1);
    g_sent.clear();
    RelyTick();
    EXPECT_TRUE(g_sent.empty());  // not due yet
    g_rely_resend_time = 0.005f;
    SleepMs(10);
    RelyTick();
    ASSERT_EQ(g_sent.size(), 1u);  // both are due, one leaves per step
    EXPECT_EQ(U32(g_sent[0].bytes, 8), 1u);
    EXPECT_EQ(g_reliableTail->m_id, 1);
    RelyTick();
    ASSERT_EQ(g_sent.size(), 2u);
    EXPECT_EQ(U32(g_sent[1].bytes, 8), 2u);
    // A failing resend drops the entry and goes on with the next one.
    SleepMs(10);
    g_sendAnswer = -1;
    RelyTick();
    EXPECT_EQ(ResendCount(), 0);
}

// Two reliable sockets on loopback, stepped like the game does.
class ReliableLoopback : public ReliableUdp {
protected:
    void SetUp() override {
        ReliableUdp::SetUp();
        m_a = Num(Call("network_create_socket_ext", {1, 0}));
        m_b = Num(Call("network_create_socket", {1}));
        ASSERT_GE(m_a, 0);
        ASSERT_GE(m_b, 0);
        m_portA = PortOf(m_a);
        m_portB = PortOf(m_b);
        EXPECT_EQ(Num(Call("network_set_config", {2, m_a})), 0);
        EXPECT_EQ(Num(Call("network_set_config", {2, m_b})), 0);
        g_rely_resend_time = 0.02f;
        g_ack_send_time = 0.01f;
    }
    static int PortOf(double socket) {
        sockaddr_in6 bound{};
        socklen_t len = sizeof(bound);
        getsockname(g_SocketPool[static_cast<int>(socket)].m_pSocket->m_fd, reinterpret_cast<sockaddr*>(&bound), &len);
        return ntohs(bound.sin6_port);
    }
    Arg Payload(const std::string& bytes) {
        Arg b = Call("buffer_create", {static_cast<double>(bytes.size()), 0, 1});
        memcpy(GetIBuffer(static_cast<int>(Num(b)))->m_pData, bytes.data(), bytes.size());
        return b;
    }
    // Steps for a while and collects the data events.
    std::vector<NetEvent> StepFor(int ms) {
        std::vector<NetEvent> all;
        for (int i = 0; i < ms / 2; ++i) {
            ProcessNetworking();
            for (NetEvent& e : TakeNetEvents()) all.push_back(std::move(e));
            SleepMs(2);
        }
        return all;
    }
    double m_a = -1, m_b = -1;
    int m_portA = 0, m_portB = 0;
};

int (*g_wrapped)(int, const char*, int, int, int) = nullptr;
int g_dropFirst = 0;    // datagrams of type 1 not sent
int g_duplicate = 0;    // datagrams of type 1 sent twice
int g_ackSends = 0;
int LossySend(int socket, const char* host, int port, int buffer, int size) {
    const uint8_t type = GetIBuffer(buffer)->m_pData[4];
    if (type == 2) ++g_ackSends;
    if (type == 1 && g_dropFirst > 0) {
        --g_dropFirst;
        return size;  // lost on the way
    }
    if (type == 1 && g_duplicate > 0) {
        --g_duplicate;
        g_wrapped(socket, host, port, buffer, size);
    }
    return g_wrapped(socket, host, port, buffer, size);
}

TEST_F(ReliableLoopback, DeliversOnceAndEmptiesResendList) {
    EXPECT_EQ(Num(Call("network_send_udp", {m_b, "127.0.0.1", m_portA, Payload("hello"), 5})), 5);
    std::vector<NetEvent> events = StepFor(200);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].bytes, "hello");
    EXPECT_EQ(events[0].N("id"), m_a);
    // The data packet was acknowledged; the peers keep acknowledging each
    // other's acknowledgements, so the list holds at most those.
    EXPECT_FALSE(Waiting(1));
    for (SRelyPacket* p = g_reliableHead; p != nullptr; p = p->m_pNext)
        EXPECT_EQ(GetIBuffer(p->m_buffer)->m_pData[4], 2) << p->m_id;
    // Switching it off again sends plain framed datagrams.
    Call("network_set_config", {3, m_b});
    EXPECT_EQ(Num(Call("network_send_udp", {m_b, "127.0.0.1", m_portA, Payload("hi"), 2})), 14);
}

TEST_F(ReliableLoopback, LostPacketIsResentAndCopiesAreDropped) {
    g_wrapped = m_realSend;
    g_pfnRelySendRaw = LossySend;
    g_dropFirst = 1;
    g_duplicate = 1;
    g_ackSends = 0;
    ConsoleCaptureScope capture;
    Call("network_send_udp", {m_b, "127.0.0.1", m_portA, Payload("one"), 3});  // lost
    Call("network_send_udp", {m_b, "127.0.0.1", m_portA, Payload("two"), 3});  // arrives twice
    std::vector<NetEvent> events = StepFor(300);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].bytes, "two");
    EXPECT_EQ(events[1].bytes, "one");
    EXPECT_TRUE(ConsoleCapture::Has("Already received packet 2 from"));
    EXPECT_FALSE(Waiting(1));
    EXPECT_FALSE(Waiting(2));
    // The peers keep acknowledging each other's acknowledgements.
    EXPECT_GE(g_ackSends, 3);
}

}  // namespace
