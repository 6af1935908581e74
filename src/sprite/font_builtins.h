// Registration of the font and text built-ins.
#pragma once

#include "core/builtin_function.h"

// The drawing family's part: draw font, alignment, measuring, drawing, glyph
// cache, SDF and effects.
void InitTextDrawFunctions();
// The resource family's part: font assets and the tileset texture query.
void InitFontResourceFunctions();

// The handlers, for the tests.
void F_DrawSetFont(RValue& result, CInstance* self, CInstance* other, int argc, RValue* argv);
// Ignores argc and argv, so a caller may pass 0 and null. The same holds for the other handlers
// registered with no arguments.
void F_DrawGetFont(RValue& result, CInstance* self, CInstance* other, int argc, RValue* argv);
// Setters like this one leave `result` untouched, so a test has to read the value back through the
// matching getter.
void F_DrawSetHAlign(RValue& result, CInstance* self, CInstance* other, int argc, RValue* argv);
void F_DrawGetHAlign(RValue& result, CInstance* self, CInstance* other, int argc, RValue* argv);
void F_DrawSetVAlign(RValue& result, CInstance* self, CInstance* other, int argc, RValue* argv);
void F_DrawGetVAlign(RValue& result, CInstance* self, CInstance* other, int argc, RValue* argv);
// Works on a private copy of the text that is freed before the handler returns, so `result` holds
// a plain number and nothing to release.
void F_StringWidth(RValue& result, CInstance* self, CInstance* other, int argc, RValue* argv);
void F_StringHeight(RValue& result, CInstance* self, CInstance* other, int argc, RValue* argv);
// Expects text, separation and width in that order. Oversized numbers are held to the 32-bit range
// instead of wrapping.
void F_StringWidthExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* argv);
void F_StringHeightExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* argv);
// Expects x, y and then the text. The drawing handlers all begin with these three and write
// nothing to `result`.
void F_DrawText(RValue& result, CInstance* self, CInstance* other, int argc, RValue* argv);
void F_DrawTextExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* argv);
void F_DrawTextTransformed(RValue& result, CInstance* self, CInstance* other, int argc, RValue* argv);
void F_DrawTextExtTransformed(RValue& result, CInstance* self, CInstance* other, int argc, RValue* argv);
void F_DrawTextColour(RValue& result, CInstance* self, CInstance* other, int argc, RValue* argv);
void F_DrawTextTransformedColour(RValue& result, CInstance* self, CInstance* other, int argc, RValue* argv);
void F_DrawTextExtColour(RValue& result, CInstance* self, CInstance* other, int argc, RValue* argv);
// Argument order: x, y, text, separation, width, three transform values, four colours and a
// closing float.
void F_DrawTextExtTransformedColour(RValue& result, CInstance* self, CInstance* other, int argc, RValue* argv);
// Answers 1 or 0 as a real number, not as a boolean kind.
void F_FontExists(RValue& result, CInstance* self, CInstance* other, int argc, RValue* argv);
void F_FontGetName(RValue& result, CInstance* self, CInstance* other, int argc, RValue* argv);
void F_FontGetFontName(RValue& result, CInstance* self, CInstance* other, int argc, RValue* argv);
void F_FontGetSize(RValue& result, CInstance* self, CInstance* other, int argc, RValue* argv);
void F_FontGetBold(RValue& result, CInstance* self, CInstance* other, int argc, RValue* argv);
void F_FontGetItalic(RValue& result, CInstance* self, CInstance* other, int argc, RValue* argv);
// Answers -1 for a missing font, as F_FontGetLast does.
void F_FontGetFirst(RValue& result, CInstance* self, CInstance* other, int argc, RValue* argv);
void F_FontGetLast(RValue& result, CInstance* self, CInstance* other, int argc, RValue* argv);
void F_FontAddEnableAA(RValue& result, CInstance* self, CInstance* other, int argc, RValue* argv);
void F_FontAddGetEnableAA(RValue& result, CInstance* self, CInstance* other, int argc, RValue* argv);
// `result` becomes a font reference, so a test should compare its index and kind and not expect a
// real.
void F_FontAdd(RValue& result, CInstance* self, CInstance* other, int argc, RValue* argv);
void F_FontAddSprite(RValue& result, CInstance* self, CInstance* other, int argc, RValue* argv);
void F_FontAddSpriteExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* argv);
// Success and failure come back as 1 and 0, but a missing font leaves `result` unwritten; give it
// a known value before the call.
void F_FontReplaceSprite(RValue& result, CInstance* self, CInstance* other, int argc, RValue* argv);
void F_FontReplaceSpriteExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* argv);
// Answers 0 both when the font does not exist and when Font_Delete reports failure; just the first
// case raises an error.
void F_FontDelete(RValue& result, CInstance* self, CInstance* other, int argc, RValue* argv);
void F_FontGetTexture(RValue& result, CInstance* self, CInstance* other, int argc, RValue* argv);
void F_TilesetGetTexture(RValue& result, CInstance* self, CInstance* other, int argc, RValue* argv);
// On success `result` holds a struct with members x and y.
void F_FontCacheGlyph(RValue& result, CInstance* self, CInstance* other, int argc, RValue* argv);
void F_FontEnableSDF(RValue& result, CInstance* self, CInstance* other, int argc, RValue* argv);
void F_FontGetSDFEnabled(RValue& result, CInstance* self, CInstance* other, int argc, RValue* argv);
// The value that took effect can be checked with F_FontGetSDFSpread, since a refused spread is not
// reported through `result`.
void F_FontSDFSpread(RValue& result, CInstance* self, CInstance* other, int argc, RValue* argv);
void F_FontGetSDFSpread(RValue& result, CInstance* self, CInstance* other, int argc, RValue* argv);
// Pass the true argc: an effects struct in argv[2] is looked at just when argc is above 2.
void F_FontEnableEffects(RValue& result, CInstance* self, CInstance* other, int argc, RValue* argv);
