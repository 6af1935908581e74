// The animated GIF built-ins from a script's side: opening with and without a
// background colour, frames from surface references, and the GIF handed over
// as a buffer or written as a file of the save area.
#include "texture/surface_fixture.h"

#include "core/builtin_call.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "io/buffer_table.h"
#include "io/file_dirs.h"
#include "texture/gif_builtins.h"
#include "texture/gif_writer.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

RValue Num(double v) {
    RValue r{};
    r.val = v;
    r.kind = VALUE_REAL;
    return r;
}
RValue Text(const std::string& text) {
    RValue r{};
    ZZCreateString(&r, text.c_str());
    return r;
}
RValue SurfaceRef(int32_t id) {
    RValue r{};
    r.v64 = MakeRef(REFID_SURFACE, id);
    r.kind = VALUE_REF;
    return r;
}

class GifBuiltinsTest : public SurfacePixelTest {
protected:
    void TearDown() override {
        Gif_FreeAll();
        FreeAllBuffers();
        SurfacePixelTest::TearDown();
    }
    static double Call(PFUNC_BUILTIN f, std::vector<RValue> args) { return CallReal(f, std::move(args)); }
};

}  // namespace

TEST_F(GifBuiltinsTest, OpenNeedsItsSizeAndTakesABackgroundColour) {
    CaughtError().clear();
    EXPECT_EQ(Call(F_GifOpen, {Num(64)}), -1);
    EXPECT_EQ(CaughtError(), "gif_open: must specify dimensions for gif");
    EXPECT_EQ(Call(F_GifOpen, {Num(64), Num(64)}), 0);
    EXPECT_EQ(Call(F_GifOpen, {Num(64), Num(64), Num(0x0000FF)}), 1);
    EXPECT_EQ(Gif_BackgroundIndex(0), 0);
    EXPECT_EQ(Gif_BackgroundIndex(1), 224);
}

TEST_F(GifBuiltinsTest, SaveBufferHandsTheEncodedGifOver) {
    const int32_t s = FilledSurface(24, 24, 0xFF00FF00u);
    const double gif = Call(F_GifOpen, {Num(24), Num(24)});
    // A bad handle or a surface that does not exist adds nothing.
    EXPECT_EQ(Call(F_GifAddSurface, {Num(gif + 1), SurfaceRef(s), Num(5)}), -1);
    EXPECT_EQ(Call(F_GifAddSurface, {Num(gif), SurfaceRef(s + 50), Num(5)}), -1);
    // 576 pixels, quantised (the default), and read from an offset without it.
    EXPECT_EQ(Call(F_GifAddSurface, {Num(gif), SurfaceRef(s), Num(5)}), 0);
    EXPECT_EQ(Call(F_GifAddSurface, {Num(gif), SurfaceRef(s), Num(5), Num(4), Num(4), Num(0)}), 0);
    const double buffer = Call(F_GifSaveBuffer, {Num(gif)});
    ASSERT_GE(buffer, 0);
    IBuffer* b = GetIBuffer(static_cast<int>(buffer));
    ASSERT_NE(b, nullptr);
    ASSERT_GT(b->m_UsedSize, 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b->m_pData), 6), "GIF89a");
    EXPECT_EQ(b->m_pData[b->m_UsedSize - 1], ';');  // the trailer
    // The handle is closed; the buffer is the script's.
    EXPECT_EQ(Call(F_GifSaveBuffer, {Num(gif)}), -1);
    EXPECT_EQ(Call(F_GifAddSurface, {Num(gif), SurfaceRef(s), Num(5)}), -1);
    EXPECT_NE(GetIBuffer(static_cast<int>(buffer)), nullptr);
}

TEST_F(GifBuiltinsTest, SaveWritesAFileAndFreesTheBuffer) {
    const int32_t s = FilledSurface(8, 8, 0xFFFFFFFFu);
    const double gif = Call(F_GifOpen, {Num(8), Num(8)});
    EXPECT_EQ(Call(F_GifAddSurface, {Num(gif), SurfaceRef(s), Num(2), Num(0), Num(0), Num(0)}), 0);
    MakeTempDir();
    const std::string path = std::string(File_TempDir()) + "gifs/anim.gif";
    RValue name = Text(path);
    EXPECT_EQ(Call(F_GifSave, {Num(gif), name}), 0);
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in.good()) << path;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.substr(0, 6), "GIF89a");
    int last = -1, total = 0;
    EXPECT_EQ(CountBuffers(last, total), 0);
    EXPECT_EQ(Call(F_GifSave, {Num(gif), name}), -1);
    FREE_RValue(&name);
    std::remove(path.c_str());
}
