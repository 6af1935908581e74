// The ready-made particle effects: twelve kinds in three sizes, drawn by two
// shared systems (below and above most of the room) or a layer's own system,
// with a fixed set of particle types that each effect sets up before it makes
// its particles.
#pragma once

#include <cstdint>

enum : int32_t {
    eEffect_Explosion = 0,
    eEffect_Ring,
    eEffect_Ellipse,
    eEffect_Firework,
    eEffect_Smoke,
    eEffect_SmokeUp,
    eEffect_Star,
    eEffect_Spark,
    eEffect_Flare,
    eEffect_Cloud,
    eEffect_Rain,
    eEffect_Snow,
};

// The two shared systems (-1 until made) and whether the effect types exist.
extern int32_t ps_below;
extern int32_t ps_above;
extern bool types_created;
// The effect types (indices into the type table).
extern int32_t pt_explosion[6];
extern int32_t pt_ring[3], pt_ellipse[3], pt_firework[3], pt_smoke[3], pt_smokeup[3];
extern int32_t pt_star[3], pt_spark[3], pt_flare[3], pt_cloud[3];
extern int32_t pt_rain, pt_snow;

// The speed factor of the effects: 30 steps a second over the game's rate.
double Eff_SpeedFactor();
void Eff_Check_Systems();
void Eff_Create_Types();
void Effect_Create(int32_t system, int32_t kind, float x, float y, int32_t size, uint32_t colour);
// Removes every particle of the two shared systems.
void Effect_Clear();
// Forgets the shared systems (start-up and shutdown).
void Effect_Reset();
