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

void ReleaseCaption(RefString*& caption) {
    if (caption != nullptr) caption->Dec();
    caption = nullptr;
}

RefString* MakeCaption(const char* text) {
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = VALUE_UNDEFINED;
    ZZCreateString(&v, text);
    return v.pRefString;
}

void ResetApplicationSurfaceState() {
    g_ApplicationSurface = APPLICATION_SURFACE_NONE;
    g_ApplicationWidth = -1;
    g_ApplicationHeight = -1;
    g_NewApplicationSize = false;
    g_NewApplicationWidth = -1;
    g_NewApplicationHeight = -1;
    g_Application_Surface_Autodraw = true;
    g_CurrentViewSurfaceTexture = -1;
}

}  // namespace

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
    Health_Caption = MakeCaption("Health: ");
    ResetApplicationSurfaceState();
}

void FINALIZE_Run_Global() {
    ReleaseCaption(Score_Caption);
    ReleaseCaption(Lives_Caption);
    ReleaseCaption(Health_Caption);
    if (g_pPendingLoadGameName != nullptr) MemoryManager::Free(g_pPendingLoadGameName);
    g_pPendingLoadGameName = nullptr;
    GameFile_FreeNames();
    Header_Free();
    FreeWorkingDirectory();
    Game_Id = 0;
    std::memset(Game_GUID, 0, sizeof Game_GUID);
    ResetApplicationSurfaceState();
    g_MouseTimer = -1;
    AudioBusStructManager::Reset();
    g_pGlobal = nullptr;
    g_pGCObjectContainer = nullptr;
    g_pScopeHead = nullptr;
    Run_CollectAll();
}

void Run_CollectAll() {
    // A headless run skips full collections while it runs; at the end of a run
    // everything unreachable is freed all the same, so that a restart starts
    // from nothing.
    const bool headless = g_fHeadless;
    g_fHeadless = false;
    DoFullGC();
    g_fHeadless = headless;
}

void Run_Room_Set(CRoom* room) { Run_Room = room; }

