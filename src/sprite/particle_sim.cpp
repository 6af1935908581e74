// Making particles and bringing them to life: emission from an emitter's region,
// one particle from its type, and the per-step update of every system.
#include "sprite/particle_systems.h"
#include "sprite/particle_types.h"
#include "sprite/skeleton_sprite.h"
#include "sprite/sprites.h"

#include "core/error.h"
#include "core/frame_loop_state.h"
#include "core/random.h"
#include "graphics/colour.h"
#include "vm/debug_hooks.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegToRad = kPi / 180.0;
constexpr int kProfileKindSprite = 6;
constexpr int kProfileParticleUpdate = 11;

// Every call advances the random generator, so adding, removing or reordering draws changes all
// later results.
double R() { return fZZRandom(1.0); }

// lo, plus a share of hi - lo only when that is positive (no draw otherwise).
float RangeDraw(float lo, float hi) {
    const float d = hi - lo;
    if (d > 0) return lo + static_cast<float>(R()) * d;
    return lo;
}

// The bounds pass through int32_t so that a negative value stored as unsigned stays negative. The
// result is truncated: 10 to 20 with a draw of 0.75 gives 17.5, then 17.
int32_t Channel(uint32_t lo, uint32_t hi) {
    return ParticleTruncInt(RangeDraw(static_cast<float>(static_cast<int32_t>(lo)),
                                      static_cast<float>(static_cast<int32_t>(hi))));
}

float Clamp255(int32_t v) { return static_cast<float>(std::clamp(v, 0, 255)); }

// Room for `more` particles past the count (with 100 spare when it grows).
void Reserve(DynamicArrayOfRParticle& list, int32_t more) {
    const int64_t need = int64_t{list.count} + more;
    // Growing even when capacity equals need keeps one free slot past the requested ones. The sum
    // is 64-bit so that it cannot overflow before the cap is applied.
    if (list.capacity <= need) list.Grow(static_cast<int32_t>(std::min<int64_t>(need + 100, INT32_MAX)));
}

// Half-period fold used by the wobbles: t = k / div folded to 4 - t above 2.
double Fold(int64_t k, double div) {
    double t = static_cast<double>(k) / div;
    if (t > 2) t = 4 - t;
    return t;
}

// A negative count is a chance of one in |n|: for -4 the draw is scaled to 0 to 4, and only
// results below 1 truncate to 0 and spawn one particle.
int32_t SpawnCount(int32_t n) {
    if (n < 0) return static_cast<int32_t>(R() * -static_cast<double>(n)) == 0 ? 1 : 0;
    return n;
}

// Appends n particles of a type at a point (the spawn count rule applied first).
void Spawn(RParticleSystem* s, DynamicArrayOfRParticle& list, int32_t number, int32_t type, float x, float y) {
    const int32_t n = SpawnCount(number);
    if (n <= 0 || !ParticleType_Exists(type)) return;
    Reserve(list, n);
    for (int32_t i = 0; i < n && list.count < list.capacity; ++i) {
        CreateParticle(s, x, y, type, list.At(list.count));
        ++list.count;
    }
}

// Finds an emitter by system and index, or returns null when either is gone. The system pointer is
// written only on success.
SEmitter* LiveEmitter(int32_t id, int32_t index, RParticleSystem** system) {
    RParticleSystem* s = ParticleSystem_Get(id);
    if (s == nullptr || index < 0 || index >= s->EmitterCount()) return nullptr;
    *system = s;
    return s->emitters[index];
}

// Unit 1 counts whole steps; any other unit counts elapsed time, taking the frame's delta in
// millionths.
double StepOf(int32_t unit) { return unit == 1 ? 1.0 : static_cast<double>(g_VQL_DeltaTime) * 0.000001; }

}  // namespace

// Sets the colour for the particle's current age. The one, two and three colour modes follow the
// age; RGB, HSV and mix draw at random at age 0, and later calls leave that colour alone,
// otherwise the particle would flicker on every step. It reads the particle's own copy of the
// colour parameters, not the type's.
void Compute_Color(RParticle* p) {
    const uint32_t* c = p->colpar;
    if (p->age >= 1 && p->life > 0) {
        const float f = static_cast<float>(p->age) / static_cast<float>(p->life);
        switch (p->colmode) {
            case ePartColour_One: p->colour = c[0]; break;
            case ePartColour_Two: p->colour = Color_Merge(c[0], c[1], std::min(f, 1.0f)); break;
            case ePartColour_Three: {
                // Runs from 0 to 2 over the life, one unit per colour pair: age 15 of 20 gives
                // 1.5, halfway between the second and third colours.
                const float t = std::min(2 * f, 2.0f);
                p->colour = t < 1 ? Color_Merge(c[0], c[1], t) : Color_Merge(c[1], c[2], t - 1);
                break;
            }
            default: break;
        }
        return;
    }
    switch (p->colmode) {
        case ePartColour_One:
        case ePartColour_Two:
        case ePartColour_Three: p->colour = c[0]; break;
        case ePartColour_RGB: {
            // Each channel is drawn in its own statement because C++ does not fix the order in
            // which function arguments are evaluated, and the random sequence would depend on it.
            const int32_t r = Channel(c[0], c[1]);
            const int32_t g = Channel(c[2], c[3]);
            const int32_t b = Channel(c[4], c[5]);
            p->colour = GR_Draw_Create_Color(r, g, b);
            break;
        }
        case ePartColour_HSV: {
            const int32_t h = Channel(c[0], c[1]);
            const int32_t s = Channel(c[2], c[3]);
            const int32_t v = Channel(c[4], c[5]);
            p->colour = Color_HSVToColor(THSV{Clamp255(h), Clamp255(s), Clamp255(v)});
            break;
        }
        case ePartColour_Mix: p->colour = Color_Merge(c[0], c[1], static_cast<float>(R())); break;
        default: break;
    }
}

// Fills a slot from its type and draws the starting values. A missing type or slot leaves
// everything untouched; a null system is accepted and skips only the rotation.
void CreateParticle(RParticleSystem* s, float x, float y, int32_t type, RParticle* p) {
    const RParticleType* t = ParticleType_Get(type);
    if (t == nullptr || p == nullptr) return;
    p->alive = 1;
    p->type = type;
    p->x = p->xprevious = x;
    p->y = p->yprevious = y;
    p->speed = RangeDraw(t->speed_min, t->speed_max);
    p->direction = RangeDraw(t->dir_min, t->dir_max);
    p->angle = RangeDraw(t->ang_min, t->ang_max);
    p->life = ParticleTruncInt(RangeDraw(static_cast<float>(t->life_min), static_cast<float>(t->life_max)));
    p->age = 0;
    p->colmode = t->colmode;
    for (int i = 0; i < 6; ++i) p->colpar[i] = t->colpar[i];
    // Must come after the age is zeroed and the parameters are copied: a reused slot with an old
    // age would skip the random colour modes.
    Compute_Color(p);
    p->alpha = t->alpha1;
    // One draw serves both axes, so width and height sit at the same point of their ranges and a
    // square range gives square particles.
    const float r = static_cast<float>(R());
    p->xsize = t->size_xmin + r * (t->size_xmax - t->size_xmin);
    p->ysize = t->size_ymin + r * (t->size_ymax - t->size_ymin);
    p->frame = t->random ? static_cast<int32_t>(ZZRandom(10000)) : t->frame;
    p->framepos = static_cast<float>(p->frame);
    // The region was rotated by the matrix, so the direction gets the same rotation.
    if (s != nullptr && s->globalSpace)
        p->direction += static_cast<float>(std::atan2(s->matrix.m[4], s->matrix.m[0]) / kDegToRad);
    // Shifts the phase of the wobbles, so that particles born together do not sway in unison.
    p->seed = static_cast<int32_t>(ZZRandom(100000));
}

// Works out how many particles to make, builds the region as a corner and two edge vectors, then
// picks a point in the unit square for each particle and maps it through those edges. Shape 1 is
// an ellipse, 2 a diamond, 3 a line and the rest a rectangle; distribution 1 crowds the centre, 2
// the edges, and the rest are even.
void ParticleSystem_Emit(RParticleSystem* s, SEmitter* e, int32_t shape, int32_t distribution, int32_t type,
                         float left, float top, float width, float height, float number) {
    if (s == nullptr || e == nullptr || !ParticleType_Exists(type)) return;
    float m = number;
    // A relative emitter treats number as a density: 50 over a region of 100 by 100 makes 15.
    if (e->relative) m = width * height * number * 0.00003f;
    // Only NaN differs from itself; it is dropped here because converting it to an integer below
    // is undefined.
    if (!(m == m)) return;
    // A negative number emits one particle when ZZRandom(n) gives 0 and none otherwise. Above -1
    // it truncates to 0 and one particle is always made.
    if (m < 0) {
        const int32_t n = ParticleTruncInt(-m);
        if (n >= 1 && ZZRandom(n) != 0) return;
        m = 1;
    }
    int64_t k = static_cast<int64_t>(std::min<double>(m, INT32_MAX));
    // The fraction is the chance of one more: 2.3 makes two, and a third about 30 percent of the
    // time. Whole numbers use no draw.
    if (static_cast<double>(m) - static_cast<double>(k) > 0 && R() <= static_cast<double>(m) - static_cast<double>(k))
        ++k;
    DynamicArrayOfRParticle& list = e->parts;
    // Leaves room for the 100 spare entries that Reserve adds, so the capacity stays within 32
    // bits.
    k = std::min<int64_t>(k, INT32_MAX - 101 - int64_t{list.count});
    if (k <= 0) return;
    Reserve(list, static_cast<int32_t>(k));

    float cx = left, cy = top, e1x = width, e1y = 0, e2x = 0, e2y = height;
    // Global-space particles are stored in world positions, so the corner takes the full matrix
    // while the edges take only its rotation and scale. The system's position is added first
    // because ParticleSystem_ComputeMatrix subtracts it again.
    if (s->globalSpace) {
        const float* mm = s->matrix.m;
        const float px = left + s->x, py = top + s->y;
        cx = px * mm[0] + py * mm[4] + mm[12];
        cy = px * mm[1] + py * mm[5] + mm[13];
        e1x = mm[0] * width, e1y = mm[1] * width;
        e2x = mm[4] * height, e2y = mm[5] * height;
    }
    for (int64_t i = 0; i < k; ++i) {
        double fx = 0, fy = 0;
        // Repeats until the point lies inside the shape, which keeps the density free of the
        // bunching that squeezing a square into a circle would cause.
        for (;;) {
            if (distribution == 1 || distribution == 2) {
                double f[2];
                for (double& out : f) {
                    double v;
                    for (;;) {
                        // Picks v between -3 and 3 and keeps it with probability exp(-v * v / 2),
                        // which gives a bell curve cut at three deviations.
                        v = (R() - 0.5) * 6;
                        const double u = std::exp(-v * v / 2);
                        if (R() < u) break;
                    }
                    // Mode 1 puts the peak at 0.5. Mode 2 splits it between the two ends: v = 0.6
                    // gives 0.1 and v = -0.6 gives 0.9.
                    out = distribution == 1 ? (v + 3) / 6 : (v < 0 ? (v + 6) / 6 : v / 6);
                }
                fx = f[0], fy = f[1];
                // With both axes near their ends the particles would gather in the corners, so one
                // axis is drawn evenly to spread them along the edges. A line uses only fx and
                // needs none of this.
                if (distribution == 2 && shape != 3) {
                    const double r1 = R(), r2 = R();
                    if (r1 < 0.5)
                        fx = r2;
                    else
                        fy = r2;
                }
            } else {
                fx = R();
                fy = R();
            }
            if (shape == 1) {
                if ((fx - 0.5) * (fx - 0.5) + (fy - 0.5) * (fy - 0.5) <= 0.25) break;
            } else if (shape == 2) {
                if (std::fabs(fx - 0.5) + std::fabs(fy - 0.5) <= 0.5) break;
            } else {
                // A line takes the same fraction on both axes, running from the region's first
                // corner to the opposite one.
                if (shape == 3) fy = fx;
                break;
            }
        }
        const float x = cx + static_cast<float>(fx) * e1x + static_cast<float>(fy) * e2x;
        const float y = cy + static_cast<float>(fx) * e1y + static_cast<float>(fy) * e2y;
        Reserve(list, 1);
        CreateParticle(s, x, y, type, list.At(list.count));
        ++list.count;
    }
}

// Ages the emitter's particles, spawns what their types ask for at each step and at death, then
// closes the gaps. Spawning appends to the list being walked, so removal waits for a second pass.
void HandleLife(int32_t id, int32_t index) {
    RParticleSystem* s = nullptr;
    SEmitter* e = LiveEmitter(id, index, &s);
    if (e == nullptr) return;
    DynamicArrayOfRParticle& list = e->parts;
    // Particles spawned in this pass age (and may die) in it, but spawn nothing of
    // their own until the next pass: a chain of types that spawn each other, or a
    // type that spawns itself at death with a life of one step, stays bounded.
    const int32_t before = list.count;
    bool sameType = false;
    for (int32_t i = 0; i < list.count; ++i) {
        RParticle* p = list.particles[i];
        const bool fresh = i >= before;
        ++p->age;
        const RParticleType* t = ParticleType_Get(p->type);
        if (p->age >= p->life) {
            p->alive = 0;
            if (t != nullptr && !fresh) Spawn(s, list, t->death_number, t->death_type, p->x, p->y);
        }
        if (p->alive && t != nullptr && !fresh && t->step_number != 0) {
            // A type that spawns itself on each step would multiply without end, so this is
            // refused and reported once for the whole pass. Spawning its own type at death is
            // allowed.
            if (t->step_type == p->type)
                sameType = true;
            else
                Spawn(s, list, t->step_number, t->step_type, p->x, p->y);
        }
    }
    int32_t live = 0;
    for (int32_t i = 0; i < list.count; ++i) {
        if (!list.particles[i]->alive) continue;
        // Survivors are copied down into the earlier slots in order, which the old-to-new drawing
        // relies on. With the middle one of three dead, the third moves to slot 1 and the count
        // becomes 2.
        if (i != live) *list.particles[live] = *list.particles[i];
        ++live;
    }
    list.count = live;
    if (sameType) ZZErrorC("Error: a particle cannot spawn another of the same type");
}

// Applies the type's increments and gravity to the stored speed and direction, then moves the
// particle with the wobbles added for this step only.
void HandleMotion(int32_t id, int32_t index) {
    RParticleSystem* s = nullptr;
    SEmitter* e = LiveEmitter(id, index, &s);
    if (e == nullptr) return;
    for (int32_t i = 0; i < e->parts.count; ++i) {
        RParticle* p = e->parts.particles[i];
        const RParticleType* t = ParticleType_Get(p->type);
        if (t == nullptr) continue;
        p->xprevious = p->x;
        p->yprevious = p->y;
        // Slowing down stops at zero, so a particle does not turn round and fly backwards.
        p->speed = std::max(0.0f, p->speed + t->speed_incr);
        p->direction += t->dir_incr;
        p->angle += t->ang_incr;
        // Gravity is added as a vector and turned back into speed and direction. Speed 3 at
        // direction 0 with gravity 4 at 270 gives vx = 3 and vy = 4, so speed 5 and angle -53.13,
        // wrapped to 306.87.
        if (t->grav_amount != 0) {
            const double g = t->grav_amount;
            const double vx = p->speed * std::cos(p->direction * kDegToRad) + g * std::cos(t->grav_dir * kDegToRad);
            const double vy = -p->speed * std::sin(p->direction * kDegToRad) - g * std::sin(t->grav_dir * kDegToRad);
            p->speed = static_cast<float>(std::sqrt(vx * vx + vy * vy));
            double d = vx != 0 ? -std::atan2(vy, vx) / kDegToRad : (vy > 0 ? 270.0 : 90.0);
            d -= 360.0 * std::floor(d / 360.0);
            p->direction = static_cast<float>(d);
        }
        const int64_t age = p->age, seed = p->seed;
        // Both waves run from -1 to 1, one over 24 steps and the other over 20, with different
        // multiples of the seed, so direction and speed do not wobble in step.
        const double w1 = Fold((age + 3 * seed) % 24, 6.0) - 1;
        const double w2 = Fold((age + 4 * seed) % 20, 5.0) - 1;
        const double d = (p->direction + w1 * t->dir_wiggle) * kDegToRad;
        const double v = p->speed + w2 * t->speed_wiggle;
        p->x = static_cast<float>(p->x + v * std::cos(d));
        p->y = static_cast<float>(p->y - v * std::sin(d));
    }
}

// Updates size, colour, alpha and animation frame for the current age. It runs after HandleLife,
// which has already raised the age and removed the dead.
void HandleShape(int32_t id, int32_t index) {
    RParticleSystem* s = nullptr;
    SEmitter* e = LiveEmitter(id, index, &s);
    if (e == nullptr) return;
    for (int32_t i = 0; i < e->parts.count; ++i) {
        RParticle* p = e->parts.particles[i];
        const RParticleType* t = ParticleType_Get(p->type);
        if (t == nullptr) continue;
        p->xsize = std::max(0.0f, p->xsize + t->size_xincr);
        p->ysize = std::max(0.0f, p->ysize + t->size_yincr);
        Compute_Color(p);
        if (p->life >= 1) {
            // Fades from alpha1 to alpha2 over the first half of the life and on to alpha3 over
            // the second: with a life of 20, age 5 is halfway through the first fade and age 15
            // halfway through the second.
            const float f = 2.0f * static_cast<float>(p->age) / static_cast<float>(p->life);
            p->alpha = f < 1 ? t->alpha1 * (1 - f) + t->alpha2 * f : t->alpha2 * (2 - f) + t->alpha3 * (f - 1);
        } else {
            p->alpha = t->alpha2;
        }
        const CSprite* sprite = Sprite_Data(t->sprite);
        // Without a usable sprite there is no animation, and the frame position stays as it is.
        if (sprite == nullptr || sprite->m_numb < 1) continue;
        const bool skeleton = sprite->m_kind == eSpriteKind_Skeleton;
        if (!t->animate) {
            p->framepos = static_cast<float>(p->frame);
        } else if (t->stretch) {
            // A skeleton sprite's length is the duration of its first animation.
            float d = static_cast<float>(sprite->m_numb);
            if (skeleton) {
                const CSkeletonSprite* ss = sprite->m_pSkeletonSprite;
                d = ss != nullptr && ss->m_data != nullptr && !ss->m_data->animations.empty()
                        ? ss->m_data->animations[0]->duration
                        : 0;
            }
            // Spreads one run of the animation over the life: 8 frames, life 40 and age 10 give
            // the start frame plus 2.
            p->framepos = p->frame + d * static_cast<float>(p->age) / static_cast<float>(p->life);
        } else if (skeleton) {
            // A skeleton's position is measured in time rather than frames, so it advances by one
            // step's share of a second.
            const double fps = g_GameTimerFPS.load();
            if (fps > 0) p->framepos += static_cast<float>(1.0 / fps);
        } else {
            p->framepos += 1.0f;
        }
    }
}

// Builds the matrix that takes emission points to world space: offsets are removed, the rotation
// is applied about the origin and the position is added back. A system placed as a layer element
// also takes that element's scale, angle and position.
void ParticleSystem_ComputeMatrix(RParticleSystem* s) {
    auto translate = [](float x, float y) {
        zzMatrix m = zzMatrix::Identity();
        m.m[12] = x;
        m.m[13] = y;
        return m;
    };
    zzMatrix rot;
    ParticleElementInfo info;
    // The hook is called only when the system has an element, and info is read only when the hook
    // reports success.
    const bool element = s->elementId >= 0 && g_ParticleLayerHooks.elementInfo != nullptr &&
                         g_ParticleLayerHooks.elementInfo(s->elementId, &info);
    zzMatrix m;
    if (element) {
        zzMatrix a = translate(-s->x, -s->y), b = translate(-s->xorigin, -s->yorigin), scale = zzMatrix::Identity();
        scale.m[0] = info.xscale;
        scale.m[5] = info.yscale;
        zzMatrix::SetZRotation(&rot, info.angle + s->angle);
        zzMatrix ab, abs;
        zzMatrix::Multiply(&ab, &a, &b);
        zzMatrix::Multiply(&abs, &ab, &scale);
        zzMatrix::Multiply(&m, &abs, &rot);
        // Adding to elements 12 and 13 moves the result after rotation, so this shift is itself
        // not rotated.
        m.m[12] += s->x + info.x;
        m.m[13] += s->y + info.y;
    } else {
        zzMatrix a = translate(-s->xorigin, -s->yorigin), b = translate(-s->x, -s->y);
        zzMatrix::SetZRotation(&rot, s->angle);
        zzMatrix ab;
        zzMatrix::Multiply(&ab, &a, &b);
        zzMatrix::Multiply(&m, &ab, &rot);
        m.m[12] += s->x;
        m.m[13] += s->y;
    }
    s->matrix = m;
}

// Steps one system. The matrix comes first because bursts later in this call emit through it.
// Bursts follow the life, motion and shape passes, so new particles stay at age 0 until the next
// update.
void ParticleSystem_Update(int32_t id) {
    RParticleSystem* s = ParticleSystem_Get(id);
    if (s == nullptr) return;
    ParticleSystem_ComputeMatrix(s);
    for (int32_t i = 0; i < s->EmitterCount(); ++i) {
        SEmitter* e = s->emitters[i];
        // A disabled emitter is frozen: its particles neither age nor move. One marked as dying is
        // still updated so its remaining particles can finish.
        if (!e->enabled || !(e->created || e->dying)) continue;
        HandleLife(id, i);
        HandleMotion(id, i);
        HandleShape(id, i);
        // While a start delay runs, the interval does not count down. The first burst comes when
        // the delay ends, and the interval starts on the next update.
        if (e->delay_left > 0) {
            e->delay_left -= StepOf(e->delay_unit);
            if (e->delay_left <= 0) ParticleSystem_Emitter_Burst(id, i, e->parttype, e->number);
            continue;
        }
        // Mode 1 does not repeat; other modes burst each time the interval runs out.
        if (e->mode != 1) {
            e->interval_left -= StepOf(e->interval_unit);
            if (e->interval_left <= 0) {
                ParticleSystem_Emitter_Burst(id, i, e->parttype, e->number);
                // The new interval replaces any overshoot, so a long frame gives one burst and not
                // several to catch up.
                e->interval_left = ParticleDrawTime(e->interval_min, e->interval_max, e->interval_unit);
            }
        }
        if (e->parts.count == 0) e->dying = false;
    }
}

// Systems with autoUpdate off are skipped and move only when ParticleSystem_Update is called for
// them.
void ParticleSystem_UpdateAll() {
    VMProfileSpan span(kProfileKindSprite, kProfileParticleUpdate);
    for (RParticleSystem* s : g_particleSystemManager.All())
        if (s->autoUpdate) ParticleSystem_Update(s->id);
}
