#include "debug/debug_server.h"

#include "core/console.h"
#include "core/memory_manager.h"
#include "debug/debugger.h"
#include "texture/texture_group_builtins.h"

int32_t g_DebuggerServerPort = 0;
char* g_pszDebuggerIP = nullptr;
bool g_bDebuggerFileProtocol = false;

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

struct InstallTextureLoadOverlay {
    InstallTextureLoadOverlay() { g_pfnSetTextureLoadOverlay = SetTextureLoadOverlay; }
} s_installTextureLoadOverlay;

}  // namespace

DbgServer::DbgServer(bool fileProtocol) : m_fileProtocol(fileProtocol) {}
DbgServer::~DbgServer() = default;

// The debugger protocol is not part of this build: the server cannot be set up.
bool DbgServer::Init() {
    rel_csol->Output("Creating Debugger server port:%d\n", g_DebuggerServerPort);
    return false;
}

void Debug_InitRemoteInterface() {}

void DebuggerCreateIPSocket() {
    if (g_pszDebuggerIP == nullptr) return;
    dbg_csol->Output("DebuggerCreateIPSocket\n");
}

void TickDebugger() {}

void Debug_FreeServer() {
    delete g_pServer;
    g_pServer = nullptr;
    if (g_pszDebuggerIP != nullptr) MemoryManager::Free(g_pszDebuggerIP);
    g_pszDebuggerIP = nullptr;
}

namespace {
// Script start-up serves the debugger while the game waits for it.
const bool kTickInstalled = (g_VMDebugHooks.tick = &TickDebugger, true);
}  // namespace
