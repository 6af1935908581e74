// Creating and destroying instances in the running room, as the script
// operations do it: with their events, reporting misuse as script errors.
#pragma once

#include <cstdint>

class CInstance;
struct ZZObjectBase;

// Creates an instance of the object at (x, y) with the depth in the running
// room, raising its pre-create and create events. Null without a room, or when
// the object does not exist ("Creating instance for non-existing object: <n>").
// The owning sequence instance and the pre-create struct are not taken yet: both
// must be null.
CInstance* Command_Create_Depth(int32_t objectIndex, float x, float y, int32_t depth, CInstance* sequence,
                                ZZObjectBase* vars);
// Raises the destroy and clean-up events once and marks the instance for the
// room's removal pass.
void Command_Destroy(CInstance* instance);
