// What instances need of subsystems that are not here yet, each behind one
// function: the collision structures (dirty queue, tree membership) and the
// layers that hold instances. Each keeps the least state its
// callers observe; the subsystem that owns the real thing replaces the body.
#pragma once

#include "instance/instance.h"

#include <cstdint>
#include <vector>

// ---- collision structures (collision.cpp) ----
// Queues the instance for the next batch update of boxes and trees, and for the
// next collision pass when its object has collision events.
void CollisionMarkDirty(CInstance* instance);
// Takes the instance out of its tree (bit 15), the dirty list and the test list.
void CollisionRemove(CInstance* instance);
// Moves the instance's tree entry from the old box to its new box.
void CollisionUpdate(CInstance* instance, const CBBox& oldBox);

// ---- layers ----
// The kind of the running room's layer with that id whose flags bit 0 is clear,
// or -1 when there is none.
int32_t Instance_LayerKind(int32_t layerId);
// Takes the instance off its layer (clears bits 10, 25 and 26).
void Instance_RemoveFromLayer(CInstance* instance);
// Puts the instance on the running room's layer with that id (bits 10, 25, 26
// from the layer's kind); false when there is no such layer.
bool Instance_AddToLayer(CInstance* instance, int32_t layerId);
// Layer table of this build: id to kind (1 room layer, 2 and 4 UI layers).
void Instance_SetLayer(int32_t layerId, int32_t kind);
void Instance_ClearLayers();

// ---- asynchronous event data ----
// The ds_map of the asynchronous event and of the generic event being delivered
// (-1 while none is); the event delivery sets them around the event's code.
extern int32_t g_HTTP_AsyncLoad;
extern int32_t g_Generic_EventData;
