// Datagrams received on a reliable socket: the header check, the
// acknowledgement rings and the acknowledgement lists that remove waiting
// packets. Byte 0 picks the peer's port, so several peers' rings fill; the rest
// is cut into datagrams, each led by its length byte. Sends are recorded, not
// made.
#include "fuzz_target.h"

#include "io/buffer_table.h"
#include "net/reliable_udp.h"

#include <cstdlib>
#include <vector>

namespace {

int DropSend(int, const char*, int, int buffer, int size) {
    IBuffer* b = GetIBuffer(buffer);
    if (b == nullptr || size > b->m_Size) std::abort();
    return size;
}

}  // namespace

VQ_FUZZ_TARGET(reliable_udp) {
    if (size < 1) return 0;
    int (*saved)(int, const char*, int, int, int) = g_pfnRelySendRaw;
    g_pfnRelySendRaw = DropSend;
    // A few packets waiting for acknowledgement, ids 1 to 4.
    const int payload = CreateBuffer(8, eBuffer_Format_Fixed, 1);
    for (int i = 0; i < 4; ++i) RelySendReliable(1, "127.0.0.1", 9, payload, 8);
    FreeIBuffer(payload);
    size_t at = 1;
    while (at < size) {
        const size_t len = std::min<size_t>(size - at - 1, data[at]);
        std::vector<uint8_t> datagram(data + at + 1, data + at + 1 + len);
        at += 1 + len;
        int length = -1;
        uint8_t* p = RelyFilterIncomingPacket(1, datagram.data(), static_cast<int>(datagram.size()), "127.0.0.1",
                                              9 + data[0] % 3, &length);
        if (p != nullptr && (p < datagram.data() || length < 0 || p + length != datagram.data() + datagram.size()))
            std::abort();
    }
    RelyTick();
    RelyReset();
    g_pfnRelySendRaw = saved;
    return 0;
}
