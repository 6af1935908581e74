// Drawing particle systems: built-in shapes as quads of the renderer's batch,
// the game's own shape images and sprites through their draws.
#include "sprite/particle_systems.h"
#include "sprite/particle_types.h"
#include "sprite/particles.h"
#include "sprite/sprites.h"

#include "graphics/colour.h"
#include "graphics/device.h"
#include "graphics/matrices.h"
#include "graphics/render_state.h"
#include "graphics/vertex_batch.h"
#include "texture/gl_texture.h"
#include "texture/texture_table.h"

#include <cmath>

namespace {

constexpr double kDegToRad = 3.14159265358979323846 / 180.0;

// One vertex takes 24 bytes, the size DrawQuad passes to AllocVerts, so a change to these fields
// must change that number as well.
struct ParticleVertex {
    float x, y, z;
    uint32_t colour;
    float u, v;
};

// Folds a counter into a triangle wave from 0 to 2: k = 4 gives 1, k = 8 gives 2, and k = 12 gives
// 3, which folds back to 1. DrawParticles subtracts 1 so the wave swings between -1 and 1.
double Fold4(int64_t k) {
    double t = static_cast<double>(k) / 4.0;
    if (t > 2) t = 4 - t;
    return t;
}

// Writes two triangles as a quad centred on the particle, 64 units across at scale 1. The angle is
// in degrees.
void DrawQuad(Texture* texture, float ox, float oy, const RParticle* p, float xs, float ys, float angle,
              uint32_t colour, float alpha) {
    auto* v = static_cast<ParticleVertex*>(Graphics::AllocVerts(ePrimType_TriangleList, texture, 24, 6));
    const float cx = std::trunc(ox + p->x), cy = std::trunc(oy + p->y);
    const float hx = 32.0f * xs, hy = 32.0f * ys;
    const float dx[6] = {-hx, hx, hx, hx, -hx, -hx};
    const float dy[6] = {-hy, -hy, hy, hy, hy, -hy};
    const float us[6] = {0, 1, 1, 1, 0, 0};
    const float vs[6] = {0, 0, 1, 1, 1, 0};
    // Maps the six vertices to four corner colours: vertices 2 and 3 are both the bottom right,
    // and 5 repeats 0.
    const int corner[6] = {0, 1, 2, 2, 3, 0};
    const uint32_t* colours = Graphics::GetColourArray(colour, alpha);
    const bool turned = std::fabs(angle) >= 0.0001f;
    const double c = std::cos(angle * kDegToRad), s = std::sin(angle * kDegToRad);
    for (int i = 0; i < 6; ++i) {
        if (turned) {
            // With y growing downwards a positive angle turns anticlockwise: at 90 degrees the
            // offset (32, 0) becomes (0, -32).
            v[i].x = static_cast<float>(cx + dx[i] * c + dy[i] * s);
            v[i].y = static_cast<float>(cy - dx[i] * s + dy[i] * c);
        } else {
            v[i].x = cx + dx[i];
            v[i].y = cy + dy[i];
        }
        v[i].z = GR_Depth;
        v[i].colour = colours[corner[i]];
        v[i].u = us[i];
        v[i].v = vs[i];
    }
}

}  // namespace

// Draws from first up to, but not including, end. The loop tests for equality, so step must land
// on end exactly: five particles run 0 to 5 by 1, or 4 to -1 by -1. An empty list starts at its
// end in both directions.
void DrawParticles(RParticleSystem* s, DynamicArrayOfRParticle* list, int32_t first, int32_t end, int32_t step,
                   uint32_t colour, float alpha) {
    // Particles of a global-space system already hold world positions, so adding the system's
    // position would move them twice.
    const float ox = s->globalSpace ? 0.0f : s->x, oy = s->globalSpace ? 0.0f : s->y;
    const uint32_t saved[4] = {g_States.GetRenderState(eRS_SrcBlend), g_States.GetRenderState(eRS_DestBlend),
                               g_States.GetRenderState(eRS_SrcBlendAlpha),
                               g_States.GetRenderState(eRS_DestBlendAlpha)};
    auto restore = [&] {
        g_States.SetRenderState(eRS_SrcBlend, saved[0]);
        g_States.SetRenderState(eRS_DestBlend, saved[1]);
        g_States.SetRenderState(eRS_SrcBlendAlpha, saved[2]);
        g_States.SetRenderState(eRS_DestBlendAlpha, saved[3]);
    };
    bool additive = false;
    for (int32_t i = first; i != end; i += step) {
        const RParticle* p = list->particles[i];
        const RParticleType* t = ParticleType_Get(p->type);
        if (p->life < 1 || t == nullptr) continue;
        CSprite* sprite = Sprite_Data(t->sprite);
        ZZTPageEntry* image = nullptr;
        Texture* texture = nullptr;
        if (sprite != nullptr) {
            // A sprite without frames draws nothing; it does not fall back to the type's shape.
            if (sprite->m_numb < 1) continue;
        } else {
            if (t->shape < 0 || t->shape >= ePartShape_Count) continue;
            image = g_ParticleImages[t->shape];
            texture = g_ParticleTextures[t->shape];
            if (image == nullptr && texture == nullptr) continue;
        }
        const int64_t age = p->age, seed = p->seed;
        // Both wobbles repeat every 16 steps, and the seed shifts their phase. With age 2 and seed
        // 3, wa is 2 (full positive swing) and ws is 1.25 (a quarter of the size wobble). They are
        // applied here and never stored, so they do not build up.
        const double wa = Fold4((age + 2 * seed) % 16), ws = Fold4((age + seed) % 16);
        const float angle = static_cast<float>(p->angle + (t->ang_relative ? p->direction : 0.0f) +
                                               (wa - 1) * t->ang_wiggle);
        const float xs = static_cast<float>(p->xsize + (ws - 1) * t->size_xwiggle) * t->xscale;
        const float ys = static_cast<float>(p->ysize + (ws - 1) * t->size_ywiggle) * t->yscale;
        // Blend state changes only where neighbouring particles differ in additive mode.
        if (t->additive && !additive) {
            GR_D3D_Set_Blend(1);
            additive = true;
        } else if (!t->additive && additive) {
            restore();
            additive = false;
        }
        const uint32_t c = Color_Multiply(s->colour, Color_Multiply(p->colour, colour));
        const float a = s->alpha * p->alpha * alpha;
        // GR_Texture_Draw is given radians, the other two draws degrees.
        if (image != nullptr)
            GR_Texture_Draw(image, 32.0f, 32.0f, ox + p->x, oy + p->y, xs, ys, static_cast<float>(angle * kDegToRad), c,
                            a);
        else if (sprite != nullptr)
            sprite->Draw(p->framepos, ox + p->x, oy + p->y, xs, ys, angle, c, a);
        else
            DrawQuad(texture, ox, oy, p, xs, ys, angle, c, a);
    }
    if (additive) restore();
}

void ParticleSystem_Draw(int32_t id, uint32_t colour, float alpha) {
    RParticleSystem* s = ParticleSystem_Get(id);
    if (s == nullptr) return;
    float world[16];
    // Global-space positions went through the system's matrix when emitted, so the world matrix is
    // set to identity for the draw and put back afterwards.
    if (s->globalSpace) {
        Graphics::GetMatrix(eMatrix_World, world);
        const zzMatrix identity = zzMatrix::Identity();
        Graphics::SetMatrix(eMatrix_World, identity.m);
    }
    for (SEmitter* e : s->emitters) {
        if (!e->enabled) continue;
        DynamicArrayOfRParticle* list = &e->parts;
        // New particles are appended, so counting up draws the oldest first and leaves the newest
        // on top.
        if (s->oldtonew)
            DrawParticles(s, list, 0, list->count, 1, colour, alpha);
        else
            DrawParticles(s, list, list->count - 1, -1, -1, colour, alpha);
    }
    if (s->globalSpace) Graphics::SetMatrix(eMatrix_World, world);
}
