/*
 * Holds the start values of the global run state, with events held back until a room runs.
 */
#include "core/game_globals.h"

// No room runs before the first one starts, and no change is pending.
constinit uint32_t g_EventGate = EVENT_GATE_NO_ROOM;
constinit uint32_t g_OpenEventRows = 0;
constinit uint32_t g_DirectEventRows = 0;
// The constructor leaves g_EventGate alone, unlike assignment, so a start value other than
// ROOM_NONE would also need EVENT_GATE_ROOM_CHANGE set in the gate's initializer.
constinit PendingRoomValue New_Room{ROOM_NONE};
bool Run_Paused = false;
bool Run_Exit = false;
int32_t Transition_Kind = 0;
int32_t Score = 0;
int32_t Lives = -1;
double Health = 100.0;
int32_t Current_View = 0;
int32_t Cursor_Sprite = -1;
int32_t Cursor_Subimage = 0;
int32_t Game_Id = 0;
float g_curRoomFPS = 0.0f;
bool Score_ShowCaption = true;
bool Score_ShowCaptionSet = false;
bool Lives_ShowCaption = false;
bool Health_ShowCaption = false;
bool Draw_Automatic = true;
bool Secure_Mode = false;
RefString* Score_Caption = nullptr;
RefString* Lives_Caption = nullptr;
RefString* Health_Caption = nullptr;
int64_t g_MouseTimer = -1;
char* g_pPendingLoadGameName = nullptr;
