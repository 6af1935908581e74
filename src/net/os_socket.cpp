// The operating-system side of zzSocket: creation and options, bind, listen,
// accept, reads and writes, name resolution, connecting (waiting or in the
// background), broadcast and link-local multicast.
#include "core/console.h"
#include "core/error.h"
#include "core/memory_manager.h"
#include "core/support.h"
#include "net/fd_sets.h"
#include "net/socket_table.h"
#include "net/zz_socket.h"
#include "platform/device_services.h"
#include "platform/shell.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Interface indexes that multicast goes out on. One set serves all sockets, and each probe
// replaces it whole.
std::set<unsigned> g_MulticastScopes;
time_t g_NextMulticastProbe = 0;
// Code of the latest failed lookup, which Connect and SendTo pass on as their own result. A
// successful lookup does not clear it.
int g_LastResolveError = 0;
char g_ReadFromAddress[256];

// Linux has no per-socket SO_NOSIGPIPE: every send carries MSG_NOSIGNAL instead.
constexpr int kSendFlags = MSG_NOSIGNAL;

// Splits milliseconds into whole seconds and leftover microseconds: 1500 becomes 1 s and 500000
// us. Negative input counts as 0, and the socket timeout options read a zero timeval as "no
// timeout", so 0 means block without limit.
timeval MillisecondsToTimeval(int ms) {
    if (ms < 0) ms = 0;
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return tv;
}

// Relies on LookUp having filled in a sockaddr_in6; the family is not checked here.
void SetPort(sockaddr_storage* a, int port) {
    reinterpret_cast<sockaddr_in6*>(a)->sin6_port = htons(static_cast<uint16_t>(port));
}

// Whatever the host resolves to, a successful call leaves a sockaddr_in6 with port 0 in out,
// because the sockets here are all AF_INET6. The first IPv6 result wins; without one, the first
// IPv4 result is rewritten as an IPv4-mapped IPv6 address. On failure out is not filled in and
// g_LastResolveError holds the reason.
bool LookUp(const char* host, int flags, int family, sockaddr_storage* out, bool v6Only) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_flags = flags;
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(host, nullptr, &hints, &list);
    if (rc != 0) {
        dbg_csol->Output("getaddrinfo(%s) - failed with error %d (%s)\n", host, rc, gai_strerror(rc));
        g_LastResolveError = rc;
        return false;
    }
    const addrinfo* v6 = nullptr;
    const addrinfo* v4 = nullptr;
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
        if (a->ai_family == AF_INET6 && v6 == nullptr) v6 = a;
        if (a->ai_family == AF_INET && v4 == nullptr) v4 = a;
    }
    bool ok = false;
    if (v6 != nullptr) {
        memset(out, 0, sizeof(*out));
        memcpy(out, v6->ai_addr, sizeof(sockaddr_in6));
        reinterpret_cast<sockaddr_in6*>(out)->sin6_port = 0;
        ok = true;
    } else if (v4 != nullptr && !v6Only) {
        const uint32_t ip = ntohl(reinterpret_cast<const sockaddr_in*>(v4->ai_addr)->sin_addr.s_addr);
        char text[64];
        snprintf(text, sizeof(text), "0000:0000:0000:0000:0000:FFFF:%04x:%04x", ip >> 16, ip & 0xFFFF);
        // The nested call parses numeric text, so no name query is made, and v6Only stops it from
        // trying the IPv4 rewrite again.
        ok = LookUp(text, AI_NUMERICHOST, AF_INET6, out, true);
    } else {
        g_LastResolveError = EAI_NONAME;
    }
    freeaddrinfo(list);
    return ok;
}

}  // namespace

// Until this or CheckMulticastScopes has run, the scope set is empty and Broadcast has no
// interface to multicast on.
void zzSocket::Startup() {
    g_MulticastScopes = ProbeMulticastScopes();
    g_NextMulticastProbe = time(nullptr) + 5;
}

// An open descriptor is reused, so calling this again just reapplies the options. Web socket kinds
// are ordinary TCP streams at this level. The result is 0 on success, -1 for an unsupported kind
// or a failed socket(), otherwise what setsockopt returned; a failed option leaves the descriptor
// open.
int zzSocket::CreateSocket() {
    if (m_kind != eSocketType_tcp && m_kind != eSocketType_udp && m_kind != eSocketType_ws &&
        m_kind != eSocketType_wss)
        return -1;
    if (m_fd < 0) {
        const bool stream = m_kind != eSocketType_udp;
        m_fd = socket(AF_INET6, stream ? SOCK_STREAM : SOCK_DGRAM, stream ? 0 : IPPROTO_UDP);
        if (m_fd < 0) {
            dbg_csol->Output("Error: Can't create socket\n");
            return -1;
        }
    }
    int rc = 0;
    if (m_kind != eSocketType_udp) {
        const int one = 1;
        rc = setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        if (rc != 0) return rc;
        // A debugger connection closes with a reset, others close normally.
        linger l{};
        l.l_onoff = m_debugger ? 1 : 0;
        l.l_linger = 0;
        rc = setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
        if (rc != 0) return rc;
    }
    // With V6ONLY off, the IPv6 socket also carries IPv4 traffic, which the mapped addresses from
    // LookUp depend on.
    const int off = 0;
    setsockopt(m_fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
    // Asynchronous I/O notification has no reader here: nothing waits for SIGIO,
    // so it is not requested.
    const timeval rt = MillisecondsToTimeval(m_readTimeout);
    const timeval wt = MillisecondsToTimeval(m_writeTimeout);
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &rt, sizeof(rt));
    rc = setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &wt, sizeof(wt));
    return rc;
}

// Needs an open descriptor, so CreateSocket comes first. The logged port is 0 for any family other
// than IPv6.
int zzSocket::Bind(const sockaddr* address, socklen_t length) {
    const int rc = bind(m_fd, address, length);
    if (rc != 0) {
        const int port = address->sa_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port)
                                                        : 0;
        dbg_csol->Output("Error: Socket %d Can't bind port %d -- %d\n", m_fd, port, errno);
    }
    return rc;
}

int zzSocket::Listen(int backlog) {
    const int rc = listen(m_fd, backlog);
    if (rc != 0) dbg_csol->Output("Error: Can't listen to socket\n");
    return rc;
}

int zzSocket::Accept() {
    // accept() overwrites the length with the size it stored, so it must be reset to the full
    // capacity before each call.
    m_peerLength = sizeof(m_peer);
    const int fd = accept(m_fd, reinterpret_cast<sockaddr*>(&m_peer), &m_peerLength);
    if (fd < 0) {
        dbg_csol->Output("Socket(%d): connection from client failed: %s\n", m_fd, strerror(errno));
        return -1;
    }
    // The caller receives a bare descriptor and must close it or hand it on; this object keeps
    // listening on its own and retains just the peer address.
    return fd;
}

// Returns the byte count, or -1 on error or without a socket. A 0 has two sources: a request for
// no bytes, or a stream whose peer has closed, so callers should ask for at least one byte if they
// want to detect a close.
int zzSocket::Read(void* buffer, int size, int flags) {
    if (m_fd < 0 || size <= 0) return m_fd < 0 ? -1 : 0;
    return static_cast<int>(recv(m_fd, buffer, static_cast<size_t>(size), flags | m_recvFlags));
}

// The address text lives in one static buffer shared by all sockets, so copy it before the next
// call overwrites it. A failed receive gives empty text and port 0, but with no descriptor the
// function returns before touching either output.
int zzSocket::ReadFrom(void* buffer, int size, int flags, const char** addressText, int* port) {
    sockaddr_storage from{};
    socklen_t len = sizeof(from);
    if (m_fd < 0) return -1;
    const int n = static_cast<int>(
        recvfrom(m_fd, buffer, static_cast<size_t>(size), flags | m_recvFlags, reinterpret_cast<sockaddr*>(&from), &len));
    g_ReadFromAddress[0] = '\0';
    int p = 0;
    if (n >= 0) {
        SockaddrGetIP(reinterpret_cast<sockaddr*>(&from), g_ReadFromAddress, sizeof(g_ReadFromAddress));
        if (from.ss_family == AF_INET) p = ntohs(reinterpret_cast<sockaddr_in*>(&from)->sin_port);
        if (from.ss_family == AF_INET6) p = ntohs(reinterpret_cast<sockaddr_in6*>(&from)->sin6_port);
    }
    if (addressText != nullptr) *addressText = g_ReadFromAddress;
    if (port != nullptr) *port = p;
    return n;
}

// Asks how many bytes can be read without consuming them. A closed socket or a failed query also
// answers 0, so 0 does not prove that the connection is healthy.
int zzSocket::Peek() {
    int n = 0;
    if (m_fd < 0 || ioctl(m_fd, FIONREAD, &n) != 0) return 0;
    return n;
}

// Returns what send() accepted, which on a stream may be less than size; the caller has to send
// the remainder.
int zzSocket::Write(const void* data, int size) {
    if (m_fd < 0) return -1;
    return static_cast<int>(send(m_fd, data, static_cast<size_t>(size), m_sendFlags | kSendFlags));
}

void zzSocket::Close() {
    if (m_fd < 0) return;
    shutdown(m_fd, SHUT_RDWR);
    close(m_fd);
    // Marking the descriptor as gone makes a repeated Close harmless and keeps this object from
    // closing a number the system has since given to something else.
    m_fd = -1;
}

// The values are stored before the descriptor check, so timeouts set on an unopened socket take
// effect when CreateSocket runs.
int zzSocket::SetTimeout(int readTimeout, int writeTimeout) {
    m_readTimeout = readTimeout;
    m_writeTimeout = writeTimeout;
    if (m_fd < 0) return 0;
    const timeval rt = MillisecondsToTimeval(readTimeout);
    const timeval wt = MillisecondsToTimeval(writeTimeout);
    int rc = setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &rt, sizeof(rt));
    if (rc != 0) return rc;
    rc = setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &wt, sizeof(wt));
    return rc;
}

int zzSocket::AvoidTimeWait() {
    linger l{};
    l.l_onoff = 0;
    l.l_linger = 0;
    return setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
}

bool zzSocket::Resolve(const char* host, sockaddr_storage* out) {
    if (host == nullptr) return false;
    // Skips the resolver for this exact spelling; LookUp then turns the address into
    // ::ffff:127.0.0.1.
    if (strcmp(host, "localhost") == 0) host = "127.0.0.1";
    return LookUp(host, AI_ADDRCONFIG, AF_UNSPEC, out, false);
}

// The returned text is a MemoryManager allocation that the caller must release; nullptr means that
// the lookup or the formatting failed.
char* zzSocket::ResolveToString(const char* host) {
    sockaddr_storage a{};
    if (!Resolve(host, &a)) return nullptr;
    char text[64];
    if (!SockaddrGetIP(reinterpret_cast<sockaddr*>(&a), text, sizeof(text))) return nullptr;
    char* out = static_cast<char*>(MemoryManager::Alloc(strlen(text) + 1, __FILE__, __LINE__, false));
    memcpy(out, text, strlen(text) + 1);
    return out;
}

bool zzSocket::SockaddrGetIP(const sockaddr* address, char* output, int size) {
    if (output == nullptr || size <= 0) return false;
    output[0] = '\0';
    if (address->sa_family == AF_INET) {
        return inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, output,
                         static_cast<socklen_t>(size)) != nullptr;
    }
    if (address->sa_family != AF_INET6) return false;
    const sockaddr_in6* a6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (IN6_IS_ADDR_V4MAPPED(&a6->sin6_addr))
        return inet_ntop(AF_INET, &a6->sin6_addr.s6_addr[12], output, static_cast<socklen_t>(size)) != nullptr;
    if (inet_ntop(AF_INET6, &a6->sin6_addr, output, static_cast<socklen_t>(size)) == nullptr) return false;
    // A link-local address is ambiguous without its interface, so the scope index is appended, as
    // in "fe80::1%3".
    if (IN6_IS_ADDR_LINKLOCAL(&a6->sin6_addr)) {
        const size_t used = strlen(output);
        snprintf(output + used, static_cast<size_t>(size) - used, "%%%u", a6->sin6_scope_id);
    }
    return true;
}

// Returns 0 on success, a resolver code or -1 on failure, -5 on timeout and -6 if polling fails.
// With g_network_async_connect set, 0 means just that the attempt is under way;
// ProcessBackgroundConnect then reports the outcome.
int zzSocket::Connect(const char* host, int port) {
    m_port = port;
    sockaddr_storage a{};
    if (!Resolve(host, &a)) return g_LastResolveError != 0 ? g_LastResolveError : -1;
    SetPort(&a, port);
    // The numeric IPv6 text of the address, IPv4 peers in their mapped form.
    getnameinfo(reinterpret_cast<sockaddr*>(&a), sizeof(sockaddr_in6), m_address, sizeof(m_address), nullptr, 0,
                NI_NUMERICHOST);
    fprintf(stdout, "Client address is %s\n", m_address);
    if (m_fd < 0) CreateSocket();
    if (m_fd < 0) return -1;
    const int oldFlags = fcntl(m_fd, F_GETFL, 0);
    // Non-blocking mode makes connect() return at once with EINPROGRESS, so the wait is governed
    // by the poll below and not by the system's own connect timeout.
    fcntl(m_fd, F_SETFL, oldFlags | O_NONBLOCK);
    if (connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(sockaddr_in6)) != 0 && errno != EINPROGRESS) {
        dbg_csol->Output("Socket(%d): Connection to %s failed: %s\n", m_id, host, strerror(errno));
        Close();
        return -1;
    }
    if (g_network_async_connect) {
        m_connecting = true;
        m_connectStart = Timing_Time();
        return 0;
    }
    CFD_Sets sets;
    sets.add(this, false, true, false);
    const int rc = sets.poll(g_network_connect_timeout);
    if (rc == 0) {
        dbg_csol->Output("Socket timeout connecting\n");
        Close();
        return -5;
    }
    if (rc < 0) {
        dbg_csol->Output("Socket error selecting %d\n", errno);
        Close();
        return -6;
    }
    // A socket also becomes writable when its connection attempt fails, so the real outcome has to
    // be read from SO_ERROR.
    int err = 0;
    socklen_t len = sizeof(err);
    getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
        dbg_csol->Output("Socket(%d): Connection to %s failed: %s\n", m_id, host, strerror(err));
        Close();
        return -1;
    }
    // Restores the original mode, so that later reads and writes block again within their
    // timeouts.
    fcntl(m_fd, F_SETFL, oldFlags);
    return 0;
}

// Polls an attempt begun by Connect without waiting: 1 is connected, 0 still pending, -1 failed.
// It neither closes the socket nor clears m_connecting, so the caller must act on the answer.
int zzSocket::ProcessBackgroundConnect() {
    if (m_fd < 0) return -1;
    CFD_Sets sets;
    sets.add(this, false, true, false);
    if (sets.poll(0) <= 0 || !sets.FDIsSet_by_zzSocket(this, CFD_Sets::Write)) return 0;
    int err = 0;
    socklen_t len = sizeof(err);
    getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err == 0) return 1;
    dbg_csol->Output("Socket(%d): Connection failed: %s\n", m_id, strerror(err));
    return -1;
}

// Sends to the IPv4 broadcast address and, with multicast on, to every known interface. Returns 0
// if all went well, -1 if broadcasting could not be enabled, -2 for a failed send and -3 for a
// short one. A later failure replaces an earlier code, while a later success leaves it: a -1
// followed by a failed multicast send ends as -2.
int zzSocket::Broadcast(int port, const void* data, int length) {
    if (!g_iOSBroadcastNetworkingEnabled)
        ZZError("Attempted to send broadcast packet, but broadcast networking is not enabled in game options");
    int result = 0;
    bool canSend = true;
    // The system refuses broadcast sends without SO_BROADCAST. Once set, the flag saves repeating
    // the call for each packet.
    if (!m_broadcastEnabled) {
        const int one = 1;
        if (setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof(one)) != 0) {
            dbg_csol->Output("Error setting SO_BROADCAST option: %s\n", strerror(errno));
            result = -1;
            canSend = false;
        } else {
            m_broadcastEnabled = true;
        }
    }
    if (canSend) {
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        to.sin6_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET6, "::ffff:255.255.255.255", &to.sin6_addr);
        const ssize_t n = sendto(m_fd, data, static_cast<size_t>(length), m_sendFlags | kSendFlags,
                                 reinterpret_cast<sockaddr*>(&to), sizeof(to));
        if (n < 0) {
            dbg_csol->Output("Error sending broadcast message to 255.255.255.255:%d: %s\n", port, strerror(errno));
            result = -2;
        } else if (n < length) {
            result = -3;
        }
    }
    if (m_multicast) {
        for (unsigned scope : g_MulticastScopes) {
            sockaddr_in6 to{};
            to.sin6_family = AF_INET6;
            to.sin6_port = htons(static_cast<uint16_t>(port));
            // ff02::1 exists on every link, so the scope index is what selects the interface to
            // send through.
            to.sin6_scope_id = scope;
            inet_pton(AF_INET6, "ff02::1", &to.sin6_addr);
            const ssize_t n = sendto(m_fd, data, static_cast<size_t>(length), m_sendFlags | kSendFlags,
                                     reinterpret_cast<sockaddr*>(&to), sizeof(to));
            if (n < 0) {
                dbg_csol->Output("Error sending multicast message to [FF02::1%%%u]:%d: %s\n", scope, port,
                                 strerror(errno));
                result = -2;
            } else if (n < length) {
                result = -3;
            }
        }
    }
    return result;
}

// Resolves the host on each call, which can block on a name query; a numeric address avoids that.
// Returns 0 when the whole datagram went out, -2 on a send error and -3 on a short send.
int zzSocket::SendTo(const char* host, int port, const void* data, int length) {
    sockaddr_storage a{};
    if (!Resolve(host, &a)) return g_LastResolveError != 0 ? g_LastResolveError : -1;
    SetPort(&a, port);
    const ssize_t n = sendto(m_fd, data, static_cast<size_t>(length), m_sendFlags | kSendFlags,
                             reinterpret_cast<sockaddr*>(&a), sizeof(sockaddr_in6));
    if (n < 0) {
        dbg_csol->Output("Error sending UDP packet: %s\n", strerror(errno));
        return -2;
    }
    return n < length ? -3 : 0;
}

// getifaddrs lists an interface once per address, so the set folds repeats into one index. Index 0
// means that the name no longer resolves, for instance because the interface has just vanished.
std::set<unsigned> zzSocket::ProbeMulticastScopes() {
    std::set<unsigned> scopes;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        dbg_csol->Output("getifaddrs: %s\n", strerror(errno));
        return scopes;
    }
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET6) continue;
        if ((i->ifa_flags & IFF_MULTICAST) == 0 || (i->ifa_flags & IFF_UP) == 0) continue;
        const unsigned index = if_nametoindex(i->ifa_name);
        if (index != 0) scopes.insert(index);
    }
    freeifaddrs(list);
    return scopes;
}

// True means that a new probe was made, not that the set changed. Probes are at least 5 seconds
// apart, so this can be called often.
bool zzSocket::CheckMulticastScopes() {
    const time_t now = time(nullptr);
    if (now < g_NextMulticastProbe) return false;
    g_MulticastScopes = ProbeMulticastScopes();
    g_NextMulticastProbe = now + 5;
    return true;
}

const std::set<unsigned>& zzSocket::GetMulticastScopes() { return g_MulticastScopes; }

// The flag is stored for any kind of socket, but only UDP sockets join groups. Switching off
// passes an empty set, which leaves every joined group.
void zzSocket::SetMulticast(bool on) {
    m_multicast = on;
    if (m_kind != eSocketType_udp) return;
    UpdateMulticastGroups(on ? g_MulticastScopes : std::set<unsigned>{});
}

// Brings this socket's memberships in line with scopes by changing just the differences. With {2,
// 3} joined and {3, 4} wanted, it leaves 2, keeps 3 and joins 4.
void zzSocket::UpdateMulticastGroups(const std::set<unsigned>& scopes) {
    ipv6_mreq req{};
    inet_pton(AF_INET6, "ff02::1", &req.ipv6mr_multiaddr);
    for (auto it = m_multicastScopes.begin(); it != m_multicastScopes.end();) {
        if (scopes.count(*it) != 0) {
            ++it;
            continue;
        }
        req.ipv6mr_interface = *it;
        if (setsockopt(m_fd, IPPROTO_IPV6, IPV6_LEAVE_GROUP, &req, sizeof(req)) != 0)
            dbg_csol->Output("[Socket %d] Failed to leave multicast group FF02::1%%%u: %s\n", m_id, *it,
                             strerror(errno));
        // Dropped even if leaving failed, as it does when the interface is gone; otherwise each
        // update would try again.
        it = m_multicastScopes.erase(it);
    }
    for (unsigned scope : scopes) {
        if (m_multicastScopes.count(scope) != 0) continue;
        req.ipv6mr_interface = scope;
        // Only successful joins are recorded, so a failed one is tried again at the next update.
        if (setsockopt(m_fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &req, sizeof(req)) != 0)
            dbg_csol->Output("[Socket %d] Failed to join multicast group FF02::1%%%u: %s\n", m_id, scope,
                             strerror(errno));
        else
            m_multicastScopes.insert(scope);
    }
}

int zzSocket::GetNetworkConnectionState() { return GetIsNetworkConnected(true) ? 2 : 0; }
