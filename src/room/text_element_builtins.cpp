// Text elements: a text drawn in one font on a layer, with its own position,
// scale, angle, colour, pivot, alignment, spacing and optional frame. Built-ins
// that create, find, test and destroy them and set and read each field.
#include "core/game_data.h"
#include "core/ref_string.h"
#include "room/element_builtins_common.h"
#include "room/run_room.h"
#include "sprite/fonts.h"
#include "vm/function_registry.h"

#include <cstdint>

using namespace vq_elements;

namespace {

using Elem = CLayerTextElement;

bool Count(int argc, int wanted, const char* name) {
    if (argc == wanted) return true;
    ZZError("%s() - wrong number of arguments", name);
    return false;
}

Elem* Text(RValue* args) { return ElementArg<Elem>(TargetRoom(), args, 0, eLayerElementType_Text); }

// The font argument: a font ref or index below the font count, else the reader's
// invalid-reference error and false (also when that error does not unwind).
bool FontArg(RValue* args, int index, int32_t* font) {
    *font = ZZGetRef(args, index, REFID_FONT, Font_Number(), static_cast<void* const*>(nullptr), false, false);
    return *font >= 0 && *font < Font_Number();
}

// A setter that writes `before` first, checks the count and stores the value
// when the element is found.
template <typename Store>
void SetField(RValue& result, int argc, RValue* args, const char* name, double before, Store store) {
    SetNumber(result, before);
    if (!Count(argc, 2, name)) return;
    if (Elem* t = Text(args); t != nullptr) store(*t, args);
}

// A getter: -1 for a wrong count, then `after`, which a found value replaces.
template <typename Read>
void GetField(RValue& result, int argc, RValue* args, const char* name, double before, double after, Read read) {
    SetNumber(result, before);
    if (!Count(argc, 1, name)) return;
    SetNumber(result, after);
    if (const Elem* t = Text(args); t != nullptr) SetNumber(result, read(*t));
}

// The field the position rule picks: the element's own on a room layer (or on no
// layer), else that of the UI layer item that lays the element out. An element on
// a UI layer without an item keeps using its own fields.
float* PositionField(Elem& t, float CTextElementData::*field, const char* name) {
    if (t.m_pLayer == nullptr || t.m_pLayer->m_type == 1 || t.m_pUIOwner == nullptr) return &(t.*field);
    ZZError("%s() - the element belongs to a UI layer item, and UI layer items are not built yet", name);
    return nullptr;
}

// The four setters under the position rule: 0, no count check, and no argument
// read that was not passed.
void SetPosition(RValue& result, int argc, RValue* args, float CTextElementData::*field, const char* name) {
    SetNumber(result, 0);
    if (argc < 2) return;
    Elem* t = Text(args);
    if (t == nullptr) return;
    const float v = ZZGetFloat(args, 1);
    if (float* f = PositionField(*t, field, name); f != nullptr) *f = v;
}

void GetPosition(RValue& result, int argc, RValue* args, float CTextElementData::*field, const char* name) {
    SetNumber(result, 0);
    if (argc < 1) return;
    Elem* t = Text(args);
    if (t == nullptr) return;
    if (const float* f = PositionField(*t, field, name); f != nullptr) SetNumber(result, *f);
}

void StoreText(Elem& t, const char* text) {
    char* copy = ZZStrDup(text);
    // A text from the room data lies in the game data image and is not released.
    if (t.m_pText != nullptr && !MemoryInWad(t.m_pText)) ZZStrFree(const_cast<char*>(t.m_pText));
    t.m_pText = copy;
}

VQ_ELEMENT_BUILTIN(F_LayerTextGetId) {
    SetNumber(result, -1);
    if (!Count(argc, 2, "layer_text_get_id")) return;
    CLayer* layer = LayerArg(TargetRoom(), args, 0);
    if (layer == nullptr) return;
    const char* name = ZZGetString(args, 1);
    if (name == nullptr) return;
    const CLayerElementBase* e = ElementOnLayerByName(layer, name);
    if (e != nullptr && e->m_type == eLayerElementType_Text) SetNumber(result, e->m_id);
}

VQ_ELEMENT_BUILTIN(F_LayerTextExists) {
    SetNumber(result, 0);
    if (!Count(argc, 2, "layer_text_exists")) return;
    CLayer* layer = LayerArg(TargetRoom(), args, 0);
    if (layer == nullptr) return;
    const CLayerElementBase* e = ElementOnLayer(layer, ZZGetInt32(args, 1));
    SetBool(result, e != nullptr && e->m_type == eLayerElementType_Text);
}

VQ_ELEMENT_BUILTIN(F_LayerTextCreate) {
    SetNumber(result, -1);
    if (!CountIs(argc, 5, "layer_textitem_create() - wrong number of arguments")) return;
    CRoom* room = TargetRoom();
    CLayer* layer = LayerArg(room, args, 0);
    if (layer == nullptr) {
        ZZErrorC("layer_textitem_create() - could not find specified layer in current room\n");
        return;
    }
    // Read in this order before a record is taken, so a reader's error leaves nothing half made.
    int32_t font = -1;
    if (!FontArg(args, 3, &font)) return;
    const float x = ZZGetFloat(args, 1), y = ZZGetFloat(args, 2);
    const char* text = ZZGetString(args, 4);
    Elem* t = CLayerManager::GetNewTextElement();
    t->m_fontIndex = font;
    t->m_x = x;
    t->m_y = y;
    t->m_pText = ZZStrDup(text);
    SetNumber(result, CLayerManager::AddNewElement(room, layer, t, room == Run_Room));
}

VQ_ELEMENT_BUILTIN(F_LayerTextDestroy) {
    SetNumber(result, -1);
    if (!CountIs(argc, 1, "layer_text_destroy() - wrong number of arguments")) return;
    CRoom* room = TargetRoom();
    const int32_t id = ZZGetInt32(args, 0);
    DestroyElementByID(room, id);
}

VQ_ELEMENT_BUILTIN(F_LayerTextX) { SetPosition(result, argc, args, &CTextElementData::m_x, "layer_text_x"); }
VQ_ELEMENT_BUILTIN(F_LayerTextY) { SetPosition(result, argc, args, &CTextElementData::m_y, "layer_text_y"); }
VQ_ELEMENT_BUILTIN(F_LayerTextXscale) {
    SetPosition(result, argc, args, &CTextElementData::m_xscale, "layer_text_xscale");
}
VQ_ELEMENT_BUILTIN(F_LayerTextYscale) {
    SetPosition(result, argc, args, &CTextElementData::m_yscale, "layer_text_yscale");
}

VQ_ELEMENT_BUILTIN(F_LayerTextAngle) {
    SetField(result, argc, args, "layer_text_angle", -1, [](Elem& t, RValue* a) { t.m_angle = ZZGetFloat(a, 1); });
}
VQ_ELEMENT_BUILTIN(F_LayerTextBlend) {
    SetField(result, argc, args, "layer_text_blend", -1,
             [](Elem& t, RValue* a) { t.m_blend = static_cast<uint32_t>(ZZGetInt32(a, 1)); });
}
VQ_ELEMENT_BUILTIN(F_LayerTextAlpha) {
    SetField(result, argc, args, "layer_text_alpha", -1, [](Elem& t, RValue* a) { t.m_alpha = ZZGetFloat(a, 1); });
}
VQ_ELEMENT_BUILTIN(F_LayerTextFont) {
    SetField(result, argc, args, "layer_text_font", 0, [](Elem& t, RValue* a) {
        if (int32_t font = -1; FontArg(a, 1, &font)) t.m_fontIndex = font;
    });
}
VQ_ELEMENT_BUILTIN(F_LayerTextXorigin) {
    SetField(result, argc, args, "layer_text_xorigin", -1, [](Elem& t, RValue* a) { t.m_xorigin = ZZGetFloat(a, 1); });
}
VQ_ELEMENT_BUILTIN(F_LayerTextYorigin) {
    SetField(result, argc, args, "layer_text_yorigin", -1, [](Elem& t, RValue* a) { t.m_yorigin = ZZGetFloat(a, 1); });
}
VQ_ELEMENT_BUILTIN(F_LayerTextOrigin) {
    SetField(result, argc, args, "layer_text_origin", -1, [](Elem& t, RValue* a) { t.m_origin = ZZGetInt32(a, 1); });
}
VQ_ELEMENT_BUILTIN(F_LayerTextText) {
    SetField(result, argc, args, "layer_text_text", 0, [](Elem& t, RValue* a) { StoreText(t, ZZGetString(a, 1)); });
}
VQ_ELEMENT_BUILTIN(F_LayerTextHalign) {
    SetField(result, argc, args, "layer_text_halign", 0,
             [](Elem& t, RValue* a) { t.m_halign = static_cast<uint8_t>(ZZGetInt32(a, 1) & 0xFF); });
}
VQ_ELEMENT_BUILTIN(F_LayerTextValign) {
    // The whole alignment word is written: halign kept, the upper 16 bits cleared.
    SetField(result, argc, args, "layer_text_valign", 0, [](Elem& t, RValue* a) {
        t.m_valign = static_cast<uint8_t>(ZZGetInt32(a, 1) & 0xFF);
        t.m_alignExtra[0] = t.m_alignExtra[1] = 0;
    });
}
VQ_ELEMENT_BUILTIN(F_LayerTextCharspacing) {
    SetField(result, argc, args, "layer_text_charspacing", -1,
             [](Elem& t, RValue* a) { t.m_charSpacing = ZZGetFloat(a, 1); });
}
VQ_ELEMENT_BUILTIN(F_LayerTextLinespacing) {
    SetField(result, argc, args, "layer_text_linespacing", -1,
             [](Elem& t, RValue* a) { t.m_lineSpacing = ZZGetFloat(a, 1); });
}
VQ_ELEMENT_BUILTIN(F_LayerTextParagraphspacing) {
    SetField(result, argc, args, "layer_text_paragraphspacing", -1,
             [](Elem& t, RValue* a) { t.m_paragraphSpacing = ZZGetFloat(a, 1); });
}
VQ_ELEMENT_BUILTIN(F_LayerTextFramew) {
    SetField(result, argc, args, "layer_text_framew", -1, [](Elem& t, RValue* a) { t.m_frameW = ZZGetFloat(a, 1); });
}
VQ_ELEMENT_BUILTIN(F_LayerTextFrameh) {
    SetField(result, argc, args, "layer_text_frameh", -1, [](Elem& t, RValue* a) { t.m_frameH = ZZGetFloat(a, 1); });
}
VQ_ELEMENT_BUILTIN(F_LayerTextWrap) {
    SetField(result, argc, args, "layer_text_wrap", -1, [](Elem& t, RValue* a) { t.m_wrap = ZZGetBool(a, 1); });
}
VQ_ELEMENT_BUILTIN(F_LayerTextWrapmode) {
    SetField(result, argc, args, "layer_text_wrapmode", -1, [](Elem& t, RValue* a) { t.m_wrapMode = ZZGetInt32(a, 1); });
}

VQ_ELEMENT_BUILTIN(F_LayerTextGetX) { GetPosition(result, argc, args, &CTextElementData::m_x, "layer_text_get_x"); }
VQ_ELEMENT_BUILTIN(F_LayerTextGetY) { GetPosition(result, argc, args, &CTextElementData::m_y, "layer_text_get_y"); }

VQ_ELEMENT_BUILTIN(F_LayerTextGetXscale) {
    GetField(result, argc, args, "layer_text_get_xscale", -1, 1, [](const Elem& t) { return double(t.m_xscale); });
}
VQ_ELEMENT_BUILTIN(F_LayerTextGetYscale) {
    GetField(result, argc, args, "layer_text_get_yscale", -1, 1, [](const Elem& t) { return double(t.m_yscale); });
}
VQ_ELEMENT_BUILTIN(F_LayerTextGetAngle) {
    GetField(result, argc, args, "layer_text_get_angle", -1, 0, [](const Elem& t) { return double(t.m_angle); });
}
VQ_ELEMENT_BUILTIN(F_LayerTextGetBlend) {
    GetField(result, argc, args, "layer_text_get_blend", -1, 16777215, [](const Elem& t) { return double(t.m_blend); });
}
VQ_ELEMENT_BUILTIN(F_LayerTextGetAlpha) {
    GetField(result, argc, args, "layer_text_get_alpha", -1, 1, [](const Elem& t) { return double(t.m_alpha); });
}
VQ_ELEMENT_BUILTIN(F_LayerTextGetXorigin) {
    GetField(result, argc, args, "layer_text_get_xorigin", -1, 0, [](const Elem& t) { return double(t.m_xorigin); });
}
VQ_ELEMENT_BUILTIN(F_LayerTextGetYorigin) {
    GetField(result, argc, args, "layer_text_get_yorigin", -1, 0, [](const Elem& t) { return double(t.m_yorigin); });
}
VQ_ELEMENT_BUILTIN(F_LayerTextGetOrigin) {
    GetField(result, argc, args, "layer_text_get_origin", -1, 0, [](const Elem& t) { return double(t.m_origin); });
}
VQ_ELEMENT_BUILTIN(F_LayerTextGetCharspacing) {
    GetField(result, argc, args, "layer_text_get_charspacing", -1, 0,
             [](const Elem& t) { return double(t.m_charSpacing); });
}
VQ_ELEMENT_BUILTIN(F_LayerTextGetLinespacing) {
    GetField(result, argc, args, "layer_text_get_linespacing", -1, 0,
             [](const Elem& t) { return double(t.m_lineSpacing); });
}
VQ_ELEMENT_BUILTIN(F_LayerTextGetParagraphspacing) {
    GetField(result, argc, args, "layer_text_get_paragraphspacing", -1, 0,
             [](const Elem& t) { return double(t.m_paragraphSpacing); });
}
VQ_ELEMENT_BUILTIN(F_LayerTextGetFramew) {
    GetField(result, argc, args, "layer_text_get_framew", -1, -1, [](const Elem& t) { return double(t.m_frameW); });
}
VQ_ELEMENT_BUILTIN(F_LayerTextGetFrameh) {
    GetField(result, argc, args, "layer_text_get_frameh", -1, -1, [](const Elem& t) { return double(t.m_frameH); });
}
VQ_ELEMENT_BUILTIN(F_LayerTextGetWrap) {
    GetField(result, argc, args, "layer_text_get_wrap", -1, 0, [](const Elem& t) { return t.m_wrap ? 1.0 : 0.0; });
}
VQ_ELEMENT_BUILTIN(F_LayerTextGetWrapmode) {
    GetField(result, argc, args, "layer_text_get_wrapmode", -1, 0, [](const Elem& t) { return double(t.m_wrapMode); });
}

VQ_ELEMENT_BUILTIN(F_LayerTextGetFont) {
    SetNumber(result, 0);
    if (!Count(argc, 1, "layer_text_get_font")) return;
    if (const Elem* t = Text(args); t != nullptr) SetRef(result, REFID_FONT, t->m_fontIndex);
}

VQ_ELEMENT_BUILTIN(F_LayerTextGetText) {
    SetNumber(result, 0);
    if (!Count(argc, 1, "layer_text_get_text")) return;
    if (const Elem* t = Text(args); t != nullptr) {
        FREE_RValue(&result);
        ZZCreateString(&result, t->m_pText != nullptr ? t->m_pText : "");
    }
}

VQ_ELEMENT_BUILTIN(F_LayerTextGetHalign) {
    SetNumber(result, 0);
    if (!Count(argc, 1, "layer_text_get_halign")) return;
    if (const Elem* t = Text(args); t != nullptr) SetInt32(result, t->m_halign);
}

VQ_ELEMENT_BUILTIN(F_LayerTextGetValign) {
    SetNumber(result, 0);
    if (!Count(argc, 1, "layer_text_get_valign")) return;
    if (const Elem* t = Text(args); t != nullptr) SetInt32(result, t->m_valign);
}

struct Row {
    const char* name;
    PFUNC_BUILTIN routine;
    int argc;
};

const Row kTextElementFunctions[] = {
    {"layer_text_get_id", F_LayerTextGetId, 2},
    {"layer_text_exists", F_LayerTextExists, 2},
    {"layer_text_create", F_LayerTextCreate, 5},
    {"layer_text_destroy", F_LayerTextDestroy, 1},
    {"layer_text_x", F_LayerTextX, 2},
    {"layer_text_y", F_LayerTextY, 2},
    {"layer_text_angle", F_LayerTextAngle, 2},
    {"layer_text_xscale", F_LayerTextXscale, 2},
    {"layer_text_yscale", F_LayerTextYscale, 2},
    {"layer_text_blend", F_LayerTextBlend, 2},
    {"layer_text_alpha", F_LayerTextAlpha, 2},
    {"layer_text_font", F_LayerTextFont, 2},
    {"layer_text_xorigin", F_LayerTextXorigin, 2},
    {"layer_text_yorigin", F_LayerTextYorigin, 2},
    {"layer_text_origin", F_LayerTextOrigin, 2},
    {"layer_text_text", F_LayerTextText, 2},
    {"layer_text_halign", F_LayerTextHalign, 2},
    {"layer_text_valign", F_LayerTextValign, 2},
    {"layer_text_charspacing", F_LayerTextCharspacing, 2},
    {"layer_text_linespacing", F_LayerTextLinespacing, 2},
    {"layer_text_paragraphspacing", F_LayerTextParagraphspacing, 2},
    {"layer_text_framew", F_LayerTextFramew, 2},
    {"layer_text_frameh", F_LayerTextFrameh, 2},
    {"layer_text_wrap", F_LayerTextWrap, 2},
    {"layer_text_wrapmode", F_LayerTextWrapmode, 2},
    {"layer_text_get_x", F_LayerTextGetX, 1},
    {"layer_text_get_y", F_LayerTextGetY, 1},
    {"layer_text_get_xscale", F_LayerTextGetXscale, 1},
    {"layer_text_get_yscale", F_LayerTextGetYscale, 1},
    {"layer_text_get_angle", F_LayerTextGetAngle, 1},
    {"layer_text_get_blend", F_LayerTextGetBlend, 1},
    {"layer_text_get_alpha", F_LayerTextGetAlpha, 1},
    {"layer_text_get_font", F_LayerTextGetFont, 1},
    {"layer_text_get_xorigin", F_LayerTextGetXorigin, 1},
    {"layer_text_get_yorigin", F_LayerTextGetYorigin, 1},
    {"layer_text_get_origin", F_LayerTextGetOrigin, 1},
    {"layer_text_get_text", F_LayerTextGetText, 1},
    {"layer_text_get_halign", F_LayerTextGetHalign, 1},
    {"layer_text_get_valign", F_LayerTextGetValign, 1},
    {"layer_text_get_charspacing", F_LayerTextGetCharspacing, 1},
    {"layer_text_get_linespacing", F_LayerTextGetLinespacing, 1},
    {"layer_text_get_paragraphspacing", F_LayerTextGetParagraphspacing, 1},
    {"layer_text_get_framew", F_LayerTextGetFramew, 1},
    {"layer_text_get_frameh", F_LayerTextGetFrameh, 1},
    {"layer_text_get_wrap", F_LayerTextGetWrap, 1},
    {"layer_text_get_wrapmode", F_LayerTextGetWrapmode, 1},
};

}  // namespace

void InitTextElementFunctions() {
    for (const Row& r : kTextElementFunctions) Function_Add(r.name, r.routine, r.argc, true);
}
