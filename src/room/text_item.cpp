/*
 * Draws a block of text in a frame at the origin and masks it with the stencil when wrapped text
 * is larger than the frame. The text is first split into lines and measured, and the measured size
 * decides whether a mask is opened before the drawing and closed after it. Each open mask has a
 * record on a stack whose size gives the stencil level. The render states from before the
 * outermost mask are kept apart, so that closing it can put them back.
 */
#include "room/text_item.h"

#include "graphics/graphics_state.h"
#include "graphics/render_state.h"
#include "graphics/vertex_batch.h"
#include "sprite/text.h"
#include "texture/primitives.h"

#include <vector>

ClipMaskState g_globalClippingMaskState;

namespace {

// Comparison and stencil operation codes of the render states.
constexpr uint32_t kCmpEqual = 3, kCmpLessEqual = 4, kCmpGreater = 5;
constexpr uint32_t kStencilZero = 2, kStencilReplace = 3, kStencilIncrement = 7;

// Innermost mask last.
std::vector<ClipMaskState> s_masks;

// Reads the nine states that Apply writes. The two lists must stay in step, or a state changed by
// a mask would not be put back.
ClipMaskState Capture() {
    ClipMaskState s;
    s.stencilRef = g_States.GetRenderState(eRS_StencilRef);
    s.stencilEnable = g_States.GetRenderState(eRS_StencilEnable);
    s.stencilFunc = g_States.GetRenderState(eRS_StencilFunc);
    s.stencilPass = g_States.GetRenderState(eRS_StencilPass);
    s.colourWrite = g_States.GetRenderState(eRS_ColorWriteEnable);
    s.depthWrite = g_States.GetRenderState(eRS_ZWriteEnable);
    s.alphaTestEnable = g_States.GetRenderState(eRS_AlphaTestEnable);
    s.alphaRef = g_States.GetRenderState(eRS_AlphaRef);
    s.alphaFunc = g_States.GetRenderState(eRS_AlphaFunc);
    return s;
}

void Apply(const ClipMaskState& s) {
    g_States.SetRenderState(eRS_StencilRef, s.stencilRef);
    g_States.SetRenderState(eRS_StencilEnable, s.stencilEnable);
    g_States.SetRenderState(eRS_StencilFunc, s.stencilFunc);
    g_States.SetRenderState(eRS_StencilPass, s.stencilPass);
    g_States.SetRenderState(eRS_ColorWriteEnable, s.colourWrite);
    g_States.SetRenderState(eRS_ZWriteEnable, s.depthWrite);
    g_States.SetRenderState(eRS_AlphaTestEnable, s.alphaTestEnable);
    g_States.SetRenderState(eRS_AlphaRef, s.alphaRef);
    g_States.SetRenderState(eRS_AlphaFunc, s.alphaFunc);
}

// The frame quad's alpha of 0xFF is above the reference of 0, so the quad passes this test.
void AlphaTestOn() {
    g_States.SetRenderState(eRS_AlphaTestEnable, 1);
    g_States.SetRenderState(eRS_AlphaRef, 0);
    g_States.SetRenderState(eRS_AlphaFunc, kCmpGreater);
}

// The frame (0, 0)-(w + 1, h + 1) as an untextured white strip.
void FrameQuad(float w, float h) {
    struct V16 {
        float x, y, z;
        uint32_t colour;
    };
    auto* v = static_cast<V16*>(Graphics::AllocVerts(ePrimType_TriangleStrip, nullptr, sizeof(V16), 4));
    if (v != nullptr) {
        v[0] = V16{0.0f, 0.0f, GR_Depth, 0xFFFFFFFFu};
        v[1] = V16{0.0f, h + 1.0f, GR_Depth, 0xFFFFFFFFu};
        v[2] = V16{w + 1.0f, 0.0f, GR_Depth, 0xFFFFFFFFu};
        v[3] = V16{w + 1.0f, h + 1.0f, GR_Depth, 0xFFFFFFFFu};
    }
    // The flush comes before the caller changes the states again, so that the quad goes out under
    // the states meant for it.
    Graphics::Flush();
}

// Marks the frame in the stencil and sets the test that keeps drawing inside
// it; answers whether alpha testing was off before the outermost mask.
bool PushClip(float w, float h) {
    if (s_masks.empty()) {
        // Captured before the stencil is switched on, so that closing the outermost mask also
        // gives back the old enable state.
        g_globalClippingMaskState = Capture();
        g_States.SetRenderState(eRS_StencilEnable, 1);
    }
    const ClipMaskState& saved = g_globalClippingMaskState;
    const uint32_t level = static_cast<uint32_t>(s_masks.size()) + 1;
    ClipMaskState mask = Capture();
    mask.stencilRef = level;
    mask.stencilFunc = kCmpGreater;
    mask.stencilPass = kStencilReplace;
    mask.colourWrite = 0;
    mask.depthWrite = 0;
    s_masks.push_back(mask);
    Apply(mask);
    const bool alphaWasOff = saved.alphaTestEnable == 0;
    // This has to follow Apply, which would write the captured alpha test states over it.
    if (alphaWasOff) AlphaTestOn();
    FrameQuad(w, h);

    g_States.SetRenderState(eRS_StencilPass, kStencilIncrement);
    // Drawing raises the stencil value of the pixels it covers. At level 1 a pixel raised from 1
    // to 2 still passes, as 1 <= 2, so overlapping glyphs can be drawn; an equal test would refuse
    // the second one.
    g_States.SetRenderState(eRS_StencilFunc, level == 1 ? kCmpLessEqual : kCmpEqual);
    g_States.SetRenderState(eRS_ColorWriteEnable, level == 1 ? saved.colourWrite : 0);
    g_States.SetRenderState(eRS_ZWriteEnable, level == 1 ? saved.depthWrite : 0);
    if (alphaWasOff) {
        g_States.SetRenderState(eRS_AlphaTestEnable, 0);
        g_States.SetRenderState(eRS_AlphaRef, saved.alphaRef);
        g_States.SetRenderState(eRS_AlphaFunc, saved.alphaFunc);
    }
    return alphaWasOff;
}

// Clears the frame's marks and gives back the states of before.
void PopClip(float w, float h, bool alphaWasOff) {
    if (alphaWasOff) AlphaTestOn();
    g_States.SetRenderState(eRS_StencilPass, kStencilZero);
    g_States.SetRenderState(eRS_StencilFunc, kCmpEqual);
    g_States.SetRenderState(eRS_ColorWriteEnable, 0);
    g_States.SetRenderState(eRS_ZWriteEnable, 0);
    FrameQuad(w, h);
    const ClipMaskState record = s_masks.back();
    s_masks.pop_back();
    Apply(record);
    if (s_masks.empty()) Apply(g_globalClippingMaskState);
}

}  // namespace

int32_t ClipMask_Depth() { return static_cast<int32_t>(s_masks.size()); }
// Drops the records without touching the render states. The next mask opened is then an outermost
// one and captures the states as it finds them.
void ClipMask_Reset() { s_masks.clear(); }

void DrawTextItem(const char* text, int32_t font, uint32_t colour, float alpha, float frameWidth, float frameHeight,
                  int32_t alignment, bool wrap, int32_t wrapMode, float charSpacing, float lineSpacing,
                  float paragraphSpacing, const FontEffectParams* effects, bool useEffects) {
    const int32_t oldFont = GR_Text_Get_Font();
    const uint32_t oldColour = GR_Draw_Get_Color();
    const float oldAlpha = GR_Draw_Get_Alpha();
    GR_Text_Set_Font(font);
    ZZVQL_draw_set_colour(static_cast<int32_t>(colour));
    ZZVQL_draw_set_alpha(alpha);
    SetFont();

    TStringList lines;
    float blockWidth = 0.0f, blockHeight = 0.0f;
    Split_TextBlock_IDEstyle(text, &lines, static_cast<int32_t>(frameWidth), static_cast<int32_t>(frameHeight),
                             alignment, wrap, wrapMode, charSpacing, lineSpacing, paragraphSpacing, &blockWidth,
                             &blockHeight);
    // Two units of overflow are let through: in a frame 100 wide a block of 102 is drawn unmasked
    // and one of 102.5 is masked. Text that is not wrapped is not masked at any size.
    const bool clip = wrap && (blockWidth > frameWidth + 2.0f || blockHeight > frameHeight + 2.0f);
    const bool alphaWasOff = clip && PushClip(frameWidth, frameHeight);
    GR_StringList_Draw_IDEstyle(0.0f, 0.0f, &lines, charSpacing, 0.0f, frameWidth, effects, useEffects);
    if (clip) PopClip(frameWidth, frameHeight, alphaWasOff);

    GR_Text_Set_Font(oldFont);
    ZZVQL_draw_set_colour(static_cast<int32_t>(oldColour));
    ZZVQL_draw_set_alpha(oldAlpha);
}
