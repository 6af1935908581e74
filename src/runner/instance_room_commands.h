// The engine side of the script operations that create and destroy instances
// and request room changes and the game's end or restart. They act on the
// running room and report misuse as script errors. (Command_GotoRoom, the one
// every room request goes through, lives with the game state.)
#pragma once

#include "room/room_commands.h"

#include <cstdint>

class CInstance;
struct ZZObjectBase;

// Game-end scripts run by Command_EndGame; true while they run.
extern bool g_InEndGame;

// Room requests: the previous or next room in room order, or the current room
// again. Before the first / after the last room raise an error and stop the
// runner.
void Command_PreviousRoom(int32_t transition);
void Command_NextRoom(int32_t transition);
void Command_CurrentRoom(int32_t transition);
// Runs the game-end scripts once; the game keeps running.
void Command_EndGame();
// Requests the restart of the game at the end of the frame.
void Command_RestartGame();
