// Script built-ins that inspect and change room definitions (the rooms of the
// room table): existence and names, the room information struct, sizes, flags,
// view ports and cameras, new and copied rooms, and the instance records.
#pragma once

#include "core/value.h"

#define VQ_ROOM_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
VQ_ROOM_BUILTIN(F_RoomExists);
VQ_ROOM_BUILTIN(F_RoomGetName);
VQ_ROOM_BUILTIN(F_RoomGetInfo);
VQ_ROOM_BUILTIN(F_RoomSetWidth);
VQ_ROOM_BUILTIN(F_RoomSetHeight);
VQ_ROOM_BUILTIN(F_RoomSetPersistent);
VQ_ROOM_BUILTIN(F_RoomSetBackgroundColour);
VQ_ROOM_BUILTIN(F_RoomSetViewport);
VQ_ROOM_BUILTIN(F_RoomGetViewport);
VQ_ROOM_BUILTIN(F_RoomSetViewEnabled);
VQ_ROOM_BUILTIN(F_RoomAdd);
VQ_ROOM_BUILTIN(F_RoomDuplicate);
VQ_ROOM_BUILTIN(F_RoomAssign);
VQ_ROOM_BUILTIN(F_RoomInstanceAdd);
VQ_ROOM_BUILTIN(F_RoomInstanceClear);
VQ_ROOM_BUILTIN(F_RoomGetCamera);
VQ_ROOM_BUILTIN(F_RoomSetCamera);
#undef VQ_ROOM_BUILTIN
