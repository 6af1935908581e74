// Creating and destroying instances with their events: the least forms that
// the instance commands build on.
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
