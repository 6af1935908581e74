// The surface built-ins from a script's side.
#include "texture/surface_fixture.h"

#include "core/array.h"
#include "core/builtin_call.h"
#include "core/ref_string.h"
#include "core/ref_names.h"
#include "io/file_dirs.h"
#include "texture/app_surface.h"
#include "texture/surface_builtins.h"

#include <png.h>

#include <string>
#include <vector>

namespace {

// Numbers are passed to the built-ins as reals, including ids and formats, so Num(999) stands for
// a plain surface number rather than a typed reference.
RValue Num(double v) {
    RValue r{};
    r.val = v;
    r.kind = VALUE_REAL;
    return r;
}
RValue Undefined() {
    RValue r{};
    r.kind = VALUE_UNDEFINED;
    return r;
}
// The string value belongs to the caller, who releases it with FREE_RValue once the last call
// using it is done.
RValue Text(const std::string& text) {
    RValue r{};
    ZZCreateString(&r, text.c_str());
    return r;
}
// Clears the stored message first, so an empty result means this call raised nothing and not that
// an older error was left over. The handler's return value is freed unread; tests that need it use
// CallReal or CallBuiltin instead.
std::string CaughtOf(PFUNC_BUILTIN handler, std::vector<RValue> args = {}) {
    CaughtError().clear();
    RValue r = CallBuiltin(handler, std::move(args));
    FREE_RValue(&r);
    return CaughtError();
}
// A reference keeps its type in the high 32 bits of v64 and the id in the low 32. The cast to a
// signed type turns low bits of 0xFFFFFFFF into -1, which the creation test expects on failure.
int32_t IdOf(const RValue& ref) { return static_cast<int32_t>(ref.v64 & 0xFFFFFFFF); }

class SurfaceBuiltinsTest : public SurfacePixelTest {
protected:
    // A new surface through the built-in; its reference.
    RValue Create(double w, double h, int format = -1) {
        std::vector<RValue> args = {Num(w), Num(h)};
        // A negative format leaves the argument out altogether, so the built-in sees two arguments
        // and takes its default path instead of receiving -1.
        if (format >= 0) args.push_back(Num(format));
        return CallBuiltin(F_SurfaceCreate, args);
    }
};

}  // namespace

TEST_F(SurfaceBuiltinsTest, CreationChecksSizesAndFormats) {
    const RValue s = Create(4, 4);
    EXPECT_EQ(s.kind & KIND_MASK, static_cast<uint32_t>(VALUE_REF));
    EXPECT_EQ(static_cast<uint32_t>(s.v64 >> 32), static_cast<uint32_t>(REFID_SURFACE));
    // Taken after the one successful creation; the comparison after the loop shows that refused
    // requests use up no surface id.
    const int32_t next = g_currSurfID;
    struct Case {
        double w, h;
        int format;
        const char* message;
    };
    // 8193 gets a message of its own, while 2147483648, one more than an int32 can hold, is
    // reported like a size that is zero or less. The format message ends in a newline, which the
    // exact comparison includes.
    const Case cases[] = {
        {0, 10, -1, "Can't create a surface with either a width or height with a value less than or equal to zero"},
        {10, -3, -1, "Can't create a surface with either a width or height with a value less than or equal to zero"},
        {10, 10, 7, "Surface can't be created with format 7\n"},
        {8193, 10, -1, "Invalid surface dimensions"},
        {10, 2147483648.0, -1,
         "Can't create a surface with either a width or height with a value less than or equal to zero"},
    };
    for (const Case& c : cases) {
        CaughtError().clear();
        const RValue r = Create(c.w, c.h, c.format);
        EXPECT_EQ(CaughtError(), c.message) << c.w << "x" << c.h;
        EXPECT_EQ(IdOf(r), -1);
    }
    EXPECT_EQ(g_currSurfID, next);
    EXPECT_TRUE(CaughtOf(F_SurfaceCreateExt, {Num(1), Num(1), Num(1)}).find("not supported") != std::string::npos);
}

// Missing surfaces are answered in different ways: freeing undefined is silent, the width query
// returns -1, the depth query raises an error, and the texture query returns an int64 of -1, which
// is why v64 is compared and not val.
TEST_F(SurfaceBuiltinsTest, UndefinedNamesNoSurfaceQuietlyWhereTheBuiltinsSaySo) {
    EXPECT_EQ(CaughtOf(F_SurfaceFree, {Undefined()}), "");
    EXPECT_EQ(CallReal(F_SurfaceExists, {Undefined()}), 0.0);
    EXPECT_EQ(CallReal(F_SurfaceGetWidth, {Num(999)}), -1.0);
    EXPECT_EQ(CaughtOf(F_SurfaceHasDepth, {Num(999)}), "surface_has_depth() - surface does not exist!");
    const RValue tex = CallBuiltin(F_SurfaceGetTexture, {Num(999)});
    EXPECT_EQ(tex.kind & KIND_MASK, static_cast<uint32_t>(VALUE_INT64));
    EXPECT_EQ(tex.v64, -1);
}

TEST_F(SurfaceBuiltinsTest, FreeAndResizeRefuseSurfacesOnTheStack) {
    RValue s = Create(4, 4);
    EXPECT_EQ(CallReal(F_SurfaceSetTarget, {s}), 1.0);
    EXPECT_EQ(CaughtOf(F_SurfaceFree, {s}),
              "Surface in use via surface_set_target(). It can not be freed until it has been removed from the surface "
              "stack.");
    EXPECT_EQ(CallReal(F_SurfaceExists, {s}), 1.0);
    // The surface is still the target here, so the width must stay 4; the same kind of request
    // succeeds once the target has been reset.
    CallBuiltin(F_SurfaceResize, {s, Num(8), Num(8)});
    EXPECT_EQ(CallReal(F_SurfaceGetWidth, {s}), 4.0);
    EXPECT_EQ(CallReal(F_SurfaceResetTarget, {}), 1.0);
    EXPECT_EQ(CallReal(F_SurfaceResize, {s, Num(8), Num(6)}), 1.0);
    EXPECT_EQ(CallReal(F_SurfaceGetHeight, {s}), 6.0);
    EXPECT_EQ(CaughtOf(F_SurfaceResize, {s, Num(8193), Num(10)}), "Invalid surface dimensions");
    EXPECT_EQ(CaughtOf(F_SurfaceFree, {s}), "");
    EXPECT_EQ(CallReal(F_SurfaceExists, {s}), 0.0);
    // The script still holds the reference after the free, and using it must give an error rather
    // than reach a surface.
    EXPECT_EQ(CaughtOf(F_SurfaceResize, {s, Num(8), Num(8)}), "Surface does not exist");

    // The application surface only records the request.
    RValue app = Create(4, 4);
    // Resize takes the recording path when the id matches g_ApplicationSurface. It returns 1 and
    // stores 100 as the new width, yet the surface itself is still 4 wide. The global is put back
    // at the end so that later tests don't inherit it.
    g_ApplicationSurface = IdOf(app);
    EXPECT_EQ(CallReal(F_SurfaceResize, {app, Num(100), Num(50)}), 1.0);
    EXPECT_TRUE(g_NewApplicationSize);
    EXPECT_EQ(g_NewApplicationWidth, 100);
    EXPECT_EQ(GR_Surface_Get(IdOf(app))->width, 4);
    g_ApplicationSurface = APPLICATION_SURFACE_NONE;
}

TEST_F(SurfaceBuiltinsTest, GetPixelDropsTheAlphaAndGetPixelExtKeepsIt) {
    RValue s = Create(4, 4);
    CallBuiltin(F_SurfaceSetTarget, {s});
    // An alpha of 128/255 lands on the byte 0x80, so the extended read gives 0x800000FF and the
    // plain one 0x0000FF, which is 255.
    GR_Draw_Clear_Alpha(0x0000FF, 128.0f / 255.0f);
    CallBuiltin(F_SurfaceResetTarget, {});
    EXPECT_EQ(CallReal(F_SurfaceGetPixel, {s, Num(1), Num(1)}), 255.0);
    EXPECT_EQ(CallReal(F_SurfaceGetPixelExt, {s, Num(1), Num(1)}), static_cast<double>(0x800000FFu));
    EXPECT_EQ(CaughtOf(F_SurfaceGetPixel, {Num(999), Num(0), Num(0)}), "Trying to use non-existing surface.");
}

TEST_F(SurfaceBuiltinsTest, FloatSurfacesReadBackAsArrays) {
    if (!GR_Texture_Is_Format_Supported(14)) GTEST_SKIP() << "no half-float surfaces on this device";
    RValue s = Create(2, 2, 14);
    ASSERT_GE(IdOf(s), 0);
    CallBuiltin(F_SurfaceSetTarget, {s});
    GR_Draw_Clear_Alpha(0x00FF00, 1.0f);
    CallBuiltin(F_SurfaceResetTarget, {});
    RValue ext = CallBuiltin(F_SurfaceGetPixelExt, {s, Num(0), Num(0)});
    // These are ASSERTs because the following lines follow pRefArray, which is meaningful for an
    // array value and must not be read from a plain number.
    ASSERT_EQ(ext.kind & KIND_MASK, static_cast<uint32_t>(VALUE_ARRAY));
    ASSERT_EQ(Array_GetLength(ext.pRefArray), 4);
    // The clear colour 0x00FF00 is full green, so entry 1 is 1.0. The plain read has three entries
    // because the alpha is left out.
    EXPECT_EQ(Array_GetEntry(ext.pRefArray, 1)->val, 1.0);
    RValue plain = CallBuiltin(F_SurfaceGetPixel, {s, Num(0), Num(0)});
    EXPECT_EQ(Array_GetLength(plain.pRefArray), 3);
    FREE_RValue(&ext);
    FREE_RValue(&plain);
}

TEST_F(SurfaceBuiltinsTest, SavesWriteRgba8SurfacesAndCheckTheirRectangle) {
    RValue s = Create(4, 2);
    CallBuiltin(F_SurfaceSetTarget, {s});
    GR_Draw_Clear(0xFF00FF00u);
    CallBuiltin(F_SurfaceResetTarget, {});
    MakeTempDir();
    const std::string path = std::string(File_TempDir()) + "saved/surface.png";
    RValue name = Text(path);
    EXPECT_EQ(CaughtOf(F_SurfaceSave, {s, name}), "");
    png_image image{};
    // libpng's simplified API needs the version set before the read begins. That call parses the
    // header, which is enough for the size check, and png_image_free then releases the reader.
    image.version = PNG_IMAGE_VERSION;
    ASSERT_NE(png_image_begin_read_from_file(&image, path.c_str()), 0);
    EXPECT_EQ(image.width, 4u);
    EXPECT_EQ(image.height, 2u);
    png_image_free(&image);

    struct Rect {
        double x, y, w, h;
    };
    // On the 4x2 surface these are a negative x, a right edge at 3+2=5, an empty width, a width
    // whose sum with x=2 exceeds the int32 range, and a bottom edge at 1+2=3.
    const Rect bad[] = {{-1, 0, 2, 2}, {3, 0, 2, 1}, {0, 0, 0, 1}, {2, 0, 2147483647.0, 1}, {0, 1, 1, 2}};
    for (const Rect& r : bad)
        EXPECT_EQ(CaughtOf(F_SurfaceSavePart, {s, name, Num(r.x), Num(r.y), Num(r.w), Num(r.h)}),
                  "surface_save_part() - rectangle outside the surface")
            << r.x << "," << r.y << "," << r.w << "," << r.h;
    // This rectangle ends exactly on the surface's edges, 1+3=4 and 0+2=2, so it must be accepted.
    EXPECT_EQ(CaughtOf(F_SurfaceSavePart, {s, name, Num(1), Num(0), Num(3), Num(2)}), "");

    if (GR_Texture_Is_Format_Supported(12)) {
        RValue r8 = Create(2, 2, 12);
        EXPECT_EQ(CaughtOf(F_SurfaceSave, {r8, name}),
                  "F_SurfaceSave: surface format is surface_r8unorm but must be surface_rgba8unorm");
    }
    FREE_RValue(&name);
}

TEST_F(SurfaceBuiltinsTest, CopyAndDrawFromScripts) {
    RValue src = Create(2, 2);
    RValue dst = Create(6, 6);
    CallBuiltin(F_SurfaceSetTarget, {src});
    GR_Draw_Clear(0xFFFF0000u);
    CallBuiltin(F_SurfaceResetTarget, {});
    CallBuiltin(F_SurfaceSetTarget, {dst});
    GR_Draw_Clear(0xFF000000u);
    CallBuiltin(F_SurfaceResetTarget, {});
    EXPECT_EQ(CaughtOf(F_SurfaceCopy, {dst, Num(3), Num(3), src}), "");
    // Copying must leave the surface stack empty, as it was before the call.
    EXPECT_EQ(StackSP, 0);
    // The 2x2 source placed at 3,3 covers pixels 3 and 4 on both axes, so 4,4 is copied and 2,2
    // keeps the black clear.
    EXPECT_EQ(SurfacePixel(IdOf(dst), 3, 3), 0xFFFF0000u);
    EXPECT_EQ(SurfacePixel(IdOf(dst), 4, 4), 0xFFFF0000u);
    EXPECT_EQ(SurfacePixel(IdOf(dst), 2, 2), 0xFF000000u);
    EXPECT_EQ(CaughtOf(F_SurfaceCopyPart, {dst, Num(0), Num(0), src, Num(0), Num(0), Num(1), Num(1)}), "");
    EXPECT_EQ(SurfacePixel(IdOf(dst), 0, 0), 0xFFFF0000u);
    EXPECT_EQ(SurfacePixel(IdOf(dst), 1, 1), 0xFF000000u);
    EXPECT_EQ(CaughtOf(F_SurfaceCopy, {dst, Num(0), Num(0), Num(999)}), "Trying to use non-existing surface.");

    Graphics::Clear(0xFF000000u, 1.0f, 0, eClear_Colour);
    CallBuiltin(F_DrawSurfaceStretched, {src, Num(0), Num(0), Num(-10), Num(10)});
    // Scaled by 2, the 2x2 source covers 10 to 13 on both axes: 13,13 is the last pixel drawn and
    // 14,14 is untouched. The stretched draw before it has a negative width and must leave 0,0
    // black.
    CallBuiltin(F_DrawSurfaceExt, {src, Num(10), Num(10), Num(2), Num(2), Num(0), Num(0xFFFFFF), Num(1)});
    Graphics::Flush();
    EXPECT_EQ(Pixel(0, 0), 0xFF000000u);
    EXPECT_EQ(Pixel(13, 13), 0xFFFF0000u);
    EXPECT_EQ(Pixel(14, 14), 0xFF000000u);
    EXPECT_EQ(CaughtOf(F_DrawSurface, {Num(999), Num(0), Num(0)}), "Trying to use non-existing surface.");
}

TEST_F(SurfaceBuiltinsTest, TargetsFromScripts) {
    RValue s = Create(4, 4);
    RValue t = Create(4, 4);
    CallBuiltin(F_SurfaceDepthDisable, {Num(1)});
    EXPECT_EQ(CallReal(F_SurfaceGetDepthDisable, {}), 1.0);
    // Created while depth is disabled, so it has no depth buffer. The switch is turned back off
    // before the target checks.
    RValue flat = Create(4, 4);
    EXPECT_EQ(CallBuiltin(F_SurfaceHasDepth, {flat}).val, 0.0);
    CallBuiltin(F_SurfaceDepthDisable, {Num(0)});
    // The second argument supplies the depth target, so the two queries below return different
    // ids. One reset removes the pair, and the next finds the stack empty, returning 0 with an
    // error.
    EXPECT_EQ(CallReal(F_SurfaceSetTarget, {s, t}), 1.0);
    EXPECT_EQ(CallReal(F_SurfaceGetTarget, {}), IdOf(s));
    EXPECT_EQ(CallReal(F_SurfaceGetTargetDepth, {}), IdOf(t));
    EXPECT_EQ(CallReal(F_SurfaceGetTargetExt, {Num(4)}), -1.0);
    EXPECT_EQ(CallReal(F_SurfaceResetTarget, {}), 1.0);
    EXPECT_EQ(CallReal(F_SurfaceResetTarget, {}), 0.0);
    EXPECT_EQ(CaughtError(), "Unbalanced surface stack. you are trying to pop a surface that has not been set.");
    EXPECT_EQ(CallReal(F_SurfaceSetTarget, {Num(999)}), 0.0);
    EXPECT_EQ(CaughtError(), "Trying to set a surface target that does not exist.");
}
