// The remote debugger's server as start-up sees it, and the overlay's display flags.
#pragma once

#include "vm/debug_hooks.h"

#include <cstdint>

class zzServer;

// The debug server: a TCP server socket for one debugger client.
class DbgServer {
public:
    explicit DbgServer(bool fileProtocol);
    ~DbgServer();
    DbgServer(const DbgServer&) = delete;
    DbgServer& operator=(const DbgServer&) = delete;
    // Opens the server on g_DebuggerServerPort, trying the next four ports when
    // it is taken; false when it cannot be set up.
    bool Init();

    zzServer* m_pServer = nullptr;  // owned
    bool m_ready = false;           // the socket layer is started
    bool m_fileProtocol;
};

// The port from the game header and the address from the options file.
extern int32_t g_DebuggerServerPort;
extern char* g_pszDebuggerIP;
// The game speaks the file protocol (waiting for a debugger and having the
// breakpoints are in vm/debug_hooks.h).
extern bool g_bDebuggerFileProtocol;

// Nothing to set up on this platform.
void Debug_InitRemoteInterface();
// Opens the announcement socket when a debugger address is set.
void DebuggerCreateIPSocket();
// The per-frame service of the remote debugger.
void TickDebugger();
// Deletes the server of the run, if any.
void Debug_FreeServer();

// The debug overlay's display flags and its flags while minimised.
namespace GraphicsPerf {
extern uint32_t ms_DisplayFlags;
extern uint32_t ms_MinimisedFlags;
}  // namespace GraphicsPerf
