// A sequence element drawn on a layer, checked on the recorder: the key at the
// head draws its sprite at the sprite's origin plus the layer offset in the
// element's colour, a head past every key draws nothing, hidden tracks use up
// their node, and the world matrix and the path stack are left as they were.
#include "sprite/sprite_fixture.h"

#include "graphics/matrices.h"
#include "room/layer_elements.h"
#include "room/layers.h"
#include "sequence/sequence_draw.h"
#include "sequence/sequence_instance.h"
#include "sequence/sequence_manager.h"
#include "sequence/sequence_player.h"

#include <gtest/gtest.h>

namespace {

CSequenceBaseTrack* GraphicTrack(int32_t sprite, float time, float length) {
    CSequenceBaseTrack* t = SequenceTrack_Create(eSTT_Graphic);
    SeqChannelMap map;
    auto* key = static_cast<CGraphicTrackKey*>(SequenceKey_Create(eSeqKey_Graphic));
    key->m_channel = 0;
    key->m_spriteIndex = sprite;
    map[0] = key;
    EXPECT_TRUE(t->m_store->AddKeyframe(time, length, false, false, map));
    return t;
}

class SequenceDrawTest : public SpriteRecordingTest {
protected:
    void SetUp() override {
        SpriteRecordingTest::SetUp();
        CSprite* s = BitmapSprite({MakeBitmap(8, 8, [](int32_t, int32_t) { return 0xFFFFFFFFu; })}, 0, 0);
        s->InitTexture(false, false);
        s->InitLocalTPE();
        Sprite_Put(0, s, "spr_block");
        m_sequence = g_SequenceManager.GetNewSequence();
        m_sequence->m_length = 20;
        m_sequence->m_playbackSpeed = 0;
        m_instance = SequenceInstance_GetNew();
        m_instance->m_sequence = m_sequence->m_index;
        m_element.m_instanceIndex = m_instance->m_instanceIndex;
        m_element.m_x = 100;
        m_element.m_y = 50;
        m_element.m_imageBlend = 0xFF0000FFu;  // red
        m_layer.m_xoffset = 30;
    }
    void TearDown() override {
        SequenceInstance_Free(m_instance);
        g_SequenceManager.FreeSequence(m_sequence);
        SpriteRecordingTest::TearDown();
    }
    // Evaluates the element at the head and draws it; the vertices drawn.
    std::vector<Vertex24> DrawAt(float head) {
        m_instance->m_headPosition = head;
        m_element.m_dirtyFlags = 0x4000;
        Sequence_EvaluateLayerSequenceElement(&m_element, false);
        g_GLRecorder.Clear();
        const float rect[4] = {0, 0, 640, 480};
        DrawLayerSequenceElement(rect, &m_layer, &m_element);
        return Drawn();
    }

    CSequence* m_sequence = nullptr;
    CSequenceInstance* m_instance = nullptr;
    CLayerSequenceElement m_element;
    CLayer m_layer;
};

TEST_F(SequenceDrawTest, TheKeyAtTheHeadDrawsItsSpriteInTheElementColour) {
    m_sequence->AddTrack(GraphicTrack(0, 0, 10));
    float before[16];
    Graphics::GetMatrix(2, before);
    const std::vector<Vertex24> v = DrawAt(4);
    ASSERT_EQ(v.size(), 6u);
    float minX = v[0].x, maxX = v[0].x;
    for (const Vertex24& p : v) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        EXPECT_EQ(p.colour & 0xFFFFFFu, 0x0000FFu);
    }
    // The sprite's origin plus the layer's x offset, in the element's own space.
    EXPECT_FLOAT_EQ(minX, 30);
    EXPECT_FLOAT_EQ(maxX, 38);
    float after[16];
    Graphics::GetMatrix(2, after);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(after[i], before[i]);
    EXPECT_TRUE(g_SeqStack.items.empty());
    EXPECT_EQ(g_SeqClippingMaskDepth, 0);
}

TEST_F(SequenceDrawTest, KeysCoverTheirSpanAndTheEndOfTheSequence) {
    m_sequence->AddTrack(GraphicTrack(0, 0, 10));
    CSequenceBaseTrack* second = GraphicTrack(0, 10, 10);
    m_sequence->AddTrack(second);
    struct Case {
        float head;
        size_t vertices;
    };
    // Head 20 is the sequence's end: the last key still draws.
    const Case cases[] = {{5, 6}, {10, 6}, {15, 6}, {20, 6}};
    for (const Case& c : cases) EXPECT_EQ(DrawAt(c.head).size(), c.vertices) << c.head;
    m_sequence->m_length = 30;
    EXPECT_EQ(DrawAt(25).size(), 0u);
    // A hidden track draws nothing.
    second->setVisible(false);
    EXPECT_EQ(DrawAt(15).size(), 0u);
    EXPECT_EQ(DrawAt(5).size(), 6u);
}

}  // namespace
