// Keyframe stores: ordered insertion, the keyframes a step of the play head
// passes in each playback mode, the keyframe active at a head, and change
// tracking from keys to stores.
#include "sequence/curve_objects.h"
#include "sequence/sequence_objects.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Adds a keyframe for each time, with a fresh key on channel 0 and the same length and stretch
// flag. The times must differ, as the store refuses a time it already holds.
CKeyFrameStore* Store(const std::vector<float>& times, float length = 0, bool stretch = false) {
    auto* s = new CKeyFrameStore(eSeqKey_Graphic);
    for (float t : times) {
        SeqChannelMap map;
        map[0] = SequenceKey_Create(eSeqKey_Graphic);
        EXPECT_TRUE(s->AddKeyframe(t, length, stretch, false, map));
    }
    return s;
}

}  // namespace

TEST(KeyframeStore, KeepsTimeOrderAndRefusesEqualTimes) {
    auto* s = new CKeyFrameStore(eSeqKey_Graphic);
    std::vector<int32_t> capacities;
    // Out of order on purpose: 0 must go in front of 20, and 10 between them.
    for (float t : {20.0f, 0.0f, 10.0f}) {
        SeqChannelMap map;
        ASSERT_TRUE(s->AddKeyframe(t, 0, false, false, map));
        capacities.push_back(s->m_capacity);
    }
    // Capacity doubles when full, so the third keyframe takes it from 2 to 4.
    EXPECT_EQ(capacities, (std::vector<int32_t>{1, 2, 4}));
    std::vector<float> times;
    for (int i = 0; i < s->m_count; ++i) times.push_back(s->m_keys[i]->m_time);
    EXPECT_EQ(times, (std::vector<float>{0, 10, 20}));
    SeqChannelMap map;
    map[3] = SequenceKey_Create(eSeqKey_Graphic);
    // The start time alone decides: 10 is taken, so the different length doesn't help.
    EXPECT_FALSE(s->AddKeyframe(10, 5, false, false, map));
    EXPECT_EQ(map.size(), 1u);  // the map stays the caller's
    EXPECT_EQ(s->GetCount(), 3);
}

TEST(KeyframeStore, KeyframesPassedInOneStep) {
    CKeyFrameStore* s = Store({0, 10, 20});
    struct Case {
        int mode;
        float prev, cur, dir;
        bool E, W;
        // Inclusive index pairs, -1 for none. The second pair holds what is passed after a loop's
        // wrap. Going backwards, the start is the higher index.
        int s0, e0, s1, e1;
    };
    // Forward steps leave out the keyframe they arrive at, so the next step reports it and none is
    // counted twice: 0 to 10 gives index 0, then 10 to 20 gives index 1.
    const Case cases[] = {
            {0, 0, 10, 1, true, false, 0, 0, -1, -1},     // [0, 10)
            {0, 10, 20, 1, true, false, 1, 1, -1, -1},
            {0, 25, 30, 1, true, false, -1, -1, -1, -1},  // nothing at 30 yet
            {0, 10, 0, -1, true, false, 1, 0, -1, -1},    // backwards to 0: both, higher first
            {0, 20, 10, -1, true, false, 2, 2, -1, -1},   // (10, 20]
            {1, 25, 5, 1, true, false, -1, -1, 0, 0},     // looped: the key at 0 after the wrap
            {7, 0, 10, 1, true, false, -1, -1, -1, -1},   // unknown mode
    };
    for (const Case& c : cases) {
        // Left unset, so the -1 expectations also check that both pairs are written when nothing
        // is found.
        int32_t starts[2], ends[2];
        const bool found = s->FindKeyframesInRange(c.mode, starts, ends, 1, 30, c.prev, c.cur, c.dir, c.E, c.W);
        EXPECT_EQ(starts[0], c.s0) << c.mode << " " << c.prev << "->" << c.cur;
        EXPECT_EQ(ends[0], c.e0) << c.mode << " " << c.prev << "->" << c.cur;
        EXPECT_EQ(starts[1], c.s1) << c.mode << " " << c.prev << "->" << c.cur;
        EXPECT_EQ(ends[1], c.e1) << c.mode << " " << c.prev << "->" << c.cur;
        EXPECT_EQ(found, c.s0 != -1 || c.s1 != -1);
    }
    // A keyframe at the very end is reported when the step ends there.
    SeqChannelMap map;
    ASSERT_TRUE(s->AddKeyframe(30, 0, false, false, map));
    int32_t starts[2], ends[2];
    // The table ran this same step and found nothing; now the new keyframe, index 3, is reported
    // although a forward step normally leaves out its end.
    EXPECT_TRUE(s->FindKeyframesInRange(0, starts, ends, 1, 30, 25, 30, 1, true, false));
    EXPECT_EQ(starts[0], 3);
    EXPECT_EQ(ends[0], 3);
}

TEST(KeyframeStore, ActiveKeyframe) {
    // The keyframes cover 0 to 10 and 20 to 30, so head 15 falls in the gap.
    CKeyFrameStore* lengths = Store({0, 20}, 10);
    EXPECT_EQ(FindActiveKeyframe(lengths, 5, 30), 0);
    EXPECT_EQ(FindActiveKeyframe(lengths, 15, 30), -1);
    EXPECT_EQ(FindActiveKeyframe(lengths, 25, 30), 1);
    EXPECT_EQ(FindActiveKeyframe(lengths, 30, 30), 1);  // a head at the end finds the last keyframe
    // Without the fallback to the last keyframe, head 30 is outside, since a span doesn't include
    // its end.
    EXPECT_EQ(FindActiveKeyframeIndex(lengths, 30, 30, false), -1);
    // Stretched keyframes ignore the zero length and run up to the next one; the last has no next,
    // so even head 500 finds it.
    CKeyFrameStore* stretched = Store({0, 10, 20}, 0, true);
    EXPECT_EQ(FindActiveKeyframe(stretched, 15, 30), 1);
    EXPECT_EQ(FindActiveKeyframe(stretched, 25, 30), 2);
    EXPECT_EQ(FindActiveKeyframe(stretched, 500, 30), 2);
    EXPECT_EQ(FindActiveKeyframe(new CKeyFrameStore(eSeqKey_Graphic), 0, 30), -1);
}

TEST(KeyframeStore, ChangesReachTheStoreThroughKeyframes) {
    CKeyFrameStore* s = Store({0, 10});
    // IsDirty tells whether anything changed since a remembered index, so the index is taken
    // before the key is touched.
    const int32_t before = s->m_changeIndex;
    EXPECT_FALSE(s->IsDirty(before));
    s->m_keys[1]->m_channels.begin()->second->SetDirty();
    EXPECT_TRUE(s->IsDirty(before));
}

TEST(KeyframeStore, RealKeyframesFollowTheirLibraryCurveNotTheirKeys) {
    g_AnimCurveManager.Clear();
    CAnimCurve* curve = nullptr;
    // Four curves are made so that index 3 exists; `curve` ends up as the last one, which the key
    // refers to.
    for (int i = 0; i < 4; ++i) curve = g_AnimCurveManager.GetNewCurve();
    auto* s = new CKeyFrameStore(eSeqKey_Real);
    SeqChannelMap map;
    auto* key = static_cast<CRealTrackKey*>(SequenceKey_Create(eSeqKey_Real));
    key->m_curveIndex = 3;
    map[0] = key;
    ASSERT_TRUE(s->AddKeyframe(0, 0, false, false, map));
    Keyframe* k = s->m_keys[0];
    int32_t since = k->m_changeIndex;
    key->SetDirty();
    EXPECT_FALSE(k->IsDirty(since));
    // Moves the remembered index up to the keyframe's own, so that only the curve's change can
    // make the next check true.
    since = std::max(since, k->m_changeIndex);
    curve->SetDirty();
    EXPECT_TRUE(k->IsDirty(since));
    // The manager is global, so its curves are dropped before other tests run.
    g_AnimCurveManager.Clear();
}
