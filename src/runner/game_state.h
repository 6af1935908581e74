// The game's global state kept by the runner: the pending room change, whether
// the game runs, scores and captions, and the hooks that reset it for each run.
#pragma once

#include <cstdint>

class CRoom;
template <typename T> struct _RefThing;
using RefString = _RefThing<const char*>;

// Pending room change.
enum : int32_t {
    ROOM_NONE = -1,
    ROOM_ENDGAME = -100,
    ROOM_RESTARTGAME = -200,
    ROOM_LOADGAME = -300,
    ROOM_ABORTGAME = -400,
};

// The pending room value: ROOM_NONE, a room index, or one of the values above.
// After ROOM_ABORTGAME (a fatal error) the runtime is torn down and started again.
extern int32_t New_Room;

extern bool Run_Paused;
extern bool Run_Exit;
extern int32_t Transition_Kind;
extern int32_t Score;
extern int32_t Lives;
extern double Health;
extern int32_t Current_View;
extern int32_t Cursor_Sprite;
extern int32_t Cursor_Subimage;
extern int32_t Game_Id;
// The measured frame rate of the running room (fps_real). The frame loop is to
// keep it; until it does, it stays at its start value 0.
extern float g_curRoomFPS;
extern bool Score_ShowCaption;
extern bool Score_ShowCaptionSet;
extern bool Lives_ShowCaption;
extern bool Health_ShowCaption;
extern bool Draw_Automatic;
extern bool Secure_Mode;
extern RefString* Score_Caption;
extern RefString* Lives_Caption;
extern RefString* Health_Caption;
// Microseconds until the mouse cursor hides; -1 none.
extern int64_t g_MouseTimer;
// The saved game waiting to be loaded by name; null none.
extern char* g_pPendingLoadGameName;

// Puts the game state to its start values (the initialise hook of a run).
void INITIALIZE_Run_Global();
// Releases the run's captions and names and puts the run state back, the
// pending room value included.
void FINALIZE_Run_Global();
// A full collection that frees every unreachable script object, also in a
// headless run (end of a run).
void Run_CollectAll();
// Makes the room the running room.
void Run_Room_Set(CRoom* room);

// Queues a change to the room. The transition kind is not used: rooms change
// without a transition, and Transition_Kind goes back to 0. While the runner is
// stopping (ROOM_ABORTGAME) the request is ignored; a room that does not exist
// raises "Unexisting room number: <room>" and stops the runner.
void Command_GotoRoom(int room, int transition);

