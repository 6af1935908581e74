// SWF-timeline and vector sprites: their blocks read from sprite records and
// refused when damaged, shapes drawn into the batch (positions, colour
// transforms, fringes, lines), the vector-shape cache, gradients, run-length
// masks and the stencil clipping of timeline frames.
#include "sprite_fixture.h"
#include "vector_writer.h"

#include "core/frame_loop_state.h"
#include "graphics/device.h"
#include "graphics/render_state.h"
#include "graphics/vertex_batch.h"
#include "sprite/vector_cache.h"
#include "sprite/vector_shapes.h"

#include <cstring>

namespace {

using vqgame::SolidSquare;
using vqgame::SwfBlock;
using vqgame::SwfCharacter;
using vqgame::SwfObject;
using vqgame::VecBlock;

// Mirrors the untextured batch vertex byte for byte: three floats and a colour word make 16 bytes
// with no padding, so recorded vertex bytes can be read directly as V16. The colour word holds
// alpha in its top byte and red in its lowest, so 0xFF0000FF is opaque red.
struct V16 {
    float x, y, z;
    uint32_t c;
};

// Builds sprites from hand-written blocks and reads back the vertices they draw. The cache limit,
// buffer support, anti-alias flags and frame counter are globals that tests overwrite, so the
// fixture puts them back afterwards.
class VectorSpriteTest : public SpriteRecordingTest {
protected:
    void SetUp() override {
        SpriteRecordingTest::SetUp();
        VectorCache_Reset();
        m_limit = g_VectorShapeLRUSizeLimit;
        m_vbos = g_SupportVBOs;
        // Cache ages are measured against this counter, so it starts at zero for the frame numbers
        // in the tests to be ages too.
        g_GlobalGameFrame = 0;
    }
    void TearDown() override {
        // The sprite goes before the cache reset because releasing a shape leaves its cache
        // entries listed. The reset then deals with entries that no longer have a shape.
        sprite.reset();
        VectorCache_Reset();
        g_VectorShapeLRUSizeLimit = m_limit;
        g_SupportVBOs = m_vbos;
        g_SVG_AA = g_SWF_AA = false;
        g_GlobalGameFrame = 0;
        SpriteRecordingTest::TearDown();
    }

    // A sprite built from a block as the sprite chunk reader builds it.
    bool Vector(const VecBlock& b, int32_t ox = 0, int32_t oy = 0) {
        // The block stays in a member, so a test can copy or cut the exact bytes after the build.
        // Each call also replaces the sprite, which ends the life of shape pointers taken from the
        // previous one.
        bytes = vqgame::VecBlockBytes(b);
        sprite = std::make_unique<CSprite>();
        sprite->SetKind(eSpriteKind_Vector);
        return sprite->BuildVectorData(bytes.data(), bytes.size(), ox, oy, b.version);
    }
    // Unlike Vector(), no version is passed: the timeline reader finds it in the block's own first
    // word.
    bool Swf(const SwfBlock& b) {
        bytes = vqgame::SwfBlockBytes(b);
        sprite = std::make_unique<CSprite>();
        sprite->SetKind(eSpriteKind_SWF);
        return sprite->BuildSWFData(bytes.data(), bytes.size(), 0, 0);
    }

    // Collects, in draw order, the 16-byte vertices of the draws recorded since the recorder was
    // last cleared. The flush comes first because batched vertices reach the recorder only then.
    // Draws of another stride, such as textured ones, are skipped, and shapes drawn from cached
    // buffers do not show up here.
    static std::vector<V16> Drawn16() {
        Graphics::Flush();
        std::vector<V16> out;
        for (const GLRecordedCall* c : g_GLRecorder.Calls("DrawArrays")) {
            if (c->stride != 16) continue;
            const size_t n = c->vertices.size() / sizeof(V16);
            const auto* v = reinterpret_cast<const V16*>(c->vertices.data());
            out.insert(out.end(), v, v + n);
        }
        return out;
    }

    std::vector<uint8_t> bytes;
    std::unique_ptr<CSprite> sprite;
    int32_t m_limit = 0;
    bool m_vbos = false;
};

// With origin 5, position 100 and scale 2, the square's left edge lands at 100 + (0 - 5) * 2 = 90
// and its right edge at 100 + (10 - 5) * 2 = 110. The same sum around y = 50 gives 40 and 60.
// Vertices 0 and 2 are opposite corners.
TEST_F(VectorSpriteTest, ImmediateSquareIsPlacedScaledAndColoured) {
    g_VectorShapeLRUSizeLimit = 0;  // nothing cached: the batch gets the vertices
    VecBlock b;
    b.shapes = {SolidSquare(10, 0xFF0000FF)};
    ASSERT_TRUE(Vector(b, 5, 5));
    EXPECT_EQ(sprite->m_numb, 1);
    EXPECT_EQ(sprite->m_width, 10);
    EXPECT_EQ(sprite->m_cullRadius, 8);  // ceil(hypot(5, 5))
    EXPECT_EQ(sprite->m_collisionKind, 0);
    g_GLRecorder.Clear();
    // Half alpha, white: the colour keeps red, alpha ((127 + 1) * 256 >> 8) * 255 >> 8.
    sprite->DrawVector(0, 5, 5, 100, 50, 2, 2, 0, 0xFFFFFF, 0.5f);
    const std::vector<V16> v = Drawn16();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_FLOAT_EQ(v[0].x, 90);
    EXPECT_FLOAT_EQ(v[0].y, 40);
    EXPECT_FLOAT_EQ(v[2].x, 110);
    EXPECT_FLOAT_EQ(v[2].y, 60);
    // Alpha 0.5 becomes 127, its factor is (127 + 1) * 256 >> 8 = 128, and 128 * 255 >> 8 = 127,
    // which is 0x7F.
    EXPECT_EQ(v[0].c, 0x7F0000FFu);
}

TEST_F(VectorSpriteTest, ColourTransformTintsAndClamps) {
    g_VectorShapeLRUSizeLimit = 0;
    VecBlock b;
    b.shapes = {SolidSquare(1, 0xFF808080)};
    ASSERT_TRUE(Vector(b));
    g_GLRecorder.Clear();
    // Blue channel 0 removes blue; red 0x40: ((0x40 + 1) * 256 >> 8) * 0x80 >> 8 = 0x20.
    sprite->DrawVector(0, 0, 0, 0, 0, 1, 1, 0, 0x00FF40, 1);
    const std::vector<V16> v = Drawn16();
    ASSERT_FALSE(v.empty());
    // By the same formula green 0xFF gives the factor 256 and leaves 0x80 as it was, while blue 0
    // gives the factor 1, and 1 * 0x80 >> 8 is 0.
    EXPECT_EQ(v[0].c, 0xFF008020u);
}

TEST_F(VectorSpriteTest, FringeFadesOutwardByOnePixelWithAntiAlias) {
    g_VectorShapeLRUSizeLimit = 0;
    g_SVG_AA = true;
    VecBlock b;
    // The third argument gives the square its edge list. Without edges there would be nothing to
    // build the fringe from.
    b.shapes = {SolidSquare(10, 0xFFFFFFFF, true)};
    ASSERT_TRUE(Vector(b));
    g_ViewPortW = g_ViewPortH = 0;  // no viewport: the scale falls back to 1
    g_GLRecorder.Clear();
    sprite->DrawVector(0, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    const std::vector<V16> v = Drawn16();
    // Four edges of six vertices, then the two triangles.
    ASSERT_EQ(v.size(), 30u);
    // Vertex 0 lies on the shape and keeps full alpha. Vertex 2 is the corner (0, 0) pushed out by
    // one unit on both axes, where alpha has dropped to 0.
    EXPECT_EQ(v[0].c >> 24, 0xFFu);
    EXPECT_EQ(v[2].c >> 24, 0u);
    EXPECT_FLOAT_EQ(v[2].x, -1);
    EXPECT_FLOAT_EQ(v[2].y, -1);
}

TEST_F(VectorSpriteTest, VersionThreeBlockDrawsItsOneShapeForEveryFrame) {
    g_VectorShapeLRUSizeLimit = 0;
    VecBlock b;
    b.version = 3;
    b.shapes = {SolidSquare(4, 0xFFFFFFFF)};
    ASSERT_TRUE(Vector(b));
    EXPECT_EQ(sprite->m_numb, 1);
    for (int32_t frame : {0, 3, -2}) {
        // Drawn16 gathers everything since the last clear, so without this the second frame would
        // count 12 vertices instead of 6.
        g_GLRecorder.Clear();
        sprite->DrawVector(frame, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
        EXPECT_EQ(Drawn16().size(), 6u) << frame;
    }
}

// The gradient fill has nothing to sample, so its triangles are left out, but that does not stop
// the line of the same sub-shape. The line's vertices are x, y pairs and its style is an index
// into the group's line colours, here 0 for green.
TEST_F(VectorSpriteTest, GradientWithoutColoursOrPageDrawsOnlyItsLine) {
    g_VectorShapeLRUSizeLimit = 0;
    vqgame::VecShape shape = SolidSquare(4, 0);
    shape.groups[0].fills[0].type = 2;
    shape.groups[0].fills[0].records = {{0, 0xFF000000}, {255, 0xFFFFFFFF}};
    shape.groups[0].lines = {0xFF00FF00};
    shape.groups[0].subShapes[0].lineStyle = 0;
    shape.groups[0].subShapes[0].lineVerts = {0, 0, 4, 0, 4, 1};
    shape.groups[0].subShapes[0].lineTris = {0, 1, 2};
    VecBlock b;
    b.shapes = {shape};
    ASSERT_TRUE(Vector(b));
    // The flag is already set after the build, before any draw has looked for a texture.
    EXPECT_TRUE(static_cast<Vector_Shape*>(sprite->m_ppVectorShapes[0])->needsTexture);
    g_GLRecorder.Clear();
    sprite->DrawVector(0, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    const std::vector<V16> v = Drawn16();
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0].c, 0xFF00FF00u);
    // A single draw call shows that the skipped fill issues none of its own, not even an empty
    // one.
    EXPECT_EQ(g_GLRecorder.Count("DrawArrays"), 1);
}

TEST_F(VectorSpriteTest, DamagedBlocksAreRefusedWithoutReadingPastThem) {
    VecBlock good;
    good.frameShapes = {0, 0};
    good.shapes = {SolidSquare(3, 0xFFFFFFFF, true)};
    ASSERT_TRUE(Vector(good));
    // A copy is needed because the later Vector() calls overwrite the member.
    const std::vector<uint8_t> whole = bytes;
    // Every cut of the block is too short.
    for (size_t n = 0; n + 4 <= whole.size(); n += 4) {
        // Each cut gets a buffer of exactly n bytes, so a read past the end would leave the
        // allocation instead of landing in the rest of the block. The cuts run from empty to one
        // word short of whole.
        std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(n));
        CSprite s;
        s.SetKind(eSpriteKind_Vector);
        EXPECT_FALSE(s.BuildVectorData(cut.data(), cut.size(), 0, 0, 4)) << n;
    }
    struct Case {
        const char* what;
        VecBlock block;
    };
    VecBlock badIndex = good;
    badIndex.shapes[0].groups[0].subShapes[0].fillTris[2] = 4;  // four vertices: 0 .. 3
    VecBlock badEdge = good;
    badEdge.shapes[0].groups[0].subShapes[0].fillAAEdges[1] = 70000;
    VecBlock badFrame = good;
    // Two frames, the second naming shape 1, while the block holds shape 0 alone.
    badFrame.frameShapes = {0, 1};
    for (const Case& c : {Case{"triangle index", badIndex}, Case{"edge index", badEdge}, Case{"frame shape", badFrame}})
        EXPECT_FALSE(Vector(c.block)) << c.what;
}

TEST_F(VectorSpriteTest, RecordsOfTheSpriteChunkBuildVectorAndTimelineSprites) {
    // No frame entries: the record's frame count word is the kind's version (0),
    // so neither record has a frame table and the block follows at once.
    vqgame::SpriteSpec vec = vqgame::SpriteNamed("spr_vec", 10, 10);
    vec.version = 1;
    vec.kind = 3;
    VecBlock vb;
    // The block has to be written in the layout of version 0, since that is the version the reader
    // takes from the record's count word.
    vb.version = 0;
    vb.shapes = {SolidSquare(10, 0xFFFFFFFF)};
    vec.skeletonBlock = vqgame::VecBlockBytes(vb);
    vqgame::SpriteSpec swf = vqgame::SpriteNamed("spr_swf", 10, 10);
    swf.version = 1;
    swf.kind = 1;
    SwfBlock sb;
    sb.characters = {SwfCharacter{}};
    sb.characters[0].shape = SolidSquare(100, 0xFFFFFFFF);
    // The third frame holds no objects but still counts, which is why the sprite ends up with
    // three frames. The two objects share one character, and m_numSWFObjects counts characters, so
    // it is 1.
    sb.frames = {{SwfObject{}}, {SwfObject{}}, {}};
    swf.skeletonBlock = vqgame::SwfBlockBytes(sb);
    vqgame::SpriteSpec broken = swf;
    broken.name = "spr_broken";
    SwfBlock damaged = sb;
    damaged.characters[0].shape.groups[0].subShapes[0].fillTris[0] = 9;  // names no vertex
    broken.skeletonBlock = vqgame::SwfBlockBytes(damaged);

    vqgame::GameWriter w;
    vqgame::AddSprites(w, {vec, swf});
    vqgame::Image image = w.Build();
    ASSERT_TRUE(LoadSpriteChunk(image));
    EXPECT_EQ(Sprite_Data(0)->m_numb, 1);
    EXPECT_EQ(Sprite_Data(0)->m_numVectorShapes, 1);
    EXPECT_EQ(Sprite_Data(1)->m_numb, 3);
    EXPECT_EQ(Sprite_Data(1)->m_numSWFObjects, 1);
    // Read from the game data: the record's box and collision kind stay.
    EXPECT_EQ(Sprite_Data(1)->m_collisionKind, 1);
    // The first image is let go before a second one is built and loaded.
    ForgetSpriteImage();

    vqgame::GameWriter w2;
    vqgame::AddSprites(w2, {broken});
    vqgame::Image image2 = w2.Build();
    // One damaged block fails the load of the whole chunk; the sprite is not merely passed over.
    EXPECT_FALSE(LoadSpriteChunk(image2));
}

// ---- the cache ----

class VectorCacheTest : public VectorSpriteTest {
protected:
    void SetUp() override {
        VectorSpriteTest::SetUp();
        // Cached shapes are kept as vertex buffers, so the tests need support switched on. The
        // base fixture has already saved the old value and restores it.
        g_SupportVBOs = true;
        VecBlock b;
        b.shapes = {SolidSquare(10, 0xFFFFFFFF, true)};
        ASSERT_TRUE(Vector(b));
        // Borrowed from the sprite: the pointer dangles once the sprite is reset or rebuilt.
        shape = static_cast<Vector_Shape*>(sprite->m_ppVectorShapes[0]);
        VectorGradient(grad);
    }
    // Builds the matrix that takes gradient units to texture coordinates, x / 32768 + 0.5, so
    // -16384 maps to 0 and 16384 to 1. The offsets sit in elements 12 and 13.
    static void VectorGradient(float* g) {
        std::memset(g, 0, sizeof(float) * 16);
        g[0] = g[5] = 1.0f / 32768, g[10] = g[15] = 1, g[12] = g[13] = 0.5f;
    }
    // Calls the shape drawing directly so that a test can pick the scale, anti-aliasing and colour
    // that select a cache entry. Multipliers of 256 with nothing added leave colours unchanged,
    // since c * 256 >> 8 = c. The result is the triangle count: 10 for the square's 30 vertices.
    int32_t Draw(float aaScale, bool aa, uint32_t colour = 0xFFFFFFFF) {
        static const int32_t mul[4] = {256, 256, 256, 256}, add[4] = {0, 0, 0, 0};
        float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        return sprite->DrawVectorShape(shape, m, aaScale, aa, false, grad, colour, mul, add, nullptr, 0, 0);
    }
    Vector_Shape* shape = nullptr;
    float grad[16];
};

TEST_F(VectorCacheTest, EntriesAreReusedWithinTheScaleToleranceAndPerColour) {
    EXPECT_EQ(GetVectorShapeLRUOldestEntryAge(), -1);
    EXPECT_EQ(shape->numVerts, 30);
    EXPECT_EQ(shape->numTriVerts, 6);
    g_GLRecorder.Clear();
    EXPECT_EQ(Draw(1.0f, true), 10);
    EXPECT_EQ(g_VectorShapeLRUNumEntries, 1);
    // Each entry is charged for its vertices, 30 of 16 bytes, plus a fixed 72, which makes 552.
    EXPECT_EQ(g_VectorShapeLRUCurrSize, 30 * 16 + 72);
    // A scale of 1.2 is still served by the entry built for 1.0, while 1.3 is too far off and gets
    // an entry of its own.
    Draw(1.2f, true);
    EXPECT_EQ(g_VectorShapeLRUNumEntries, 1);
    Draw(1.3f, true);
    EXPECT_EQ(g_VectorShapeLRUNumEntries, 2);
    Draw(1.0f, true, 0xFF0000FF);  // a new colour: a new group
    EXPECT_EQ(g_VectorShapeLRUNumEntries, 3);
    Draw(1.0f, false);  // without anti-alias: the triangles alone
    EXPECT_EQ(g_VectorShapeLRUNumEntries, 4);
    // The newest entry is at the head of the list.
    EXPECT_EQ(g_VectorShapeLRUHead->numVerts, 6);
    // Cached shapes go as buffers: nothing in the batch.
    EXPECT_TRUE(Drawn16().empty());
    // Nothing has been freed yet, so the peak size and the current size agree.
    EXPECT_EQ(g_VectorShapeLRUMaxSize, g_VectorShapeLRUCurrSize);
    g_GlobalGameFrame = 10;
    EXPECT_EQ(GetVectorShapeLRUOldestEntryAge(), 10);
}

// Entries become old at 1800 frames, and each prune may free about one hundredth of the size
// limit. The entry of frame 0 therefore goes at frame 1800, and the two of frame 5 at frame 1805.
TEST_F(VectorCacheTest, OldEntriesArePrunedAtTheFractionPerFrame) {
    g_VectorShapeLRUSizeLimit = 100000;  // 1 %: 1000 bytes a frame
    Draw(1.0f, true);                    // 552 bytes
    g_GlobalGameFrame = 5;
    Draw(1.0f, true, 0xFF0000FF);
    Draw(1.0f, true, 0xFF00FF00);
    g_GlobalGameFrame = 1799;
    PruneVectorShapeLRUCache();  // not yet past the age
    EXPECT_EQ(g_VectorShapeLRUNumEntries, 3);
    g_GlobalGameFrame = 1800;
    PruneVectorShapeLRUCache();  // the entry of frame 0 is as old as the age
    EXPECT_EQ(g_VectorShapeLRUNumEntries, 2);
    g_GlobalGameFrame = 1805;
    PruneVectorShapeLRUCache();
    // A frame's share (1000 bytes) frees whole entries until it is covered:
    // both (1104 bytes), the excess carried as a debt.
    EXPECT_EQ(g_VectorShapeLRUNumEntries, 0);
    // Only the excess is carried. The prune at frame 1800 freed 552 of its 1000 bytes, and the
    // unused 448 are not added to the share used here.
    EXPECT_EQ(g_VectorShapeLRUPruneAmountError, 1000 - 1104);
    EXPECT_EQ(g_VectorShapeLRUCurrSize, 0);
    EXPECT_EQ(GetVectorShapeLRUOldestEntryAge(), -1);
}

TEST_F(VectorCacheTest, LimitZeroDrawsImmediatelyAndLoweringDetachesBusyEntries) {
    Draw(1.0f, true);
    Draw(1.0f, true, 0xFF0000FF);
    ASSERT_EQ(g_VectorShapeLRUNumEntries, 2);
    // Drawn this frame: the entries cannot be freed, they leave their shape.
    SetVectorShapeLRUSize(0);
    EXPECT_EQ(g_VectorShapeLRUNumEntries, 2);
    // The table is an untyped pointer to a vector, and either a missing table or an empty one
    // means that the shape no longer refers to its entries.
    EXPECT_TRUE(shape->cacheTable == nullptr || static_cast<std::vector<void*>*>(shape->cacheTable)->empty());
    g_GLRecorder.Clear();
    // The return value is the same as for a cached draw, but the 30 vertices now go through the
    // batch and no third entry is made.
    EXPECT_EQ(Draw(1.0f, true), 10);
    EXPECT_EQ(Drawn16().size(), 30u);
    EXPECT_EQ(g_VectorShapeLRUNumEntries, 2);
    // Later prunes free the detached entries.
    g_GlobalGameFrame = 4;
    // The entries are only 4 frames old, far below the age of 1800, yet they go: once detached
    // under a limit of zero they do not wait to grow old.
    PruneVectorShapeLRUCache();
    EXPECT_EQ(g_VectorShapeLRUNumEntries, 0);
    EXPECT_EQ(g_VectorShapeLRUCurrSize, 0);
}

TEST_F(VectorCacheTest, ReleasedShapesLeaveEntriesForThePrune) {
    Draw(1.0f, true);
    sprite.reset();  // the shape goes; its entry stays listed
    EXPECT_EQ(g_VectorShapeLRUNumEntries, 1);
    // The entry was drawn in this very frame and is freed all the same, unlike in the lowering of
    // the limit above. From the reset on, the fixture's shape pointer must not be used.
    EXPECT_TRUE(FreeSpaceFromVectorShapeLRU(-1, nullptr, false));
    EXPECT_EQ(g_VectorShapeLRUNumEntries, 0);
}

// ---- SWF timelines ----

TEST_F(VectorSpriteTest, GradientSamplesInterpolateAndClamp) {
    Vector_GradientFillStyleData g;
    Vector_GradientRecord recs[] = {{64, 0xFF000000}, {192, 0xFFFFFFFF}};
    g.records = recs;
    g.numRecords = 2;
    // Ratios outside 64 .. 192 take the nearest end record. Ratio 128 is halfway, and the result
    // fits each end's share being rounded down by itself: 255 * 128 >> 8 = 127, so alpha is 127 +
    // 127 = 0xFE and each colour 0 + 127 = 0x7F.
    struct Case {
        int32_t ratio;
        uint32_t expected;
    } cases[] = {{-5, 0xFF000000}, {0, 0xFF000000}, {64, 0xFF000000}, {128, 0xFE7F7F7F}, {192, 0xFFFFFFFF},
                 {300, 0xFFFFFFFF}};
    for (const Case& c : cases) EXPECT_EQ(CSprite::SampleGradient(&g, c.ratio), c.expected) << c.ratio;
    g.numRecords = 0;
    EXPECT_EQ(CSprite::SampleGradient(&g, 10), 0u);
    // The records live on the stack here, so the pointer is taken back before g is destroyed and
    // could release them.
    g.records = nullptr;
}

TEST_F(VectorSpriteTest, RadialGradientOfOneRecordIsOneColour) {
    Vector_GradientFillStyleData g;
    g.kind = 1;
    // A single record leaves no pair to interpolate between, so this covers the case where a span
    // between neighbours does not exist. The array comes from new[] and is left to g.
    g.records = new Vector_GradientRecord[1]{{10, 0xFF336699}};
    g.numRecords = 1;
    CSprite::SetupGradientTexture(&g);
    ASSERT_GE(g.textureId, 0);
    RTexture* t = GR_Texture_Get(g.textureId, false, false, false, true);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->width, 64);
    EXPECT_EQ(t->height, 64);
}

TEST_F(VectorSpriteTest, TimelineReadsVersionsAndResolvesBitmapFills) {
    // Version 4 (first word's top bit clear): nine-word headers, own pixels.
    SwfBlock b;
    b.version.reset();
    SwfCharacter bmp;
    bmp.type = 2;
    bmp.id = 7;
    bmp.bitmapKind = 6;
    bmp.width = bmp.height = 2;
    // Two by two pixels at four bytes each.
    bmp.data1.assign(16, 0xFF);
    SwfCharacter shape;
    shape.id = 8;
    shape.shape = SolidSquare(20, 0xFFFFFFFF);
    shape.shape.groups[0].fills[0].type = 3;
    shape.shape.groups[0].fills[0].bitmapId = 7;
    shape.shape.groups[0].fills.push_back(shape.shape.groups[0].fills[0]);
    shape.shape.groups[0].fills[1].bitmapId = 9;  // only a later character has it
    SwfCharacter later;
    later.id = 9;
    later.shape = SolidSquare(1, 0xFFFFFFFF);
    b.characters = {bmp, shape, later};
    ASSERT_TRUE(Swf(b));
    auto** chars = static_cast<SWF_Character**>(sprite->m_pSWFObjects);
    EXPECT_GE(static_cast<SWF_Bitmap*>(chars[0])->textureId, 0);
    EXPECT_EQ(static_cast<SWF_Bitmap*>(chars[0])->width, 2);
    const Vector_StyleGroup* g = static_cast<SWF_ShapeCharacter*>(chars[1])->shape->groups[0];
    // A fill names its bitmap by id, and the build turns that into a position in the character
    // list. Id 7 is found at position 0. Id 9 belongs to a character after the shape, so it stays
    // unresolved at -1.
    EXPECT_EQ(static_cast<Vector_BitmapFillStyleData*>(g->fillStyles[0])->charIndex, 0);
    EXPECT_EQ(static_cast<Vector_BitmapFillStyleData*>(g->fillStyles[1])->charIndex, -1);
    // Timeline bounds in pixels: 200 twips are 10 pixels.
    EXPECT_EQ(sprite->m_width, 10);
    EXPECT_EQ(sprite->m_collisionKind, 0);

    // Version 8: a bitmap is its page index alone.
    SwfBlock v8;
    SwfCharacter page;
    page.type = 2;
    page.tpeIndex = 3;
    v8.characters = {page};
    // This replaces the sprite, so the character and group pointers taken above are no longer
    // valid.
    ASSERT_TRUE(Swf(v8));
    EXPECT_EQ(static_cast<SWF_Bitmap*>(static_cast<SWF_Character**>(sprite->m_pSWFObjects)[0])->tpeIndex, 3);
}

TEST_F(VectorSpriteTest, TimelineFramesWrapBothWays) {
    g_VectorShapeLRUSizeLimit = 0;
    SwfBlock b;
    b.characters = {SwfCharacter{}};
    b.characters[0].shape = SolidSquare(20, 0xFFFFFFFF);
    // Frame f places the square at x = 20 f twips (f pixels).
    b.frames.clear();
    for (int f = 0; f < 5; ++f) {
        SwfObject o;
        // Element 2 is the x offset. At 20 twips to the pixel, frame f draws its left edge at x =
        // f, so the position tells which frame was used.
        o.matrix[2] = static_cast<float>(20 * f);
        b.frames.push_back({o});
    }
    ASSERT_TRUE(Swf(b));
    EXPECT_EQ(sprite->m_numb, 5);
    // With five frames, 7 wraps to 7 - 5 = 2 and -1 to -1 + 5 = 4, while 3 is in range and stays.
    for (auto [frame, x] : {std::pair{7, 2.0f}, std::pair{-1, 4.0f}, std::pair{3, 3.0f}}) {
        g_GLRecorder.Clear();
        sprite->DrawSWF(frame, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
        const std::vector<V16> v = Drawn16();
        ASSERT_EQ(v.size(), 6u) << frame;
        EXPECT_FLOAT_EQ(v[0].x, x) << frame;
    }
}

TEST_F(VectorSpriteTest, MasksClipUpToTheirDepthAndStatesAreRestored) {
    g_VectorShapeLRUSizeLimit = 0;
    SwfBlock b;
    b.characters = {SwfCharacter{}};
    b.characters[0].shape = SolidSquare(20, 0xFFFFFFFF);
    SwfObject mask, o2, o3, o4;
    // The mask covers later objects up to and including depth 3, so the objects at 2 and 3 are
    // clipped and the one at 4 is not.
    mask.depth = 1, mask.clipDepth = 3;
    o2.depth = 2, o3.depth = 3, o4.depth = 4;
    b.frames = {{mask, o2, o3, o4}};
    ASSERT_TRUE(Swf(b));
    // Known values are set first so that the checks at the end can tell that drawing put them
    // back. The flush then pushes out pending work before the recorder is cleared.
    g_States.SetRenderState(eRS_ColorWriteEnable, 15);
    g_States.SetRenderState(eRS_StencilEnable, 0);
    Graphics::Flush();
    g_GLRecorder.Clear();
    sprite->DrawSWF(0, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    Graphics::Flush();
    // Walk the calls: the stencil test and function in force at each draw.
    struct Draw {
        bool stencil;
        double func, ref, pass;
        bool colour;
    };
    std::vector<Draw> draws;
    // Starts with the stencil test off and colour writes on. A recorded draw is paired here with
    // the state built up by the calls before it, so this value carries over from draw to draw.
    Draw now{false, 0x0207, 0, 0x1E00, true};
    for (const GLRecordedCall& c : g_GLRecorder.calls) {
        if ((c.name == "Enable" || c.name == "Disable") && !c.args.empty() && c.args[0] == 0x0B90)
            now.stencil = c.name == "Enable";
        else if (c.name == "StencilFunc") now.func = c.args[0], now.ref = c.args[1];
        else if (c.name == "StencilOp") now.pass = c.args[2];
        else if (c.name == "ColorMask") now.colour = c.args[0] != 0;
        else if (c.name == "DrawArrays") draws.push_back(now);
    }
    // Mask written, depths 2 and 3 inside it (one batch), the mask taken out,
    // depth 4 free.
    ASSERT_EQ(draws.size(), 4u);
    EXPECT_TRUE(draws[0].stencil);
    EXPECT_FALSE(draws[0].colour);
    EXPECT_EQ(draws[0].pass, 0x1E02);  // increment
    EXPECT_TRUE(draws[1].stencil);
    EXPECT_EQ(draws[1].func, 0x0202);  // equal
    // Writing the mask raised the stencil from 0 to 1 inside its shape, so content passes only
    // where the value equals 1.
    EXPECT_EQ(draws[1].ref, 1);
    EXPECT_TRUE(draws[1].colour);
    // Both clipped squares share the state and go out in one call, 6 + 6 vertices.
    EXPECT_EQ(g_GLRecorder.Calls("DrawArrays")[1]->vertices.size(), 12u * 16);
    EXPECT_EQ(draws[2].pass, 0x1E03);  // decrement: the mask removed
    EXPECT_FALSE(draws[2].colour);
    EXPECT_FALSE(draws[3].stencil);
    EXPECT_TRUE(draws[3].colour);
    EXPECT_EQ(g_States.GetRenderState(eRS_StencilEnable), 0u);
    EXPECT_EQ(g_States.GetRenderState(eRS_ColorWriteEnable), 15u);
}

TEST_F(VectorSpriteTest, MaskStillActiveAtTheEndIsRemoved) {
    g_VectorShapeLRUSizeLimit = 0;
    SwfBlock b;
    b.characters = {SwfCharacter{}};
    b.characters[0].shape = SolidSquare(20, 0xFFFFFFFF);
    SwfObject mask, inside;
    // No object in the frame reaches beyond depth 9, so nothing on the way triggers the mask's
    // removal and it has to happen after the last object. That gives three draws: mask, content,
    // removal.
    mask.clipDepth = 9;
    inside.depth = 2;
    b.frames = {{mask, inside}};
    ASSERT_TRUE(Swf(b));
    const uint32_t func = g_States.GetRenderState(eRS_StencilFunc), pass = g_States.GetRenderState(eRS_StencilPass);
    g_GLRecorder.Clear();
    sprite->DrawSWF(0, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    Graphics::Flush();
    EXPECT_EQ(g_GLRecorder.Count("DrawArrays"), 3);
    EXPECT_EQ(g_States.GetRenderState(eRS_StencilFunc), func);
    EXPECT_EQ(g_States.GetRenderState(eRS_StencilPass), pass);
}

TEST_F(VectorSpriteTest, RunLengthMasksFillTheBoxRowsWithPadding) {
    VecBlock b;
    b.shapes = {SolidSquare(10, 0xFFFFFFFF)};
    b.maskWidth = b.maskHeight = 10;
    // A 10 x 2 box: rows of 16 bits. Row 0: 3 set, 13 clear; row 1: 16 set.
    b.masks = {{0x82, 0x0C, 0x8F}};
    // The steps of Vector() are repeated by hand because the box and collision kind must be on the
    // sprite before the build, and Vector() would start from a fresh one.
    bytes = vqgame::VecBlockBytes(b);
    sprite = std::make_unique<CSprite>();
    sprite->SetKind(eSpriteKind_Vector);
    sprite->m_fromGameData = true;
    sprite->m_collisionKind = 1;
    // The box edges are inclusive: 0 .. 9 is 10 columns and 0 .. 1 is 2 rows.
    sprite->m_bbox = {0, 0, 9, 1};
    ASSERT_TRUE(sprite->BuildVectorData(bytes.data(), bytes.size(), 0, 0, 4));
    ASSERT_EQ(sprite->m_numMasks, 1);
    const uint8_t* m = sprite->m_masks[0].m_mask;
    // In each mask byte the top bit is the value and the low seven bits are the run length less
    // one: 0x82 is 3 set, 0x0C is 13 clear, 0x8F is 16 set. Bits fill from the top, so three set
    // bits read 0xE0. Runs count the six padding bits that round a 10-bit row up to two bytes, so
    // row 1 is 0xFF to its end.
    EXPECT_EQ(m[0], 0xE0);
    EXPECT_EQ(m[1], 0x00);
    EXPECT_EQ(m[2], 0xFF);
    EXPECT_EQ(m[3], 0xFF);
    EXPECT_EQ(sprite->m_width, 10);
}

}  // namespace
