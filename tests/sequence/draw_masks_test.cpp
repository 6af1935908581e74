// Clip masks and instances of a sequence element. On the recorder: the stencil
// and write-mask state each pass of a clip mask draws under (one level and one
// inside another), the render state given back afterwards, and instances drawn
// by their draw event with the skeleton draw instance pointing at them. On
// llvmpipe: only the pixels inside a mask show its subject, and a mask leaves
// the stencil as it found it for the next element.
#include "sprite/sprite_fixture.h"

#include "graphics/render_state.h"
#include "instance/event_dispatch.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "room/layer_elements.h"
#include "room/layers.h"
#include "room/room.h"
#include "room/run_room.h"
#include "sequence/sequence_draw.h"
#include "sequence/sequence_instance.h"
#include "sequence/sequence_manager.h"
#include "sequence/sequence_player.h"
#include "sprite/skeleton_sprite.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

CSequenceBaseTrack* GraphicTrack(int32_t sprite) {
    CSequenceBaseTrack* t = SequenceTrack_Create(eSTT_Graphic);
    SeqChannelMap map;
    auto* key = static_cast<CGraphicTrackKey*>(SequenceKey_Create(eSeqKey_Graphic));
    key->m_channel = 0;
    key->m_spriteIndex = sprite;
    map[0] = key;
    EXPECT_TRUE(t->m_store->AddKeyframe(0, 10, false, false, map));
    return t;
}

// A clip mask whose mask part draws `maskSprite` and whose subject part draws
// `subjectSprite`, then whatever `extraMask` adds to the mask.
CSequenceBaseTrack* ClipTrack(int32_t maskSprite, int32_t subjectSprite, CSequenceBaseTrack* extraMask = nullptr) {
    CSequenceBaseTrack* clip = SequenceTrack_Create(eSTT_ClipMask);
    CSequenceBaseTrack* mask = SequenceTrack_Create(eSTT_ClipMask_Mask);
    mask->AddSubTrack(GraphicTrack(maskSprite));
    if (extraMask != nullptr) mask->AddSubTrack(extraMask);
    CSequenceBaseTrack* subject = SequenceTrack_Create(eSTT_ClipMask_Subject);
    subject->AddSubTrack(GraphicTrack(subjectSprite));
    clip->AddSubTrack(mask);
    clip->AddSubTrack(subject);
    return clip;
}

CSprite* SolidSprite(int32_t size, uint32_t abgr) {
    CSprite* s = BitmapSprite({MakeBitmap(size, size, [abgr](int32_t, int32_t) { return abgr; })}, 0, 0);
    s->InitTexture(false, false);
    s->InitLocalTPE();
    return s;
}

// One sequence element playing its own sequence at head 0.
struct Element {
    Element() {
        sequence = g_SequenceManager.GetNewSequence();
        sequence->m_length = 10;
        sequence->m_playbackSpeed = 0;
        instance = SequenceInstance_GetNew();
        instance->m_sequence = sequence->m_index;
        element.m_instanceIndex = instance->m_instanceIndex;
    }
    ~Element() {
        SequenceInstance_Free(instance);
        g_SequenceManager.FreeSequence(sequence);
    }
    void Draw(CLayer* layer) {
        element.m_dirtyFlags = 0x4000;
        Sequence_EvaluateLayerSequenceElement(&element, false);
        const float rect[4] = {0, 0, 640, 480};
        DrawLayerSequenceElement(rect, layer, &element);
    }
    CSequence* sequence = nullptr;
    CSequenceInstance* instance = nullptr;
    CLayerSequenceElement element;
};

// The stencil state each draw of the recorder ran under: reference, pass
// operation, and whether colour was written.
struct PassState {
    double ref;
    double pass;
    bool colour;
    bool operator==(const PassState& o) const { return ref == o.ref && pass == o.pass && colour == o.colour; }
};
std::ostream& operator<<(std::ostream& os, const PassState& p) {
    return os << "{ref " << p.ref << ", pass 0x" << std::hex << p.pass << std::dec << ", colour " << p.colour << "}";
}

std::vector<PassState> DrawStates() {
    std::vector<PassState> out;
    PassState now{0, GL_KEEP, true};
    double func = GL_ALWAYS;
    for (const GLRecordedCall& c : g_GLRecorder.calls) {
        if (c.name == "StencilFunc") {
            func = c.args[0];
            now.ref = c.args[1];
        } else if (c.name == "StencilOp") {
            now.pass = c.args[2];
        } else if (c.name == "ColorMask") {
            now.colour = c.args[0] != 0;
        } else if (c.name == "DrawArrays") {
            EXPECT_EQ(func, GL_EQUAL);
            out.push_back(now);
        }
    }
    return out;
}

class SequenceMaskRecordingTest : public SpriteRecordingTest {
protected:
    void SetUp() override {
        SpriteRecordingTest::SetUp();
        Sprite_Put(0, SolidSprite(8, 0xFFFFFFFFu), "spr_mask");
        Sprite_Put(1, SolidSprite(16, 0xFF00FF00u), "spr_subject");
    }
    CLayer m_layer;
};

TEST_F(SequenceMaskRecordingTest, EachPassDrawsUnderItsStencilStateAndTheStateIsGivenBack) {
    const uint32_t colourBefore = g_States.GetRenderState(eRS_ColorWriteEnable);
    const uint32_t alphaTestBefore = g_States.GetRenderState(eRS_AlphaTestEnable);
    Element e;
    e.sequence->AddTrack(ClipTrack(0, 1));
    g_GLRecorder.Clear();
    e.Draw(&m_layer);
    // Mask: count up where the stencil holds 0; subject: where it holds 1;
    // clean-up: count back down where it holds 1.
    EXPECT_EQ(DrawStates(), (std::vector<PassState>{{0, GL_INCR, false}, {1, GL_KEEP, true}, {1, GL_DECR, false}}));
    EXPECT_EQ(g_States.GetRenderState(eRS_StencilEnable), 0u);
    EXPECT_EQ(g_States.GetRenderState(eRS_ColorWriteEnable), colourBefore);
    EXPECT_EQ(g_States.GetRenderState(eRS_AlphaTestEnable), alphaTestBefore);
    EXPECT_EQ(g_SeqClippingMaskDepth, 0);
    EXPECT_TRUE(g_SeqStack.items.empty());
}

TEST_F(SequenceMaskRecordingTest, AMaskInsideAMaskCountsFromTheOuterLevel) {
    Element e;
    e.sequence->AddTrack(ClipTrack(0, 1, ClipTrack(0, 1)));
    g_GLRecorder.Clear();
    e.Draw(&m_layer);
    const std::vector<PassState> states = DrawStates();
    // The inner clip mask (the newer sub-track, so drawn first) is drawn with
    // the outer mask, once while it counts up and once while it counts down:
    // its passes start from level 1 and its subject stays out of the colour
    // buffer like everything of a mask. After it the outer mask's own sprite
    // draws under the outer pass again.
    const std::vector<PassState> expected = {
            {1, GL_INCR, false}, {2, GL_KEEP, false}, {2, GL_DECR, false}, {0, GL_INCR, false},  // outer mask pass
            {1, GL_KEEP, true},                                                                   // outer subject
            {1, GL_INCR, false}, {2, GL_KEEP, false}, {2, GL_DECR, false}, {1, GL_DECR, false},  // clean-up pass
    };
    EXPECT_EQ(DrawStates(), expected);
    EXPECT_EQ(g_States.GetRenderState(eRS_StencilEnable), 0u);
    EXPECT_EQ(g_SeqClippingMaskDepth, 0);
}

TEST_F(SequenceMaskRecordingTest, AClipMaskWithoutASubjectDrawsNothing) {
    Element e;
    CSequenceBaseTrack* clip = SequenceTrack_Create(eSTT_ClipMask);
    CSequenceBaseTrack* mask = SequenceTrack_Create(eSTT_ClipMask_Mask);
    mask->AddSubTrack(GraphicTrack(0));
    clip->AddSubTrack(mask);
    e.sequence->AddTrack(clip);
    g_GLRecorder.Clear();
    e.Draw(&m_layer);
    EXPECT_EQ(g_GLRecorder.Count("DrawArrays"), 0);
    EXPECT_EQ(g_GLRecorder.Count("StencilOp"), 0);
}

// ---- instances ----

CInstance* g_seenDrawInstance = nullptr;
int g_drawEvents = 0;

TEST_F(SequenceMaskRecordingTest, AnInstanceIsDrawnByItsDrawEventWithTheSkeletonDrawInstanceSet) {
    auto* object = new CObjectVQ(0);
    object->SetName("obj_drawn");
    g_ObjectHash.Insert(object);
    PatchParents();
    g_seenDrawInstance = nullptr;
    g_drawEvents = 0;
    Event_SetHandler(0, 8, 0, [](CInstance*, CInstance*) {
        ++g_drawEvents;
        g_seenDrawInstance = CSkeletonSprite::ms_drawInstance;
    });
    auto* inst = new CInstance(0, 0, 200001, 0, false);
    CInstance::ms_ID2Instance.Insert(inst);
    // Events run only in a running room.
    CRoom room;
    CRoom* savedRoom = Run_Room;
    Run_Room = &room;

    {
        Element e;
        CSequenceBaseTrack* track = SequenceTrack_Create(eSTT_Instance);
        SeqChannelMap map;
        auto* key = static_cast<CInstanceTrackKey*>(SequenceKey_Create(eSeqKey_Instance));
        key->m_channel = 0;
        key->m_objectIndex = 0;
        map[0] = key;
        ASSERT_TRUE(track->m_store->AddKeyframe(0, 10, false, false, map));
        e.sequence->AddTrack(track);
        // The sequence drives the existing instance: its entry sits under the
        // path sequence, track, keyframe, key.
        CSeqStack path;
        path.Push(e.sequence);
        path.Push(track);
        path.Push(track->m_store->m_keys[0]);
        path.Push(key);
        SeqInstanceEntry entry;
        entry.keyData = key;
        entry.instanceID = inst->m_ID;
        e.instance->m_instanceMap[CSeqStackSnapshot(path)] = entry;

        CSkeletonSprite::ms_drawInstance = nullptr;
        inst->m_Instflags |= INSTANCE_FLAG_VISIBLE | INSTANCE_FLAG_DRAWN_BY_SEQUENCE;
        e.Draw(&m_layer);
        EXPECT_EQ(g_drawEvents, 1);
        EXPECT_EQ(g_seenDrawInstance, inst);
        EXPECT_EQ(CSkeletonSprite::ms_drawInstance, nullptr);
    }
    Run_Room = savedRoom;
    Event_ClearHandlers();
    CInstance::ms_ID2Instance.Remove(inst->m_ID);
    delete inst;
    g_ObjectHash.Clear();
}

// ---- pixels ----

class SequenceMaskPixelTest : public TexturePixelTest {
protected:
    void SetUp() override {
        TexturePixelTest::SetUp();
        Sprite_Put(0, SolidSprite(8, 0xFFFFFFFFu), "spr_mask_large");
        Sprite_Put(1, SolidSprite(4, 0xFFFFFFFFu), "spr_mask_small");
        Sprite_Put(2, SolidSprite(16, 0xFF00FF00u), "spr_green");
        Sprite_Put(3, SolidSprite(16, 0xFF0000FFu), "spr_red");
    }
    void TearDown() override {
        Sprite_Init();
        TexturePixelTest::TearDown();
    }
    CLayer m_layer;
};

TEST_F(SequenceMaskPixelTest, OnlyTheMaskShowsItsSubjectAndTheStencilIsLeftClean) {
    Graphics::Clear(0xFF000000u, 1.0f, 0, eClear_Colour | eClear_Depth | eClear_Stencil);
    // Green clipped to the 8 x 8 mask, then red clipped to a 4 x 4 mask over it.
    Element first, second;
    first.sequence->AddTrack(ClipTrack(0, 2));
    second.sequence->AddTrack(ClipTrack(1, 3));
    first.Draw(&m_layer);
    second.Draw(&m_layer);
    Graphics::Flush();
    EXPECT_EQ(Pixel(2, 2), 0xFF0000FFu);    // red inside the small mask
    EXPECT_EQ(Pixel(6, 6), 0xFF00FF00u);    // green: the first mask's stencil was taken back
    EXPECT_EQ(Pixel(12, 12), 0xFF000000u);  // the subjects never show outside their masks
    EXPECT_EQ(Pixel(12, 2), 0xFF000000u);
}

}  // namespace
