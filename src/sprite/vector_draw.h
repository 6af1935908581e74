// Helpers shared by the SWF-timeline and vector sprite draws.
#pragma once

#include "graphics/render_state.h"

#include <cstdint>

class CSprite;

// Saves the sampler addressing of stage 0 and the stencil, colour-write and
// depth-write states, and puts them back when it goes.
struct VectorStateSave {
    VectorStateSave();
    ~VectorStateSave();
    static constexpr uint32_t kStates[6] = {eRS_StencilRef,  eRS_StencilEnable,      eRS_StencilFunc,
                                            eRS_StencilPass, eRS_ColorWriteEnable, eRS_ZWriteEnable};
    uint32_t u = 0, v = 0;
    uint32_t rs[6] = {};
};

// Translate by the negated origin, scale, rotate (degrees), translate to (x, y).
void VectorRootMatrix(float* out, float ox, float oy, float x, float y, float xs, float ys, float angle);
// Maps the gradient square of +-16384 units onto texture coordinates 0 .. 1.
void VectorGradientBase(float* out);
// (clamp(trunc(alpha * 255)) << 24) | the colour's low three bytes.
uint32_t VectorColourWord(uint32_t colour, float alpha);
// The size of one screen pixel in the units of a shape drawn with the matrix.
float VectorAAScale(const float* matrix, float extra);
// The page texture of the sprite's first frame entry and its offsets; without
// a frame table the white texture when asked for.
void VectorPageContext(const CSprite* s, void** texture, float* uo, float* vo, bool whiteFallback);
// out = a then b (row vectors).
void VectorMul(float* out, const float* a, const float* b);
// A frame of an SWF-timeline or vector sprite at its origin.
void VectorKind_Draw(CSprite* s, int32_t index, float x, float y, float xscale, float yscale, float angle,
                     uint32_t colour, float alpha);
