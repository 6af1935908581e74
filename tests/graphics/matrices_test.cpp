// Matrices, the 2D view and projection, extents and the frustum.
#include "graphics_fixture.h"

#include <cmath>

namespace {

// One view area and the box it must give, in the order left, top, right, bottom. The angle is in
// degrees.
struct ViewCase {
    float x, y, w, h, angle;
    float extents[4];
};

// An unrotated area is widened by 0.999 on each side, so a right edge of 640 becomes 640.999. A
// rotated one gives the plain box around its turned corners: 640 x 480 at 90 degrees keeps its
// centre (320, 240) but swaps its half sizes, so x runs from 80 to 560 and y from -80 to 560. An
// angle as small as 0.0005 still counts as unrotated.
TEST_F(RecordingTest, ViewAreasGiveTheirExtents) {
    const ViewCase table[] = {
        {0, 0, 640, 480, 0, {-0.999f, -0.999f, 640.999f, 480.999f}},
        {0, 0, 640, 480, 90, {80, -80, 560, 560}},
        {100, 50, 200, 100, 0.0005f, {99.001f, 49.001f, 300.999f, 150.999f}},
        {0, 0, 100, 100, 45, {50 - 70.7107f, 50 - 70.7107f, 50 + 70.7107f, 50 + 70.7107f}},
    };
    for (const ViewCase& c : table) {
        GR_D3D_Set_View_Area(c.x, c.y, c.w, c.h, c.angle);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(g_roomExtents[i], c.extents[i], 0.001f) << "angle " << c.angle;
        const float* e = SetViewExtents(c.x, c.y, c.w, c.h, c.angle);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(e[i], c.extents[i], 0.001f);
    }
}

// Room points through view x projection land where the screen shows them:
// the area's corners at the clip corners, y down on the screen and up on a
// render target.
TEST_F(RecordingTest, TheTwoDViewMapsTheAreaOntoClipSpace) {
    struct Point {
        float x, y, clipX, clipY;
    };
    const Point points[] = {{0, 0, -1, 1}, {640, 480, 1, -1}, {320, 240, 0, 0}, {640, 0, 1, 1}};
    for (int32_t target : {1, -1}) {
        g_RenderTargetActive = target;
        GR_D3D_Set_View_Area(0, 0, 640, 480, 0);
        // Points are row vectors here, so the translation sits in elements 12 to 14, and the row
        // for z drops out because the points lie at z 0.
        const float* vp = m_CurrentMatrix[eMatrix_WorldViewProjection];
        EXPECT_FLOAT_EQ(m_CurrentMatrix[eMatrix_Projection][5], -2.0f / 480.0f * static_cast<float>(target));
        for (const Point& p : points) {
            const float cx = p.x * vp[0] + p.y * vp[4] + vp[12];
            const float cy = p.x * vp[1] + p.y * vp[5] + vp[13];
            const float cz = p.x * vp[2] + p.y * vp[6] + vp[14];
            const float cw = p.x * vp[3] + p.y * vp[7] + vp[15];
            EXPECT_NEAR(cx / cw, p.clipX, 1e-5f);
            EXPECT_NEAR(cy / cw, p.clipY * static_cast<float>(target), 1e-5f);
            // This is (16000 - 1) / 31999, about 0.49998, so z 0 lands near the middle of a depth
            // range that runs from 0 to 1.
            EXPECT_NEAR(cz / cw, 16000.0f / 31999.0f - 1.0f / 31999.0f, 1e-5f);
        }
    }
    g_RenderTargetActive = 1;
}

TEST_F(RecordingTest, SettingOnlyTheProjectionKeepsWorldViewAndSendsTheCullMode) {
    GR_D3D_Set_View_Area(0, 0, 640, 480, 0);
    float worldView[16];
    std::memcpy(worldView, m_CurrentMatrix[eMatrix_WorldView], sizeof worldView);
    const int32_t serial = g_MatrixSetID;
    zzMatrix proj;
    zzMatrix::OrthoLH(&proj, 100, 100, 1, 10);
    // Cleared after the view area is set, so the Disable counted below can come only from
    // SetMatrix.
    g_GLRecorder.Clear();
    Graphics::SetMatrix(eMatrix_Projection, proj.m);
    EXPECT_EQ(std::memcmp(worldView, m_CurrentMatrix[eMatrix_WorldView], sizeof worldView), 0);
    const zzMatrix wv = *reinterpret_cast<zzMatrix*>(m_CurrentMatrix[eMatrix_WorldView]);
    const zzMatrix expected = zzMatrix::Multiply(&wv, &proj);
    // Comparing bytes asks for the very product Multiply gives, world-view on the left; swapping
    // the operands would give another matrix.
    EXPECT_EQ(std::memcmp(expected.m, m_CurrentMatrix[eMatrix_WorldViewProjection], sizeof expected.m), 0);
    EXPECT_EQ(g_MatrixSetID, serial + 1);
    EXPECT_EQ(g_GLRecorder.Count("Disable"), 1);  // cull mode 0 applied again
}

TEST_F(RecordingTest, TheRegionIsClampedToTheDisplayAndAnUnchangedOneDoesNothing) {
    GR_D3D_Set_Region(2000, 100);
    int32_t w = 0, h = 0;
    GR_D3D_Get_Region(w, h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 100);
    EXPECT_FLOAT_EQ(m_CurrentMatrix[eMatrix_Projection][5], -2.0f / 100.0f);
    EXPECT_EQ(g_ViewPortW, 640);
    const int32_t serial = g_MatrixSetID;
    g_GLRecorder.Clear();
    // The width kept from the first call is the clamped 640, so this request matches it and must
    // cause neither a new matrix serial nor a GL call.
    GR_D3D_Set_Region(640, 100);
    EXPECT_EQ(g_MatrixSetID, serial);
    EXPECT_TRUE(g_GLRecorder.calls.empty());
}

TEST(MatrixBuilders, DegenerateArgumentsGiveTheIdentityAndDepthIsClamped) {
    const zzMatrix identity = zzMatrix::Identity();
    zzMatrix m;
    // A zero width, equal near and far planes and a zero aspect would each divide by zero; the
    // builders answer with the identity instead.
    zzMatrix::OrthoLH(&m, 0, 10, 1, 2);
    EXPECT_EQ(std::memcmp(m.m, identity.m, sizeof m.m), 0);
    zzMatrix::PerspectiveLH(&m, 10, 10, 5, 5);
    EXPECT_EQ(std::memcmp(m.m, identity.m, sizeof m.m), 0);
    zzMatrix::PerspectiveFovLH(&m, 1.0f, 0.0f, 1, 2);
    EXPECT_EQ(std::memcmp(m.m, identity.m, sizeof m.m), 0);
    // A 90 degree field gives a y scale of 1 / tan(45) = 1, and the aspect of 2 halves it for x.
    // With near 1 and far 3, element 10 is 3 / 2 and element 14 is -1 * 3 / 2. Element 11 copies z
    // into w for the perspective divide.
    zzMatrix::PerspectiveFovLH(&m, static_cast<float>(M_PI / 2), 2.0f, 1, 3);
    EXPECT_FLOAT_EQ(m.m[0], 0.5f);
    EXPECT_FLOAT_EQ(m.m[5], 1.0f);
    EXPECT_FLOAT_EQ(m.m[10], 1.5f);
    EXPECT_FLOAT_EQ(m.m[11], 1.0f);
    EXPECT_FLOAT_EQ(m.m[14], -1.5f);
    EXPECT_EQ(m.m[15], 0.0f);
    // A positive angle takes the x axis (1, 0) to (0, -1), which is a counterclockwise turn on a
    // screen whose y points down.
    zzMatrix::SetZRotation(&m, 90);
    EXPECT_NEAR(m.m[1], -1.0f, 1e-6f);
    EXPECT_NEAR(m.m[4], 1.0f, 1e-6f);

    GR_3D_Set_Depth(20000);
    EXPECT_EQ(GR_Depth, 16000.0f);
    GR_3D_Set_Depth(-20000);
    EXPECT_EQ(GR_Depth, -16000.0f);
    GR_3D_Set_Depth(12.5f);
    EXPECT_EQ(GR_Depth, 12.5f);
    // The depth is a global and this test has no fixture to put it back.
    GR_3D_Set_Depth(0);
}

TEST_F(RecordingTest, TheFrustumIsRebuiltOnDemandFromViewAndProjection) {
    GR_D3D_Set_View_Area(0, 0, 640, 480, 0);
    // The flag has to be checked before GetViewFrustum, because that call rebuilds the planes and
    // clears it.
    ASSERT_TRUE(Graphics::m_ViewFrustumDirty);
    const zzFrustum& f = Graphics::GetViewFrustum();
    EXPECT_FALSE(Graphics::m_ViewFrustumDirty);
    // The plane normals point inwards, so one negative distance puts a point outside. The small
    // tolerance keeps rounding from rejecting points on a plane.
    auto inside = [&](float x, float y, float z) {
        for (const zzPlane& p : f.planes)
            if (p.a * x + p.b * y + p.c * z + p.d < -1e-3f) return false;
        return true;
    };
    EXPECT_TRUE(inside(320, 240, 0));
    EXPECT_TRUE(inside(1, 1, 15000));
    EXPECT_FALSE(inside(-10, 240, 0));
    EXPECT_FALSE(inside(320, 500, 0));
    EXPECT_FALSE(inside(320, 240, -16500));  // behind the near plane
}

TEST_F(RecordingTest, ACameraMatrixPairGivesBackItsViewArea) {
    GR_D3D_Set_View_Area(100, 50, 320, 240, 0);
    const zzMatrix& view = *reinterpret_cast<zzMatrix*>(m_CurrentMatrix[eMatrix_View]);
    const zzMatrix& proj = *reinterpret_cast<zzMatrix*>(m_CurrentMatrix[eMatrix_Projection]);
    // Zeroed so that the values checked below can come only from the two matrices.
    g_ViewAreaX = g_ViewAreaY = g_ViewAreaW = g_ViewAreaH = 0;
    UpdateViewExtents(view, proj, nullptr, nullptr);
    EXPECT_NEAR(g_ViewAreaX, 100, 0.01f);
    EXPECT_NEAR(g_ViewAreaY, 50, 0.01f);
    EXPECT_NEAR(g_ViewAreaW, 320, 0.01f);
    EXPECT_NEAR(g_ViewAreaH, 240, 0.01f);
    // The tolerance of 2 leaves room for the widening of 0.999 on each side, which makes 321.998
    // out of 320.
    EXPECT_NEAR(g_roomExtents[2] - g_roomExtents[0], 320, 2.0f);
}

// With a user shader active, a world change sends all five matrices at once.
TEST_F(RecordingTest, AUserShaderGetsAllFiveMatricesOnAChange) {
    const int32_t index = Shader_Add("void main() {}", "void main() {}", nullptr, nullptr, 0, nullptr);
    Shader_SetM(index);
    Graphics::Flush();
    g_GLRecorder.Clear();
    const zzMatrix identity = zzMatrix::Identity();
    Graphics::SetMatrix(eMatrix_World, identity.m);
    const auto uploads = g_GLRecorder.Calls("UniformMatrix4fv");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0]->args[0], Shader_Get(index)->uniformLocations[eU_Matrices]);
    // The second argument is the matrix count: one upload of an array of five.
    EXPECT_EQ(uploads[0]->args[1], 5);
    Shader_SetM(-1);
    Graphics::Flush();
}

}  // namespace
