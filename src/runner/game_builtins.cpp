#include "runner/game_builtins.h"

#include "instance/instance_builtins.h"
#include "runner/game_control_builtins.h"
#include "vm/function_registry.h"

namespace {

struct GameFunctionRow {
    const char* name;
    PFUNC_BUILTIN handler;
    int argc;  // -1: any number
};

// The game family, one row per name in registration order; names join the table
// as their handlers are built.
constexpr GameFunctionRow kGameFunctions[] = {
    // instances
    {"instance_create_depth", F_InstanceCreateDepth, 4},
    {"instance_destroy", F_InstanceDestroy, -1},
    // rooms and the game
    {"room_goto", F_RoomGoto, 1},
    {"room_goto_previous", F_RoomGotoPrevious, 0},
    {"room_goto_next", F_RoomGotoNext, 0},
    {"room_previous", F_RoomPrevious, 1},
    {"room_next", F_RoomNext, 1},
    {"room_restart", F_RoomRestart, 0},
    {"game_end", F_GameEnd, -1},
    {"game_restart", F_GameRestart, 0},
};

}  // namespace

void InitGameFunctions() {
    for (const GameFunctionRow& row : kGameFunctions) Function_Add(row.name, row.handler, row.argc, true);
}
