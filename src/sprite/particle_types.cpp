/*
 * Keeps the table of particle recipes and the functions that create, edit, count and free them by
 * index. An index stays bound to its record until that type is destroyed; the freed slot may then
 * be given to a later type. Setters look the record up through ParticleType_Get and do nothing
 * when it returns null, so a stale or out-of-range index changes nothing. Values are stored as
 * given, without range checks or ordering of min and max. Creation and clearing share SetDefaults
 * for the starting values.
 */
#include "sprite/particle_types.h"

#include "core/memory_manager.h"

#include <cstring>

// Growing the table can move this array, so a saved copy of the pointer goes stale, while the
// records it points to stay where they are until freed.
RParticleType** parttypes = nullptr;
int32_t ptcount = 0;

namespace {

// Fields 1 to 19, color1..color3 and the alphas; the last three colour values and
// the additive flag are left as they are.
void SetDefaults(RParticleType* t) {
    t->sprite = -1;
    t->frame = 0;
    t->animate = 1;
    t->stretch = 0;
    t->random = 0;
    t->shape = ePartShape_Pixel;
    // Each minimum equals its maximum here, as with life, speed, direction and angle below, so a
    // default range holds a single value.
    t->size_xmin = t->size_xmax = t->size_ymin = t->size_ymax = 1.0f;
    t->size_xincr = t->size_yincr = 0.0f;
    t->size_xwiggle = t->size_ywiggle = 0.0f;
    t->xscale = t->yscale = 1.0f;
    t->life_min = t->life_max = 100;
    t->death_type = t->death_number = 0;
    t->step_type = t->step_number = 0;
    t->speed_min = t->speed_max = t->speed_incr = t->speed_wiggle = 0.0f;
    t->dir_min = t->dir_max = t->dir_incr = t->dir_wiggle = 0.0f;
    t->grav_amount = 0.0f;
    t->grav_dir = 270.0f;
    t->ang_min = t->ang_max = t->ang_incr = t->ang_wiggle = 0.0f;
    t->ang_relative = 0;
    t->colmode = ePartColour_One;
    t->colpar[0] = t->colpar[1] = t->colpar[2] = 0xFFFFFF;
    t->alpha1 = t->alpha2 = t->alpha3 = 1.0f;
}

}  // namespace

RParticleType* ParticleType_Get(int32_t index) {
    // ptcount itself is already out of range. A valid index can still yield null, because
    // destroyed types leave empty slots below ptcount.
    if (index < 0 || index >= ptcount || parttypes == nullptr) return nullptr;
    return parttypes[index];
}

void ParticleType_FreeAll() {
    for (int32_t i = 0; i < ptcount; ++i)
        if (parttypes[i] != nullptr) MemoryManager::Free(parttypes[i]);
    if (parttypes != nullptr) MemoryManager::Free(parttypes);
    // Resetting both pointer and count lets a later ParticleType_Create start a new table at index
    // 0.
    parttypes = nullptr;
    ptcount = 0;
}

// Reuses the lowest empty slot before growing the table by one. With slots 0 and 2 used and 1
// empty it returns 1 and ptcount stays 3; with all three used it returns 3 and ptcount becomes 4.
int32_t ParticleType_Create() {
    int32_t slot = 0;
    while (slot < ptcount && parttypes[slot] != nullptr) ++slot;
    if (slot == ptcount) {
        parttypes = static_cast<RParticleType**>(MemoryManager::ReAlloc(
            parttypes, static_cast<size_t>(ptcount + 1) * sizeof(RParticleType*), __FILE__, __LINE__, false));
        // The new slot is cleared before ptcount takes it in, so the table never counts an
        // uninitialised pointer.
        parttypes[ptcount] = nullptr;
        ++ptcount;
    }
    auto* t = static_cast<RParticleType*>(MemoryManager::Alloc(sizeof(RParticleType), __FILE__, __LINE__, true));
    // Needed because SetDefaults skips the additive flag and colpar[3] to colpar[5]; without it a
    // new type would depend on what Alloc left there.
    std::memset(t, 0, sizeof(RParticleType));
    SetDefaults(t);
    parttypes[slot] = t;
    return slot;
}

bool ParticleType_Exists(int32_t index) { return ParticleType_Get(index) != nullptr; }

int32_t ParticleType_Number() { return ptcount; }

// An additive type stays additive after this, since SetDefaults does not touch that flag.
void ParticleType_Clear(int32_t index) {
    if (RParticleType* t = ParticleType_Get(index)) SetDefaults(t);
}

void ParticleType_Destroy(int32_t index) {
    RParticleType* t = ParticleType_Get(index);
    if (t == nullptr) return;
    SetDefaults(t);
    MemoryManager::Free(t);
    // The slot is emptied rather than removed, so the indices of other types do not shift and
    // ptcount does not shrink.
    parttypes[index] = nullptr;
}

void ParticleType_Shape(int32_t index, int32_t shape) {
    if (RParticleType* t = ParticleType_Get(index)) {
        t->shape = shape;
        // A sprite takes precedence over the shape, so it is reset to -1 for the shape to be
        // drawn.
        t->sprite = -1;
    }
}

void ParticleType_Sprite(int32_t index, int32_t sprite, bool animate, bool stretch, bool random) {
    if (RParticleType* t = ParticleType_Get(index)) {
        t->sprite = sprite;
        t->animate = animate ? 1 : 0;
        t->stretch = stretch ? 1 : 0;
        t->random = random ? 1 : 0;
    }
}

void ParticleType_Subimage(int32_t index, int32_t frame) {
    if (RParticleType* t = ParticleType_Get(index)) t->frame = frame;
}

void ParticleType_Size(int32_t index, float min, float max, float incr, float wiggle) {
    ParticleType_Size_X(index, min, max, incr, wiggle);
    ParticleType_Size_Y(index, min, max, incr, wiggle);
}

void ParticleType_Size_X(int32_t index, float min, float max, float incr, float wiggle) {
    if (RParticleType* t = ParticleType_Get(index)) {
        t->size_xmin = min;
        t->size_xmax = max;
        t->size_xincr = incr;
        t->size_xwiggle = wiggle;
    }
}

void ParticleType_Size_Y(int32_t index, float min, float max, float incr, float wiggle) {
    if (RParticleType* t = ParticleType_Get(index)) {
        t->size_ymin = min;
        t->size_ymax = max;
        t->size_yincr = incr;
        t->size_ywiggle = wiggle;
    }
}

void ParticleType_Scale(int32_t index, float xscale, float yscale) {
    if (RParticleType* t = ParticleType_Get(index)) {
        t->xscale = xscale;
        t->yscale = yscale;
    }
}

void ParticleType_Life(int32_t index, int32_t min, int32_t max) {
    if (RParticleType* t = ParticleType_Get(index)) {
        t->life_min = min;
        t->life_max = max;
    }
}

// The count comes before the type here and in ParticleType_Death, the reverse of the field order
// in the record; both are int32_t, so swapped arguments still compile.
void ParticleType_Step(int32_t index, int32_t number, int32_t type) {
    if (RParticleType* t = ParticleType_Get(index)) {
        t->step_number = number;
        t->step_type = type;
    }
}

void ParticleType_Death(int32_t index, int32_t number, int32_t type) {
    if (RParticleType* t = ParticleType_Get(index)) {
        t->death_number = number;
        t->death_type = type;
    }
}

void ParticleType_Speed(int32_t index, float min, float max, float incr, float wiggle) {
    if (RParticleType* t = ParticleType_Get(index)) {
        t->speed_min = min;
        t->speed_max = max;
        t->speed_incr = incr;
        t->speed_wiggle = wiggle;
    }
}

void ParticleType_Direction(int32_t index, float min, float max, float incr, float wiggle) {
    if (RParticleType* t = ParticleType_Get(index)) {
        t->dir_min = min;
        t->dir_max = max;
        t->dir_incr = incr;
        t->dir_wiggle = wiggle;
    }
}

void ParticleType_Orientation(int32_t index, float min, float max, float incr, float wiggle, bool relative) {
    if (RParticleType* t = ParticleType_Get(index)) {
        t->ang_min = min;
        t->ang_max = max;
        t->ang_incr = incr;
        t->ang_wiggle = wiggle;
        t->ang_relative = relative ? 1 : 0;
    }
}

void ParticleType_Gravity(int32_t index, float amount, float direction) {
    if (RParticleType* t = ParticleType_Get(index)) {
        t->grav_amount = amount;
        t->grav_dir = direction;
    }
}

void ParticleType_Color1(int32_t index, uint32_t c1) {
    if (RParticleType* t = ParticleType_Get(index)) {
        t->colmode = ePartColour_One;
        // Only the first colour is written; the other entries keep their earlier values, and
        // colmode tells how the array is to be read.
        t->colpar[0] = c1;
    }
}

void ParticleType_Color2(int32_t index, uint32_t c1, uint32_t c2) {
    if (RParticleType* t = ParticleType_Get(index)) {
        t->colmode = ePartColour_Two;
        t->colpar[0] = c1;
        t->colpar[1] = c2;
    }
}

void ParticleType_Color3(int32_t index, uint32_t c1, uint32_t c2, uint32_t c3) {
    if (RParticleType* t = ParticleType_Get(index)) {
        t->colmode = ePartColour_Three;
        t->colpar[0] = c1;
        t->colpar[1] = c2;
        t->colpar[2] = c3;
    }
}

void ParticleType_Color_Mix(int32_t index, uint32_t c1, uint32_t c2) {
    if (RParticleType* t = ParticleType_Get(index)) {
        // Fills the same two entries as ParticleType_Color2, so only colmode tells the two apart.
        t->colmode = ePartColour_Mix;
        t->colpar[0] = c1;
        t->colpar[1] = c2;
    }
}

namespace {
void SetSix(int32_t index, int32_t mode, const int32_t (&v)[6]) {
    if (RParticleType* t = ParticleType_Get(index)) {
        t->colmode = mode;
        // Overwrites the whole array, including the entries used for plain colours. A negative
        // value wraps in the cast: -1 is stored as 0xFFFFFFFF.
        for (int i = 0; i < 6; ++i) t->colpar[i] = static_cast<uint32_t>(v[i]);
    }
}
}  // namespace

void ParticleType_Color_RGB(int32_t index, int32_t rmin, int32_t rmax, int32_t gmin, int32_t gmax, int32_t bmin,
                            int32_t bmax) {
    SetSix(index, ePartColour_RGB, {rmin, rmax, gmin, gmax, bmin, bmax});
}

void ParticleType_Color_HSV(int32_t index, int32_t hmin, int32_t hmax, int32_t smin, int32_t smax, int32_t vmin,
                            int32_t vmax) {
    SetSix(index, ePartColour_HSV, {hmin, hmax, smin, smax, vmin, vmax});
}

void ParticleType_Alpha1(int32_t index, float a) { ParticleType_Alpha3(index, a, a, a); }

// The middle alpha is the mean of the ends, so 1 and 0 are stored as 1, 0.5 and 0.
void ParticleType_Alpha2(int32_t index, float a, float b) { ParticleType_Alpha3(index, a, (a + b) / 2.0f, b); }

void ParticleType_Alpha3(int32_t index, float a, float b, float c) {
    if (RParticleType* t = ParticleType_Get(index)) {
        t->alpha1 = a;
        t->alpha2 = b;
        t->alpha3 = c;
    }
}

void ParticleType_Blend(int32_t index, bool additive) {
    if (RParticleType* t = ParticleType_Get(index)) t->additive = additive ? 1 : 0;
}

// Walks the whole table because empty slots can lie between used ones. With slots 0 and 2 used out
// of four, it returns 2, last is 2 and total is 4. Either output pointer may be null.
int32_t CountParticleTypes(int32_t* last, int32_t* total) {
    int32_t used = 0, highest = -1;
    for (int32_t i = 0; i < ptcount; ++i)
        if (parttypes[i] != nullptr) {
            ++used;
            highest = i;
        }
    if (last != nullptr) *last = highest;
    if (total != nullptr) *total = ptcount;
    return used;
}
