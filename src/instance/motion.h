// Instance motion commands: snapping, moving towards a point, moving into and
// out of contact, and bouncing. Friction, gravity and path following are
// CInstance operations (instance.h); the step calls them through
// Instance_AdaptSpeed and Instance_AdaptPath.
#pragma once

#include <cstdint>

class CInstance;
class ZZObjectBase;

// Each raises "current self is not an instance" when self is not one.
void Command_Snap(ZZObjectBase* self, float hsnap, float vsnap);
void Command_MoveTowards(ZZObjectBase* self, float x, float y, float speed);
// all: the place test is "no instance at all" instead of "no solid instance".
void Command_MoveContact(ZZObjectBase* self, float direction, float maxdist, bool all);
void Command_MoveOutside(ZZObjectBase* self, float direction, float maxdist, bool all);
void Command_Bounce(ZZObjectBase* self, bool advanced, bool all);
