// Places where the sequence subsystem takes part in the game step and the room
// transitions before that part of it is built. Each is one named function that
// does nothing (or answers what the absent part answers) until the subsystem
// takes it over.
#pragma once

#include <cstdint>

class CRoom;

void Sequence_PerformInstanceEvents(CRoom* room, int32_t type, int32_t subtype);
void Sequence_UpdateInstancesForRoom(CRoom* room);
// The UI layers' lifecycle (ui_layers.cpp): rebuilt at a restart, made into room
// layers at the first room start, removed at game end.
void UILayers_Reload();
void UILayers_Create();
void UILayers_Destroy();

// The sequence a script value names (an asset index or a sequence struct): its
// index, or -1 when there is none. Null until the sequence loader is built and
// installs it; the callers then report that sequences are not available.
struct RValue;
extern int32_t (*g_pfnSequenceFromValue)(RValue* args, int index);
