// The sequence player without a game: advancing an element's instance by the
// playback speed, finishing and wrapping, and nested sequences evaluated at the
// local head their key gives them.
#include "room/layer_elements.h"
#include "sequence/sequence_instance.h"
#include "sequence/sequence_manager.h"
#include "sequence/sequence_player.h"
#include "sequence/track_eval.h"
#include "sprite/sprites.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Steps the player in two ways and checks the heads and nodes that come out. The element tests put
// an instance's index into a CLayerSequenceElement and call Sequence_EvaluateLayerSequenceElement,
// which advances the head and evaluates the tracks. The others call Sequence_HandleUpdateTracks
// with a head of their choice and read the node tree it fills. Sequences and instances live in
// global tables and refer to each other by index, so the fixture remembers what it made and frees
// it afterwards. NewSequence sets the four fields that decide how far a step goes and what happens
// at the ends.
CSequence* NewSequence(float length, float speed, int32_t speedType, int32_t mode) {
    CSequence* s = g_SequenceManager.GetNewSequence();
    s->m_length = length;
    s->m_playbackSpeed = speed;
    s->m_playbackSpeedType = speedType;
    s->m_playbackMode = mode;
    return s;
}

// The key covers length frames from time on, in the parent's frames. The nested sequence is named
// by its index, so it must already be in the manager's table.
CSequenceBaseTrack* SequenceTrackOf(int32_t nested, float time, float length) {
    CSequenceBaseTrack* t = SequenceTrack_Create(eSTT_Sequence);
    SeqChannelMap map;
    auto* key = static_cast<CSequenceTrackKey*>(SequenceKey_Create(eSeqKey_Sequence));
    key->m_channel = 0;
    key->m_sequenceIndex = nested;
    map[0] = key;
    EXPECT_TRUE(t->m_store->AddKeyframe(time, length, false, false, map));
    return t;
}

// Instances are freed before the sequences they name by index. The stack is global as well, so it
// is emptied in case a test stops before its entries are popped.
class SequencePlayer : public ::testing::Test {
protected:
    void TearDown() override {
        for (CSequenceInstance* i : m_instances) SequenceInstance_Free(i);
        for (CSequence* s : m_sequences) g_SequenceManager.FreeSequence(s);
        g_SeqStack.items.clear();
    }
    // Sequences made here are freed in TearDown; one made with NewSequence alone would stay in the
    // table for later tests.
    CSequence* Make(float length, float speed, int32_t speedType, int32_t mode) {
        m_sequences.push_back(NewSequence(length, speed, speedType, mode));
        return m_sequences.back();
    }
    CSequenceInstance* Instance(CSequence* s) {
        CSequenceInstance* i = SequenceInstance_GetNew();
        i->m_sequence = s->m_index;
        m_instances.push_back(i);
        return i;
    }
    std::vector<CSequence*> m_sequences;
    std::vector<CSequenceInstance*> m_instances;
};

TEST_F(SequencePlayer, ElementStepAdvancesWrapsAndFinishes) {
    // A step adds speed * scale * direction to the head, then applies the playback mode. 3 with
    // speed 2 and scale -1 gives 1. 9.5 + 1 = 10.5 stops at 10 in mode 0 and becomes 0.5 in mode
    // 1. In mode 2, 9 + 3 = 12 mirrors to 8. 12 going backwards reaches 11, which is clamped to 10
    // without finishing, because it is moving away from that end.
    struct Case {
        int32_t mode;
        float speed, scale, head, direction;
        float wantHead;
        bool wantFinished, wantWrapped;
    };
    // Speed type 1: the speed is frames per game frame, whatever the frame rate.
    const Case cases[] = {
            {0, 2, 1, 3, 1, 5, false, false},    {0, 2, -1, 3, 1, 1, false, false},
            {0, 1, 1, 9.5f, 1, 10, true, true},  {0, 1, 1, 0.4f, -1, 0, true, true},
            {0, 1, 1, 12, -1, 10, false, false}, {1, 1, 1, 9.5f, 1, 0.5f, false, true},
            {2, 3, 1, 9, 1, 8, false, true},
    };
    for (const Case& c : cases) {
        CSequence* s = Make(10, c.speed, 1, c.mode);
        CSequenceInstance* inst = Instance(s);
        inst->m_headPosition = c.head;
        inst->m_headDirection = c.direction;
        inst->m_speedScale = c.scale;
        CLayerSequenceElement element;
        element.m_instanceIndex = inst->m_instanceIndex;
        Sequence_EvaluateLayerSequenceElement(&element, false);
        EXPECT_FLOAT_EQ(inst->m_headPosition, c.wantHead) << c.mode << " " << c.head;
        // The last head is the position before the step just as it was set, even when it lay out
        // of range like the 12.
        EXPECT_FLOAT_EQ(inst->m_lastHeadPosition, c.head);
        EXPECT_EQ(inst->m_finished, c.wantFinished) << c.mode << " " << c.head;
        EXPECT_EQ(inst->m_wrappedThisStep, c.wantWrapped) << c.mode << " " << c.head;
        EXPECT_TRUE(inst->m_setUpDone);
        // A finished instance is not evaluated again until the element changes.
        if (c.wantFinished) {
            // 3 is well inside the sequence, so a step taken by mistake would show as 4 or 2.
            inst->m_headPosition = 3;
            Sequence_EvaluateLayerSequenceElement(&element, false);
            EXPECT_FLOAT_EQ(inst->m_headPosition, 3);
        }
    }
}

TEST_F(SequencePlayer, PausedAndDrawOnlyEvaluationsLeaveTheHead) {
    CSequence* s = Make(10, 1, 1, 1);
    CSequenceInstance* inst = Instance(s);
    // Speed 1 in loop mode: a step that was not held back would turn this 4 into 5.
    inst->m_headPosition = 4;
    CLayerSequenceElement element;
    element.m_instanceIndex = inst->m_instanceIndex;
    // Paused before its first evaluation: set up once, without moving.
    inst->m_paused = true;
    Sequence_EvaluateLayerSequenceElement(&element, false);
    EXPECT_TRUE(inst->m_setUpDone);
    EXPECT_FLOAT_EQ(inst->m_headPosition, 4);
    // A change of the element lets a draw evaluate, still without moving.
    inst->m_paused = false;
    element.m_dirtyFlags = 0x4000;
    Sequence_EvaluateLayerSequenceElement(&element, true);
    EXPECT_FLOAT_EQ(inst->m_headPosition, 4);
    // The evaluation uses the flags up, so one change pays for one evaluation while drawing.
    EXPECT_EQ(element.m_dirtyFlags, 0u);
    Sequence_EvaluateLayerSequenceElement(&element, false);
    // Exactly one step from 4 shows that neither earlier call had advanced the head unseen.
    EXPECT_FLOAT_EQ(inst->m_headPosition, 5);
}

TEST_F(SequencePlayer, NestedSequencesPlayAtTheirLocalHead) {
    // The local head is the time since the key began, scaled by nested speed over parent speed,
    // then wrapped by the nested sequence's mode. 25.5 - 20 = 5.5 stays 5.5 at equal speeds and
    // becomes 5.5 * 30 = 165 in the second row. 32 - 20 = 12 in a length of 10 gives 8 for
    // ping-pong and 2 for a loop. In the last row 2.9 counts as frame 2, before the key at 3.
    struct Case {
        float parentSpeed;
        int32_t parentType;
        float nestedSpeed, nestedLength;
        int32_t nestedMode;
        float keyTime, head;
        float wantLocal;  // -1: the key is not active
    };
    const Case cases[] = {
            {30, 0, 30, 100, 0, 20, 25.5f, 5.5f},   // same speeds in frames per second
            {1, 1, 30, 200, 0, 20, 25.5f, 165.0f},  // parent in frames per game frame
            {30, 0, 30, 10, 2, 20, 32, 8},          // ping-pong bounces back
            {30, 0, 30, 10, 1, 20, 32, 2},          // loop wraps
            {30, 0, 30, 100, 0, 3, 2.9f, -1},       // the truncated head is before the key
    };
    for (const Case& c : cases) {
        // Both sequences get the same speed type, so the ratio of the two speeds needs no frame
        // rate.
        CSequence* nested = Make(c.nestedLength, c.nestedSpeed, c.parentType, c.nestedMode);
        // The nested sequence needs a track of its own: the node made for it is the first child
        // that carries the local head checked below.
        CSequenceBaseTrack* group = SequenceTrack_Create(eSTT_Group);
        nested->AddTrack(group);
        CSequence* parent = Make(60, c.parentSpeed, c.parentType, 0);
        parent->AddTrack(SequenceTrackOf(nested->m_index, c.keyTime, 20));
        CSequenceInstance* inst = Instance(parent);
        // Starts as null, so the update has to create the node and hand it back through the
        // pointer.
        TrackEvalNode* root = nullptr;
        zzMatrix m = zzMatrix::Identity();
        // This call bypasses the element evaluation, so the test puts the parent on the stack
        // itself and takes it off again for the next case.
        g_SeqStack.Push(parent);
        Sequence_HandleUpdateTracks(nullptr, parent, inst, &root, inst, m, nullptr, parent->m_newestTrack, c.head,
                                    c.head, 1, false);
        g_SeqStack.Pop();
        ASSERT_NE(root, nullptr);
        // The element evaluation keeps its nodes in this field too.
        inst->m_activeTracks = root;
        if (c.wantLocal < 0) {
            // An inactive key still leaves a node for its track, but with -1 in place of the
            // sequence index and no children. Code that reads the index has to test for that.
            EXPECT_EQ(root->m_eval.kindValue[1], -1);
            EXPECT_EQ(root->m_firstChild, nullptr);
            continue;
        }
        EXPECT_EQ(root->m_eval.kindValue[1], nested->m_index);
        ASSERT_NE(root->m_firstChild, nullptr);
        EXPECT_FLOAT_EQ(root->m_firstChild->m_eval.lastHeadPosition, c.wantLocal) << c.head;
        EXPECT_EQ(root->m_firstChild->m_parent, root);
    }
}

TEST_F(SequencePlayer, ASequenceThatContainsItselfIsNotEnteredAgain) {
    CSequence* s = Make(10, 1, 1, 1);
    // The index exists once Make has returned, so the track that names its own sequence can be
    // added only now.
    s->AddTrack(SequenceTrackOf(s->m_index, 0, 10));
    CSequenceInstance* inst = Instance(s);
    CLayerSequenceElement element;
    element.m_instanceIndex = inst->m_instanceIndex;
    Sequence_EvaluateLayerSequenceElement(&element, false);
    ASSERT_NE(inst->m_activeTracks, nullptr);
    // The track that plays the sequence gets its node, but nothing is evaluated below it, which is
    // what ends the recursion.
    EXPECT_EQ(inst->m_activeTracks->m_firstChild, nullptr);
    // Pushes and pops must balance even on the path that refuses to enter.
    EXPECT_TRUE(g_SeqStack.items.empty());
}

TEST_F(SequencePlayer, SpriteAndTextKeysMoveTheNodeOrigin) {
    auto* sprite = new CSprite();
    sprite->SetFrameCount(1);
    sprite->m_xOrigin = 4;
    sprite->m_yOrigin = 6;
    // Slot 0 is the sprite index the graphic keys below use.
    Sprite_Put(0, sprite, "spr_origin");
    struct Case {
        const char* what;
        int32_t trackType;
        int32_t alignment;  // text keys
        float head;
        float wantX, wantY;
        int32_t wantSprite;
    };
    // The keys cover frames 0 to 10, so head 5 is inside and head 15 finds no key, which gives
    // sprite -1 and origin 0. For text the origin is a point of the 100 by 40 frame: alignment 4
    // gives its middle (50, 20), 8 its far corner (100, 40) and 0 its near corner.
    const Case cases[] = {
            {"sprite key active", eSTT_Graphic, 0, 5, 4, 6, 0},
            {"no sprite key at the head", eSTT_Graphic, 0, 15, 0, 0, -1},
            {"text centred in its frame", eSTT_Text, 4, 5, 50, 20, -1},
            {"text bottom right", eSTT_Text, 8, 5, 100, 40, -1},
            {"text top left", eSTT_Text, 0, 5, 0, 0, -1},
    };
    for (const Case& c : cases) {
        CSequence* s = Make(20, 1, 1, 0);
        CSequenceBaseTrack* t = SequenceTrack_Create(c.trackType);
        SeqChannelMap map;
        if (c.trackType == eSTT_Graphic) {
            auto* key = static_cast<CGraphicTrackKey*>(SequenceKey_Create(eSeqKey_Graphic));
            key->m_spriteIndex = 0;
            map[0] = key;
        } else {
            auto* key = static_cast<CTextTrackKey*>(SequenceKey_Create(eSeqKey_Text));
            key->m_wrap = true;  // the frame gives the size: nothing to measure
            key->m_alignment = c.alignment;
            map[0] = key;
        }
        ASSERT_TRUE(t->m_store->AddKeyframe(0, 10, false, false, map));
        s->AddTrack(t);
        CSequenceInstance* inst = Instance(s);
        auto* node = new TrackEvalNode();
        // Width and height of the text frame. They are set before the update because the text case
        // computes its origin from them.
        node->m_eval.text[0] = 100;
        node->m_eval.text[1] = 40;
        inst->m_activeTracks = node;
        TrackEvalNode* root = node;
        zzMatrix m = zzMatrix::Identity();
        Sequence_HandleUpdateTracks(nullptr, s, inst, &root, inst, m, nullptr, s->m_newestTrack, c.head, c.head, 1,
                                    true);
        // The node handed in is reused, not replaced; otherwise the frame size set above would be
        // lost.
        EXPECT_EQ(root, node) << c.what;
        EXPECT_FLOAT_EQ(node->m_eval.originX, c.wantX) << c.what;
        EXPECT_FLOAT_EQ(node->m_eval.originY, c.wantY) << c.what;
        if (c.trackType == eSTT_Graphic) {
            EXPECT_EQ(node->m_eval.kindValue[0], c.wantSprite) << c.what;
        }
    }
    Sprite_Init();
}

}  // namespace
