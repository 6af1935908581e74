/*
 * Reads a sphere from the script arguments, tests it against the planes of the current view
 * frustum and returns a boolean value.
 */
#include "graphics/frustum_builtins.h"

#include "core/arguments.h"
#include "graphics/matrices.h"

void F_SphereIsVisible(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const float x = ZZGetFloat(args, 0);
    const float y = ZZGetFloat(args, 1);
    const float z = ZZGetFloat(args, 2);
    const float radius = ZZGetFloat(args, 3);
    const zzFrustum& frustum = Graphics::GetViewFrustum();
    // With radius 5, a plane value of -6 hides the sphere, while -5 just touches and keeps it
    // visible.
    bool visible = true;
    for (const zzPlane& p : frustum.planes)
        if (p.a * x + p.b * y + p.c * z + p.d < -radius) visible = false;
    result.kind = VALUE_BOOL;
    result.flags = 0;
    result.val = visible ? 1.0 : 0.0;
}
