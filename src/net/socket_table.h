// The table of every socket and server that scripts hold (64 slots; the slot
// index is the script's socket id), its recursive lock, the once-per-step
// service of all slots and the network events (asynchronous event 68).
#pragma once

#include "core/locks.h"

#include <cstdint>

class zzSocket;
class zzServer;

constexpr int kSocketPoolSize = 64;
constexpr int kNetworkingEvent = 68;

struct SocketPoolEntry {
    uint8_t m_inUse = 0;
    zzSocket* m_pSocket = nullptr;  // owned
    zzServer* m_pServer = nullptr;  // owned
    zzServer* m_pOwner = nullptr;   // the server that accepted m_pSocket; not owned
};

extern SocketPoolEntry g_SocketPool[kSocketPoolSize];
extern Mutex* g_SocketMutex;
extern bool g_SocketInitDone;

// "SocketMutex", made on first use.
Mutex& SocketMutex();
class SOCKET_AutoMutex {
public:
    SOCKET_AutoMutex() { SocketMutex().Lock(); }
    ~SOCKET_AutoMutex() { SocketMutex().Unlock(); }
    SOCKET_AutoMutex(const SOCKET_AutoMutex&) = delete;
    SOCKET_AutoMutex& operator=(const SOCKET_AutoMutex&) = delete;
};

// Runs the socket layer's start-up once.
void EnsureSocketStartup();

// The lowest free entry, marked in use with its pointers cleared; -1 when full.
int AllocSocket();
void FreeSocket(int index);
int FreeSocket(zzSocket* socket);
// Accepting and answering of every server, while a synchronous connect waits.
void PollServersOnly();
// Clears every entry (start-up).
void InitSocketTable();
// Frees every entry in index order (shutdown).
void QuitNetworkingFunctions();
// The per-step service of every entry.
void ProcessNetworking();

void ThrowConnectingSocketNetworkEvent(int serverId, int clientId, int port, int otherPort, const char* address,
                                       bool connected);
void ThrowNonBlockingConnectSocketNetworkEvent(int id, bool succeeded);
// messageType 0: none (not a WebSocket message).
void ThrowNetworkEvent(int id, int buffer, int size, int messageType = 0);
