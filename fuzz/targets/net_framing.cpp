// Bytes from the network: the engine framing unpacked from a stream cut into
// reads of fuzzed lengths (or one datagram), and the client side of the connect
// handshake reading the server's greeting and confirmation. Byte 0 picks the
// socket (stream, datagram, raw stream, a server's client awaiting its login,
// handshake) and byte 1 the message size limit.
#include "fuzz_target.h"

#include "net/zz_socket.h"

#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

void Framing(int mode, int limit, const uint8_t* data, size_t size) {
    zzSocket s(mode == 1 ? eSocketType_udp : eSocketType_tcp, limit);
    s.m_raw = mode == 2;
    zzSocket* fakeServer = &s;  // only compared with null by the unpacking
    if (mode == 3) {
        s.m_pServer = reinterpret_cast<zzServer*>(fakeServer);
        s.m_state = 1;
    }
    size_t at = 0;
    while (at < size) {
        // A read of 1..64 bytes, its length taken from the stream itself.
        const size_t len = mode == 1 ? size - at : std::min<size_t>(size - at, 1 + data[at] % 64);
        std::vector<uint8_t> read(data + at, data + at + len);
        at += len;
        uint8_t* pos = read.data();
        uint8_t* end = pos + read.size();
        uint8_t* message = nullptr;
        int length = 0;
        int guard = 0;
        while (s.UnpackVQS(&pos, &end, &message, &length)) {
            if (length < 0 || message < pos - length || ++guard > 1 << 20) std::abort();
            if (mode == 3) s.m_state = 2;  // the login answer was taken
        }
    }
    s.m_pServer = nullptr;
}

void Handshake(const uint8_t* data, size_t size) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return;
    if (size > 0) {
        const ssize_t n = send(pair[1], data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        (void)n;
    }
    zzSocket s(pair[0], eSocketType_tcp, 1024, false);
    s.m_handshakeEnabled = true;
    g_network_connect_timeout = 0;
    for (int i = 0; i < 8; ++i) {
        const int r = s.ProcessVQSHandshake();
        if (r != 1) break;
    }
    g_network_connect_timeout = 50000;
    close(pair[1]);
}

}  // namespace

VQ_FUZZ_TARGET(net_framing) {
    if (size < 2) return 0;
    const int mode = data[0] % 5;
    const int limit = data[1] * 4;
    if (mode == 4)
        Handshake(data + 2, size - 2);
    else
        Framing(mode, limit, data + 2, size - 2);
    return 0;
}
