/*
 * Implements the script functions that query, change, create, copy, delete and save sprites,
 * prefetch or flush their textures, and set their speed, nine-slice and hull. A typical call
 * resolves its first argument to a slot through one of three levels of strictness, fetches the
 * CSprite from that slot, refuses kinds it can't handle, then acts and writes an RValue. Changes
 * to origin, box or mask end with MarkInstancesAsDirty, because instances keep collision state
 * derived from the sprite. The hook that finds those instances is installed here during static
 * initialisation. Bitmap, vector and skeleton sprites share the same slots, so code that touches
 * pixels must check the kind first.
 */
#include "sprite/sprite_asset_builtins.h"
#include "sequence/sequence_objects.h"

#include "core/array.h"
#include "core/arguments.h"
#include "core/builtin_args.h"
#include "core/console.h"
#include "core/error.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "graphics/vertex_batch.h"
#include "instance/instance.h"
#include "instance/instance_hooks.h"
#include "instance/running_room.h"
#include "sprite/nineslice.h"
#include "sprite/sprite_hull.h"
#include "sprite/sprite_runtime.h"
#include "sprite/sprites.h"
#include "texture/gl_texture.h"
#include "texture/png_writer.h"
#include "texture/surfaces.h"
#include "texture/texture_groups.h"
#include "texture/texture_table.h"
#include "vm/function_registry.h"
#include "vm/script.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// ---- marking the instances of a changed sprite ----

void MarkList(CInstanceList* list, int32_t slot) {
    // A null list is accepted, so the caller can pass on whatever the room hooks return.
    if (list == nullptr) return;
    for (CInstance* inst = list->m_pFirst; inst != nullptr; inst = inst->m_pNext) {
        // A mask index of 0 or more replaces the sprite for collisions. An instance with sprite 4
        // and mask 7 is therefore marked when sprite 7 changes, and left alone when sprite 4 does.
        const int32_t sprite = inst->i_maskindex >= 0 ? inst->i_maskindex : inst->i_spriteindex;
        if (sprite != slot) continue;
        // The flag makes the instance's own box stale, and the call beside it tells the collision
        // side; both are needed because they are separate records of the same change.
        inst->m_Instflags |= INSTANCE_FLAG_BBOX_DIRTY;
        CollisionMarkDirty(inst);
    }
}

// Covers deactivated instances as well as active ones, since a deactivated instance would
// otherwise come back with a box computed from the old sprite data. Both room hooks are function
// pointers that may be unset, so each is tested before its call.
void MarkRoomInstances(int32_t slot) {
    if (g_RunningRoom.active == nullptr) return;
    CInstanceList* active = g_RunningRoom.active();
    if (active == nullptr) return;  // no room runs
    MarkList(active, slot);
    if (g_RunningRoom.deactive != nullptr) MarkList(g_RunningRoom.deactive(), slot);
}

// The comma expression exists for its side effect: initialising this constant stores the hook
// pointer, and the constant itself always ends up true. The hook is in place only after this
// file's static initialisers have run.
const bool kMarkInstalled = (g_pfnMarkInstancesAsDirty = &MarkRoomInstances, true);

// ---- results ----

void SetReal(RValue& result, double value) {
    // Overwrites value, flags and kind without releasing anything the RValue held. Callers use it
    // to set a default first and replace it later, which is harmless for plain numbers.
    result.val = value;
    result.flags = 0;
    result.kind = VALUE_REAL;
}
// Packs the slot together with the sprite reference type. Callers also pass -1, so a failed
// creation gives the script a reference with index -1, not the real number -1.
void SetSpriteRef(RValue& result, int32_t slot) {
    result.v64 = MakeRef(REFID_SPRITE, slot);
    result.flags = 0;
    result.kind = VALUE_REF;
}
// Stores the bare pointer; nothing here counts or tracks a reference to the object.
void SetObject(RValue& result, ZZObjectBase* obj) {
    result.pObj = obj;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

// ---- sprite arguments ----

// Strict: a wrong type or an invalid slot is a script error.
int32_t Strict(RValue* args, int i) { return ZZGetRef(args, i, REFID_SPRITE, g_NumberOfSprites, g_SpriteItems, false, false); }
// Index-lenient: a wrong type is an error, an invalid slot is not.
int32_t IndexLenient(RValue* args, int i) {
    // Of the two trailing flags, the first forgives an invalid slot and the second a wrong type.
    // Strict sets neither and Lenient sets both.
    return ZZGetRef(args, i, REFID_SPRITE, g_NumberOfSprites, g_SpriteItems, true, false);
}
// Lenient: neither; a wrong type reads as -1.
int32_t Lenient(RValue* args, int i) { return ZZGetRef(args, i, REFID_SPRITE, g_NumberOfSprites, g_SpriteItems, true, true); }

// Skeleton sprites are not included, so callers that can't handle them need a separate test.
bool IsVectorKind(const CSprite* s) { return s->m_kind == eSpriteKind_SWF || s->m_kind == eSpriteKind_Vector; }

// One number of a sprite, -1 when the sprite is absent.
template <typename F>
void Query(RValue& result, int argc, RValue* argv, bool strict, F field) {
    // The default is written before the argument is read, so -1 is already in place when the slot
    // holds no sprite. The field functor runs only on a non-null sprite, and its int or float
    // result is widened to double.
    SetReal(result, -1.0);
    FixedArgs<1> a(argv, argc);
    CSprite* s = Sprite_Data(strict ? Strict(a.get(), 0) : IndexLenient(a.get(), 0));
    if (s != nullptr) SetReal(result, field(s));
}

// The sprite in this slot; null after a console line when there is none.
CSprite* ReportedSprite(int32_t slot) {
    // Callers must still test the result for null; the console line is only a report and does not
    // stop the script function.
    CSprite* s = Sprite_Data(slot);
    if (s == nullptr) dbg_csol->Output("Sprite id %d not found\n", slot);
    return s;
}

}  // namespace

// ---- queries ----

void F_SpriteExists(RValue& result, CInstance*, CInstance*, int argc, RValue* argv) {
    // Uses the lenient form so that asking about a value that is no sprite at all answers 0 and
    // raises no error.
    FixedArgs<1> a(argv, argc);
    SetReal(result, Sprite_Exists(Lenient(a.get(), 0)) ? 1.0 : 0.0);
}

void F_SpriteGetName(RValue& result, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<1> a(argv, argc);
    // An invalid slot reaches Sprite_Name without an error here, while a value of the wrong type
    // is still reported.
    ZZCreateString(&result, Sprite_Name(IndexLenient(a.get(), 0)));
}

void F_SpriteGetNumber(RValue& r, CInstance*, CInstance*, int c, RValue* a) {
    Query(r, c, a, false, [](CSprite* s) { return s->m_numb; });
}
void F_SpriteGetWidth(RValue& r, CInstance*, CInstance*, int c, RValue* a) {
    Query(r, c, a, false, [](CSprite* s) { return s->m_width; });
}
// Strict, unlike the frame count and width queries above: for a deleted sprite those answer -1,
// while this one raises a script error.
void F_SpriteGetHeight(RValue& r, CInstance*, CInstance*, int c, RValue* a) {
    Query(r, c, a, true, [](CSprite* s) { return s->m_height; });
}
void F_SpriteGetXoffset(RValue& r, CInstance*, CInstance*, int c, RValue* a) {
    Query(r, c, a, true, [](CSprite* s) { return s->m_xOrigin; });
}
void F_SpriteGetYoffset(RValue& r, CInstance*, CInstance*, int c, RValue* a) {
    Query(r, c, a, true, [](CSprite* s) { return s->m_yOrigin; });
}
void F_SpriteGetBboxMode(RValue& r, CInstance*, CInstance*, int c, RValue* a) {
    Query(r, c, a, true, [](CSprite* s) { return s->m_bboxMode; });
}
void F_SpriteGetBboxLeft(RValue& r, CInstance*, CInstance*, int c, RValue* a) {
    Query(r, c, a, true, [](CSprite* s) { return s->m_bbox.left; });
}
void F_SpriteGetBboxRight(RValue& r, CInstance*, CInstance*, int c, RValue* a) {
    Query(r, c, a, true, [](CSprite* s) { return s->m_bbox.right; });
}
void F_SpriteGetBboxTop(RValue& r, CInstance*, CInstance*, int c, RValue* a) {
    Query(r, c, a, true, [](CSprite* s) { return s->m_bbox.top; });
}
void F_SpriteGetBboxBottom(RValue& r, CInstance*, CInstance*, int c, RValue* a) {
    Query(r, c, a, true, [](CSprite* s) { return s->m_bbox.bottom; });
}

// ---- box, mask and origin ----

void F_SpriteSetOffset(RValue&, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<3> a(argv, argc);
    const int32_t slot = Strict(a.get(), 0);
    const int32_t x = ZZGetInt32(a.get(), 1), y = ZZGetInt32(a.get(), 2);
    CSprite* s = Sprite_Data(slot);
    if (s == nullptr) return;
    s->m_xOrigin = x;
    s->m_yOrigin = y;
    // Runs after both origin fields are stored so that the radius is worked out from the new
    // origin and not a half-updated one.
    s->ComputeCullRadius();
    MarkInstancesAsDirty(slot);
}

void F_SpriteSetBboxMode(RValue&, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<2> a(argv, argc);
    const int32_t slot = Strict(a.get(), 0);
    const int32_t mode = ZZGetInt32(a.get(), 1);
    CSprite* s = Sprite_Data(slot);
    if (s == nullptr) return;
    // Tested before anything is written, so a refused call leaves the skeleton sprite's mode as it
    // was and marks no instances.
    if (s->m_kind == eSpriteKind_Skeleton && mode == eBBoxMode_Automatic) {
        ZZError("sprite_set_bbox_mode: bboxmode_automatic cannot be set on Spine sprites (except via the IDE)");
        return;
    }
    s->SetBoundingBoxMode(mode);
    MarkInstancesAsDirty(slot);
}

void F_SpriteSetBbox(RValue&, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<5> a(argv, argc);
    const int32_t slot = Strict(a.get(), 0);
    // The script order is left, top, right, bottom, the same as the rectangle's. Edges are passed
    // on as given; they are not swapped into order here as sprite_collision_mask does.
    const tagZZRECT r{ZZGetFloat(a.get(), 1), ZZGetFloat(a.get(), 2), ZZGetFloat(a.get(), 3), ZZGetFloat(a.get(), 4)};
    CSprite* s = Sprite_Data(slot);
    if (s == nullptr) return;
    s->SetBoundingBox(&r);
    MarkInstancesAsDirty(slot);
}

void F_SpriteCollisionMask(RValue&, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<9> a(argv, argc);
    RValue* args = a.get();
    const int32_t slot = Strict(args, 0);
    const int32_t sepmasks = ZZGetInt32(args, 1), bboxmode = ZZGetInt32(args, 2);
    float left = ZZGetFloat(args, 3), top = ZZGetFloat(args, 4), right = ZZGetFloat(args, 5),
          bottom = ZZGetFloat(args, 6);
    const int32_t kind = ZZGetInt32(args, 7), tolerance = ZZGetInt32(args, 8);
    // Puts the edges in order whichever way the script gave them: top 20 and bottom 5 become top 5
    // and bottom 20.
    if (top > bottom) std::swap(top, bottom);
    if (left > right) std::swap(left, right);
    CSprite* s = Sprite_Data(slot);
    // A sprite without frames has nothing to build a mask from, so the call ends quietly.
    if (s == nullptr || s->m_numb <= 0) return;
    const tagZZRECT rect{left, top, right, bottom};
    if (s->m_kind == eSpriteKind_Skeleton) {
        // Both the box mode and the shape are checked before the first write, so a refused call
        // changes nothing on the sprite.
        if (bboxmode != eBBoxMode_FullImage && bboxmode != eBBoxMode_Manual) {
            ZZError("sprite_collision_mask: bboxmode must be bboxmode_fullimage or bboxmode_manual for Spine sprites");
            return;
        }
        if (kind != eMaskShape_Rectangle && kind != eMaskShape_Skeleton) {
            ZZError("sprite_collision_mask: kind must be bboxkind_rectangular or bboxkind_spine for Spine sprites");
            return;
        }
        // The mode and the manual rectangle must be in place before ComputeBoundingBox, which
        // derives the final box from the sprite's current settings.
        s->SetBoundingBoxMode(bboxmode);
        s->SetBoundingBox(&rect);
        s->ComputeBoundingBox();
        s->m_collisionKind = kind == eMaskShape_Skeleton ? eCollision_Skeleton : eCollision_Rectangle;
    } else if (s->m_kind == eSpriteKind_Bitmap) {
        // Only the plain rectangle gets the cheap collision kind; every other shape is tested
        // precisely. ComputeMask runs in both cases, as it also receives the box mode and
        // rectangle.
        if (kind == eMaskShape_Rectangle) {
            s->m_collisionKind = eCollision_Rectangle;
        } else {
            if (kind == eMaskShape_Skeleton) ZZError("sprite_collision_mask: kind cannot be bboxkind_spine for bitmap sprites");
            s->m_collisionKind = eCollision_Precise;
        }
        // The tolerance is moved into the top byte of a 32-bit pixel value, so 128 becomes
        // 0x80000000. Only its low eight bits survive the shift: 256 gives 0, the same as no
        // tolerance.
        s->ComputeMask(sepmasks > 0, bboxmode, &rect, kind, static_cast<uint32_t>(tolerance) << 24);
    } else {
        ZZError("sprite_collision_mask: not supported for this sprite type");
        return;
    }
    // Reached only when the skeleton or bitmap branch has finished; the refused cases return
    // earlier and leave the instances unmarked.
    MarkInstancesAsDirty(slot);
}

void F_SpriteSetAlphaFromSprite(RValue&, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<2> a(argv, argc);
    CSprite* dst = Sprite_Data(Strict(a.get(), 0));
    CSprite* src = Sprite_Data(Strict(a.get(), 1));
    if (dst == nullptr || src == nullptr) return;
    // Every kind other than bitmap is refused, skeleton sprites included, because the alpha is
    // transferred between pixel images.
    if (dst->m_kind != eSpriteKind_Bitmap) {
        ZZError("sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to change is a vector sprite");
        return;
    }
    if (src->m_kind != eSpriteKind_Bitmap) {
        ZZError("sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to derive transparency from "
                "is a vector sprite");
        return;
    }
    dst->SetAlphaFromSprite(src);
}

// ---- adding and replacing ----

void F_SpriteAdd(RValue& result, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<6> a(argv, argc);
    RValue* args = a.get();
    const char* name = ZZGetString(args, 0);
    const int32_t frames = ZZGetInt32(args, 1);
    // Both switches are read as reals and compared with zero, so 0.5 counts as on and a negative
    // number as off.
    const bool removeBack = ZZGetReal(args, 2) > 0, smooth = ZZGetReal(args, 3) > 0;
    const int32_t xo = ZZGetInt32(args, 4), yo = ZZGetInt32(args, 5);
    SetSpriteRef(result, Sprite_Add(name, frames, false, removeBack, smooth, false, xo, yo, false));
}

void F_SpriteAddExt(RValue& result, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<5> a(argv, argc);
    RValue* args = a.get();
    const char* name = ZZGetString(args, 0);
    const int32_t frames = ZZGetInt32(args, 1), xo = ZZGetInt32(args, 2), yo = ZZGetInt32(args, 3);
    const bool prefetch = ZZGetBool(args, 4);
    SetSpriteRef(result, Sprite_Add_Async(name, frames, xo, yo, prefetch));
}

void F_SpriteReplace(RValue& result, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<7> a(argv, argc);
    RValue* args = a.get();
    const int32_t slot = Strict(args, 0);
    const char* name = ZZGetString(args, 1);
    const int32_t frames = ZZGetInt32(args, 2);
    const bool removeBack = ZZGetReal(args, 3) > 0, smooth = ZZGetReal(args, 4) > 0;
    const int32_t xo = ZZGetInt32(args, 5), yo = ZZGetInt32(args, 6);
    if (Sprite_Data(slot) == nullptr) {
        SetSpriteRef(result, -1);
        return;
    }
    const bool ok = Sprite_Replace(slot, name, frames, true, removeBack, smooth, true, xo, yo);
    SetSpriteRef(result, ok ? 1 : 0);
}

void F_SpriteCreateFromSurface(RValue& result, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<9> a(argv, argc);
    RValue* args = a.get();
    const int32_t x = ZZGetInt32(args, 1), y = ZZGetInt32(args, 2), w = ZZGetInt32(args, 3), h = ZZGetInt32(args, 4);
    const int32_t removeBack = ZZGetInt32(args, 5), smooth = ZZGetInt32(args, 6);
    const int32_t xo = ZZGetInt32(args, 7), yo = ZZGetInt32(args, 8);
    // The size is checked before a slot is taken, so a zero or negative size does not leave an
    // empty sprite behind.
    if (w < 1 || h < 1) {
        SetSpriteRef(result, -1);
        return;
    }
    // The new slot goes into the result before the surface is read. If no image comes back, the
    // script still receives a reference to this empty sprite.
    const int32_t slot = Sprite_AddEmpty(nullptr);
    SetSpriteRef(result, slot);
    const int32_t surface = ZZGetRefIndex(args, 0, REFID_SURFACE, false);
    IBitmap* image = GR_Surface_Screenshot_Part(surface, x, y, w, h);
    if (image == nullptr) return;
    // The last argument is the opposite of the background removal switch, so exactly one of the
    // two is true in any call.
    Sprite_Data(slot)->CreateFromBitmap(image, eCollision_Precise, removeBack > 0, smooth > 0, false, xo, yo,
                                        removeBack <= 0);
    // The screenshot is freed here, so CreateFromBitmap must not leave the sprite pointing at it.
    delete image;
}

void F_SpriteAddFromSurface(RValue&, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<8> a(argv, argc);
    RValue* args = a.get();
    const int32_t slot = Strict(args, 0);
    const int32_t surface = ZZGetRefIndex(args, 1, REFID_SURFACE, false);
    const int32_t x = ZZGetInt32(args, 2), y = ZZGetInt32(args, 3), w = ZZGetInt32(args, 4), h = ZZGetInt32(args, 5);
    const int32_t removeBack = ZZGetInt32(args, 6), smooth = ZZGetInt32(args, 7);
    CSprite* s = Sprite_Data(slot);
    if (s == nullptr) return;
    if (s->m_kind != eSpriteKind_Bitmap) {
        ZZError("sprite_add_from_surface: not supported with vector sprites");
        return;
    }
    // Frames without bitmaps mean the sprite has no pixel images of its own to extend. A sprite
    // with no frames at all passes this test, so a first frame can be added to an empty sprite.
    if (s->m_numb > 0 && s->m_numBitmaps == 0) {
        ZZError("sprite_add_from_surface() requires the destination sprite to have been duplicated");
        return;
    }
    // The surface is read only after all checks on the destination have passed, so a refused call
    // never makes an image that would need freeing.
    IBitmap* image = GR_Surface_Screenshot_Part(surface, x, y, w, h);
    if (image == nullptr) return;
    s->AddFromBitmap(image, removeBack > 0, smooth > 0, removeBack <= 0);
    delete image;
}

// ---- copying, merging, deleting ----

void F_SpriteDuplicate(RValue& result, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<1> a(argv, argc);
    const int32_t slot = Strict(a.get(), 0);
    // Set early so that each refusal below returns a reference with index -1 without repeating it.
    SetSpriteRef(result, -1);
    CSprite* s = Sprite_Data(slot);
    if (s == nullptr) return;
    if (IsVectorKind(s)) {
        ZZError("sprite_duplicate: not supported for vector sprites");
        return;
    }
    if (s->m_kind == eSpriteKind_Skeleton) {
        ZZError("sprite_duplicate: not supported for skeleton based sprites");
        return;
    }
    SetSpriteRef(result, Sprite_Duplicate(slot));
}

namespace {

// The kind checks shared by sprite_assign and sprite_merge; false after an error.
bool CheckPair(const char* fn, const char* verb, const CSprite* dst, const CSprite* src) {
    // The null test must come first because the kind tests read through both pointers. For each
    // kind the destination is tested before the source, so when both are unsuitable the message
    // names the destination.
    if (dst == nullptr || src == nullptr) {
        ZZError("Cannot %s to or from non-existing sprite", verb);
        return false;
    }
    if (IsVectorKind(dst)) {
        ZZError("%s: not supported for vector sprites - destination sprite is a vector sprite", fn);
        return false;
    }
    if (IsVectorKind(src)) {
        ZZError("%s: not supported for vector sprites - source sprite is a vector sprite", fn);
        return false;
    }
    if (dst->m_kind == eSpriteKind_Skeleton) {
        ZZError("%s: not supported for skeleton based sprites - destination sprite is a skeleton sprite", fn);
        return false;
    }
    if (src->m_kind == eSpriteKind_Skeleton) {
        ZZError("%s: not supported for skeleton based sprites - source sprite is a skeleton sprite", fn);
        return false;
    }
    return true;
}

}  // namespace

void F_SpriteAssign(RValue&, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<2> a(argv, argc);
    const int32_t dst = Strict(a.get(), 0), src = Strict(a.get(), 1);
    // CheckPair accepts null, so the two lookups need no test of their own. The verb only fills
    // its message, here as "Cannot assign to or from non-existing sprite".
    if (!CheckPair("sprite_assign", "assign", Sprite_Data(dst), Sprite_Data(src))) return;
    if (!Sprite_Assign(dst, src)) ZZError("Error assigning a sprite.");
}

void F_SpriteMerge(RValue&, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<2> a(argv, argc);
    const int32_t dst = Strict(a.get(), 0), src = Strict(a.get(), 1);
    if (!CheckPair("sprite_merge", "merge", Sprite_Data(dst), Sprite_Data(src))) return;
    // Both lookups are non-null here because CheckPair has just verified the same slots.
    Sprite_Data(dst)->AddFromSprite(Sprite_Data(src));
}

void F_SpriteDelete(RValue& result, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<1> a(argv, argc);
    const int32_t slot = Strict(a.get(), 0);
    // Gives three outcomes: -1 when the slot is empty, 1 when the sprite was deleted, and 0 when
    // Sprite_Delete reports failure.
    if (Sprite_Data(slot) == nullptr) {
        SetReal(result, -1.0);
        return;
    }
    SetReal(result, Sprite_Delete(slot) ? 1.0 : 0.0);
}

// ---- saving ----

void F_SpriteSave(RValue&, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<3> a(argv, argc);
    RValue* args = a.get();
    const int32_t slot = Strict(args, 0);
    const int32_t frame = ZZGetInt32(args, 1);
    const char* name = ZZGetString(args, 2);
    CSprite* s = Sprite_Data(slot);
    if (s == nullptr) return;
    if (s->m_kind != eSpriteKind_Bitmap) {
        ZZError("sprite_save: not supported for vector sprites");
        return;
    }
    // The frame must lie within both the frame count and the bitmap count, and these can differ: a
    // sprite with 4 frames and no bitmaps yields null for every frame. The range tests run first,
    // so the array is never read outside its bounds.
    const CBitmap32* b = frame >= 0 && frame < s->m_numb && frame < s->m_numBitmaps ? s->m_ppBitmaps[frame] : nullptr;
    if (b == nullptr || !b->IsValid()) {
        dbg_csol->Output("sprite_save() failed - no bitmap data available\n");
        return;
    }
    // The bitmap's own size: never more pixels than it holds.
    WritePNG32(name, b->GetData(), b->GetWidth(), b->GetHeight());
}

void F_SpriteSaveStrip(RValue&, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<2> a(argv, argc);
    const int32_t slot = Strict(a.get(), 0);
    const char* name = ZZGetString(a.get(), 1);
    CSprite* s = Sprite_Data(slot);
    if (s == nullptr || name == nullptr) return;
    if (s->m_kind != eSpriteKind_Bitmap) {
        ZZError("sprite_save_strip: not supported for vector sprites");
        return;
    }
    if (s->m_numb <= 0) return;
    // The frames are laid side by side in one row, computed in 64 bits so that a long animation
    // doesn't overflow. Three frames of 32 by 48 give W = 96 and H = 48.
    const int64_t W = static_cast<int64_t>(s->m_numb) * s->m_width, H = s->m_height;
    // Caps the strip at 2^28 pixels, which is 1 GiB at four bytes a pixel; larger or empty strips
    // end the call with no file.
    if (W <= 0 || H <= 0 || W * H > (int64_t{1} << 28)) return;
    // The fill stays visible wherever a frame's bitmap is smaller than the sprite, since only the
    // overlapping part is copied over it.
    std::vector<uint32_t> strip(static_cast<size_t>(W * H), 0xFF000000u);
    for (int32_t f = 0; f < s->m_numb; ++f) {
        // One missing or invalid bitmap abandons the whole strip; nothing has been written to disk
        // yet at this point.
        const CBitmap32* b = f < s->m_numBitmaps ? s->m_ppBitmaps[f] : nullptr;
        if (b == nullptr || !b->IsValid()) {
            dbg_csol->Output("sprite_save_strip() failed - Missing bitmap data\n");
            return;
        }
        // Clips the copy to the frame's cell. A bitmap 40 wide in a sprite 32 wide is cut to 32,
        // so it can't spill into the next frame or past the end of the strip.
        const int32_t cw = std::min(b->GetWidth(), s->m_width), ch = std::min<int32_t>(b->GetHeight(), H);
        // Copies row by row because source and strip have different row lengths: the source steps
        // by the bitmap's own width, the strip by W. With W = 96 and a width of 32, row 2 of frame
        // 1 starts at pixel 2 * 96 + 32 = 224.
        for (int32_t y = 0; y < ch; ++y)
            std::memcpy(&strip[static_cast<size_t>(y * W + static_cast<int64_t>(f) * s->m_width)],
                        b->GetData() + static_cast<size_t>(y) * b->GetWidth(), static_cast<size_t>(cw) * 4);
    }
    // The narrowing casts lose nothing: both sides are at least 1 and their product is at most
    // 2^28, so each fits in 32 bits.
    WritePNG32(name, strip.data(), static_cast<int32_t>(W), static_cast<int32_t>(H));
}

// ---- prefetch and flush ----

namespace {

// One sprite's prefetch or flush; false when the sprite ends a list (an SWF,
// vector or skeleton sprite). *result takes the single form's result.
bool PrefetchOrFlush(int32_t slot, bool flush, const char* fn, double* result) {
    // The return value and *result are separate signals. A missing sprite returns true so that a
    // list carries on, while an unsupported kind returns false and leaves *result as the caller
    // set it.
    CSprite* s = Sprite_Data(slot);
    if (s == nullptr) {
        dbg_csol->Output("%s: Sprite id %d not found\n", fn, slot);
        *result = 0;
        return true;
    }
    if (IsVectorKind(s)) {
        dbg_csol->Output("%s: not supported for vector sprites (sprite id %d)\n", fn, slot);
        return false;
    }
    if (s->m_kind == eSpriteKind_Skeleton) {
        // Skeleton data comes with the skeleton runtime, which is not built.
        dbg_csol->Output("%s: spine sprite does not have skeleton (sprite id %d)\n", fn, slot);
        return false;
    }
    // Remains -1 until a prefetch succeeds, which lets the group refresh at the end tell "nothing
    // uploaded" from texture id 0.
    int32_t lastUploaded = -1;
    for (int32_t f = 0; f < s->m_numb; ++f) {
        // A frame whose handle resolves to no texture is skipped, and the remaining frames are
        // still processed.
        const int32_t id = GR_Texture_Resolve_Handle(s->GetTexture(f));
        if (id < 0) continue;
        if (flush) {
            // Looks the texture up without loading it, since loading one just to flush it would be
            // wasted work.
            RTexture* t = GR_Texture_Get_NoLoad(id);
            if (t != nullptr && t->texture != nullptr) Graphics::FlushTexture(t->texture);
        } else {
            RTexture* t = GR_Texture_Get(id, false, false, false, true);
            // Only a texture standing for itself is uploaded and remembered. If ids 5 and 9 are
            // visited and 9 has a substitute, lastUploaded stays 5.
            if (t != nullptr && t->texture != nullptr && t->substitute == 0) {
                Graphics::PrefetchTexture(t->texture);
                lastUploaded = id;
            }
        }
    }
    // The group of the last texture uploaded learns that its textures are on the GPU.
    if (!flush) TextureGroupInfo_RefreshTextureState(lastUploaded >= 0 ? TextureGroupInfo_FindTex(lastUploaded) : -1);
    *result = 0;
    return true;
}

void Single(RValue& result, int argc, RValue* argv, bool flush, const char* fn) {
    SetReal(result, -1.0);
    FixedArgs<1> a(argv, argc);
    const int32_t slot = Strict(a.get(), 0);
    // Submits the batched drawing first, because it may still use the textures about to be
    // flushed.
    if (flush) Graphics::Flush();
    // Starts at -1 because PrefetchOrFlush doesn't touch it for vector and skeleton sprites; those
    // calls therefore return -1, while a missing sprite returns 0.
    double r = -1;
    PrefetchOrFlush(slot, flush, fn, &r);
    SetReal(result, r);
}

void Multi(RValue& result, int argc, RValue* argv, bool flush, const char* fn) {
    // Stays the answer unless the loop reaches the end of the array, so -1 can also mean that part
    // of the list was processed.
    SetReal(result, -1.0);
    FixedArgs<1> a(argv, argc);
    RValue* args = a.get();
    if (KindOf(args[0]) != VALUE_ARRAY) {
        dbg_csol->Output("%s: parameter should be array of sprite indices\n", fn);
        return;
    }
    // The kind alone doesn't guarantee storage, so both the array object and its element block are
    // tested before the loop reads them.
    RefDynamicArrayOfRValue* arr = args[0].pRefArray;
    if (arr == nullptr || arr->m_Array == nullptr) {
        dbg_csol->Output("%s: array parameter invalid\n", fn);
        return;
    }
    // Done once for the whole list; nothing in the loop adds new drawing that would need
    // submitting again.
    if (flush) Graphics::Flush();
    for (int32_t i = 0; i < arr->m_length; ++i) {
        const int32_t slot = ZZGetRef(arr->m_Array, i, REFID_SPRITE, g_NumberOfSprites, g_SpriteItems, false, false);
        double ignored = 0;
        // An unsupported sprite stops the list. For a bitmap, an SWF and another bitmap, the first
        // is handled, the third is never reached and the result is -1.
        if (!PrefetchOrFlush(slot, flush, fn, &ignored)) return;
    }
    SetReal(result, 0.0);
}

}  // namespace

// The four entry points differ only in the flush switch and in the name used in console lines.
void F_SpritePrefetch(RValue& r, CInstance*, CInstance*, int c, RValue* a) { Single(r, c, a, false, "sprite_prefetch"); }
void F_SpriteFlush(RValue& r, CInstance*, CInstance*, int c, RValue* a) { Single(r, c, a, true, "sprite_flush"); }
void F_SpritePrefetchMulti(RValue& r, CInstance*, CInstance*, int c, RValue* a) {
    Multi(r, c, a, false, "sprite_prefetch_multi");
}
void F_SpriteFlushMulti(RValue& r, CInstance*, CInstance*, int c, RValue* a) {
    Multi(r, c, a, true, "sprite_flush_multi");
}

// ---- playback speed ----

void F_SpriteSetSpeed(RValue&, CInstance*, CInstance*, int argc, RValue* argv) {
    FixedArgs<3> a(argv, argc);
    const int32_t slot = Strict(a.get(), 0);
    const float speed = ZZGetFloat(a.get(), 1);
    const int32_t type = ZZGetInt32(a.get(), 2);
    CSprite* s = ReportedSprite(slot);
    if (s == nullptr) return;
    s->m_playbackSpeed = speed;
    s->m_playbackSpeedType = type;
    // A sprite that plays its own frame sequence plays it at this speed.
    if (s->m_pSequence != nullptr) {
        // The sequence holds its own copy of the speed and type, and the getters below read that
        // copy when a sequence exists, so both places must be updated together.
        s->m_pSequence->m_playbackSpeed = speed;
        s->m_pSequence->m_playbackSpeedType = type;
    }
}

void F_SpriteGetSpeed(RValue& result, CInstance*, CInstance*, int argc, RValue* argv) {
    SetReal(result, -1.0);
    FixedArgs<1> a(argv, argc);
    const int32_t slot = Strict(a.get(), 0);
    const CSprite* s = ReportedSprite(slot);
    if (s == nullptr) return;
    // The sequence's speed takes precedence over the sprite's own field, because that is the speed
    // the frames are played at.
    SetReal(result, s->m_pSequence != nullptr ? s->m_pSequence->m_playbackSpeed : s->m_playbackSpeed);
}

void F_SpriteGetSpeedType(RValue& result, CInstance*, CInstance*, int argc, RValue* argv) {
    SetReal(result, -1.0);
    FixedArgs<1> a(argv, argc);
    const int32_t slot = Strict(a.get(), 0);
    const CSprite* s = ReportedSprite(slot);
    if (s == nullptr) return;
    SetReal(result, s->m_pSequence != nullptr ? s->m_pSequence->m_playbackSpeedType : s->m_playbackSpeedType);
}

// ---- nine-slice ----

void F_SpriteGetNineslice(RValue& result, CInstance*, CInstance*, int argc, RValue* argv) {
    // The count is tested before the result is set or an argument read, so a wrong call leaves the
    // result as it came in.
    if (argc != 1) {
        ZZError("Invalid number of arguments to sprite_get_nineslice() - should be 1 argument");
        return;
    }
    SetReal(result, -1.0);
    const int32_t slot = Strict(argv, 0);
    CSprite* s = ReportedSprite(slot);
    if (s == nullptr) return;
    // The nine-slice data is made on first request and attached to the sprite. Later calls return
    // the same object, so changes the script makes to it apply to the sprite.
    if (s->m_pNineSlice == nullptr) s->Set_NineSliceData(new CNineSliceData());
    SetObject(result, s->m_pNineSlice);
}

void F_SpriteSetNineslice(RValue& result, CInstance*, CInstance*, int argc, RValue* argv) {
    if (argc != 2) {
        ZZError("Invalid number of arguments passed to sprite_set_nineslice() - should be 2 arguments");
        return;
    }
    // No later path replaces this value, so the script gets -1 even after a successful change;
    // failures show up only as an error or a console line.
    SetReal(result, -1.0);
    const int32_t slot = Strict(argv, 0);
    CSprite* s = ReportedSprite(slot);
    if (s == nullptr) return;
    // A nine-slice object is tried first, and the object given becomes the sprite's own data
    // without being cloned here.
    if (CNineSliceData* n = NineSlice_FromValue(argv[1])) {
        s->Set_NineSliceData(n);
        return;
    }
    const uint32_t kind = KindOf(argv[1]);
    // The number -1 removes the nine-slice. The kind is tested before the conversion so that a
    // string or other value falls through to the console line and is never converted.
    if (kind != VALUE_OBJECT && (kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 ||
                                 kind == VALUE_BOOL) && ZZGetInt32(argv, 1) == -1) {
        s->Set_NineSliceData(nullptr);
        return;
    }
    dbg_csol->Output("Invalid second argument passed to sprite_set_nineslice() - should be a nineslice object\n");
}

void F_SpriteNinesliceCreate(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // The object belongs to no sprite yet; it takes effect only once passed to
    // sprite_set_nineslice.
    SetObject(result, new CNineSliceData());
}

// ---- convex hull ----

void F_SpriteGetConvexHull(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1 || argc > 3) {
        ZZError("sprite_get_convex_hull takes 1,2 or 3 parameters, called with %d\n", argc);
        return;
    }
    const int32_t slot = ZZGetRef(args, 0, REFID_SPRITE, g_NumberOfSprites, g_SpriteItems, false, false);
    int32_t maxPoints = -1, frame = 0;
    // An undefined argument counts as left out, so a script can choose a frame and still keep the
    // default of -1 for the number of points.
    if (argc > 1 && KindOf(args[1]) != VALUE_UNDEFINED) maxPoints = ZZGetInt32(args, 1);
    if (argc > 2 && KindOf(args[2]) != VALUE_UNDEFINED) frame = ZZGetInt32(args, 2);
    const std::vector<HullPoint> hull = GenConvHull(slot, maxPoints, frame);
    RefDynamicArrayOfRValue* arr = ARRAY_RefAlloc();
    arr->m_Owner = g_CurrentArrayOwner;
    result.pRefArray = arr;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
    // The last element first: the storage is made once at its full size.
    for (int i = static_cast<int>(hull.size()) * 2 - 1; i >= 0; --i) {
        RValue v{};
        // Flattens the points into x, y pairs: even indices hold x and odd ones y. Three points
        // fill indices 5 down to 0, where index 5 is the y of point 2 and index 4 its x. An empty
        // hull skips the loop and returns an empty array.
        v.val = (i & 1) != 0 ? hull[static_cast<size_t>(i / 2)].y : hull[static_cast<size_t>(i / 2)].x;
        v.kind = VALUE_REAL;
        SET_RValue_Array(&result, &v, nullptr, i);
    }
}

