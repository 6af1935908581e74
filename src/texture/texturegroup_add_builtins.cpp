/*
 * Implements the script functions that add a texture group at run time and delete it again. Adding
 * first registers the group and one texture per source, a buffer or a file, and only then reads
 * the description, a struct or JSON text, because sprite frames refer to those textures by
 * position. Struct members are recognised by comparing their slots with cached key slots, so
 * TEXGROUPADD_InitHashes has to run before any description is read. Each sprite definition is
 * first gathered into plain records and then built into a CSprite. Problems are logged and the
 * last text is kept; an unknown top-level key turns that text into a script error.
 */
#include "texture/texturegroup_add_builtins.h"

#include "core/arguments.h"
#include "core/array.h"
#include "core/builtin_args.h"
#include "core/console.h"
#include "core/error.h"
#include "core/hash_map.h"
#include "core/memory_manager.h"
#include "core/object.h"
#include "core/ref_names.h"
#include "core/variable_names.h"
#include "io/buffer_table.h"
#include "io/json_builtins.h"
#include "io/load_save.h"
#include "room/tilesets.h"
#include "sprite/fonts.h"
#include "sprite/nineslice.h"
#include "sprite/sprites.h"
#include "texture/texture_groups.h"
#include "texture/texture_table.h"
#include "vm/function_registry.h"

#include <json-c/json.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

// Text of the latest Report call. It is cleared before a description is read and becomes the
// script error when TEXGROUPADD_Init_From_Struct answers false.
std::string g_TEXGROUPADD_InitError;

namespace {

// ---- members of script structs ----

// The set members of a struct as (slot, value) pairs.
std::vector<std::pair<int32_t, RValue*>> Members(const RValue& v) {
    // The pointers refer to the struct's own values, so the list is valid only while the struct
    // lives and its members stay put. The order is the map's, which callers must not rely on.
    // Anything but a struct gives an empty list.
    std::vector<std::pair<int32_t, RValue*>> out;
    if (KindOf(v) != VALUE_OBJECT || v.pObj == nullptr || v.pObj->m_yyvarsMap == nullptr) return out;
    for (auto& e : *v.pObj->m_yyvarsMap) {
        if (e.m_value == nullptr || KindOf(*e.m_value) == VALUE_UNSET) continue;
        out.emplace_back(e.m_key, e.m_value);
    }
    return out;
}

std::string NameOf(int32_t slot) {
    const char* n = Code_Variable_Find_Name(-1, slot);
    // A std::string must not be built from null, so an unnamed slot becomes an empty name.
    return n != nullptr ? n : "";
}

bool IsNumber(const RValue& v) {
    const uint32_t k = KindOf(v);
    return k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL;
}
// Booleans keep their value in val, like reals. Kinds that are not numbers give 0, so a wrongly
// typed member reads as zero and not as its default.
double NumberOf(const RValue& v) {
    switch (KindOf(v)) {
        case VALUE_REAL:
        case VALUE_BOOL: return v.val;
        case VALUE_INT32: return v.v32;
        case VALUE_INT64: return static_cast<double>(v.v64);
        default: return 0.0;
    }
}
// The fallback covers values that are not numbers and those outside the int32 range. Fractions are
// cut toward zero: 2.9 gives 2 and -2.9 gives -2.
int32_t IntOf(const RValue& v, int32_t fallback) {
    if (!IsNumber(v)) return fallback;
    const double d = NumberOf(v);
    // Written as a negated range test so that NaN, which fails both comparisons, also takes the
    // fallback.
    if (!(d >= INT32_MIN && d <= INT32_MAX)) return fallback;
    return static_cast<int32_t>(d);
}
bool IsStruct(const RValue& v) { return KindOf(v) == VALUE_OBJECT && v.pObj != nullptr; }
bool IsArray(const RValue& v) { return KindOf(v) == VALUE_ARRAY && v.pRefArray != nullptr; }
// Collects entry pointers, not values, so the array must outlive the result. A value that is not
// an array gives an empty list.
std::vector<RValue*> Elements(const RValue& v) {
    std::vector<RValue*> out;
    if (!IsArray(v)) return out;
    for (int i = 0; i < Array_GetLength(v.pRefArray); ++i) out.push_back(Array_GetEntry(v.pRefArray, i));
    return out;
}

// ---- key slots (TEXGROUPADD_InitHashes) ----

enum Key {
    // Each enumerator indexes both kKeyNames and s_keySlots, so a new key needs the same position
    // in the enum and in the name list, before K_Count.
    K_sprites, K_frames, K_nineslice, K_messages, K_frame_info, K_width, K_height, K_xoffset, K_yoffset,
    K_bbox_left, K_bbox_right, K_bbox_top, K_bbox_bottom, K_frame_speed, K_frame_type, K_rotated_bounds,
    K_bbox_kind, K_collision_mask, K_collision_masks, K_tp, K_texture, K_x, K_y, K_w, K_h, K_x_offset,
    K_y_offset, K_crop_width, K_crop_height, K_original_width, K_original_height, K_left, K_right, K_top,
    K_bottom, K_tilemode_left, K_tilemode_right, K_tilemode_top, K_tilemode_bottom, K_tilemode_centre, K_frame,
    K_message, K_duration, K_image_index, K_Count
};
// The array has K_Count entries whatever is listed, so a forgotten name would leave a null pointer
// at the end for the slot lookup.
const char* const kKeyNames[K_Count] = {
    "sprites", "frames", "nineslice", "messages", "frame_info", "width", "height", "xoffset", "yoffset",
    "bbox_left", "bbox_right", "bbox_top", "bbox_bottom", "frame_speed", "frame_type", "rotated_bounds",
    "bbox_kind", "collision_mask", "collision_masks", "tp", "texture", "x", "y", "w", "h", "x_offset",
    "y_offset", "crop_width", "crop_height", "original_width", "original_height", "left", "right", "top",
    "bottom", "tilemode_left", "tilemode_right", "tilemode_top", "tilemode_bottom", "tilemode_centre", "frame",
    "message", "duration", "image_index",
};
int32_t s_keySlots[K_Count];
uint32_t s_keyEpoch = ~0u;

void TEXGROUPADD_InitHashes() {
    // Slots are only good for one state of the variable name table. When its epoch moves on they
    // are all looked up again; otherwise the call costs one comparison.
    if (s_keyEpoch == g_variableNamesEpoch) return;
    for (int i = 0; i < K_Count; ++i) s_keySlots[i] = Code_Variable_FindAlloc_Slot_From_Name(nullptr, kKeyNames[i]);
    s_keyEpoch = g_variableNamesEpoch;
}

// The key of a slot among the given ones, or -1.
int KeyOf(int32_t slot, std::initializer_list<Key> keys) {
    // Only the keys valid in the caller's context are tried, so a known name in the wrong place,
    // such as frames inside a nineslice, also answers -1 and is reported as unknown.
    for (Key k : keys)
        if (s_keySlots[k] == slot) return k;
    return -1;
}

// Does not stop the reading: callers carry on with the next member, and a later report replaces
// the stored text.
void Report(const std::string& text) {
    dbg_csol->Output("%s\n", text.c_str());
    g_TEXGROUPADD_InitError = text;
}

std::string Dq(const std::string& s) { return "\"" + s + "\""; }

// ---- records built from the description ----

struct NineSlice {
    // Sides left out of the description stay at -1.
    bool enabled = false;
    int32_t left = -1, top = -1, right = -1, bottom = -1;
    // In the order left, top, right, bottom, centre, which is also the order copied into
    // CNineSliceData.
    int32_t tileModes[5] = {0, 0, 0, 0, 0};
};
struct Message {
    double frame;
    std::string text;
};
struct FrameInfo {
    double frame, duration;
    int32_t imageIndex;
};

// Each field starts from a default, so a frame names only what differs: the group's first texture,
// position 0,0, and the sprite's size for the source, crop and original sizes. For a 32x32 sprite,
// a frame with only x = 64 takes the 32x32 area at 64,0.
ZZTPageEntry TEXGROUPADD_Init_TPEFromStruct(const STextureGroupInfo& g, const std::string& sprite, const RValue& def,
                                            int32_t width, int32_t height) {
    ZZTPageEntry e{};
    int32_t texture = g.textures.empty() ? -1 : g.textures[0];
    int32_t x = 0, y = 0, w = width, h = height, xo = 0, yo = 0, cw = width, ch = height, ow = width, oh = height;
    for (const auto& [slot, v] : Members(def)) {
        const int k = KeyOf(slot, {K_tp, K_texture, K_x, K_y, K_w, K_h, K_x_offset, K_y_offset, K_crop_width,
                                   K_crop_height, K_original_width, K_original_height});
        const int32_t n = IntOf(*v, 0);
        switch (k) {
            case K_tp:
                // An index outside the group's texture list leaves the frame without a texture.
                texture = n >= 0 && n < static_cast<int32_t>(g.textures.size()) ? g.textures[static_cast<size_t>(n)]
                                                                                 : -1;
                break;
            // Used as a texture id as it stands, whereas tp is a position in the group's list. If
            // a frame has both, the one the map yields last wins.
            case K_texture: texture = n; break;
            case K_x: x = n; break;
            case K_y: y = n; break;
            case K_w: w = n; break;
            case K_h: h = n; break;
            case K_x_offset: xo = n; break;
            case K_y_offset: yo = n; break;
            case K_crop_width: cw = n; break;
            case K_crop_height: ch = n; break;
            case K_original_width: ow = n; break;
            case K_original_height: oh = n; break;
            default: Report("unknown frame definition key " + Dq(NameOf(slot)) + " for sprite " + Dq(sprite));
        }
    }
    // The entry's fields are 16 bits wide, so values have to lie between -32768 and 32767 to be
    // kept as given.
    auto s16 = [](int32_t v) { return static_cast<int16_t>(v); };
    e = ZZTPageEntry{s16(x), s16(y), s16(w), s16(h), s16(xo), s16(yo), s16(cw), s16(ch), s16(ow), s16(oh), s16(texture)};
    return e;
}

void TEXGROUPADD_Init_NineSliceFromStruct(const std::string& sprite, const RValue& def, NineSlice* out) {
    for (const auto& [slot, v] : Members(def)) {
        const int k = KeyOf(slot, {K_left, K_top, K_right, K_bottom, K_tilemode_left, K_tilemode_top,
                                   K_tilemode_right, K_tilemode_bottom, K_tilemode_centre});
        const int32_t n = IntOf(*v, 0);
        // Any member switches the nine slice on, even an unknown one; an empty struct leaves it
        // off.
        out->enabled = true;
        switch (k) {
            case K_left: out->left = n; break;
            case K_top: out->top = n; break;
            case K_right: out->right = n; break;
            case K_bottom: out->bottom = n; break;
            case K_tilemode_left: out->tileModes[0] = n; break;
            case K_tilemode_top: out->tileModes[1] = n; break;
            case K_tilemode_right: out->tileModes[2] = n; break;
            case K_tilemode_bottom: out->tileModes[3] = n; break;
            case K_tilemode_centre: out->tileModes[4] = n; break;
            default: Report("unknown nineslice definition key " + Dq(NameOf(slot)) + " for sprite " + Dq(sprite));
        }
    }
}

// Adds one record for each struct it is given, with frame 0 and empty text where members are
// absent.
void TEXGROUPADD_Init_MessagesFromStruct(const std::string& sprite, const RValue& def, std::vector<Message>* out) {
    Message m{0.0, ""};
    for (const auto& [slot, v] : Members(def)) {
        switch (KeyOf(slot, {K_frame, K_message})) {
            case K_frame: m.frame = NumberOf(*v); break;
            case K_message:
                // Other kinds leave the text empty.
                if (KindOf(*v) == VALUE_STRING) {
                    RValue copy = *v;
                    m.text = ZZGetString(&copy, 0);
                }
                break;
            default:
                Report("unknown broadcast message definition key " + Dq(NameOf(slot)) + " for sprite " + Dq(sprite));
        }
    }
    out->push_back(m);
}

// Like the message reader, adds a record even for an empty struct, with all values 0.
void TEXGROUPADD_Init_FrameInfoFromStruct(const std::string& sprite, const RValue& def, std::vector<FrameInfo>* out) {
    FrameInfo f{0.0, 0.0, 0};
    for (const auto& [slot, v] : Members(def)) {
        switch (KeyOf(slot, {K_frame, K_duration, K_image_index})) {
            case K_frame: f.frame = NumberOf(*v); break;
            case K_duration: f.duration = NumberOf(*v); break;
            case K_image_index: f.imageIndex = IntOf(*v, 0); break;
            default: Report("unknown frame info definition key " + Dq(NameOf(slot)) + " for sprite " + Dq(sprite));
        }
    }
    out->push_back(f);
}

// kind selects where the mask comes from: -1 (not given) or 0 copies the supplied arrays, 2 draws
// an ellipse, 3 a diamond, and 4 only reports an error. For other kinds a mask is allocated and no
// bits are written. The sprite's bounding box and frame count must be set beforehand, since sizes
// and mask count derive from them.
void SetMaskData(CSprite* s, const std::string& name, const std::vector<std::vector<double>>& masks, int32_t kind) {
    if (kind < 0 && masks.empty()) return;
    const int32_t left = static_cast<int32_t>(s->m_bbox.left), right = static_cast<int32_t>(s->m_bbox.right);
    const int32_t top = static_cast<int32_t>(s->m_bbox.top), bottom = static_cast<int32_t>(s->m_bbox.bottom);
    // One bit per pixel of the box, both edges included, with rows padded to whole bytes. Left 0
    // to right 9 is 10 pixels, so (10 + 7) / 8 = 2 bytes; with top 0 and bottom 4 the mask takes 2
    // * 5 = 10 bytes. The 64-bit arithmetic keeps extreme boxes from overflowing before the size
    // test.
    const int64_t rowBytes = ((int64_t{right} - left + 1) + 7) / 8;
    const int64_t maskSize = rowBytes * (int64_t{bottom} - top + 1);
    // A box that is empty or too large for a mask gets none.
    if (maskSize <= 0 || maskSize > (int64_t{1} << 28)) return;
    // Separate masks per frame are used only when at least two were supplied; otherwise all frames
    // share one. Four frames with two masks still give a count of 4, and the mismatch is reported
    // below.
    const int32_t count = (kind == -1 || kind == 0) && masks.size() >= 2 ? std::max(s->m_numb, 1) : 1;
    s->m_sepMasks = count > 1;
    s->m_masks = new CMask[static_cast<size_t>(count)];
    s->m_numMasks = count;
    s->m_masksOwned = true;
    for (int32_t i = 0; i < count; ++i) {
        s->m_masks[i].m_size = static_cast<int32_t>(maskSize);
        s->m_masks[i].m_mask = static_cast<uint8_t*>(VQ_ALLOC(static_cast<size_t>(maskSize), true));
    }
    // Takes sprite coordinates, which must lie inside the box. The leftmost pixel is the highest
    // bit of its byte: with left 0, x = 10 falls in byte 1 as 0x80 >> 2 = 0x20.
    auto setBit = [&](int32_t x, int32_t y) {
        uint8_t* m = s->m_masks[0].m_mask;
        const int64_t bx = x - left, by = y - top;
        m[by * rowBytes + bx / 8] |= static_cast<uint8_t>(0x80 >> (bx % 8));
    };
    if (kind == -1 || kind == 0) {
        if (static_cast<int32_t>(masks.size()) != count)
            Report("error unexpected number of masks for sprite " + Dq(name) + " expected " + std::to_string(count) +
                   " got " + std::to_string(masks.size()));
        // Bounded by both counts, so surplus arrays are ignored and masks without an array are not
        // written to.
        const size_t n = std::min(static_cast<size_t>(count), masks.size());
        for (size_t i = 0; i < n; ++i) {
            // A longer array would write past the allocated block, so it is skipped whole. A
            // shorter one is accepted and fills only the start.
            if (static_cast<int64_t>(masks[i].size()) > maskSize) {
                Report("error unexpected size of mask " + std::to_string(i) + " for sprite " + Dq(name) +
                       " expected " + std::to_string(maskSize) + " got " + std::to_string(masks[i].size()));
                continue;
            }
            // The numbers are bytes of the packed rows, not one value per pixel, and only their
            // low eight bits are kept.
            for (size_t j = 0; j < masks[i].size(); ++j)
                s->m_masks[i].m_mask[j] = static_cast<uint8_t>(static_cast<int64_t>(masks[i][j]));
        }
    } else if (kind == 2 || kind == 3) {
        // The extra half pixel brings the outermost pixel centres inside the shape: for left 0 and
        // right 9, cx is 4.5 and rx is 5, so x = 0 gives dx = -0.9.
        const float cx = (left + right) / 2.0f, cy = (top + bottom) / 2.0f;
        const float rx = cx - left + 0.5f, ry = cy - top + 0.5f;
        if (rx <= 0.0f || ry <= 0.0f) return;
        for (int32_t y = top; y <= bottom; ++y)
            for (int32_t x = left; x <= right; ++x) {
                const float dx = (x - cx) / rx, dy = (y - cy) / ry;
                // The sum of squares bounds the ellipse, the sum of absolute values the diamond.
                const bool inside = kind == 2 ? dx * dx + dy * dy < 1.0f : std::fabs(dx) + std::fabs(dy) < 1.0f;
                if (inside) setBit(x, y);
            }
    } else if (kind == 4) {
        Report("error unable to set a spine collision for sprite " + Dq(name));
    }
}

void DeleteSprite(int32_t sprite) {
    // Putting null into the slot removes the sprite. The test matters because a group's list can
    // hold -1, recorded for a definition without members.
    if (Sprite_Exists(sprite)) Sprite_Put(sprite, nullptr, nullptr);
}
void DeleteFont(int32_t font) { Font_Delete(font); }
void DeleteTileset(int32_t tileset) { Tileset_Delete(tileset); }

// The constructor of this static object fills in the hooks during program start, so no explicit
// call is needed. The hook table must not have a run-time initialiser of its own, as the order
// between source files is not fixed and it could wipe these pointers.
struct InstallAssetHooks {
    InstallAssetHooks() {
        g_TextureGroupAssetHooks.deleteSprite = DeleteSprite;
        g_TextureGroupAssetHooks.deleteFont = DeleteFont;
        g_TextureGroupAssetHooks.deleteTileset = DeleteTileset;
    }
} s_installAssetHooks;

}  // namespace

// Works in two passes. The first loop only gathers values and pointers, because members arrive in
// map order and frames need a width and height that may come after them; the records and the
// sprite are built once all members are known. Returns the new sprite's index, or -1 for a
// definition without members.
int32_t TEXGROUPADD_Init_SpriteFromStruct(int32_t group, const std::string& name, const RValue& def) {
    const auto members = Members(def);
    if (members.empty()) return -1;
    const RValue *frames = nullptr, *nineslice = nullptr, *messages = nullptr, *frameInfo = nullptr;
    int32_t width = -1, height = -1, xoffset = 0, yoffset = 0, frameType = 0, bboxKind = -1;
    // FLT_MAX marks a side as not given, since its default depends on the final width and height.
    float left = FLT_MAX, right = FLT_MAX, top = FLT_MAX, bottom = FLT_MAX;
    double frameSpeed = 30.0;
    bool rotated = false;
    std::vector<std::vector<double>> masks;
    auto maskOf = [](const RValue& a) {
        std::vector<double> m;
        for (RValue* e : Elements(a)) m.push_back(NumberOf(*e));
        return m;
    };
    const std::string pre = "sprite " + Dq(name);
    for (const auto& [slot, v] : members) {
        switch (KeyOf(slot, {K_frames, K_nineslice, K_messages, K_frame_info, K_width, K_height, K_xoffset, K_yoffset,
                             K_bbox_left, K_bbox_right, K_bbox_top, K_bbox_bottom, K_frame_speed, K_frame_type,
                             K_rotated_bounds, K_bbox_kind, K_collision_mask, K_collision_masks})) {
            case K_frames:
                if (IsArray(*v)) frames = v; else Report(pre + " frames entry should be an array");
                break;
            case K_nineslice:
                if (IsStruct(*v)) nineslice = v; else Report(pre + " nineslice entry should be a struct");
                break;
            case K_messages:
                if (IsArray(*v)) messages = v; else Report(pre + " messages entry should be an array");
                break;
            case K_frame_info:
                if (IsArray(*v)) frameInfo = v;
                break;
            case K_width: width = IntOf(*v, -1); break;
            case K_height: height = IntOf(*v, -1); break;
            case K_xoffset: xoffset = IntOf(*v, 0); break;
            case K_yoffset: yoffset = IntOf(*v, 0); break;
            case K_bbox_left: left = static_cast<float>(NumberOf(*v)); break;
            case K_bbox_right: right = static_cast<float>(NumberOf(*v)); break;
            case K_bbox_top: top = static_cast<float>(NumberOf(*v)); break;
            case K_bbox_bottom: bottom = static_cast<float>(NumberOf(*v)); break;
            // A value that is not a number gives 0 here, not the default of 30.
            case K_frame_speed: frameSpeed = NumberOf(*v); break;
            case K_frame_type: frameType = IntOf(*v, 0); break;
            case K_rotated_bounds: rotated = NumberOf(*v) > 0.5; break;
            case K_bbox_kind: bboxKind = IntOf(*v, -1); break;
            case K_collision_mask:
                if (IsArray(*v)) masks.push_back(maskOf(*v)); else Report(pre + " collision_mask entry should be an array");
                break;
            // Adds to the same list as collision_mask, so a definition with both ends up with all
            // of their masks together.
            case K_collision_masks:
                if (IsArray(*v)) {
                    for (RValue* e : Elements(*v))
                        if (IsArray(*e)) masks.push_back(maskOf(*e));
                } else {
                    Report(pre + " collision_masks entry should be an array");
                }
                break;
            default: Report("unknown sprite definition key " + Dq(NameOf(slot)) + " for sprite " + Dq(name));
        }
    }
    // The group's texture list has to be filled by now, because tp positions are resolved through
    // it.
    const STextureGroupInfo& g = g_TextureGroupInfo[static_cast<size_t>(group)];
    std::vector<ZZTPageEntry> entries;
    // Entries that are not structs are skipped and the rest close up, so three entries with one
    // bad one give two frames.
    if (frames != nullptr)
        for (RValue* e : Elements(*frames))
            if (IsStruct(*e)) entries.push_back(TEXGROUPADD_Init_TPEFromStruct(g, name, *e, width, height));
    NineSlice nine;
    if (nineslice != nullptr) TEXGROUPADD_Init_NineSliceFromStruct(name, *nineslice, &nine);
    std::vector<Message> messageList;
    if (messages != nullptr)
        for (RValue* e : Elements(*messages))
            if (IsStruct(*e)) TEXGROUPADD_Init_MessagesFromStruct(name, *e, &messageList);
    std::vector<FrameInfo> infoList;
    if (frameInfo != nullptr)
        for (RValue* e : Elements(*frameInfo))
            if (IsStruct(*e)) TEXGROUPADD_Init_FrameInfoFromStruct(name, *e, &infoList);

    if (left == FLT_MAX) left = 0;
    if (top == FLT_MAX) top = 0;
    // The edges are inclusive: a width of 32 gives a box from 0 to 31.
    if (right == FLT_MAX) right = static_cast<float>(width - 1);
    if (bottom == FLT_MAX) bottom = static_cast<float>(height - 1);
    // Swapped edges are put in order, because SetMaskData derives its sizes from right - left and
    // bottom - top.
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);

    auto* s = new CSprite();
    s->m_width = width;
    s->m_height = height;
    s->m_xOrigin = xoffset;
    s->m_yOrigin = yoffset;
    // Needed before SetMaskData, which allocates masks by the sprite's frame count.
    s->SetFrameCount(static_cast<int32_t>(entries.size()));
    s->m_bbox = tagZZRECT{left, top, right, bottom};
    s->m_bboxMode = eBBoxMode_Manual;
    s->m_playbackSpeed = static_cast<float>(frameSpeed);
    s->m_playbackSpeedType = frameType;
    s->m_collisionKind = rotated ? eCollision_RotatedRectangle : eCollision_Rectangle;
    s->SetKind(eSpriteKind_Bitmap);
    if (!entries.empty()) {
        // The local vector dies on return, so each entry is copied into a block of its own that
        // the sprite keeps pointers to; the ownership fields set below cover these blocks.
        s->m_ppTPE = static_cast<ZZTPageEntry**>(VQ_ALLOC(sizeof(ZZTPageEntry*) * entries.size(), true));
        for (size_t i = 0; i < entries.size(); ++i) {
            auto* e = static_cast<ZZTPageEntry*>(VQ_ALLOC(sizeof(ZZTPageEntry), true));
            *e = entries[i];
            // Registered by its final address, not that of the temporary vector element.
            GR_Texture_Register_Entry(e);
            s->m_ppTPE[i] = e;
        }
        s->m_numTPE = s->m_numOwnedTPE = static_cast<int32_t>(entries.size());
        s->m_TPEOwned = true;
    }
    // Read before Sprite_Put, so the sprite goes into the slot just past the current ones.
    const int32_t index = g_NumberOfSprites;
    Sprite_Put(index, s, name.c_str());
    SetMaskData(s, name, masks, bboxKind);
    s->ComputeCullRadius();
    // A nineslice struct without members ends up here as disabled and is treated like a missing
    // one.
    if (nine.enabled) {
        auto* settings = new CNineSliceData();
        settings->SetEnabled(true);
        settings->m_left = nine.left;
        settings->m_top = nine.top;
        settings->m_right = nine.right;
        settings->m_bottom = nine.bottom;
        for (int i = 0; i < 5; ++i) settings->m_tileMode[i] = nine.tileModes[i];
        settings->m_cache.dirty = true;
        s->Set_NineSliceData(settings);
    } else {
        s->Set_NineSliceData(nullptr);
    }
    // Sprite sequences belong to a module this build does not have yet: a
    // description that asks for one is told so.
    if (!messageList.empty() || !infoList.empty())
        ZZError("texturegroup_add(): sprite \"%s\": sprite sequences (broadcast messages and frame timing) are not "
                "available yet",
                name.c_str());
    return index;
}

bool TEXGROUPADD_Init_From_Struct(int32_t group, const RValue& description) {
    // A description that is not a struct counts as success: the group exists with its textures and
    // without sprites.
    if (!IsStruct(description)) return true;
    bool ok = true;
    std::vector<int32_t> sprites;
    for (const auto& [slot, v] : Members(description)) {
        // A sprites member that is not a struct also falls into the else branch, where it makes
        // the whole description fail.
        if (slot == s_keySlots[K_sprites] && IsStruct(*v)) {
            for (const auto& [spriteSlot, def] : Members(*v)) {
                const std::string name = NameOf(spriteSlot);
                if (!IsStruct(*def)) {
                    // Only this sprite is passed over; ok stays true, so the call as a whole still
                    // succeeds.
                    Report("sprite definition for " + Dq(name) + " must be a struct");
                    continue;
                }
                sprites.push_back(TEXGROUPADD_Init_SpriteFromStruct(group, name, *def));
            }
        } else {
            Report("unknown texture group style key " + NameOf(slot));
            ok = false;
        }
    }
    // The list is stored once, after all definitions have been built, and replaces what the group
    // held before.
    g_TextureGroupInfo[static_cast<size_t>(group)].sprites = sprites;
    return ok;
}

// Takes the group's name, one texture or an array of them, and the description. The order is
// fixed: the texture ids must exist in the group before the description is turned into sprites.
void F_TextureGroupAdd(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<3> a(args, argc);
    RValue* v = a.get();
    TEXGROUPADD_InitHashes();
    const std::string name = ZZGetString(v, 0);
    // Tested before anything is created, so a duplicate name leaves the existing group as it is.
    if (TextureGroupInfo_Find(name.c_str()) >= 0)
        ZZError("texturegroup_add(): error - texture group with name \"%s\" already exists\n", name.c_str());
    // A single texture is handled as a list of one. The pointers refer to the script's arguments,
    // which stay in place during the call.
    std::vector<const RValue*> textures;
    if (IsArray(v[1]))
        for (RValue* e : Elements(v[1])) textures.push_back(e);
    else
        textures.push_back(&v[1]);

    const int32_t id = TextureGroupInfo_Create();
    {
        // This reference is limited to the block; later steps index the table again and do not
        // depend on it staying at the same address.
        STextureGroupInfo& g = g_TextureGroupInfo[static_cast<size_t>(id)];
        g.name = name;
        g.loadType = eTexGroup_Script;
        // The three lists run in parallel: for each position either files or buffers holds the
        // source, the other keeping its empty or -1 value, and textures holds the id.
        g.files.assign(textures.size(), std::string());
        g.buffers.assign(textures.size(), -1);
        g.textures.assign(textures.size(), -1);
    }
    for (size_t i = 0; i < textures.size(); ++i) {
        RValue t = *textures[i];
        if (KindOf(t) == VALUE_REF) {
            const int32_t buffer = ZZGetRef(&t, 0, REFID_BUFFER, g_BufferCount, g_Buffers, false, true);
            // The index is stored only if the buffer exists and a hold on it was obtained.
            if (GetIBuffer(buffer) != nullptr && HoldBufferUse(buffer))
                g_TextureGroupInfo[static_cast<size_t>(id)].buffers[i] = buffer;
            else
                ZZError("invalid buffer reference");
        } else {
            const char* file = ZZGetString(&t, 0);
            char path[1024] = {0};
            // The save area is searched before the bundle, so a saved file takes precedence over a
            // bundled one of the same name.
            if (LoadSave::SaveFileExists(file))
                LoadSave::_GetSaveFileName(path, sizeof path, file);
            else if (LoadSave::BundleFileExists(file))
                LoadSave::_GetBundleFileName(path, sizeof path, file);
            else
                ZZError("unable to find texture %s\n", file);
            g_TextureGroupInfo[static_cast<size_t>(id)].files[i] = path;
        }
        // Created without data: sprite frames need only the id at this point. The group number on
        // the entry leads back to the lists that name its source.
        const int32_t tex = GR_Texture_Create(nullptr, 0, false, false);
        RTexture* e = GR_Texture_Get_NoLoad(tex);
        if (e != nullptr) {
            e->group = id;
            e->dataIndex = -2;
        }
        g_TextureGroupInfo[static_cast<size_t>(id)].textures[i] = tex;
    }

    RValue description{};
    // Starts as undefined so that the release below has a valid value to free even if nothing is
    // ever assigned.
    description.kind = VALUE_UNDEFINED;
    // The destructor frees the description on each way out of the function, including the early
    // return after a parsing error.
    struct Release {
        RValue* v;
        ~Release() { FREE_RValue(v); }
    } release{&description};
    if (IsStruct(v[2])) {
        // Takes a copy of its own, because Release frees description and the argument still
        // belongs to the caller.
        COPY_RValue(&description, &v[2]);
    } else {
        const char* text = ZZGetString(v, 2);
        json_tokener_error err = json_tokener_success;
        // The returned object carries a reference that must be dropped with json_object_put once
        // converted. JSON text of just null parses successfully to a null pointer, hence the test
        // before the put.
        json_object* json = json_tokener_parse_verbose(text, &err);
        if (err != json_tokener_success) {
            if (json != nullptr) json_object_put(json);
            ZZError("json parsing error - %s", json_tokener_error_desc(err));
            return;
        }
        json_parse_ext(description, nullptr, json);
        if (json != nullptr) json_object_put(json);
    }
    // Keeps text left by an earlier call from appearing in this call's error.
    g_TEXGROUPADD_InitError.clear();
    if (!TEXGROUPADD_Init_From_Struct(id, description)) ZZError("%s", g_TEXGROUPADD_InitError.c_str());
}

// The result is set to false up front, so an unknown name or a deletion that is turned down
// answers false without an error.
void F_TextureGroupDelete(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    result.val = 0.0;
    result.flags = 0;
    result.kind = VALUE_BOOL;
    const int32_t id = TextureGroupInfo_Find(ZZGetString(a.get(), 0));
    if (id >= 0 && TextureGroupInfo_Delete(id)) result.val = 1.0;
}

void InitTextureGroupAddFunctions() {
    // The argument counts here have to agree with the FixedArgs sizes in the two functions.
    Function_Add("texturegroup_add", F_TextureGroupAdd, 3, true);
    Function_Add("texturegroup_delete", F_TextureGroupDelete, 1, true);
}
