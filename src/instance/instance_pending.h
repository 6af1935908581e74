// Places where the instance subsystem takes part in the game step and the room
// transitions before that part of it is built. Each is one named function that
// does nothing (or answers what the absent part answers) until the subsystem
// takes it over.
#pragma once

#include <cstdint>

class CInstance;

// Friction and gravity; path following (true when the path ended).
void Instance_AdaptSpeed(CInstance* instance);
bool Instance_AdaptPath(CInstance* instance);
// Other events: boundary, view and the rest.
void HandleOther();
// Collision events.
void HandleCollision();
// The moments of a timeline: their number (0 when the timeline does not exist)
// and the step of one moment.
int32_t TimeLine_MomentCount(int32_t timeline);
float TimeLine_MomentStep(int32_t timeline, int32_t moment);
// The time-source roots: global, self-destructing parent and game source.
void TimeSources_TickChildren(int64_t deltaTimeMicroseconds);
void TimeSources_CheckChildren();
void TimeSources_DestroySelfDestructing();
void Collision_RebuildTree();
void CleanCollisions();
