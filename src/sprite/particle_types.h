// Particle types: the recipe each particle is made from (its look, size, life,
// motion, turning, colour and alpha over its life, blending, and the types it
// spawns while alive and at death), kept in one growable table of records whose
// index is the type's handle.
#pragma once

#include <cstdint>

struct RParticleType {
    int32_t sprite;  // -1: drawn with the shape
    int32_t frame;
    uint8_t animate;
    uint8_t stretch;
    uint8_t random;
    int32_t shape;  // built-in shape 0..13
    float size_xmin, size_xmax, size_ymin, size_ymax;
    float size_xincr, size_yincr;
    float size_xwiggle, size_ywiggle;
    float xscale, yscale;
    int32_t life_min, life_max;
    int32_t death_type, death_number;
    int32_t step_type, step_number;
    float speed_min, speed_max, speed_incr, speed_wiggle;
    float dir_min, dir_max, dir_incr, dir_wiggle;
    float grav_amount, grav_dir;
    float ang_min, ang_max, ang_incr, ang_wiggle;
    uint8_t ang_relative;
    int32_t colmode;
    uint32_t colpar[6];  // color1, color2, color3, then three range values
    float alpha1, alpha2, alpha3;
    uint8_t additive;
};

// Colour modes of a type.
enum : int32_t {
    ePartColour_One = 0,
    ePartColour_Two = 1,
    ePartColour_Three = 2,
    ePartColour_RGB = 3,
    ePartColour_HSV = 4,
    ePartColour_Mix = 5,
};

// Built-in shapes.
enum : int32_t {
    ePartShape_Pixel = 0,
    ePartShape_Disk,
    ePartShape_Square,
    ePartShape_Line,
    ePartShape_Star,
    ePartShape_Circle,
    ePartShape_Ring,
    ePartShape_Sphere,
    ePartShape_Flare,
    ePartShape_Spark,
    ePartShape_Explosion,
    ePartShape_Cloud,
    ePartShape_Smoke,
    ePartShape_Snow,
    ePartShape_Count
};

// A real truncated toward zero into an int32 (saturated; NaN gives 0), for values
// that come from game data or scripts.
inline int32_t ParticleTruncInt(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int32_t>(v);
}

// The type table: ptcount slots, each null (free) or owning one record.
extern RParticleType** parttypes;
extern int32_t ptcount;

// The record of a used slot, or null.
RParticleType* ParticleType_Get(int32_t index);
// Frees every record and the table itself.
void ParticleType_FreeAll();

int32_t ParticleType_Create();
bool ParticleType_Exists(int32_t index);
int32_t ParticleType_Number();
void ParticleType_Clear(int32_t index);
void ParticleType_Destroy(int32_t index);
void ParticleType_Shape(int32_t index, int32_t shape);
void ParticleType_Sprite(int32_t index, int32_t sprite, bool animate, bool stretch, bool random);
void ParticleType_Subimage(int32_t index, int32_t frame);
void ParticleType_Size(int32_t index, float min, float max, float incr, float wiggle);
void ParticleType_Size_X(int32_t index, float min, float max, float incr, float wiggle);
void ParticleType_Size_Y(int32_t index, float min, float max, float incr, float wiggle);
void ParticleType_Scale(int32_t index, float xscale, float yscale);
void ParticleType_Life(int32_t index, int32_t min, int32_t max);
void ParticleType_Step(int32_t index, int32_t number, int32_t type);
void ParticleType_Death(int32_t index, int32_t number, int32_t type);
void ParticleType_Speed(int32_t index, float min, float max, float incr, float wiggle);
void ParticleType_Direction(int32_t index, float min, float max, float incr, float wiggle);
void ParticleType_Orientation(int32_t index, float min, float max, float incr, float wiggle, bool relative);
void ParticleType_Gravity(int32_t index, float amount, float direction);
void ParticleType_Color1(int32_t index, uint32_t c1);
void ParticleType_Color2(int32_t index, uint32_t c1, uint32_t c2);
void ParticleType_Color3(int32_t index, uint32_t c1, uint32_t c2, uint32_t c3);
void ParticleType_Color_Mix(int32_t index, uint32_t c1, uint32_t c2);
void ParticleType_Color_RGB(int32_t index, int32_t rmin, int32_t rmax, int32_t gmin, int32_t gmax, int32_t bmin,
                            int32_t bmax);
void ParticleType_Color_HSV(int32_t index, int32_t hmin, int32_t hmax, int32_t smin, int32_t smax, int32_t vmin,
                            int32_t vmax);
void ParticleType_Alpha1(int32_t index, float a);
void ParticleType_Alpha2(int32_t index, float a, float b);
void ParticleType_Alpha3(int32_t index, float a, float b, float c);
void ParticleType_Blend(int32_t index, bool additive);
// For the debugger: the number of used slots; last = highest used index (-1 when
// none), total = ptcount.
int32_t CountParticleTypes(int32_t* last, int32_t* total);
