// Creating, destroying and changing instances in the running room, as the
// script operations do it: with their events, reporting misuse as script errors.
#pragma once

#include <cstdint>

class CInstance;
class ZZObjectBase;

// Creates an instance of the object at (x, y) with the depth in the running
// room: pre-create event, the struct's variables copied in, created flag, create
// event. A sequence instance that owns it is recorded in it. Null without a
// room, or when the object does not exist ("Creating instance for non-existing
// object: <n>").
CInstance* Command_Create_Depth(int32_t objectIndex, float x, float y, int32_t depth, ZZObjectBase* sequence,
                                ZZObjectBase* vars);
// The same on the running room's layer with that id or name; a missing layer
// raises an error and gives null. When the pre-create event was refused the
// instance is returned without its variables, created flag and create event.
CInstance* Command_Create_Layer(int32_t objectIndex, float x, float y, int32_t layerId, ZZObjectBase* sequence,
                                ZZObjectBase* vars);
CInstance* Command_Create_Layer(int32_t objectIndex, float x, float y, const char* layerName, ZZObjectBase* sequence,
                                ZZObjectBase* vars);
// Copies every variable of the struct into the instance; a method bound to the
// struct is bound to the instance instead.
void ShallowCopyVars(CInstance* instance, ZZObjectBase* vars);
// Raises the destroy and clean-up events once and marks the instance for the
// room's removal pass.
void Command_Destroy(CInstance* instance);
// Changes the instance's object; with events the old object's destroy and
// clean-up events (unless it is being destroyed) and the new object's pre-create
// and create events run around the change.
void Command_Change(CInstance* instance, int32_t objectIndex, bool performEvents);
// Destroy or change every active instance whose precise shape holds the point.
void Command_DestroyAt(float x, float y);
void Command_ChangeAt(float x, float y, int32_t objectIndex, bool performEvents);
// Whether an instance of the object lies at the point in the collision domain.
bool Command_ObjectAt(float x, float y, int32_t domain, int32_t objectIndex);
