// Parameter-track caches, the integral of a row, sprite-frame indices, the local
// transform and the evaluation of a track's parameter sub-tracks.
#include "sequence/curve_objects.h"
#include "sequence/track_eval.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Builds parameter tracks from short key lists and reads them through Track_GetValue, checking the
// value and the row of samples the read leaves in m_rows. The tests read before they look at a row
// or integrate it, since the read is what brings the rows up to date. Sprite-frame tracks and the
// transform are checked on their own. The last test runs the whole path: EvaluateTrack reads the
// sub-tracks of a graphic track and writes a TrackEval record, marking what it set by built-in
// name number. KeySpec describes one key, not stretched unless it says so.
struct KeySpec {
    float time;
    float length;
    float value;
    bool stretch = false;
};

// Channel c holds the key's value plus 100 * c, so a value of 5 reads as 5 and 105 and mixed-up
// channels show at once. Without a name the track gets no built-in number.
CSequenceBaseTrack* RealTrack(const std::vector<KeySpec>& keys, int interpolation, const char* name = nullptr,
                              int channels = 1) {
    CSequenceBaseTrack* t = SequenceTrack_Create(eSTT_Real);
    t->m_interpolation = interpolation;
    if (name != nullptr) {
        // Setting the name is not enough: the second call turns it into the number by which
        // EvaluateTrack picks the target.
        t->SetName(name);
        t->AssignBuiltinTrackName();
    }
    for (const KeySpec& k : keys) {
        SeqChannelMap map;
        for (int c = 0; c < channels; ++c) {
            auto* key = static_cast<CRealTrackKey*>(SequenceKey_Create(eSeqKey_Real));
            key->m_channel = c;
            key->m_value = k.value + 100.0f * c;
            map[c] = key;
        }
        EXPECT_TRUE(t->m_store->AddKeyframe(k.time, k.length, k.stretch, false, map));
    }
    return t;
}

// The packed colour sits in one key on channel 0, even though a read splits it into several rows.
CSequenceBaseTrack* ColourTrack(uint32_t colour, float time, float length, const char* name) {
    CSequenceBaseTrack* t = SequenceTrack_Create(eSTT_Colour);
    t->SetName(name);
    t->AssignBuiltinTrackName();
    SeqChannelMap map;
    auto* key = static_cast<CColorTrackKey*>(SequenceKey_Create(eSeqKey_Colour));
    key->m_channel = 0;
    key->m_colour = colour;
    map[0] = key;
    t->m_store->AddKeyframe(time, length, false, false, map);
    return t;
}

// -999 is no key's value, so an output that was never written stands out. The length matters when
// the last key is stretched, as it then runs to the end of the sequence.
float ValueAt(CSequenceBaseTrack* t, float head, float length = 30) {
    float v = -999;
    EXPECT_TRUE(Track_GetValue(t, 0, head, length, &v)) << head;
    return v;
}

// Call it after a read. at() throws when the channel has no row instead of reading past the end.
std::vector<std::pair<float, float>> Row(CSequenceBaseTrack* t, int c = 0) {
    std::vector<std::pair<float, float>> out;
    for (const CurveSample& s : t->m_rows.at(static_cast<size_t>(c))) out.push_back({s.x, s.y});
    return out;
}

using Samples = std::vector<std::pair<float, float>>;

}  // namespace

TEST(ParameterCache, HeldAndInterpolatedValues) {
    CSequenceBaseTrack* one = RealTrack({{10, 5, 3}}, 0);
    // One key gives its value at any head: before it at 0, inside it at 12 and after it at 40.
    for (float head : {0.0f, 12.0f, 40.0f}) EXPECT_EQ(ValueAt(one, head), 3);
    EXPECT_EQ(Row(one), (Samples{{10, 3}, {15, 3}}));

    CSequenceBaseTrack* two = RealTrack({{10, 5, 3}, {20, 1, 7}}, 1);
    // Blending starts where the first key ends, at 15, not where it begins: 17.5 is halfway from
    // 15 to 20, so 3 and 7 give 5. Measured from 10 it would be 6.
    EXPECT_FLOAT_EQ(ValueAt(two, 17.5f), 5);
    EXPECT_EQ(Row(two), (Samples{{10, 3}, {15, 3}, {20, 7}}));
    // The mode can change on a track that was already read, and the next read follows it with no
    // change to the keyframes.
    two->m_interpolation = 0;
    EXPECT_FLOAT_EQ(ValueAt(two, 17.5f), 3);

    // A stretched key reaches to the start of the next one, which leaves no gap to blend over even
    // with interpolation on. The row then has two samples at 10, and a head of exactly 10 takes
    // the later one, 6.
    CSequenceBaseTrack* stretched = RealTrack({{0, 0, 2, true}, {10, 1, 6}}, 1);
    EXPECT_FLOAT_EQ(ValueAt(stretched, 9.9f), 2);
    EXPECT_FLOAT_EQ(ValueAt(stretched, 10), 6);
    EXPECT_EQ(Row(stretched), (Samples{{0, 2}, {10, 2}, {10, 6}}));

    // With no key after it, a stretched key ends one past the sequence length: 30 + 1 = 31.
    CSequenceBaseTrack* last = RealTrack({{20, 0, 4, true}}, 0);
    ValueAt(last, 25);
    EXPECT_EQ(Row(last), (Samples{{20, 4}, {31, 4}}));
}

TEST(ParameterCache, ChangedKeyframesRebuildTheRow) {
    CSequenceBaseTrack* t = RealTrack({{0, 5, 3}}, 0);
    EXPECT_EQ(ValueAt(t, 1), 3);
    SeqChannelMap map;
    auto* key = static_cast<CRealTrackKey*>(SequenceKey_Create(eSeqKey_Real));
    key->m_channel = 0;
    key->m_value = 9;
    map[0] = key;
    // Adding a keyframe must make the old row invalid. If the first read's row were kept, head 12
    // would still give 3.
    t->m_store->AddKeyframe(10, 5, false, false, map);
    EXPECT_EQ(ValueAt(t, 12), 9);

    // A disabled track or one without keyframes gives nothing and leaves the value.
    t->setEnabled(false);
    float v = -1;
    EXPECT_FALSE(Track_GetValue(t, 0, 12, 30, &v));
    EXPECT_EQ(v, -1);
    EXPECT_FALSE(Track_GetValue(SequenceTrack_Create(eSTT_Real), 0, 12, 30, &v));
}

TEST(ParameterCache, CurveKeysAndColours) {
    CSequenceBaseTrack* t = SequenceTrack_Create(eSTT_Real);
    t->m_interpolation = 1;
    auto* curve = new CAnimCurve();
    auto* channel = new CAnimCurveChannel();
    // The curve's x runs from 0 to 1 over the key's span. The key covers 5 to 9, so head 7 is x
    // 0.5 and gives 5.
    for (auto [x, v] : {std::pair{0.0f, 0.0f}, std::pair{1.0f, 10.0f}}) {
        auto* p = new CCurvePoint();
        p->m_x = x;
        p->m_value = v;
        channel->m_points.push_back(p);
    }
    curve->m_channels.push_back(channel);
    SeqChannelMap map;
    auto* key = static_cast<CRealTrackKey*>(SequenceKey_Create(eSeqKey_Real));
    key->m_channel = 0;
    // With this set, the value comes from the attached curve and not from m_value.
    key->m_embeddedFlag = 1;
    key->m_embeddedCurve = curve;
    map[0] = key;
    t->m_store->AddKeyframe(5, 4, false, false, map);
    EXPECT_FLOAT_EQ(ValueAt(t, 7), 5);
    EXPECT_EQ(Row(t), (Samples{{5, 0}, {9, 10}}));

    CSequenceBaseTrack* red = ColourTrack(0xFF0000FFu, 0, 10, "blend_multiply");
    uint32_t packed = 0;
    ASSERT_TRUE(Track_GetValue(red, 0, 3, 30, &packed));
    EXPECT_EQ(packed, 0xFF0000FFu);
    // The rows hold the colour's parts scaled to 0..1, so 0xFF becomes 1 and 0x00 becomes 0, while
    // the read packs them together again. These rows end at 9 for a key of length 10; the
    // real-valued rows above end at time plus length.
    EXPECT_EQ(Row(red, 1), (Samples{{0, 1}, {9, 1}}));
    EXPECT_EQ(Row(red, 2), (Samples{{0, 0}, {9, 0}}));
}

TEST(ParameterCache, AnimationDistanceIntegratesTheRow) {
    CSequenceBaseTrack* t = RealTrack({{0, 0, 1}, {10, 0, 3}}, 1);
    // Brings the row up to date first, since the distance is taken from the row.
    ValueAt(t, 0);
    float d = 0;
    ASSERT_TRUE(Track_CalculateAnimDistance(t, 0, 0, 10, &d));
    // The area under the row: rising from 1 to 3 over 10 frames averages 2, which makes 20. Held
    // at 1, as below, it is 10.
    EXPECT_FLOAT_EQ(d, 20);
    t->m_interpolation = 0;
    ASSERT_TRUE(Track_CalculateAnimDistance(t, 0, 0, 10, &d));
    EXPECT_FLOAT_EQ(d, 10);
}

TEST(SpriteFrames, IndexRunsBetweenKeysAndOverTheLast) {
    CSequenceBaseTrack* t = SequenceTrack_Create(eSTT_SpriteFrames);
    for (auto [time, index] : {std::pair{0.0f, 0}, std::pair{8.0f, 4}}) {
        SeqChannelMap map;
        auto* key = static_cast<CSpriteFramesTrackKey*>(SequenceKey_Create(eSeqKey_SpriteFrames));
        key->m_imageIndex = index;
        map[0] = key;
        t->m_store->AddKeyframe(time, 8, false, false, map);
    }
    // Halfway from key 0 to key 8, so half of the way from image 0 to image 4.
    EXPECT_FLOAT_EQ(SpriteFramesTrack_GetValue(t, 4), 2);
    // The last key has no next image to run to, so it advances by one image over its own length: 4
    // frames into 8 gives 4.5.
    EXPECT_FLOAT_EQ(SpriteFramesTrack_GetValue(t, 12), 4.5f);
    // The last key ends at 16. Past it the result is -1, which must not be used as an image index.
    EXPECT_FLOAT_EQ(SpriteFramesTrack_GetValue(t, 20), -1);
}

TEST(Evaluation, LocalTransform) {
    zzMatrix m = zzMatrix::Identity();
    MultiplyTrackMatrix(m, 100, 50, 2, 2, 90, 10, 0);
    // Applies the matrix to a row vector, with the translation in elements 12 and 13.
    auto apply = [&](float x, float y) {
        return std::pair{x * m.m[0] + y * m.m[4] + m.m[12], x * m.m[1] + y * m.m[5] + m.m[13]};
    };
    auto [x0, y0] = apply(10, 0);
    // The origin (10, 0) is taken off before scaling and turning, so that point lands exactly on
    // the position (100, 50).
    EXPECT_NEAR(x0, 100, 1e-4);
    EXPECT_NEAR(y0, 50, 1e-4);
    auto [x1, y1] = apply(11, 0);
    EXPECT_NEAR(x1, 100, 1e-4);
    // One unit to the right of the origin is scaled to 2 and turned by 90 degrees, which points
    // towards smaller y: 50 - 2 = 48.
    EXPECT_NEAR(y1, 48, 1e-4);
}

TEST(Evaluation, SubTracksDriveTheRecord) {
    CSequenceBaseTrack* graphic = SequenceTrack_Create(eSTT_Graphic);
    graphic->AddSubTrack(RealTrack({{0, 10, 5}}, 0, "POSITION", 2));
    graphic->AddSubTrack(RealTrack({{0, 10, 7}}, 0, "pos"));  // no built-in name: drives nothing
    graphic->AddSubTrack(ColourTrack(0x80FF0000u, 0, 10, "image_blend"));
    CSequenceBaseTrack* origin = RealTrack({{0, 10, 3}}, 0, "origin", 2);
    origin->m_creationFlag = true;
    graphic->AddSubTrack(origin);
    CSequenceBaseTrack* empty = SequenceTrack_Create(eSTT_Colour);  // no keyframes: the bit, no value
    empty->SetName("blend_add");
    empty->AssignBuiltinTrackName();
    graphic->AddSubTrack(empty);

    TrackEvalNode* node = new TrackEvalNode();
    TrackEval& e = node->m_eval;
    // An old value that the blend_add track must overwrite with 0, although it has no keyframes.
    e.colourAdd[0] = 0.5f;
    EvaluateTrack(graphic, 2, 30, e, 0xFFFFFFFFu);
    EXPECT_EQ(e.x, 5);
    EXPECT_EQ(e.y, 105);
    EXPECT_EQ(e.originX, 3);
    EXPECT_EQ(e.originY, 103);
    EXPECT_FLOAT_EQ(e.colourMultiply[0], 0);  // 0x80FF0000: blue full, alpha 128
    EXPECT_FLOAT_EQ(e.colourMultiply[2], 1);
    EXPECT_FLOAT_EQ(e.colourMultiply[3], 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(e.colourAdd[0], 0);  // a track without keyframes still sets its bit, colour 0
    // Position, image_blend, origin and blend_add. Comparing the whole mask also proves that
    // "pos", whose number is 0, did not set bit 0.
    const uint64_t bits = (1ull << 14) | (1ull << 10) | (1ull << 16) | (1ull << 9);
    EXPECT_EQ(e.setMask, bits);
    // The creation-flagged origin track never stays kept: bit 16 is cleared from the flags.
    EXPECT_EQ(e.keptMask & (1ull << 16), 0u);
    // A second pass over the same record must give the same origin, since a record is evaluated
    // again as the head moves.
    EvaluateTrack(graphic, 2, 30, e, 0xFFFFFFFFu);
    EXPECT_EQ(e.originX, 3);
    // None of the sub-tracks touches the text effects, so the outline is opaque black, with alpha
    // in the top byte.
    EXPECT_EQ(e.textEffects->outlineColour, 0xFF000000u);
}
