/*
 * Hands out the table's slots, tears down what they hold, services the used ones once per step and
 * turns network happenings into maps for asynchronous events. AllocSocket reserves an empty entry
 * that its caller then fills; FreeSocket takes it back and, for a server, also the clients that
 * server accepted. ProcessNetworking refreshes the multicast scopes, reads unowned sockets
 * directly, leaves accepted clients to their servers and ends with the reliable-datagram work.
 * Functions here call each other with the socket lock held, so that lock must stay recursive.
 */
#include "net/socket_table.h"

#include "core/console.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "core/value.h"
#include "io/async_events.h"
#include "io/ds_map.h"
#include "platform/device.h"
#include "net/reliable_udp.h"
#include "net/wallpaper_connection.h"
#include "net/zz_server.h"
#include "net/zz_socket.h"

SocketPoolEntry g_SocketPool[kSocketPoolSize];
Mutex* g_SocketMutex = nullptr;
bool g_SocketInitDone = false;

namespace {
// The platform's start-up and game step reach the wallpaper companion
// connection, which rides on these sockets, through its hooks; this file is
// linked whenever the game step's networking phase is.
struct InstallWallpaperHooks {
    InstallWallpaperHooks() {
        g_pfnWallpaperStartNetwork = Wallpaper::StartNetworkManager;
        g_pfnWallpaperProcessNetwork = Wallpaper::ProcessNetworkManager;
    }
};
// Constructing this object during static initialization is what installs both hooks; nothing else
// refers to it.
const InstallWallpaperHooks s_installWallpaperHooks;
}  // namespace

Mutex& SocketMutex() {
    if (g_SocketMutex == nullptr) g_SocketMutex = new Mutex("SocketMutex");
    return *g_SocketMutex;
}

void EnsureSocketStartup() {
    if (g_SocketInitDone) return;
    zzSocket::Startup();
    g_SocketInitDone = true;
}

int AllocSocket() {
    SOCKET_AutoMutex lock;
    for (int i = 0; i < kSocketPoolSize; ++i) {
        SocketPoolEntry& e = g_SocketPool[i];
        if (e.m_inUse) continue;
        // Reserved before the lock is released and with null pointers, so the table walks pass
        // over the entry until the caller fills it in.
        e.m_inUse = 1;
        e.m_pSocket = nullptr;
        e.m_pServer = nullptr;
        e.m_pOwner = nullptr;
        return i;
    }
    return -1;
}

void FreeSocket(int index) {
    if (index < 0 || index >= kSocketPoolSize) {
        dbg_csol->Output("FreeSocket: Specified socket %d invalid\n", index);
        return;
    }
    SOCKET_AutoMutex lock;
    SocketPoolEntry& e = g_SocketPool[index];
    if (!e.m_inUse) return;
    // Cleared first, so a nested call that reaches the same index returns at the check above
    // instead of freeing twice.
    e.m_inUse = 0;
    if (e.m_pServer != nullptr) {
        zzServer* server = e.m_pServer;
        // Accepted clients sit in slots of their own and point back at this server through
        // m_pOwner, so they are released before the server is. DeleteSocket only detaches the
        // client; the object itself is destroyed here.
        for (int i = 0; i < kSocketPoolSize; ++i) {
            SocketPoolEntry& c = g_SocketPool[i];
            if (i == index || c.m_pOwner != server || c.m_pSocket == nullptr) continue;
            if (!server->DeleteSocket(c.m_pSocket)) continue;
            delete c.m_pSocket;
            c.m_pSocket = nullptr;
            c.m_pOwner = nullptr;
            c.m_inUse = 0;
        }
        delete server;
    }
    if (e.m_pSocket != nullptr) {
        zzSocket* socket = e.m_pSocket;
        // An accepted client is detached from its server before it is deleted, or the server would
        // be left with a pointer to freed memory.
        if (e.m_pOwner != nullptr) e.m_pOwner->DeleteSocket(socket);
        socket->Close();
        socket->m_state = 3;
        delete socket;
    }
    e.m_pSocket = nullptr;
    e.m_pServer = nullptr;
    e.m_pOwner = nullptr;
}

int FreeSocket(zzSocket* socket) {
    SOCKET_AutoMutex lock;
    for (int i = 0; i < kSocketPoolSize; ++i) {
        if (g_SocketPool[i].m_inUse && g_SocketPool[i].m_pSocket == socket) {
            FreeSocket(i);
            return i;
        }
    }
    return -1;
}

void PollServersOnly() {
    SOCKET_AutoMutex lock;
    for (SocketPoolEntry& e : g_SocketPool)
        if (e.m_inUse && e.m_pServer != nullptr) e.m_pServer->Process();
}

void InitSocketTable() {
    SOCKET_AutoMutex lock;
    for (SocketPoolEntry& e : g_SocketPool) e = SocketPoolEntry{};
}

void QuitNetworkingFunctions() {
    // Freeing a server also empties its clients' slots, so a later index may already be unused;
    // FreeSocket returns quietly for it.
    for (int i = 0; i < kSocketPoolSize; ++i) FreeSocket(i);
}

void ProcessNetworking() {
    zzSocket::CheckNetworkConnectionState();
    // When the scopes were refreshed, each multicast socket met below, a server's listening socket
    // included, updates its groups in this same pass.
    const bool scopesRefreshed = zzSocket::CheckMulticastScopes();
    SOCKET_AutoMutex lock;
    for (int i = 0; i < kSocketPoolSize; ++i) {
        SocketPoolEntry& e = g_SocketPool[i];
        if (!e.m_inUse) continue;
        if (e.m_pSocket != nullptr) {
            zzSocket* s = e.m_pSocket;
            if (scopesRefreshed && s->m_multicast) s->UpdateMulticastGroups(zzSocket::GetMulticastScopes());
            // Accepted clients are read by their server, never here.
            if (e.m_pOwner == nullptr) {
                s->ProcessWrap();
                // ProcessWrap may post events that free nothing, but stay safe
                // should a later step of it ever release the entry.
                if (!e.m_inUse || e.m_pSocket != s) continue;
                // Bytes still buffered are handed on only once connecting, the WebSocket opening
                // and the handshake are over; until then they stay in the buffer.
                if (!s->m_recvBuffer.empty() && !s->m_connecting && !s->m_openingWS && !s->m_handshakePending) {
                    if (IsStreamKind(s->m_kind))
                        s->ReadAndProcessDataStream(nullptr);
                    else
                        s->ProcessUDP();
                }
            }
        } else if (e.m_pServer != nullptr) {
            zzServer* server = e.m_pServer;
            if (scopesRefreshed && server->m_pSocket != nullptr && server->m_pSocket->m_multicast)
                server->m_pSocket->UpdateMulticastGroups(zzSocket::GetMulticastScopes());
            server->Process();
        }
    }
    // Runs inside the lock, which the reliable layer's shared state depends on.
    RelyTick();
}

// ---- events ----

namespace {

void AddText(CDS_Map* map, const char* key, const char* text) { map->Add(key, 0.0, text != nullptr ? text : ""); }
void AddNumber(CDS_Map* map, const char* key, double value) { map->Add(key, value, nullptr); }

// The address text and port of an entry: its socket's, or its server's listening socket's.
const zzSocket* EntryAddressSocket(int id) {
    // A null answer covers a bad id, an empty slot and a server without a listening socket; the
    // events then carry an empty ip and port 0.
    if (id < 0 || id >= kSocketPoolSize) return nullptr;
    const SocketPoolEntry& e = g_SocketPool[id];
    if (e.m_pSocket != nullptr) return e.m_pSocket;
    if (e.m_pServer != nullptr) return e.m_pServer->m_pSocket;
    return nullptr;
}

}  // namespace

void ThrowConnectingSocketNetworkEvent(int serverId, int clientId, int port, int otherPort, const char* address,
                                       bool connected) {
    // Everything this event reports comes in as arguments, so the table is not read and only the
    // map lock is taken.
    DS_AutoMutex ds;
    const int32_t handle = CreateDsMap(0);
    CDS_Map* map = GetDsMap(handle);
    AddNumber(map, "type", connected ? 1 : 2);
    AddNumber(map, "id", serverId);
    AddNumber(map, "socket", clientId);
    AddNumber(map, "port", port);
    AddNumber(map, "other_port", otherPort);
    AddText(map, "ip", address);
    CreateAsynEventWithDSMap(handle, kNetworkingEvent);
}

void ThrowNonBlockingConnectSocketNetworkEvent(int id, bool succeeded) {
    // The socket lock is taken before the map lock, as in ThrowNetworkEvent; code that nests them
    // the other way round could deadlock with this.
    SOCKET_AutoMutex lock;
    DS_AutoMutex ds;
    const int32_t handle = CreateDsMap(0);
    CDS_Map* map = GetDsMap(handle);
    const zzSocket* s = EntryAddressSocket(id);
    AddNumber(map, "type", 4);
    AddNumber(map, "socket", id);
    AddNumber(map, "id", id);
    AddNumber(map, "succeeded", succeeded ? 1 : 0);
    AddText(map, "ip", s != nullptr ? s->m_address : "");
    AddNumber(map, "port", s != nullptr ? s->m_port : 0);
    CreateAsynEventWithDSMap(handle, kNetworkingEvent);
}

void ThrowNetworkEvent(int id, int buffer, int size, int messageType) {
    SOCKET_AutoMutex lock;
    DS_AutoMutex ds;
    const int32_t handle = CreateDsMap(0);
    CDS_Map* map = GetDsMap(handle);
    const zzSocket* s = EntryAddressSocket(id);
    AddNumber(map, "type", 3);
    AddNumber(map, "id", id);
    AddNumber(map, "size", size);
    if (id >= 0 && id < kSocketPoolSize && g_SocketPool[id].m_pOwner != nullptr)
        AddNumber(map, "server", g_SocketPool[id].m_pOwner->m_id);
    // The buffer goes in as a typed reference rather than a plain number, so it needs the RValue
    // form of Add instead of AddNumber.
    RValue key{};
    RValue value{};
    ZZCreateString(&key, "buffer");
    value.v64 = MakeRef(REFID_BUFFER, buffer);
    value.kind = VALUE_REF;
    map->Add(&key, &value);
    FREE_RValue(&key);
    AddText(map, "ip", s != nullptr ? s->m_address : "");
    AddNumber(map, "port", s != nullptr ? s->m_port : 0);
    if (messageType != 0) AddNumber(map, "message_type", messageType);
    CreateAsynEventWithDSMapAndBuffer(handle, buffer, kNetworkingEvent);
}
