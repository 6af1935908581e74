// Nine-slice drawing through the recorder: the straight way's 54 vertices, the
// narrow and mirrored layouts, the tiled mesh (repeat, mirror, blank repeat,
// hide), trimmed frames, the mesh cache, and the script properties.
#include "sprite/sprite_fixture.h"

#include "console_capture.h"
#include "core/array.h"
#include "core/device_log.h"
#include "sprite/nineslice.h"

#include <cmath>

namespace {

class NineSliceTest : public SpriteRecordingTest {
protected:
    void SetUp() override {
        SpriteRecordingTest::SetUp();
        m_savedLog = SetDeviceLogHook(ConsoleCapture::Hook);
        ConsoleCapture::Clear();
    }
    void TearDown() override {
        SetDeviceLogHook(m_savedLog);
        SpriteRecordingTest::TearDown();
    }

    // A 64 x 64 sprite of `frames` frames with its own textures, slices of 16.
    CSprite* Sliced(int frames = 1, int32_t xorigin = 0, int32_t yorigin = 0) {
        std::vector<CBitmap32*> bitmaps;
        for (int f = 0; f < frames; ++f) bitmaps.push_back(MakeBitmap(64, 64, [](int, int) { return 0xFFFFFFFFu; }));
        CSprite* s = BitmapSprite(bitmaps, xorigin, yorigin);
        s->InitTexture(false, false);
        s->InitLocalTPE();
        Sprite_Put(0, s, "spr_panel");
        auto* n = new CNineSliceData();
        n->m_left = n->m_top = n->m_right = n->m_bottom = 16;
        n->SetEnabled(true);
        s->Set_NineSliceData(n);
        return s;
    }

    std::vector<Vertex24> Take() {
        std::vector<Vertex24> v = Drawn();
        g_GLRecorder.Clear();
        return v;
    }

    DeviceLogHook m_savedLog = nullptr;
};

// The z-component of the first triangle's turn, for each triangle with area.
std::vector<float> Windings(const std::vector<Vertex24>& v) {
    std::vector<float> out;
    for (size_t i = 0; i + 2 < v.size(); i += 3) {
        const float c = (v[i + 1].x - v[i].x) * (v[i + 2].y - v[i].y) - (v[i + 1].y - v[i].y) * (v[i + 2].x - v[i].x);
        if (c != 0) out.push_back(c);
    }
    return out;
}

}  // namespace

TEST_F(NineSliceTest, StretchedLayoutKeepsCornersAndStretchesTheCentre) {
    CSprite* s = Sliced();
    s->Draw(0, 100, 50, 2.0f, 1.5f, 0, 0xFFFFFF, 1.0f);  // 128 x 96
    const std::vector<Vertex24> v = Take();
    ASSERT_EQ(v.size(), 54u);
    // Top-left corner: 16 x 16 at the draw position, the first 16 source pixels.
    EXPECT_FLOAT_EQ(v[0].x, 100);
    EXPECT_FLOAT_EQ(v[0].y, 50);
    EXPECT_FLOAT_EQ(v[5].x, 116);
    EXPECT_FLOAT_EQ(v[5].y, 66);
    EXPECT_FLOAT_EQ(v[5].u, 0.25f);
    // The centre (cell 4): 96 x 64 from the source's 32 x 32 centre.
    EXPECT_FLOAT_EQ(v[24].x, 116);
    EXPECT_FLOAT_EQ(v[24].y, 66);
    EXPECT_FLOAT_EQ(v[29].x, 212);
    EXPECT_FLOAT_EQ(v[29].y, 130);
    EXPECT_FLOAT_EQ(v[24].u, 0.25f);
    EXPECT_FLOAT_EQ(v[29].u, 0.75f);
    // Bottom-right corner ends at the rectangle's corner.
    EXPECT_FLOAT_EQ(v[53].x, 228);
    EXPECT_FLOAT_EQ(v[53].y, 146);
    EXPECT_FLOAT_EQ(v[53].u, 1.0f);
    EXPECT_EQ(v[0].colour, 0xFFFFFFFFu);
}

TEST_F(NineSliceTest, NarrowDrawShowsTheStartOfTheRightColumnAndNoCentre) {
    CSprite* s = Sliced();
    s->DrawStretched(0, 0, 0, 24, 64, 0xFFFFFF, 1.0f);
    const std::vector<Vertex24> v = Take();
    ASSERT_EQ(v.size(), 54u);
    // Row 0: left cell 0..16, centre of no width at 16, right cell 16..24 from source columns 48..56.
    EXPECT_FLOAT_EQ(v[1].x, 16);
    EXPECT_FLOAT_EQ(v[6].x, 16);
    EXPECT_FLOAT_EQ(v[7].x, 16);
    EXPECT_FLOAT_EQ(v[12].x, 16);
    EXPECT_FLOAT_EQ(v[13].x, 24);
    EXPECT_FLOAT_EQ(v[12].u, 0.75f);
    EXPECT_FLOAT_EQ(v[13].u, 0.875f);
}

TEST_F(NineSliceTest, NegativeWidthMirrorsAboutTheDrawPositionKeepingTheWinding) {
    CSprite* s = Sliced(1, 32, 32);
    s->Draw(0, 100, 50, 2.0f, 1.5f, 0, 0xFFFFFF, 1.0f);
    const std::vector<Vertex24> plain = Take();
    s->Draw(0, 100, 50, -2.0f, 1.5f, 0, 0xFFFFFF, 1.0f);
    const std::vector<Vertex24> mirrored = Take();
    ASSERT_EQ(plain.size(), 54u);
    ASSERT_EQ(mirrored.size(), 54u);
    float minPlain = 1e9f, maxPlain = -1e9f, minMirror = 1e9f, maxMirror = -1e9f;
    for (size_t i = 0; i < 54; ++i) {
        minPlain = std::min(minPlain, plain[i].x);
        maxPlain = std::max(maxPlain, plain[i].x);
        minMirror = std::min(minMirror, mirrored[i].x);
        maxMirror = std::max(maxMirror, mirrored[i].x);
    }
    // The origin (scaled to 64, 48) is mirrored too.
    EXPECT_FLOAT_EQ(minPlain, 36);
    EXPECT_FLOAT_EQ(maxPlain, 164);
    EXPECT_FLOAT_EQ(200 - maxMirror, minPlain);
    EXPECT_FLOAT_EQ(200 - minMirror, maxPlain);
    for (float w : Windings(plain)) EXPECT_GT(w, 0);
    for (float w : Windings(mirrored)) EXPECT_GT(w, 0);
}

TEST_F(NineSliceTest, TiledCentreModes) {
    struct Case {
        int32_t mode;
        size_t vertices;
        int quad;  // a centre quad to look at
        float x0, x1, u0, u1;
    };
    // 112 wide: centre 80 wide from a 32-pixel source centre (columns 16..48).
    const Case cases[] = {
            {1, 66, 6, 80, 96, 0.25f, 0.5f},     // repeat: third tile cut to 16, left half of the source
            {2, 66, 5, 48, 80, 0.75f, 0.25f},    // mirror: second tile flipped
            {3, 54, 4, 16, 48, 0.25f, 0.75f},    // blank repeat: one tile only
    };
    for (const Case& c : cases) {
        CSprite* s = Sliced();
        s->m_pNineSlice->m_tileMode[4] = c.mode;
        s->DrawStretched(0, 0, 0, 112, 64, 0xFFFFFF, 1.0f);
        const std::vector<Vertex24> v = Take();
        ASSERT_EQ(v.size(), c.vertices) << "mode " << c.mode;
        const Vertex24& tl = v[static_cast<size_t>(c.quad) * 6];
        const Vertex24& tr = v[static_cast<size_t>(c.quad) * 6 + 1];
        EXPECT_FLOAT_EQ(tl.x, c.x0) << "mode " << c.mode;
        EXPECT_FLOAT_EQ(tr.x, c.x1) << "mode " << c.mode;
        EXPECT_FLOAT_EQ(tl.u, c.u0) << "mode " << c.mode;
        EXPECT_FLOAT_EQ(tr.u, c.u1) << "mode " << c.mode;
    }
}

TEST_F(NineSliceTest, HiddenCentreLeavesAHole) {
    CSprite* s = Sliced();
    s->m_pNineSlice->m_tileMode[4] = eNineSlice_Hide;
    s->DrawStretched(0, 0, 0, 128, 128, 0xFFFFFF, 1.0f);
    const std::vector<Vertex24> v = Take();
    ASSERT_EQ(v.size(), 48u);
    for (const Vertex24& p : v) EXPECT_FALSE(p.x > 16 && p.x < 112 && p.y > 16 && p.y < 112);
}

TEST_F(NineSliceTest, TrimmedFramesKeepTheirOffset) {
    // The stored part is 54 x 64 of a 64 x 64 frame, 5 pixels in from the left.
    const int32_t tex = WhiteTexture(54, 64);
    ZZTPageEntry entry{0, 0, 54, 64, 5, 0, 54, 64, 64, 64, static_cast<int16_t>(tex)};
    auto* s = new CSprite();
    s->SetFrameCount(1);
    s->m_width = s->m_height = 64;
    s->m_ppTPE = static_cast<ZZTPageEntry**>(VQ_ALLOC(sizeof(ZZTPageEntry*), true));
    s->m_ppTPE[0] = &entry;
    s->m_numTPE = 1;
    s->ComputeCullRadius();
    Sprite_Put(0, s, "spr_trimmed");
    auto* n = new CNineSliceData();
    n->m_left = n->m_top = n->m_right = n->m_bottom = 16;
    n->SetEnabled(true);
    s->Set_NineSliceData(n);

    s->DrawStretched(0, 0, 0, 64, 64, 0xFFFFFF, 1.0f);
    std::vector<Vertex24> v = Take();
    ASSERT_EQ(v.size(), 54u);
    EXPECT_FLOAT_EQ(v[0].x, 5);
    EXPECT_FLOAT_EQ(v[0].u, 0);

    // The tiled way drops a cell that lies wholly in the trimmed margin.
    n->m_left = 4;
    n->m_tileMode[4] = eNineSlice_Repeat;
    s->DrawStretched(0, 0, 0, 64, 64, 0xFFFFFF, 1.0f);
    v = Take();
    for (const Vertex24& p : v) EXPECT_GE(p.x, 5.0f);
    EXPECT_EQ(v.size(), 36u);  // the left column's three cells are gone
}

TEST_F(NineSliceTest, MeshIsKeptUntilItsKeyOrSettingsChange) {
    CSprite* s = Sliced();
    CNineSliceData* n = s->m_pNineSlice;
    n->m_tileMode[4] = eNineSlice_Repeat;
    s->DrawStretched(0, 0, 0, 112, 64, 0xFFFFFF, 1.0f);
    Take();
    ASSERT_FALSE(n->m_cache.dirty);
    // A mark in the kept mesh shows whether the next draw rebuilt it.
    n->m_cache.positions[0] = 999;
    s->DrawStretched(0, 0, 0, 112, 64, 0xFFFFFF, 1.0f);
    EXPECT_FLOAT_EQ(Take()[0].x, 999);

    RValue value{};
    value.val = 1;
    value.kind = VALUE_REAL;
    RValue index{};
    index.v64 = ARRAY_INDEX_NO_INDEX;
    index.kind = VALUE_INT64;
    RValue* args[2] = {&value, &index};
    RValue result{};
    NineSlice_prop_SetEnabled(reinterpret_cast<CInstance*>(n), nullptr, result, 1, args);
    s->DrawStretched(0, 0, 0, 112, 64, 0xFFFFFF, 1.0f);
    EXPECT_FLOAT_EQ(Take()[0].x, 999);

    value.val = 16;
    NineSlice_prop_SetLeft(reinterpret_cast<CInstance*>(n), nullptr, result, 1, args);
    s->DrawStretched(0, 0, 0, 112, 64, 0xFFFFFF, 1.0f);
    EXPECT_FLOAT_EQ(Take()[0].x, 0);

    // Another size is another key.
    n->m_cache.positions[0] = 999;
    s->DrawStretched(0, 0, 0, 100, 64, 0xFFFFFF, 1.0f);
    EXPECT_FLOAT_EQ(Take()[0].x, 0);
}

TEST_F(NineSliceTest, NegativeFrameCountsBackFromTheLast) {
    CSprite* s = Sliced(4);
    s->m_pNineSlice->m_tileMode[4] = eNineSlice_Repeat;
    s->m_pNineSlice->Draw(0, 0, 64, 64, 0, 0xFFFFFF, 1.0f, -1, s, true);
    Take();
    EXPECT_EQ(s->m_pNineSlice->m_cache.frame, 3);
}

TEST_F(NineSliceTest, TilemodeProperty) {
    CSprite* s = Sliced();
    CNineSliceData* n = s->m_pNineSlice;
    auto* self = reinterpret_cast<CInstance*>(n);
    RValue arr{};
    arr.pRefArray = ARRAY_RefAlloc();
    arr.kind = VALUE_ARRAY;
    const double modes[] = {1, 2, 7, 0, 4};
    for (int i = 4; i >= 0; --i) {
        RValue e{};
        e.val = modes[i];
        e.kind = VALUE_REAL;
        SET_RValue_Array(&arr, &e, nullptr, i);
    }
    RValue noIndex{};
    noIndex.v64 = ARRAY_INDEX_NO_INDEX;
    noIndex.kind = VALUE_INT64;
    RValue* args[2] = {&arr, &noIndex};
    RValue result{};
    NineSlice_prop_SetTilemode(self, nullptr, result, 1, args);
    EXPECT_EQ(ConsoleCapture::Count("Invalid mode (7) passed to tilemode property"), 1);
    const int32_t stored[] = {1, 2, 0, 0, 4};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(n->m_tileMode[i], stored[i]);

    // Too small: an error, nothing changed.
    RValue shortArr{};
    shortArr.pRefArray = ARRAY_RefAlloc();
    shortArr.kind = VALUE_ARRAY;
    for (int i = 1; i >= 0; --i) {
        RValue e{};
        e.val = 3;
        e.kind = VALUE_REAL;
        SET_RValue_Array(&shortArr, &e, nullptr, i);
    }
    args[0] = &shortArr;
    NineSlice_prop_SetTilemode(self, nullptr, result, 1, args);
    EXPECT_NE(LastSpriteError().find("too small - should have 5 elements"), std::string::npos);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(n->m_tileMode[i], stored[i]);

    // An indexed write stores any value; out of range is an error.
    RValue seven{};
    seven.val = 7;
    seven.kind = VALUE_REAL;
    RValue at{};
    at.v64 = 2;
    at.kind = VALUE_INT64;
    args[0] = &seven;
    args[1] = &at;
    NineSlice_prop_SetTilemode(self, nullptr, result, 1, args);
    EXPECT_EQ(n->m_tileMode[2], 7);
    LastSpriteError().clear();
    at.v64 = 5;
    NineSlice_prop_SetTilemode(self, nullptr, result, 1, args);
    EXPECT_EQ(LastSpriteError(), "trying to access index 5 from an array with 5 elements");

    // Reading without an index gives a fresh array each time.
    RValue* getArgs[1] = {&noIndex};
    RValue a{}, b{};
    NineSlice_prop_GetTilemode(self, nullptr, a, 1, getArgs);
    NineSlice_prop_GetTilemode(self, nullptr, b, 1, getArgs);
    ASSERT_EQ(a.kind, VALUE_ARRAY);
    EXPECT_NE(a.pRefArray, b.pRefArray);
    EXPECT_EQ(a.pRefArray->m_length, 5);
    EXPECT_EQ(a.pRefArray->m_Array[2].val, 7);

    // The slice properties refuse an index.
    LastSpriteError().clear();
    RValue* indexed[1] = {&at};
    RValue r{};
    NineSlice_prop_GetLeft(self, nullptr, r, 1, indexed);
    EXPECT_EQ(LastSpriteError(), "trying to index a property which is not an array");
}

TEST_F(NineSliceTest, DisabledSettingsDrawTheFramePlainly) {
    CSprite* s = Sliced();
    s->m_pNineSlice->SetEnabled(false);
    s->Draw(0, 0, 0, 2.0f, 2.0f, 0, 0xFFFFFF, 1.0f);
    EXPECT_EQ(Take().size(), 6u);
}
