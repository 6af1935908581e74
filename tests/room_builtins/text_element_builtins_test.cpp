// Text elements: creation, the setters and getters with their two defaults, the
// alignment word, text replacement, the lookups on a layer and the errors.
#include "element_builtins_fixture.h"

#include "core/game_data.h"
#include "core/game_header.h"
#include "font_writer.h"
#include "sprite/fonts.h"

namespace {

// One font (index 0) read by the font loader from a small image, forgotten at the end.
class OneFont {
public:
    // Builds a file image with one font, publishes it through the WAD globals and then runs the
    // real loader on it. The version given to the writer and the one put in g_wadVersion must
    // agree, as both sides depend on the same layout.
    OneFont() {
        vqgame::GameWriter w(17);
        vqgame::FontSpec f = vqgame::FontNamed("fnt_label", "Face", 12);
        f.glyphs = {vqgame::Glyph('A', 0, 0, 8, 10, 9, 0)};
        vqgame::AddFonts(w, {f});
        m_image = w.Build();
        // The globals point straight into the bytes owned by m_image. The image must therefore
        // stay unchanged in the member for as long as this object lives.
        uint8_t* base = m_image.bytes.data();
        g_pWADBaseAddress = base;
        g_nWADFileLength = m_image.bytes.size();
        g_pWADEndAddress = base + m_image.bytes.size();
        g_wadVersion = 17;
        GameFile_ResetFailures();
        const uint32_t payload = m_image.At("FONT");
        // The chunk's size is read from its header, 4 bytes in, while payload is the offset where
        // the data begins.
        const uint32_t size = m_image.U32(m_image.At("FONT@header") + 4);
        // The result is stored because an ASSERT cannot be used in a constructor. The test has to
        // check Loaded() before it relies on the font.
        m_loaded = Font_Load(base + payload, size, base);
    }
    // The font table is reset first and the globals are cleared next. The image itself is freed
    // only after this body, when the members are destroyed, so no global is left pointing at freed
    // bytes.
    ~OneFont() {
        Font_Init();
        g_wadVersion = 0;
        g_pWADBaseAddress = g_pWADEndAddress = nullptr;
        g_nWADFileLength = 0;
    }
    bool Loaded() const { return m_loaded; }

private:
    vqgame::Image m_image;
    bool m_loaded = false;
};

class TextElementTest : public ElementBuiltinsTest {
protected:
    // A text element put straight on the layer (no font needed); its id.
    double Text(CLayer* l) { return Put(l, CLayerManager::GetNewTextElement()); }
    // Looks only in the running room and does not check the kind, so pass ids of text elements
    // only.
    CLayerTextElement* Element(double id) {
        return static_cast<CLayerTextElement*>(CLayerManager::GetElementFromID(room, static_cast<int32_t>(id)));
    }
};

TEST_F(TextElementTest, FreshElementDefaultsThroughTheGetters) {
    CLayer* l = AddLayer("text", 0);
    const double id = Text(l);
    struct Case {
        const char* get;
        double expected;
    };
    // The frame size starts at -1 and not 0, and the blend starts at 16777215, which is 0xFFFFFF
    // with the top byte clear. A fresh tile starts with all 32 bits set instead.
    const Case cases[] = {
        {"layer_text_get_x", 0},           {"layer_text_get_xscale", 1},          {"layer_text_get_yscale", 1},
        {"layer_text_get_angle", 0},       {"layer_text_get_blend", 16777215},    {"layer_text_get_alpha", 1},
        {"layer_text_get_framew", -1},     {"layer_text_get_frameh", -1},         {"layer_text_get_wrap", 0},
        {"layer_text_get_wrapmode", 0},    {"layer_text_get_charspacing", 0},     {"layer_text_get_origin", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.get);
        EXPECT_EQ(Call(c.get, {Num(id)}), c.expected);
    }
}

TEST_F(TextElementTest, SettersStoreAndGettersReadBack) {
    CLayer* l = AddLayer("text", 0);
    const double id = Text(l);
    struct Case {
        const char* set;
        double value;
        // Setters fall into two groups: position and scale return 0, the others return -1. The
        // table keeps the result for each row so that the two groups cannot be merged unnoticed.
        double setResult;
        const char* get;
        double expected;
    };
    // The blend row passes a negative number and reads it back unsigned: -16776961 + 4294967296 =
    // 4278190335, the same 32 bits.
    const Case cases[] = {
        {"layer_text_x", 10, 0, "layer_text_get_x", 10},
        {"layer_text_y", -3, 0, "layer_text_get_y", -3},
        {"layer_text_xscale", 2, 0, "layer_text_get_xscale", 2},
        {"layer_text_yscale", 0.5, 0, "layer_text_get_yscale", 0.5},
        {"layer_text_angle", 90, -1, "layer_text_get_angle", 90},
        {"layer_text_blend", -16776961.0, -1, "layer_text_get_blend", 4278190335.0},
        {"layer_text_alpha", 0.25, -1, "layer_text_get_alpha", 0.25},
        {"layer_text_xorigin", 4, -1, "layer_text_get_xorigin", 4},
        {"layer_text_yorigin", 5, -1, "layer_text_get_yorigin", 5},
        {"layer_text_origin", -4, -1, "layer_text_get_origin", -4},
        {"layer_text_charspacing", 1.5, -1, "layer_text_get_charspacing", 1.5},
        {"layer_text_linespacing", 2, -1, "layer_text_get_linespacing", 2},
        {"layer_text_paragraphspacing", 3, -1, "layer_text_get_paragraphspacing", 3},
        {"layer_text_framew", 100, -1, "layer_text_get_framew", 100},
        {"layer_text_frameh", 50, -1, "layer_text_get_frameh", 50},
        {"layer_text_wrap", 1, -1, "layer_text_get_wrap", 1},
        {"layer_text_wrapmode", 2, -1, "layer_text_get_wrapmode", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        EXPECT_EQ(Call(c.set, {Num(id), Num(c.value)}), c.setResult);
        EXPECT_EQ(Call(c.get, {Num(id)}), c.expected);
    }
}

TEST_F(TextElementTest, AlignmentWordHalvesAndInt32Results) {
    CLayer* l = AddLayer("text", 0);
    const double id = Text(l);
    CLayerTextElement* t = Element(id);
    // The word holds halign in its lowest byte, valign in the next one and m_alignExtra above
    // them.
    t->m_alignExtra[0] = 0x55;  // bits 16-23 set, as a loaded word may have
    // 0x102 is cut to 0x02. Without the mask its upper bit would land in valign, which the check
    // for 0 below would catch.
    Call("layer_text_halign", {Num(id), Num(0x102)});  // only the low 8 bits
    EXPECT_EQ(t->m_halign, 2);
    EXPECT_EQ(t->m_valign, 0);
    EXPECT_EQ(t->m_alignExtra[0], 0x55);  // halign leaves the rest of the word
    // 0x101 is cut to 1 before it is moved up by 8 bits. The current halign of 2 is put back into
    // the new word, but the 0x55 above is lost.
    Call("layer_text_valign", {Num(id), Num(0x101)});
    EXPECT_EQ(t->m_halign, 2);
    EXPECT_EQ(t->m_valign, 1);
    EXPECT_EQ(t->m_alignExtra[0], 0);  // valign writes the whole word
    RValue h = Value("layer_text_get_halign", {Num(id)});
    // The alignment getters return an int32 value and not a real, so the result must be read from
    // v32.
    EXPECT_EQ(h.kind & KIND_MASK, VALUE_INT32);
    EXPECT_EQ(h.v32, 2);
    RValue v = Value("layer_text_get_valign", {Num(id)});
    EXPECT_EQ(v.kind & KIND_MASK, VALUE_INT32);
    EXPECT_EQ(v.v32, 1);
}

TEST_F(TextElementTest, TextIsReplacedAndADataTextIsNotReleased) {
    CLayer* l = AddLayer("text", 0);
    const double id = Text(l);
    // A text inside the published game image, as the room data gives it.
    std::vector<uint8_t> image = {'o', 'l', 'd', 0};
    // The setter is expected to tell a text of the game data from its own copy by whether the
    // address lies inside this published range.
    g_pWADBaseAddress = image.data();
    g_pWADEndAddress = image.data() + image.size();
    g_nWADFileLength = image.size();
    // The buffer is a local that dies before TearDown. The element must be given another text
    // before the test ends, or it would keep a dangling pointer.
    Element(id)->m_pText = reinterpret_cast<const char*>(image.data());
    EXPECT_EQ(Call("layer_text_text", {Num(id), Str("new")}), 0);  // the old text is left alone (ASan would tell)
    // With the range withdrawn, the current text "new" is the setter's own allocation, and the
    // next call has to release it.
    g_pWADBaseAddress = g_pWADEndAddress = nullptr;
    g_nWADFileLength = 0;
    Call("layer_text_text", {Num(id), Str("newer")});  // this one releases its own copy
    RValue r = Value("layer_text_get_text", {Num(id)});
    ASSERT_EQ(r.kind & KIND_MASK, VALUE_STRING);
    EXPECT_STREQ(r.pRefString->Get(), "newer");
    // The getter hands back a counted string, so the caller must release it.
    FREE_RValue(&r);
}

TEST_F(TextElementTest, NotFoundDefaults) {
    AddLayer("text", 0);
    struct Case {
        const char* name;
        int argc;
        double expected;
    };
    // The fallback depends on the function: a missing element gives -1 for the angle setter, 0 for
    // the x setter and 1 for the xscale getter. The text getter gives the number 0, not an empty
    // string.
    const Case cases[] = {
        {"layer_text_angle", 2, -1},      {"layer_text_x", 2, 0},          {"layer_text_font", 2, 0},
        {"layer_text_get_framew", 1, -1}, {"layer_text_get_wrap", 1, 0},   {"layer_text_get_xscale", 1, 1},
        {"layer_text_get_text", 1, 0},    {"layer_text_get_font", 1, 0},   {"layer_text_get_halign", 1, 0},
        {"layer_text_get_x", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The argument count is right for each function, so only the id 999, which no element has,
        // can cause the fallback.
        std::vector<RValue> args(static_cast<size_t>(c.argc), Num(0));
        args[0] = Num(999);
        EXPECT_EQ(Call(c.name, args), c.expected);
    }
    // The position setters and getters check no count and read nothing missing.
    EXPECT_EQ(Call("layer_text_x", {Num(999)}), 0);
    EXPECT_EQ(Call("layer_text_get_y", {}), 0);
    // An empty report shows that the two calls above passed without a count error, although both
    // had too few arguments.
    EXPECT_EQ(LastErrorReport(), "");
}

TEST_F(TextElementTest, ExistsAndGetIdLookOnTheLayer) {
    CLayer* l = AddLayer("text", 0);
    const double sprite = Put(l, CLayerManager::GetNewSpriteElement(), "label");
    const double text = Put(l, CLayerManager::GetNewTextElement(), "Title");
    EXPECT_EQ(Call("layer_text_exists", {Str("text"), Num(text)}), 1);
    EXPECT_EQ(Call("layer_text_exists", {Str("text"), Num(sprite)}), 0);
    EXPECT_EQ(Call("layer_text_get_id", {Str("text"), Str("TITLE")}), text);
    // The name exists on the layer but belongs to a sprite, so the text lookup does not return it.
    EXPECT_EQ(Call("layer_text_get_id", {Str("text"), Str("label")}), -1);
    EXPECT_EQ(Call("layer_text_destroy", {Num(text)}), -1);
    EXPECT_EQ(Call("layer_text_exists", {Str("text"), Num(text)}), 0);  // pending counts as gone at once
    // The lookup by name skips a pending element too, although no list update has run yet.
    EXPECT_EQ(Call("layer_text_get_id", {Str("text"), Str("title")}), -1);
}

TEST_F(TextElementTest, CreateChecksFontAndLayer) {
    // Creation checks the font index against the font table, so one real font has to be loaded
    // first.
    OneFont font;
    ASSERT_TRUE(font.Loaded());
    // This fixes 0 as the only valid index, which makes Font_Number() the first invalid one
    // further down.
    ASSERT_EQ(Font_Number(), 1);
    CLayer* l = AddLayer("text", 0);
    const double id = Call("layer_text_create", {Str("TEXT"), Num(10), Num(20), Num(0), Str("hello")});
    ASSERT_GE(id, 0);
    EXPECT_EQ(Element(id)->m_pLayer, l);
    EXPECT_EQ(Call("layer_text_get_x", {Num(id)}), 10);
    EXPECT_EQ(Call("layer_text_get_y", {Num(id)}), 20);
    RValue fontRef = Value("layer_text_get_font", {Num(id)});
    EXPECT_EQ(fontRef.kind & KIND_MASK, VALUE_REF);
    EXPECT_EQ(fontRef.v64, MakeRef(REFID_FONT, 0));
    RValue text = Value("layer_text_get_text", {Num(id)});
    ASSERT_EQ(text.kind & KIND_MASK, VALUE_STRING);
    EXPECT_STREQ(text.pRefString->Get(), "hello");
    FREE_RValue(&text);

    // The message names layer_textitem_create although the function called is layer_text_create.
    // The text is compared as it stands.
    EXPECT_TRUE(Reports(Error("layer_text_create", {Str("nope"), Num(0), Num(0), Num(0), Str("x")}),
                        "layer_textitem_create() - could not find specified layer in current room"));
    EXPECT_TRUE(Reports(Error("layer_text_create", {Str("text")}), "layer_textitem_create() - wrong number of arguments"));
    // A font index past the font table is the reader's invalid-reference error, and nothing is made.
    const int32_t before = l->m_elements.m_Count;
    EXPECT_NE(Error("layer_text_create", {Str("text"), Num(0), Num(0), Num(Font_Number()), Str("x")}), "");
    // The font is checked before an element is put on the layer, so a failed call must leave the
    // count as it was.
    EXPECT_EQ(l->m_elements.m_Count, before);
    EXPECT_NE(Error("layer_text_font", {Num(id), Num(Font_Number() + 3)}), "");
}

TEST_F(TextElementTest, WrongCountKeepsTheFirstDefault) {
    EXPECT_TRUE(Reports(Error("layer_text_angle", {Num(1)}), "layer_text_angle() - wrong number of arguments"));
    ResetShownErrors();
    // A wrong count gives -1 here, while a missing element gives 1 from the same getter.
    EXPECT_EQ(Call("layer_text_get_xscale", {}), -1);
    ResetShownErrors();
    // The text setter gives 0 for a wrong count, so -1 is not shared by the whole family.
    EXPECT_EQ(Call("layer_text_text", {Num(1)}), 0);
}

}  // namespace
