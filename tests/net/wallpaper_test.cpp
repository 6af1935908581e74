// The wallpaper companion connection against a companion of the test's own on
// loopback: the ping, length-prefixed messages split or joined across reads,
// malformed packets, and retries while nobody listens.
#include "console_capture.h"
#include "core/error.h"
#include "core/support.h"
#include "net/socket_table.h"
#include "net/wallpaper_connection.h"
#include "net/zz_socket.h"
#include "platform/device.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

namespace {

std::vector<std::string>& Raised() {
    static std::vector<std::string> errors;
    return errors;
}

class Companion : public ::testing::Test {
protected:
    void SetUp() override {
        Raised().clear();
        m_saved = SetErrorReporter([](const char* m) { Raised().emplace_back(m); });
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
        ASSERT_EQ(listen(m_listen, 2), 0);
        socklen_t len = sizeof(a);
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_manager.m_port = ntohs(a.sin_port);
        // The clock counts from process start: make the first call an attempt.
        m_manager.m_lastAttempt = Timing_Time() - m_manager.m_interval;
    }
    void TearDown() override {
        if (m_peer >= 0) close(m_peer);
        close(m_listen);
        SetErrorReporter(m_saved);
    }
    void Connect() {
        m_manager.Process();
        ASSERT_NE(m_manager.m_pSocket, nullptr);
        m_peer = accept(m_listen, nullptr, nullptr);
        ASSERT_GE(m_peer, 0);
    }
    void SendToManager(const std::string& bytes) {
        ASSERT_EQ(send(m_peer, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        usleep(20000);
    }
    static std::string Message(const std::string& text) {
        std::string m(4, '\0');
        for (int i = 0; i < 4; ++i) m[static_cast<size_t>(i)] = static_cast<char>(text.size() >> (8 * i));
        return m + text;
    }

    Wallpaper::NetworkManager m_manager;
    int m_listen = -1;
    int m_peer = -1;
    ErrorReporter m_saved = nullptr;
};

TEST_F(Companion, PingsOnConnectAndDispatchesJoinedMessagesInOrder) {
    ConsoleCaptureScope capture;
    Connect();
    char ping[64] = {};
    usleep(20000);
    ASSERT_EQ(recv(m_peer, ping, sizeof(ping), MSG_DONTWAIT), 20);
    EXPECT_EQ(std::string(ping, 20), Message("{\"type\": \"ping\"}"));

    // Two messages in one read, then an incomplete one that is dropped at the end of the call.
    SendToManager(Message("{\"type\":\"config_reset\"}") + Message("[1,2]") + Message("{\"type\":\"x\"}").substr(0, 9));
    m_manager.Process();
    const int first = ConsoleCapture::IndexOf("processing message of 23 bytes: {\"type\":\"config_reset\"}");
    const int second = ConsoleCapture::IndexOf("processing message of 5 bytes: [1,2]");
    EXPECT_GE(first, 0) << ConsoleCapture::All();
    EXPECT_GT(second, first);
    ASSERT_EQ(Raised().size(), 1u);
    EXPECT_EQ(Raised()[0], "Unsupported structure of packet.");
    EXPECT_EQ(ConsoleCapture::Count("processing message"), 2);

    // The rest of the dropped message does not join the next call's data.
    Raised().clear();
    SendToManager(Message("not json"));
    m_manager.Process();
    ASSERT_EQ(Raised().size(), 1u);
    EXPECT_EQ(Raised()[0], "JSON parse error of packet.");
}

TEST_F(Companion, HugeStatedLengthIsNeverDispatched) {
    Connect();
    SendToManager(std::string("\xff\xff\xff\xff", 4) + "{}");
    m_manager.Process();
    EXPECT_TRUE(Raised().empty());
}

TEST_F(Companion, WithNobodyListeningItRetriesEachInterval) {
    ConsoleCaptureScope capture;
    close(m_listen);
    m_listen = socket(AF_INET, SOCK_STREAM, 0);
    for (int i = 0; i < 3; ++i) {
        m_manager.Process();
        EXPECT_EQ(m_manager.m_pSocket, nullptr);
    }
    // One attempt per interval: the first call tried, the next two were within 10 s.
    EXPECT_EQ(ConsoleCapture::Count("Connecting to 127.0.0.1:"), 1);
    m_manager.m_lastAttempt -= m_manager.m_interval;
    m_manager.Process();
    EXPECT_EQ(ConsoleCapture::Count("Connecting to 127.0.0.1:"), 2);
}

TEST(CompanionHooks, PlatformStartAndStepReachTheConnection) {
    EXPECT_EQ(g_pfnWallpaperStartNetwork, &Wallpaper::StartNetworkManager);
    EXPECT_EQ(g_pfnWallpaperProcessNetwork, &Wallpaper::ProcessNetworkManager);
}

}  // namespace
