// Places where the sequence subsystem takes part in the game step and the room
// transitions. The two sequence entries are the sequence player's
// (sequence_player.cpp, sequence_events.cpp); the UI-layer ones do nothing until
// UI layers are built.
#pragma once

#include <cstdint>

class CRoom;

void Sequence_PerformInstanceEvents(CRoom* room, int32_t type, int32_t subtype);
void Sequence_UpdateInstancesForRoom(CRoom* room);
void UILayers_Reload();
void UILayers_Create();
void UILayers_Destroy();

// The sequence a script value names (an asset index or a sequence struct): its
// index, or -1 when there is none. Null until the sequence loader is built and
// installs it; the callers then report that sequences are not available.
struct RValue;
extern int32_t (*g_pfnSequenceFromValue)(RValue* args, int index);
