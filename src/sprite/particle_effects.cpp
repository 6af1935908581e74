/*
 * Turns an effect kind, size and colour into particles by setting up a shared particle type and
 * then creating particles of it. Effect_Create first makes sure the systems and types exist, picks
 * a size index and a speed factor, and hands over to one helper per family of effects. The helpers
 * multiply per-step speeds and growth by the factor and divide lives by it, so an effect covers
 * similar ground at higher frame rates. Types are shared and set up again on each call, and living
 * particles still read their shape, increments and alpha from them.
 */
#include "sprite/particle_effects.h"

#include "core/frame_loop_state.h"
#include "core/random.h"
#include "sprite/particle_systems.h"
#include "sprite/particle_types.h"

#include <cmath>

int32_t ps_below = -1;
int32_t ps_above = -1;
bool types_created = false;
// Two types for each size: 2 * s is the moving burst and 2 * s + 1 the single blast behind the
// same effect.
int32_t pt_explosion[6];
int32_t pt_ring[3], pt_ellipse[3], pt_firework[3], pt_smoke[3], pt_smokeup[3];
int32_t pt_star[3], pt_spark[3], pt_flare[3], pt_cloud[3];
int32_t pt_rain = -1, pt_snow = -1;

namespace {

// Lives are written for 30 steps a second: L / g to the nearest step, halves to even.
int32_t Life(double steps, double g) { return ParticleTruncInt(std::nearbyint(steps / g)); }

// Stretches a life range to the frame rate: 15 to 20 steps at a factor of 0.5 become 30 to 40.
void SetLife(int32_t t, double lo, double hi, double g) { ParticleType_Life(t, Life(lo, g), Life(hi, g)); }

void Create(int32_t system, float x, float y, int32_t type, uint32_t colour, int32_t number) {
    ParticleSystem_Particles_Create_Color(system, x, y, type, colour, number);
}

// Builds the explosion from two types: twenty particles flying out in the caller's colour, and one
// growing blast in colour 0 that is given no speed here.
void Explosion(int32_t ps, float x, float y, int32_t s, uint32_t colour, double g) {
    static const float size1[3] = {0.1f, 0.3f, 0.4f}, incr1[3] = {0.05f, 0.1f, 0.2f};
    static const float speed[3] = {2, 4, 7}, speedIncr[3] = {-0.1f, -0.18f, -0.2f};
    static const double lifeLo[3] = {10, 12, 15}, lifeHi[3] = {15, 17, 20};
    static const float incr2[3] = {0.1f, 0.2f, 0.4f};
    static const double life2[3] = {15, 17, 20};
    const float gf = static_cast<float>(g);
    const int32_t a = pt_explosion[2 * s], b = pt_explosion[2 * s + 1];
    ParticleType_Shape(a, ePartShape_Explosion);
    // Growth per step shrinks as the life gets longer, so the final size holds: at medium size,
    // 0.1 over 12 steps and 0.05 over 24 steps both add 1.2.
    ParticleType_Size(a, size1[s], size1[s], incr1[s] * gf, 0);
    ParticleType_Orientation(a, 0, 360, 0, 0, false);
    ParticleType_Direction(a, 0, 360, 0, 0);
    ParticleType_Speed(a, speed[s] * gf, speed[s] * gf, speedIncr[s] * gf, 0);
    ParticleType_Alpha2(a, 0.6f, 0);
    SetLife(a, lifeLo[s], lifeHi[s], g);
    Create(ps, x, y, a, colour, 20);
    ParticleType_Shape(b, ePartShape_Explosion);
    ParticleType_Size(b, size1[s], size1[s], incr2[s] * gf, 0);
    ParticleType_Orientation(b, 0, 360, 0, 0, false);
    ParticleType_Alpha2(b, 0.8f, 0);
    SetLife(b, life2[s], life2[s], g);
    Create(ps, x, y, b, 0, 1);
}

// One particle starts at size 0 and grows while it fades out. A medium ring gains 0.25 a step for
// 13 to 15 steps, so it ends a little under four times the shape's size.
void RingOrEllipse(int32_t ps, float x, float y, int32_t s, uint32_t colour, double g, bool ellipse) {
    static const float ringIncr[3] = {0.15f, 0.25f, 0.4f}, ellipseIncr[3] = {0.2f, 0.35f, 0.6f};
    static const double lo[3] = {10, 13, 18}, hi[3] = {12, 15, 20};
    const float gf = static_cast<float>(g);
    const int32_t t = ellipse ? pt_ellipse[s] : pt_ring[s];
    ParticleType_Shape(t, ePartShape_Ring);
    ParticleType_Size(t, 0, 0, (ellipse ? ellipseIncr[s] : ringIncr[s]) * gf, 0);
    ParticleType_Alpha2(t, 1, 0);
    // The ellipse is the ring shape at half height; its growth rates are larger than the ring's.
    if (ellipse) ParticleType_Scale(t, 1, 0.5f);
    SetLife(t, lo[s], hi[s], g);
    Create(ps, x, y, t, colour, 1);
}

// Sends sparks out in all directions at mixed speeds. They fade only to 0.4 before they die, and
// gravity bends their paths.
void Firework(int32_t ps, float x, float y, int32_t s, uint32_t colour, double g) {
    static const float speedHi[3] = {3, 6, 8}, gravity[3] = {0.1f, 0.15f, 0.17f};
    static const double lo[3] = {15, 20, 30}, hi[3] = {25, 30, 40};
    static const int32_t count[3] = {75, 150, 250};
    const float gf = static_cast<float>(g);
    const int32_t t = pt_firework[1];
    ParticleType_Shape(t, ePartShape_Flare);
    ParticleType_Size(t, 0.1f, 0.2f, 0, 0);
    ParticleType_Speed(t, 0.5f * gf, speedHi[s] * gf, 0, 0);
    ParticleType_Direction(t, 0, 360, 0, 0);
    ParticleType_Alpha2(t, 1, 0.4f);
    // Direction 270 points down the screen, because HandleMotion subtracts the sine from y.
    ParticleType_Gravity(t, gravity[s] * gf, 270);
    SetLife(t, lo[s], hi[s], g);
    Create(ps, x, y, t, colour, count[s]);
}

// Scatters separate puffs over a square around the point. They shrink slowly and fade out; the
// rising variant adds a speed straight up (direction 90).
void Smoke(int32_t ps, float x, float y, int32_t s, uint32_t colour, double g, bool up) {
    static const float sizeLo[3] = {0.2f, 0.4f, 0.4f}, sizeHi[3] = {0.4f, 0.7f, 1.0f};
    static const float speedLo[3] = {3, 5, 6}, speedHi[3] = {4, 6, 7};
    static const double life[3] = {25, 30, 50};
    static const int32_t count[3] = {6, 11, 16}, radius[3] = {5, 15, 30};
    const float gf = static_cast<float>(g);
    const int32_t t = up ? pt_smokeup[s] : pt_smoke[s];
    ParticleType_Shape(t, ePartShape_Explosion);
    ParticleType_Size(t, sizeLo[s], sizeHi[s], -0.01f * gf, 0);
    ParticleType_Alpha2(t, 0.4f, 0);
    if (up) {
        ParticleType_Speed(t, speedLo[s] * gf, speedHi[s] * gf, 0, 0);
        ParticleType_Direction(t, 90, 90, 0, 0);
    }
    SetLife(t, life[s], life[s], g);
    const int32_t r = radius[s];
    for (int32_t i = 0; i < count[s]; ++i) {
        // Each puff is created on its own because it needs its own position, at most r from the
        // centre on either axis: 30 for the large size.
        const float px = x - r + static_cast<float>(ZZRandom(2 * r));
        const float py = y - r + static_cast<float>(ZZRandom(2 * r));
        Create(ps, px, py, t, colour, 1);
    }
}

// Makes one particle that shrinks to nothing over its life: 0.4 / 0.02 = 20 steps, 0.75 / 0.03 =
// 25 and 1.2 / 0.04 = 30, matching the life table. Changing a size, a rate or a life alone would
// make it vanish early or cut it off while still visible.
void Shrinking(int32_t ps, float x, float y, int32_t s, uint32_t colour, double g, int32_t kind) {
    static const float incr[3] = {-0.02f, -0.03f, -0.04f};
    static const double life[3] = {20, 25, 30};
    static const float sizes[3] = {0.4f, 0.75f, 1.2f};
    const float gf = static_cast<float>(g);
    int32_t t = -1, shape = 0;
    float hi = sizes[s];
    switch (kind) {
        case eEffect_Star:
            t = pt_star[s], shape = ePartShape_Star;
            // The small star starts between 0.3 and 0.4. One that starts at 0.3 reaches zero after
            // 15 steps and stays there, as HandleShape stops sizes at zero.
            if (s == 0) hi = 0.3f;
            break;
        case eEffect_Spark: t = pt_spark[s], shape = ePartShape_Spark; break;
        default: t = pt_flare[s], shape = ePartShape_Flare; break;
    }
    ParticleType_Shape(t, shape);
    ParticleType_Size(t, sizes[s], hi, incr[s] * gf, 0);
    ParticleType_Orientation(t, 0, 360, 0, 0, false);
    SetLife(t, life[s], life[s], g);
    Create(ps, x, y, t, colour, 1);
}

void Cloud(int32_t ps, float x, float y, int32_t s, uint32_t colour, double g) {
    static const float size[3] = {2, 4, 8};
    const int32_t t = pt_cloud[s];
    ParticleType_Shape(t, ePartShape_Explosion);
    ParticleType_Size(t, size[s], size[s], 0, 0);
    ParticleType_Scale(t, 1, 0.5f);
    // Fades in to 0.3 at half its life and out again, so the cloud neither pops in nor cuts off.
    ParticleType_Alpha3(t, 0, 0.3f, 0);
    SetLife(t, 100, 100, g);
    Create(ps, x, y, t, colour, 1);
}

// Drops a few flakes or streaks from above the room, whatever position the effect was given.
// Without a room size it makes nothing, since both the spread and the life depend on it.
void Weather(int32_t ps, int32_t s, uint32_t colour, double g, bool snow) {
    int32_t w = 0, h = 0;
    if (g_ParticleLayerHooks.roomSize == nullptr || !g_ParticleLayerHooks.roomSize(&w, &h)) return;
    const float gf = static_cast<float>(g);
    static const int32_t rainCount[3] = {2, 5, 9}, snowCount[3] = {1, 3, 7};
    const int32_t t = snow ? pt_snow : pt_rain;
    if (snow) {
        ParticleType_Shape(t, ePartShape_Snow);
        ParticleType_Size(t, 0.1f, 0.25f, 0, 0);
        ParticleType_Orientation(t, 0, 360, 0, 0, false);
        ParticleType_Speed(t, 2.5f * gf, 3 * gf, 0, 0);
        ParticleType_Direction(t, 240, 300, 0, 20);
        ParticleType_Alpha1(t, 0.6f);
        // The life follows the room height so that flakes can cross it: h / 2 steps at 2.5 to 3
        // units travel 1.25 to 1.5 heights along their path.
        SetLife(t, h / 2.0, h / 2.0, g);
    } else {
        ParticleType_Shape(t, ePartShape_Line);
        ParticleType_Size(t, 0.2f, 0.3f, 0, 0);
        // The last argument makes the angle relative to the direction, which turns the line along
        // its fall.
        ParticleType_Orientation(t, 0, 0, 0, 0, true);
        ParticleType_Speed(t, 7 * gf, 7 * gf, 0, 0);
        ParticleType_Direction(t, 260, 260, 0, 0);
        ParticleType_Alpha1(t, 0.4f);
        // For a room 720 high this is 144 steps at 7 units, a path of 1008.
        SetLife(t, h * 0.2, h * 0.2, g);
    }
    const int32_t n = snow ? snowCount[s] : rainCount[s];
    for (int32_t i = 0; i < n; ++i) {
        // The spread is a fifth wider than the room. Rain at direction 260 drifts left, so the
        // extra width on the right feeds that side; snow drifts both ways and is moved 60 to the
        // left.
        float x = static_cast<float>(fZZRandom(1.0) * 1.2 * w);
        if (snow) x -= 60;
        const float y = static_cast<float>(fZZRandom(20.0)) - 30;
        Create(ps, x, y, t, colour, 1);
    }
}

}  // namespace

// Gives 1 unless both the set and the measured rate are at least 31, which also rules out a
// division by zero. A set rate of 60 measured at 55 is close enough to use 30 / 60 = 0.5; measured
// at 40, the ratio 1.5 switches to 30 / 40 = 0.75.
double Eff_SpeedFactor() {
    const int32_t fps = ParticleTruncInt(g_GameTimerFPS.load());
    const int32_t measured = Fps;
    if (fps >= 31 && measured >= 31)
        return static_cast<double>(fps) / measured < 1.2 ? 30.0 / fps : 30.0 / measured;
    return 1.0;
}

// Each call makes a new set of types and overwrites the old indices, so Eff_Check_Systems calls it
// only while types_created is false.
void Eff_Create_Types() {
    for (int32_t& t : pt_explosion) t = ParticleType_Create();
    for (int32_t* group : {pt_ring, pt_ellipse, pt_firework, pt_smoke, pt_smokeup, pt_star, pt_spark, pt_flare, pt_cloud})
        for (int i = 0; i < 3; ++i) group[i] = ParticleType_Create();
    pt_rain = ParticleType_Create();
    pt_snow = ParticleType_Create();
    types_created = true;
}

// Tests that the systems exist rather than comparing with -1, so one that was destroyed elsewhere
// is made again.
void Eff_Check_Systems() {
    if (!ParticleSystem_Exists(ps_below)) {
        ps_below = ParticleSystem_Create(-1, true, -1);
        ParticleSystem_Depth(ps_below, 50);
    }
    if (!ParticleSystem_Exists(ps_above)) {
        ps_above = ParticleSystem_Create(-1, true, -1);
        ParticleSystem_Depth(ps_above, -15000);
    }
    if (!types_created) Eff_Create_Types();
}

// The system is passed by value, so a caller that wants a shared one must run Eff_Check_Systems
// before reading ps_below or ps_above. An unknown kind makes no particles.
void Effect_Create(int32_t ps, int32_t kind, float x, float y, int32_t size, uint32_t colour) {
    Eff_Check_Systems();
    // Any size other than 0 or 2 counts as medium, which keeps s within the three-entry tables.
    const int32_t s = size == 0 ? 0 : size == 2 ? 2 : 1;
    const double g = Eff_SpeedFactor();
    switch (kind) {
        case eEffect_Explosion: Explosion(ps, x, y, s, colour, g); break;
        case eEffect_Ring: RingOrEllipse(ps, x, y, s, colour, g, false); break;
        case eEffect_Ellipse: RingOrEllipse(ps, x, y, s, colour, g, true); break;
        case eEffect_Firework: Firework(ps, x, y, s, colour, g); break;
        case eEffect_Smoke: Smoke(ps, x, y, s, colour, g, false); break;
        case eEffect_SmokeUp: Smoke(ps, x, y, s, colour, g, true); break;
        case eEffect_Star:
        case eEffect_Spark:
        case eEffect_Flare: Shrinking(ps, x, y, s, colour, g, kind); break;
        case eEffect_Cloud: Cloud(ps, x, y, s, colour, g); break;
        case eEffect_Rain: Weather(ps, s, colour, g, false); break;
        case eEffect_Snow: Weather(ps, s, colour, g, true); break;
        default: break;
    }
}

void Effect_Clear() {
    ParticleSystem_Particles_Clear(ps_below);
    ParticleSystem_Particles_Clear(ps_above);
}

// Only the indices are dropped; no system is destroyed here. The next Eff_Check_Systems makes new
// ones.
void Effect_Reset() {
    ps_below = -1;
    ps_above = -1;
}
