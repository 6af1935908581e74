// Text elements of a layer on the recorder: the element's place, scale and
// anchor put in front of the world matrix for its glyphs only, and wrapped
// text that overflows its frame clipped with the stencil, every state given
// back afterwards.
#include "sprite/font_fixture.h"

#include "graphics/matrices.h"
#include "graphics/render_state.h"
#include "room/layer_draw.h"
#include "room/layer_elements.h"
#include "room/text_item.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<std::vector<float>> s_worlds;
void (*s_bindTexture)(int32_t, void*, bool) = nullptr;

// Keeps the world matrix in force whenever the batch binds a texture to draw.
void RecordWorld(int32_t stage, void* texture, bool force) {
    float world[16];
    Graphics::GetMatrix(eMatrix_World, world);
    if (texture != nullptr) s_worlds.emplace_back(world, world + 16);
    s_bindTexture(stage, texture, force);
}

class TextElementTest : public FontRecordingTest {
protected:
    void SetUp() override {
        FontRecordingTest::SetUp();
        Mono(8, 20);
        s_worlds.clear();
        s_bindTexture = g_TextureHooks.setTexture;
        g_TextureHooks.setTexture = RecordWorld;
    }
    void TearDown() override {
        g_TextureHooks.setTexture = s_bindTexture;
        ClipMask_Reset();
        FontRecordingTest::TearDown();
    }
    // Draws the element and answers the world matrix its glyphs were drawn with.
    std::vector<float> WorldOf(CLayerTextElement& el) {
        const zzMatrix id = zzMatrix::Identity();
        Graphics::SetMatrix(eMatrix_World, id.m);
        s_worlds.clear();
        const float rect[4] = {0, 0, 640, 480};
        DrawLayerTextElement(rect, nullptr, &el);
        Graphics::Flush();
        float after[16];
        Graphics::GetMatrix(eMatrix_World, after);
        EXPECT_EQ(std::vector<float>(after, after + 16), std::vector<float>(id.m, id.m + 16));
        return s_worlds.empty() ? std::vector<float>() : s_worlds.front();
    }
};

TEST_F(TextElementTest, PlaceScaleAndAnchorMoveTheWorldForTheGlyphsOnly) {
    static const char kText[] = "AB";
    struct Case {
        const char* what;
        float x, y, xscale, yscale;
        int32_t anchor;
        float m0, m5, m12, m13;
    };
    // The block "AB" measures 16 x 20; anchor 4 is its centre, 8 its bottom right.
    const Case cases[] = {
        {"placed", 100, 50, 1, 1, 0, 1, 1, 100, 50},
        {"scaled", 100, 50, 2, 3, 0, 2, 3, 100, 50},
        {"centred", 100, 50, 1, 1, 4, 1, 1, 92, 40},
        {"bottom right, scaled", 100, 50, 2, 2, 8, 2, 2, 100 - 32, 50 - 40},
    };
    for (const Case& c : cases) {
        CLayerTextElement el;
        el.m_pText = kText;
        el.m_fontIndex = 0;
        el.m_x = c.x, el.m_y = c.y, el.m_xscale = c.xscale, el.m_yscale = c.yscale;
        el.m_origin = c.anchor;
        el.m_blend = 0xFFFFFF;
        el.m_alpha = 1;
        const std::vector<float> world = WorldOf(el);
        ASSERT_EQ(world.size(), 16u) << c.what << ": nothing drawn";
        EXPECT_FLOAT_EQ(world[0], c.m0) << c.what;
        EXPECT_FLOAT_EQ(world[5], c.m5) << c.what;
        EXPECT_FLOAT_EQ(world[12], c.m12) << c.what;
        EXPECT_FLOAT_EQ(world[13], c.m13) << c.what;
        el.m_pText = nullptr;
    }
}

TEST_F(TextElementTest, OverflowingWrappedTextIsClippedAndTheStatesComeBack) {
    static const char kText[] = "AAAA AAAA AAAA AAAA";
    const uint32_t ids[] = {eRS_StencilEnable, eRS_StencilFunc,    eRS_StencilPass, eRS_StencilRef, eRS_ColorWriteEnable,
                            eRS_ZWriteEnable,  eRS_AlphaTestEnable, eRS_AlphaRef,    eRS_AlphaFunc};
    std::vector<uint32_t> before;
    for (uint32_t id : ids) before.push_back(g_States.GetRenderState(id));

    CLayerTextElement el;
    el.m_pText = kText;
    el.m_fontIndex = 0;
    el.m_blend = 0xFFFFFF;
    el.m_alpha = 1;
    el.m_wrap = true;
    el.m_frameW = 40, el.m_frameH = 20;  // one line of the four fits
    g_GLRecorder.Clear();
    WorldOf(el);
    EXPECT_GT(g_GLRecorder.Count("StencilFunc") + g_GLRecorder.Count("StencilOp"), 0) << "no clipping";
    EXPECT_EQ(ClipMask_Depth(), 0);
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(g_States.GetRenderState(ids[i]), before[i]) << "render state " << ids[i];

    // The same text in a frame it fits touches no stencil state.
    el.m_frameW = 400, el.m_frameH = 400;
    g_GLRecorder.Clear();
    WorldOf(el);
    EXPECT_EQ(g_GLRecorder.Count("StencilFunc") + g_GLRecorder.Count("StencilOp"), 0);
    el.m_pText = nullptr;
}

}  // namespace
