// The vertex batch over the recorder: when it breaks, how strips are chained,
// how its block grows, and what the draws carry.
#include "graphics_fixture.h"

#include "core/memory_manager.h"

namespace {

class BatchTest : public RecordingTest {
protected:
    void SetUp() override {
        RecordingTest::SetUp();
        // A block that has grown, as it has after the first frames of a run.
        FreshBlock();
        Graphics::AllocVerts(ePrimType_TriangleList, nullptr, 36, 1024);
        Graphics::FreeVerts(1024);
        Graphics::Flush();
        g_GLRecorder.Clear();
        g_numVertexBatches = 0;
    }

    // An unallocated block, as at the start of a run.
    static void FreshBlock() {
        MemoryManager::Free(SrcVerts);
        SrcVerts = nullptr;
        g_sizeSrcVerts = 0;
        g_maxSrcVerts = 0;
    }

    std::vector<int32_t> DrawCounts() const {
        std::vector<int32_t> counts;
        for (const GLRecordedCall* c : g_GLRecorder.Calls("DrawArrays")) counts.push_back(static_cast<int32_t>(c->args[2]));
        return counts;
    }

    // Writes n 16-byte vertices numbered from first (x = number).
    static void Write(int32_t prim, int32_t n, float first, void* texture = nullptr) {
        auto* v = static_cast<Vertex16*>(Graphics::AllocVerts(prim, texture, 16, n));
        for (int32_t i = 0; i < n; ++i) v[i] = {first + static_cast<float>(i), 0.0f, 0.0f, 0xFFFFFFFFu};
    }

    static std::vector<float> DrawnX(const GLRecordedCall* draw) {
        std::vector<float> xs;
        for (size_t at = 0; at + 16 <= draw->vertices.size(); at += 16) {
            float x;
            std::memcpy(&x, draw->vertices.data() + at, 4);
            xs.push_back(x);
        }
        return xs;
    }
};

TEST_F(BatchTest, SameKindTextureAndLayoutShareOneDraw) {
    Write(ePrimType_TriangleList, 3, 0);
    Write(ePrimType_TriangleList, 3, 3);
    Graphics::Flush();
    EXPECT_EQ(DrawCounts(), std::vector<int32_t>({6}));
    EXPECT_EQ(DrawnX(g_GLRecorder.Calls("DrawArrays")[0]), std::vector<float>({0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(g_GLRecorder.Calls("DrawArrays")[0]->args[0], GL_TRIANGLES);
}

TEST_F(BatchTest, LineStripsAndFansAreNeverMerged) {
    for (int32_t prim : {ePrimType_LineStrip, ePrimType_TriangleFan}) {
        g_GLRecorder.Clear();
        Write(prim, 3, 0);
        Write(prim, 3, 3);
        Graphics::Flush();
        EXPECT_EQ(DrawCounts(), std::vector<int32_t>({3, 3})) << "kind " << prim;
    }
}

TEST_F(BatchTest, EachChangeOfKindTextureOrLayoutBreaksTheBatch) {
    int textureA = 0, textureB = 0;
    Write(ePrimType_TriangleList, 3, 0, &textureA);
    Write(ePrimType_TriangleList, 3, 0, &textureB);  // texture
    Write(ePrimType_LineList, 2, 0, &textureB);      // kind
    auto* v = static_cast<Vertex24*>(Graphics::AllocVerts(ePrimType_LineList, &textureB, 24, 2));  // layout
    v[0] = v[1] = {};
    Graphics::Flush();
    EXPECT_EQ(DrawCounts(), std::vector<int32_t>({3, 3, 2, 2}));
}

TEST_F(BatchTest, StripsAreChainedWithABridgeThatKeepsTheirWinding) {
    // Two strips of 4: a bridge of 2 (the count 4 is even); 10 vertices drawn.
    Write(ePrimType_TriangleStrip, 4, 0);
    Write(ePrimType_TriangleStrip, 4, 10);
    Graphics::Flush();
    ASSERT_EQ(DrawCounts(), std::vector<int32_t>({10}));
    EXPECT_EQ(DrawnX(g_GLRecorder.Calls("DrawArrays")[0]), std::vector<float>({0, 1, 2, 3, 3, 10, 10, 11, 12, 13}));

    // After a strip of 3 the bridge has 3 vertices and the next strip starts at 6.
    g_GLRecorder.Clear();
    Write(ePrimType_TriangleStrip, 3, 0);
    Write(ePrimType_TriangleStrip, 4, 10);
    Write(ePrimType_TriangleStrip, 4, 20);
    Graphics::Flush();
    ASSERT_EQ(DrawCounts(), std::vector<int32_t>({16}));
    EXPECT_EQ(DrawnX(g_GLRecorder.Calls("DrawArrays")[0]),
              std::vector<float>({0, 1, 2, 2, 10, 10, 10, 11, 12, 13, 13, 20, 20, 21, 22, 23}));
}

TEST_F(BatchTest, AReservationThatLeavesFewerThanThreeSpareFlushesFirst) {
    FreshBlock();
    Write(ePrimType_TriangleList, 12, 0);  // 192 bytes: a block of 256, room for 16
    EXPECT_EQ(g_sizeSrcVerts, 256);
    Write(ePrimType_TriangleList, 1, 0);   // 13 of 16: three spare
    Write(ePrimType_TriangleList, 1, 0);   // would leave two: flushes though it fits
    Graphics::Flush();
    EXPECT_EQ(DrawCounts(), std::vector<int32_t>({13, 1}));
}

TEST_F(BatchTest, ARealStateChangeBreaksTheBatchAndOneSetBackDoesNot) {
    Write(ePrimType_TriangleList, 3, 0);
    g_States.SetRenderState(eRS_AlphaBlendEnable, 0);
    g_States.SetRenderState(eRS_AlphaBlendEnable, 1);
    EXPECT_EQ(g_States.AnyDirty(), 0u);
    Write(ePrimType_TriangleList, 3, 0);
    g_States.SetRenderState(eRS_AlphaBlendEnable, 0);
    Write(ePrimType_TriangleList, 3, 0);
    Graphics::Flush();
    EXPECT_EQ(DrawCounts(), std::vector<int32_t>({6, 3}));
    // The state reached GL once, after the draw it must not touch.
    ASSERT_EQ(g_GLRecorder.Count("Disable"), 1);
    size_t drawAt = 0, disableAt = 0;
    for (size_t i = 0; i < g_GLRecorder.calls.size(); ++i) {
        if (g_GLRecorder.calls[i].name == "DrawArrays" && drawAt == 0) drawAt = i;
        if (g_GLRecorder.calls[i].name == "Disable") disableAt = i;
    }
    EXPECT_EQ(g_GLRecorder.calls[disableAt].args[0], GL_BLEND);
    EXPECT_LT(drawAt, disableAt);
}

// A scripted frame: the draws and the state changes that reach GL.
TEST_F(BatchTest, AScriptedFrameGivesItsDrawsAndStateChanges) {
    int a = 0, b = 0;
    for (int i = 0; i < 3; ++i) Write(ePrimType_TriangleList, 6, 0, &a);
    for (int i = 0; i < 2; ++i) Write(ePrimType_TriangleList, 6, 0, &b);
    g_States.SetRenderState(eRS_AlphaBlendEnable, 0);
    Write(ePrimType_TriangleList, 6, 0, &b);
    g_States.SetRenderState(eRS_ZFunc, 3);
    g_States.SetRenderState(eRS_ZFunc, 4);  // back: no change
    Write(ePrimType_TriangleList, 6, 0, &b);
    Write(ePrimType_LineList, 2, 0, &b);
    Write(ePrimType_TriangleStrip, 4, 0, &b);
    Write(ePrimType_TriangleStrip, 4, 0, &b);
    Write(ePrimType_TriangleFan, 3, 0, &b);
    Write(ePrimType_TriangleFan, 3, 0, &b);
    g_States.SetRenderState(eRS_AlphaBlendEnable, 1);
    Write(ePrimType_PointList, 1, 0, &a);
    Graphics::Flush();
    EXPECT_EQ(DrawCounts(), std::vector<int32_t>({18, 12, 12, 2, 10, 3, 3, 1}));
    EXPECT_EQ(g_numVertexBatches, 8);
    EXPECT_EQ(g_GLRecorder.Count("Disable"), 1);
    EXPECT_EQ(g_GLRecorder.Count("Enable"), 1);
    EXPECT_EQ(g_GLRecorder.Count("DepthFunc"), 0);
    EXPECT_EQ(g_TrianglesDrawn, 18 + 12 + 12 + 10 + 3 + 3 + 1);
}

std::vector<std::pair<int32_t, void*>> s_bound;
void RecordBinding(int32_t stage, void* texture, bool) { s_bound.emplace_back(stage, texture); }

TEST_F(BatchTest, AnEmptiedBatchStillBindsItsTextureAndCounts) {
    int texture = 0;
    s_bound.clear();
    g_TextureHooks.setTexture = RecordBinding;
    Graphics::AllocVerts(ePrimType_TriangleList, &texture, 24, 3);
    Graphics::FreeVerts(3);
    EXPECT_EQ(g_CurrentVertexCount, 0);
    Graphics::Flush();
    EXPECT_EQ(g_GLRecorder.Count("DrawArrays"), 0);
    EXPECT_EQ(g_numVertexBatches, 1);
    ASSERT_EQ(s_bound.size(), 1u);
    EXPECT_EQ(s_bound[0], std::make_pair(0, static_cast<void*>(&texture)));
}

TEST_F(BatchTest, TheBlockGrowsByPowersOfTwoAndNeverShrinks) {
    FreshBlock();
    Graphics::AllocVerts(ePrimType_TriangleList, nullptr, 24, 10);
    EXPECT_EQ(g_sizeSrcVerts, 256);
    // Room ran out: the next batch gets room for 10 + 100 and the spare three.
    Graphics::AllocVerts(ePrimType_TriangleList, nullptr, 24, 100);
    EXPECT_EQ(g_sizeSrcVerts, 4096);
    Graphics::Flush();
    Graphics::AllocVerts(ePrimType_TriangleList, nullptr, 24, 1);
    EXPECT_EQ(g_sizeSrcVerts, 4096);
    Graphics::Flush();
}

// A reservation larger than any block the batch may have gives nothing: the
// block and what was drawn before it stay, and the next reservation is served.
TEST_F(BatchTest, AReservationTooLargeForAnyBlockGivesNothingAndKeepsTheBlock) {
    const int32_t size = g_sizeSrcVerts;
    for (const int32_t prim : {ePrimType_TriangleStrip, ePrimType_TriangleList}) {
        g_GLRecorder.Clear();
        Write(ePrimType_TriangleStrip, 4, 0);
        EXPECT_EQ(Graphics::AllocVerts(prim, nullptr, 16, 200000000), nullptr) << prim;  // 3.2 GB
        EXPECT_EQ(Graphics::AllocVerts(prim, nullptr, 24, 50000000), nullptr) << prim;   // 1.2 GB
        EXPECT_EQ(g_sizeSrcVerts, size);
        ASSERT_NE(SrcVerts, nullptr);
        Write(ePrimType_TriangleStrip, 4, 10);
        Graphics::Flush();
        ASSERT_EQ(DrawCounts(), std::vector<int32_t>({4, 4})) << prim;
        EXPECT_EQ(DrawnX(g_GLRecorder.Calls("DrawArrays")[1]), std::vector<float>({10, 11, 12, 13}));
    }
}

// Ten thousand textured quads into one texture: the first frame grows the
// block over a few draws, the second draws in batches that fill it, and no
// batch runs past the largest reservation size by more than the block allows.
TEST_F(BatchTest, AFrameOfQuadsSettlesIntoFullBatches) {
    FreshBlock();
    int texture = 0;
    for (int frame = 0; frame < 2; ++frame) {
        g_GLRecorder.Clear();
        for (int q = 0; q < 10000; ++q) {
            auto* v = static_cast<Vertex24*>(Graphics::AllocVerts(ePrimType_TriangleList, &texture, 24, 6));
            for (int i = 0; i < 6; ++i) v[i] = {static_cast<float>(q), 0, 0, 0xFFFFFFFFu, 0, 0};
        }
        Graphics::Flush();
        const std::vector<int32_t> counts = DrawCounts();
        int64_t total = 0;
        for (int32_t c : counts) total += c;
        EXPECT_EQ(total, 60000);
        EXPECT_EQ(g_sizeSrcVerts & (g_sizeSrcVerts - 1), 0);
        EXPECT_LE(g_sizeSrcVerts, 524288);  // 16384 vertices of 24 bytes, rounded up
        if (frame == 1) {
            for (size_t i = 0; i + 1 < counts.size(); ++i) EXPECT_GT(counts[i], g_maxSrcVerts - 3 - 6);
            EXPECT_LE(counts.size(), 3u);
        }
    }
}

TEST_F(BatchTest, AHandleThatNamesNoFormatReservesOneByteVertices) {
    Graphics::AllocVerts(ePrimType_TriangleList, nullptr, kVertexFormatHandleBit | 0x7777, 8);
    EXPECT_EQ(g_LastVertexSize, 1);
    Graphics::Flush();  // no program can draw it: skipped, still counted
    EXPECT_EQ(g_GLRecorder.Count("DrawArrays"), 0);
    EXPECT_EQ(g_numVertexBatches, 1);
}

TEST_F(BatchTest, AFrozenBufferDrawsFromItsGLBuffer) {
    g_GLLiveObjects = GLObjectCounts();
    {
        VertexBuffer vb;
        ASSERT_TRUE(vb.Init(16, 3, 2));
        EXPECT_TRUE(vb.IsValid());
        Vertex16 data[3] = {};
        vb.UpdateFromBuffer(data, sizeof data);
        ASSERT_EQ(g_GLRecorder.Count("BufferData"), 1);
        EXPECT_EQ(g_GLRecorder.Calls("BufferData")[0]->args[2], GL_STREAM_DRAW);
        Graphics::DrawArrayFromVB(ePrimType_TriangleList, 0, 0, 16, nullptr, &vb);
        EXPECT_EQ(g_GLRecorder.Count("DrawArrays"), 0);
        Graphics::DrawArrayFromVB(ePrimType_TriangleList, 3, 0, 16, nullptr, &vb);
        EXPECT_EQ(DrawCounts(), std::vector<int32_t>({3}));
        EXPECT_EQ(g_GLRecorder.calls.back().name, "BindBuffer");
        EXPECT_EQ(g_GLRecorder.calls.back().args[1], 0);
        EXPECT_EQ(g_GLLiveObjects.buffers, 1);
    }
    EXPECT_EQ(g_GLLiveObjects.buffers, 0);
}

}  // namespace
