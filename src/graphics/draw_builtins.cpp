/*
 * Turns script calls for drawing, colour arithmetic, clearing, pixel read-back and screen saving
 * into calls on the graphics layer. A typical handler wraps its arguments in FixedArgs with its
 * own argument count, reads them through the short readers at the top, and passes them on in one
 * call; handlers that answer something write it to result. Drawing state such as the current
 * colour lives behind the graphics calls, and the one global here is the set of window and view
 * hooks used by the screen and pixel handlers. InitDrawFunctions has to run before scripts can
 * reach the handlers by name.
 */
#include "graphics/draw_builtins.h"

#include "core/arguments.h"
#include "core/array.h"
#include "core/builtin_args.h"
#include "core/error.h"
#include "core/memory_manager.h"
#include "graphics/colour.h"
#include "graphics/device.h"
#include "graphics/graphics_state.h"
#include "graphics/pixel_read.h"
#include "instance/path_builtins.h"
#include "platform/platform_variables.h"
#include "texture/png_writer.h"
#include "texture/primitives.h"
#include "texture/surfaces.h"
#include "vm/function_registry.h"

#include <algorithm>

// Its pointers start null from the struct's default initialisers. Each use below tests its own
// pointer first, so the hooks can be installed separately and in any order.
DrawScreenHooks g_DrawScreenHooks;

namespace {

// Goes through a signed read and then a cast that keeps the bits, so a script value of -1 arrives
// as 0xFFFFFFFF. Being unsigned, the result can be masked and multiplied without sign trouble.
uint32_t Colour(RValue* v, int i) { return static_cast<uint32_t>(ZZGetInt32(v, i)); }
float F(RValue* v, int i) { return ZZGetFloat(v, i); }
// A flag read as a float: on when above 0.
bool Positive(RValue* v, int i) { return ZZGetFloat(v, i) > 0.0f; }
// A missing trailing argument and an explicit undefined count as the same thing. The index test
// must stay first, since it keeps args[i] from being read past argc.
bool Given(RValue* args, int argc, int i) { return i < argc && KindOf(args[i]) != VALUE_UNDEFINED; }

// The window can differ in size from the display, so screen_save_part clips against these two; the
// device size stands in while the hook is null.
int32_t WindowWidth() { return g_DrawScreenHooks.windowWidth != nullptr ? g_DrawScreenHooks.windowWidth() : g_DeviceWidth; }
int32_t WindowHeight() {
    return g_DrawScreenHooks.windowHeight != nullptr ? g_DrawScreenHooks.windowHeight() : g_DeviceHeight;
}

// Grabs a rectangle of the screen and writes it to name as a PNG. The message must contain one %s,
// which receives the name of the surface format when that format can't be saved.
void SaveScreenRect(const char* name, int32_t x, int32_t y, int32_t w, int32_t h, const char* message) {
    int32_t format = eTextureFormat_A8R8G8B8;
    // The size and format go in by address, so the grab can change them. Everything after this
    // line must use the values as they stand after the call, not the ones asked for.
    uint8_t* pixels = Graphics::GrabScreenRect(0, 0, x, y, &w, &h, &format);
    // A failed grab ends quietly: no image is written and no error is raised.
    if (pixels == nullptr) return;
    if (format == eTextureFormat_A8R8G8B8) {
        // Widened before multiplying, because a product of two 32-bit sizes can overflow: 50000 by
        // 50000 is 2,500,000,000, above the 32-bit signed limit.
        const int64_t count = static_cast<int64_t>(w) * h;
        // Alpha is the last of each pixel's four bytes, so pixel 2 has it at byte 11. Forcing it
        // to 255 makes the saved image opaque whatever alpha the screen held.
        for (int64_t i = 0; i < count; ++i) pixels[i * 4 + 3] = 0xFF;
        WritePNG32(name, pixels, w, h);
    } else {
        ZZError(message, GetSurfaceFormatName(format));
    }
    // The grabbed buffer belongs to this function once it is returned, so it is released here
    // after either branch, with the allocator's own Free.
    MemoryManager::Free(pixels);
}

// Shared body of the two pixel readers. With strip set, the answer is reduced to colour alone;
// without it, the value from the graphics layer is returned unchanged.
void Pixel(RValue& result, RValue* args, int argc, bool strip) {
    FixedArgs<2> a(args, argc);
    const float x = F(a.get(), 0), y = F(a.get(), 1);
    // Truncation towards zero gives the target pixel when no view hook is installed: 10.7 becomes
    // 10 and -0.5 becomes 0. The hook gets the untruncated floats and overwrites these two values.
    int32_t px = static_cast<int32_t>(x), py = static_cast<int32_t>(y);
    if (g_DrawScreenHooks.worldToTarget != nullptr) g_DrawScreenHooks.worldToTarget(x, y, &px, &py);
    GR_D3D_GetPixel(px, py, result);
    if (!strip) return;
    // The pixel can come back as one packed number or as an array, so the kind is tested before
    // either is cut down.
    if (KindOf(result) == VALUE_REAL) {
        // Clears the top byte and keeps the lower 24 bits. For example 4278190335, which is
        // 0xFF0000FF, becomes 255. The cast to unsigned comes first because a double can't be
        // masked.
        result.val = static_cast<double>(static_cast<uint32_t>(result.val) & 0xFFFFFFu);
    } else if (KindOf(result) == VALUE_ARRAY && result.pRefArray != nullptr && result.pRefArray->m_length > 3) {
        // Lowering the length hides the entries after the third; an array of three or fewer is
        // left as it was.
        result.pRefArray->m_length = 3;
    }
}

// A number taken from the one colour argument.
template <typename Part>
void ColourPart(RValue& result, RValue* args, int argc, Part part) {
    // The callable picks what to extract, so the six colour getters share one way of reading their
    // argument. It may return an integer or a float, as RValue_SetReal turns either into a script
    // number.
    FixedArgs<1> a(args, argc);
    RValue_SetReal(result, part(Colour(a.get(), 0)));
}

}  // namespace

void F_ScreenSave(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    const char* name = ZZGetString(a.get(), 0);
    // Without a hook these edges cover the whole device. They are edges and not sizes, so the
    // width and height are found by subtraction below: 100, 50, 740, 530 gives a 640 by 480 image.
    int32_t l = 0, t = 0, r = g_DeviceWidth, b = g_DeviceHeight;
    if (g_DrawScreenHooks.fullScreenOffset != nullptr) g_DrawScreenHooks.fullScreenOffset(&l, &t, &r, &b);
    SaveScreenRect(name, l, t, r - l, b - t, "screen_save() trying to save screen from surface with unsupported format %s");
}

void F_ScreenSavePart(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<5> a(args, argc);
    RValue* v = a.get();
    const char* name = ZZGetString(v, 0);
    // Clipped to the window in 64 bits: no sum of script numbers can wrap.
    int64_t x = ZZGetInt32(v, 1), y = ZZGetInt32(v, 2), w = ZZGetInt32(v, 3), h = ZZGetInt32(v, 4);
    // The part hanging off the left is taken from the width before x is reset, so the right edge
    // stays put: x -20 with width 100 becomes x 0 with width 80. Swapping the two steps would lose
    // the amount to subtract.
    if (x < 0) w += x, x = 0;
    if (y < 0) h += y, y = 0;
    // Cuts off what passes the right edge: in a 640 wide window, x 600 with width 100 leaves 40.
    // An x of 700 gives -60, which the test below rejects.
    w = std::min<int64_t>(w, WindowWidth() - x);
    h = std::min<int64_t>(h, WindowHeight() - y);
    // A rectangle wholly outside the window, or one given with no area, saves nothing and raises
    // no error.
    if (w < 1 || h < 1) return;
    // The casts back to 32 bits lose nothing, since after clipping the origin and size all lie
    // between 0 and the window's dimensions.
    SaveScreenRect(name, static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(w),
                   static_cast<int32_t>(h), "screen_save_part() trying to save screen from surface with unsupported format %s");
}

void F_DrawGetPixel(RValue& result, CInstance*, CInstance*, int argc, RValue* args) { Pixel(result, args, argc, true); }
void F_DrawGetPixelExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) { Pixel(result, args, argc, false); }

void F_DrawSetColour(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    ZZVQL_draw_set_colour(ZZGetInt32(a.get(), 0));
}
void F_DrawSetAlpha(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    ZZVQL_draw_set_alpha(F(a.get(), 0));
}
// Masks off the top byte, so the script sees only the 24 colour bits even if the stored drawing
// colour carries more.
void F_DrawGetColour(RValue& result, CInstance*, CInstance*, int, RValue*) { RValue_SetReal(result, GR_Draw_Get_Color() & 0xFFFFFFu); }
void F_DrawGetAlpha(RValue& result, CInstance*, CInstance*, int, RValue*) { RValue_SetReal(result, GR_Draw_Get_Alpha()); }

void F_MakeColourRGB(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<3> a(args, argc);
    const uint32_t r = Colour(a.get(), 0), g = Colour(a.get(), 1), b = Colour(a.get(), 2);
    // Red sits in the lowest byte, then green, then blue: 255, 128, 0 gives 255 + 32768 = 33023.
    // The components aren't clamped, so a red of 256 carries over and equals a green of 1.
    RValue_SetReal(result, static_cast<int32_t>(r + g * 256u + b * 65536u));
}
void F_MakeColourHSV(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<3> a(args, argc);
    const THSV hsv = Color_HSV(F(a.get(), 0), F(a.get(), 1), F(a.get(), 2));
    RValue_SetReal(result, Color_HSVToColor(hsv));
}
void F_ColourGetRed(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    ColourPart(result, args, argc, [](uint32_t c) { return Colour_Red(c); });
}
void F_ColourGetGreen(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    ColourPart(result, args, argc, [](uint32_t c) { return Colour_Green(c); });
}
void F_ColourGetBlue(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    ColourPart(result, args, argc, [](uint32_t c) { return Colour_Blue(c); });
}
// The conversion works out hue, saturation and value together and one field is kept, so a script
// that asks for all three converts the same colour three times.
void F_ColourGetHue(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    ColourPart(result, args, argc, [](uint32_t c) { return Color_ColorToHSV(c).h; });
}
void F_ColourGetSaturation(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    ColourPart(result, args, argc, [](uint32_t c) { return Color_ColorToHSV(c).s; });
}
void F_ColourGetValue(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    ColourPart(result, args, argc, [](uint32_t c) { return Color_ColorToHSV(c).v; });
}
void F_MergeColour(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<3> a(args, argc);
    RValue_SetReal(result, Color_Merge(Colour(a.get(), 0), Colour(a.get(), 1), F(a.get(), 2)));
}

void F_DrawClear(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    // The top byte is set to make the clear fully opaque, whatever the script's number holds
    // there: 0x0000FF is cleared as 0xFF0000FF. Use draw_clear_alpha to choose the alpha.
    GR_Draw_Clear(Colour(a.get(), 0) | 0xFF000000u);
}
void F_DrawClearAlpha(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> a(args, argc);
    GR_Draw_Clear_Alpha(Colour(a.get(), 0), F(a.get(), 1));
}
void F_DrawClearDepth(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // This handler reads args directly instead of through FixedArgs, so the count has to be
    // checked before args[0] is touched. A wrong count reports an error and clears nothing.
    if (argc != 1) {
        ZZError("draw_clear_depth() - should be passed a single parameter");
        return;
    }
    GR_Draw_Clear_Depth(F(args, 0));
}
void F_DrawClearStencil(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc != 1) {
        ZZError("draw_clear_stencil() - should be passed a single parameter");
        return;
    }
    GR_Draw_Clear_Stencil(ZZGetInt32(args, 0));
}
// Clears any mix of colour, depth and stencil in one call; an argument left out or passed as
// undefined leaves its part alone. For example undefined, undefined, 1 clears the depth only.
void F_DrawClearExt(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    const bool colour = Given(args, argc, 0), alpha = Given(args, argc, 1);
    // Colour and alpha form a pair: both or neither. Either one alone stops the whole call, so a
    // depth or stencil value given with it isn't applied.
    if (colour && !alpha) {
        ZZError("draw_clear_ext() - argument alpha must be specified if argument col is not undefined");
        return;
    }
    if (alpha && !colour) {
        ZZError("draw_clear_ext() - argument col must be specified if argument alpha is not undefined");
        return;
    }
    const bool depth = Given(args, argc, 2), stencil = Given(args, argc, 3);
    // Alpha replaces whatever the colour number had in its top byte. The condition also guards the
    // reads, because args 0 and 1 may not exist when no colour was given.
    const uint32_t c = colour ? GR_D3DColor_Change_Alpha(Colour(args, 0), ConvertAlpha(F(args, 1))) : 0;
    // Each flag tells the graphics layer whether to use the value after it. The 1.0 and 0 only
    // fill the places of values that weren't given, and keep absent arguments from being read.
    GR_Draw_Clear_Ext(colour, c, depth, depth ? F(args, 2) : 1.0f, stencil, stencil ? ZZGetInt32(args, 3) : 0);
}

void F_DrawPoint(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> a(args, argc);
    ZZVQL_draw_point(F(a.get(), 0), F(a.get(), 1));
}
void F_DrawPointColour(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<3> a(args, argc);
    ZZVQL_draw_point_ext(F(a.get(), 0), F(a.get(), 1), Colour(a.get(), 2));
}
void F_DrawLine(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<4> a(args, argc);
    RValue* v = a.get();
    GR_Draw_Line(F(v, 0), F(v, 1), F(v, 2), F(v, 3));
}
void F_DrawLineColour(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<6> a(args, argc);
    RValue* v = a.get();
    GR_Draw_Line_Ext(F(v, 0), F(v, 1), F(v, 2), F(v, 3), Colour(v, 4), Colour(v, 5));
}
void F_DrawLineWidth(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<5> a(args, argc);
    RValue* v = a.get();
    GR_Draw_Line_Width(F(v, 0), F(v, 1), F(v, 2), F(v, 3), F(v, 4));
}
void F_DrawLineWidthColour(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<7> a(args, argc);
    RValue* v = a.get();
    GR_Draw_Line_Width_Ext(F(v, 0), F(v, 1), F(v, 2), F(v, 3), F(v, 4), Colour(v, 5), Colour(v, 6));
}
// The plain rectangle goes through a ZZVQL_ call while the coloured one goes straight to a GR_
// call, so a change to how rectangles are drawn has to consider both routes.
void F_DrawRectangle(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<5> a(args, argc);
    RValue* v = a.get();
    ZZVQL_draw_rectangle(F(v, 0), F(v, 1), F(v, 2), F(v, 3), ZZGetBool(v, 4));
}
// The four colours are passed on in script order, with the outline flag last at index 8.
void F_DrawRectangleColour(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<9> a(args, argc);
    RValue* v = a.get();
    GR_Draw_Rectangle_Ext(F(v, 0), F(v, 1), F(v, 2), F(v, 3), Colour(v, 4), Colour(v, 5), Colour(v, 6), Colour(v, 7),
                          ZZGetBool(v, 8));
}
void F_DrawRoundrect(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<5> a(args, argc);
    RValue* v = a.get();
    // The plain form has no radius arguments and uses 10 for both; the coloured form uses the same
    // pair, so change them together.
    GR_Draw_RoundRect(F(v, 0), F(v, 1), F(v, 2), F(v, 3), 10.0f, 10.0f, ZZGetBool(v, 4));
}
void F_DrawRoundrectExt(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<7> a(args, argc);
    RValue* v = a.get();
    // The two radii at indexes 4 and 5 push the flag to index 6. The flag is tested as a float
    // above 0, so 0.3 is on and -1 is off, unlike the plain form, which uses ZZGetBool.
    GR_Draw_RoundRect(F(v, 0), F(v, 1), F(v, 2), F(v, 3), F(v, 4), F(v, 5), Positive(v, 6));
}
void F_DrawRoundrectColour(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<7> a(args, argc);
    RValue* v = a.get();
    GR_Draw_RoundRect_Ext(F(v, 0), F(v, 1), F(v, 2), F(v, 3), 10.0f, 10.0f, Colour(v, 4), Colour(v, 5), ZZGetBool(v, 6));
}
void F_DrawRoundrectColourExt(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<9> a(args, argc);
    RValue* v = a.get();
    GR_Draw_RoundRect_Ext(F(v, 0), F(v, 1), F(v, 2), F(v, 3), F(v, 4), F(v, 5), Colour(v, 6), Colour(v, 7),
                          ZZGetBool(v, 8));
}
void F_DrawTriangle(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<7> a(args, argc);
    RValue* v = a.get();
    // The flag takes the float test here too, whereas the coloured triangle reads its own through
    // ZZGetBool. Keep that in mind when merging or copying these handlers.
    GR_Draw_Triangle(F(v, 0), F(v, 1), F(v, 2), F(v, 3), F(v, 4), F(v, 5), Positive(v, 6));
}
void F_DrawTriangleColour(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<10> a(args, argc);
    RValue* v = a.get();
    GR_Draw_Triangle_Ext(F(v, 0), F(v, 1), F(v, 2), F(v, 3), F(v, 4), F(v, 5), Colour(v, 6), Colour(v, 7),
                         Colour(v, 8), ZZGetBool(v, 9));
}
void F_DrawCircle(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<4> a(args, argc);
    RValue* v = a.get();
    GR_Draw_Circle(F(v, 0), F(v, 1), F(v, 2), ZZGetBool(v, 3));
}
void F_DrawCircleColour(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<6> a(args, argc);
    RValue* v = a.get();
    GR_Draw_Circle_Ext(F(v, 0), F(v, 1), F(v, 2), Colour(v, 3), Colour(v, 4), ZZGetBool(v, 5));
}
void F_DrawEllipse(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<5> a(args, argc);
    RValue* v = a.get();
    GR_Draw_Ellipse(F(v, 0), F(v, 1), F(v, 2), F(v, 3), ZZGetBool(v, 4));
}
void F_DrawEllipseColour(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<7> a(args, argc);
    RValue* v = a.get();
    GR_Draw_Ellipse_Ext(F(v, 0), F(v, 1), F(v, 2), F(v, 3), Colour(v, 4), Colour(v, 5), ZZGetBool(v, 6));
}
void F_DrawArrow(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<5> a(args, argc);
    RValue* v = a.get();
    GR_Draw_Arrow(F(v, 0), F(v, 1), F(v, 2), F(v, 3), F(v, 4));
}
void F_DrawButton(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<5> a(args, argc);
    RValue* v = a.get();
    GR_Draw_Button(F(v, 0), F(v, 1), F(v, 2), F(v, 3), ZZGetBool(v, 4));
}
void F_DrawHealthbar(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<11> a(args, argc);
    RValue* v = a.get();
    // Read once up front because both are needed twice: as the end colours and to make the middle
    // one. The script supplies no middle colour, so the bar gets an even blend of the two.
    const uint32_t minColour = Colour(v, 6), maxColour = Colour(v, 7);
    GR_Draw_Healthbar(F(v, 0), F(v, 1), F(v, 2), F(v, 3), F(v, 4), Colour(v, 5), minColour,
                      Color_Merge(minColour, maxColour, 0.5f), maxColour, ZZGetInt32(v, 8), ZZGetBool(v, 9),
                      ZZGetBool(v, 10));
}
// Passes the arguments on untouched and unwrapped; Path_DrawBuiltin does its own reading of them.
void F_DrawPath(RValue&, CInstance*, CInstance*, int argc, RValue* args) { Path_DrawBuiltin(argc, args); }
void F_DrawSetCirclePrecision(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    GR_Draw_Circle_Precision(ZZGetInt32(a.get(), 0));
}
void F_DrawGetCirclePrecision(RValue& result, CInstance*, CInstance*, int, RValue*) {
    RValue_SetReal(result, GR_Draw_Get_Circle_Precision());
}
void F_DrawPrimitiveBegin(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    // The -1 takes the place of the texture that the textured form reads from its second argument.
    GR_Draw_Primitive_Begin(ZZGetInt32(a.get(), 0), -1);
}
void F_DrawPrimitiveBeginTexture(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> a(args, argc);
    // A texture can reach the script as a pointer or as a number, so it is read with
    // ZZGetPtrOrInt; a 32-bit read could cut a 64-bit pointer short.
    GR_Draw_Primitive_Begin(ZZGetInt32(a.get(), 0), ZZGetPtrOrInt(a.get(), 1));
}
// Ends what either begin handler started. No handler here records whether a primitive is open, so
// the order begin, vertices, end is up to the script.
void F_DrawPrimitiveEnd(RValue&, CInstance*, CInstance*, int, RValue*) { GR_Draw_Primitive_End(); }
void F_DrawVertex(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> a(args, argc);
    GR_Draw_Vertex(F(a.get(), 0), F(a.get(), 1));
}
void F_DrawVertexColour(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<4> a(args, argc);
    RValue* v = a.get();
    GR_Draw_Vertex_Color(F(v, 0), F(v, 1), Colour(v, 2), F(v, 3));
}
void F_DrawVertexTexture(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<4> a(args, argc);
    RValue* v = a.get();
    GR_Draw_Vertex_Texture(F(v, 0), F(v, 1), F(v, 2), F(v, 3));
}
// Position comes first, then the texture coordinates, then colour and alpha. Alpha is a separate
// float, as in draw_vertex_colour, and not part of the colour number.
void F_DrawVertexTextureColour(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<6> a(args, argc);
    RValue* v = a.get();
    GR_Draw_Vertex_Texture_Color(F(v, 0), F(v, 1), F(v, 2), F(v, 3), Colour(v, 4), F(v, 5));
}

// Adds the handlers to the function registry. Names containing "color" have a second row with the
// "colour" spelling and the same handler, so a new one needs both rows.
void InitDrawFunctions() {
    struct Entry {
        // The names are string literals, which live as long as the program, so the pointers stay
        // valid after registration.
        const char* name;
        PFUNC_BUILTIN handler;
        // The number of script arguments, which has to agree with the handler's FixedArgs size: 11
        // for draw_healthbar, for instance. The -1 for draw_clear_ext goes with a handler that
        // accepts a varying number and checks argc itself.
        int count;
    };
    static const Entry kTable[] = {
        {"screen_save", F_ScreenSave, 1},
        {"screen_save_part", F_ScreenSavePart, 5},
        {"draw_getpixel", F_DrawGetPixel, 2},
        {"draw_getpixel_ext", F_DrawGetPixelExt, 2},
        {"draw_set_color", F_DrawSetColour, 1},
        {"draw_set_colour", F_DrawSetColour, 1},
        {"draw_set_alpha", F_DrawSetAlpha, 1},
        {"draw_get_color", F_DrawGetColour, 0},
        {"draw_get_colour", F_DrawGetColour, 0},
        {"draw_get_alpha", F_DrawGetAlpha, 0},
        {"make_color_rgb", F_MakeColourRGB, 3},
        {"make_colour_rgb", F_MakeColourRGB, 3},
        {"make_color_hsv", F_MakeColourHSV, 3},
        {"make_colour_hsv", F_MakeColourHSV, 3},
        {"color_get_red", F_ColourGetRed, 1},
        {"colour_get_red", F_ColourGetRed, 1},
        {"color_get_green", F_ColourGetGreen, 1},
        {"colour_get_green", F_ColourGetGreen, 1},
        {"color_get_blue", F_ColourGetBlue, 1},
        {"colour_get_blue", F_ColourGetBlue, 1},
        {"color_get_hue", F_ColourGetHue, 1},
        {"colour_get_hue", F_ColourGetHue, 1},
        {"color_get_saturation", F_ColourGetSaturation, 1},
        {"colour_get_saturation", F_ColourGetSaturation, 1},
        {"color_get_value", F_ColourGetValue, 1},
        {"colour_get_value", F_ColourGetValue, 1},
        {"merge_color", F_MergeColour, 3},
        {"merge_colour", F_MergeColour, 3},
        {"draw_clear", F_DrawClear, 1},
        {"draw_clear_alpha", F_DrawClearAlpha, 2},
        {"draw_clear_depth", F_DrawClearDepth, 1},
        {"draw_clear_stencil", F_DrawClearStencil, 1},
        {"draw_clear_ext", F_DrawClearExt, -1},
        {"draw_point", F_DrawPoint, 2},
        {"draw_line", F_DrawLine, 4},
        {"draw_line_width", F_DrawLineWidth, 5},
        {"draw_rectangle", F_DrawRectangle, 5},
        {"draw_roundrect", F_DrawRoundrect, 5},
        {"draw_roundrect_ext", F_DrawRoundrectExt, 7},
        {"draw_triangle", F_DrawTriangle, 7},
        {"draw_circle", F_DrawCircle, 4},
        {"draw_ellipse", F_DrawEllipse, 5},
        {"draw_arrow", F_DrawArrow, 5},
        {"draw_button", F_DrawButton, 5},
        {"draw_healthbar", F_DrawHealthbar, 11},
        {"draw_path", F_DrawPath, 4},
        {"draw_point_color", F_DrawPointColour, 3},
        {"draw_point_colour", F_DrawPointColour, 3},
        {"draw_line_color", F_DrawLineColour, 6},
        {"draw_line_colour", F_DrawLineColour, 6},
        {"draw_line_width_color", F_DrawLineWidthColour, 7},
        {"draw_line_width_colour", F_DrawLineWidthColour, 7},
        {"draw_rectangle_color", F_DrawRectangleColour, 9},
        {"draw_rectangle_colour", F_DrawRectangleColour, 9},
        {"draw_roundrect_color", F_DrawRoundrectColour, 7},
        {"draw_roundrect_colour", F_DrawRoundrectColour, 7},
        {"draw_roundrect_color_ext", F_DrawRoundrectColourExt, 9},
        {"draw_roundrect_colour_ext", F_DrawRoundrectColourExt, 9},
        {"draw_triangle_color", F_DrawTriangleColour, 10},
        {"draw_triangle_colour", F_DrawTriangleColour, 10},
        {"draw_circle_color", F_DrawCircleColour, 6},
        {"draw_circle_colour", F_DrawCircleColour, 6},
        {"draw_ellipse_color", F_DrawEllipseColour, 7},
        {"draw_ellipse_colour", F_DrawEllipseColour, 7},
        {"draw_get_circle_precision", F_DrawGetCirclePrecision, 0},
        {"draw_set_circle_precision", F_DrawSetCirclePrecision, 1},
        {"draw_primitive_begin", F_DrawPrimitiveBegin, 1},
        {"draw_primitive_begin_texture", F_DrawPrimitiveBeginTexture, 2},
        {"draw_primitive_end", F_DrawPrimitiveEnd, 0},
        {"draw_vertex", F_DrawVertex, 2},
        {"draw_vertex_color", F_DrawVertexColour, 4},
        {"draw_vertex_colour", F_DrawVertexColour, 4},
        {"draw_vertex_texture", F_DrawVertexTexture, 4},
        {"draw_vertex_texture_color", F_DrawVertexTextureColour, 6},
        {"draw_vertex_texture_colour", F_DrawVertexTextureColour, 6},
    };
    for (const Entry& e : kTable) Function_Add(e.name, e.handler, e.count, false);
}
