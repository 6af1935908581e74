// Places where the sequence subsystem takes part in the game step and the room
// transitions: the sequence player's entries (sequence_player.cpp,
// sequence_events.cpp) and the UI layers' lifecycle (ui_layers.cpp: rebuilt at a
// restart, made into room layers at the first room start, removed at game end).
#pragma once

#include <cstdint>

class CRoom;

void Sequence_PerformInstanceEvents(CRoom* room, int32_t type, int32_t subtype);
void Sequence_UpdateInstancesForRoom(CRoom* room);
void UILayers_Reload();
void UILayers_Create();
void UILayers_Destroy();

// The sequence a script value names (an asset index or a sequence struct): its
// index, or -1 when there is none. Installed by the sequence built-ins; while it
// is null the callers report that sequences are not available.
struct RValue;
extern int32_t (*g_pfnSequenceFromValue)(RValue* args, int index);
