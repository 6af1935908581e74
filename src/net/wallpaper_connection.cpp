/*
 * Keeps one TCP socket to a local companion and exchanges messages made of a 4-byte little-endian
 * length followed by JSON text. StartNetworkManager creates the single manager and
 * ProcessNetworkManager drives it: Process connects or pings when the interval is over, then cuts
 * the received bytes into messages and passes each to HandleMessage, which picks a handler by the
 * message's type. The socket is created directly, not through AllocSocket, so ProcessNetworking
 * does not service it. A failed ping deletes the socket, and the next interval makes a new one.
 */
#include "net/wallpaper_connection.h"

#include "core/console.h"
#include "core/error.h"
#include "core/support.h"
#include "net/socket_table.h"
#include "net/zz_socket.h"

#include <cerrno>
#include <cstring>
#include <json-c/json_object.h>
#include <json-c/linkhash.h>
#include <json-c/json_tokener.h>
#include <sys/socket.h>
#include <vector>

namespace Wallpaper {

NetworkManager* manager = nullptr;

NetworkManager* GetNetworkManager() { return manager; }

void StartNetworkManager() {
    if (manager != nullptr) return;
    manager = new NetworkManager();
    manager->InitSocket();
}

void ProcessNetworkManager() {
    if (manager != nullptr) manager->Process();
}

NetworkManager::NetworkManager() = default;

NetworkManager::~NetworkManager() { delete m_pSocket; }

void NetworkManager::InitSocket() {
    // An existing socket is kept, so Process can call this at every interval and only a missing
    // one is replaced.
    if (m_pSocket != nullptr) return;
    EnsureSocketStartup();
    auto* s = new zzSocket(eSocketType_tcp, m_bufferSize);
    s->Init();
    s->AllocateBuffer(m_bufferSize);
    s->CreateSocket();
    if (s->m_fd < 0) {
        dbg_csol->Output("Error initializing socket. Error code: %i!\n", -1);
        delete s;
        return;
    }
    dbg_csol->Output("Connecting to %s:%i...\n", m_host.c_str(), m_port);
    // The asynchronous-connect flag is global, so it is forced on for this one call and put back
    // before the result is examined.
    const bool saved = g_network_async_connect;
    g_network_async_connect = true;
    const int rc = s->Connect(m_host.c_str(), m_port);
    g_network_async_connect = saved;
    if (rc != 0) {
        dbg_csol->Output("Error connecting socket to %s:%i. Error code: %i, errno: %i!\n", m_host.c_str(), m_port, rc,
                         errno);
        delete s;
        return;
    }
    // Stored only after Connect answered 0, so elsewhere a non-null m_pSocket means that a
    // connection was at least begun.
    m_pSocket = s;
}

int32_t NetworkManager::Send(const void* bytes, int32_t length) {
    if (m_pSocket == nullptr || length < 0) return -1;
    // Prefix and body go out in one Write. The prefix counts the body only: 16 bytes of text give
    // 10 00 00 00 and a write of 20 bytes.
    std::vector<uint8_t> message(static_cast<size_t>(length) + 4);
    for (int i = 0; i < 4; ++i) message[static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(length) >> (8 * i));
    if (length > 0) memcpy(message.data() + 4, bytes, static_cast<size_t>(length));
    const int rc = m_pSocket->Write(message.data(), static_cast<int>(message.size()));
    if (rc < 0) dbg_csol->Output("Error sending packet. Error code: %i!\n", rc);
    return rc;
}

void NetworkManager::Process() {
    const int64_t now = Timing_Time();
    // Stamped before the attempt, so an absent companion is tried once per interval (10,000,000
    // microseconds, 10 s) and not on every step.
    if (now - m_lastAttempt >= m_interval) {
        m_lastAttempt = now;
        InitSocket();
        if (m_pSocket == nullptr) return;
        static const char kPing[] = "{\"type\": \"ping\"}";
        // 16 is the length of the ping text without its terminating zero.
        if (Send(kPing, 16) < 0) {
            delete m_pSocket;
            m_pSocket = nullptr;
            return;
        }
    }
    if (m_pSocket == nullptr || m_pSocket->Peek() <= 0) return;
    std::vector<uint8_t> received;
    std::vector<uint8_t> buffer(static_cast<size_t>(m_bufferSize));
    for (;;) {
        std::fill(buffer.begin(), buffer.end(), 0);
        // Only what is already there: the step never waits for the companion.
        const int got = m_pSocket->Read(buffer.data(), m_bufferSize, MSG_DONTWAIT);
        dbg_csol->Output("NetworkManager::Process, read %i bytes.\n", got);
        if (got <= 0) break;
        received.insert(received.end(), buffer.begin(), buffer.begin() + got);
        // One read can bring several messages, so this cuts until fewer than 4 bytes or an
        // incomplete message remain. With n = 16, a message needs 20 bytes to be there.
        while (received.size() >= 4) {
            const uint32_t n = static_cast<uint32_t>(received[0]) | static_cast<uint32_t>(received[1]) << 8 |
                               static_cast<uint32_t>(received[2]) << 16 | static_cast<uint32_t>(received[3]) << 24;
            // Lengths are checked against the bytes there (64-bit sum: no wrap).
            if (static_cast<uint64_t>(n) + 4 > received.size()) break;
            std::string text(reinterpret_cast<const char*>(received.data()) + 4, n);
            dbg_csol->Output("NetworkManager::Process, processing message of %i bytes: %s.\n", static_cast<int>(n),
                             text.c_str());
            received.erase(received.begin(), received.begin() + 4 + static_cast<std::ptrdiff_t>(n));
            HandleMessage(text.c_str());
        }
    }
    // Bytes of an incomplete message are dropped at the end of the call.
}

void NetworkManager::HandleMessage(const char* text) {
    json_object* root = json_tokener_parse(text);
    if (root == nullptr) {
        ZZError("JSON parse error of packet.");
        return;
    }
    // Drops the parsed tree on every return path. value and valueJson point into that tree, so a
    // handler may use them only during its call.
    struct Release {
        json_object* o;
        ~Release() { json_object_put(o); }
    } release{root};
    if (!json_object_is_type(root, json_type_object)) {
        ZZError("Unsupported structure of packet.");
        return;
    }
    std::string type;
    bool hasType = false;
    json_object* value = nullptr;
    // The whole object is walked because type and value may come in either order. A type that is
    // not a string counts as absent, and the message is then ignored.
    json_object_object_foreach(root, key, member) {
        if (strcmp(key, "type") == 0 && json_object_is_type(member, json_type_string)) {
            type = json_object_get_string(member);
            hasType = true;
        } else if (strcmp(key, "value") == 0) {
            value = member;
        }
    }
    if (!hasType) return;
    // json-c represents a JSON null as a null pointer, so an explicit null and a missing value
    // both leave valueJson null.
    const char* valueJson = value != nullptr ? json_object_to_json_string(value) : nullptr;
    if (type == "config_update") {
        WallpaperUpdateConfig(valueJson);
    } else if (type == "config_reset") {
        WallpaperResetConfig();
    } else if (type == "connected") {
        if (valueJson != nullptr) WallpaperUpdateConfig(valueJson);
        WallpaperSendCurrentConfigDefinition();
        WallpaperSendCurrentConfig();
        WallpaperSendCurrentSubscriptions();
    } else if (type == "subscription_data") {
        WallpaperUpdateSubscriptionData(valueJson);
    }
}

void WallpaperUpdateConfig(const char*) {}
void WallpaperUpdateSubscriptionData(const char*) {}
void WallpaperResetConfig() {}
void WallpaperSendCurrentConfig() {}
void WallpaperSendCurrentConfigDefinition() {}
void WallpaperSendCurrentSubscriptions() {}

}  // namespace Wallpaper
