/*
 * Script calls about textures arrive here and are turned from a group name or a texture handle
 * into an id, which goes on to the texture table, the group table or the load manager. The
 * readiness, prefetch and flush handlers accept either form and branch on whether the argument is
 * a string. Several handlers write their failing result first, so that an early return needs
 * nothing more. The load manager pointer can be null, so it is tested before use. The
 * graphics-family queries at the end are registered from a table by InitTextureQueryFunctions.
 */
#include "texture/texture_group_builtins.h"

#include "core/arguments.h"
#include "core/array.h"
#include "core/builtin_args.h"
#include "core/console.h"
#include "core/error.h"
#include "core/ref_string.h"
#include "graphics/pixel_read.h"
#include "sprite/sprites.h"
#include "texture/gl_texture.h"
#include "texture/image_decoders.h"
#include "texture/texture_groups.h"
#include "texture/texture_load.h"
#include "texture/texture_table.h"
#include "vm/function_registry.h"

#include <vector>

// Null until installed; F_TextureGroupSetMode tests it before calling.
void (*g_pfnSetTextureLoadOverlay)(bool on) = nullptr;

namespace {

void SetReal(RValue& r, double v) { RValue_SetReal(r, v); }
void SetBool(RValue& r, bool v) {
    r.val = v ? 1.0 : 0.0;
    r.flags = 0;
    r.kind = VALUE_BOOL;
}

bool IsString(const RValue& v) { return KindOf(v) == VALUE_STRING; }

// Script arrays take numbers as doubles, and a double holds any int32 id exactly. An empty list
// gives an array of length 0.
void NumberArray(RValue& result, const std::vector<int32_t>& values) {
    std::vector<double> d(values.begin(), values.end());
    CreateArray(result, static_cast<int32_t>(d.size()), d.data());
}

// The first texture of the sprite's first frame (the placeholder's).
int32_t SpriteFirstTexture(int32_t sprite) {
    // Page entries are preferred over the sprite's own textures, and the first slot is tested for
    // null before it is followed. Without a usable texture the answer is -1.
    const CSprite* s = Sprite_Data(sprite);
    if (s == nullptr) return -1;
    if (s->m_ppTPE != nullptr && s->m_numTPE > 0 && s->m_ppTPE[0] != nullptr) return s->m_ppTPE[0]->texture;
    if (s->m_pTextures != nullptr && s->m_numTextures > 0) return s->m_pTextures[0];
    return -1;
}

// The constructor of this one static object runs during static initialisation and installs the
// hook, so no init function has to be called for it.
struct InstallPlaceholder {
    InstallPlaceholder() {
        g_pfnPlaceholderSpriteTexture = SpriteFirstTexture;
    }
} s_installPlaceholder;

// Ready is stricter than loaded: the entry must hold its texture and that texture must also carry
// the ready flag. An unknown id is simply not ready.
bool TextureReady(int32_t id) {
    const RTexture* e = GR_Texture_Get_NoLoad(id);
    return e != nullptr && e->Loaded() && (e->texture->flags & kTexFlag_Ready) != 0;
}

// The lookup may still come back without a loaded texture, and then nothing is prefetched. Callers
// refresh the group's state themselves afterwards.
void Prefetch(int32_t id) {
    RTexture* e = GR_Texture_Get(id, true, true, false, false);
    if (e != nullptr && e->Loaded()) Graphics::PrefetchTexture(e->texture);
}

// Uses the NoLoad lookup, because fetching a texture just to flush it would be pointless; entries
// that are not loaded are skipped.
void Flush(int32_t id) {
    RTexture* e = GR_Texture_Get_NoLoad(id);
    if (e != nullptr && e->Loaded()) Graphics::FlushTexture(e->texture);
}

// The list getters: one group list as an array of numbers.
void GroupList(RValue& result, int argc, RValue* args, const char* name,
               const std::vector<int32_t> STextureGroupInfo::*list) {
    // Set before the argument check, so a wrong argument count leaves -1 rather than an array.
    SetReal(result, -1);
    if (argc != 1) {
        ZZError("%s() - needs the name of the texture group", name);
        return;
    }
    // An unknown name becomes id -1, which TextureGroupInfo_Get turns into null. The script then
    // gets an empty array and no console line, unlike the handlers that go through NamedGroup.
    const STextureGroupInfo* g = TextureGroupInfo_Get(TextureGroupInfo_Find(ZZGetString(args, 0)));
    NumberArray(result, g != nullptr ? g->*list : std::vector<int32_t>());
}

// The texture group named by argument 0 and its id; null after a console line
// naming `caller` when there is none.
const STextureGroupInfo* NamedGroup(RValue* v, const char* caller, int32_t* id) {
    // The id is written even when the lookup fails, and is then -1.
    const char* name = ZZGetString(v, 0);
    *id = TextureGroupInfo_Find(name);
    const STextureGroupInfo* g = TextureGroupInfo_Get(*id);
    if (g == nullptr) dbg_csol->Output("%s(): Texture group %s not found\n", caller, name);
    return g;
}

}  // namespace

// For a group name the answer is 1 only if every listed texture is ready, so the first one that is
// not leaves the 0 set at the start. A group with no textures passes the loop and counts as ready.
void F_TextureIsReady(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, 0);
    FixedArgs<1> a(args, argc);
    RValue* v = a.get();
    if (IsString(v[0])) {
        int32_t id = -1;
        const STextureGroupInfo* g = NamedGroup(v, "texture_is_ready", &id);
        if (g == nullptr) return;
        for (int32_t t : g->textures) {
            const RTexture* e = GR_Texture_Get_NoLoad(t);
            // An entry showing a substitute does not count, even if the substitute itself is
            // ready.
            if (e == nullptr || e->substitute != 0 || e->texture == nullptr ||
                (e->texture->flags & kTexFlag_Ready) == 0)
                return;
        }
        SetReal(result, 1);
        return;
    }
    SetReal(result, TextureReady(GR_Texture_Resolve_Handle(ZZGetPtrOrInt(v, 0))) ? 1 : 0);
}

// The result is -1 on all paths; the effect is on the textures and on the group flags that are
// recomputed afterwards.
void F_TexturePrefetch(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    FixedArgs<1> a(args, argc);
    RValue* v = a.get();
    if (IsString(v[0])) {
        int32_t id = -1;
        const STextureGroupInfo* g = NamedGroup(v, "texture_prefetch", &id);
        if (g == nullptr) return;
        // The loop walks a copy, so it stays valid even if a prefetch leads to changes in the
        // group or its table. For the same reason the refresh below goes by id and not through g.
        const std::vector<int32_t> textures = g->textures;
        for (int32_t t : textures) Prefetch(t);
        TextureGroupInfo_RefreshTextureState(id);
        return;
    }
    const int32_t id = GR_Texture_Resolve_Handle(ZZGetPtrOrInt(v, 0));
    Prefetch(id);
    // The single texture may have completed its group, so that group's flags are recomputed. A
    // texture without a group has a negative group id, which the refresh ignores.
    if (const RTexture* e = GR_Texture_Get_NoLoad(id)) TextureGroupInfo_RefreshTextureState(e->group);
}

void F_TextureFlush(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    FixedArgs<1> a(args, argc);
    RValue* v = a.get();
    if (IsString(v[0])) {
        int32_t id = -1;
        const STextureGroupInfo* g = NamedGroup(v, "texture_flush", &id);
        if (g == nullptr) return;
        // Requests are aborted before the flush; in the other order a request still waiting could
        // act on a texture that had just been flushed.
        if (g_pTexLoadMan != nullptr) g_pTexLoadMan->AbortTextureGroupLoadRequests(id, true);
        for (int32_t t : g->textures) Flush(t);
        return;
    }
    const int32_t id = GR_Texture_Resolve_Handle(ZZGetPtrOrInt(v, 0));
    if (g_pTexLoadMan != nullptr) g_pTexLoadMan->AbortTextureLoadRequests(id, true);
    Flush(id);
}

// The four list getters differ only in the name used for the error and in the member pointer that
// picks the list.
void F_TextureGroupGetTextures(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    GroupList(result, argc, args, "texturegroup_get_textures", &STextureGroupInfo::textures);
}
void F_TextureGroupGetSprites(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    GroupList(result, argc, args, "texturegroup_get_sprites", &STextureGroupInfo::sprites);
}
void F_TextureGroupGetFonts(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    GroupList(result, argc, args, "texturegroup_get_fonts", &STextureGroupInfo::fonts);
}
void F_TextureGroupGetTilesets(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    GroupList(result, argc, args, "texturegroup_get_tilesets", &STextureGroupInfo::tilesets);
}

void F_TextureGroupGetNames(RValue& result, CInstance*, CInstance*, int, RValue*) {
    if (g_TextureGroupInfo.empty()) return;
    // Names in id order; the array holds exactly the groups in use.
    std::vector<const char*> names;
    // The pointers borrow the groups' own strings, so the group table must not change until the
    // array has been filled.
    for (const STextureGroupInfo& g : g_TextureGroupInfo)
        if (g.inUse != 0) names.push_back(g.name.c_str());
    result.pRefArray = ARRAY_RefAlloc();
    result.pRefArray->m_Owner = g_CurrentArrayOwner;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
    // Filled from the highest index down, so the first store already reaches the full length.
    // Three names are stored at 2, 1 and 0.
    for (int32_t i = static_cast<int32_t>(names.size()) - 1; i >= 0; --i) {
        RValue s{};
        ZZCreateString(&s, names[static_cast<size_t>(i)]);
        SET_RValue_Array(&result, &s, nullptr, i);
        FREE_RValue(&s);
    }
}

// Returns 0 when the load manager accepts the request. A missing or non-string argument, an
// unknown group, no load manager and a refused request all leave -1.
void F_TextureGroupLoad(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (argc < 1 || !IsString(args[0])) return;
    const char* name = ZZGetString(args, 0);
    const int32_t id = TextureGroupInfo_Find(name);
    if (id < 0) {
        dbg_csol->Output("texturegroup_load(): Texture group \"%s\" not found\n", name);
        return;
    }
    // Fetching is on unless the script passes a second argument that is false.
    const bool fetch = argc < 2 || ZZGetBool(args, 1);
    if (g_pTexLoadMan != nullptr && g_pTexLoadMan->LoadGroup(id, fetch, g_pTexLoadMan->m_async)) SetReal(result, 0);
}

// Same checks and results as texturegroup_load, with UnloadGroup deciding between 0 and -1.
void F_TextureGroupUnload(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (argc < 1 || !IsString(args[0])) return;
    const char* name = ZZGetString(args, 0);
    const int32_t id = TextureGroupInfo_Find(name);
    if (id < 0) {
        dbg_csol->Output("texturegroup_unload(): Texture group \"%s\" not found\n", name);
        return;
    }
    if (g_pTexLoadMan != nullptr && g_pTexLoadMan->UnloadGroup(id)) SetReal(result, 0);
}

void F_TextureGroupGetStatus(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (argc < 1 || !IsString(args[0])) return;
    const char* name = ZZGetString(args, 0);
    const int32_t id = TextureGroupInfo_Find(name);
    if (id < 0) {
        dbg_csol->Output("texturegroup_get_status(): Texture group \"%s\" not found\n", name);
        return;
    }
    const int32_t status = TextureGroupInfo_GetStatus(id);
    // The group was found just above, so -1 here means there is no load manager.
    if (status == -1) {
        dbg_csol->Output("texturegroup_get_status(): Unable to determine status of texture group \"%s\"\n", name);
        return;
    }
    SetReal(result, status);
}

// The second and third arguments are optional, and a setting whose argument is left out keeps its
// value. Without a load manager nothing is changed, not even the overlay.
void F_TextureGroupSetMode(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (argc < 1 || g_pTexLoadMan == nullptr) return;
    // The script's flag asks for explicit loading, so it is stored inverted: true turns automatic
    // loading off.
    g_pTexLoadMan->m_autoLoad = !ZZGetBool(args, 0);
    if (argc >= 2) {
        const bool debug = ZZGetBool(args, 1);
        g_pTexLoadMan->m_debug = debug;
        if (g_pfnSetTextureLoadOverlay != nullptr) g_pfnSetTextureLoadOverlay(debug);
    }
    if (argc >= 3) {
        int32_t sprite = ZZGetInt32(args, 2);
        if (!Sprite_Exists(sprite)) {
            dbg_csol->Output("texturegroup_mode: Specified sprite %d does not exist, switching back to default\n",
                             sprite);
            sprite = -1;
        }
        // A sprite id that does not exist has been replaced by -1 at this point, so a stale id is
        // never stored.
        g_pTexLoadMan->m_placeholderSprite = sprite;
    }
}

void F_TextureGroupExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The checks run left to right, so a missing or non-string argument gives false before the
    // name is read.
    SetBool(result, argc >= 1 && IsString(args[0]) && TextureGroupInfo_Find(ZZGetString(args, 0)) >= 0);
}

void F_TextureDebugMessages(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    FixedArgs<1> a(args, argc);
    g_TextureDebugMessages = ZZGetInt32(a.get(), 0);
}

void F_TextureGetWidth(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    SetReal(result, GR_Texture_Get_Width(ZZGetPtrOrInt(a.get(), 0)));
}

void F_TextureGetHeight(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    SetReal(result, GR_Texture_Get_Height(ZZGetPtrOrInt(a.get(), 0)));
}

// Unlike the width and height queries, which pass the script's value on as it is, this resolves
// the handle to a texture id first. No result is written.
void F_TexturePreload(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    GR_Texture_Preload(GR_Texture_Resolve_Handle(ZZGetPtrOrInt(a.get(), 0)));
}

void F_TextureSetPriority(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> a(args, argc);
    GR_Texture_Set_Priority(GR_Texture_Resolve_Handle(ZZGetPtrOrInt(a.get(), 0)), ZZGetInt32(a.get(), 1));
}

void F_TextureGlobalScale(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    const int32_t scale = ZZGetInt32(a.get(), 0);
    // A power of two has a single bit set, so ANDing it with itself less one gives 0: 8 & 7 is 0,
    // while 6 & 5 is 4 and is refused. Zero would pass that test, hence the sign check, which also
    // comes first so that the subtraction cannot overflow.
    if (scale <= 0 || (scale & (scale - 1)) != 0) {
        ZZError("texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)");
        return;
    }
    g_TextureScale = scale;
}

void TexturePageUVs(RValue& result, int64_t handle) {
    double uv[8] = {0, 0, 1, 1, 0, 0, 1, 1};
    // Values up to tex_numb are plain texture ids and have no page entry, so they keep the default
    // array; larger ones are looked up as page-entry handles.
    const ZZTPageEntry* p = handle != -1 && handle > tex_numb ? GR_Texture_Find_Entry(handle) : nullptr;
    const RTexture* e = p != nullptr ? GR_Texture_Get(p->texture, false, false, false, true) : nullptr;
    if (e != nullptr && e->glWidth != 0 && e->glHeight != 0) {
        // Pixel positions are divided by the texture's GL size, which was checked for zero above.
        // An entry at x 256 that is 128 wide on a 1024 texture runs from 0.25 to 0.375.
        const double tw = 1.0 / e->glWidth, th = 1.0 / e->glHeight;
        uv[0] = p->x * tw;
        uv[1] = p->y * th;
        uv[2] = (p->x + p->w) * tw;
        uv[3] = (p->y + p->h) * th;
        // These two stay in pixels, unlike the values around them.
        uv[4] = p->xOffset;
        uv[5] = p->yOffset;
        // The share of the original width that is left after cropping: 30 of 40 gives 0.75. A zero
        // original size gives 1 instead of a division by zero.
        uv[6] = p->originalWidth != 0 ? static_cast<double>(p->cropWidth) / p->originalWidth : 1.0;
        uv[7] = p->originalHeight != 0 ? static_cast<double>(p->cropHeight) / p->originalHeight : 1.0;
    }
    CreateArray(result, 8, uv);
}

void F_TextureGetUVs(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    TexturePageUVs(result, ZZGetPtrOrInt(a.get(), 0));
}

namespace {

struct Row {
    const char* name;
    PFUNC_BUILTIN handler;
    int argc;
};

// The count in a row must agree with the FixedArgs size its handler uses.
const Row kTextureQueryFunctions[] = {
    {"texture_get_width", F_TextureGetWidth, 1},   {"texture_get_height", F_TextureGetHeight, 1},
    {"texture_preload", F_TexturePreload, 1},      {"texture_set_priority", F_TextureSetPriority, 2},
    {"texture_global_scale", F_TextureGlobalScale, 1}, {"texture_get_uvs", F_TextureGetUVs, 1},
};

}  // namespace

void InitTextureQueryFunctions() {
    for (const Row& r : kTextureQueryFunctions) Function_Add(r.name, r.handler, r.argc, true);
}
