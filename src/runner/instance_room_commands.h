// The engine side of the script operations that create and destroy instances
// and request room changes and the game's end or restart. They act on the
// running room and report misuse as script errors. (Command_GotoRoom, the one
// every room request goes through, lives with the game state.)
#pragma once

#include <cstdint>

class CInstance;
struct ZZObjectBase;

// Game-end scripts run by Command_EndGame; true while they run.
extern bool g_InEndGame;

// Creates an instance of the object at (x, y) with the depth in the running
// room, raising its pre-create and create events. Null without a room, or when
// the object does not exist ("Creating instance for non-existing object: <n>").
// The owning sequence instance and the pre-create struct are not taken yet: both
// must be null.
CInstance* Command_Create_Depth(int32_t objectIndex, float x, float y, int32_t depth, CInstance* sequence,
                                ZZObjectBase* vars);
// Raises the destroy and clean-up events once and marks the instance for the
// room's removal pass.
void Command_Destroy(CInstance* instance);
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
