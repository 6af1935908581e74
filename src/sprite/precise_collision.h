// Helpers shared by the per-pixel collision tests of sprites and tile masks.
#pragma once

// The profiler span the per-pixel tests run in while profiling is on.
constexpr int kCollisionProfileKind = 6;
constexpr int kCollisionProfileIndex = 3;

// Pi as the collision transforms take it.
constexpr float kCollisionPi = 3.1415927f;

// floor and ceil as (int)(v + 32768) - 32768 and 32768 - (int)(32768 - v):
// exact for -32768 < v < 32768.
int CollisionFloor(float v);
int CollisionCeil(float v);
