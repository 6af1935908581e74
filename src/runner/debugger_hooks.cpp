// What the remote debugger needs of the runner: the platform's message pump
// while the game is stopped, and the game restart it may ask for.
#include "runner/debugger_hooks.h"

#include "debug/debug_commands.h"
#include "runner/command_line.h"
#include "runner/instance_room_commands.h"
#include "runner/startup.h"

void Runner_InstallDebuggerHooks() {
    g_DebugRunnerHooks.processMessages = ProcessMessages;
    g_DebugRunnerHooks.restartGame = Command_RestartGame;
    Runner_InstallOverlayHooks();
    g_DebugRunnerHooks.gameName = [] { return static_cast<const char*>(g_pGameName); };
}
