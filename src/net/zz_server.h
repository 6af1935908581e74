// A listening socket with the clients it accepted: accepts, runs the server
// side of the connect handshake, reads the clients' messages and turns
// connects, data and disconnects into network events.
#pragma once

#include "net/fd_sets.h"

#include <cstdint>
#include <string>
#include <vector>

class IBuffer;
class zzSocket;

// The debugger's side of a server, installed by the debugger; while nothing is
// installed a debugger packet is dropped (said once on the console) and the
// connect/disconnect notices do nothing.
struct DbgSocket {
    zzSocket* m_pSocket;
    uint8_t m_flag;
};
struct ServerDebuggerHooks {
    void (*processDebugPacket)(DbgSocket* connection, IBuffer* buffer, const uint8_t* packet, int length) = nullptr;
    void (*connected)() = nullptr;     // login done: stop the UDP announce, mark connected
    void (*disconnected)() = nullptr;  // clear breakpoints, stop the target, mark disconnected
};
extern ServerDebuggerHooks g_ServerDebuggerHooks;

class zzServer {
public:
    explicit zzServer(bool raw);
    ~zzServer();
    zzServer(const zzServer&) = delete;
    zzServer& operator=(const zzServer&) = delete;

    int Init(int kind, int port, int maxClients, bool debugger);
    void SetSocketID(int id);
    bool DeleteSocket(zzSocket* client);
    void Process();
    // False when the client was dropped (and destroyed) while handling the message.
    bool ProcessDataPacket(zzSocket* client, const uint8_t* data, int length, int messageType = 0);
    bool ProcessWSLogin(zzSocket* client, const uint8_t* data, int length);

    zzSocket* m_pSocket = nullptr;
    CFD_Sets* m_pSets = nullptr;
    std::vector<uint8_t> m_datagram;
    int m_debuggerBufferSize = 131072;
    int m_id = 0;
    uint8_t m_flag = 0;
    bool m_raw = false;
    int m_kind = 0;
    int m_maxClients = 54;
    int m_clientCount = 0;
    // Debugger servers: listen on the loopback address only, and when the list
    // is not empty admit only peers at one of its numeric addresses.
    bool m_bindLoopback = false;
    std::vector<std::string> m_allowedPeers;

private:
    void ProcessTCP();
    void ProcessUDP();
    void Accept();
    bool PeerAllowed(zzSocket* client);
    void Disconnect(zzSocket* client);
};
