// The texture and texture-group built-ins: readiness, prefetch and flush, the
// contents, loading and status of groups, the loading mode, and the texture
// queries of the graphics family.
#pragma once

#include "core/builtin_function.h"

void F_TextureIsReady(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TexturePrefetch(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TextureFlush(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TextureGroupGetTextures(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TextureGroupGetSprites(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TextureGroupGetFonts(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TextureGroupGetTilesets(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TextureGroupGetNames(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TextureGroupLoad(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TextureGroupUnload(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TextureGroupGetStatus(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TextureGroupSetMode(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TextureGroupExists(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TextureDebugMessages(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TextureGetWidth(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TextureGetHeight(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TexturePreload(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TextureSetPriority(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TextureGlobalScale(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TextureGetUVs(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// The texture query built-ins of the graphics family (the first fourteen above
// are rows of the resource table).
void InitTextureQueryFunctions();

// The 8-number UV array of a page-entry handle, or [0, 0, 1, 1, 0, 0, 1, 1].
void TexturePageUVs(RValue& result, int64_t handle);

// The overlay's texture-loading display, installed by the debug overlay.
extern void (*g_pfnSetTextureLoadOverlay)(bool on);
