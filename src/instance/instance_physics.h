// The physics body at room transitions: rebuilt in the room being entered,
// deleted for the room being left.
#pragma once

class CInstance;

void Instance_RebuildPhysicsBody(CInstance* instance);
void Instance_DeletePhysicsBody(CInstance* instance);
