// A block of text drawn at the origin of the current world transform, laid out
// in a frame and clipped to it with the stencil when wrapped text overflows.
#pragma once

#include <cstdint>

struct FontEffectParams;

void DrawTextItem(const char* text, int32_t font, uint32_t colour, float alpha, float frameWidth, float frameHeight,
                  int32_t alignment, bool wrap, int32_t wrapMode, float charSpacing, float lineSpacing,
                  float paragraphSpacing, const FontEffectParams* effects, bool useEffects);

// The render states a clip mask changes; the state in force before the
// outermost mask is kept in `g_globalClippingMaskState`.
struct ClipMaskState {
    uint32_t stencilRef = 0, stencilEnable = 0, stencilFunc = 0, stencilPass = 0;
    uint32_t colourWrite = 0, depthWrite = 0;
    uint32_t alphaTestEnable = 0, alphaRef = 0, alphaFunc = 0;
};
extern ClipMaskState g_globalClippingMaskState;
// Clip masks open now (0 outside any).
int32_t ClipMask_Depth();
void ClipMask_Reset();
