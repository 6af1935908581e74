#include "room/room_finalise.h"

#include "room/cameras.h"
#include "room/effects.h"
#include "room/layers.h"
#include "room/views.h"
#include "room/window_views.h"
#include "room/room_table.h"
#include "room/text_item.h"
#include "room/tilesets.h"

void FINALIZE_Room() {
    // Effect descriptions are read again with the game data.
    g_EffectsManager.Finalise();
    FINALIZE_Room_Main();
    // The layer pools outlive the rooms whose layers came from them.
    CLayerManager::Finalise();
    FINALIZE_Tileset();
    // Cameras, the camera cache and the window's view records of this run.
    g_CM.Clean();
    g_CM.SetFirstFreeSlot(0);
    g_DefaultCameraID = -1;
    ClearCameraCache();
    g_CameraCacheFrame = 0;
    WindowViews_Init();
    Views_ResetDisplayState();
    // Clip masks left open by a run that stopped mid-draw.
    ClipMask_Reset();
}
