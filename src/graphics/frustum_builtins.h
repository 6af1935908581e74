// The view-frustum test of the game family.
#pragma once

#include "core/value.h"

class CInstance;

// sphere_is_visible (x, y, z, radius): false when the sphere lies wholly behind
// one of the six planes of the current view frustum.
void F_SphereIsVisible(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
