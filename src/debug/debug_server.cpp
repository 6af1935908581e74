/*
 * Serves one remote debugger over TCP and turns its packets into actions on the game. TickDebugger
 * drives it: it takes the breakpoints out of the code, lets the zzServer handle its traffic and
 * puts them back. Hooks installed during static initialisation lead from zzServer to
 * ProcessDebugPacket, which carries out control commands and passes queries to Debug_GetData; the
 * answer is built in a DbgWriter and leaves through Debug_SendReply. Until a debugger connects, a
 * second socket can announce the game with pings. A quit command sets a flag, and TickDebugger
 * deletes the server once the client is gone.
 */
#include "debug/debug_server.h"

#include "core/console.h"
#include "core/game_globals.h"
#include "core/memory_manager.h"
#include "core/support.h"
#include "debug/dbg_values.h"
#include "debug/debug_commands.h"
#include "debug/debugger.h"
#include "debug/profiler.h"
#include "core/frame_loop_state.h"
#include "io/buffer.h"
#include "net/socket_table.h"
#include "net/zz_server.h"
#include "net/zz_socket.h"
#include "platform/device.h"
#include "texture/texture_group_builtins.h"
#include "vm/break_condition.h"
#include "vm/breakpoints.h"

#include <netdb.h>
#include <arpa/inet.h>

#include <cstring>

// DbgServer::Init counts this up while ports are taken, so after a successful start it holds the
// port really in use. Debug_FreeServer puts the default back.
int32_t g_DebuggerServerPort = 6502;
char* g_pszDebuggerIP = nullptr;
bool g_bDebuggerFileProtocol = false;
int32_t g_DebuggerIPPort = 0;
int32_t g_DebuggerIPSocket = -1;
bool g_bDebuggerPingIP = false;
int64_t g_DebuggerLastPingTime = 0;
bool g_bDebuggerConnected = false;
bool g_bKillDebugServer = false;
DebugRunnerHooks g_DebugRunnerHooks;

namespace GraphicsPerf {
uint32_t ms_DisplayFlags = 0;
uint32_t ms_MinimisedFlags = 0;
}  // namespace GraphicsPerf

namespace {

// The texture-loading display of the overlay, switched by texturegroup_set_mode.
void SetTextureLoadOverlay(bool on) {
    if (on)
        GraphicsPerf::ms_DisplayFlags |= 0x40000080u;
    else
        GraphicsPerf::ms_DisplayFlags &= ~0x80u;
}

// The object exists for its constructor, which fills the hook before main runs; the texture group
// code can then switch the overlay without depending on this file.
struct InstallTextureLoadOverlay {
    InstallTextureLoadOverlay() { g_pfnSetTextureLoadOverlay = SetTextureLoadOverlay; }
} s_installTextureLoadOverlay;

// Counts the first port too: starting at 6502, the last one tried is 6506.
constexpr int kPortTries = 5;
constexpr int kMaxDebuggerClients = 1;
constexpr int64_t kPingInterval = 500000;  // microseconds
constexpr int kAnnounceSizeLimit = 65536;

// The numeric addresses of the host that the options name, so that only a
// debugger on that host may connect when the server is not on loopback.
std::vector<std::string> AddressesOf(const char* host) {
    std::vector<std::string> out;
    addrinfo hints{};
    // Naming one socket type keeps getaddrinfo from returning the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // A failed lookup gives an empty list, which Init answers by listening on loopback.
    if (getaddrinfo(host, nullptr, &hints, &found) != 0) return out;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        if (getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) continue;
        std::string address = text;
        // Drops the seven-character prefix of an IPv4-mapped IPv6 address, leaving the plain IPv4
        // text in the list.
        if (address.rfind("::ffff:", 0) == 0) address = address.substr(7);
        out.push_back(address);
    }
    freeaddrinfo(found);
    return out;
}

// Once a debugger is connected the announcements have done their work, so their socket is closed
// before the state changes.
void ServerConnected() {
    DebuggerDestroyIPSocket();
    DebuggerSetConnected(true);
}

// Breakpoints go first and the game is set running afterwards; otherwise it could stop again, or
// stay paused, with no debugger left to resume it.
void ServerDisconnected() {
    Debug_DeleteALLBreakPoints();
    Debug_StartStopTarget(false);
    DebuggerSetConnected(false);
}

struct InstallServerHooks {
    InstallServerHooks() {
        g_ServerDebuggerHooks.processDebugPacket = ProcessDebugPacket;
        g_ServerDebuggerHooks.connected = ServerConnected;
        g_ServerDebuggerHooks.disconnected = ServerDisconnected;
    }
} s_installServerHooks;

}  // namespace

DbgServer::DbgServer(bool fileProtocol) : m_fileProtocol(fileProtocol) {
    m_pServer = new zzServer(false);
    // Copied once at construction. The socket layer therefore has to be started before the server
    // object is created, or Init refuses to run.
    m_ready = g_SocketInitDone;
}

DbgServer::~DbgServer() { delete m_pServer; }

bool DbgServer::Init() {
    if (!m_ready) {
        dbg_csol->Output("m_Debugger already set\n");
        return false;
    }
    // A debugger host named in the options may connect from there; without one
    // the server listens on the loopback address only.
    if (g_pszDebuggerIP != nullptr && g_pszDebuggerIP[0] != '\0') {
        m_pServer->m_bindLoopback = false;
        m_pServer->m_allowedPeers = AddressesOf(g_pszDebuggerIP);
        // An address list that came out empty would name no permitted peer, so the server falls
        // back to loopback.
        if (m_pServer->m_allowedPeers.empty()) m_pServer->m_bindLoopback = true;
    } else {
        m_pServer->m_bindLoopback = true;
        m_pServer->m_allowedPeers.clear();
    }
    for (int attempt = 0; attempt < kPortTries; ++attempt) {
        rel_csol->Output("Creating Debugger server port:%d\n", g_DebuggerServerPort);
        if (m_pServer->Init(0, g_DebuggerServerPort, kMaxDebuggerClients, true) == 0) {
            rel_csol->Output("[DbgServer]%d\n", g_DebuggerServerPort);
            return true;
        }
        // The port is not advanced after the final failure, so it stays at the last one tried.
        if (attempt + 1 < kPortTries) ++g_DebuggerServerPort;
    }
    return false;
}

void Debug_InitRemoteInterface() {}

void DebuggerCreateIPSocket() {
    if (g_pszDebuggerIP == nullptr) return;
    dbg_csol->Output("DebuggerCreateIPSocket\n");
    // The lock covers the whole span from claiming the pool slot to filling it, so other holders
    // of the lock do not meet a slot without its socket.
    SOCKET_AutoMutex lock;
    EnsureSocketStartup();
    const int index = AllocSocket();
    if (index >= 0) {
        auto* s = new zzSocket(1, kAnnounceSizeLimit);
        g_SocketPool[index].m_pSocket = s;
        s->m_id = index;
        s->AllocateBuffer(kAnnounceSizeLimit);
        s->CreateSocket();
    }
    // A negative index means no slot was available; it is stored as it is, and pinging stays off.
    g_DebuggerIPSocket = index;
    g_bDebuggerPingIP = index >= 0;
}

// Can be called repeatedly: after the first call the index is -1 and only the ping flag is written
// again. Both the connect hook and Debug_FreeServer rely on this.
void DebuggerDestroyIPSocket() {
    if (g_DebuggerIPSocket >= 0) {
        dbg_csol->Output("DebuggerDestroyIPSocket %d\n", g_DebuggerIPSocket);
        SOCKET_AutoMutex lock;
        FreeSocket(g_DebuggerIPSocket);
        g_DebuggerIPSocket = -1;
    }
    g_bDebuggerPingIP = false;
}

void DebuggerPingIP() {
    const int64_t now = Timing_Time();
    if (now - g_DebuggerLastPingTime <= kPingInterval) return;
    SOCKET_AutoMutex lock;
    // Stamped before the socket is checked, so an unusable socket is also retried, and logged,
    // only once per interval.
    g_DebuggerLastPingTime = now;
    dbg_csol->Output("PingIP %s Port:%d\n", g_pszDebuggerIP != nullptr ? g_pszDebuggerIP : "", g_DebuggerIPPort);
    if (g_DebuggerIPSocket < 0 || g_DebuggerIPSocket >= kSocketPoolSize) return;
    const SocketPoolEntry& entry = g_SocketPool[g_DebuggerIPSocket];
    if (entry.m_inUse == 0 || entry.m_pSocket == nullptr || g_pszDebuggerIP == nullptr) return;
    // The message is sent as its 8 characters, without the terminating zero.
    const int sent = entry.m_pSocket->SendTo(g_pszDebuggerIP, g_DebuggerIPPort, "VQS:Ping", 8);
    dbg_csol->Output("---sent= %d\n", sent);
}

void TickDebugger() {
    if (g_pServer == nullptr) return;
    // Breakpoints live inside the code itself. They are out while packets are handled, so handlers
    // see the original code and may change the breakpoint list; writing them back afterwards
    // applies the new list.
    VM::ClearBreakpointsFromMemory();
    g_pServer->m_pServer->Process();
    VM::WriteBreakpointsToMemory();
    // Tested again because Process has run packet handlers and connection hooks since the first
    // test.
    if (g_pServer == nullptr) return;
    if (g_bWaitForDebuggerConnect && !Run_Paused) {
        g_bWaitForDebuggerConnect = false;
        Run_Paused = false;
    }
    if (g_bDebuggerPingIP) DebuggerPingIP();
    if (!Run_Paused) Debug_SampleFrameRate();
    // Quit arrives while the client is still connected and from within Process, so deleting the
    // server there would destroy an object in use. Here Process has returned, and the disconnect
    // hook has cleared the connected flag.
    if (!g_bDebuggerConnected && g_bKillDebugServer) {
        dbg_csol->Output("Killing debug server\n");
        g_bKillDebugServer = false;
        delete g_pServer;
        g_pServer = nullptr;
    }
}

// Disconnecting undoes what a ping may have switched, namely the profiler and the room speed
// setting, so the game does not keep running in the debugger's mode. Handles given out to the
// debugger are dropped as well.
void DebuggerSetConnected(bool connected) {
    g_bDebuggerConnected = connected;
    if (connected) {
        dbg_csol->Output("Debugger connected\n");
        return;
    }
    dbg_csol->Output("Debugger disconnected\n");
    g_bRoomSpeedSync = true;
    g_Profiler.Enable(false);
    Debug_ResetHandles();
}

bool DebuggerIsConnected() { return g_bDebuggerConnected; }

void Debug_SendReply(DbgSocket* socket, IBuffer* reply, const DbgWriter& bytes) {
    const int size = static_cast<int>(bytes.Size());
    const uint8_t* data = bytes.m_bytes.data();
    if (reply != nullptr) {
        reply->Seek(eBuffer_Start, 0);
        // The copy in the reply buffer is sent only if it took every byte; otherwise the writer's
        // own bytes go out, so a failed write does not shorten the packet.
        if (reply->Write(data, 1, size) == size) data = reply->m_pData;
    }
    if (socket != nullptr && socket->m_pSocket != nullptr) socket->m_pSocket->Write(data, size);
}

// Each handler reads its own arguments from the shared request and appends to the shared reply.
// That is what lets a batch run several commands back to back without lengths between them.
void Debug_ReadCommand(int32_t command, DbgWriter& reply, DbgReader& request) {
    switch (command) {
    case eNC_Ping: Debug_GetPing(request, reply); break;
    case eNC_Instances: Debug_GetInstances(request, reply); break;
    case eNC_Structs: Debug_GetJSInstances(request, reply); break;
    case eNC_Arrays: Debug_GetArrays(request, reply); break;
    case eNC_FlexPanelNodes: Debug_GetFlexPanelNodeData(request, reply); break;
    case eNC_Watches: Debug_GetWatches(request, reply); break;
    case eNC_Update: Debug_GetUpdate(request, reply); break;
    case eNC_DataStructures: Debug_GetStructures(request, reply); break;
    case eNC_PokeDataStructure: Debug_PokeStructure(request, reply); break;
    case eNC_Buffers: Debug_GetBuffers(request, reply); break;
    case eNC_Textures: Debug_GetTextures(request, reply); break;
    case eNC_Command15: reply.U32(0xFFFFFFFFu); break;
    default: dbg_csol->Output("Debug_ReadCommand: unknown command %d\n", command); break;
    }
}

// Builds the reply frame: magic, total size, command, then the payload. The size is patched last
// and counts the frame's own words too.
void Debug_GetData(eNetworkCommand command, DbgSocket* socket, IBuffer* reply, const uint8_t* packet, int32_t length) {
    DbgReader request(packet, length > 0 ? static_cast<size_t>(length) : 0);
    DbgWriter out;
    out.U32(kDbgMagic);
    const size_t total = out.Placeholder();
    out.U32(static_cast<uint32_t>(command));
    request.Skip(kDbgRequestHeaderSize);
    if (command == eNC_Batch) {
        const int32_t n = request.S32();
        out.U32(static_cast<uint32_t>(n));
        // A negative count runs no round, and one larger than the packet holds ends as soon as the
        // reader comes up short.
        for (int32_t i = 0; i < n && !request.Short(); ++i) {
            const int32_t sub = request.S32();
            if (request.Short()) break;
            out.U32(static_cast<uint32_t>(sub));
            // Batches do not nest.
            if (sub == eNC_Batch)
                dbg_csol->Output("Debug_ReadCommand: unknown command %d\n", sub);
            else
                Debug_ReadCommand(sub, out, request);
        }
    } else {
        Debug_ReadCommand(command, out, request);
    }
    // Applies to a batch as a whole: one incomplete command withholds the answers of those before
    // it too.
    if (request.Short()) {
        // The request ended before the arguments its command reads: no reply.
        dbg_csol->Output("Debugger request too short for command %d\n", static_cast<int>(command));
        return;
    }
    out.Patch(total, static_cast<uint32_t>(out.Size()));
    Debug_SendReply(socket, reply, out);
}

void ProcessDebugPacket(DbgSocket* socket, IBuffer* reply, const uint8_t* packet, int32_t length) {
    // The length is checked before the command word is read from the header.
    if (packet == nullptr || length < static_cast<int32_t>(kDbgRequestHeaderSize)) {
        dbg_csol->Output("ProcessDebugPacket called with unknown command %d\n", 0);
        return;
    }
    int32_t command;
    // Copied rather than read through a cast pointer, since the packet bytes need not be aligned
    // for a 32-bit integer.
    std::memcpy(&command, packet + 12, 4);
    switch (command) {
    case eNC_Ping: case eNC_Instances: case eNC_Structs: case eNC_Watches: case eNC_Update:
    case eNC_Arrays: case eNC_DataStructures: case eNC_Buffers: case eNC_PokeDataStructure:
    case eNC_Textures: case eNC_Batch:
        Debug_GetData(static_cast<eNetworkCommand>(command), socket, reply, packet, length);
        break;
    case eNC_GameStructure:
        Debug_SendGameStructure(socket, reply);
        break;
    case eNC_Pause:
        Debug_StartStopTarget(true);
        break;
    case eNC_Run:
        Debug_StartStopTarget(false);
        break;
    case eNC_Step: {
        DbgReader in(packet, static_cast<size_t>(length));
        in.Skip(kDbgRequestHeaderSize);
        const int32_t type = in.S32();
        // Without a complete argument there is no step type to act on, so the game is left as it
        // is.
        if (in.Short()) {
            dbg_csol->Output("Debugger request too short for command %d\n", command);
            break;
        }
        Debug_Step(type);
        break;
    }
    case eNC_Breakpoints:
        Debug_SetBreakpoints(packet, length);
        break;
    case eNC_Restart:
        Debug_Restart();
        break;
    case eNC_Command15: {
        DbgWriter out;
        out.U32(kDbgMagic);
        // The size of this fixed reply: four words of 4 bytes, the size word included.
        out.U32(16);
        out.U32(eNC_Command15);
        out.U32(0xFFFFFFFFu);
        Debug_SendReply(socket, reply, out);
        break;
    }
    case eNC_Quit:
        // Only marks the server for removal; TickDebugger deletes it after the client has
        // disconnected.
        g_bKillDebugServer = true;
        dbg_csol->Output("Got Debugger quit command\n");
        break;
    case eNC_DebugFile:
        Debug_SendZZDebug(socket, reply);
        break;
    default:
        dbg_csol->Output("ProcessDebugPacket called with unknown command %d\n", command);
        break;
    }
}

// Returns the debugger to its start-up state so that a later run can set it up afresh. The server
// goes first, while the state its hooks use is still in place. The address string is released
// through MemoryManager, so whoever sets it must allocate it there.
void Debug_FreeServer() {
    delete g_pServer;
    g_pServer = nullptr;
    if (g_pszDebuggerIP != nullptr) MemoryManager::Free(g_pszDebuggerIP);
    g_pszDebuggerIP = nullptr;
    DebuggerDestroyIPSocket();
    g_DebuggerServerPort = 6502;
    g_DebuggerIPPort = 0;
    g_DebuggerLastPingTime = 0;
    g_bDebuggerConnected = false;
    g_bKillDebugServer = false;
    g_DebuggerRestartingGame = false;
    g_bWaitForDebuggerConnect = false;
    bDebug_GotBreakpoints = false;
    VM::ResetBreakpoints();
    Debug_ResetHandles();
    Debug_ResetStatus();
}

namespace {
// Script start-up serves the debugger while the game waits for it.
const bool kTickInstalled = (g_VMDebugHooks.tick = &TickDebugger, true);
}  // namespace
