// The world's debug view through the recording renderer: which flags draw what,
// the kit's colours as engine colours, and the script's draw colour kept.
#include "../graphics/graphics_fixture.h"
#include "world_fixture.h"

#include "graphics/graphics_state.h"
#include "texture/primitives.h"

#include <cstring>

namespace {

// Every vertex colour (low 24 bits) of the draws since the last clear, and the
// number of vertices.
std::vector<uint32_t> DrawnColours() {
    Graphics::Flush();
    std::vector<uint32_t> colours;
    for (const GLRecordedCall* c : g_GLRecorder.Calls("DrawArrays")) {
        if (c->stride <= 0) continue;
        for (size_t at = 0; at + static_cast<size_t>(c->stride) <= c->vertices.size(); at += static_cast<size_t>(c->stride)) {
            uint32_t colour = 0;
            std::memcpy(&colour, c->vertices.data() + at + 12, 4);
            colours.push_back(colour & 0xFFFFFFu);
        }
    }
    return colours;
}

class DebugDrawTest : public PhysicsTest {
protected:
    void SetUp() override {
        PhysicsTest::SetUp();
        g_GLRecorder.Reset();
        OpenDevice(Recording_GLApi(), 640, 480);
        g_GLRecorder.Clear();
    }
    void TearDown() override {
        CloseDevice();
        g_GLRecorder.Reset();
        PhysicsTest::TearDown();
    }
};

TEST_F(DebugDrawTest, ShapeFlagDrawsAStaticBoxInTheKitsColourAndKeepsTheScriptColour) {
    CPhysicsWorld* w = MakeWorld(0.1f);
    BindBox(Add(50, 50), 10, 10, 0);
    const uint32_t before = Draw_Color = 0xFF123456u;
    w->DebugRender(1);
    EXPECT_EQ(Draw_Color, before);
    const std::vector<uint32_t> colours = DrawnColours();
    ASSERT_EQ(colours.size(), 6u);  // two filled triangles
    for (uint32_t c : colours) EXPECT_EQ(c, 128u | (230u << 8) | (128u << 16));
    EXPECT_EQ(w->m_pDebugRender->GetFlags(), 0u);
}

TEST_F(DebugDrawTest, FlagsMapToTheKitsDrawFlags) {
    CPhysicsWorld* w = MakeWorld(0.1f);
    BindBox(Add(50, 50), 10, 10, 0);
    // Bounding boxes only: the outline in the kit's box colour, no filled shape.
    w->DebugRender(8);
    const std::vector<uint32_t> boxes = DrawnColours();
    ASSERT_FALSE(boxes.empty());
    for (uint32_t c : boxes) EXPECT_EQ(c, 230u | (76u << 8) | (230u << 16));
    g_GLRecorder.Clear();
    // Bits the mapping does not name draw nothing.
    w->DebugRender(16 | 32 | 128);
    EXPECT_TRUE(DrawnColours().empty());
}

TEST_F(DebugDrawTest, InstanceViewOutlinesPolygonsAndCirclesButNotEdges) {
    CPhysicsWorld* w = MakeWorld(0.1f);
    FakeInstance* f = Add(50, 50);
    CPhysicsFixture* edge = CPhysicsFixtureFactory::CreateFixture();
    edge->SetEdgeShape(0, 0, 1, 0);
    w->CreateBody(edge, Inst(f), 0, 0, false);
    Draw_Color = 0xFF0000FFu;
    f->body->DebugRender(10);
    EXPECT_TRUE(DrawnColours().empty());
    BindBox(f, 10, 10, 0);
    f->body->DebugRender(10);
    const std::vector<uint32_t> colours = DrawnColours();
    EXPECT_EQ(colours.size(), 8u);  // four lines of the box
    for (uint32_t c : colours) EXPECT_EQ(c, 0x0000FFu);
}

}  // namespace
