#include "room/room_finalise.h"

#include "room/layers.h"
#include "room/room_table.h"
#include "room/tilesets.h"

void FINALIZE_Room() {
    FINALIZE_Room_Main();
    // The layer pools outlive the rooms whose layers came from them.
    CLayerManager::Finalise();
    FINALIZE_Tileset();
}
