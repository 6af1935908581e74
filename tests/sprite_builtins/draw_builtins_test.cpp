// The sprite drawing built-ins: the frame of an instance or a struct, the
// kinds each refuses, the tiled draws before the first room, and draw_self.
#include "sprite/sprite_fixture.h"

#include "core/ref_names.h"
#include "graphics/device.h"
#include "graphics/glsl_programs.h"
#include "graphics/render_state.h"
#include "graphics/vertex_batch.h"
#include "instance/instance.h"
#include "instance/instance_draw.h"
#include "instance/objects.h"
#include "room/room.h"
#include "room/run_room.h"
#include "sprite/sprite_builtins.h"
#include "sprite/nineslice.h"
#include "sprite/sprite_draw_inline.h"
#include "vm/debug_hooks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>

namespace {

RValue Real(double d) {
    RValue v{};
    v.val = d;
    v.kind = VALUE_REAL;
    return v;
}
RValue SpriteRef(int32_t index) {
    RValue v{};
    v.v64 = MakeRef(REFID_SPRITE, index);
    v.kind = VALUE_REF;
    return v;
}

class DrawBuiltinsTest : public SpriteRecordingTest {
protected:
    void SetUp() override {
        SpriteRecordingTest::SetUp();
        m_texture = WhiteTexture(48, 16);
        for (int16_t f = 0; f < 3; ++f)
            m_entries[f] = ZZTPageEntry{static_cast<int16_t>(16 * f), 0, 16, 16, 0, 0, 16, 16, 16, 16,
                                        static_cast<int16_t>(m_texture)};
        auto* s = new CSprite();
        s->SetFrameCount(3);
        s->m_width = s->m_height = 16;
        s->m_ppTPE = static_cast<ZZTPageEntry**>(VQ_ALLOC(sizeof(ZZTPageEntry*) * 3, true));
        for (int f = 0; f < 3; ++f) s->m_ppTPE[f] = &m_entries[f];
        s->m_numTPE = 3;
        s->ComputeCullRadius();
        Sprite_Put(0, s, "spr_three");
        m_savedRoom = Run_Room;
        Run_Room = nullptr;
    }
    void TearDown() override {
        Run_Room = m_savedRoom;
        SpriteRecordingTest::TearDown();
    }

    // Calls a handler with these arguments as self.
    void Call(PFUNC_BUILTIN handler, std::vector<RValue> args, CInstance* self = nullptr) {
        RValue result{};
        result.kind = VALUE_UNDEFINED;
        handler(result, self, self, static_cast<int>(args.size()), args.data());
    }
    // The frame drawn, from the first u of the quad (frames are 16 apart on a 48-wide page).
    int DrawnFrame() {
        const std::vector<Vertex24> v = Drawn();
        g_GLRecorder.Clear();
        return v.empty() ? -1 : static_cast<int>(std::lround(v[0].u * 3));
    }

    int32_t m_texture = -1;
    int32_t m_other = -1;
    ZZTPageEntry m_entries[3];
    CRoom* m_savedRoom = nullptr;
};

}  // namespace

TEST_F(DrawBuiltinsTest, NegativeSubimageIsTheInstancesImageOrCountsBackFromTheLast) {
    Call(F_DrawSprite, {SpriteRef(0), Real(-1), Real(100), Real(100)});
    EXPECT_EQ(DrawnFrame(), 2);
    g_ObjectHash.Insert(new CObjectVQ(0));
    auto* inst = new CInstance(10, 20, 100001, 0, true);
    inst->i_imageindex = 1;
    Call(F_DrawSprite, {SpriteRef(0), Real(-1), Real(100), Real(100)}, inst);
    EXPECT_EQ(DrawnFrame(), 1);
    Call(F_DrawSpriteExt, {SpriteRef(0), Real(-1), Real(100), Real(100), Real(1), Real(1), Real(0), Real(0xFFFFFF),
                           Real(1)},
         inst);
    EXPECT_EQ(DrawnFrame(), 1);
    // draw_self: image index plus the frames wrapped, and the wrap cleared.
    inst->i_imageindexPending = 3;
    inst->i_spriteindex = 0;
    Call(F_DrawSelf, {}, inst);
    EXPECT_EQ(DrawnFrame(), 1);
    EXPECT_EQ(inst->i_imageindexPending, 0);
    // The default draw of an instance.
    inst->i_imageindex = 2;
    Instance_DrawSprite(inst);
    EXPECT_EQ(DrawnFrame(), 2);
    inst->i_spriteindex = 7;
    Instance_DrawSprite(inst);
    EXPECT_EQ(DrawnFrame(), -1);
    delete inst;
    g_ObjectHash.Clear();
}

TEST_F(DrawBuiltinsTest, EachBuiltinRefusesTheKindsItCannotDraw) {
    struct Case {
        const char* name;
        std::function<void()> call;
        int32_t kind;
        const char* message;
    };
    const std::vector<RValue> pos = {SpriteRef(0), Real(0), Real(0), Real(0), Real(1), Real(0), Real(1),
                                     Real(1),      Real(0), Real(1), Real(1)};
    const std::vector<RValue> part = {SpriteRef(0), Real(0), Real(0), Real(0), Real(4), Real(4), Real(0), Real(0)};
    std::vector<RValue> general(16, Real(1));
    general[0] = SpriteRef(0);
    const std::vector<RValue> stretched = {SpriteRef(0), Real(0), Real(0), Real(0), Real(8), Real(8),
                                           Real(0xFFFFFF), Real(1)};
    const Case cases[] = {
        {"pos", [&] { Call(F_DrawSpritePos, pos); }, eSpriteKind_Vector,
         "draw_sprite_pos: not supported for vector sprites"},
        {"pos", [&] { Call(F_DrawSpritePos, pos); }, eSpriteKind_Skeleton,
         "draw_sprite_pos: not supported for skeleton based sprites"},
        {"part", [&] { Call(F_DrawSpritePart, part); }, eSpriteKind_SWF,
         "draw_sprite_part: not supported for vector sprites"},
        {"general", [&] { Call(F_DrawSpriteGeneral, general); }, eSpriteKind_Skeleton,
         "draw_sprite_general: not supported for skeleton based sprites"},
        {"stretched_ext", [&] { Call(F_DrawSpriteStretchedExt, stretched); }, eSpriteKind_Skeleton,
         "draw_sprite_stretched_ext: not supported for skeleton based sprites"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sprite_Data(0)->SetKind(c.kind);
        LastSpriteError().clear();
        c.call();
        EXPECT_EQ(LastSpriteError(), c.message);
        EXPECT_TRUE(Drawn().empty());
    }
    Sprite_Data(0)->SetKind(eSpriteKind_Bitmap);
    LastSpriteError().clear();
    Call(F_DrawSprite, {SpriteRef(5), Real(0), Real(0), Real(0)});
    EXPECT_NE(LastSpriteError().find("invalid reference to (sprite)"), std::string::npos) << LastSpriteError();

    // draw_sprite's quick draw tests a reference's type and index in one
    // comparison: after two draws of sprite 0, which leave everything ready
    // for it, the references next to sprite 0 of the types on either side and
    // sprite indices past the count draw nothing and are reported.
    const int64_t refs[] = {MakeRef(REFID_SPRITE - 1, 0), MakeRef(REFID_SPRITE + 1, 0),
                            MakeRef(REFID_SPRITE - 1, -1), MakeRef(REFID_SPRITE, 1), MakeRef(REFID_SPRITE, -1)};
    for (const int64_t ref : refs) {
        SCOPED_TRACE(ref);
        RValue r = SpriteRef(0);
        r.v64 = ref;
        Graphics::Flush();
        g_GLRecorder.Clear();
        for (int pass = 0; pass < 2; ++pass) Call(F_DrawSprite, {SpriteRef(0), Real(0), Real(20), Real(20)});
        LastSpriteError().clear();
        Call(F_DrawSprite, {r, Real(0), Real(20), Real(20)});
        EXPECT_FALSE(LastSpriteError().empty());
        EXPECT_EQ(Drawn().size(), 12u);
    }
}

TEST_F(DrawBuiltinsTest, TiledDrawsWaitForTheFirstRoom) {
    Call(F_DrawSpriteTiled, {SpriteRef(99), Real(0), Real(0), Real(0)});
    EXPECT_TRUE(LastSpriteError().empty());
    EXPECT_TRUE(Drawn().empty());
    CRoom room;
    room.m_width = 32;
    room.m_height = 16;
    Run_Room = &room;
    g_roomExtents[0] = g_roomExtents[1] = 0;
    g_roomExtents[2] = 32;
    g_roomExtents[3] = 16;
    Call(F_DrawSpriteTiledExt, {SpriteRef(0), Real(1), Real(0), Real(0), Real(1), Real(1), Real(0xFFFFFF), Real(1)});
    const std::vector<Vertex24> v = Drawn();
    EXPECT_FALSE(v.empty());
    EXPECT_EQ(v.size() % 6, 0u);
    Run_Room = nullptr;
}

TEST_F(DrawBuiltinsTest, EveryBuiltinWritesItsQuads) {
    CRoom room;
    room.m_width = 64;
    room.m_height = 32;
    Run_Room = &room;
    g_roomExtents[0] = g_roomExtents[1] = 0;
    g_roomExtents[2] = 64;
    g_roomExtents[3] = 32;
    g_ObjectHash.Insert(new CObjectVQ(0));
    auto* inst = new CInstance(40, 30, 100001, 0, true);
    inst->i_spriteindex = 0;
    inst->i_imagescalex = 2;
    const RValue s = SpriteRef(0);
    struct Case {
        const char* name;
        PFUNC_BUILTIN handler;
        std::vector<RValue> args;
        size_t vertices;
        float x0, y0;  // the first vertex
    };
    const RValue white = Real(0xFFFFFF);
    const Case cases[] = {
        {"draw_self", F_DrawSelf, {}, 6, 40, 30},
        {"draw_sprite", F_DrawSprite, {s, Real(0), Real(10), Real(20)}, 6, 10, 20},
        {"draw_sprite_ext", F_DrawSpriteExt, {s, Real(0), Real(10), Real(20), Real(-1), Real(1), Real(0), white, Real(1)},
         6, 10, 20},
        {"draw_sprite_pos", F_DrawSpritePos,
         {s, Real(0), Real(1), Real(2), Real(30), Real(4), Real(28), Real(25), Real(3), Real(27), Real(1)}, 6, 1, 2},
        {"draw_sprite_stretched", F_DrawSpriteStretched, {s, Real(0), Real(5), Real(6), Real(32), Real(8)}, 6, 5, 6},
        {"draw_sprite_stretched_ext", F_DrawSpriteStretchedExt,
         {s, Real(0), Real(5), Real(6), Real(32), Real(8), white, Real(1)}, 6, 5, 6},
        {"draw_sprite_part", F_DrawSpritePart, {s, Real(0), Real(4), Real(4), Real(8), Real(8), Real(7), Real(9)}, 6, 7, 9},
        {"draw_sprite_part_ext", F_DrawSpritePartExt,
         {s, Real(0), Real(4), Real(4), Real(8), Real(8), Real(7), Real(9), Real(2), Real(2), white, Real(1)}, 6, 7, 9},
        {"draw_sprite_general", F_DrawSpriteGeneral,
         {s, Real(0), Real(0), Real(0), Real(16), Real(16), Real(3), Real(4), Real(1), Real(1), Real(0), white, white,
          white, white, Real(1)},
         6, 3, 4},
        // Tiles of 16 x 16 from x 5 - 16 over the 64 x 32 view: 6 columns, 4 rows.
        {"draw_sprite_tiled", F_DrawSpriteTiled, {s, Real(0), Real(5), Real(5)}, 6 * 6 * 4, -11, -11},
        {"draw_sprite_tiled_ext", F_DrawSpriteTiledExt, {s, Real(0), Real(5), Real(5), Real(2), Real(2), white, Real(1)},
         6 * 4 * 3, -27, -27},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RValue> args = c.args;
        Call(c.handler, args, inst);
        const std::vector<Vertex24> v = Drawn();
        g_GLRecorder.Clear();
        EXPECT_TRUE(LastSpriteError().empty()) << LastSpriteError();
        ASSERT_EQ(v.size(), c.vertices);
        EXPECT_FLOAT_EQ(v[0].x, c.x0);
        EXPECT_FLOAT_EQ(v[0].y, c.y0);
    }
    delete inst;
    g_ObjectHash.Clear();
    Run_Room = nullptr;
}

TEST_F(DrawBuiltinsTest, DrawSpriteDrawsWhatTheSpritesOwnSimpleDrawDraws) {
    // draw_sprite draws bitmap frames on pages itself and hands every other
    // case to the sprite: both must give the same vertices and reports.
    CSprite* s = Sprite_Data(0);
    s->m_xOrigin = 3;
    s->m_yOrigin = 5;
    s->ComputeCullRadius();
    struct Case {
        const char* what;
        float frame, x, y;
        bool profiling, cullingOff, drawn;
    };
    const Case cases[] = {
        {"plain", 1, 100.3f, 50.7f, false, false, true},
        {"frame past the count", 4.5f, 12, 13, false, false, true},
        {"frame counted back", -1, 12, 13, false, false, true},
        {"outside the view", 0, -100, 50, false, false, false},
        {"just touching the view", 0, -static_cast<float>(s->m_cullRadius) + 1, 50, false, false, true},
        {"outside with culling off", 0, -100, 50, false, true, true},
        {"while profiling", 2, 10, 10, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VM_Set_Profiling(c.profiling);
        GR_Set_IgnoreSpriteCull(c.cullingOff);
        Call(F_DrawSprite, {SpriteRef(0), Real(c.frame), Real(c.x), Real(c.y)});
        const std::vector<Vertex24> fromBuiltin = Drawn();
        g_GLRecorder.Clear();
        s->DrawSimple(c.frame, c.x, c.y);
        const std::vector<Vertex24> fromSprite = Drawn();
        g_GLRecorder.Clear();
        VM_Set_Profiling(false);
        GR_Set_IgnoreSpriteCull(false);
        EXPECT_EQ(fromBuiltin.size(), c.drawn ? 6u : 0u);
        ASSERT_EQ(fromBuiltin.size(), fromSprite.size());
        if (!fromBuiltin.empty()) {
            EXPECT_EQ(std::memcmp(fromBuiltin.data(), fromSprite.data(), fromBuiltin.size() * sizeof(Vertex24)), 0);
        }
    }

    // A draw that follows another into the open batch, where draw_sprite takes
    // its quick form when everything it needs is ready: after each change it
    // still draws exactly what the sprite's own draw draws after the same change.
    // The changes to entries and frame tables are announced as every writer of
    // them in the program announces them; the origin is read as it is.
    struct Follow {
        const char* what;
        std::function<void()> change, undo;
        float frame, x, y;
        size_t vertices;  // both quads, or the first alone
    };
    const int16_t crop = m_entries[1].cropWidth;
    float savedMatrix[16];
    Graphics::GetMatrix(eMatrix_View, savedMatrix);
    const uint32_t blend = g_States.GetRenderState(eRS_DestBlend);
    const Follow follows[] = {
        {"nothing changed", [] {}, [] {}, 1, 30.25f, 40.5f, 12},
        {"frame with a fraction", [] {}, [] {}, 2.999f, 30, 40, 12},
        {"frame at the count", [] {}, [] {}, 3, 30, 40, 12},
        {"frame of 2^31 and more", [] {}, [] {}, 3e9f, 30, 40, 12},
        {"negative frame", [] {}, [] {}, -0.5f, 30, 40, 12},
        {"outside the view", [] {}, [] {}, 1, 30, -500, 6},
        {"draw alpha changed", [] { GR_Set_Draw_Alpha(0.5f); }, [] { GR_Set_Draw_Alpha(1.0f); }, 1, 30, 40, 12},
        {"corners marked", [] { GR_Set_MarkVerts(true); }, [] { GR_Set_MarkVerts(false); }, 1, 30, 40, 12},
        {"depth changed", [] { GR_Set_Depth(7.0f); }, [] { GR_Set_Depth(0.0f); }, 1, 30, 40, 12},
        {"view moved", [] {
             zzMatrix m = zzMatrix::Identity();
             m.m[13] = -1000;  // the view slides down past the sprite
             Graphics::SetMatrix(eMatrix_View, m.m);
         },
         [&] { Graphics::SetMatrix(eMatrix_View, savedMatrix); }, 1, 30, 40, 6},
        {"cropped to nothing", [&] { m_entries[1].cropWidth = 0, GR_Page_Draw_Changed(); },
         [&] { m_entries[1].cropWidth = crop, GR_Page_Draw_Changed(); }, 1, 30, 40, 12},
        {"another page", [&] { m_entries[1].texture = static_cast<int16_t>(m_other), GR_Page_Draw_Changed(); },
         [&] { m_entries[1].texture = static_cast<int16_t>(m_texture), GR_Page_Draw_Changed(); }, 1, 30, 40, 12},
        {"entry moved on its page", [&] { m_entries[1].x = 32, m_entries[1].xOffset = 3, GR_Page_Draw_Changed(); },
         [&] { m_entries[1].x = 16, m_entries[1].xOffset = 0, GR_Page_Draw_Changed(); }, 1, 30, 40, 12},
        {"origin moved", [&] { s->m_xOrigin = -6; }, [&] { s->m_xOrigin = 3; }, 1, 30.5f, 40, 12},
        // The origin and the cull radius are read together: a draw 45 above the
        // view is kept by the radius of an origin 40 below the image alone.
        {"origin and cull radius moved", [&] { s->m_yOrigin = -40, s->ComputeCullRadius(); },
         [&] { s->m_yOrigin = 5, s->ComputeCullRadius(); }, 1, 30, -45, 12},
        {"cull radius moved", [&] { s->m_cullRadius = 1; }, [&] { s->ComputeCullRadius(); }, 1, 30, -3, 6},
        {"culling off", [] { GR_Set_IgnoreSpriteCull(true); }, [] { GR_Set_IgnoreSpriteCull(false); }, 1, 30, -500, 12},
        // A pending render state or shader ends the batch: the second quad is
        // drawn by a call of its own.
        {"blend changed", [&] { g_States.SetRenderState(eRS_DestBlend, blend + 1); },
         [&] { g_States.SetRenderState(eRS_DestBlend, blend); }, 1, 30, 40, 12},
        {"shader chosen", [] { Shader_SetM(0); }, [] { Shader_SetM(-1); }, 1, 30, 40, 12},
    };
    m_other = WhiteTexture(48, 16);
    // Room for many quads, so that no batch ends for want of room and the
    // batches counted are the ones the changes end.
    Graphics::AllocVerts(ePrimType_TriangleList, nullptr, 24, 1024);
    Graphics::FreeVerts(1024);
    Graphics::Flush();
    for (const Follow& f : follows) {
        SCOPED_TRACE(f.what);
        Graphics::Flush();
        g_GLRecorder.Clear();
        Call(F_DrawSprite, {SpriteRef(0), Real(0), Real(10), Real(10)});
        f.change();
        Call(F_DrawSprite, {SpriteRef(0), Real(f.frame), Real(f.x), Real(f.y)});
        const std::vector<Vertex24> fromBuiltin = Drawn();
        const size_t builtinBatches = g_GLRecorder.Calls("DrawArrays").size();
        f.undo();
        Graphics::Flush();
        g_GLRecorder.Clear();
        s->DrawSimple(0, 10, 10);
        f.change();
        s->DrawSimple(f.frame, f.x, f.y);
        const std::vector<Vertex24> fromSprite = Drawn();
        EXPECT_EQ(builtinBatches, g_GLRecorder.Calls("DrawArrays").size());
        f.undo();
        Graphics::Flush();
        g_GLRecorder.Clear();
        ASSERT_EQ(fromBuiltin.size(), f.vertices);
        ASSERT_EQ(fromSprite.size(), f.vertices);
        EXPECT_EQ(std::memcmp(fromBuiltin.data(), fromSprite.data(), f.vertices * sizeof(Vertex24)), 0);
        EXPECT_TRUE(LastSpriteError().empty()) << LastSpriteError();
    }

    // A frame without its page is reported and not drawn; so is a page whose
    // texture is gone.
    ConsoleCaptureScope capture;
    s->m_ppTPE[1] = nullptr;
    GR_Page_Draw_Changed();
    Call(F_DrawSprite, {SpriteRef(0), Real(1), Real(20), Real(20)});
    EXPECT_TRUE(ConsoleCapture::Has("Error: Texture page for spr_three is not loaded"));
    s->m_ppTPE[1] = &m_entries[1];
    m_entries[2].texture = static_cast<int16_t>(tex_numb + 3);
    GR_Page_Draw_Changed();
    Call(F_DrawSprite, {SpriteRef(0), Real(2), Real(20), Real(20)});
    EXPECT_TRUE(ConsoleCapture::Has("Error attempting to draw sprite (7) spr_three"));
    EXPECT_TRUE(Drawn().empty());
    EXPECT_TRUE(LastSpriteError().empty()) << LastSpriteError();
}

TEST_F(DrawBuiltinsTest, APlainInstanceDrawsTheSameQuadIntoAnOpenBatchAsAfterAFlush) {
    // Into an open batch the default draw of a plain image takes the quick
    // draw; after a flush it takes the full one: the quads must be the same.
    g_ObjectHash.Insert(new CObjectVQ(0));
    auto* inst = new CInstance(10.5, 20.25, 100001, 0, true);
    inst->i_spriteindex = 0;
    inst->m_Instflags |= INSTANCE_FLAG_PLAIN_IMAGE;
    Sprite_Data(0)->m_xOrigin = 2;
    Sprite_Data(0)->m_yOrigin = 7;
    const float images[] = {0, 1.75f, 2.999f, 3.5f, -0.5f};
    for (float image : images) {
        SCOPED_TRACE(image);
        inst->i_imageindex = image;
        std::vector<Vertex24> quads[2];
        for (int flushed = 0; flushed < 2; ++flushed) {
            Call(F_DrawSprite, {SpriteRef(0), Real(0), Real(5), Real(5)});
            if (flushed != 0) Graphics::Flush();
            Instance_DrawSprite(inst);
            quads[flushed] = Drawn();
            g_GLRecorder.Clear();
        }
        ASSERT_EQ(quads[0].size(), 12u);
        ASSERT_EQ(quads[1].size(), 12u);
        EXPECT_EQ(std::memcmp(quads[0].data(), quads[1].data(), 12 * sizeof(Vertex24)), 0);
    }
    delete inst;
    g_ObjectHash.Clear();
}

TEST_F(DrawBuiltinsTest, ResolvedFramesGoOutOfDateWhenTheirTextureIsFreedOrReplaced) {
    // draw_sprite keeps each frame's page resolved; freeing the texture puts
    // every such record out of date, so the freed texture is never drawn from,
    // and a texture made again in the same slot is drawn with its own size.
    CSprite* s = Sprite_Data(0);
    for (int pass = 0; pass < 2; ++pass) Call(F_DrawSprite, {SpriteRef(0), Real(1), Real(10), Real(10)});
    ASSERT_EQ(Drawn().size(), 12u);
    g_GLRecorder.Clear();
    ASSERT_NE(s->m_quickFrames, nullptr);
    EXPECT_EQ(s->m_quickFrames[1].serial, g_PageDrawSerial);

    GR_Texture_Free(m_texture);
    EXPECT_NE(s->m_quickFrames[1].serial, g_PageDrawSerial);
    EXPECT_FALSE(Sprite_PrepareQuickFrame(s, 1));
    {
        ConsoleCaptureScope capture;
        Call(F_DrawSprite, {SpriteRef(0), Real(1), Real(10), Real(10)});
        Graphics::Flush();
        EXPECT_TRUE(Drawn().empty());
        EXPECT_TRUE(ConsoleCapture::Has("Error attempting to draw sprite (7) spr_three"));
    }

    // The slot is taken again by a page twice as wide: frame 1 now lies in its
    // first third, u from 16/96 to 32/96.
    ASSERT_EQ(WhiteTexture(96, 16), m_texture);
    for (int pass = 0; pass < 2; ++pass) Call(F_DrawSprite, {SpriteRef(0), Real(1), Real(10), Real(10)});
    const std::vector<Vertex24> v = Drawn();
    ASSERT_EQ(v.size(), 12u);
    for (int quad = 0; quad < 2; ++quad) {
        EXPECT_FLOAT_EQ(v[quad * 6].u, 16.0f / 96.0f);
        EXPECT_FLOAT_EQ(v[quad * 6 + 1].u, 32.0f / 96.0f);
    }
    EXPECT_TRUE(LastSpriteError().empty()) << LastSpriteError();
}

TEST_F(DrawBuiltinsTest, ResolvedFramesGoOutOfDateWhenTheFrameCountKindOrNineSliceChanges) {
    // The quick draw takes a current record as proof that the sprite is still
    // a bitmap drawn whole with that frame in range: each change below must
    // put frame 2's record out of date, so that the draw does what the sprite
    // now asks for.
    CSprite* s = Sprite_Data(0);
    auto drawFrame2 = [&] {
        g_GLRecorder.Clear();
        for (int pass = 0; pass < 2; ++pass) Call(F_DrawSprite, {SpriteRef(0), Real(2), Real(10), Real(10)});
        Graphics::Flush();
    };
    struct Case {
        const char* what;
        std::function<void()> change, undo;
        int frame;  // the frame both draws show, -1 for none
        size_t vertices;
    };
    auto* slices = new CNineSliceData();
    slices->m_left = slices->m_top = slices->m_right = slices->m_bottom = 4;
    slices->SetEnabled(true);
    const Case cases[] = {
        {"two frames: frame 2 wraps to 0", [&] { s->SetFrameCount(2); }, [&] { s->SetFrameCount(3); }, 0, 12},
        {"a skeleton", [&] { s->SetKind(eSpriteKind_Skeleton); }, [&] { s->SetKind(eSpriteKind_Bitmap); }, -1, 0},
        {"nine-slice on", [&] { s->Set_NineSliceData(slices); }, [&] { s->Set_NineSliceData(nullptr); }, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        drawFrame2();
        ASSERT_EQ(DrawnFrame(), 2);
        ASSERT_EQ(s->m_quickFrames[2].serial, g_PageDrawSerial);
        c.change();
        EXPECT_NE(s->m_quickFrames[2].serial, g_PageDrawSerial);
        ConsoleCaptureScope capture;
        drawFrame2();
        const std::vector<Vertex24> v = Drawn();
        if (c.frame >= 0) {
            ASSERT_EQ(v.size(), c.vertices);
            EXPECT_EQ(DrawnFrame(), c.frame);
        } else {
            // Not the bitmap frame's two quads: a skeleton without its data
            // draws nothing, nine-slice draws its slices.
            EXPECT_NE(v.size(), 12u);
        }
        c.undo();
    }
    // Turning attached settings on is a change too: the record made while
    // they were off goes out of date.
    slices->SetEnabled(false);
    s->Set_NineSliceData(slices);
    drawFrame2();
    ASSERT_EQ(DrawnFrame(), 2);
    slices->SetEnabled(true);
    drawFrame2();
    EXPECT_NE(Drawn().size(), 12u);
    s->Set_NineSliceData(nullptr);
}

TEST_F(DrawBuiltinsTest, DrawSpriteExtWritesWhatItsPageEntryDraws) {
    // draw_sprite_ext draws a frame from its resolved record: the bytes must be
    // those the entry's own frame draw writes, turned or not, mirrored, tinted,
    // and after the entry is rewritten.
    CSprite* s = Sprite_Data(0);
    s->m_xOrigin = 5;
    s->m_yOrigin = 3;
    s->ComputeCullRadius();
    struct Case {
        const char* what;
        float frame, x, y, xs, ys, angle, alpha;
        uint32_t colour;
        bool rewrite;  // the entry trimmed and moved first
    };
    const Case cases[] = {
        {"upright", 1, 30.3f, 20.6f, 1, 1, 0, 1, 0xFFFFFF, false},
        {"scaled and mirrored", 2, 40, 20, -1.5f, 2.25f, 0, 1, 0xFFFFFF, false},
        {"turned", 0, 40, 30, 1, 1, 33.3f, 1, 0xFFFFFF, false},
        {"turned, scaled, tinted", 1, 41.7f, 29.1f, 0.5f, -3, 271, 0.4f, 0x30A0F0, false},
        {"entry rewritten", 1, 30, 20, 2, 2, 15, 1, 0xFFFFFF, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Twice, so that the second draw reads the record the first one made.
        for (int pass = 0; pass < 2; ++pass) {
            Call(F_DrawSpriteExt, {SpriteRef(0), Real(c.frame), Real(c.x), Real(c.y), Real(c.xs), Real(c.ys),
                                   Real(c.angle), Real(c.colour), Real(c.alpha)});
            if (pass == 0 && c.rewrite) {
                m_entries[1] = ZZTPageEntry{18, 2, 12, 11, 2, 2, 12, 11, 16, 16, static_cast<int16_t>(m_texture)};
                GR_Page_Draw_Changed();
            }
        }
        const std::vector<Vertex24> fromBuiltin = Drawn();
        g_GLRecorder.Clear();
        ZZTPageEntry* e = s->m_ppTPE[static_cast<int>(c.frame)];
        const float rad = c.angle * (3.1415927f / 180.0f);
        for (int pass = 0; pass < 2; ++pass)
            ASSERT_TRUE(GR_Texture_Draw(e, 5, 3, c.x, c.y, c.xs, c.ys, rad, c.colour, c.alpha));
        const std::vector<Vertex24> fromEntry = Drawn();
        g_GLRecorder.Clear();
        ASSERT_EQ(fromBuiltin.size(), 12u);
        ASSERT_EQ(fromEntry.size(), 12u);
        // The second quad of each: after a rewrite the first one is the old entry's.
        EXPECT_EQ(std::memcmp(&fromBuiltin[6], &fromEntry[6], 6 * sizeof(Vertex24)), 0);
        if (!c.rewrite) {
            EXPECT_EQ(std::memcmp(fromBuiltin.data(), fromEntry.data(), 6 * sizeof(Vertex24)), 0);
        }
        EXPECT_TRUE(LastSpriteError().empty()) << LastSpriteError();
    }
}

namespace {

// The corner colours a draw of this colour and alpha writes, made here from
// their definition: the alpha byte over the colour, and with the corner marks
// the lowest bits of red and blue numbering the corner.
std::array<uint32_t, 4> CornerColours(uint32_t colour, float alpha, bool marked) {
    const auto a = static_cast<uint32_t>(std::clamp(static_cast<int>(alpha * 255.0f), 0, 255));
    std::array<uint32_t, 4> out{};
    for (uint32_t corner = 0; corner < 4; ++corner) {
        uint32_t c = (colour & 0xFFFFFFu) | (a << 24);
        if (marked) c = (c & ~0x010001u) | ((corner & 1) != 0 ? 1u : 0u) | ((corner & 2) != 0 ? 0x10000u : 0u);
        out[corner] = c;
    }
    return out;
}

// Whether the quad at v has these corner colours (its six vertices are the
// corners 0 1 2 2 3 0).
void ExpectCorners(const Vertex24* v, const std::array<uint32_t, 4>& c) {
    const int corner[6] = {0, 1, 2, 2, 3, 0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(v[i].colour, c[static_cast<size_t>(corner[i])]) << "vertex " << i;
}

}  // namespace

TEST_F(DrawBuiltinsTest, FrameDrawsIntoAnOpenBatchWriteWhatTheirPageEntriesDraw) {
    // draw_sprite_ext and the default draw of an instance write a resolved
    // frame with no call when its colours and turn are already made. A run of
    // draws into one open batch, each changing the colour, alpha, corner marks,
    // angle or frame from the one before, must write what the entries' own
    // draws write, in the colours of each draw.
    CSprite* s = Sprite_Data(0);
    s->m_xOrigin = 5;
    s->m_yOrigin = 3;
    s->ComputeCullRadius();
    Graphics::AllocVerts(ePrimType_TriangleList, nullptr, 24, 1024);
    Graphics::FreeVerts(1024);
    for (float frame : {0.0f, 1.0f, 2.0f}) ASSERT_TRUE(Sprite_PrepareQuickFrame(s, frame));
    Graphics::Flush();
    g_GLRecorder.Clear();

    // Colour caches as at the start of a run: nothing made yet is ever used.
    Graphics::g_WhiteColours = Graphics::WhiteColourCache{};
    Graphics::g_TintColours = Graphics::TintColourCache{};
    g_QuickDrawStale = true;
    for (int pass = 0; pass < 2; ++pass) Call(F_DrawSprite, {SpriteRef(0), Real(1), Real(20), Real(20)});
    Graphics::g_TintColours = Graphics::TintColourCache{};
    for (int pass = 0; pass < 2; ++pass)
        Call(F_DrawSpriteExt, {SpriteRef(0), Real(1), Real(20), Real(20), Real(1), Real(1), Real(0),
                               Real(0x102030), Real(0.5)});
    {
        const std::vector<Vertex24> v = Drawn();
        g_GLRecorder.Clear();
        ASSERT_EQ(v.size(), 24u);
        for (int quad = 0; quad < 2; ++quad) ExpectCorners(&v[6 * quad], CornerColours(0xFFFFFF, 1, false));
        for (int quad = 2; quad < 4; ++quad) ExpectCorners(&v[6 * quad], CornerColours(0x102030, 0.5f, false));
    }

    struct Draw {
        const char* what;
        float frame, x, y, xs, ys, angle, alpha;
        uint32_t colour;
        bool marked;
    };
    const Draw draws[] = {
        {"white", 1, 30, 20, 1, 1, 0, 1, 0xFFFFFF, false},
        {"tinted and turned", 0, 40, 30, 1.5f, 1.5f, 30, 0.5f, 0x30A0F0, false},
        {"the same again", 0, 41.5f, 31, 1.5f, 1.5f, 30, 0.5f, 0x30A0F0, false},
        {"another tint", 0, 42, 32, 1.5f, 1.5f, 30, 0.5f, 0x0A0B0C, false},
        {"another alpha, mirrored", 2, 43, 33, -1, 2, 30, 0.25f, 0x0A0B0C, false},
        {"another angle", 2, 44, 34, -1, 2, 31, 0.25f, 0x0A0B0C, false},
        {"corners marked", 2, 45, 35, 1, 1, 31, 0.25f, 0x0A0B0C, true},
        {"white, marked", 1, 46, 36, 1, 1, 31, 0.25f, 0xFFFFFF, true},
        {"white, unmarked", 1, 46, 36, 1, 1, 31, 0.25f, 0xFFFFFF, false},
        {"upright again", 1, 47, 37, 1, 1, -0.0f, 0.25f, 0xFFFFFF, false},
        {"a turn too small to make", 2.5f, 48, 38, 1, 1, 0.0001f, 1, 0xFFFFFF, false},
        {"a frame past the count", 4.25f, 49, 39, 1, 1, 31, 1, 0xFFFFFF, false},
    };
    const size_t n = std::size(draws);
    for (const Draw& d : draws) {
        GR_Set_MarkVerts(d.marked);
        Call(F_DrawSpriteExt, {SpriteRef(0), Real(d.frame), Real(d.x), Real(d.y), Real(d.xs), Real(d.ys),
                               Real(d.angle), Real(d.colour), Real(d.alpha)});
    }
    GR_Set_MarkVerts(false);
    const size_t batches = g_GLRecorder.Calls("DrawArrays").size();
    const std::vector<Vertex24> fromBuiltin = Drawn();
    g_GLRecorder.Clear();
    EXPECT_EQ(batches, 0u);  // all in the open batch
    for (const Draw& d : draws) {
        GR_Set_MarkVerts(d.marked);
        const int frame = static_cast<int>(d.frame) % 3;
        ASSERT_TRUE(GR_Texture_Draw(s->m_ppTPE[frame], 5, 3, d.x, d.y, d.xs, d.ys, d.angle * (3.1415927f / 180.0f),
                                    d.colour, d.alpha));
    }
    GR_Set_MarkVerts(false);
    const std::vector<Vertex24> fromEntry = Drawn();
    g_GLRecorder.Clear();
    ASSERT_EQ(fromBuiltin.size(), 6 * n);
    ASSERT_EQ(fromEntry.size(), 6 * n);
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(draws[i].what);
        EXPECT_EQ(std::memcmp(&fromBuiltin[6 * i], &fromEntry[6 * i], 6 * sizeof(Vertex24)), 0);
        ExpectCorners(&fromBuiltin[6 * i], CornerColours(draws[i].colour, draws[i].alpha, draws[i].marked));
    }

    // Nine-slice settings switched on after the frames were resolved: the
    // frame is drawn in slices, not as one quad.
    auto* slices = new CNineSliceData();
    slices->m_left = slices->m_top = slices->m_right = slices->m_bottom = 4;
    slices->SetEnabled(true);
    for (int pass = 0; pass < 2; ++pass) {
        Call(F_DrawSpriteExt, {SpriteRef(0), Real(1), Real(30), Real(20), Real(2), Real(2), Real(0), Real(0xFFFFFF),
                               Real(1)});
        if (pass == 0) s->Set_NineSliceData(slices);
    }
    EXPECT_GT(Drawn().size(), 12u);
    g_GLRecorder.Clear();
    s->Set_NineSliceData(nullptr);

    // The default draw of a scaled, turned, tinted instance: into an open batch
    // it takes the quick draw, after a flush the full one; the quads must be the same.
    g_ObjectHash.Insert(new CObjectVQ(0));
    auto* inst = new CInstance(10.5, 20.25, 100001, 0, true);
    inst->i_spriteindex = 0;
    inst->m_Instflags &= ~INSTANCE_FLAG_PLAIN_IMAGE;
    inst->i_imagescalex = 2;
    inst->i_imagescaley = -0.5f;
    inst->i_imageangle = 75;
    inst->i_imageblend = 0x4080C0;
    inst->i_imagealpha = 0.75f;
    for (float image : {0.0f, 1.75f, 3.5f, -0.5f}) {
        SCOPED_TRACE(image);
        inst->i_imageindex = image;
        std::vector<Vertex24> quads[2];
        for (int flushed = 0; flushed < 2; ++flushed) {
            Instance_DrawSprite(inst);
            if (flushed != 0) Graphics::Flush();
            Instance_DrawSprite(inst);
            quads[flushed] = Drawn();
            g_GLRecorder.Clear();
        }
        ASSERT_EQ(quads[0].size(), 12u);
        ASSERT_EQ(quads[1].size(), 12u);
        EXPECT_EQ(std::memcmp(quads[0].data(), quads[1].data(), 12 * sizeof(Vertex24)), 0);
        ExpectCorners(&quads[0][6], CornerColours(0x4080C0, 0.75f, false));
    }
    delete inst;
    g_ObjectHash.Clear();
    EXPECT_TRUE(LastSpriteError().empty()) << LastSpriteError();
}

TEST_F(DrawBuiltinsTest, DrawSpriteTakesTheWhiteColoursTheFullDrawTakes) {
    // The white colours are kept for one alpha at a time and serve the alphas
    // near it. draw_sprite writes those the full draw would write, also when the
    // kept ones were made for another alpha between two of its draws.
    Graphics::AllocVerts(ePrimType_TriangleList, nullptr, 24, 1024);
    Graphics::FreeVerts(1024);
    Graphics::Flush();
    g_GLRecorder.Clear();
    auto whiteExt = [&](float alpha) {
        Call(F_DrawSpriteExt, {SpriteRef(0), Real(0), Real(10), Real(10), Real(1), Real(1), Real(0),
                               Real(0xFFFFFF), Real(alpha)});
    };
    GR_Set_Draw_Alpha(0.50199f);  // 128 in the alpha byte when made for itself
    whiteExt(0.5019f);            // 127, and near enough to serve the draw alpha
    Call(F_DrawSprite, {SpriteRef(0), Real(1), Real(20), Real(20)});
    whiteExt(0.9f);
    Call(F_DrawSprite, {SpriteRef(0), Real(1), Real(20), Real(20)});
    GR_Set_Draw_Alpha(1.0f);
    const std::vector<Vertex24> v = Drawn();
    ASSERT_EQ(v.size(), 24u);
    ExpectCorners(&v[6], CornerColours(0xFFFFFF, 0.5019f, false));
    ExpectCorners(&v[18], CornerColours(0xFFFFFF, 0.50199f, false));
}

TEST_F(DrawBuiltinsTest, DrawSpriteIsCountedByTheProfilerWhileItRuns) {
    // Only the full draw opens the profiler's span: once the profiler runs, no
    // draw may take the quick form made before it started.
    static int opened = 0;
    opened = 0;
    const VMDebugHooks saved = g_VMDebugHooks;
    g_VMDebugHooks.profilePush = [](int, int) { ++opened; };
    g_VMDebugHooks.profilePop = [] {};
    Graphics::AllocVerts(ePrimType_TriangleList, nullptr, 24, 1024);
    Graphics::FreeVerts(1024);
    for (int pass = 0; pass < 2; ++pass) Call(F_DrawSprite, {SpriteRef(0), Real(1), Real(20), Real(20)});
    EXPECT_EQ(opened, 0);
    VM_Set_Profiling(true);
    for (int pass = 0; pass < 2; ++pass) Call(F_DrawSprite, {SpriteRef(0), Real(1), Real(20), Real(20)});
    EXPECT_EQ(opened, 2);
    VM_Set_Profiling(false);
    for (int pass = 0; pass < 2; ++pass) Call(F_DrawSprite, {SpriteRef(0), Real(1), Real(20), Real(20)});
    EXPECT_EQ(opened, 2);
    g_VMDebugHooks = saved;
    EXPECT_EQ(Drawn().size(), 36u);
}
