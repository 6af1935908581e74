// Animation-curve channels: sampling of each curve type, lookups on the sampled
// polyline, change tracking from points to channel and curve, and the curve table.
#include "sequence/curve_objects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

CAnimCurveChannel* Channel(int type, int iterations, const std::vector<std::pair<float, float>>& points) {
    auto* c = new CAnimCurveChannel();
    c->m_type = type;
    c->m_iterations = iterations;
    for (auto [x, v] : points) {
        auto* p = new CCurvePoint();
        p->m_x = x;
        p->m_value = v;
        c->m_points.push_back(p);
    }
    return c;
}

class CurveTableTest : public ::testing::Test {
protected:
    void SetUp() override { g_AnimCurveManager.Clear(); }
    void TearDown() override { g_AnimCurveManager.Clear(); }
};

}  // namespace

TEST(CurveChannel, LinearLookupsClampAndExtrapolate) {
    struct Case {
        std::vector<std::pair<float, float>> points;
        float x;
        float expected;
    };
    const Case cases[] = {
            {{{0, 0}, {1, 10}}, 0.25f, 2.5f},
            {{{0, 0}, {1, 10}}, -1.0f, 0.0f},   // clamped to 0
            {{{0, 0}, {1, 10}}, 2.0f, 10.0f},   // clamped to 1
            {{{0.2f, 1}, {0.8f, 3}}, 0.1f, 2.0f / 3.0f},  // before the first point: along the first pair
            {{{0.5f, 2}, {0.5f, 7}}, 0.9f, 2.0f},  // equal x: the first sample's y
    };
    for (const Case& c : cases) {
        CAnimCurveChannel* ch = Channel(0, 16, c.points);
        EXPECT_NEAR(ch->Evaluate(c.x), c.expected, 1e-6) << c.x;
    }
}

TEST(CurveChannel, SmoothSamplesStartOnEachPointAndEndExactly) {
    CAnimCurveChannel* ch = Channel(1, 16, {{0, 0}, {0.5f, 10}, {1, 4}});
    ch->Evaluate(0.5f);
    ASSERT_EQ(ch->m_samples.size(), 33u);
    EXPECT_FLOAT_EQ(ch->m_samples[0].x, 0);
    EXPECT_NEAR(ch->m_samples[0].y, 0, 1e-5);
    EXPECT_NEAR(ch->m_samples[16].x, 0.5f, 1e-6);
    EXPECT_NEAR(ch->m_samples[16].y, 10, 1e-4);
    EXPECT_EQ(ch->m_samples[32].x, 1.0f);
    EXPECT_EQ(ch->m_samples[32].y, 4.0f);
    // x never moves backwards inside a segment nor past the segment's end.
    for (size_t s = 0; s < 2; ++s) {
        const float end = s == 0 ? 0.5f : 1.0f;
        for (size_t j = 1; j < 16; ++j) {
            EXPECT_GE(ch->m_samples[s * 16 + j].x, ch->m_samples[s * 16 + j - 1].x);
            EXPECT_LE(ch->m_samples[s * 16 + j].x, end);
        }
    }
}

TEST(CurveChannel, SmoothNegativeValuesKeepTheirPoints) {
    // hi starts at the smallest positive float, so the range is 5, not 3.
    CAnimCurveChannel* ch = Channel(1, 4, {{0, -5}, {0.5f, -2}, {1, -4}});
    ch->Evaluate(0);
    ASSERT_EQ(ch->m_samples.size(), 9u);
    EXPECT_NEAR(ch->m_samples[0].y, -5, 1e-5);
    EXPECT_NEAR(ch->m_samples[4].y, -2, 1e-5);
    EXPECT_EQ(ch->m_samples[8].y, -4.0f);
}

TEST(CurveChannel, BezierSampleCounts) {
    CAnimCurveChannel* line = Channel(2, 16, {{0, 0}, {1, 10}});
    EXPECT_NEAR(line->Evaluate(0.3f), 3.0f, 1e-4);
    ASSERT_EQ(line->m_samples.size(), 33u);
    for (const CurveSample& s : line->m_samples) EXPECT_NEAR(s.y, s.x * 10, 1e-4);

    CAnimCurveChannel* none = Channel(2, 0, {{0, 0}, {1, 10}});
    EXPECT_EQ(none->Evaluate(0.5f), 10.0f);  // the only sample is the last point
    EXPECT_EQ(none->m_samples.size(), 1u);

    CAnimCurveChannel* single = Channel(1, 16, {{0, 3}});
    EXPECT_EQ(single->Evaluate(0.5f), 0.0f);  // too few points: no samples, no crash
    EXPECT_TRUE(single->m_samples.empty());
}

// An iteration count from game data or a script is not trusted to size the
// samples: past the per-segment limit the polyline keeps the limit's count (the
// largest counts once asked for gigabytes, and twice the count overflowed).
TEST(CurveChannel, HugeIterationCountsAreHeldToTheSegmentLimit) {
    const size_t limit = CAnimCurveChannel::kMaxIterations;
    struct Case {
        int type;
        int32_t iterations;
        size_t samples;
    };
    const Case cases[] = {
            {1, 0x7FFFFFFF, 2 * limit + 1},      // smooth, two segments
            {2, 0x7FFFFFFF, 2 * 2 * limit + 1},  // Bezier: twice the count per segment
            {2, 0x40000000, 2 * 2 * limit + 1},
            {1, static_cast<int32_t>(limit), 2 * limit + 1},  // the limit itself is kept
    };
    for (const Case& c : cases) {
        CAnimCurveChannel* ch = Channel(c.type, c.iterations, {{0, 0}, {0.5f, 10}, {1, 4}});
        EXPECT_NEAR(ch->Evaluate(1.0f), 4.0f, 1e-4) << c.iterations;
        EXPECT_EQ(ch->m_samples.size(), c.samples) << c.type << " " << c.iterations;
    }
}

// A point changed right after a lookup, with no other change between, is seen by
// the next lookup.
TEST(CurveChannel, AChangedPointRebuildsTheSamplesAndDirtiesTheCurve) {
    CAnimCurveChannel* ch = Channel(0, 16, {{0, 0}, {1, 10}});
    auto* curve = new CAnimCurve();
    curve->m_channels.push_back(ch);
    EXPECT_FLOAT_EQ(ch->Evaluate(0.5f), 5);
    const int32_t before = curve->m_changeIndex;
    EXPECT_FALSE(curve->IsDirty(std::max(before, ch->m_changeIndex)));
    ch->m_points[1]->m_value = 20;
    ch->m_points[1]->SetDirty();
    EXPECT_TRUE(curve->IsDirty(before));
    EXPECT_FLOAT_EQ(ch->Evaluate(0.5f), 10);
}

TEST_F(CurveTableTest, SlotsAreReusedAndTheTableDoubles) {
    CAnimCurve* a = g_AnimCurveManager.GetNewCurve();
    CAnimCurve* b = g_AnimCurveManager.GetNewCurve();
    EXPECT_EQ(a->m_index, 0);
    EXPECT_EQ(b->m_index, 1);
    EXPECT_EQ(g_AnimCurveManager.m_slots.size(), 2u);
    CAnimCurve* c = g_AnimCurveManager.GetNewCurve();
    EXPECT_EQ(c->m_index, 2);
    EXPECT_EQ(g_AnimCurveManager.m_slots.size(), 4u);
    g_AnimCurveManager.FreeCurve(a);
    EXPECT_FALSE(AnimCurve_Exists(0));
    std::vector<int32_t> list;
    AnimCurve_List(list);
    EXPECT_EQ(list, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(g_AnimCurveManager.GetNewCurve()->m_index, 0);
    g_AnimCurveManager.FreeCurve(a);  // no longer in the table: nothing changes
    EXPECT_EQ(g_AnimCurveManager.m_count, 3);

    b->m_name = Seq_CopyText("same");
    c->m_name = Seq_CopyText("same");
    EXPECT_EQ(AnimCurve_Find("same"), 1);
    EXPECT_EQ(AnimCurve_Find("other"), -1);
    EXPECT_EQ(AnimCurve_Name(-1), nullptr);
    EXPECT_EQ(AnimCurve_Name(99), nullptr);
}
