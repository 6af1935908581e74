// Bytes from a WebSocket peer. Byte 0 picks the reader: the frames a server's
// client sends, cut into reads of fuzzed lengths (byte 1 sets the message size
// limit); the client's upgrade reply and the frames after it, served by a
// stream that hands out fuzzed chunks; or the upgrade request a server answers.
#include "fuzz_target.h"

#include "net/websocket.h"
#include "net/zz_server.h"
#include "net/zz_socket.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

void ServerFrames(int limit, const uint8_t* data, size_t size) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return;
    {
        zzSocket s(pair[0], eSocketType_ws, limit, false);
        s.m_pServer = reinterpret_cast<zzServer*>(&s);  // only compared with null by the unframing
        s.m_state = 2;
        size_t at = 0;
        while (at < size) {
            const size_t len = std::min<size_t>(size - at, 1 + data[at] % 64);
            std::vector<uint8_t> read(data + at, data + at + len);
            at += len;
            uint8_t* pos = read.data();
            uint8_t* end = pos + read.size();
            uint8_t* payload = nullptr;
            int length = 0;
            bool text = false;
            int guard = 0;
            while (s.UnpackWS(&pos, &end, &payload, &length, &text)) {
                if (length < 0 || length > limit || ++guard > 1 << 20) std::abort();
            }
            // Pongs pile up on the other end: drain them.
            char sink[4096];
            while (recv(pair[1], sink, sizeof(sink), MSG_DONTWAIT) > 0) {
            }
        }
        s.m_pServer = nullptr;
    }
    close(pair[1]);
}

// Serves the fuzzed bytes in chunks whose lengths come from the bytes themselves.
class FuzzStream : public RawWebSocketClient::Stream {
public:
    FuzzStream(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    int ProcessConnection() override { return 1; }
    int Read(void* buffer, int size) override {
        if (m_at >= m_size) return 0;
        const size_t len = std::min<size_t>({m_size - m_at, static_cast<size_t>(size), 1 + m_data[m_at] % 97u});
        memcpy(buffer, m_data + m_at, len);
        m_at += len;
        return static_cast<int>(len);
    }
    bool ReadWaiting() override { return m_at < m_size; }
    int Write(const void*, int size) override { return size; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

void ClientReply(const uint8_t* data, size_t size) {
    WebSocketURL url;
    url.host = "fuzz";
    RawWebSocketClient client(1, url, new FuzzStream(data, size), nullptr);
    int r = 0;
    for (int i = 0; i < 1 << 16 && r == 0; ++i) {
        r = client.ProcessConnection();
        if (r == 0 && i > static_cast<int>(size) + 2) break;
    }
    if (r != 1) return;
    const uint8_t* message = nullptr;
    int length = 0;
    bool text = false;
    for (int i = 0; i < 1 << 16 && client.ReceiveMessage(&message, &length, &text); ++i) {
        if (length < 0 || (length > 0 && message == nullptr)) std::abort();
    }
}

void UpgradeRequest(const uint8_t* data, size_t size) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return;
    zzServer server(false);
    server.m_kind = eSocketType_ws;
    {
        // Not in the socket table, so a failed upgrade leaves the client to us.
        zzSocket client(pair[0], eSocketType_ws, 1024, false);
        client.m_pServer = &server;
        client.m_state = 4;
        server.ProcessWSLogin(&client, data, static_cast<int>(size));
        client.m_pServer = nullptr;
    }
    close(pair[1]);
}

}  // namespace

VQ_FUZZ_TARGET(websocket_frames) {
    if (size < 2) return 0;
    const int mode = data[0] % 3;
    if (mode == 0)
        ServerFrames(data[1] * 4, data + 2, size - 2);
    else if (mode == 1)
        ClientReply(data + 2, size - 2);
    else
        UpgradeRequest(data + 2, size - 2);
    return 0;
}
