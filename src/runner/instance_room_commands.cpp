/*
 * Turns room commands into requests: a neighbour of Current_Room goes to Command_GotoRoom, while a
 * step past either end of the room order, or a restart, writes a ROOM_ code to New_Room. Ending
 * the game works differently, as its scripts are executed before the call returns.
 */
#include "runner/instance_room_commands.h"

#include "core/object.h"
#include "vm/break_condition.h"
#include "instance/event_dispatch.h"
#include "instance/events.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "room/room.h"
#include "room/room_table.h"
#include "room/run_room.h"
#include "runner/game_file.h"
#include "runner/game_state.h"
#include "runner/header.h"
#include "debug/debug_pending.h"
#include "vm/code.h"
#include "vm/error.h"

#include <cstring>
#include <memory>

bool g_InEndGame = false;


void Command_PreviousRoom(int32_t transition) {
    // The end of the order is tested first, so Room_Previous is not asked for a room before the
    // first.
    if (Current_Room == Room_First()) {
        ZZError("Moving to previous room before the first room.");
        New_Room = ROOM_ABORTGAME;
        return;
    }
    Command_GotoRoom(Room_Previous(Current_Room), transition);
}

void Command_NextRoom(int32_t transition) {
    if (Current_Room == Room_Last()) {
        ZZError("Moving to next room after the last room.");
        New_Room = ROOM_ABORTGAME;
        return;
    }
    Command_GotoRoom(Room_Next(Current_Room), transition);
}

void Command_CurrentRoom(int32_t transition) { Command_GotoRoom(Current_Room, transition); }

void Command_EndGame() {
    // This exit leaves the script count as it was, so a later call can still run the scripts.
    if (g_DebuggerRestartingGame) return;
    g_InEndGame = true;
    // The destructor clears the flag on every way out, even when a script leaves by an exception.
    struct Done {
        ~Done() { g_InEndGame = false; }
    } done;
    auto* global = reinterpret_cast<CInstance*>(g_pGlobal);
    for (int32_t k = 0; k < g_numGameEndScripts && g_pGameEndScripts != nullptr; ++k) {
        uint32_t index;
        std::memcpy(&index, &g_pGameEndScripts[k], 4);
        std::unique_ptr<CCode> code(new CCode(static_cast<int>(index), false));
        RValue result{};
        result.kind = VALUE_UNDEFINED;
        Code_Execute(global, global, code.get(), &result, 0);
        FREE_RValue(&result);
    }
    // With -1 the loop condition fails at k = 0, so a later call runs nothing unless the count is
    // set again.
    g_numGameEndScripts = -1;
}

void Command_RestartGame() {
    New_Room = ROOM_RESTARTGAME;
    if (g_DebugBuild == 0) Debug_AddTag(2, "Game restarted");
}
