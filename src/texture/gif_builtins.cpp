/*
 * Unpacks script arguments for building a GIF step by step: opening yields a number that later
 * calls pass back, surfaces are added to it, and a save call finishes it. Each function stores -1
 * first, so early exits report failure. Both save functions obtain a buffer from Gif_Finish; one
 * writes it to a file, the other returns it.
 */
#include "texture/gif_builtins.h"

#include "core/arguments.h"
#include "core/error.h"
#include "core/ref_names.h"
#include "io/buffer_table.h"
#include "texture/gif_writer.h"

void F_GifOpen(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(result, -1.0);
    if (argc < 2) {
        ZZError("gif_open: must specify dimensions for gif");
        return;
    }
    const int32_t width = ZZGetInt32(args, 0), height = ZZGetInt32(args, 1);
    // The flag separates a missing background from colour 0, which is a valid choice.
    const bool hasBackground = argc >= 3;
    const uint32_t colour = hasBackground ? static_cast<uint32_t>(ZZGetInt32(args, 2)) : 0;
    RValue_SetReal(result, Gif_Open(width, height, hasBackground, colour));
}

void F_GifAddSurface(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(result, -1.0);
    if (argc < 3) {
        ZZError("gif_add_surface() - wrong number of arguments");
        return;
    }
    const int32_t gif = ZZGetInt32(args, 0);
    const int32_t surface = ZZGetRef(args, 1, REFID_SURFACE, nullptr, false, false);
    const int32_t delay = ZZGetInt32(args, 2);
    int32_t x = 0, y = 0;
    // The offset needs both coordinates; with four arguments the lone x is ignored.
    if (argc >= 5) {
        x = ZZGetInt32(args, 3);
        y = ZZGetInt32(args, 4);
    }
    // Quantising is the default, and only an explicit 0 as the sixth argument turns it off.
    const bool quantise = !(argc >= 6 && ZZGetInt32(args, 5) == 0);
    RValue_SetReal(result, Gif_AddSurface(gif, surface, delay, x, y, quantise));
}

void F_GifSave(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(result, -1.0);
    if (argc < 2) {
        ZZError("gif_save() - wrong number of arguments");
        return;
    }
    const int32_t gif = ZZGetInt32(args, 0);
    const char* name = ZZGetString(args, 1);
    if (!Gif_IsOpen(gif)) return;
    const int32_t buffer = Gif_Finish(gif);
    // Written through the same resolver as buffer_save: the save area only.
    if (IBuffer* b = GetIBuffer(buffer)) b->Save(name, 0, -1);
    // The buffer was only a step towards the file, so it is released here.
    FreeIBuffer(buffer);
    RValue_SetReal(result, 0.0);
}

void F_GifSaveBuffer(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(result, -1.0);
    if (argc < 1) {
        ZZError("gif_save_buffer() - wrong number of arguments");
        return;
    }
    const int32_t gif = ZZGetInt32(args, 0);
    if (!Gif_IsOpen(gif)) return;
    // The buffer isn't freed here, as its number is the script's result.
    RValue_SetReal(result, Gif_Finish(gif));
}
