// The sprite drawing built-ins (draw_self, draw_sprite and its sisters) and
// their registration.
#pragma once

#include "core/value.h"

// Only pointers to the class are needed by these declarations; the source file includes the full
// definition because it reads the instance's members.
class CInstance;

// These handlers share the signature of the registration table's handler type, so their addresses
// can sit in its rows. They draw and leave result untouched. Apart from draw_self, which ignores
// its arguments, each reads the sprite from argument 0 and the frame from argument 1.
void F_DrawSelf(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DrawSprite(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DrawSpriteExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DrawSpritePos(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DrawSpriteStretched(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DrawSpriteStretchedExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DrawSpritePart(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DrawSpritePartExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DrawSpriteGeneral(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DrawSpriteTiled(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DrawSpriteTiledExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// Registers the eleven sprite drawing built-ins (part of the renderer's family).
void InitSpriteDrawFunctions();
