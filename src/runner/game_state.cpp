/*
 * Sets the game-wide run values before a run and puts them back after it. INITIALIZE_Run_Global
 * and FINALIZE_Run_Global write mostly the same values, so a new one usually belongs in both; the
 * second also frees the names and header data. The captions are counted references held in
 * globals, which both functions release before anything replaces them.
 */
#include "runner/game_state.h"

#include "core/gc.h"
#include "core/gc_containers.h"
#include "core/memory_manager.h"
#include "core/ref_string.h"
#include "audio/audio_bus_builtins.h"
#include "room/room_table.h"
#include "vm/error.h"
#include "core/frame_loop_state.h"
#include "runner/game_file.h"
#include "runner/header.h"
#include "core/run_state.h"
#include "room/run_room.h"
#include "texture/app_surface.h"
#include "vm/global_scope.h"
#include "vm/working_directory.h"

#include <cstring>


namespace {

// Clearing the pointer lets this run again on the same caption without dropping a second
// reference.
void ReleaseCaption(RefString*& caption) {
    if (caption != nullptr) caption->Dec();
    caption = nullptr;
}

// The caller receives the reference and gives it back through ReleaseCaption.
RefString* MakeCaption(const char* text) {
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = VALUE_UNDEFINED;
    ZZCreateString(&v, text);
    return v.pRefString;
}

}  // namespace

// New_Room is left as it is here; only FINALIZE_Run_Global resets it.
void INITIALIZE_Run_Global() {
    Run_Running = false;
    Run_Paused = false;
    Run_Exit = false;
    Transition_Kind = 0;
    Score = 0;
    Current_View = 0;
    Cursor_Subimage = 0;
    Game_Id = 0;
    Score_ShowCaption = true;
    Draw_Automatic = true;
    Score_ShowCaptionSet = false;
    Lives_ShowCaption = false;
    Health_ShowCaption = false;
    Secure_Mode = false;
    Lives = -1;
    Cursor_Sprite = -1;
    g_MouseTimer = -1;
    Health = 100.0;
    ReleaseCaption(Score_Caption);
    ReleaseCaption(Lives_Caption);
    ReleaseCaption(Health_Caption);
    // Score and lives start with a null caption; only health gets a text.
    Health_Caption = MakeCaption("Health: ");
    AppSurface_Reset();
}

void FINALIZE_Run_Global() {
    ReleaseCaption(Score_Caption);
    ReleaseCaption(Lives_Caption);
    ReleaseCaption(Health_Caption);
    if (g_pPendingLoadGameName != nullptr) MemoryManager::Free(g_pPendingLoadGameName);
    g_pPendingLoadGameName = nullptr;
    GameFile_FreeNames();
    Header_Free();
    Game_Id = 0;
    std::memset(Game_GUID, 0, sizeof Game_GUID);
    g_MouseTimer = -1;
    // Any other value counts as a pending room change and ends a step early.
    New_Room = ROOM_NONE;
    // The rest as before the first run.
    Run_Paused = false;
    Run_Exit = false;
    Transition_Kind = 0;
    Score = 0;
    Lives = -1;
    Health = 100.0;
    Current_View = 0;
    Cursor_Sprite = -1;
    Cursor_Subimage = 0;
    g_curRoomFPS = 0.0f;
    Score_ShowCaption = true;
    Score_ShowCaptionSet = false;
    Lives_ShowCaption = false;
    Health_ShowCaption = false;
    Draw_Automatic = true;
    Secure_Mode = false;
}

void Run_CollectAll() { DoFinalGC(); }

void Run_Room_Set(CRoom* room) { Run_Room = room; }

