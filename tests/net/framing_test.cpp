// The engine framing as a stream or datagram socket unpacks it: messages split
// across any read boundaries, oversized messages skipped, malformed data, raw
// sockets and the login answer of a server's client.
#include "console_capture.h"
#include "net/zz_socket.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string U32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    return s;
}
std::string Framed(const std::string& payload) {
    return U32(0xDEADC0DEu) + U32(12) + U32(static_cast<uint32_t>(payload.size())) + payload;
}

// Feeds the chunks in order, as separate reads, and gathers every delivered message.
std::vector<std::string> Feed(zzSocket& s, const std::vector<std::string>& chunks) {
    std::vector<std::string> out;
    for (const std::string& chunk : chunks) {
        std::vector<uint8_t> bytes(chunk.begin(), chunk.end());
        uint8_t* pos = bytes.data();
        uint8_t* end = pos + bytes.size();
        uint8_t* msg = nullptr;
        int len = 0;
        while (s.UnpackVQS(&pos, &end, &msg, &len)) out.emplace_back(reinterpret_cast<char*>(msg), static_cast<size_t>(len));
    }
    return out;
}

// The stream cut at every position (two reads) and into single bytes.
TEST(Framing, StreamMessageSplitAnywhereIsDeliveredOnceWhole) {
    const std::string wire = Framed("hello") + Framed("") + Framed("world!");
    const std::vector<std::string> expected = {"hello", "", "world!"};
    for (size_t cut = 0; cut <= wire.size(); ++cut) {
        zzSocket s(eSocketType_tcp, 1000);
        EXPECT_EQ(Feed(s, {wire.substr(0, cut), wire.substr(cut)}), expected) << "cut at " << cut;
    }
    zzSocket s(eSocketType_tcp, 1000);
    std::vector<std::string> bytes;
    for (char c : wire) bytes.emplace_back(1, c);
    EXPECT_EQ(Feed(s, bytes), expected);
}

TEST(Framing, OversizedMessageIsSkippedWholeAndTheNextDelivered) {
    ConsoleCaptureScope capture;
    const std::string big(100, 'x');
    const std::string wire = Framed(big) + Framed("next");
    // Complete in one read, and split inside the oversized payload.
    for (size_t cut : {wire.size(), size_t{40}, size_t{5}}) {
        ConsoleCapture::Clear();
        zzSocket s(eSocketType_tcp, 50);
        s.m_id = 7;
        std::vector<std::string> chunks = {wire.substr(0, cut)};
        if (cut < wire.size()) chunks.push_back(wire.substr(cut));
        EXPECT_EQ(Feed(s, chunks), std::vector<std::string>{"next"}) << "cut at " << cut;
        EXPECT_TRUE(ConsoleCapture::Has("WARNING: Discarding 100 byte message on socket 7")) << ConsoleCapture::All();
    }
}

TEST(Framing, MalformedAndNegativeLengthsOnAStreamAreDropped) {
    ConsoleCaptureScope capture;
    const std::string badMagic = U32(0x12345678) + U32(12) + U32(3) + "abc";
    const std::string negative = U32(0xDEADC0DEu) + U32(12) + U32(0xFFFFFFFFu) + "abc";
    for (const std::string& bad : {badMagic, negative}) {
        ConsoleCapture::Clear();
        zzSocket s(eSocketType_tcp, 1000);
        EXPECT_TRUE(Feed(s, {bad + Framed("lost")}).empty());
        EXPECT_TRUE(ConsoleCapture::Has("Discarding malformed data"));
        // The connection stays usable: the next read starts clean.
        EXPECT_EQ(Feed(s, {Framed("ok")}), std::vector<std::string>{"ok"});
    }
}

TEST(Framing, DebugHeaderIsDeliveredWithItsHeaderAndAShortTotalIsMalformed) {
    const std::string packet = U32(0xBE11C0DEu) + U32(44) + U32(48) + std::string(32, 'h') + "data";
    zzSocket s(eSocketType_tcp, 1000);
    EXPECT_EQ(Feed(s, {packet.substr(0, 20), packet.substr(20)}), std::vector<std::string>{packet});
    // A stated total below the header size would never advance.
    ConsoleCaptureScope capture;
    const std::string shortTotal = U32(0xBE11C0DEu) + U32(44) + U32(0) + std::string(32, 'h');
    EXPECT_TRUE(Feed(s, {shortTotal}).empty());
    EXPECT_TRUE(ConsoleCapture::Has("Discarding malformed data"));
}

TEST(Framing, DatagramsWithoutHeaderOrIncompleteArriveAsTheyAre) {
    struct Case {
        const char* what;
        std::string datagram;
        std::vector<std::string> expected;
    };
    const std::string truncated = Framed("abcdef").substr(0, 15);
    const Case cases[] = {
        {"plain text", "no header here", {"no header here"}},
        {"short", "abc", {"abc"}},
        {"framed", Framed("payload"), {"payload"}},
        {"two framed", Framed("a") + Framed("b"), {"a", "b"}},
        {"incomplete", truncated, {truncated}},
    };
    for (const Case& c : cases) {
        zzSocket s(eSocketType_udp, 1000);
        EXPECT_EQ(Feed(s, {c.datagram}), c.expected) << c.what;
    }
    // An oversized framed datagram is dropped, and its missing part is not
    // taken from the next datagram.
    ConsoleCaptureScope capture;
    zzSocket s(eSocketType_udp, 10);
    const std::string big = Framed(std::string(40, 'x')).substr(0, 30);
    EXPECT_EQ(Feed(s, {big, Framed("next")}), std::vector<std::string>{"next"});
}

TEST(Framing, RawStreamDeliversEachReadAndLoginAnswerIsSixteenBytes) {
    zzSocket raw(eSocketType_tcp, 1000);
    raw.m_raw = true;
    EXPECT_EQ(Feed(raw, {"abc", Framed("x")}), (std::vector<std::string>{"abc", Framed("x")}));

    // A server's client awaiting its login answer: 16 bytes, then framing.
    zzSocket client(eSocketType_tcp, 1000);
    client.m_pServer = reinterpret_cast<zzServer*>(&client);  // only compared with null here
    client.m_state = 1;
    const std::string answer(16, 'L');
    EXPECT_EQ(Feed(client, {answer.substr(0, 10)}), std::vector<std::string>{});
    std::vector<std::string> got = Feed(client, {answer.substr(10)});
    EXPECT_EQ(got, std::vector<std::string>{answer});
    client.m_state = 2;
    client.m_pServer = nullptr;
    EXPECT_EQ(Feed(client, {Framed("after")}), std::vector<std::string>{"after"});
}

}  // namespace
