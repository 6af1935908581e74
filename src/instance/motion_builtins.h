// The motion, path-following, motion-planning and motion-grid built-ins of the
// game family.
#pragma once

#include "core/value.h"

// Every built-in declared here has one shape: it takes the self and other instances plus an
// argument count and array, and hands its value back through the result reference instead of a
// return value. That uniform signature lets a single function pointer type cover them all. The
// groups run from plain movement through paths and planners to the motion grid calls.
class CInstance;

// Spells the shared signature once, so a change of parameters touches this line only; it is
// undefined after the list to keep it from leaking into including files.
#define VQ_MOTION_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
VQ_MOTION_BUILTIN(F_MoveRandom);
VQ_MOTION_BUILTIN(F_MoveSnap);
VQ_MOTION_BUILTIN(F_MoveTowardsPoint);
VQ_MOTION_BUILTIN(F_MoveContactSolid);
VQ_MOTION_BUILTIN(F_MoveContactAll);
VQ_MOTION_BUILTIN(F_MoveOutsideSolid);
VQ_MOTION_BUILTIN(F_MoveOutsideAll);
VQ_MOTION_BUILTIN(F_MoveAndCollide);
VQ_MOTION_BUILTIN(F_MoveBounceSolid);
VQ_MOTION_BUILTIN(F_MoveBounceAll);
VQ_MOTION_BUILTIN(F_MoveWrap);
VQ_MOTION_BUILTIN(F_MotionSet);
VQ_MOTION_BUILTIN(F_MotionAdd);
VQ_MOTION_BUILTIN(F_DistanceToPoint);
VQ_MOTION_BUILTIN(F_DistanceToObject);
VQ_MOTION_BUILTIN(F_PathStart);
VQ_MOTION_BUILTIN(F_PathEnd);
VQ_MOTION_BUILTIN(F_MpLinearStep);
VQ_MOTION_BUILTIN(F_MpLinearPath);
VQ_MOTION_BUILTIN(F_MpLinearStepObject);
VQ_MOTION_BUILTIN(F_MpLinearPathObject);
VQ_MOTION_BUILTIN(F_MpPotentialSettings);
VQ_MOTION_BUILTIN(F_MpPotentialStep);
VQ_MOTION_BUILTIN(F_MpPotentialPath);
VQ_MOTION_BUILTIN(F_MpPotentialStepObject);
VQ_MOTION_BUILTIN(F_MpPotentialPathObject);
VQ_MOTION_BUILTIN(F_MpGridCreate);
VQ_MOTION_BUILTIN(F_MpGridDestroy);
VQ_MOTION_BUILTIN(F_MpGridClearAll);
VQ_MOTION_BUILTIN(F_MpGridClearCell);
VQ_MOTION_BUILTIN(F_MpGridClearRectangle);
VQ_MOTION_BUILTIN(F_MpGridAddCell);
VQ_MOTION_BUILTIN(F_MpGridGetCell);
VQ_MOTION_BUILTIN(F_MpGridAddRectangle);
VQ_MOTION_BUILTIN(F_MpGridAddInstances);
VQ_MOTION_BUILTIN(F_MpGridPath);
VQ_MOTION_BUILTIN(F_MpGridDraw);
VQ_MOTION_BUILTIN(F_MpGridToDsGrid);
#undef VQ_MOTION_BUILTIN
