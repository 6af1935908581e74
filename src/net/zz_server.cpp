/*
 * Runs one listening or datagram socket, polled without waiting each time Process is called. Init
 * must succeed first; it opens the socket and puts it in m_pSets, the set that accepted clients
 * join later. On stream kinds a client is admitted or refused, then moves through m_state: 1
 * awaits the handshake answer, 4 awaits the WebSocket login, and 2 is connected and passes data to
 * events. Datagram kinds have no clients or handshake, so each packet is handled on the server's
 * own socket. Debugger clients follow the same path but hold no socket table entry and report
 * through hooks instead of events.
 */
#include "net/zz_server.h"

#include "core/console.h"
#include "core/error.h"
#include "io/buffer.h"
#include "net/socket_table.h"
#include "net/zz_socket.h"

#include <cstring>
#include <arpa/inet.h>
#include <netinet/in.h>

// Each hook is tested for null before its call, so connections work the same when no debugger has
// filled them in.
ServerDebuggerHooks g_ServerDebuggerHooks;

namespace {

constexpr int kClientSizeLimit = 4194304;
// Six bytes without a terminating zero, so it has to be sent with an explicit length.
const char kRefusal[6] = {'V', 'Q', ':', 'B', 'Y', 'E'};

// Least significant byte first, whatever the machine's order: bytes 12, 0, 0, 0 give 12. The casts
// come before the shifts so that a high top byte does not shift into an int's sign bit.
uint32_t ReadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
void WriteU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The static flag limits the message to once per process, however many packets are dropped.
void DropDebuggerPacket() {
    static bool said = false;
    if (said) return;
    said = true;
    dbg_csol->Output("Debugger packet dropped: the remote debugger is not built yet\n");
}

}  // namespace

zzServer::zzServer(bool raw) : m_datagram(65536), m_raw(raw) { EnsureSocketStartup(); }

zzServer::~zzServer() {
    delete m_pSocket;
    delete m_pSets;
}

// Answers 0 on success and a negative value on failure. A repeated call replaces the previous
// socket and set; each failure after the socket's creation deletes it and leaves m_pSocket null,
// which turns Process into a no-op.
int zzServer::Init(int kind, int port, int maxClients, bool debugger) {
    m_kind = kind;
    m_maxClients = maxClients;
    // Unsupported kinds are turned away before the existing socket is touched.
    if (kind == eSocketType_bluetooth || kind > 7) return -1;
    delete m_pSocket;
    m_pSocket = new zzSocket(kind, kClientSizeLimit);
    m_pSocket->m_debugger = debugger;
    m_pSocket->CreateSocket();
    if (m_pSocket->m_fd < 0) {
        dbg_csol->Output("Error: Can't open main server socket\n");
        delete m_pSocket;
        m_pSocket = nullptr;
        return -1;
    }
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    // The IPv4 loopback address as the dual-stack socket sees it.
    if (m_bindLoopback) inet_pton(AF_INET6, "::ffff:127.0.0.1", &any.sin6_addr);
    any.sin6_port = htons(static_cast<uint16_t>(port));
    int rc = m_pSocket->Bind(reinterpret_cast<sockaddr*>(&any), sizeof(any));
    if (rc != 0) {
        dbg_csol->Output("cannot bind port ");
        delete m_pSocket;
        m_pSocket = nullptr;
        // Callers can test for a negative result: a positive error code from Bind becomes -1.
        return rc < 0 ? rc : -1;
    }
    if (IsStreamKind(kind)) {
        rc = m_pSocket->Listen(5);
        if (rc != 0) {
            dbg_csol->Output("cannot listen on selected port");
            delete m_pSocket;
            m_pSocket = nullptr;
            return rc < 0 ? rc : -1;
        }
    } else {
        // A datagram server has no accepted clients to carry a debugger buffer, so its own socket
        // gets one.
        m_pSocket->m_pDebuggerBuffer = new IBuffer(m_debuggerBufferSize, eBuffer_Format_Grow, 1);
    }
    m_pSocket->m_port = port;
    delete m_pSets;
    m_pSets = new CFD_Sets();
    m_pSets->add(m_pSocket, true, false, false);
    return 0;
}

// A call made before Init reaches the server alone, as Init does not copy m_id to the socket it
// creates.
void zzServer::SetSocketID(int id) {
    m_id = id;
    if (m_pSocket != nullptr) m_pSocket->m_id = id;
}

// The count drops only if the socket was really in the set, so a second call for the same client
// changes nothing and answers false.
bool zzServer::DeleteSocket(zzSocket* client) {
    if (m_pSets == nullptr || !m_pSets->remove(client)) return false;
    --m_clientCount;
    return true;
}

void zzServer::Process() {
    if (m_pSocket == nullptr) return;
    if (IsStreamKind(m_kind))
        ProcessTCP();
    else
        ProcessUDP();
}

// An empty list admits everyone. Otherwise the address must match an entry exactly, as text.
bool zzServer::PeerAllowed(zzSocket* client) {
    if (m_allowedPeers.empty()) return true;
    client->ResolveIP();
    std::string address = client->m_address;
    if (address.rfind("::ffff:", 0) == 0) address = address.substr(7);
    for (const std::string& allowed : m_allowedPeers)
        if (allowed == address) return true;
    return false;
}

void zzServer::Accept() {
    const int fd = m_pSocket->Accept();
    auto* client = new zzSocket(fd, m_kind, kClientSizeLimit, true);
    client->m_raw = m_raw;
    client->m_pServer = this;
    client->m_peer = m_pSocket->m_peer;
    client->m_peerLength = m_pSocket->m_peerLength;
    const bool debuggerServer = m_pSocket->m_debugger;
    int entry = -1;
    bool admitted = false;
    // With a limit of 2, a third client arriving while the count is 2 stays unadmitted and is
    // refused below.
    if (m_clientCount < m_maxClients) {
        // Debugger clients are the ones checked against the allowed peers. They take no table
        // entry, so their entry, and later their id, stays -1.
        if (debuggerServer) {
            client->m_debugger = true;
            admitted = PeerAllowed(client);
        } else {
            entry = AllocSocket();
            if (entry >= 0) {
                g_SocketPool[entry].m_pSocket = client;
                g_SocketPool[entry].m_pOwner = this;
                admitted = true;
            }
        }
    }
    // A refused client was neither counted nor added to the set, so closing and deleting it is all
    // the cleanup needed.
    if (!admitted) {
        client->ResolveIP();
        dbg_csol->Output("Client Refused: %s\n", client->m_address);
        if (client->Write(kRefusal, 6) < 6) dbg_csol->Output("send error");
        client->Close();
        delete client;
        return;
    }
    ++m_clientCount;
    if (fd >= 0) {
        m_pSets->add(client, true, false, false);
        client->ResolveIP();
        dbg_csol->Output("Client(%d) Connected: %s\n", entry, client->m_address);
        client->m_port = m_pSocket->m_port;
        // Raw clients have no handshake, and WebSocket clients must first complete their HTTP
        // upgrade, so neither gets the greeting.
        if (!m_raw && m_kind != eSocketType_ws) {
            client->m_state = 1;
            if (client->Write(kHandshakeGreeting, kGreetingSize) < kGreetingSize) {
                m_pSets->remove(client);
                dbg_csol->Output("send error");
            }
        }
    }
    if (client->m_debugger) client->m_pDebuggerBuffer = new IBuffer(m_debuggerBufferSize, eBuffer_Format_Grow, 1);
    client->m_id = entry;
    // The WebSocket test comes first, so a raw WebSocket server still goes through the login. A
    // raw client of another kind is connected at once and raises its event here; the greeted ones
    // wait until ProcessDataPacket accepts their answer.
    if (m_kind == eSocketType_ws) {
        client->m_state = 4;
    } else if (m_raw) {
        client->m_state = 2;
        ThrowConnectingSocketNetworkEvent(m_id, client->m_id, client->m_port, client->m_otherPort, client->m_address,
                                          true);
    }
}

void zzServer::Disconnect(zzSocket* client) {
    dbg_csol->Output("Client(%d) Disconnected: %s\n", client->m_id, client->m_address);
    // The event is raised after the client has been released, so everything it needs is copied out
    // first.
    const int state = client->m_state, port = client->m_port, otherPort = client->m_otherPort;
    char address[64];
    memcpy(address, client->m_address, sizeof(address));
    // With no table entry for FreeSocket to work from, a debugger client is uncounted, removed,
    // closed and deleted by hand.
    if (client->m_debugger) {
        if (g_ServerDebuggerHooks.disconnected != nullptr) g_ServerDebuggerHooks.disconnected();
        --m_clientCount;
        m_pSets->remove(client);
        client->Close();
        client->m_state = 3;
        delete client;
        return;
    }
    const int id = FreeSocket(client);
    // A client still in state 1 never raised a connect event, so it raises no disconnect event
    // either.
    if (state >= 2) ThrowConnectingSocketNetworkEvent(m_id, id, port, otherPort, address, false);
}

void zzServer::ProcessTCP() {
    // Held for the whole pass, covering the accepts, reads and disconnects made in the loop.
    SOCKET_AutoMutex lock;
    // An error is ignored: the sets are then walked as if ready.
    if (m_pSets->poll(0) == 0) return;
    for (int i = 0; i < m_pSets->count(); ++i) {
        zzSocket* s = m_pSets->GetzzSocket(i);
        if (s == nullptr || !m_pSets->FDIsSet_by_zzSocket(s, CFD_Sets::Read)) continue;
        if (s == m_pSocket) {
            Accept();
            continue;
        }
        if (!s->ReadAndProcessDataStream(this)) {
            // The disconnect moves the last listed socket into this position.
            Disconnect(s);
            --i;
        }
    }
}

void zzServer::ProcessUDP() {
    // Unlike the stream case, a poll error ends the pass here, as does having nothing ready.
    if (m_pSets->poll(0) <= 0) return;
    for (int i = 0; i < m_pSets->count(); ++i) {
        zzSocket* s = m_pSets->GetzzSocket(i);
        if (s == nullptr || !m_pSets->FDIsSet_by_zzSocket(s, CFD_Sets::Read)) continue;
        // Drains the socket: one poll may stand for several queued datagrams, and the loop ends
        // when a read brings nothing.
        for (;;) {
            // Grows in single steps of 32768 and never shrinks, so a first enlargement takes 65536
            // to 98304.
            if (s->Peek() > static_cast<int>(m_datagram.size())) m_datagram.resize(m_datagram.size() + 32768);
            const char* from = nullptr;
            int fromPort = 0;
            const int got = s->ReadFrom(m_datagram.data(), static_cast<int>(m_datagram.size()), MSG_DONTWAIT, &from,
                                        &fromPort);
            if (got <= 0) break;
            // The socket is shared by all senders, so the sender's address and port are stored
            // before the packet is handled. The next datagram overwrites them.
            snprintf(s->m_address, sizeof(s->m_address), "%s", from);
            s->m_port = fromPort;
            s->m_otherPort = fromPort;
            ProcessDataPacket(s, m_datagram.data(), got);
        }
    }
}

// Chooses by the client's state: handshake answer, WebSocket login or data. Datagram kinds skip
// the state tests and go straight to data. A stream client in a state other than 1, 2 or 4 has its
// bytes ignored with a true result.
bool zzServer::ProcessDataPacket(zzSocket* client, const uint8_t* data, int length, int messageType) {
    const bool datagram = IsDatagramKind(m_kind);
    if (!datagram && client->m_state == 1) {
        // The answer opens with three 32-bit words: two magic numbers and its own size. The length
        // test comes first to keep the reads within the packet; extra bytes after the answer are
        // tolerated.
        if (length >= kAnswerSize && ReadU32(data) == kHandshakeClientMagic1 &&
            ReadU32(data + 4) == kHandshakeClientMagic2 && ReadU32(data + 8) == kAnswerSize) {
            uint8_t confirm[kConfirmSize];
            WriteU32(confirm, kHandshakeServerMagic1);
            WriteU32(confirm + 4, kHandshakeServerMagic2);
            WriteU32(confirm + 8, kConfirmSize);
            // Past the upgrade a WebSocket peer understands only frames, so the confirmation is
            // sent as an unmasked binary frame there and as bare bytes elsewhere.
            if (m_kind == eSocketType_ws)
                client->SendWSPacket(confirm, kConfirmSize, false, false);
            else
                client->Write(confirm, kConfirmSize);
            client->m_state = 2;
            if (client->m_debugger) {
                if (g_ServerDebuggerHooks.connected != nullptr) g_ServerDebuggerHooks.connected();
            } else {
                ThrowConnectingSocketNetworkEvent(m_id, client->m_id, client->m_port, client->m_otherPort,
                                                  client->m_address, true);
            }
            return true;
        }
        dbg_csol->Output("ERROR: login failed\n");
        if (client->m_debugger) {
            // A debugger client has no table entry: it is closed here.
            --m_clientCount;
            m_pSets->remove(client);
            client->Close();
            delete client;
        } else {
            DeleteSocket(client);
            FreeSocket(client);
        }
        return false;
    }
    if (!datagram && client->m_state == 4) return ProcessWSLogin(client, data, length);
    if (datagram || client->m_state == 2) {
        // The length test guards the two header reads. A packet with the debugger header from a
        // client not marked as debugger falls through and is treated as ordinary data.
        if (length >= 12 && ReadU32(data) == kDebugMagic && ReadU32(data + 4) == kDebugHeaderSize &&
            client->m_debugger) {
            if (g_ServerDebuggerHooks.processDebugPacket == nullptr) {
                DropDebuggerPacket();
                return true;
            }
            // Lives on the stack, so the hook may use this connection only during the call.
            DbgSocket connection{client, 0};
            // Rewound so the hook starts at the beginning of the buffer instead of after the
            // previous packet's content.
            if (client->m_pDebuggerBuffer != nullptr) client->m_pDebuggerBuffer->Seek(eBuffer_Start, 0);
            g_ServerDebuggerHooks.processDebugPacket(&connection, client->m_pDebuggerBuffer, data, length);
            return true;
        }
        // A datagram may carry a 12-byte header of magic number, header size and payload size; the
        // event then gets the payload alone.
        if (IsDatagramKind(client->m_kind) && length >= 12 && ReadU32(data) == kVQSMagic &&
            ReadU32(data + 4) == kVQSHeaderSize) {
            // Widened to 64 bits so that adding 12 cannot overflow. For a 112-byte packet a stated
            // 100 fits and is unwrapped, while 101 would need 113 bytes, so the packet is
            // delivered whole below, header included.
            const int64_t stated = static_cast<int32_t>(ReadU32(data + 8));
            if (stated >= 0 && 12 + stated <= length) {
                client->SendDataToEvent(static_cast<int>(stated), data + 12, messageType);
                return true;
            }
        }
        client->SendDataToEvent(length, data, messageType);
    }
    return true;
}
