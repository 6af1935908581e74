// The engine side of zzSocket: framing, reading and delivering messages,
// sending, the connect state machine and the connect handshake.
#include "net/zz_socket.h"

#include "core/console.h"
#include "core/error.h"
#include "core/support.h"
#include "io/buffer_table.h"
#include "net/reliable_udp.h"
#include "net/socket_table.h"
#include "net/websocket.h"
#include "net/zz_server.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

// Carries messages over stream, datagram and WebSocket sockets, and brings a client connection up
// to the point where messages may flow. Incoming bytes are read into m_recvBuffer, cut into
// messages by UnpackVQS, then handed to the owning server or copied into a new engine buffer by
// SendDataToEvent. UnpackVQS keeps its place between reads in m_remainder and m_skip, so one
// socket's bytes must reach it in arrival order. Connecting starts in ConnectWrap, which either
// waits for the result or leaves ProcessWrap to advance it by repeated calls. Both ways share
// m_connectStart and the step machine in ProcessVQSHandshake.
const char kHandshakeGreeting[kGreetingSize] = "VQ:Torvak-Connect";
// Multiplied by 1000 before it is compared with Timing_Time, so 50000 allows 50,000,000 clock
// units. The connect phase and each handshake step are measured against it.
int32_t g_network_connect_timeout = 50000;
// When set, ConnectWrap returns 0 as soon as Connect succeeds, and the real outcome arrives later
// as an event from ProcessWrap.
bool g_network_async_connect = false;

namespace {

// Assembles the word lowest byte first, whatever the host's byte order or the pointer's alignment:
// 10 27 00 00 gives 0x2710, which is 10000. Each byte is widened to unsigned before its shift,
// since a high byte shifted by 24 would not fit a signed int.
uint32_t ReadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
void WriteU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

bool TimedOut(int64_t start) {
    // Widening to 64 bits comes before the multiplication, because a setting above 2147483 would
    // overflow 32 bits once scaled by 1000.
    return Timing_Time() - start > static_cast<int64_t>(g_network_connect_timeout) * 1000;
}

}  // namespace

// The two kind tests don't overlap, and a kind in neither, such as 2, fails both. UnpackVQS then
// holds partial messages for it as for a stream, but ignores m_raw.
bool IsStreamKind(int kind) { return kind == 0 || kind == 3 || kind == 6 || kind == 7; }
bool IsDatagramKind(int kind) { return kind == 1 || kind == 4 || kind == 5; }

zzSocket::zzSocket(int kind, int sizeLimit) : m_kind(kind), m_sizeLimit(sizeLimit) {}

// Without allocate the receive buffer stays empty, and ReadAndProcessDataStream returns false for
// such a socket on its direct read path until AllocateBuffer has run.
zzSocket::zzSocket(int fd, int kind, int sizeLimit, bool allocate) : m_fd(fd), m_kind(kind), m_sizeLimit(sizeLimit) {
    if (allocate) AllocateBuffer(4096);
}

// The socket owns these four objects. m_pWSProtocol is released with delete[], so whatever is
// stored there must come from new[].
zzSocket::~zzSocket() {
    delete m_pWSClient;
    delete m_pWSURL;
    delete m_pDebuggerBuffer;
    delete[] m_pWSProtocol;
    Close();
}

// Replaces the contents with zeroes, so bytes not yet processed are lost. A negative size gives an
// empty buffer.
void zzSocket::AllocateBuffer(int size) { m_recvBuffer.assign(static_cast<size_t>(std::max(size, 0)), 0); }

// ---- framing ----

bool zzSocket::UnpackVQS(uint8_t** pos, uint8_t** end, uint8_t** message, int* length) {
    // Yields one message per call and moves *pos past it, so callers loop until it returns false.
    // The message pointer refers into the caller's data or into m_remainder and must be used
    // before the next read is unpacked. For a stream, a header stating 100 bytes with only 20
    // bytes present makes total 112 and holds the 20. When 92 more arrive, the two parts are
    // joined and the 100 bytes after the header are delivered.
    const bool datagram = IsDatagramKind(m_kind);
    auto avail = [&] { return static_cast<int64_t>(*end - *pos); };
    auto deliver = [&](uint8_t* at, int64_t count) {
        *message = at;
        *length = static_cast<int>(count);
        *pos = at + count;
        return true;
    };
    // Keeps [*pos, *end) for the next read, which may already lie in the remainder.
    auto keep = [&] {
        const size_t n = static_cast<size_t>(avail());
        // The unread bytes may already sit in m_remainder. They then fit its current size and are
        // moved to the front with memmove, as source and target can overlap. Otherwise they are
        // copied to a new vector before the old storage is released.
        if (m_remainder.size() < n) {
            std::vector<uint8_t> copy(*pos, *end);
            m_remainder.swap(copy);
        } else {
            memmove(m_remainder.data(), *pos, n);
        }
        m_remainderHeld = static_cast<int>(n);
        *pos = *end;
        return false;
    };

    // Bytes still owed by an oversized message are dropped before anything else is looked at, or
    // its payload would be parsed as headers.
    if (m_skip > 0) {
        const int64_t drop = std::min<int64_t>(m_skip, avail());
        *pos += drop;
        m_skip -= static_cast<int>(drop);
    }
    // Held bytes go in front of the new ones, and the caller's *pos and *end are redirected into
    // the joined block. Clearing m_remainderHeld keeps the next call of the same loop from joining
    // them a second time.
    if (m_remainderHeld > 0) {
        const size_t held = static_cast<size_t>(m_remainderHeld);
        const size_t more = static_cast<size_t>(avail());
        m_remainder.resize(held + more);
        if (more > 0) memcpy(m_remainder.data() + held, *pos, more);
        *pos = m_remainder.data();
        *end = m_remainder.data() + held + more;
        m_remainderHeld = 0;
    }
    // In this state the peer's handshake answer is expected, which carries no VQS header. Exactly
    // kAnswerSize bytes are delivered and a shorter piece is held. Bytes behind the answer stay at
    // *pos, to be read under whatever state the server has set by the next call.
    if (m_pServer != nullptr && m_state == 1) {
        if (avail() >= kAnswerSize) return deliver(*pos, kAnswerSize);
        if (avail() > 0) return keep();
        return false;
    }
    // State 4 and raw streams have no framing here: whatever has arrived is passed on as one
    // piece, so message boundaries are not kept.
    if (m_pServer != nullptr && m_state == 4) return avail() > 0 && deliver(*pos, avail());
    if (m_raw && IsStreamKind(m_kind)) return avail() > 0 && deliver(*pos, avail());

    // Both header forms need three words, 12 bytes, before their sizes can be judged.
    while (avail() >= 12) {
        const uint32_t magic = ReadU32(*pos);
        const uint32_t headerSize = ReadU32(*pos + 4);
        const int32_t field = static_cast<int32_t>(ReadU32(*pos + 8));
        int64_t total = -1;  // header and payload
        int64_t stated = 0;  // the size checked against the limit
        bool whole = false;  // a debugger packet is delivered with its header
        // The length word of this form counts the payload only, so 12 is added in 64 bits, where a
        // value near the int limit cannot wrap. A length with the top bit set reads as negative
        // and is treated as malformed.
        if (magic == kVQSMagic && headerSize == kVQSHeaderSize && field >= 0) {
            total = 12 + static_cast<int64_t>(field);
            stated = field;
        } else if (magic == kDebugMagic && headerSize == kDebugHeaderSize && field >= kDebugRequestHeaderSize) {
            // The second word is the protocol's version, not a size: a request is
            // at least its 16-byte header. A stated total shorter than that would
            // never advance.
            total = field;
            stated = field;
            whole = true;
        }
        if (total < 0) {
            // A datagram without a known header is delivered whole as plain data. A stream has no
            // later boundary to resynchronise on, so everything at hand is discarded.
            if (datagram) return deliver(*pos, avail());
            dbg_csol->Output("WARNING: Discarding malformed data on socket %d - are you mixing raw/non-raw network APIs?\n",
                             m_id);
            *pos = *end;
            return false;
        }
        // For a VQS message the limit applies to the payload alone, for a debugger packet to the
        // header as well.
        if (stated > m_sizeLimit) {
            dbg_csol->Output(
                "WARNING: Discarding %d byte message on socket %d - use network_set_config() to increase message size "
                "limit\n",
                static_cast<int>(stated), m_id);
            // If the oversized message is here in full, only it is stepped over and the messages
            // behind it are still delivered. Otherwise a stream notes the missing part: total
            // 70012 with 4096 bytes present leaves m_skip at 65916. At least 12 bytes are present
            // at this point, so the difference fits an int even for the largest length.
            if (total <= avail()) {
                *pos += total;
                continue;
            }
            // A datagram's missing part never arrives: only a stream skips into later reads.
            if (!datagram) m_skip = static_cast<int>(total - avail());
            *pos = *end;
            return false;
        }
        if (total <= avail()) return whole ? deliver(*pos, total) : deliver(*pos + 12, field);
        // A datagram shorter than its header states is delivered with the header still on it,
        // since no later read can complete it.
        if (datagram) return deliver(*pos, avail());
        return keep();
    }
    if (avail() > 0) {
        if (datagram) return deliver(*pos, avail());
        return keep();
    }
    return false;
}

// ---- receiving ----

bool zzSocket::ReadAndProcessDataStream(zzServer* server) {
    // A client WebSocket is read through m_pWSClient and not from the descriptor, so m_recvBuffer
    // plays no part. The event type passed on is 2 for text and 1 for binary.
    if (m_pServer == nullptr && (m_kind == eSocketType_ws || m_kind == eSocketType_wss)) {
        if (m_pWSClient == nullptr) return false;
        const uint8_t* data = nullptr;
        int size = 0;
        bool text = false;
        // One engine message is taken from each WebSocket message.
        while (m_pWSClient->ReceiveMessage(&data, &size, &text)) {
            uint8_t* pos = const_cast<uint8_t*>(data);
            uint8_t* end = pos + size;
            uint8_t* message = nullptr;
            int length = 0;
            if (UnpackVQS(&pos, &end, &message, &length))
                SendDataToEvent(length, message, text ? 2 : 1);
            else
                dbg_csol->Output("Got a WebSocket message, but UnpackVQS() didn't like it, dropping!\n");
        }
        return true;
    }
    const int waiting = Peek();
    if (waiting <= 0 || m_recvBuffer.empty()) return false;
    int total = 0;
    for (;;) {
        const int want = waiting - total;
        if (want <= 0) break;
        const int space = static_cast<int>(m_recvBuffer.size()) - total;
        // The buffer grows by the shortfall plus 16384 to spare. With 4096 bytes allotted and
        // 10000 waiting, the shortfall is 5904 and the new size 26384.
        if (want > space) m_recvBuffer.resize(m_recvBuffer.size() + static_cast<size_t>(want - space) + 16384);
        // Only bytes already waiting are read, so the read never has to wait.
        const int got = Read(m_recvBuffer.data() + total, want, MSG_DONTWAIT);
        if (got <= 0) break;
        total += got;
        if (got == waiting) break;
    }
    if (total <= 0) return false;
    // Taken only after the read loop, because a resize there can move the storage.
    uint8_t* pos = m_recvBuffer.data();
    uint8_t* end = pos + total;
    uint8_t* message = nullptr;
    int length = 0;
    // Two layers are peeled here: UnpackWS yields WebSocket payloads and UnpackVQS cuts each of
    // them into engine messages. One payload may hold several messages, and a message split over
    // two payloads is joined through m_remainder.
    if (m_kind == eSocketType_ws && server != nullptr) {
        uint8_t* payload = nullptr;
        int payloadLength = 0;
        bool text = false;
        while (UnpackWS(&pos, &end, &payload, &payloadLength, &text)) {
            // In state 4 the type passed is 0, afterwards text and binary are told apart as 2 and
            // 1.
            const int messageType = m_state == 4 ? 0 : (text ? 2 : 1);
            uint8_t* p = payload;
            uint8_t* e = payload + payloadLength;
            while (UnpackVQS(&p, &e, &message, &length)) {
                // The server may drop this client (a failed upgrade or login): then stop at once.
                if (!server->ProcessDataPacket(this, message, length, messageType)) return true;
            }
        }
        return true;
    }
    while (UnpackVQS(&pos, &end, &message, &length)) {
        if (server != nullptr) {
            // The server may drop this client (a failed login): then stop at once.
            if (!server->ProcessDataPacket(this, message, length)) return true;
        } else {
            SendDataToEvent(length, message);
        }
    }
    return true;
}

void zzSocket::ProcessUDP() {
    if (m_fd < 0) return;
    // Drains the socket until ReadFrom reports a negative result. An empty datagram does not end
    // the loop.
    for (;;) {
        const int waiting = Peek();
        if (waiting > static_cast<int>(m_recvBuffer.size())) m_recvBuffer.resize(m_recvBuffer.size() + 32768);
        const char* from = nullptr;
        int fromPort = 0;
        const int got = ReadFrom(m_recvBuffer.data(), static_cast<int>(m_recvBuffer.size()), MSG_DONTWAIT, &from,
                                 &fromPort);
        if (got < 0) break;
        // The sender is stored before delivery, so m_address and m_port describe the datagram in
        // hand while its events are raised. The next datagram overwrites them.
        snprintf(m_address, sizeof(m_address), "%s", from);
        m_port = fromPort;
        uint8_t* pos = m_recvBuffer.data();
        int length = got;
        if (m_reliable) {
            // The filter may hand back a different start and length, so both are taken from it.
            // Null means there is nothing to deliver from this datagram, and the loop goes on to
            // the next.
            pos = RelyFilterIncomingPacket(m_id, pos, got, m_address, m_port, &length);
            if (pos == nullptr) continue;
        }
        uint8_t* end = pos + length;
        uint8_t* message = nullptr;
        int messageLength = 0;
        bool any = false;
        while (UnpackVQS(&pos, &end, &message, &messageLength)) {
            SendDataToEvent(messageLength, message);
            any = true;
        }
        if (!any) dbg_csol->Output("Got a UDP packet, but UnpackVQS() didn't like it, dropping!\n");
    }
}

void zzSocket::SendDataToEvent(int length, const uint8_t* data, int messageType) {
    // Null stands for the start of m_recvBuffer, so the caller must have left the data there.
    if (data == nullptr) data = m_recvBuffer.data();
    if (length < 0) return;
    if (g_DebugNetworkOutput) {
        dbg_csol->Output("RCV : ");
        debug_display_buffer(dbg_csol, data, length);
    }
    if (static_cast<int>(m_eventBuffer.size()) < length) m_eventBuffer.resize(static_cast<size_t>(length));
    if (length > 0) memcpy(m_eventBuffer.data(), data, static_cast<size_t>(length));
    // Each event gets a buffer of its own, so later reads cannot alter it. A length of 0 still
    // raises an event with an empty buffer, while a negative length or a missing buffer raises
    // none.
    const int buffer = CreateBuffer(length, eBuffer_Format_Fixed, 1);
    IBuffer* b = GetIBuffer(buffer);
    if (b == nullptr) return;
    if (length > 0) memcpy(b->m_pData, m_eventBuffer.data(), static_cast<size_t>(length));
    // The bytes were copied straight to m_pData, so the used size has to be set by hand.
    b->m_UsedSize = length;
    ThrowNetworkEvent(m_id, buffer, length, messageType);
}

// ---- sending ----

int zzSocket::SendPacket(const void* data, int length) {
    if (length < 0) return -1;
    if (g_DebugNetworkOutput) {
        dbg_csol->Output("WRI : ");
        debug_display_buffer(dbg_csol, static_cast<const uint8_t*>(data), length);
    }
    // Header and payload are joined in one block and sent by one Write. The result counts the
    // header too: 100 bytes of data make a write of 112. The buffer only grows, so small packets
    // reuse earlier space.
    const size_t need = static_cast<size_t>(length) + 12;
    if (m_sendBuffer.size() < need) m_sendBuffer.resize(need);
    WriteU32(m_sendBuffer.data(), kVQSMagic);
    WriteU32(m_sendBuffer.data() + 4, kVQSHeaderSize);
    WriteU32(m_sendBuffer.data() + 8, static_cast<uint32_t>(length));
    if (length > 0) memcpy(m_sendBuffer.data() + 12, data, static_cast<size_t>(length));
    return Write(m_sendBuffer.data(), static_cast<int>(need));
}

int zzSocket::SendUDPPacket(const char* host, int port, const void* data, int length, bool framed) {
    if (length < 0) return -1;
    // Without framing the payload starts at offset 0 and goes out as it is, so the receiver has to
    // know the format.
    const size_t header = framed ? 12 : 0;
    const size_t need = static_cast<size_t>(length) + header;
    if (m_sendBuffer.size() < need) m_sendBuffer.resize(need);
    if (framed) {
        WriteU32(m_sendBuffer.data(), kVQSMagic);
        WriteU32(m_sendBuffer.data() + 4, kVQSHeaderSize);
        WriteU32(m_sendBuffer.data() + 8, static_cast<uint32_t>(length));
    }
    if (length > 0) memcpy(m_sendBuffer.data() + header, data, static_cast<size_t>(length));
    const int rc = SendTo(host, port, m_sendBuffer.data(), static_cast<int>(need));
    // A negative result is passed through. Success reports the full size including any header, not
    // the value SendTo returned.
    return rc < 0 ? rc : static_cast<int>(need);
}

// ---- connecting ----

int zzSocket::ConnectWrap(const char* address, int port, bool handshake) {
    // Returns 0 on success and a negative value on failure. In the waiting mode 0 means that the
    // WebSocket opening and the requested handshake are finished too. With g_network_async_connect
    // set it means only that the attempt is under way.
    const bool websocket = m_kind == eSocketType_ws || m_kind == eSocketType_wss;
    if (websocket) {
        WebSocketURL url;
        if (!WebSocketURL::Parse(address, m_kind == eSocketType_wss ? WebSocketURL::wss : WebSocketURL::ws, &url)) {
            dbg_csol->Output("Unable to parse WebSocket URL '%s'\n", address != nullptr ? address : "");
            return -1;
        }
        if (m_kind == eSocketType_wss && url.protocol == WebSocketURL::ws) {
            dbg_csol->Output("Socket type is eSocketType_wss, but URL (%s) is insecure - upgrading to wss://\n",
                             address);
            url.protocol = WebSocketURL::wss;
            // Only port 80 is swapped when ws becomes wss: 80 turns into 443, while 8080 stays. A
            // nonzero port argument is applied afterwards and overrides both.
            if (url.port == 80) url.port = 443;
        }
        if (port != 0) url.port = static_cast<uint16_t>(port);
        delete m_pWSURL;
        m_pWSURL = new WebSocketURL(url);
        // From here the address points into m_pWSURL's string, so that object must stay in place
        // while the address is in use.
        address = m_pWSURL->host.c_str();
        port = m_pWSURL->port;
    }
    m_handshakeRequested = handshake;
    m_handshakeEnabled = handshake;
    // Set before Connect so that the time limit covers the network connect and the WebSocket
    // opening together. The handshake steps run on their own clock.
    m_connectStart = Timing_Time();
    const int rc = Connect(address, port);
    // A positive error code is turned into -1 on return, so callers can test for a negative value.
    if (rc != 0) {
        dbg_csol->Output("Socket ConnectWrap failed error:%d\n", rc);
        return rc < 0 ? rc : -1;
    }
    if (g_network_async_connect) {
        dbg_csol->Output("ConnectWrap with g_network_async_connect setting handshake state to %d %d\n",
                         handshake ? 1 : 0, m_id);
        return 0;
    }
    if (websocket) {
        StartWSConnection();
        dbg_csol->Output("Socket(%d): Waiting for synchronous connection to %s to complete...\n", m_id, address);
        int r = 0;
        // Waits in slices of 50 and lets PollServersOnly run between them. If time runs out r is
        // still 0, which the test below treats like a refusal.
        while (!TimedOut(m_connectStart)) {
            r = m_pWSClient->BlockUntilConnectionCompletes(50);
            if (r != 0) break;
            PollServersOnly();
        }
        m_openingWS = false;
        if (r != 1) {
            DeleteWSClient();
            Close();
            return -1;
        }
    }
    if (m_handshakeRequested) {
        m_handshakeStep = 0;
        // The loop ends because ProcessVQSHandshake fails a step that exceeds its time. Each of
        // the two waiting steps gets the full timeout, so this can last up to about twice the
        // setting.
        for (;;) {
            const int h = ProcessVQSHandshake();
            if (h == 2) break;
            if (h == 0) {
                DeleteWSClient();
                Close();
                return -1;
            }
            PollServersOnly();
            Timing_Sleep(1000);
        }
    }
    dbg_csol->Output("Socket(%d): Synchronous connection completed\n", m_fd);
    return 0;
}

void zzSocket::ProcessWrap() {
    // One phase is handled per call, in the order connect, WebSocket opening, handshake, with a
    // flag marking the current one. A flag is cleared when its phase ends, so the final event,
    // success or failure, is raised once per attempt.
    if (m_connecting) {
        const int r = ProcessBackgroundConnect();
        if (r == 0 && TimedOut(m_connectStart)) {
            dbg_csol->Output("Socket(%d): Socket connection timed out (start=%lld, now=%lld)\n", m_id,
                             static_cast<long long>(m_connectStart), static_cast<long long>(Timing_Time()));
            m_connecting = false;
            Close();
            ThrowNonBlockingConnectSocketNetworkEvent(m_id, false);
        } else if (r < 0) {
            m_connecting = false;
            Close();
            ThrowNonBlockingConnectSocketNetworkEvent(m_id, false);
        } else if (r > 0) {
            m_connecting = false;
            if (m_kind == eSocketType_ws || m_kind == eSocketType_wss) {
                StartWSConnection();
            } else if (m_handshakeRequested) {
                m_handshakeStep = 0;
                // This first call only starts the step clock and moves to step 1, so its result
                // can be ignored. Later calls of ProcessWrap do the reading.
                ProcessVQSHandshake();
                m_handshakePending = true;
            } else {
                ThrowNonBlockingConnectSocketNetworkEvent(m_id, true);
            }
        }
        return;
    }
    if (m_openingWS) {
        // A missing client counts as 2, the failure code, so the attempt ends with a failure event
        // and is not polled on.
        int r = m_pWSClient != nullptr ? m_pWSClient->ProcessConnection() : 2;
        if (r == 0 && TimedOut(m_connectStart)) {
            dbg_csol->Output("Socket(%d): WebSocket connection timed out (start=%lld, now=%lld)\n", m_id,
                             static_cast<long long>(m_connectStart), static_cast<long long>(Timing_Time()));
            r = 2;
        }
        if (r == 2) {
            DeleteWSClient();
            m_openingWS = false;
            ThrowNonBlockingConnectSocketNetworkEvent(m_id, false);
        } else if (r == 1) {
            m_openingWS = false;
            if (m_handshakeRequested) {
                m_handshakeStep = 0;
                ProcessVQSHandshake();
                m_handshakePending = true;
            } else {
                ThrowNonBlockingConnectSocketNetworkEvent(m_id, true);
            }
        }
        return;
    }
    if (m_handshakePending) {
        const int h = ProcessVQSHandshake();
        if (h == 2) {
            m_handshakePending = false;
            ThrowNonBlockingConnectSocketNetworkEvent(m_id, true);
        } else if (h == 0) {
            // The connection itself succeeded here but the peer did not complete the handshake, so
            // it is torn down before failure is reported.
            DeleteWSClient();
            m_openingWS = false;
            Close();
            m_handshakePending = false;
            ThrowNonBlockingConnectSocketNetworkEvent(m_id, false);
        }
    }
}

// Advances at most one step per call without waiting. The result is 1 while unfinished, 2 when
// done and 0 on failure. m_handshakeStep must be set to 0 before a new attempt and then runs 0, 1,
// 3.
int zzSocket::ProcessVQSHandshake() {
    auto timedOut = [&](int step) {
        if (!TimedOut(m_handshakeStepStart)) return false;
        dbg_csol->Output("Socket(%d): Handshake step %d timed out (start=%lld, now=%lld).\n", m_id, step,
                         static_cast<long long>(m_handshakeStepStart), static_cast<long long>(Timing_Time()));
        return true;
    };
    switch (m_handshakeStep) {
    case 0:
        m_handshakeStepStart = Timing_Time();
        if (!m_handshakeEnabled) {
            dbg_csol->Output("ProcessVQSHandshake shouldn't happen %d\n", m_id);
            return 2;
        }
        dbg_csol->Output("Starting VQS handshake for socket(%d) at t=%lld\n", m_id,
                         static_cast<long long>(m_handshakeStepStart));
        m_handshakeStep = 1;
        return 1;
    case 1: {
        const int r = ProcessVQSHandshakeData1();
        if (r == 2) {
            dbg_csol->Output("Socket(%d): Handshake step 1 completed.\n", m_id);
            // The clock restarts so that waiting for the confirmation gets its own full timeout,
            // however long the greeting took.
            m_handshakeStepStart = Timing_Time();
            m_handshakeStep = 3;
            return 1;
        }
        if (r == 0) {
            dbg_csol->Output("Socket(%d): Handshake step 1 failed (format mismatch).\n", m_id);
            return 0;
        }
        // Time is checked only after the read attempt, so a message that has already arrived is
        // accepted even when the limit has just passed.
        return timedOut(1) ? 0 : 1;
    }
    case 3: {
        const int r = ProcessVQSHandshakeData2();
        if (r == 2) {
            dbg_csol->Output("Socket(%d): Handshake completed.\n", m_id);
            return 2;
        }
        if (r == 0) {
            dbg_csol->Output("Socket(%d): Handshake step 2 failed (format mismatch).\n", m_id);
            return 0;
        }
        return timedOut(2) ? 0 : 1;
    }
    default: return 0;
    }
}

bool zzSocket::ReadExactly(uint8_t* out, int count, bool* shortRead) {
    int got = 0;
    while (got < count) {
        const int r = Read(out + got, count - got, MSG_DONTWAIT);
        if (r <= 0) break;
        got += r;
    }
    *shortRead = got < count;
    return !*shortRead;
}

// The next handshake message of `count` bytes: from the WebSocket client as one
// message of exactly that size, else straight from the socket. 1 while it has
// not arrived, 0 on a short read or a message of another size, 2 when read.
int zzSocket::ReadHandshakeMessage(uint8_t* out, int count) {
    if (m_pWSClient != nullptr) {
        const uint8_t* data = nullptr;
        int size = 0;
        bool text = false;
        if (!m_pWSClient->ReceiveMessage(&data, &size, &text)) return m_pWSClient->ConnectionClosed() ? 0 : 1;
        if (size != count) return 0;
        memcpy(out, data, static_cast<size_t>(count));
        return 2;
    }
    // Nothing is consumed until the whole message is waiting, so a partly arrived one stays in the
    // socket for the next call. Reading exactly count bytes also leaves those of a following
    // message untouched.
    if (Peek() < count) return 1;
    bool shortRead = false;
    return ReadExactly(out, count, &shortRead) ? 2 : 0;
}

int zzSocket::ProcessVQSHandshakeData1() {
    if (m_fd < 0) return 0;
    uint8_t greeting[kGreetingSize];
    const int got = ReadHandshakeMessage(greeting, kGreetingSize);
    if (got != 2) return got;
    // The peer must send the greeting first, and the answer goes out only after all its bytes
    // match.
    if (memcmp(greeting, kHandshakeGreeting, kGreetingSize) != 0) return 0;
    uint8_t answer[kAnswerSize];
    // The answer is four little-endian words: two signatures, its own size and 0. It goes out
    // without a VQS header, matching UnpackVQS, which takes kAnswerSize plain bytes in state 1.
    WriteU32(answer, kHandshakeClientMagic1);
    WriteU32(answer + 4, kHandshakeClientMagic2);
    WriteU32(answer + 8, kAnswerSize);
    WriteU32(answer + 12, 0);
    if (m_pWSClient != nullptr) return SendWSPacket(answer, kAnswerSize, false, false) == kAnswerSize ? 2 : 0;
    // A partial write counts as failure, since the remaining bytes would not be sent later.
    return Write(answer, kAnswerSize) == kAnswerSize ? 2 : 0;
}

int zzSocket::ProcessVQSHandshakeData2() {
    if (m_fd < 0) return 0;
    uint8_t confirm[kConfirmSize];
    const int got = ReadHandshakeMessage(confirm, kConfirmSize);
    if (got != 2) return got;
    const uint32_t sig1 = ReadU32(confirm), sig2 = ReadU32(confirm + 4), size = ReadU32(confirm + 8);
    // Both signatures and the stated size must match, otherwise the words received are logged and
    // the handshake fails.
    if (sig1 == kHandshakeServerMagic1 && sig2 == kHandshakeServerMagic2 && size == kConfirmSize) {
        dbg_csol->Output("ProcessVQSHandshakeData2 returning true %d\n", m_id);
        return 2;
    }
    dbg_csol->Output("ProcessVQSHandshakeData2 failed SIG1 %d SIG2 %d Size %d\n", static_cast<int>(sig1),
                     static_cast<int>(sig2), static_cast<int>(size));
    return 0;
}

void zzSocket::ResolveIP() {
    m_address[0] = '\0';
    // NI_NUMERICHOST asks for the address as digits, so no name lookup can delay the call. On
    // failure the text is left empty.
    if (getnameinfo(reinterpret_cast<sockaddr*>(&m_peer), m_peerLength, m_address, sizeof(m_address), nullptr, 0,
                    NI_NUMERICHOST) != 0)
        m_address[0] = '\0';
    // Only an IPv6 peer sets m_otherPort, converted from network byte order. For other families it
    // keeps its former value.
    if (m_peer.ss_family == AF_INET6) m_otherPort = ntohs(reinterpret_cast<sockaddr_in6*>(&m_peer)->sin6_port);
}

void debug_display_buffer(TConsole* console, const uint8_t* data, int length) {
    // Prints 16 bytes per row, as hex and then as characters. 20 bytes give two rows, at offsets
    // 00000000 and 00000010, the second with 4 bytes and no padding.
    for (int offset = 0; offset < length; offset += 16) {
        const int n = std::min(16, length - offset);
        // A full row needs 12 characters for the offset, 48 for hex, 1 tab and 32 for the
        // characters, 93 plus the terminator, which fits the 112 reserved. A wider row needs a
        // larger array.
        char line[16 * 3 + 16 * 2 + 32];
        int at = snprintf(line, sizeof(line), "%08x :: ", offset);
        for (int i = 0; i < n; ++i) at += snprintf(line + at, sizeof(line) - static_cast<size_t>(at), " %02x", data[offset + i]);
        at += snprintf(line + at, sizeof(line) - static_cast<size_t>(at), "\t");
        for (int i = 0; i < n; ++i) {
            // The value comes from an unsigned byte, so it lies in 0 to 255, the range isalnum
            // accepts.
            const int c = data[offset + i];
            at += snprintf(line + at, sizeof(line) - static_cast<size_t>(at), " %c", isalnum(c) ? c : '.');
        }
        console->Output("%s\n", line);
    }
}
