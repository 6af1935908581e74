// The animated GIF built-ins: gif_open, gif_add_surface, gif_save and
// gif_save_buffer (registered with the miscellaneous built-ins).
#pragma once

#include "core/value.h"

void F_GifOpen(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GifAddSurface(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GifSave(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GifSaveBuffer(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
