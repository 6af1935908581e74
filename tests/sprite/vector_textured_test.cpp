// SWF-timeline and vector sprites drawn with textures: gradient and bitmap fills
// read from the sprite's texture-page entries and from a bitmap's own texture,
// the 24-byte vertices that carry the page offsets while a user shader is set,
// tiled draws of both kinds, and timeline sprites loaded from a file of their
// own by the sprite-adding operations.
#include "sprite_fixture.h"
#include "vector_writer.h"

#include "core/frame_loop_state.h"
#include "graphics/device.h"
#include "graphics/render_state.h"
#include "graphics/vertex_batch.h"
#include "io/file_dirs.h"
#include "io/file_paths.h"
#include "sprite/sprite_runtime.h"
#include "sprite/vector_cache.h"
#include "sprite/vector_shapes.h"
#include "texture/shader.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

namespace {

using vqgame::SolidSquare;
using vqgame::SwfBlock;
using vqgame::SwfCharacter;
using vqgame::SwfObject;
using vqgame::VecBlock;

struct V16 {
    float x, y, z;
    uint32_t c;
};

class VectorTexturedTest : public SpriteRecordingTest {
protected:
    void SetUp() override {
        SpriteRecordingTest::SetUp();
        VectorCache_Reset();
        m_limit = g_VectorShapeLRUSizeLimit;
        g_GlobalGameFrame = 0;
    }
    void TearDown() override {
        g_ActiveUserShader = m_savedShader;
        sprite.reset();
        VectorCache_Reset();
        g_VectorShapeLRUSizeLimit = m_limit;
        g_GlobalGameFrame = 0;
        SpriteRecordingTest::TearDown();
    }

    // A sprite with one 8 x 8 frame on a texture page of its own, its entry
    // moved to (2, 4) of the page, then given the block of its kind.
    void PagedSprite() {
        sprite.reset(BitmapSprite({MakeBitmap(8, 8, [](int32_t, int32_t) { return 0xFFFFFFFFu; })}));
        sprite->InitTexture(false, false);
        sprite->InitLocalTPE();
        ASSERT_NE(sprite->m_ppTPE, nullptr);
        sprite->m_ppTPE[0]->x = 2;
        sprite->m_ppTPE[0]->y = 4;
    }
    bool Vector(const VecBlock& b) {
        bytes = vqgame::VecBlockBytes(b);
        if (!sprite) sprite = std::make_unique<CSprite>();
        sprite->SetKind(eSpriteKind_Vector);
        return sprite->BuildVectorData(bytes.data(), bytes.size(), 0, 0, b.version);
    }
    bool Swf(const SwfBlock& b) {
        bytes = vqgame::SwfBlockBytes(b);
        if (!sprite) sprite = std::make_unique<CSprite>();
        sprite->SetKind(eSpriteKind_SWF);
        return sprite->BuildSWFData(bytes.data(), bytes.size(), 0, 0);
    }
    // The page texture of the sprite's first entry.
    void* PageTexture() const {
        RTexture* t = GR_Texture_Get(sprite->m_ppTPE[0]->texture, false, false, false, true);
        return t != nullptr ? t->texture : nullptr;
    }

    template <typename V>
    static std::vector<V> DrawnOfStride(int32_t stride) {
        Graphics::Flush();
        std::vector<V> out;
        for (const GLRecordedCall* c : g_GLRecorder.Calls("DrawArrays")) {
            if (c->stride != stride) continue;
            const size_t n = c->vertices.size() / sizeof(V);
            const auto* v = reinterpret_cast<const V*>(c->vertices.data());
            out.insert(out.end(), v, v + n);
        }
        return out;
    }

    std::vector<uint8_t> bytes;
    std::unique_ptr<CSprite> sprite;
    int32_t m_limit = 0;
    Shader* m_savedShader = g_ActiveUserShader;
};

TEST_F(VectorTexturedTest, GradientFromAFramePageMapsIntoItsEntry) {
    PagedSprite();
    vqgame::VecShape shape = SolidSquare(16384, 0);
    shape.groups[0].fills[0].type = 2;
    shape.groups[0].fills[0].tpeIndex = 0;
    shape.groups[0].fills[0].records = {{0, 0xFF000000}, {255, 0xFFFFFFFF}};
    VecBlock b;
    b.shapes = {shape};
    ASSERT_TRUE(Vector(b));
    g_GLRecorder.Clear();
    sprite->DrawVector(0, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    const std::vector<Vertex24> v = DrawnOfStride<Vertex24>(24);
    ASSERT_EQ(v.size(), 6u);
    // The gradient square of +-16384 units onto 0..1, scaled by (8 - 1) / 8 and
    // moved to the entry's place on the 8 x 8 page.
    struct Expect {
        float x, y, u, v;
    };
    const Expect corners[] = {{0, 0, 0.6875f, 0.9375f}, {16384, 0, 1.125f, 0.9375f}, {16384, 16384, 1.125f, 1.375f}};
    for (const Expect& e : corners) {
        bool found = false;
        for (const Vertex24& p : v)
            if (p.x == e.x && p.y == e.y) {
                found = true;
                EXPECT_FLOAT_EQ(p.u, e.u) << e.x << "," << e.y;
                EXPECT_FLOAT_EQ(p.v, e.v) << e.x << "," << e.y;
            }
        EXPECT_TRUE(found) << e.x << "," << e.y;
    }
    // A textured fill is white-tinted by the colour word alone.
    EXPECT_EQ(v[0].colour, 0xFFFFFFFFu);
}

TEST_F(VectorTexturedTest, GradientOfAPageThatIsNotThereSkipsTheRestOfItsGroup) {
    PagedSprite();
    vqgame::VecShape shape = SolidSquare(4, 0);
    shape.groups[0].fills[0].type = 2;
    shape.groups[0].fills[0].tpeIndex = 5;  // the sprite has one entry
    shape.groups[0].fills.push_back(vqgame::VecFill{});
    shape.groups[0].subShapes.push_back(shape.groups[0].subShapes[0]);
    shape.groups[0].subShapes[1].fillStyle = 1;  // solid, after the missing page
    shape.groups.push_back(SolidSquare(2, 0xFF00FF00).groups[0]);
    VecBlock b;
    b.shapes = {shape};
    ASSERT_TRUE(Vector(b));
    g_GLRecorder.Clear();
    sprite->DrawVector(0, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    // Only the next group's square is drawn.
    const std::vector<V16> v = DrawnOfStride<V16>(16);
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[0].c, 0xFF00FF00u);
    EXPECT_TRUE(DrawnOfStride<Vertex24>(24).empty());
}

TEST_F(VectorTexturedTest, BitmapFillsReadTheCharactersPageEntryOrItsOwnTexture) {
    struct Case {
        const char* what;
        std::optional<int32_t> version;  // 8: the bitmap is a page index; none: own pixels
        float x, u, v;
    };
    // Entry case: u = (entry x + bx * entry width / full width) / page width.
    // Own texture: u = bx / bitmap width.
    const Case cases[] = {{"page entry", 8, 4, 0.75f, 0.5f}, {"own pixels", std::nullopt, 1, 0.5f, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PagedSprite();
        SwfBlock b;
        b.version = c.version;
        SwfCharacter bmp;
        bmp.type = 2;
        bmp.id = 7;
        bmp.tpeIndex = 0;
        bmp.bitmapKind = 6;
        bmp.width = bmp.height = 2;
        bmp.data1.assign(16, 0xFF);
        SwfCharacter shape;
        shape.id = 8;
        shape.shape = SolidSquare(c.x, 0);
        shape.shape.groups[0].fills[0].type = 3;
        shape.shape.groups[0].fills[0].bitmapId = 7;
        b.characters = {bmp, shape};
        b.frames = {{SwfObject{.charIndex = 1}}};
        ASSERT_TRUE(Swf(b));
        g_GLRecorder.Clear();
        // Twips to pixels is undone by an object matrix of 20 so shape units are pixels.
        sprite->DrawSWF(0, 0, 0, 0, 0, 20, 20, 0, 0xFFFFFF, 1);
        const std::vector<Vertex24> v = DrawnOfStride<Vertex24>(24);
        ASSERT_EQ(v.size(), 6u);
        bool found = false;
        for (const Vertex24& p : v)
            if (p.x == c.x && p.y == 0) {
                found = true;
                EXPECT_FLOAT_EQ(p.u, c.u);
                EXPECT_FLOAT_EQ(p.v, c.v);
            }
        EXPECT_TRUE(found);
    }
}

TEST_F(VectorTexturedTest, ABitmapWhosePixelsDidNotDecodeDrawsNoFillButItsLine) {
    SwfBlock b;
    b.version.reset();
    SwfCharacter bmp;
    bmp.type = 2;
    bmp.id = 7;
    bmp.bitmapKind = 3;  // PNG
    bmp.data1 = {1, 2, 3, 4};
    SwfCharacter shape;
    shape.id = 8;
    shape.shape = SolidSquare(20, 0);
    shape.shape.groups[0].fills[0].type = 3;
    shape.shape.groups[0].fills[0].bitmapId = 7;
    shape.shape.groups[0].lines = {0xFF0000FF};
    shape.shape.groups[0].subShapes[0].lineStyle = 0;
    shape.shape.groups[0].subShapes[0].lineVerts = {0, 0, 20, 0, 20, 1};
    shape.shape.groups[0].subShapes[0].lineTris = {0, 1, 2};
    b.characters = {bmp, shape};
    b.frames = {{SwfObject{.charIndex = 1}}};
    ASSERT_TRUE(Swf(b));
    EXPECT_LT(static_cast<SWF_Bitmap*>(static_cast<SWF_Character**>(sprite->m_pSWFObjects)[0])->textureId, 0);
    g_GLRecorder.Clear();
    sprite->DrawSWF(0, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_TRUE(DrawnOfStride<Vertex24>(24).empty());
    const std::vector<V16> lines = DrawnOfStride<V16>(16);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].c, 0xFF0000FFu);
}

TEST_F(VectorTexturedTest, AUserShaderGetsWideVerticesCarryingThePageOffsets) {
    PagedSprite();
    VecBlock b;
    b.shapes = {SolidSquare(4, 0xFF00FF00)};
    ASSERT_TRUE(Vector(b));
    static Shader shader;
    g_ActiveUserShader = &shader;
    // Immediate: the page is bound and each vertex carries (x, y) of the entry
    // over the page size.
    g_VectorShapeLRUSizeLimit = 0;
    g_GLRecorder.Clear();
    sprite->DrawVector(0, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    const std::vector<Vertex24> v = DrawnOfStride<Vertex24>(24);
    ASSERT_EQ(v.size(), 6u);
    for (const Vertex24& p : v) {
        EXPECT_FLOAT_EQ(p.u, 0.25f);
        EXPECT_FLOAT_EQ(p.v, 0.5f);
        EXPECT_EQ(p.colour, 0xFF00FF00u);
    }
    EXPECT_TRUE(DrawnOfStride<V16>(16).empty());
    // Cached: one entry of 24-byte vertices, in a group of its own beside the
    // one without a shader.
    const bool vbos = g_SupportVBOs;
    g_SupportVBOs = true;
    g_VectorShapeLRUSizeLimit = 1 << 20;
    sprite->DrawVector(0, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_EQ(g_VectorShapeLRUNumEntries, 1);
    EXPECT_EQ(g_VectorShapeLRUCurrSize, 6 * 24 + 72);
    g_ActiveUserShader = nullptr;
    sprite->DrawVector(0, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_EQ(g_VectorShapeLRUNumEntries, 2);
    EXPECT_EQ(g_VectorShapeLRUCurrSize, 6 * 24 + 72 + 6 * 16 + 72);
    g_SupportVBOs = vbos;
}

TEST_F(VectorTexturedTest, TiledDrawsMeetThePositionAndCoverTheRegion) {
    g_VectorShapeLRUSizeLimit = 0;
    // Both kinds: a 10 x 10 square tiled across a 30-wide region from x = 3.
    struct Case {
        const char* what;
        bool swf;
    };
    for (const Case& c : {Case{"vector", false}, Case{"timeline", true}}) {
        SCOPED_TRACE(c.what);
        sprite.reset();
        if (c.swf) {
            SwfBlock b;
            b.characters = {SwfCharacter{}};
            b.characters[0].shape = SolidSquare(200, 0xFFFFFFFF);  // twips: 10 pixels
            ASSERT_TRUE(Swf(b));
        } else {
            VecBlock b;
            b.shapes = {SolidSquare(10, 0xFFFFFFFF)};
            ASSERT_TRUE(Vector(b));
        }
        ASSERT_EQ(sprite->m_width, 10);
        g_GLRecorder.Clear();
        sprite->DrawTiled(0, 3, 5, 1, 1, true, false, 0, 0, 30, 30, 0xFFFFFF, 1);
        const std::vector<V16> v = DrawnOfStride<V16>(16);
        ASSERT_EQ(v.size(), 4u * 6u);
        std::vector<float> lefts;
        for (size_t q = 0; q < v.size(); q += 6) {
            float left = v[q].x, top = v[q].y;
            for (size_t i = q; i < q + 6; ++i) left = std::min(left, v[i].x), top = std::min(top, v[i].y);
            lefts.push_back(left);
            EXPECT_FLOAT_EQ(top, 5.0f);  // not tiled down: the given y, not a tile above it
        }
        EXPECT_EQ(lefts, (std::vector<float>{-7, 3, 13, 23}));
        // No scale, no tiles.
        g_GLRecorder.Clear();
        sprite->DrawTiled(0, 3, 5, 0, 1, true, true, 0, 0, 30, 30, 0xFFFFFF, 1);
        EXPECT_TRUE(DrawnOfStride<V16>(16).empty());
    }
}

TEST_F(VectorTexturedTest, ATimelineDrawnTiledTakesTheFrameTruncated) {
    g_VectorShapeLRUSizeLimit = 0;
    SwfBlock b;
    b.characters = {SwfCharacter{}, SwfCharacter{}};
    b.characters[0].shape = SolidSquare(200, 0xFF0000FF);
    b.characters[1].id = 2;
    b.characters[1].shape = SolidSquare(200, 0xFF00FF00);
    b.frames = {{SwfObject{.charIndex = 0}}, {SwfObject{.charIndex = 1}}};
    ASSERT_TRUE(Swf(b));
    g_GLRecorder.Clear();
    sprite->DrawTiled(-0.5f, 0, 0, 1, 1, false, false, 0, 0, 10, 10, 0xFFFFFF, 1);
    const std::vector<V16> v = DrawnOfStride<V16>(16);
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[0].c, 0xFF0000FFu);  // frame 0, not the last frame
}

// ---- timeline sprites from their own files ----

class ZzsFileTest : public VectorTexturedTest {
protected:
    void SetUp() override {
        VectorTexturedTest::SetUp();
        for (const char* var : {"VELQOR_BUNDLE", "XDG_DATA_HOME"}) {
            const char* v = std::getenv(var);
            m_saved.emplace_back(var, v != nullptr ? std::string(v) : std::string("\x01"));
        }
        char templ[] = "/tmp/vq_zzs_XXXXXX";
        m_root = mkdtemp(templ);
        mkdir((m_root + "/bundle").c_str(), 0755);
        mkdir((m_root + "/data").c_str(), 0755);
        setenv("VELQOR_BUNDLE", (m_root + "/bundle").c_str(), 1);
        setenv("XDG_DATA_HOME", (m_root + "/data").c_str(), 1);
        File_ForgetCacheDir();
        Sprite_Init();
    }
    void TearDown() override {
        Sprite_Init();
        for (const auto& [var, value] : m_saved) {
            if (value == "\x01")
                unsetenv(var.c_str());
            else
                setenv(var.c_str(), value.c_str(), 1);
        }
        File_ForgetCacheDir();
        std::filesystem::remove_all(m_root);
        VectorTexturedTest::TearDown();
    }
    // Writes the bytes to the save area (or the bundle) under the name.
    void Put(const char* name, const std::vector<uint8_t>& data, bool bundle = false) {
        ResolvedPath resolved;
        std::string error;
        ASSERT_TRUE(File_ResolveName(name, !bundle, bundle, &resolved, &error)) << error;
        const std::string path = resolved.path;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    static std::vector<uint8_t> ThreeFrames() {
        SwfBlock b;
        b.characters = {SwfCharacter{}};
        b.characters[0].shape = SolidSquare(200, 0xFFFFFFFF);
        b.frames = {{SwfObject{}}, {SwfObject{}}, {}};
        return vqgame::SwfBlockBytes(b);
    }
    std::string m_root;
    std::vector<std::pair<std::string, std::string>> m_saved;
};

TEST_F(ZzsFileTest, AddingAFileOfTheTimelineKindBuildsATimelineSprite) {
    Put("anim.zzs", ThreeFrames());
    Put("Bundled.ZZS", ThreeFrames(), true);
    for (const char* name : {"anim.zzs", "Bundled.ZZS"}) {
        SCOPED_TRACE(name);
        const int32_t slot = Sprite_Add(name, 1, false, false, false, false, 4, 6, false);
        ASSERT_GE(slot, 0);
        const CSprite* s = Sprite_Data(slot);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->m_kind, eSpriteKind_SWF);
        EXPECT_EQ(s->m_numb, 3);
        EXPECT_EQ(s->m_xOrigin, 4);
        EXPECT_EQ(s->m_yOrigin, 6);
        EXPECT_EQ(s->m_width, 10);
    }
}

TEST_F(ZzsFileTest, MissingAndDamagedFilesAddNoSprite) {
    std::vector<uint8_t> damaged = ThreeFrames();
    damaged.resize(damaged.size() / 2);
    Put("cut.zzs", damaged);
    const int32_t before = Sprite_Add("cut.zzs", 1, false, false, false, false, 0, 0, false);
    EXPECT_EQ(before, -1);
    EXPECT_EQ(Sprite_Add("nowhere.zzs", 1, false, false, false, false, 0, 0, false), -1);
}

TEST_F(ZzsFileTest, ReplacingWithATimelineFileGoesToTheImageLoaderAndFails) {
    // Replacing has no timeline-file branch: the file is read as an image, which
    // it is not, and the result says so.
    Put("anim.zzs", ThreeFrames());
    const int32_t slot = Sprite_Add("anim.zzs", 1, false, false, false, false, 0, 0, false);
    ASSERT_GE(slot, 0);
    EXPECT_FALSE(Sprite_Replace(slot, "anim.zzs", 1, false, false, false, false, 0, 0));
    // The failed load leaves the sprite that was there.
    const CSprite* s = Sprite_Data(slot);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->m_kind, eSpriteKind_SWF);
    EXPECT_EQ(s->m_numb, 3);
}

}  // namespace
