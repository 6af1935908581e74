// Text elements: a text drawn in one font on a layer, with its own position,
// scale, angle, colour, pivot, alignment, spacing and optional frame. Built-ins
// that create, find, test and destroy them and set and read each field.
#include "core/game_data.h"
#include "core/ref_string.h"
#include "room/element_builtins_common.h"
#include "sprite/fonts.h"

#include <cstdint>

using namespace vq_elements;

namespace {

using Elem = CLayerTextElement;

// Looks up argument 0 as a text element of the target room. Null means there is nothing to act on,
// and every caller then leaves the default result it has already set.
Elem* Text(RValue* args) { return ElementArg<Elem>(TargetRoom(), args, 0, eLayerElementType_Text); }

// The font argument: a font ref or index below the font count, else the reader's
// invalid-reference error and false (also when that error does not unwind).
bool FontArg(RValue* args, int index, int32_t* font) {
    *font = ZZGetRef(args, index, REFID_FONT, Font_Number(), static_cast<void* const*>(nullptr), false, false);
    // With 3 fonts, 0 to 2 pass and 3 or -1 fail. The output has been written by now even on
    // failure, so callers read into a local and use it only when this returns true.
    return *font >= 0 && *font < Font_Number();
}

// A setter that writes `before` first, checks the count and stores the value
// when the element is found.
template <typename Store>
void SetField(RValue& result, int argc, RValue* args, const char* name, double before, Store store) {
    // Set before any check and not touched again here, so a script gets the same value back
    // whether the store happened, the count was wrong or the element was not found.
    SetReal(result, before);
    if (!CountIs(argc, 2, name)) return;
    // The value argument is read inside `store`, so it is not converted at all when the element is
    // missing.
    if (Elem* t = Text(args); t != nullptr) store(*t, args);
}

// A getter: -1 for a wrong count, then `after`, which a found value replaces.
template <typename Read>
void GetField(RValue& result, int argc, RValue* args, const char* name, double before, double after, Read read) {
    // Three outcomes, taking layer_text_get_xscale as the example: a wrong count gives -1, a
    // missing element gives 1, and an element scaled by 2 gives 2.
    SetReal(result, before);
    if (!CountIs(argc, 1, name)) return;
    SetReal(result, after);
    if (const Elem* t = Text(args); t != nullptr) SetReal(result, read(*t));
}

// The field the position rule picks: the element's own on a room layer (or on no
// layer), else that of the UI layer item that lays the element out. An element on
// a UI layer without an item keeps using its own fields.
float* PositionField(Elem& t, float CTextElementData::*field, const char* name) {
    // The member pointer lets one rule serve x, y and both scales. The returned pointer refers
    // into the element itself, so a write through it changes the element directly.
    if (t.m_pLayer == nullptr || t.m_pLayer->m_type == 1 || t.m_pUIOwner == nullptr) return &(t.*field);
    // The error call may return, so null is handed back as well and callers must test it before
    // reading or writing.
    ZZError("%s() - the element belongs to a UI layer item, and UI layer items are not built yet", name);
    return nullptr;
}

// The four setters under the position rule: 0, no count check, and no argument
// read that was not passed.
void SetPosition(RValue& result, int argc, RValue* args, float CTextElementData::*field, const char* name) {
    // Stays 0 on every path, success included; the return value does not tell a script whether the
    // field changed.
    SetReal(result, 0);
    if (argc < 2) return;
    Elem* t = Text(args);
    if (t == nullptr) return;
    // Converted only once the element is known, but before the layer rule is applied, so a bad
    // value is reported ahead of a UI layer error.
    const float v = ZZGetFloat(args, 1);
    if (float* f = PositionField(*t, field, name); f != nullptr) *f = v;
}

// The reading side of the same rule: 0 stands for too few arguments, a missing element or a
// refused UI layer item, and cannot be told apart from a field that really holds 0.
void GetPosition(RValue& result, int argc, RValue* args, float CTextElementData::*field, const char* name) {
    SetReal(result, 0);
    if (argc < 1) return;
    Elem* t = Text(args);
    if (t == nullptr) return;
    if (const float* f = PositionField(*t, field, name); f != nullptr) SetReal(result, *f);
}

void StoreText(Elem& t, const char* text) {
    // Copied before the old text is released, so the call still works when `text` points into the
    // string the element holds now.
    char* copy = ZZStrDup(text);
    // A text from the room data lies in the game data image and is not released.
    if (t.m_pText != nullptr && !MemoryInWad(t.m_pText)) ZZStrFree(const_cast<char*>(t.m_pText));
    // From here the element owns a heap copy. The next call finds it outside the game data image
    // and frees it.
    t.m_pText = copy;
}

}  // namespace

// Finds a text element's id by its name on one layer. The default of -1 stands for a wrong count,
// no such layer, no name or no matching text element.
VQ_LAYER_BUILTIN(F_LayerTextGetId) {
    SetReal(result, -1);
    if (!CountIs(argc, 2, "layer_text_get_id")) return;
    CLayer* layer = LayerArg(TargetRoom(), args, 0);
    if (layer == nullptr) return;
    const char* name = ZZGetString(args, 1);
    if (name == nullptr) return;
    const CLayerElementBase* e = ElementOnLayerByName(layer, name);
    // The kind is tested after the name lookup: when the element found under that name is of
    // another kind the answer is -1, with no further search for a text element.
    if (e != nullptr && e->m_type == eLayerElementType_Text) SetReal(result, e->m_id);
}

// Tells whether the id names a text element on this particular layer. An id that belongs to
// another kind of element gives false, and an unknown layer leaves the default 0.
VQ_LAYER_BUILTIN(F_LayerTextExists) {
    SetReal(result, 0);
    if (!CountIs(argc, 2, "layer_text_exists")) return;
    CLayer* layer = LayerArg(TargetRoom(), args, 0);
    if (layer == nullptr) return;
    const CLayerElementBase* e = LayerElementWithId(layer, ZZGetInt32(args, 1));
    SetBool(result, e != nullptr && e->m_type == eLayerElementType_Text);
}

VQ_LAYER_BUILTIN(F_LayerTextCreate) {
    SetReal(result, -1);
    if (!CountIsText(argc, 5, "layer_textitem_create() - wrong number of arguments")) return;
    CRoom* room = TargetRoom();
    CLayer* layer = LayerArg(room, args, 0);
    if (layer == nullptr) {
        ZZErrorC("layer_textitem_create() - could not find specified layer in current room\n");
        return;
    }
    // Read in this order before a record is taken, so a reader's error leaves nothing half made.
    int32_t font = -1;
    // The font is checked first although it is the fourth argument; a bad one ends the call with
    // -1 before position and text are even read.
    if (!FontArg(args, 3, &font)) return;
    const float x = ZZGetFloat(args, 1), y = ZZGetFloat(args, 2);
    const char* text = ZZGetString(args, 4);
    Elem* t = CLayerManager::GetNewTextElement();
    t->m_fontIndex = font;
    t->m_x = x;
    t->m_y = y;
    // The element gets its own copy, since the script's string may not outlive it; StoreText later
    // relies on this when it frees a text that is not in the game data image.
    t->m_pText = ZZStrDup(text);
    // The fields are filled in before the element is attached to the layer, so whatever attaching
    // does sees a complete element. Its result replaces the -1.
    SetReal(result, AddScriptElement(room, layer, t));
}

VQ_LAYER_BUILTIN(F_LayerTextDestroy) { DestroyElement(result, argc, args, "layer_text_destroy"); }

// These four setters differ only in the member pointer they pass; the name is used for the UI
// layer error message.
VQ_LAYER_BUILTIN(F_LayerTextX) { SetPosition(result, argc, args, &CTextElementData::m_x, "layer_text_x"); }
VQ_LAYER_BUILTIN(F_LayerTextY) { SetPosition(result, argc, args, &CTextElementData::m_y, "layer_text_y"); }
VQ_LAYER_BUILTIN(F_LayerTextXscale) {
    SetPosition(result, argc, args, &CTextElementData::m_xscale, "layer_text_xscale");
}
VQ_LAYER_BUILTIN(F_LayerTextYscale) {
    SetPosition(result, argc, args, &CTextElementData::m_yscale, "layer_text_yscale");
}

VQ_LAYER_BUILTIN(F_LayerTextAngle) {
    SetField(result, argc, args, "layer_text_angle", -1, [](Elem& t, RValue* a) { t.m_angle = ZZGetFloat(a, 1); });
}
VQ_LAYER_BUILTIN(F_LayerTextBlend) {
    // The signed argument is kept as its 32-bit pattern, so -1 is stored as 4294967295 and the
    // getter reports that number.
    SetField(result, argc, args, "layer_text_blend", -1,
             [](Elem& t, RValue* a) { t.m_blend = static_cast<uint32_t>(ZZGetInt32(a, 1)); });
}
VQ_LAYER_BUILTIN(F_LayerTextAlpha) {
    SetField(result, argc, args, "layer_text_alpha", -1, [](Elem& t, RValue* a) { t.m_alpha = ZZGetFloat(a, 1); });
}
VQ_LAYER_BUILTIN(F_LayerTextFont) {
    SetField(result, argc, args, "layer_text_font", 0, [](Elem& t, RValue* a) {
        // A rejected font leaves the element with the font it had, because the value goes through
        // a local first.
        if (int32_t font = -1; FontArg(a, 1, &font)) t.m_fontIndex = font;
    });
}
VQ_LAYER_BUILTIN(F_LayerTextXorigin) {
    SetField(result, argc, args, "layer_text_xorigin", -1, [](Elem& t, RValue* a) { t.m_xorigin = ZZGetFloat(a, 1); });
}
VQ_LAYER_BUILTIN(F_LayerTextYorigin) {
    SetField(result, argc, args, "layer_text_yorigin", -1, [](Elem& t, RValue* a) { t.m_yorigin = ZZGetFloat(a, 1); });
}
VQ_LAYER_BUILTIN(F_LayerTextOrigin) {
    SetField(result, argc, args, "layer_text_origin", -1, [](Elem& t, RValue* a) { t.m_origin = ZZGetInt32(a, 1); });
}
VQ_LAYER_BUILTIN(F_LayerTextText) {
    // Goes through StoreText instead of assigning the pointer, since the old text may have to be
    // freed.
    SetField(result, argc, args, "layer_text_text", 0, [](Elem& t, RValue* a) { StoreText(t, ZZGetString(a, 1)); });
}
// Only the low byte of the argument is kept, so 257 is stored as 1. The vertical alignment beside
// it is left alone.
VQ_LAYER_BUILTIN(F_LayerTextHalign) {
    SetField(result, argc, args, "layer_text_halign", 0,
             [](Elem& t, RValue* a) { t.m_halign = static_cast<uint8_t>(ZZGetInt32(a, 1) & 0xFF); });
}
VQ_LAYER_BUILTIN(F_LayerTextValign) {
    // The whole alignment word is written: halign kept, the upper 16 bits cleared.
    SetField(result, argc, args, "layer_text_valign", 0, [](Elem& t, RValue* a) {
        // Keeps the low byte, as for the horizontal alignment: 258 becomes 2.
        t.m_valign = static_cast<uint8_t>(ZZGetInt32(a, 1) & 0xFF);
        t.m_alignExtra[0] = t.m_alignExtra[1] = 0;
    });
}
VQ_LAYER_BUILTIN(F_LayerTextCharspacing) {
    SetField(result, argc, args, "layer_text_charspacing", -1,
             [](Elem& t, RValue* a) { t.m_charSpacing = ZZGetFloat(a, 1); });
}
VQ_LAYER_BUILTIN(F_LayerTextLinespacing) {
    SetField(result, argc, args, "layer_text_linespacing", -1,
             [](Elem& t, RValue* a) { t.m_lineSpacing = ZZGetFloat(a, 1); });
}
VQ_LAYER_BUILTIN(F_LayerTextParagraphspacing) {
    SetField(result, argc, args, "layer_text_paragraphspacing", -1,
             [](Elem& t, RValue* a) { t.m_paragraphSpacing = ZZGetFloat(a, 1); });
}
VQ_LAYER_BUILTIN(F_LayerTextFramew) {
    SetField(result, argc, args, "layer_text_framew", -1, [](Elem& t, RValue* a) { t.m_frameW = ZZGetFloat(a, 1); });
}
VQ_LAYER_BUILTIN(F_LayerTextFrameh) {
    SetField(result, argc, args, "layer_text_frameh", -1, [](Elem& t, RValue* a) { t.m_frameH = ZZGetFloat(a, 1); });
}
VQ_LAYER_BUILTIN(F_LayerTextWrap) {
    SetField(result, argc, args, "layer_text_wrap", -1, [](Elem& t, RValue* a) { t.m_wrap = ZZGetBool(a, 1); });
}
VQ_LAYER_BUILTIN(F_LayerTextWrapmode) {
    SetField(result, argc, args, "layer_text_wrapmode", -1, [](Elem& t, RValue* a) { t.m_wrapMode = ZZGetInt32(a, 1); });
}

VQ_LAYER_BUILTIN(F_LayerTextGetX) { GetPosition(result, argc, args, &CTextElementData::m_x, "layer_text_get_x"); }
VQ_LAYER_BUILTIN(F_LayerTextGetY) { GetPosition(result, argc, args, &CTextElementData::m_y, "layer_text_get_y"); }

// The scale getters read the element's own field and skip PositionField, unlike the x and y
// getters. A missing element reads as 1, the scale that changes nothing.
VQ_LAYER_BUILTIN(F_LayerTextGetXscale) {
    GetField(result, argc, args, "layer_text_get_xscale", -1, 1, [](const Elem& t) { return double(t.m_xscale); });
}
VQ_LAYER_BUILTIN(F_LayerTextGetYscale) {
    GetField(result, argc, args, "layer_text_get_yscale", -1, 1, [](const Elem& t) { return double(t.m_yscale); });
}
VQ_LAYER_BUILTIN(F_LayerTextGetAngle) {
    GetField(result, argc, args, "layer_text_get_angle", -1, 0, [](const Elem& t) { return double(t.m_angle); });
}
VQ_LAYER_BUILTIN(F_LayerTextGetBlend) {
    // 16777215 is 0xFFFFFF, the value reported when the element is not found.
    GetField(result, argc, args, "layer_text_get_blend", -1, 16777215, [](const Elem& t) { return double(t.m_blend); });
}
VQ_LAYER_BUILTIN(F_LayerTextGetAlpha) {
    GetField(result, argc, args, "layer_text_get_alpha", -1, 1, [](const Elem& t) { return double(t.m_alpha); });
}
VQ_LAYER_BUILTIN(F_LayerTextGetXorigin) {
    GetField(result, argc, args, "layer_text_get_xorigin", -1, 0, [](const Elem& t) { return double(t.m_xorigin); });
}
VQ_LAYER_BUILTIN(F_LayerTextGetYorigin) {
    GetField(result, argc, args, "layer_text_get_yorigin", -1, 0, [](const Elem& t) { return double(t.m_yorigin); });
}
VQ_LAYER_BUILTIN(F_LayerTextGetOrigin) {
    GetField(result, argc, args, "layer_text_get_origin", -1, 0, [](const Elem& t) { return double(t.m_origin); });
}
VQ_LAYER_BUILTIN(F_LayerTextGetCharspacing) {
    GetField(result, argc, args, "layer_text_get_charspacing", -1, 0,
             [](const Elem& t) { return double(t.m_charSpacing); });
}
VQ_LAYER_BUILTIN(F_LayerTextGetLinespacing) {
    GetField(result, argc, args, "layer_text_get_linespacing", -1, 0,
             [](const Elem& t) { return double(t.m_lineSpacing); });
}
VQ_LAYER_BUILTIN(F_LayerTextGetParagraphspacing) {
    GetField(result, argc, args, "layer_text_get_paragraphspacing", -1, 0,
             [](const Elem& t) { return double(t.m_paragraphSpacing); });
}
VQ_LAYER_BUILTIN(F_LayerTextGetFramew) {
    // Both defaults are -1 for the frame size, so a wrong count and a missing element look the
    // same to the script.
    GetField(result, argc, args, "layer_text_get_framew", -1, -1, [](const Elem& t) { return double(t.m_frameW); });
}
VQ_LAYER_BUILTIN(F_LayerTextGetFrameh) {
    GetField(result, argc, args, "layer_text_get_frameh", -1, -1, [](const Elem& t) { return double(t.m_frameH); });
}
VQ_LAYER_BUILTIN(F_LayerTextGetWrap) {
    GetField(result, argc, args, "layer_text_get_wrap", -1, 0, [](const Elem& t) { return t.m_wrap ? 1.0 : 0.0; });
}
VQ_LAYER_BUILTIN(F_LayerTextGetWrapmode) {
    GetField(result, argc, args, "layer_text_get_wrapmode", -1, 0, [](const Elem& t) { return double(t.m_wrapMode); });
}

VQ_LAYER_BUILTIN(F_LayerTextGetFont) {
    SetReal(result, 0);
    if (!CountIs(argc, 1, "layer_text_get_font")) return;
    // A found element gives a font reference, while the other paths leave the plain number 0.
    if (const Elem* t = Text(args); t != nullptr) SetRef(result, REFID_FONT, t->m_fontIndex);
}

VQ_LAYER_BUILTIN(F_LayerTextGetText) {
    SetReal(result, 0);
    if (!CountIs(argc, 1, "layer_text_get_text")) return;
    if (const Elem* t = Text(args); t != nullptr) {
        // The result already holds the default 0; it is released before a string is built in its
        // place.
        FREE_RValue(&result);
        // An element without a text gives an empty string, so a script can tell it from a missing
        // element, which gives the number 0.
        ZZCreateString(&result, t->m_pText != nullptr ? t->m_pText : "");
    }
}

VQ_LAYER_BUILTIN(F_LayerTextGetHalign) {
    SetReal(result, 0);
    if (!CountIs(argc, 1, "layer_text_get_halign")) return;
    // Written as an integer, while the default is a real; a missing element therefore gives the
    // same numeric value as an alignment of 0.
    if (const Elem* t = Text(args); t != nullptr) SetInt32(result, t->m_halign);
}

VQ_LAYER_BUILTIN(F_LayerTextGetValign) {
    SetReal(result, 0);
    if (!CountIs(argc, 1, "layer_text_get_valign")) return;
    if (const Elem* t = Text(args); t != nullptr) SetInt32(result, t->m_valign);
}
