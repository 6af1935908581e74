/*
 * Answers script queries about the textures behind sprites, tilesets and fonts, giving back a
 * texture handle, an array of UVs or a newly built struct. A handler reads its arguments through
 * FixedArgs, resolves the asset, and either stops early on a missing one or fills the result. Page
 * entries travel as 64-bit handles with -1 for none, and UVs turns such a handle into the array.
 * The info structs are made by NewStruct and filled through Put and PutOwned, which differ in who
 * keeps the reference. Both look up member names in the shared slot cache s_slots.
 * InitTextureInfoFunctions adds the handlers of its table to the function registry.
 */
#include "texture/texture_info_builtins.h"

#include "core/arguments.h"
#include "core/array.h"
#include "core/builtin_args.h"
#include "core/error.h"
#include "core/object.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "core/variable_names.h"
#include "graphics/pixel_read.h"
#include "instance/instance.h"
#include "room/tilesets.h"
#include "sprite/fonts.h"
#include "sprite/nineslice.h"
#include "sprite/sprites.h"
#include "texture/texture_group_builtins.h"
#include "texture/texture_table.h"
#include "vm/function_registry.h"
#include "vm/struct_constructor.h"

#include <cmath>
#include <cstring>
#include <string>

namespace {

void SetReal(RValue& r, double v) { RValue_SetReal(r, v); }

// The value is tagged as an object before the constructor runs, because the constructor is handed
// this same value as its result.
void NewStruct(RValue& out) {
    out.pObj = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    out.flags = 0;
    out.kind = VALUE_OBJECT;
    JS_GenericObjectConstructor(out, nullptr, nullptr, 0, nullptr);
}

RValue Int(int32_t v) {
    RValue r{};
    r.v32 = v;
    r.kind = VALUE_INT32;
    return r;
}
RValue Num(double v) {
    RValue r{};
    r.val = v;
    r.kind = VALUE_REAL;
    return r;
}
RValue Bool(bool v) {
    RValue r{};
    r.val = v ? 1.0 : 0.0;
    r.kind = VALUE_BOOL;
    return r;
}
RValue Undef() {
    RValue r{};
    r.kind = VALUE_UNDEFINED;
    return r;
}

// Key slots of the info structs, found once and again only when the name table
// was made anew.
class KeySlots {
public:
    // The cache compares pointers, not text, so names must be string literals or live as long at a
    // fixed address. A buffer reused for another name would get the first name's slot, while equal
    // text at another address merely adds a second entry.
    int32_t operator()(const char* name) {
        if (m_epoch != g_variableNamesEpoch) {
            m_slots.clear();
            m_epoch = g_variableNamesEpoch;
        }
        for (const auto& [key, slot] : m_slots)
            if (key == name) return slot;
        const int32_t slot = Code_Variable_FindAlloc_Slot_From_Name(nullptr, name);
        m_slots.emplace_back(name, slot);
        return slot;
    }

private:
    uint32_t m_epoch = ~0u;
    std::vector<std::pair<const char*, int32_t>> m_slots;
};
KeySlots s_slots;

// Meant for values that need no release afterwards, such as numbers, booleans and undefined, or
// for references borrowed from elsewhere. A string or array made just for the call goes through
// PutOwned, or the local reference would stay held.
void Put(RValue& s, const char* key, const RValue& v) { s.pObj->Add(s_slots(key), v, VARFLAG_DEFAULT); }
// Adds a value that holds a reference and lets go of the local hold.
void PutOwned(RValue& s, const char* key, RValue v) {
    s.pObj->Add(s_slots(key), v, VARFLAG_DEFAULT);
    FREE_RValue(&v);
}

RValue Text(const char* text) {
    RValue r{};
    ZZCreateString(&r, text != nullptr ? text : "");
    return r;
}

RValue NewArray() {
    RValue a{};
    a.pRefArray = ARRAY_RefAlloc();
    a.pRefArray->m_Owner = g_CurrentArrayOwner;
    a.kind = VALUE_ARRAY;
    return a;
}

// The UV array of a page-entry handle (8 numbers, or 4 for fonts).
void UVs(RValue& result, int64_t handle, int count) {
    // The array from TexturePageUVs is the answer as it stands for a count of 8. For any other
    // count the first four numbers are copied to the stack before that array is released, and a
    // new array of four takes its place.
    TexturePageUVs(result, handle);
    if (count == 8) return;
    double four[4];
    for (int i = 0; i < 4; ++i) four[i] = Array_GetEntry(result.pRefArray, i)->val;
    FREE_RValue(&result);
    CreateArray(result, 4, four);
}

// Encodes one code point as one to four bytes, chosen by its size alone. For example 0xE9 gives C3
// A9: 0xE9 >> 6 is 3, giving 0xC3, and the low six bits 0x29 give 0xA9. In the same way 0x20AC
// gives E2 82 AC.
std::string Utf8(uint32_t c) {
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

}  // namespace

void CreateArrayValOrString(RValue& result, int32_t n, const double* numbers, const char* const* texts) {
    result = NewArray();
    // Running from the last index down makes the first store reach the full length, so the array
    // need not grow at each element. With n of 0 or less the result is an empty array.
    for (int32_t i = n - 1; i >= 0; --i) {
        // A null entry in texts falls back to the number at the same index, so numbers may be null
        // only when every text is given.
        RValue v = texts != nullptr && texts[i] != nullptr ? Text(texts[i]) : Num(numbers[i]);
        SET_RValue_Array(&result, &v, nullptr, i);
        FREE_RValue(&v);
    }
}

void AddRValueToArray(RefDynamicArrayOfRValue* array, const RValue& value) {
    if (array == nullptr) return;
    // The setter wants an array value, so the bare pointer is wrapped in a temporary. The wrapper
    // is not released, because it borrows the caller's reference instead of holding its own.
    // Storing at the index equal to the current length is what appends.
    RValue holder{};
    holder.pRefArray = array;
    holder.kind = VALUE_ARRAY;
    RValue copy = value;
    SET_RValue_Array(&holder, &copy, nullptr, Array_GetLength(array));
}

void AddRValueToArray(RValue& arrayValue, const RValue& value) {
    if (KindOf(arrayValue) != VALUE_ARRAY) return;
    AddRValueToArray(arrayValue.pRefArray, value);
}

void F_SpriteGetTexture(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // This -1 stays the answer on each of the error returns below.
    SetReal(result, -1);
    FixedArgs<2> a(args, argc);
    RValue* v = a.get();
    const int32_t index = ZZGetRef(v, 0, REFID_SPRITE, g_NumberOfSprites, g_SpriteItems, true, true);
    const CSprite* s = Sprite_Data(index);
    if (s == nullptr) {
        ZZError("Trying to get texture from non-existing sprite.");
        return;
    }
    if (s->m_kind == eSpriteKind_SWF || s->m_kind == eSpriteKind_Vector) {
        ZZError("sprite_get_texture: not supported for vector sprites");
        return;
    }
    if (s->m_kind == eSpriteKind_Skeleton) {
        ZZError("sprite_get_texture: not supported for skeleton based sprites");
        return;
    }
    const int64_t t = s->GetTexture(static_cast<int32_t>(ZZGetFloat(v, 1)));
    // A sprite with page entries gives its handle as a pointer value. Without entries, or when the
    // frame has no texture, the script gets a plain number instead, so callers meet two kinds of
    // result.
    if (s->m_ppTPE != nullptr && t != -1) {
        result.v64 = t;
        result.flags = 0;
        result.kind = VALUE_PTR;
    } else {
        SetReal(result, static_cast<double>(t));
    }
}

void F_SpriteGetUVs(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    FixedArgs<2> a(args, argc);
    RValue* v = a.get();
    float sub = ZZGetFloat(v, 1);
    // A negative sub-image stands for the calling instance's current frame: -1 with an image index
    // of 2.7 becomes frame 2. Without a calling instance the negative value is passed on as it is.
    if (sub < 0.0f && self != nullptr) sub = std::floor(self->GetImageIndex());
    const int32_t index = ZZGetRef(v, 0, REFID_SPRITE, g_NumberOfSprites, g_SpriteItems, true, true);
    const CSprite* s = Sprite_Data(index);
    if (s == nullptr) {
        ZZError("Trying to get texture from non-existing sprite.");
        return;
    }
    if (s->m_kind != eSpriteKind_Bitmap) {
        ZZError("sprite_get_uvs: not supported for non-bitmap sprites");
        return;
    }
    // The handle stays -1 for a bitmap sprite with no page entries or no frames, and UVs is still
    // called with it.
    int64_t handle = -1;
    if (s->m_ppTPE != nullptr && s->m_numb > 0) handle = s->GetTexture(static_cast<int32_t>(sub));
    UVs(result, handle, 8);
}

void F_TilesetGetUVs(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    const int32_t index = ZZGetInt32(a.get(), 0);
    if (!Tileset_Exists(index)) {
        ZZError("Trying to get texture from non-existing tileset.");
        return;
    }
    const CTileset* t = Tileset_Main::tilesets[index];
    // The address of the page entry itself serves as the handle. Going through uintptr_t keeps the
    // pointer's bits unchanged when it is widened to 64 bits.
    UVs(result, t->pageEntry != nullptr ? static_cast<int64_t>(reinterpret_cast<uintptr_t>(t->pageEntry)) : -1, 8);
}

void F_FontGetUVs(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    const int32_t index = ZZGetRef(a.get(), 0, REFID_FONT, Font_Number(), Font_Main::items, true, true);
    CFontVQ* f = Font_Data(index);
    if (f == nullptr || !Font_Exists(index)) {
        ZZError("trying to get texture from non-existing font");
        return;
    }
    UVs(result, f->m_pTPE != nullptr ? static_cast<int64_t>(reinterpret_cast<uintptr_t>(f->m_pTPE)) : -1, 4);
}

void F_FontGetInfo(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    const int32_t index = ZZGetRef(a.get(), 0, REFID_FONT, Font_Number(), Font_Main::items, true, true);
    CFontVQ* f = Font_Data(index);
    // A missing font raises no error here: the function returns with the result exactly as the
    // caller prepared it.
    if (f == nullptr) return;
    NewStruct(result);
    Put(result, "ascenderOffset", Int(f->m_ascenderOffset));
    Put(result, "ascender", Int(f->m_ascender));
    Put(result, "size", Num(f->m_size));
    RValue sprite{};
    sprite.v64 = MakeRef(REFID_SPRITE, f->m_spriteIndex);
    sprite.kind = VALUE_REF;
    Put(result, "spriteIndex", sprite);
    // A font drawn from a page entry reports the texture of that entry; its own texture id counts
    // only when there is no entry.
    Put(result, "texture", Int(f->m_pTPE != nullptr ? f->m_pTPE->texture : f->m_textureId));
    PutOwned(result, "name", Text(f->m_pName));
    Put(result, "bold", Bool(f->m_bold));
    Put(result, "italic", Bool(f->m_italic));
    Put(result, "freetype", Bool(f->IsUsingFreetype()));
    Put(result, "sdfSpread", Int(f->GetSDFSpread()));
    Put(result, "sdfEnabled", Bool(f->IsSDFRenderingEnabled()));
    Put(result, "effectsEnabled", Bool(f->m_effects.enabled));
    RValue effects = Undef();
    f->GetEffectParams(&effects);
    PutOwned(result, "effectParams", effects);
    RValue glyphs{};
    NewStruct(glyphs);
    const bool spriteFont = f->m_spriteIndex >= 0;
    // Glyph positions are relative to the font's page entry, so the entry's corner is added to
    // give positions on the whole page. An entry at x 128 and a glyph at x 10 report 138. Without
    // an entry the offsets are 0.
    const double pageX = f->m_pTPE != nullptr ? f->m_pTPE->x : 0, pageY = f->m_pTPE != nullptr ? f->m_pTPE->y : 0;
    for (int32_t i = 0; i < f->m_glyphCount; ++i) {
        const FontGlyph* g = f->m_ppGlyphs != nullptr ? f->m_ppGlyphs[i] : nullptr;
        if (g == nullptr) continue;
        RValue glyph{};
        NewStruct(glyph);
        // Glyphs of a sprite font carry the single member "char", filled from the glyph's w field;
        // position, size and kerning are left out. The key under which the glyph is stored still
        // comes from ch.
        if (spriteFont) {
            Put(glyph, "char", Int(g->w));
        } else {
            Put(glyph, "char", Int(g->ch));
            Put(glyph, "x", Num(pageX + g->x));
            Put(glyph, "y", Num(pageY + g->y));
            Put(glyph, "w", Int(g->w));
            Put(glyph, "h", Int(g->h));
            Put(glyph, "shift", Int(g->shift));
            Put(glyph, "offset", Int(g->offset));
            Put(glyph, "yoffset", Int(g->yOffset));
            if (g->kerningCount > 0) {
                RValue kerning = NewArray();
                const int16_t* k = g->Kerning();
                // The kerning data is a flat run of two numbers per entry, so a kerningCount of 3
                // gives an array of six.
                for (int32_t j = 0; j < 2 * g->kerningCount; ++j) AddRValueToArray(kerning, Num(k[j]));
                PutOwned(glyph, "kerning", kerning);
            }
        }
        // Added by name and not through s_slots: the encoded character lives in a temporary
        // string, and the cache would remember an address that is gone after this statement.
        glyphs.pObj->Add(Utf8(g->ch).c_str(), glyph, VARFLAG_DEFAULT);
        FREE_RValue(&glyph);
    }
    PutOwned(result, "glyphs", glyphs);
}

void F_SpriteGetInfo(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    const int32_t index = ZZGetRef(a.get(), 0, REFID_SPRITE, g_NumberOfSprites, g_SpriteItems, true, true);
    const CSprite* s = Sprite_Data(index);
    if (s == nullptr) return;
    NewStruct(result);
    Put(result, "width", Int(s->m_width));
    Put(result, "height", Int(s->m_height));
    Put(result, "xoffset", Int(s->m_xOrigin));
    Put(result, "yoffset", Int(s->m_yOrigin));
    Put(result, "transparent", Bool(s->m_transparent));
    Put(result, "smooth", Bool(s->m_smooth));
    Put(result, "preload", Bool(s->m_preload));
    Put(result, "type", Int(s->m_kind));
    Put(result, "bbox_left", Num(s->m_bbox.left));
    Put(result, "bbox_top", Num(s->m_bbox.top));
    Put(result, "bbox_right", Num(s->m_bbox.right));
    Put(result, "bbox_bottom", Num(s->m_bbox.bottom));
    PutOwned(result, "name", Text(Sprite_Name(index)));
    // A bitmap sprite without page entries reports 0 sub-images even if its frame count is higher.
    // Other kinds report the count as stored.
    const bool bitmapWithoutEntries = s->m_kind == eSpriteKind_Bitmap && s->m_ppTPE == nullptr;
    Put(result, "num_subimages", Int(bitmapWithoutEntries ? 0 : s->m_numb));
    // Sprites carry no sequence in this build (sequences are not built), so the
    // playback values are the sprite's own.
    Put(result, "frame_speed", Num(s->m_playbackSpeed));
    Put(result, "frame_type", Int(s->m_playbackSpeedType));
    Put(result, "use_mask", Bool(s->m_collisionKind == eCollision_Precise));
    Put(result, "rotated_bounds", Bool(s->m_collisionKind == eCollision_RotatedRectangle));
    Put(result, "num_masks", Int(s->m_numMasks));
    // Skeleton members need a sprite's skeleton data, which no sprite has until
    // the skeleton runtime is built: a skeleton sprite without data gets none.
    if (s->m_kind == eSpriteKind_Bitmap) {
        RValue frames = NewArray();
        if (s->m_ppTPE != nullptr) {
            for (int32_t i = 0; i < s->m_numb; ++i) {
                const int64_t h = s->GetTexture(i);
                const ZZTPageEntry* p = h != -1 ? GR_Texture_Find_Entry(h) : nullptr;
                // Frames without an entry are left out, not stored as gaps. With four frames of
                // which the second has no entry, the array has three elements and the third frame
                // sits at index 1, so positions need not match frame numbers.
                if (p == nullptr) continue;
                RValue frame{};
                NewStruct(frame);
                Put(frame, "x", Int(p->x));
                Put(frame, "y", Int(p->y));
                Put(frame, "w", Int(p->w));
                Put(frame, "h", Int(p->h));
                Put(frame, "x_offset", Int(p->xOffset));
                Put(frame, "y_offset", Int(p->yOffset));
                Put(frame, "crop_width", Int(p->cropWidth));
                Put(frame, "crop_height", Int(p->cropHeight));
                Put(frame, "original_width", Int(p->originalWidth));
                Put(frame, "original_height", Int(p->originalHeight));
                Put(frame, "texture", Int(p->texture));
                AddRValueToArray(frames, frame);
                FREE_RValue(&frame);
            }
        }
        PutOwned(result, "frames", frames);
    }
    // The sprite's own nine-slice object (shared, not copied); undefined without one.
    if (s->m_pNineSlice != nullptr) {
        // Put is used on purpose: the sprite owns this object and no reference was taken here, so
        // PutOwned would release one that belongs to the sprite.
        RValue nine{};
        nine.pObj = s->m_pNineSlice;
        nine.kind = VALUE_OBJECT;
        Put(result, "nineslice", nine);
    } else {
        Put(result, "nineslice", Undef());
    }
    Put(result, "messages", Undef());
    Put(result, "frame_info", Undef());
}

namespace {

struct Row {
    const char* name;
    PFUNC_BUILTIN handler;
    int argc;
};

// The number in each row is the argument count handed to Function_Add. F_TilesetGetUVs is absent
// because it is registered with the layer built-ins.
const Row kTextureInfoFunctions[] = {
    {"sprite_get_uvs", F_SpriteGetUVs, 2},     {"font_get_uvs", F_FontGetUVs, 2},
    {"font_get_info", F_FontGetInfo, 1},       {"sprite_get_texture", F_SpriteGetTexture, 2},
    {"sprite_get_info", F_SpriteGetInfo, 1},
};

}  // namespace

void InitTextureInfoFunctions() {
    for (const Row& r : kTextureInfoFunctions) Function_Add(r.name, r.handler, r.argc, true);
}
