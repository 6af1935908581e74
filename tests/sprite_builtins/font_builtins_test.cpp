// The font and text built-ins: the draw font through deleted slots, the lenient
// and strict font readers, the answers for empty slots, the script errors of the
// sprite-font, replace, delete, texture and SDF calls, and the spread range.
#include "sprite/font_fixture.h"

#include "core/ref_names.h"
#include "core/ref_string.h"
#include "sprite/font_builtins.h"
#include "vm/struct_prototypes.h"

#include <cmath>

#include <string>
#include <vector>

namespace {

// Calls the font and text built-ins through their raw handlers and checks the returned values
// along with the text left in LastSpriteError. Real and FontArg build arguments by value, while
// Text and Call put what they make in m_keep, which TearDown frees. SetUp places one 4 by 4 white
// sprite in slot 0, the source of the sprite fonts the tests add. Font slots are handed out in
// order of creation, so the literal indices depend on the adds and deletes that came before them.
RValue Real(double d) {
    RValue v{};
    v.val = d;
    v.kind = VALUE_REAL;
    return v;
}
// Packs the font type and the index into one reference without looking at the font table, so a
// test can name a deleted slot or one past the end.
RValue FontArg(int32_t index) {
    RValue v{};
    v.v64 = MakeRef(REFID_FONT, index);
    v.kind = VALUE_REF;
    return v;
}

class FontBuiltinsTest : public FontRecordingTest {
protected:
    void SetUp() override {
        FontRecordingTest::SetUp();
        Sprite_Put(0, BitmapSprite({MakeBitmap(4, 4, [](int32_t, int32_t) { return 0xFFFFFFFFu; })}), "spr_one");
    }
    // Kept values are released before the base fixture shuts down, while whatever it set up is
    // still there.
    void TearDown() override {
        for (RValue& v : m_keep) FREE_RValue(&v);
        m_keep.clear();
        FontRecordingTest::TearDown();
    }
    // The result starts as undefined, so a handler that returns without writing it is seen as
    // undefined by the caller. What comes back is a plain copy of the entry in m_keep; a caller
    // must not free it, or TearDown would free it a second time.
    RValue Call(PFUNC_BUILTIN handler, std::vector<RValue> args) {
        RValue result{};
        result.kind = VALUE_UNDEFINED;
        handler(result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
        m_keep.push_back(result);
        return result;
    }
    RValue Text(const char* text) {
        RValue v{};
        ZZCreateString(&v, text);
        m_keep.push_back(v);
        return v;
    }
    std::vector<RValue> m_keep;
};

}  // namespace

TEST_F(FontBuiltinsTest, DeletedDrawFontFallsBackToTheBuiltinFont) {
    ASSERT_EQ(Font_AddSprite(0, 65, false, 0), 0);
    // Selects the font while it is alive, to show that the getter returns the same reference
    // before the slot is emptied.
    Call(F_DrawSetFont, {FontArg(0)});
    RValue font = Call(F_DrawGetFont, {});
    EXPECT_EQ(KindOf(font), static_cast<uint32_t>(VALUE_REF));
    EXPECT_EQ(font.v64, MakeRef(REFID_FONT, 0));
    EXPECT_DOUBLE_EQ(Call(F_FontDelete, {FontArg(0)}).val, 1.0);
    // Selecting the emptied slot raises no error; the getter then answers with index -1, and the
    // measurements below use the built-in font: three letters at 9 each give 27.
    Call(F_DrawSetFont, {FontArg(0)});
    EXPECT_EQ(Call(F_DrawGetFont, {}).v64, MakeRef(REFID_FONT, -1));
    EXPECT_DOUBLE_EQ(Call(F_StringWidth, {Text("abc")}).val, 27.0);  // the built-in font's advance
    // Two lines measure 42, or 21 a line. The wrap width 1e12 does not fit a 32-bit integer, so
    // this also covers a very large width.
    EXPECT_DOUBLE_EQ(Call(F_StringHeightExt, {Text("a\nb"), Real(-1), Real(1e12)}).val, 42.0);
    EXPECT_TRUE(LastSpriteError().empty()) << LastSpriteError();
}

TEST_F(FontBuiltinsTest, QueriesOfEmptySlotsAndLenientReaders) {
    ASSERT_EQ(Font_AddSprite(0, 65, false, 0), 0);
    // Deleting empties slot 0 but leaves it inside the table, which is why the calls below accept
    // index 0 quietly while index 5 is refused at the end.
    Font_Delete(0);
    EXPECT_DOUBLE_EQ(Call(F_FontExists, {Text("fnt")}).val, 0.0);
    EXPECT_DOUBLE_EQ(Call(F_FontExists, {Real(-1)}).val, 0.0);
    EXPECT_DOUBLE_EQ(Call(F_FontExists, {FontArg(0)}).val, 0.0);
    EXPECT_DOUBLE_EQ(Call(F_FontGetFirst, {FontArg(0)}).val, -1.0);
    EXPECT_DOUBLE_EQ(Call(F_FontGetLast, {FontArg(0)}).val, -1.0);
    EXPECT_DOUBLE_EQ(Call(F_FontGetSize, {FontArg(0)}).val, 0.0);
    // Index 12 is past the table too, yet this reader answers with a placeholder text and no
    // error, unlike the strict size query below.
    EXPECT_STREQ(Call(F_FontGetName, {Real(12)}).pRefString->Get(), "<undefined>");
    EXPECT_STREQ(Call(F_FontGetFontName, {FontArg(0)}).pRefString->Get(), "");
    EXPECT_TRUE(LastSpriteError().empty()) << LastSpriteError();
    // The strict reader refuses an index past the table.
    Call(F_FontGetSize, {FontArg(5)});
    EXPECT_NE(LastSpriteError().find("invalid reference to (font)"), std::string::npos) << LastSpriteError();
}

TEST_F(FontBuiltinsTest, ScriptErrorsOfMissingFontsAndSprites) {
    ASSERT_EQ(Font_AddSprite(0, 65, false, 0), 0);
    // The deleted slot is not reused: the next font lands in slot 1. The rows below rely on this,
    // with font 0 as the empty slot, font 1 as a live sprite font and sprite 9 as one that does
    // not exist.
    ASSERT_TRUE(Font_Delete(0));
    ASSERT_EQ(Font_AddSprite(0, 65, false, 0), 1);
    struct Case {
        PFUNC_BUILTIN handler;
        std::vector<RValue> args;
        const char* message;
        double result;  // NaN: left undefined
    };
    // NaN can't equal a real expected result, so it can mark the undefined rows; it also differs
    // from itself, so the loop must test it with isnan.
    const double none = std::nan("");
    const Case cases[] = {
        {F_FontAddSprite, {Real(9), Real(65), Real(0), Real(0)}, "Trying to create font from non-existing sprite.", none},
        {F_FontReplaceSprite, {FontArg(0), Real(0), Real(65), Real(0), Real(0)}, "Trying to replace non-existing font.", none},
        {F_FontReplaceSprite, {FontArg(1), Real(9), Real(65), Real(0), Real(0)}, "Trying to replace font from non-existing sprite.", 0},
        {F_FontDelete, {FontArg(0)}, "Trying to delete non-existing font.", 0},
        {F_FontGetTexture, {FontArg(0)}, "trying to get texture from non-existing font", none},
        {F_FontCacheGlyph, {FontArg(0), Real(65)}, "trying to get texture from non-existing font", none},
        {F_FontEnableSDF, {FontArg(0), Real(1)}, "font_enable_sdf() - font not found", none},
        {F_FontEnableSDF, {FontArg(1), Real(1)}, "font_enable_sdf() - SDF rendering mode can only be dynamically enabled\\disabled for freetype fonts added using font_add()", none},
        {F_FontSDFSpread, {FontArg(1), Real(4)}, "font_sdf_spread() - SDF spread value can only be changed for freetype fonts added using font_add()", none},
        {F_FontGetSDFSpread, {FontArg(0)}, "font_get_sdf_spread() - font not found", none},
        {F_FontEnableEffects, {Real(0), Real(1)}, "font_enable_effects() - font not found", none},
        {F_TilesetGetTexture, {Real(3)}, "Trying to get texture from non-existing tileset.", none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Cleared for each row, so that the whole-text comparison sees the message of this call
        // and not one left by the row before.
        LastSpriteError().clear();
        const RValue r = Call(c.handler, c.args);
        EXPECT_EQ(LastSpriteError(), c.message);
        if (std::isnan(c.result))
            EXPECT_EQ(KindOf(r), static_cast<uint32_t>(VALUE_UNDEFINED));
        else
            EXPECT_DOUBLE_EQ(r.val, c.result);
    }
    // The count includes the empty slot 0 next to the live slot 1, and shows that the refused
    // calls neither added nor removed a slot.
    EXPECT_EQ(Font_Number(), 2);
}

TEST_F(FontBuiltinsTest, RunTimeFontSwitches) {
    FontFiles files;
    files.Add("sans.ttf", kDejaVuSans);
    RValue font = Call(F_FontAdd, {Text("sans.ttf"), Real(20), Real(0), Real(0), Real(32), Real(127)});
    ASSERT_EQ(font.v64, MakeRef(REFID_FONT, 0));
    // A file that can't be found still yields a font reference, with index -1, and no script
    // error, as the last check of this test confirms.
    EXPECT_EQ(Call(F_FontAdd, {Text("none.ttf"), Real(20), Real(0), Real(0), Real(32), Real(127)}).v64,
              MakeRef(REFID_FONT, -1));
    // The spread keeps 2..32; values outside are only reported.
    for (double bad : {1.0, 33.0}) {
        // Emptied on each pass, so the warning for 1 can't satisfy the check for 33.
        ConsoleCapture::Clear();
        Call(F_FontSDFSpread, {font, Real(bad)});
        EXPECT_TRUE(ConsoleCapture::Has("out of range (must be between 2 and 32)"));
    }
    const double before = Call(F_FontGetSDFSpread, {font}).val;
    EXPECT_NE(before, 1.0);
    // Both ends of the range are accepted and read back unchanged.
    for (double good : {2.0, 32.0}) {
        Call(F_FontSDFSpread, {font, Real(good)});
        EXPECT_DOUBLE_EQ(Call(F_FontGetSDFSpread, {font}).val, good);
    }
    EXPECT_DOUBLE_EQ(Call(F_FontGetSDFEnabled, {font}).val, 0.0);
    Call(F_FontEnableSDF, {font, Real(1)});
    EXPECT_DOUBLE_EQ(Call(F_FontGetSDFEnabled, {font}).val, 1.0);
    // A glyph made resident now reports its cell on the cache texture.
    RValue cell = Call(F_FontCacheGlyph, {font, Real('A')});
    ASSERT_EQ(KindOf(cell), static_cast<uint32_t>(VALUE_OBJECT));
    EXPECT_GE(cell.pObj->FindValue("x")->val, 2.0);
    // The struct returned to the script and the font's own glyph record must name the same cell;
    // the double is narrowed to the 16-bit type of the record for the comparison.
    EXPECT_EQ(Font_Data(0)->GetGlyph('A', false)->x, static_cast<int16_t>(cell.pObj->FindValue("x")->val));
    RValue tex = Call(F_FontGetTexture, {font});
    EXPECT_EQ(KindOf(tex), static_cast<uint32_t>(VALUE_PTR));
    // The pointer value carries the texture id as an integer, so it is cast back and compared, not
    // dereferenced.
    EXPECT_EQ(reinterpret_cast<intptr_t>(tex.ptr), Font_Data(0)->m_textureId);
    EXPECT_TRUE(LastSpriteError().empty()) << LastSpriteError();
}

TEST_F(FontBuiltinsTest, EffectsFromAStruct) {
    ASSERT_EQ(Font_AddSprite(0, 65, false, 0), 0);
    RValue params{};
    ZZObjectBase* obj = JS_NewPlainStruct(&params);
    // Keeping the struct value hands its release to TearDown; obj points into the same struct and
    // is valid until then.
    m_keep.push_back(params);
    // Both numbers lie outside the accepted range to show the clamping: 40 comes back as 32 and -5
    // as 0.
    obj->Add("thickness", 40.0, VARFLAG_DEFAULT);
    obj->Add("glowStart", -5.0, VARFLAG_DEFAULT);
    obj->Add("outlineColor", 255.0, VARFLAG_DEFAULT);
    // The two spellings get different colours, so the result shows which was read. The Color form
    // is added last, so winning by order of insertion would give 16711680 instead of 65280.
    obj->Add("dropShadowColour", 65280.0, VARFLAG_DEFAULT);
    obj->Add("dropShadowColor", 16711680.0, VARFLAG_DEFAULT);
    Call(F_FontEnableEffects, {Real(0), Real(1), params});
    const FontEffectParams& p = Font_Data(0)->m_effects;
    EXPECT_TRUE(p.enabled);
    EXPECT_FLOAT_EQ(p.thickness, 32);
    EXPECT_FLOAT_EQ(p.glowStart, 0);
    EXPECT_EQ(p.outlineColour, 255u);
    EXPECT_EQ(p.dropShadowColour, 65280u);  // the Colour form wins
    EXPECT_FLOAT_EQ(p.glowEnd, 32);         // absent keys keep their values
    // Without a struct the call changes the switch alone: the clamped thickness of 32 from the
    // first call is still stored after effects are turned off.
    Call(F_FontEnableEffects, {Real(0), Real(0)});
    EXPECT_FALSE(Font_Data(0)->m_effects.enabled);
    EXPECT_FLOAT_EQ(Font_Data(0)->m_effects.thickness, 32);
}
