// A remote-debugger request as the socket layer hands it over: the bytes are
// the whole packet (header and arguments), answered against a small running
// game. Every count, length and offset in it comes from the peer. Restart is
// left out (it restarts the whole runtime); the state that pause, step and quit
// leave is put back after each packet.
#include "fuzz_target.h"
#include "harness.h"

#include "core/game_globals.h"
#include "debug/debug_commands.h"
#include "io/buffer.h"
#include "net/zz_server.h"
#include "vm/breakpoints.h"
#include "vm/debug_hooks.h"

#include <cstring>

VQ_FUZZ_TARGET(debugger_packet) {
    if (size < 16 || size > (1u << 20)) return 0;
    fuzz::Setup();
    fuzz::EnsureRuntime();
    int32_t command;
    std::memcpy(&command, data + 12, 4);
    if (command == eNC_Restart) return 0;
    IBuffer reply(1024, eBuffer_Format_Grow, 1);
    DbgSocket socket{nullptr, 0};
    ProcessDebugPacket(&socket, &reply, data, static_cast<int32_t>(size));
    VM::ClearBreakpointsFromMemory();
    VM::ResetBreakpoints();
    Run_Paused = false;
    g_DebugStepType = -1;
    g_bKillDebugServer = false;
    return 0;
}
