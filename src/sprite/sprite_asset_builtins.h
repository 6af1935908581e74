// The sprite asset built-ins: queries, changes, loading, copying, saving,
// prefetch and flush, playback speed, nine-slice access and the convex hull.
// The registration tables of the resource family name these handlers.
#pragma once

#include "core/value.h"

// The handlers take their instances by pointer, so this forward declaration is enough and the
// header does not pull in the whole instance class.
class CInstance;

// Gives each declaration below the one signature that a built-in handler must have to be stored in
// a registration table: the result comes back through a reference, the two instances are pointers,
// and argc counts the values in args. A change to the signature is made here once, but the
// definitions must follow it. The macro leaves out the closing semicolon, so each use supplies it,
// and it is undefined after the last use so that it does not leak into files that include this
// header.
#define VQ_SPRITE_ASSET_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
VQ_SPRITE_ASSET_BUILTIN(F_SpriteExists);
VQ_SPRITE_ASSET_BUILTIN(F_SpriteGetName);
VQ_SPRITE_ASSET_BUILTIN(F_SpriteGetNumber);
VQ_SPRITE_ASSET_BUILTIN(F_SpriteGetWidth);
VQ_SPRITE_ASSET_BUILTIN(F_SpriteGetHeight);
VQ_SPRITE_ASSET_BUILTIN(F_SpriteGetXoffset);
VQ_SPRITE_ASSET_BUILTIN(F_SpriteGetYoffset);
VQ_SPRITE_ASSET_BUILTIN(F_SpriteGetBboxMode);
VQ_SPRITE_ASSET_BUILTIN(F_SpriteGetBboxLeft);
VQ_SPRITE_ASSET_BUILTIN(F_SpriteGetBboxRight);
VQ_SPRITE_ASSET_BUILTIN(F_SpriteGetBboxTop);
VQ_SPRITE_ASSET_BUILTIN(F_SpriteGetBboxBottom);
VQ_SPRITE_ASSET_BUILTIN(F_SpriteCollisionMask);
VQ_SPRITE_ASSET_BUILTIN(F_SpriteSetOffset);
VQ_SPRITE_ASSET_BUILTIN(F_SpriteSetBboxMode);
VQ_SPRITE_ASSET_BUILTIN(F_SpriteSetBbox);
VQ_SPRITE_ASSET_BUILTIN(F_SpriteSetAlphaFromSprite);
VQ_SPRITE_ASSET_BUILTIN(F_SpriteAdd);
VQ_SPRITE_ASSET_BUILTIN(F_SpriteAddExt);
VQ_SPRITE_ASSET_BUILTIN(F_SpriteCreateFromSurface);
VQ_SPRITE_ASSET_BUILTIN(F_SpriteAddFromSurface);
VQ_SPRITE_ASSET_BUILTIN(F_SpriteReplace);
VQ_SPRITE_ASSET_BUILTIN(F_SpriteSaveStrip);
VQ_SPRITE_ASSET_BUILTIN(F_SpriteDelete);
VQ_SPRITE_ASSET_BUILTIN(F_SpriteDuplicate);
VQ_SPRITE_ASSET_BUILTIN(F_SpriteAssign);
VQ_SPRITE_ASSET_BUILTIN(F_SpriteMerge);
VQ_SPRITE_ASSET_BUILTIN(F_SpriteSave);
VQ_SPRITE_ASSET_BUILTIN(F_SpritePrefetch);
VQ_SPRITE_ASSET_BUILTIN(F_SpritePrefetchMulti);
VQ_SPRITE_ASSET_BUILTIN(F_SpriteFlush);
VQ_SPRITE_ASSET_BUILTIN(F_SpriteFlushMulti);
VQ_SPRITE_ASSET_BUILTIN(F_SpriteSetSpeed);
VQ_SPRITE_ASSET_BUILTIN(F_SpriteGetSpeedType);
VQ_SPRITE_ASSET_BUILTIN(F_SpriteGetSpeed);
VQ_SPRITE_ASSET_BUILTIN(F_SpriteGetNineslice);
VQ_SPRITE_ASSET_BUILTIN(F_SpriteSetNineslice);
VQ_SPRITE_ASSET_BUILTIN(F_SpriteNinesliceCreate);
VQ_SPRITE_ASSET_BUILTIN(F_SpriteGetConvexHull);
#undef VQ_SPRITE_ASSET_BUILTIN

