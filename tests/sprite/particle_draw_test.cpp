// Drawing particles over the recorder: the quad of a built-in shape, the draw
// order, what is not drawn, and the blend states around additive particles.
#include "particle_fixture.h"
#include "sprite_fixture.h"

#include "graphics/render_state.h"

#include <cstring>
#include <vector>

namespace {

// A 64 x 64 raw image standing in for every entry of the program's image disk.
const uint8_t* TestImage(int32_t, uint32_t* size) {
    // The image is built on the first call and kept in a static, because the caller receives a
    // bare pointer into it that must outlive the return. Its length is 16 + 64 x 64 x 4 = 16400
    // bytes: four 32-bit header words, then pixels left at 0xFF.
    static std::vector<uint8_t> image = [] {
        std::vector<uint8_t> b(16 + 64 * 64 * 4, 0xFF);
        const uint32_t header[4] = {0x20574152u, 64, 64, 0};
        std::memcpy(b.data(), header, sizeof header);
        return b;
    }();
    *size = static_cast<uint32_t>(image.size());
    return image.data();
}

// Fixture with the built-in textures made from TestImage, plus one system and one disk-shaped
// type. Tests add particles with Make, draw the system and read the recorded vertices back through
// Drawn().
class ParticleDrawTest : public SpriteRecordingTest {
protected:
    void SetUp() override {
        SpriteRecordingTest::SetUp();
        ForgetParticles();
        InitRandom(99);
        m_savedImages = g_pfnParticleBuiltinImage;
        // This swap has to come before Part_CreateTextures, so that the textures are made from
        // TestImage and not from the program's own images.
        g_pfnParticleBuiltinImage = TestImage;
        Part_CreateTextures();
        m_system = ParticleSystem_Create(-1, true, -1);
        m_type = ParticleType_Create();
        ParticleType_Shape(m_type, ePartShape_Disk);
    }
    void TearDown() override {
        ForgetParticles();
        // Particle state is finalized while the test image function is still installed; the saved
        // one returns after that, and the base fixture goes last, the reverse of SetUp.
        FINALIZE_Particle_Main();
        g_pfnParticleBuiltinImage = m_savedImages;
        SpriteRecordingTest::TearDown();
    }
    void Make(float x, float y, int32_t type, uint32_t colour = 0xFFFFFF) {
        ParticleSystem_Particles_Create_Color(m_system, x, y, type, colour, 1);
    }

    const uint8_t* (*m_savedImages)(int32_t, uint32_t*) = nullptr;
    // Both are -1 until SetUp fills them, and the tests use them as ids.
    int32_t m_system = -1, m_type = -1;
};

}  // namespace

TEST_F(ParticleDrawTest, ShapesLoadFromTheImageDiskWithAFlatTexture) {
    for (int i = 0; i < ePartShape_Count; ++i) EXPECT_NE(g_ParticleTextures[i], nullptr) << i;
    EXPECT_NE(g_pFlatTexture, nullptr);
    // The flat texture is also an entry of the shape table: the same pointer, not a second copy.
    EXPECT_EQ(g_ParticleTextures[kParticleFlatTexture], g_pFlatTexture);
    EXPECT_NE(g_pCursorTexture, nullptr);
}

TEST_F(ParticleDrawTest, BuiltInShapeIsAQuadAroundTheTruncatedCentre) {
    // Equal bounds with no growth and no wiggle fix the size at exactly 0.5, so the corners can be
    // worked out by hand.
    ParticleType_Size(m_type, 0.5f, 0.5f, 0, 0);
    ParticleType_Scale(m_type, 2, 1);
    ParticleType_Alpha1(m_type, 0.5f);
    ParticleSystem_Position(m_system, 100, 50);
    // Added to the system's position this gives (110.7, 70.2), and the draw drops the fractions of
    // the sum.
    Make(10.7f, 20.2f, m_type, 0x0000FF);
    GR_Set_Depth(3);
    ParticleSystem_Draw(m_system, 0xFFFFFF, 1.0f);
    const std::vector<Vertex24> v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    // Centre (110, 70); half sizes 32 x 0.5 x 2 = 32 and 16.
    const float want[6][4] = {{78, 54, 0, 0}, {142, 54, 1, 0}, {142, 86, 1, 1},
                              {142, 86, 1, 1}, {78, 86, 0, 1},  {78, 54, 0, 0}};
    // Six vertices make two triangles that share the diagonal. The x values are 110 - 32 = 78 and
    // 110 + 32 = 142, the y values 70 - 16 = 54 and 70 + 16 = 86.
    for (int i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(v[i].x, want[i][0]) << i;
        EXPECT_FLOAT_EQ(v[i].y, want[i][1]) << i;
        EXPECT_EQ(v[i].u, want[i][2]) << i;
        EXPECT_EQ(v[i].v, want[i][3]) << i;
        EXPECT_EQ(v[i].z, 3.0f);
        EXPECT_EQ(v[i].colour & 0xFFFFFFu, 0x0000FFu);
        // 0.5 x 255 is 127.5, cut down to 127 (0x7F) and not rounded up.
        EXPECT_EQ(v[i].colour >> 24, 0x7Fu);
    }
}

TEST_F(ParticleDrawTest, TurnedQuadUsesTheAngle) {
    ParticleType_Orientation(m_type, 90, 90, 0, 0, false);
    Make(0, 0, m_type);
    ParticleSystem_Draw(m_system, 0xFFFFFF, 1.0f);
    const std::vector<Vertex24> v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    // Corner (-32, -32) turned by 90 degrees: (cx + dy, cy - dx).
    EXPECT_NEAR(v[0].x, -32.0f, 1e-4);
    // With the centre at (0, 0) and dx = -32, cy - dx gives +32: the top left corner ends at the
    // bottom left.
    EXPECT_NEAR(v[0].y, 32.0f, 1e-4);
}

TEST_F(ParticleDrawTest, DrawOrderFollowsOldToNew) {
    Make(100, 100, m_type);
    Make(300, 100, m_type);
    ParticleSystem_Draw(m_system, 0xFFFFFF, 1.0f);
    std::vector<Vertex24> v = Drawn();
    ASSERT_EQ(v.size(), 12u);
    // Vertices 0 and 6 are the same corner of the first and second quads, so comparing their x
    // tells which particle was drawn first: 68 for the older, 268 for the newer.
    EXPECT_LT(v[0].x, v[6].x);  // oldest first
    // Without this the second Drawn() would still hold the vertices of the first draw.
    g_GLRecorder.Clear();
    ParticleSystem_DrawOrder(m_system, false);
    ParticleSystem_Draw(m_system, 0xFFFFFF, 1.0f);
    v = Drawn();
    ASSERT_EQ(v.size(), 12u);
    EXPECT_GT(v[0].x, v[6].x);  // newest first, under the older
}

TEST_F(ParticleDrawTest, ShapesOutsideTheTableAndDeadTypesDrawNothing) {
    // One index below the table and two past its usable shapes.
    for (int32_t shape : {-1, 14, 15}) {
        const int32_t t = ParticleType_Create();
        ParticleType_Shape(t, shape);
        Make(10, 10, t);
    }
    const int32_t gone = ParticleType_Create();
    Make(10, 10, gone);
    // The type goes after its particle was made, so the draw has to cope with a particle whose
    // type index no longer resolves.
    ParticleType_Destroy(gone);
    ParticleSystem_Draw(m_system, 0xFFFFFF, 1.0f);
    EXPECT_TRUE(Drawn().empty());
    // Three odd shapes and one dead type: the particles stay in the system and are merely skipped
    // by the draw.
    EXPECT_EQ(ParticleSystem_Particles_Count(m_system), 4);
}

TEST_F(ParticleDrawTest, AdditiveParticlesSwitchTheBlendAndRestoreIt) {
    const uint32_t before[2] = {g_States.GetRenderState(eRS_SrcBlend), g_States.GetRenderState(eRS_DestBlend)};
    const int32_t glow = ParticleType_Create();
    ParticleType_Shape(glow, ePartShape_Disk);
    ParticleType_Blend(glow, true);
    // The glowing particle sits between two plain ones, so the blend has to change twice within
    // one draw.
    Make(10, 10, m_type);
    Make(20, 10, glow);
    Make(30, 10, m_type);
    ParticleSystem_Draw(m_system, 0xFFFFFF, 1.0f);
    EXPECT_EQ(Drawn().size(), 18u);
    // One texture throughout: each blend change ends a batch.
    EXPECT_EQ(g_GLRecorder.Calls("DrawArrays").size(), 3u);
    EXPECT_EQ(g_States.GetRenderState(eRS_SrcBlend), before[0]);
    EXPECT_EQ(g_States.GetRenderState(eRS_DestBlend), before[1]);

    g_GLRecorder.Clear();
    // The blend is read from the type at draw time, so the existing particles follow the change
    // and the three quads join into one batch.
    ParticleType_Blend(glow, false);
    ParticleSystem_Draw(m_system, 0xFFFFFF, 1.0f);
    EXPECT_EQ(Drawn().size(), 18u);
    EXPECT_EQ(g_GLRecorder.Calls("DrawArrays").size(), 1u);
}
