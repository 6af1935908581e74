/*
 * Implements the script functions that create, resize, free, query, target, draw, save and copy
 * surfaces. Handlers read their arguments, resolve surface ids and then call the surface, render
 * target or drawing routines; many report a missing surface through ExistingSurface. Pixel reads
 * and saves go through Graphics::Surface_GrabRect and free the buffer it returns. Copies make the
 * destination the render target, change render states and undo both afterwards.
 * InitSurfaceFunctions registers the handlers under their script names.
 */
#include "texture/surface_builtins.h"

#include "core/arguments.h"
#include "core/array.h"
#include "core/builtin_args.h"
#include "core/error.h"
#include "core/memory_manager.h"
#include "core/ref_names.h"
#include "graphics/device.h"
#include "graphics/graphics_state.h"
#include "graphics/matrices.h"
#include "graphics/pixel_read.h"
#include "graphics/render_state.h"
#include "texture/app_surface.h"
#include "texture/gl_texture.h"
#include "texture/png_writer.h"
#include "texture/surfaces.h"
#include "texture/texture_table.h"
#include "vm/function_registry.h"

#include <cstring>

namespace {

// These three helpers write value, flags and kind together, so nothing of what the result slot
// held before shows through.
void SetBool(RValue& r, bool v) {
    r.val = v ? 1.0 : 0.0;
    r.flags = 0;
    r.kind = VALUE_BOOL;
}
void SetInt64(RValue& r, int64_t v) {
    r.v64 = v;
    r.flags = 0;
    r.kind = VALUE_INT64;
}
void SetSurfaceRef(RValue& r, int32_t id) {
    r.v64 = MakeRef(REFID_SURFACE, id);
    r.flags = 0;
    r.kind = VALUE_REF;
}

// Passes no existence test to ZZGetRef, so the id may name a surface that is gone; callers look it
// up or hand it to a routine that takes an id.
int32_t SurfaceArg(RValue* args, int index) {
    return ZZGetRef(args, index, REFID_SURFACE, static_cast<bool (*)(int32_t)>(nullptr), false, false);
}

// The surface named by an argument, or null after "Trying to use non-existing surface.".
SurfaceRecord* ExistingSurface(RValue* args, int index) {
    // Callers return at once on null because the error has been reported here.
    SurfaceRecord* s = GR_Surface_Get(SurfaceArg(args, index));
    if (s == nullptr) ZZError("Trying to use non-existing surface.");
    return s;
}

// The record stores a texture id; this gives the Texture behind it, which may be null.
Texture* ColourTexture(const SurfaceRecord* s) { return GR_Texture_Get_Surface(s->texture); }

// Writes a rectangle of the surface as a PNG. The caller checks the rectangle, and routine is the
// name shown in the error text.
void SaveRect(const SurfaceRecord* s, const char* name, int32_t x, int32_t y, int32_t w, int32_t h,
              const char* routine) {
    Texture* t = ColourTexture(s);
    // A surface without a texture counts as format 0 and goes through the same format check.
    // WritePNG32 is given the pixels as they are, so other formats are refused rather than
    // converted.
    const int32_t format = t != nullptr ? t->format : 0;
    if (format != eTextureFormat_A8R8G8B8) {
        ZZError("%s: surface format is %s but must be %s", routine, GetSurfaceFormatName(format),
                GetSurfaceFormatName(eTextureFormat_A8R8G8B8));
        return;
    }
    uint8_t* pixels = Graphics::Surface_GrabRect(t, x, y, w, h);
    if (pixels == nullptr) return;
    WritePNG32(name, pixels, w, h);
    // The buffer from Surface_GrabRect belongs to this function and is released once the file has
    // been written.
    MemoryManager::Free(pixels);
}

// Reads one pixel for both getpixel built-ins; strip asks for the colour without its fourth
// component. The result starts as 0, which is what the script gets when the surface, its texture
// or the read fails.
void PixelOf(RValue& result, RValue* args, int argc, bool strip) {
    FixedArgs<3> a(args, argc);
    RValue_SetReal(result, 0.0);
    SurfaceRecord* s = ExistingSurface(a.get(), 0);
    if (s == nullptr) return;
    const int32_t x = ZZGetInt32(a.get(), 1), y = ZZGetInt32(a.get(), 2);
    Texture* t = ColourTexture(s);
    if (t == nullptr) return;
    uint8_t* p = Graphics::Surface_GrabRect(t, x, y, 1, 1);
    if (p == nullptr) return;
    const bool ok = ConvertSurfColToRValue(result, p, t->format);
    // Freed before the outcome is looked at, so the error path below does not leak it.
    MemoryManager::Free(p);
    if (!ok) {
        ZZError("F_SurfaceGetPixelExt trying to get pixel from surface with unsupported format %s",
                GetSurfaceFormatName(t->format));
        return;
    }
    if (!strip) return;
    if (KindOf(result) == VALUE_REAL) {
        // Keeps the low 24 bits: 0xFF102030 becomes 0x102030, which the script sees as 1056816.
        result.val = static_cast<double>(static_cast<uint32_t>(result.val) & 0xFFFFFFu);
    } else if (KindOf(result) == VALUE_ARRAY && result.pRefArray != nullptr && result.pRefArray->m_length > 3) {
        // Formats that convert to an array lose their fourth element by shortening the length; the
        // array itself is kept.
        result.pRefArray->m_length = 3;
    }
}

// Shared by surface_copy and surface_copy_part. With whole set, the source rectangle passed in is
// ignored and replaced by the full size of the source.
void Copy(RValue* args, int32_t dest, int32_t x, int32_t y, int32_t src, bool whole, int32_t xs, int32_t ys,
          int32_t ws, int32_t hs) {
    (void)args;
    SurfaceRecord* d = GR_Surface_Get(dest);
    SurfaceRecord* s = GR_Surface_Get(src);
    if (d == nullptr || s == nullptr) {
        ZZError("Trying to use non-existing surface.");
        return;
    }
    if (whole) xs = 0, ys = 0, ws = s->width, hs = s->height;
    // Nothing has been changed when this fails, so returning needs no cleanup. After it succeeds,
    // the reset at the end must run to take the destination off the target stack again.
    if (!ZZVQL_surface_set_target_ext(0, dest, -1)) return;
    g_States.SaveStates();
    // Blending off makes source pixels replace those of the destination, alpha included, instead
    // of mixing with them. With depth testing off, no depth value can reject the quad.
    g_States.SetRenderState(eRS_AlphaBlendEnable, 0);
    g_States.SetRenderState(eRS_ZEnable, 0);
    Graphics::SurfaceCopy(ColourTexture(d), x, y, ColourTexture(s), xs, ys, ws, hs);
    // Undone in reverse order: first the render states, then the target.
    g_States.RestoreStates(false);
    ZZVQL_surface_reset_target();
}

float CurrentAlpha() { return GR_Draw_Get_Alpha(); }

}  // namespace

// The result is a surface reference of -1 from the start, so each refused call returns that. The
// third argument, a format, is optional.
void F_SurfaceCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetSurfaceRef(result, -1);
    FixedArgs<2> a(args, argc);
    const int32_t w = ZZGetInt32(a.get(), 0), h = ZZGetInt32(a.get(), 1);
    if (w < 1 || h < 1) {
        ZZError("Can't create a surface with either a width or height with a value less than or equal to zero");
        return;
    }
    // Beyond the largest size a surface may take nothing is made (a script
    // number must not ask for gigabytes of texture).
    if (w > kMaxSurfaceDimension || h > kMaxSurfaceDimension) {
        ZZError("Invalid surface dimensions");
        return;
    }
    int32_t format = eTextureFormat_A8R8G8B8;
    // The format is read from the raw args, guarded by argc, because the fixed view covers just
    // the first two. It must pass two tests, one for surfaces and one for textures, with separate
    // messages.
    if (argc >= 3) {
        format = ZZGetInt32(args, 2);
        if (!GR_Surface_Is_Format_Supported(format)) {
            ZZError("Surface can't be created with format %d\n", format);
            return;
        }
        if (!GR_Texture_Is_Format_Supported(format)) {
            ZZError("Platform doesn't support surface created with format %d\n", format);
            return;
        }
    }
    SetSurfaceRef(result, GR_Surface_Create(w, h, -1, format));
}

// Present so that the name resolves; a call reports an error and returns -1.
void F_SurfaceCreateExt(RValue& result, CInstance*, CInstance*, int, RValue*) {
    RValue_SetReal(result, -1.0);
    ZZError("surface_create_ext() not supported");
}

void F_SurfaceFormatIsSupported(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    const int32_t format = ZZGetInt32(a.get(), 0);
    // Applies the same two tests as F_SurfaceCreate, so a format that gives 1 here is not refused
    // there.
    RValue_SetReal(result, GR_Surface_Is_Format_Supported(format) && GR_Texture_Is_Format_Supported(format) ? 1.0 : 0.0);
}

void F_SurfaceGetFormat(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    RValue_SetReal(result, GR_Surface_Get_Format(SurfaceArg(a.get(), 0)));
}

// Returns 1 when the resize was done or, for the application surface, noted; 0 otherwise. The size
// is checked first, so both cases obey the same limits.
void F_SurfaceResize(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(result, 0.0);
    FixedArgs<3> a(args, argc);
    const int32_t id = SurfaceArg(a.get(), 0);
    const int32_t w = ZZGetInt32(a.get(), 1), h = ZZGetInt32(a.get(), 2);
    if (w < 1 || w > kMaxSurfaceDimension || h < 1 || h > kMaxSurfaceDimension) {
        ZZError("Invalid surface dimensions");
        return;
    }
    // The application surface is not resized on the spot: the new size is stored and flagged for
    // later. The script gets 1 although the surface still has its old size.
    if (id == g_ApplicationSurface) {
        g_NewApplicationSize = true;
        g_NewApplicationWidth = w;
        g_NewApplicationHeight = h;
        RValue_SetReal(result, 1.0);
        return;
    }
    if (!GR_Surface_Exists(id)) {
        ZZError("Surface does not exist");
        return;
    }
    if (GR_Surface_Resize(id, w, h)) RValue_SetReal(result, 1.0);
}

// Undefined and negative ids are ignored without an error, so a script may free a variable that
// holds no surface.
void F_SurfaceFree(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    if (KindOf(a.get()[0]) == VALUE_UNDEFINED) return;
    const int32_t id = SurfaceArg(a.get(), 0);
    if (id < 0) return;
    // A surface on the target stack must stay alive, because drawing still goes to it and
    // resetting the target would come back to it.
    if (FindActiveSurface(id)) {
        ZZError(
            "Surface in use via surface_set_target(). It can not be freed until it has been removed from the surface "
            "stack.");
        return;
    }
    GR_Surface_Free(id, false);
}

// Differs from SurfaceArg in the last flag passed to ZZGetRef. A missing surface is an ordinary
// answer here, so no error is raised for it.
void F_SurfaceExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    const int32_t id = ZZGetRef(a.get(), 0, REFID_SURFACE, static_cast<bool (*)(int32_t)>(nullptr), false, true);
    RValue_SetReal(result, GR_Surface_Exists(id) ? 1.0 : 0.0);
}

void F_SurfaceGetWidth(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    RValue_SetReal(result, GR_Surface_Get_Width(SurfaceArg(a.get(), 0)));
}
void F_SurfaceGetHeight(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    RValue_SetReal(result, GR_Surface_Get_Height(SurfaceArg(a.get(), 0)));
}
// The texture is returned as an int64 rather than a reference: texture_set_stage refuses
// references but accepts a plain number.
void F_SurfaceGetTexture(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    SetInt64(result, GR_Surface_Get_Texture(SurfaceArg(a.get(), 0)));
}
void F_SurfaceGetTextureDepth(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    SetInt64(result, GR_Surface_Get_Texture_Depth(SurfaceArg(a.get(), 0)));
}

// Targets stage 0. The optional second argument names the surface that supplies depth, and -1
// stands for none given. Returns 1 on success.
void F_SurfaceSetTarget(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    const int32_t id = SurfaceArg(a.get(), 0);
    const int32_t depth = argc >= 2 ? SurfaceArg(args, 1) : -1;
    RValue_SetReal(result, ZZVQL_surface_set_target_ext(0, id, depth) ? 1.0 : 0.0);
}
// Takes the stage from the script but has no depth argument, so it passes -1 for it.
void F_SurfaceSetTargetExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> a(args, argc);
    const int32_t stage = ZZGetInt32(a.get(), 0);
    const int32_t id = SurfaceArg(a.get(), 1);
    RValue_SetReal(result, ZZVQL_surface_set_target_ext(stage, id, -1) ? 1.0 : 0.0);
}
// Returns the id as a plain real, unlike surface_create, which returns a reference.
void F_SurfaceGetTarget(RValue& result, CInstance*, CInstance*, int, RValue*) { RValue_SetReal(result, ZZVQL_surface_get_target()); }
void F_SurfaceGetTargetExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    RValue_SetReal(result, ZZVQL_surface_get_target_ext(ZZGetInt32(a.get(), 0)));
}
void F_SurfaceGetTargetDepth(RValue& result, CInstance*, CInstance*, int, RValue*) {
    RValue_SetReal(result, ZZVQL_surface_get_target_depth());
}
void F_SurfaceResetTarget(RValue& result, CInstance*, CInstance*, int, RValue*) {
    RValue_SetReal(result, ZZVQL_surface_reset_target() ? 1.0 : 0.0);
}
void F_SurfaceDepthDisable(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    // The script says "disable" while the global says "create", so the value is inverted here and
    // inverted back in F_SurfaceGetDepthDisable.
    g_createsurfacedepthbuffers = !ZZGetBool(a.get(), 0);
}
void F_SurfaceGetDepthDisable(RValue& result, CInstance*, CInstance*, int, RValue*) {
    RValue_SetReal(result, g_createsurfacedepthbuffers ? 0.0 : 1.0);
}
void F_SurfaceHasDepth(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    // Set before the lookup so that a missing surface yields false along with the error.
    SetBool(result, false);
    const int32_t id = SurfaceArg(a.get(), 0);
    if (!GR_Surface_Exists(id)) {
        ZZError("surface_has_depth() - surface does not exist!");
        return;
    }
    SetBool(result, GR_Surface_Has_Depth(id));
}

// ---- drawing ----

void F_DrawSurface(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<3> a(args, argc);
    const SurfaceRecord* s = ExistingSurface(a.get(), 0);
    if (s == nullptr) return;
    // Draws through the id in the record, which ExistingSurface has just confirmed.
    GR_Surface_DrawSimple(s->id, ZZGetFloat(a.get(), 1), ZZGetFloat(a.get(), 2));
}
// Arguments 1 to 5 go on as floats in script order, followed by the colour as raw 32 bits and the
// alpha.
void F_DrawSurfaceExt(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<8> a(args, argc);
    const SurfaceRecord* s = ExistingSurface(a.get(), 0);
    if (s == nullptr) return;
    RValue* v = a.get();
    GR_Surface_Draw(s->id, ZZGetFloat(v, 1), ZZGetFloat(v, 2), ZZGetFloat(v, 3), ZZGetFloat(v, 4), ZZGetFloat(v, 5),
                    static_cast<uint32_t>(ZZGetInt32(v, 6)), ZZGetFloat(v, 7));
}
void F_DrawSurfaceStretched(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<5> a(args, argc);
    const SurfaceRecord* s = ExistingSurface(a.get(), 0);
    if (s == nullptr) return;
    RValue* v = a.get();
    // White with the current drawing alpha; the Ext variant takes both from the script instead.
    GR_Surface_DrawStretched(s->id, ZZGetFloat(v, 1), ZZGetFloat(v, 2), ZZGetFloat(v, 3), ZZGetFloat(v, 4), 0xFFFFFF,
                             CurrentAlpha());
}
void F_DrawSurfaceStretchedExt(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<7> a(args, argc);
    const SurfaceRecord* s = ExistingSurface(a.get(), 0);
    if (s == nullptr) return;
    RValue* v = a.get();
    GR_Surface_DrawStretched(s->id, ZZGetFloat(v, 1), ZZGetFloat(v, 2), ZZGetFloat(v, 3), ZZGetFloat(v, 4),
                             static_cast<uint32_t>(ZZGetInt32(v, 5)), ZZGetFloat(v, 6));
}
void F_DrawSurfacePart(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<7> a(args, argc);
    RValue* v = a.get();
    // The source rectangle is read as integers, so it falls on whole pixels, while the position
    // keeps its fractions. Scale is 1 in both directions. The id goes on without the lookup that
    // the plain draw functions make.
    ZZVQL_draw_surface_part_ext(SurfaceArg(v, 0), static_cast<float>(ZZGetInt32(v, 1)),
                                static_cast<float>(ZZGetInt32(v, 2)), static_cast<float>(ZZGetInt32(v, 3)),
                                static_cast<float>(ZZGetInt32(v, 4)), ZZGetFloat(v, 5), ZZGetFloat(v, 6), 1.0f, 1.0f,
                                0xFFFFFF, CurrentAlpha());
}
void F_DrawSurfacePartExt(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<11> a(args, argc);
    RValue* v = a.get();
    // Same integer source rectangle as F_DrawSurfacePart, with scale, colour and alpha from the
    // script.
    ZZVQL_draw_surface_part_ext(SurfaceArg(v, 0), static_cast<float>(ZZGetInt32(v, 1)),
                                static_cast<float>(ZZGetInt32(v, 2)), static_cast<float>(ZZGetInt32(v, 3)),
                                static_cast<float>(ZZGetInt32(v, 4)), ZZGetFloat(v, 5), ZZGetFloat(v, 6),
                                ZZGetFloat(v, 7), ZZGetFloat(v, 8), static_cast<uint32_t>(ZZGetInt32(v, 9)),
                                ZZGetFloat(v, 10));
}
void F_DrawSurfaceGeneral(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<15> a(args, argc);
    const SurfaceRecord* s = ExistingSurface(a.get(), 0);
    if (s == nullptr) return;
    RValue* v = a.get();
    // Arguments 1 to 4 are whole numbers, 5 to 9 floats, 10 to 13 four separate colours and 14 one
    // alpha shared by them.
    GR_Surface_DrawGeneral(s->id, static_cast<float>(ZZGetInt32(v, 1)), static_cast<float>(ZZGetInt32(v, 2)),
                           static_cast<float>(ZZGetInt32(v, 3)), static_cast<float>(ZZGetInt32(v, 4)), ZZGetFloat(v, 5),
                           ZZGetFloat(v, 6), ZZGetFloat(v, 7), ZZGetFloat(v, 8), ZZGetFloat(v, 9),
                           static_cast<uint32_t>(ZZGetInt32(v, 10)), static_cast<uint32_t>(ZZGetInt32(v, 11)),
                           static_cast<uint32_t>(ZZGetInt32(v, 12)), static_cast<uint32_t>(ZZGetInt32(v, 13)),
                           ZZGetFloat(v, 14));
}

namespace {
// Tiles over the area from 0, 0 to the room's width and height. The size comes through a hook, and
// while none is installed nothing is drawn.
void Tiled(int32_t id, float x, float y, float xscale, float yscale, uint32_t colour, float alpha) {
    if (g_pRoomSizeQuery == nullptr) return;
    int32_t w = 0, h = 0;
    g_pRoomSizeQuery(&w, &h);
    GR_Surface_DrawTiled(id, x, y, xscale, yscale, true, true, 0.0f, 0.0f, static_cast<float>(w),
                         static_cast<float>(h), colour, alpha);
}
}  // namespace

void F_DrawSurfaceTiled(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<3> a(args, argc);
    const SurfaceRecord* s = ExistingSurface(a.get(), 0);
    if (s == nullptr) return;
    // Unscaled, white and with the current alpha; the Ext variant reads scale, colour and alpha
    // from arguments 3 to 6.
    Tiled(s->id, ZZGetFloat(a.get(), 1), ZZGetFloat(a.get(), 2), 1.0f, 1.0f, 0xFFFFFF, CurrentAlpha());
}
void F_DrawSurfaceTiledExt(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<7> a(args, argc);
    const SurfaceRecord* s = ExistingSurface(a.get(), 0);
    if (s == nullptr) return;
    RValue* v = a.get();
    Tiled(s->id, ZZGetFloat(v, 1), ZZGetFloat(v, 2), ZZGetFloat(v, 3), ZZGetFloat(v, 4),
          static_cast<uint32_t>(ZZGetInt32(v, 5)), ZZGetFloat(v, 6));
}

// ---- reading back ----

void F_SurfaceSave(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> a(args, argc);
    const SurfaceRecord* s = ExistingSurface(a.get(), 0);
    if (s == nullptr) return;
    const char* name = ZZGetString(a.get(), 1);
    // The full surface needs no rectangle check, since the size comes from the record itself.
    SaveRect(s, name, 0, 0, s->width, s->height, "F_SurfaceSave");
}

void F_SurfaceSavePart(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<6> a(args, argc);
    const SurfaceRecord* s = ExistingSurface(a.get(), 0);
    if (s == nullptr) return;
    RValue* v = a.get();
    const char* name = ZZGetString(v, 1);
    const int32_t x = ZZGetInt32(v, 2), y = ZZGetInt32(v, 3), w = ZZGetInt32(v, 4), h = ZZGetInt32(v, 5);
    // The rectangle must lie inside the surface, checked without overflow.
    if (x < 0 || y < 0 || w < 1 || h < 1 || static_cast<int64_t>(x) + w > s->width ||
        static_cast<int64_t>(y) + h > s->height) {
        ZZError("surface_save_part() - rectangle outside the surface");
        return;
    }
    SaveRect(s, name, x, y, w, h, "F_SurfaceSavePart");
}

// Returns the colour without its fourth component; surface_getpixel_ext keeps it.
void F_SurfaceGetPixel(RValue& result, CInstance*, CInstance*, int argc, RValue* args) { PixelOf(result, args, argc, true); }
void F_SurfaceGetPixelExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    PixelOf(result, args, argc, false);
}

void F_SurfaceCopy(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<4> a(args, argc);
    RValue* v = a.get();
    // The four zeros are placeholders that Copy overwrites with the full source size. Destination
    // comes first, source fourth.
    Copy(v, SurfaceArg(v, 0), ZZGetInt32(v, 1), ZZGetInt32(v, 2), SurfaceArg(v, 3), true, 0, 0, 0, 0);
}
void F_SurfaceCopyPart(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<8> a(args, argc);
    RValue* v = a.get();
    // The source rectangle is passed on as given, without being compared with the source's size.
    Copy(v, SurfaceArg(v, 0), ZZGetInt32(v, 1), ZZGetInt32(v, 2), SurfaceArg(v, 3), false, ZZGetInt32(v, 4),
         ZZGetInt32(v, 5), ZZGetInt32(v, 6), ZZGetInt32(v, 7));
}

void F_ShaderEnableCornerId(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    // Sets a switch that stays in force for later drawing until it is called again.
    GR_Set_MarkVerts(ZZGetBool(a.get(), 0));
}

void InitSurfaceFunctions() {
    struct Entry {
        const char* name;
        PFUNC_BUILTIN handler;
        int count;
    };
    // The last column is the argument count given to Function_Add. surface_create and
    // surface_set_target carry -1 because each has an optional last argument, which its handler
    // finds by testing argc. When a handler reads more arguments, its count here has to change
    // with it.
    static const Entry kTable[] = {
        {"shader_enable_corner_id", F_ShaderEnableCornerId, 1},
        {"surface_create", F_SurfaceCreate, -1},
        {"surface_create_ext", F_SurfaceCreateExt, 3},
        {"surface_format_is_supported", F_SurfaceFormatIsSupported, 1},
        {"surface_get_format", F_SurfaceGetFormat, 1},
        {"surface_resize", F_SurfaceResize, 3},
        {"surface_free", F_SurfaceFree, 1},
        {"surface_exists", F_SurfaceExists, 1},
        {"surface_get_width", F_SurfaceGetWidth, 1},
        {"surface_get_height", F_SurfaceGetHeight, 1},
        {"surface_get_texture", F_SurfaceGetTexture, 1},
        {"surface_get_texture_depth", F_SurfaceGetTextureDepth, 1},
        {"surface_get_target", F_SurfaceGetTarget, 0},
        {"surface_get_target_depth", F_SurfaceGetTargetDepth, 0},
        {"surface_set_target", F_SurfaceSetTarget, -1},
        {"surface_get_target_ext", F_SurfaceGetTargetExt, 1},
        {"surface_set_target_ext", F_SurfaceSetTargetExt, 2},
        {"surface_reset_target", F_SurfaceResetTarget, 0},
        {"surface_depth_disable", F_SurfaceDepthDisable, 1},
        {"surface_get_depth_disable", F_SurfaceGetDepthDisable, 0},
        {"surface_has_depth", F_SurfaceHasDepth, 1},
        {"draw_surface", F_DrawSurface, 3},
        {"draw_surface_ext", F_DrawSurfaceExt, 8},
        {"draw_surface_stretched", F_DrawSurfaceStretched, 5},
        {"draw_surface_stretched_ext", F_DrawSurfaceStretchedExt, 7},
        {"draw_surface_part", F_DrawSurfacePart, 7},
        {"draw_surface_part_ext", F_DrawSurfacePartExt, 11},
        {"draw_surface_general", F_DrawSurfaceGeneral, 15},
        {"draw_surface_tiled", F_DrawSurfaceTiled, 3},
        {"draw_surface_tiled_ext", F_DrawSurfaceTiledExt, 7},
        {"surface_save", F_SurfaceSave, 2},
        {"surface_save_part", F_SurfaceSavePart, 6},
        {"surface_getpixel", F_SurfaceGetPixel, 3},
        {"surface_getpixel_ext", F_SurfaceGetPixelExt, 3},
        {"surface_copy", F_SurfaceCopy, 4},
        {"surface_copy_part", F_SurfaceCopyPart, 8},
    };
    for (const Entry& e : kTable) Function_Add(e.name, e.handler, e.count, false);
}
