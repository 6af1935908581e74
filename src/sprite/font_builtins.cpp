// The font and text built-ins: the draw font and alignment, measuring and
// drawing text, font assets (queries, adding from files and sprites, replacing,
// deleting), the glyph cache, SDF and effect switches, and the texture handles of
// fonts and tilesets.
#include "sprite/font_builtins.h"

#include "core/arguments.h"
#include "core/builtin_args.h"
#include "core/builtin_function.h"
#include "core/console.h"
#include "core/error.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "core/value.h"
#include "room/tilesets.h"
#include "sprite/fonts.h"
#include "sprite/sprites.h"
#include "sprite/text.h"
#include "vm/function_registry.h"
#include "vm/struct_prototypes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// Turns script calls about fonts and text into calls on the text renderer and the font table, and
// wraps the answers as script values. Small helpers read a font argument, narrow numbers and build
// reference or pointer results, and the handlers are thin layers over them. Drawing and measuring
// pass no font or alignment of their own; those are set beforehand through the draw_set handlers.
// Where a handler checks for a missing font or sprite, it raises an error and returns before using
// it. Two tables at the end tie script names to handlers, and the two Init functions register
// them.
void FontRef(RValue& r, int32_t index) {
    r.v64 = MakeRef(REFID_FONT, index);
    r.flags = 0;
    r.kind = VALUE_REF;
}
// Clears the full 64 bits before storing the pointer, so where pointers are 32 bits wide the upper
// half of the value does not keep old data.
void Pointer(RValue& r, int64_t handle) {
    r.v64 = 0;
    r.ptr = reinterpret_cast<void*>(static_cast<intptr_t>(handle));
    r.flags = 0;
    r.kind = VALUE_PTR;
}

// Font_Number() is read on each call, so the bound follows fonts added at run time. The index that
// comes back still has to pass Font_Data or Font_Exists before a font is used.
int32_t StrictFont(RValue* a, int i) {
    return ZZGetRef(a, i, REFID_FONT, Font_Number(), static_cast<void* const*>(nullptr), false, false);
}
// Differs from StrictFont in passing true for the first closing flag. The second is left to the
// caller, and F_FontExists is the one that sets it.
int32_t LenientFont(RValue* a, int i, bool quiet = false) {
    return ZZGetRef(a, i, REFID_FONT, Font_Number(), static_cast<void* const*>(nullptr), true, quiet);
}

// A real clamped to the 32-bit range and truncated.
int32_t ClampedInt(RValue* a, int i) {
    const double v = ZZGetReal(a, i);
    // NaN has to go first: std::clamp would hand it back unchanged, and converting NaN to an
    // integer is undefined.
    if (std::isnan(v)) return 0;
    // The clamp comes before the cast because casting an out-of-range double is undefined. 1e12
    // becomes 2147483647, and -3.7 becomes -3.
    return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

// Narrows to float, so whole numbers above 16777216 may be rounded.
float F(RValue* a, int i) { return static_cast<float>(ZZGetReal(a, i)); }
// Reads a signed number and keeps its bits: -1 becomes 0xFFFFFFFF.
uint32_t Col(RValue* a, int i) { return static_cast<uint32_t>(ZZGetInt32(a, i)); }

// A copy of the text argument, freed however the handler ends.
struct TextCopy {
    // The inner `text` is the parameter, which hides the member here. The member holds the
    // duplicate, which this object owns.
    explicit TextCopy(const char* text) : text(ZZStrDup(text)) {}
    ~TextCopy() { ZZStrFree(text); }
    // Copying is barred because two objects holding the same pointer would both free it.
    TextCopy(const TextCopy&) = delete;
    TextCopy& operator=(const TextCopy&) = delete;
    char* text;
};

// A number about the font argument, `missing` when it names no font.
template <typename Read>
void FontNumber(RValue& r, int argc, RValue* argv, double missing, Read read) {
    FixedArgs<1> a(argv, argc);
    const CFontVQ* f = Font_Data(StrictFont(a.get(), 0));
    // `read` runs just for a non-null font, so the lambdas passed in use their pointer without a
    // test.
    RValue_SetReal(r, f != nullptr ? read(f) : missing);
}

// The sprite argument a font is made from; false after the error when there is none.
bool FontSprite(RValue* v, int32_t* sprite) {
    *sprite = ZZGetInt32(v, 0);
    // The index is stored before this test, so after a false return the caller's variable holds
    // the rejected number and must not be used.
    if (Sprite_Exists(*sprite)) return true;
    ZZError("Trying to create font from non-existing sprite.");
    return false;
}

}  // namespace

// ---- draw font and alignment ----

void F_DrawSetFont(RValue&, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<1> a(argv, argc);
    // Uses the lenient lookup, as F_FontGetName does; the handlers that read a font's own data
    // mostly use the strict one.
    GR_Text_Set_Font(LenientFont(a.get(), 0));
}
// Answers with a font reference, whereas the alignment getters below answer with plain numbers.
void F_DrawGetFont(RValue& r, CInstance*, CInstance*, int, RValue*) { FontRef(r, GR_Text_Get_Font()); }
void F_DrawSetHAlign(RValue&, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<1> a(argv, argc);
    GR_Text_Set_HAlign(ZZGetInt32(a.get(), 0));
}
void F_DrawGetHAlign(RValue& r, CInstance*, CInstance*, int, RValue*) { RValue_SetReal(r, GR_Text_Get_HAlign()); }
void F_DrawSetVAlign(RValue&, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<1> a(argv, argc);
    GR_Text_Set_VAlign(ZZGetInt32(a.get(), 0));
}
void F_DrawGetVAlign(RValue& r, CInstance*, CInstance*, int, RValue*) { RValue_SetReal(r, GR_Text_Get_VAlign()); }

// ---- measuring ----

void F_StringWidth(RValue& r, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<1> a(argv, argc);
    const TextCopy copy(ZZGetString(a.get(), 0));
    // The two -1 values fill the places where F_StringWidthExt passes the separation and the line
    // width.
    RValue_SetReal(r, GR_Text_Width(copy.text, -1, -1, 0.0f));
}
void F_StringHeight(RValue& r, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<1> a(argv, argc);
    const TextCopy copy(ZZGetString(a.get(), 0));
    RValue_SetReal(r, GR_Text_Height(copy.text, -1, -1));
}
void F_StringWidthExt(RValue& r, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<3> a(argv, argc);
    // Uses the clamping reader, unlike F_DrawTextExt, which reads the same pair with ZZGetInt32. A
    // NaN separation counts as 0 here.
    const int32_t separation = ClampedInt(a.get(), 1), width = ClampedInt(a.get(), 2);
    const TextCopy copy(ZZGetString(a.get(), 0));
    RValue_SetReal(r, GR_Text_Width(copy.text, separation, width, 0.0f));
}
void F_StringHeightExt(RValue& r, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<3> a(argv, argc);
    const int32_t separation = ClampedInt(a.get(), 1), width = ClampedInt(a.get(), 2);
    const TextCopy copy(ZZGetString(a.get(), 0));
    RValue_SetReal(r, GR_Text_Height(copy.text, separation, width));
}

// ---- drawing ----

void F_DrawText(RValue&, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<3> a(argv, argc);
    RValue* v = a.get();
    // The text goes to the renderer directly, without the TextCopy that the measuring handlers
    // make.
    GR_Text_Draw(F(v, 0), F(v, 1), ZZGetString(v, 2), -1, -1);
}
void F_DrawTextExt(RValue&, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<5> a(argv, argc);
    RValue* v = a.get();
    GR_Text_Draw(F(v, 0), F(v, 1), ZZGetString(v, 2), ZZGetInt32(v, 3), ZZGetInt32(v, 4));
}
void F_DrawTextTransformed(RValue&, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<6> a(argv, argc);
    RValue* v = a.get();
    // The script gives no separation or width in this form, so -1 fills both and arguments 3 to 5
    // supply the three transform values.
    GR_Text_Draw_Transformed(F(v, 0), F(v, 1), ZZGetString(v, 2), -1, -1, F(v, 3), F(v, 4), F(v, 5));
}
void F_DrawTextExtTransformed(RValue&, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<8> a(argv, argc);
    RValue* v = a.get();
    // Separation and width take places 3 and 4, which moves the transform values to 5 to 7.
    GR_Text_Draw_Transformed(F(v, 0), F(v, 1), ZZGetString(v, 2), ZZGetInt32(v, 3), ZZGetInt32(v, 4), F(v, 5), F(v, 6),
                             F(v, 7));
}
void F_DrawTextColour(RValue&, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<8> a(argv, argc);
    RValue* v = a.get();
    // Four colours in 3 to 6, then one closing float in 7. The colour forms all keep this order of
    // four colours and a float.
    GR_Text_Draw_Color(F(v, 0), F(v, 1), ZZGetString(v, 2), -1, -1, Col(v, 3), Col(v, 4), Col(v, 5), Col(v, 6), F(v, 7));
}
void F_DrawTextTransformedColour(RValue&, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<11> a(argv, argc);
    RValue* v = a.get();
    // The transform values come before the colours: 3 to 5, then 6 to 9, with the closing float in
    // 10.
    GR_Text_Draw_Transformed_Color(F(v, 0), F(v, 1), ZZGetString(v, 2), -1, -1, F(v, 3), F(v, 4), F(v, 5), Col(v, 6),
                                   Col(v, 7), Col(v, 8), Col(v, 9), F(v, 10));
}
void F_DrawTextExtColour(RValue&, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<10> a(argv, argc);
    RValue* v = a.get();
    // Compared with F_DrawTextColour, separation and width push the colours to 5 to 8 and the
    // float to 9.
    GR_Text_Draw_Color(F(v, 0), F(v, 1), ZZGetString(v, 2), ZZGetInt32(v, 3), ZZGetInt32(v, 4), Col(v, 5), Col(v, 6),
                       Col(v, 7), Col(v, 8), F(v, 9));
}
void F_DrawTextExtTransformedColour(RValue&, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<13> a(argv, argc);
    RValue* v = a.get();
    // The longest form: position and text (3), separation and width (2), transform (3), colours
    // (4) and the closing float (1) make the 13 arguments.
    GR_Text_Draw_Transformed_Color(F(v, 0), F(v, 1), ZZGetString(v, 2), ZZGetInt32(v, 3), ZZGetInt32(v, 4), F(v, 5),
                                   F(v, 6), F(v, 7), Col(v, 8), Col(v, 9), Col(v, 10), Col(v, 11), F(v, 12));
}

// ---- font assets ----

void F_FontExists(RValue& r, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<1> a(argv, argc);
    // The kind is looked at before any conversion, so a string, an array or undefined simply
    // answers 0.
    const uint32_t kind = KindOf(a.get()[0]);
    const bool readable = kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL ||
                          kind == VALUE_REF;
    // The && keeps LenientFont from running on an unreadable kind. Its quiet flag is set because
    // asking about a missing font is a normal use of this query.
    RValue_SetReal(r, readable && Font_Exists(LenientFont(a.get(), 0, true)) ? 1.0 : 0.0);
}
void F_FontGetName(RValue& r, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<1> a(argv, argc);
    // Takes the name by index from Font_Name, while F_FontGetFontName asks the font object itself.
    ZZCreateString(&r, Font_Name(LenientFont(a.get(), 0)));
}
void F_FontGetFontName(RValue& r, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<1> a(argv, argc);
    CFontVQ* f = Font_Data(StrictFont(a.get(), 0));
    // A missing font and a font without a name both answer an empty string.
    ZZCreateString(&r, f != nullptr && f->GetName() != nullptr ? f->GetName() : "");
}
void F_FontGetSize(RValue& r, CInstance*, CInstance*, int argc, RValue* argv) {
    FontNumber(r, argc, argv, 0.0, [](const CFontVQ* f) -> double { return f->GetSize(); });
}
void F_FontGetBold(RValue& r, CInstance*, CInstance*, int argc, RValue* argv) {
    FontNumber(r, argc, argv, 0.0, [](const CFontVQ* f) -> double { return f->GetBold() ? 1.0 : 0.0; });
}
void F_FontGetItalic(RValue& r, CInstance*, CInstance*, int argc, RValue* argv) {
    FontNumber(r, argc, argv, 0.0, [](const CFontVQ* f) -> double { return f->GetItalic() ? 1.0 : 0.0; });
}
void F_FontGetFirst(RValue& r, CInstance*, CInstance*, int argc, RValue* argv) {
    // -1 marks a missing font because 0 could be a real character code; size, bold and italic
    // answer 0 instead.
    FontNumber(r, argc, argv, -1.0, [](const CFontVQ* f) -> double { return f->GetFirst(); });
}
void F_FontGetLast(RValue& r, CInstance*, CInstance*, int argc, RValue* argv) {
    FontNumber(r, argc, argv, -1.0, [](const CFontVQ* f) -> double { return f->GetLast(); });
}
void F_FontAddEnableAA(RValue&, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<1> a(argv, argc);
    // One global switch, not a property of a font: it takes no font argument, and
    // F_FontAddGetEnableAA reads the same variable.
    g_FontAntialias = ZZGetBool(a.get(), 0);
}
void F_FontAddGetEnableAA(RValue& r, CInstance*, CInstance*, int, RValue*) { RValue_SetReal(r, g_FontAntialias ? 1.0 : 0.0); }

void F_FontAdd(RValue& r, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<6> a(argv, argc);
    RValue* v = a.get();
    // The index from Font_Add is wrapped as a reference whatever it is; no test is made here.
    FontRef(r, Font_Add(ZZGetString(v, 0), F(v, 1), ZZGetBool(v, 2), ZZGetBool(v, 3), ZZGetInt32(v, 4), ZZGetInt32(v, 5)));
}
void F_FontAddSprite(RValue& r, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<4> a(argv, argc);
    RValue* v = a.get();
    int32_t sprite = -1;
    // Argument 1 is a number here and a string in F_FontAddSpriteExt; the other three are read
    // alike. Without a sprite the result is left as it was.
    if (FontSprite(v, &sprite)) FontRef(r, Font_AddSprite(sprite, ZZGetInt32(v, 1), ZZGetBool(v, 2), ZZGetInt32(v, 3)));
}
void F_FontAddSpriteExt(RValue& r, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<4> a(argv, argc);
    RValue* v = a.get();
    int32_t sprite = -1;
    if (FontSprite(v, &sprite)) FontRef(r, Font_AddSpriteExt(sprite, ZZGetString(v, 1), ZZGetBool(v, 2), ZZGetInt32(v, 3)));
}

namespace {

// The checks both replace forms make; false when the call raised an error.
bool ReplaceChecks(RValue& r, RValue* v, int32_t* font, int32_t* sprite) {
    *font = StrictFont(v, 0);
    // The font is checked before the sprite argument is read, so when both are wrong the error
    // names the font. The result is not written on this path.
    if (!Font_Exists(*font)) {
        ZZError("Trying to replace non-existing font.");
        return false;
    }
    *sprite = ZZGetInt32(v, 1);
    if (!Sprite_Exists(*sprite)) {
        // The result is stored before the error is raised, so it is already 0 whether or not
        // ZZError comes back.
        RValue_SetReal(r, 0.0);
        ZZError("Trying to replace font from non-existing sprite.");
        return false;
    }
    return true;
}

}  // namespace

void F_FontReplaceSprite(RValue& r, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<5> a(argv, argc);
    RValue* v = a.get();
    int32_t font = -1, sprite = -1;
    if (!ReplaceChecks(r, v, &font, &sprite)) return;
    // The font takes place 0, so the values that F_FontAddSprite reads from 1 to 3 are read here
    // from 2 to 4.
    RValue_SetReal(r, Font_ReplaceSprite(font, sprite, ZZGetInt32(v, 2), ZZGetBool(v, 3), ZZGetInt32(v, 4)) ? 1.0 : 0.0);
}
void F_FontReplaceSpriteExt(RValue& r, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<5> a(argv, argc);
    RValue* v = a.get();
    int32_t font = -1, sprite = -1;
    if (!ReplaceChecks(r, v, &font, &sprite)) return;
    RValue_SetReal(r, Font_ReplaceSpriteExt(font, sprite, ZZGetString(v, 2), ZZGetBool(v, 3), ZZGetInt32(v, 4)) ? 1.0 : 0.0);
}
void F_FontDelete(RValue& r, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<1> a(argv, argc);
    const int32_t font = StrictFont(a.get(), 0);
    if (!Font_Exists(font)) {
        // As in ReplaceChecks, 0 is stored ahead of the error call.
        RValue_SetReal(r, 0.0);
        ZZError("Trying to delete non-existing font.");
        return;
    }
    RValue_SetReal(r, Font_Delete(font) ? 1.0 : 0.0);
}
void F_FontGetTexture(RValue& r, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<1> a(argv, argc);
    CFontVQ* f = Font_Data(StrictFont(a.get(), 0));
    if (f == nullptr) {
        ZZError("trying to get texture from non-existing font");
        return;
    }
    Pointer(r, f->GetTexture());
}
void F_TilesetGetTexture(RValue& r, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<1> a(argv, argc);
    const int32_t tileset = ZZGetInt32(a.get(), 0);
    // This test must come before Tileset_Data, whose result is dereferenced below without a null
    // check.
    if (!Tileset_Exists(tileset)) {
        ZZError("Trying to get texture from non-existing tileset.");
        return;
    }
    // The page entry's address passes through a 64-bit integer because Pointer takes its handle in
    // that form, then turns it back into a pointer.
    Pointer(r, static_cast<int64_t>(reinterpret_cast<intptr_t>(Tileset_Data(tileset)->pageEntry)));
}
void F_FontCacheGlyph(RValue& r, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<2> a(argv, argc);
    CFontVQ* f = Font_Data(StrictFont(a.get(), 0));
    if (f == nullptr) {
        ZZError("trying to get texture from non-existing font");
        return;
    }
    const FontGlyph* g = f->GetGlyph(ZZGetInt32(a.get(), 1), true);
    // No glyph for the code is not an error: the handler ends without writing a result.
    if (g == nullptr) return;
    double x = g->x, y = g->y;
    // With a page entry, its corner is added to the glyph's position: a glyph at x = 10 on an
    // entry at x = 100 answers 110. Without one, the glyph's own position is the answer.
    if (f->m_pTPE != nullptr) {
        x += f->m_pTPE->x;
        y += f->m_pTPE->y;
    }
    // The struct is made after the early returns, so a missing glyph does not yield an empty one.
    // It is placed in the result, and the returned pointer serves to add the two members.
    ZZObjectBase* obj = JS_NewPlainStruct(&r);
    obj->Add("x", x, VARFLAG_DEFAULT);
    obj->Add("y", y, VARFLAG_DEFAULT);
}

// ---- SDF and effects ----

void F_FontEnableSDF(RValue&, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<2> a(argv, argc);
    CFontVQ* f = Font_Data(StrictFont(a.get(), 0));
    if (f == nullptr) {
        ZZError("font_enable_sdf() - font not found");
        return;
    }
    // Must follow the null test, since it calls into the font. Other kinds of font are refused and
    // keep their mode.
    if (!f->IsUsingFreetype()) {
        ZZError("font_enable_sdf() - SDF rendering mode can only be dynamically enabled\\disabled for freetype fonts "
                "added using font_add()");
        return;
    }
    f->EnableSDFRendering(ZZGetBool(a.get(), 1));
}
void F_FontGetSDFEnabled(RValue& r, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<1> a(argv, argc);
    CFontVQ* f = Font_Data(StrictFont(a.get(), 0));
    if (f == nullptr) {
        ZZError("font_get_sdf_enabled() - font not found");
        return;
    }
    // Has no FreeType condition, unlike the switch above, so the state of a sprite font can be
    // queried too.
    RValue_SetReal(r, f->IsSDFRenderingEnabled() ? 1.0 : 0.0);
}
void F_FontSDFSpread(RValue&, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<2> a(argv, argc);
    CFontVQ* f = Font_Data(StrictFont(a.get(), 0));
    if (f == nullptr) {
        ZZError("font_sdf_spread() - font not found");
        return;
    }
    if (!f->IsUsingFreetype()) {
        ZZError("font_sdf_spread() - SDF spread value can only be changed for freetype fonts added using font_add()");
        return;
    }
    const int32_t spread = ZZGetInt32(a.get(), 1);
    // Both ends are allowed: 2 and 32 pass, 1 and 33 do not. A bad value gets a console message
    // instead of a script error, and the old spread stays.
    if (spread < 2 || spread > 32) {
        dbg_csol->Output("font_sdf_spread() - specified spread value %d out of range (must be between %d and %d)\n",
                         spread, 2, 32);
        return;
    }
    f->SetSDFSpread(spread);
}
void F_FontGetSDFSpread(RValue& r, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<1> a(argv, argc);
    CFontVQ* f = Font_Data(StrictFont(a.get(), 0));
    if (f == nullptr) {
        ZZError("font_get_sdf_spread() - font not found");
        return;
    }
    RValue_SetReal(r, f->GetSDFSpread());
}
void F_FontEnableEffects(RValue&, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<2> a(argv, argc);
    CFontVQ* f = Font_Data(ZZGetInt32(a.get(), 0));
    if (f == nullptr) {
        ZZError("font_enable_effects() - font not found");
        return;
    }
    f->m_effects.enabled = ZZGetBool(a.get(), 1);
    // The optional third argument lies beyond the two that FixedArgs covers, so it is read from
    // argv, and argc must be tested first. A value that is not an object is ignored, though the
    // switch above has already been applied.
    if (argc > 2 && KindOf(argv[2]) == VALUE_OBJECT) f->SetEffectParams(argv[2].pObj);
}

namespace {

// One registration. `argc` equals the size of the handler's FixedArgs, or 0 for a handler that
// reads no arguments, so the two must change together.
struct Row {
    const char* name;
    PFUNC_BUILTIN handler;
    int argc;
};

// Both spellings, color and colour, lead to the same handler; a change of argument count has to be
// made in both rows.
const Row kTextDrawFunctions[] = {
    {"font_get_texture", F_FontGetTexture, 1},
    {"font_cache_glyph", F_FontCacheGlyph, 2},
    {"font_enable_sdf", F_FontEnableSDF, 2},
    {"font_get_sdf_enabled", F_FontGetSDFEnabled, 1},
    {"font_sdf_spread", F_FontSDFSpread, 2},
    {"font_get_sdf_spread", F_FontGetSDFSpread, 1},
    {"font_enable_effects", F_FontEnableEffects, 2},
    {"draw_set_font", F_DrawSetFont, 1},
    {"draw_get_font", F_DrawGetFont, 0},
    {"draw_set_halign", F_DrawSetHAlign, 1},
    {"draw_get_halign", F_DrawGetHAlign, 0},
    {"draw_set_valign", F_DrawSetVAlign, 1},
    {"draw_get_valign", F_DrawGetVAlign, 0},
    {"string_width", F_StringWidth, 1},
    {"string_height", F_StringHeight, 1},
    {"string_width_ext", F_StringWidthExt, 3},
    {"string_height_ext", F_StringHeightExt, 3},
    {"draw_text", F_DrawText, 3},
    {"draw_text_ext", F_DrawTextExt, 5},
    {"draw_text_transformed", F_DrawTextTransformed, 6},
    {"draw_text_ext_transformed", F_DrawTextExtTransformed, 8},
    {"draw_text_color", F_DrawTextColour, 8},
    {"draw_text_colour", F_DrawTextColour, 8},
    {"draw_text_transformed_color", F_DrawTextTransformedColour, 11},
    {"draw_text_transformed_colour", F_DrawTextTransformedColour, 11},
    {"draw_text_ext_color", F_DrawTextExtColour, 10},
    {"draw_text_ext_colour", F_DrawTextExtColour, 10},
    {"draw_text_ext_transformed_color", F_DrawTextExtTransformedColour, 13},
    {"draw_text_ext_transformed_colour", F_DrawTextExtTransformedColour, 13},
};

// Shares no name with the table above, so the order in which the two Init functions run does not
// decide which handler a name gets.
const Row kFontResourceFunctions[] = {
    {"font_exists", F_FontExists, 1},
    {"font_get_name", F_FontGetName, 1},
    {"font_get_fontname", F_FontGetFontName, 1},
    {"font_get_size", F_FontGetSize, 1},
    {"font_get_bold", F_FontGetBold, 1},
    {"font_get_italic", F_FontGetItalic, 1},
    {"font_get_first", F_FontGetFirst, 1},
    {"font_get_last", F_FontGetLast, 1},
    {"font_add_enable_aa", F_FontAddEnableAA, 1},
    {"font_add_get_enable_aa", F_FontAddGetEnableAA, 0},
    {"font_add", F_FontAdd, 6},
    {"font_add_sprite", F_FontAddSprite, 4},
    {"font_add_sprite_ext", F_FontAddSpriteExt, 4},
    {"font_replace_sprite", F_FontReplaceSprite, 5},
    {"font_replace_sprite_ext", F_FontReplaceSpriteExt, 5},
    {"font_delete", F_FontDelete, 1},
};

}  // namespace

// Adds the rows in table order, passing the same closing flag for each. A new drawing built-in
// needs just a row in its table, not a change here.
void InitTextDrawFunctions() {
    for (const Row& row : kTextDrawFunctions) Function_Add(row.name, row.handler, row.argc, true);
}

// Works like InitTextDrawFunctions over the resource table, and neither function relies on the
// other having run.
void InitFontResourceFunctions() {
    for (const Row& row : kFontResourceFunctions) Function_Add(row.name, row.handler, row.argc, true);
}
