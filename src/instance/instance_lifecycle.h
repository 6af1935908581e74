// Creating, destroying and changing instances with their events, and carrying
// out the step's pending object and activation changes. These are the least
// forms that the instance commands and the step's list update build on.
#pragma once

#include <cstdint>

class CInstance;
class CRoom;

// Puts a new instance of the object at (x, y) into the room (CRoom::AddInstance,
// which gives it the id room_maxid + 1), raises its pre-create event,
// sets the created flag and raises its create event. Null without a room or
// object.
CInstance* Instance_CreateWithEvents(CRoom* room, float x, float y, int32_t objectIndex);
// Marks the instance destroyed (counted in CInstance::ms_markedCount); with
// events, raises its destroy and clean-up events first. An instance already
// being destroyed is left alone.
void Instance_DestroyWithEvents(CInstance* instance, bool withEvents);
// The list update after a phase: relinks every instance whose object changed
// (clearing bit 18), then lets the room move every instance whose requested
// activation disagrees with its list, and empties the activation-change set.
void Instance_UpdateActiveLists(CRoom* room);
