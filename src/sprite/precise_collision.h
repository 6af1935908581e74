// Helpers shared by the per-pixel collision tests of sprites and tile masks.
#pragma once

// Pi as the collision transforms take it.
constexpr float kCollisionPi = 3.1415927f;

// floor and ceil as (int)(v + 32768) - 32768 and 32768 - (int)(32768 - v):
// exact for -32768 < v < 32768.
int CollisionFloor(float v);
int CollisionCeil(float v);
