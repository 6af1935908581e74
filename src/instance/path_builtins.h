// The path built-ins of the resource family.
#pragma once

#include "core/value.h"

// A forward declaration is enough, as the instances are passed by pointer.
class CInstance;

// Gives the declarations one common signature, which the definitions must repeat exactly: a
// definition with other parameter types would be a separate overload, and the declared function
// would fail to link. The macro is undefined after the list so that the name does not leak into
// including files.
#define VQ_PATH_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
VQ_PATH_BUILTIN(F_PathExists);
VQ_PATH_BUILTIN(F_PathGetName);
VQ_PATH_BUILTIN(F_PathGetLength);
VQ_PATH_BUILTIN(F_PathGetKind);
VQ_PATH_BUILTIN(F_PathGetClosed);
VQ_PATH_BUILTIN(F_PathGetPrecision);
VQ_PATH_BUILTIN(F_PathGetNumber);
VQ_PATH_BUILTIN(F_PathGetPointX);
VQ_PATH_BUILTIN(F_PathGetPointY);
VQ_PATH_BUILTIN(F_PathGetPointSpeed);
VQ_PATH_BUILTIN(F_PathGetX);
VQ_PATH_BUILTIN(F_PathGetY);
VQ_PATH_BUILTIN(F_PathGetSpeed);
VQ_PATH_BUILTIN(F_PathSetKind);
VQ_PATH_BUILTIN(F_PathSetClosed);
VQ_PATH_BUILTIN(F_PathSetPrecision);
VQ_PATH_BUILTIN(F_PathAdd);
VQ_PATH_BUILTIN(F_PathDuplicate);
VQ_PATH_BUILTIN(F_PathAssign);
VQ_PATH_BUILTIN(F_PathAppend);
VQ_PATH_BUILTIN(F_PathDelete);
VQ_PATH_BUILTIN(F_PathAddPoint);
VQ_PATH_BUILTIN(F_PathInsertPoint);
VQ_PATH_BUILTIN(F_PathChangePoint);
VQ_PATH_BUILTIN(F_PathDeletePoint);
VQ_PATH_BUILTIN(F_PathClearPoints);
VQ_PATH_BUILTIN(F_PathReverse);
VQ_PATH_BUILTIN(F_PathMirror);
VQ_PATH_BUILTIN(F_PathFlip);
VQ_PATH_BUILTIN(F_PathRotate);
VQ_PATH_BUILTIN(F_PathRescale);
VQ_PATH_BUILTIN(F_PathShift);
#undef VQ_PATH_BUILTIN

// draw_path: the path drawn at its own place, or moved to start at (x, y).
void Path_DrawBuiltin(int argc, RValue* args);
