// The skeleton built-ins: animations and tracks, skins, attachments, bones and
// slots, bounds, drawing skeletons, sprite-level lists and the blend switches.
#include "sprite/skeleton_builtins.h"

#include "core/array.h"
#include "core/arguments.h"
#include "core/builtin_args.h"
#include "core/console.h"
#include "core/error.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "core/value.h"
#include "instance/instance.h"
#include "instance/skeleton_link.h"
#include "io/ds_list.h"
#include "sprite/skeleton_sprite.h"
#include "sprite/sprites.h"
#include "vm/function_registry.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Gives scripts their skeleton functions. A handler reads its arguments, finds either the calling
// instance's skeleton through SelfSkeleton or a sprite's skeleton data through SkeletonSpriteOf,
// passes the work on and writes the answer into r. The result helpers free r before writing, so a
// handler can store a failure value first and replace it once the work is done. The table near the
// end ties script names to handlers, and InitSkeletonFunctions registers it. The two blend
// switches are global; the other settings belong to one skeleton instance.
void SetReal(RValue& r, double d) {
    FREE_RValue(&r);
    RValue_SetReal(r, d);
}
// The truth value is stored as 1.0 or 0.0 in val, with the kind marking it as a boolean rather
// than a number.
void SetBool(RValue& r, bool b) {
    FREE_RValue(&r);
    r.val = b ? 1.0 : 0.0;
    r.kind = VALUE_BOOL;
}
// The text goes over as a C string, so it ends at the first zero character.
void SetString(RValue& r, const std::string& s) {
    FREE_RValue(&r);
    ZZCreateString(&r, s.c_str());
}
// A new array of numbers, a text standing in where texts[i] is given.
void SetArray(RValue& r, const std::vector<double>& numbers, const std::vector<const char*>* texts = nullptr) {
    // When texts is given it must be at least as long as numbers, because both are read with the
    // same index. Numbers {4, 0} with texts {null, name} give the array [4, name]; the 0 is only a
    // placeholder.
    FREE_RValue(&r);
    r.pRefArray = ARRAY_RefAlloc();
    r.flags = 0;
    r.kind = VALUE_ARRAY;
    // Runs from the last entry down, so the first write already touches the highest index. With no
    // numbers the loop is skipped and the array stays empty.
    for (int32_t i = static_cast<int32_t>(numbers.size()) - 1; i >= 0; --i) {
        RValue v{};
        if (texts != nullptr && (*texts)[i] != nullptr)
            ZZCreateString(&v, (*texts)[i]);
        else
            RValue_SetReal(v, numbers[i]);
        SET_RValue_Array(&r, &v, nullptr, i);
        FREE_RValue(&v);
    }
}

// A quiet check for handlers that also accept a self which is no game-object instance;
// ZZEnsureSelfInstance is the one that raises an error.
bool IsInstance(const CInstance* self) { return self != nullptr && self->m_kind == OBJECT_KIND_INSTANCE; }

// The self-based rows: a script error unless self is a game-object instance,
// then its skeleton instance (null when its sprite is not a skeleton sprite).
CSkeletonInstance* SelfSkeleton(CInstance* self) {
    ZZEnsureSelfInstance(self);
    return Instance_SkeletonAnimation(self);
}

// A bad index is reported and null is still returned, so callers must test the result before
// filling the list.
CDS_List* ListArg(RValue* args, int i) {
    CDS_List* list = F_DsListGetCDS(ZZGetInt32(args, i));
    if (list == nullptr) ZZErrorC("Data structure with index does not exist.");
    return list;
}

CSprite* SpriteArg(RValue* args, int i) {
    const int32_t index = ZZGetRef(args, i, REFID_SPRITE, g_NumberOfSprites, g_SpriteItems, false, false);
    return Sprite_Data(index);
}

// Gathers the checks for a usable skeleton sprite in one place: the sprite exists, is of the
// skeleton kind, has its skeleton object, and that object has data. Callers then need a single
// null test.
CSkeletonSprite* SkeletonSpriteOf(CSprite* s) {
    return s != nullptr && s->m_kind == eSpriteKind_Skeleton && s->m_pSkeletonSprite != nullptr &&
                   s->m_pSkeletonSprite->HasData()
               ? s->m_pSkeletonSprite
               : nullptr;
}

// The rows that reset the image index when a selection did not mix in.
void ResetFrame(CInstance* self, CSkeletonInstance* si) {
    // The instance's index, its pending index and track 0 of the skeleton go back to 0 together,
    // so that the three agree on the frame.
    self->i_imageindex = 0;
    self->i_imageindexPending = 0;
    si->SetImageIndex(0, 0);
}

// ---------------------------------------------------------------- animation

void F_SkeletonSetAnimation(RValue& r, CInstance* self, CInstance*, int argc, RValue* args) {
    // Looping is on unless a second argument turns it off. The result is 0 without a skeleton and
    // 1 otherwise; it does not tell whether the selection mixed in.
    const std::string name = ZZGetString(args, 0);
    const bool loop = argc > 1 ? ZZGetBool(args, 1) : true;
    CSkeletonInstance* si = SelfSkeleton(self);
    if (si == nullptr) {
        SetReal(r, 0);
        return;
    }
    if (!si->SelectAnimation(name.c_str(), loop, self)) ResetFrame(self, si);
    SetReal(r, 1);
}

// Selects on a chosen track, looping by default. The result stays -1 when self has no skeleton.
void F_SkeletonSetAnimationExt(RValue& r, CInstance* self, CInstance*, int argc, RValue* args) {
    const std::string name = ZZGetString(args, 0);
    const int32_t track = ZZGetInt32(args, 1);
    const bool loop = argc > 2 ? ZZGetBool(args, 2) : true;
    SetReal(r, -1);
    CSkeletonInstance* si = SelfSkeleton(self);
    if (si == nullptr) return;
    // Only track 0 resets the frame, because ResetFrame rewrites the instance's image index and
    // track 0; a change on track 2, say, must not restart the animation there.
    if (!si->SelectAnimationExt(name.c_str(), track, loop, self) && track == 0) ResetFrame(self, si);
    SetReal(r, 1);
}

// Serves two script names: with exactly one argument it reads that track, and without one it reads
// track 0.
void F_SkeletonGetAnimation(RValue& r, CInstance* self, CInstance*, int argc, RValue* args) {
    CSkeletonInstance* si = SelfSkeleton(self);
    const int32_t track = argc == 1 ? ZZGetInt32(args, 0) : 0;
    SetString(r, si != nullptr ? si->GetAnimation(track) : "");
}

// Both names and the time are read before the skeleton is looked up, and the result is 1 once the
// mix is handed on, or -1 without a skeleton.
void F_SkeletonAnimationMix(RValue& r, CInstance* self, CInstance*, int, RValue* args) {
    const std::string from = ZZGetString(args, 0), to = ZZGetString(args, 1);
    const float seconds = ZZGetFloat(args, 2);
    SetReal(r, -1);
    CSkeletonInstance* si = SelfSkeleton(self);
    if (si == nullptr) return;
    si->SetAnimationMix(from.c_str(), to.c_str(), seconds);
    SetReal(r, 1);
}

// Only the track is required: reset defaults to false and mix to 0. The result is 0 whether or not
// there was a skeleton to clear.
void F_SkeletonClearAnimation(RValue& r, CInstance* self, CInstance*, int argc, RValue* args) {
    const int32_t track = ZZGetInt32(args, 0);
    const bool reset = argc > 1 ? ZZGetBool(args, 1) : false;
    const float mix = argc > 2 ? ZZGetFloat(args, 2) : 0.0f;
    SetReal(r, 0);
    CSkeletonInstance* si = SelfSkeleton(self);
    if (si != nullptr) si->ClearAnimation(track, reset, mix);
}

void F_SkeletonGetDuration(RValue& r, CInstance* self, CInstance*, int, RValue* args) {
    CSkeletonInstance* si = SelfSkeleton(self);
    SetReal(r, si != nullptr ? si->GetDuration(ZZGetString(args, 0)) : 0);
}

void F_SkeletonGetFrames(RValue& r, CInstance* self, CInstance*, int, RValue* args) {
    CSkeletonInstance* si = SelfSkeleton(self);
    SetReal(r, si != nullptr ? si->GetFrames(ZZGetString(args, 0)) : 0);
}

void F_SkeletonAnimationGetFrame(RValue& r, CInstance* self, CInstance*, int, RValue* args) {
    CSkeletonInstance* si = SelfSkeleton(self);
    SetReal(r, -1);
    if (si == nullptr) return;
    // The skeleton is brought in line with self before the index is read; the other order would
    // report the frame from before this update.
    si->SetAnimationTransformInstance(self);
    SetReal(r, si->ImageIndex(ZZGetInt32(args, 0)));
}

void F_SkeletonAnimationSetFrame(RValue& r, CInstance* self, CInstance*, int, RValue* args) {
    CSkeletonInstance* si = SelfSkeleton(self);
    SetReal(r, 0);
    if (si != nullptr) si->SetImageIndex(ZZGetInt32(args, 0), ZZGetFloat(args, 1));
}

void F_SkeletonAnimationIsLooping(RValue& r, CInstance* self, CInstance*, int, RValue* args) {
    CSkeletonInstance* si = SelfSkeleton(self);
    SetBool(r, si != nullptr && si->Looping(ZZGetInt32(args, 0)));
}

// Updates the skeleton from self before asking, as F_SkeletonAnimationGetFrame does, so the answer
// belongs to the current state. Without a skeleton it is false.
void F_SkeletonAnimationIsFinished(RValue& r, CInstance* self, CInstance*, int, RValue* args) {
    CSkeletonInstance* si = SelfSkeleton(self);
    if (si == nullptr) {
        SetBool(r, false);
        return;
    }
    si->SetAnimationTransformInstance(self);
    SetBool(r, si->Finished(ZZGetInt32(args, 0)));
}

// Gives progress along a track as a fraction from 0 to 1, or -1 when there is no skeleton or no
// frames.
void F_SkeletonAnimationGetPosition(RValue& r, CInstance* self, CInstance*, int, RValue* args) {
    const int32_t track = ZZGetInt32(args, 0);
    SetReal(r, -1);
    CSkeletonInstance* si = SelfSkeleton(self);
    if (si == nullptr) return;
    si->SetAnimationTransformInstance(self);
    const int32_t n = static_cast<int32_t>(si->FrameCount(nullptr, track));
    // The index loses its fraction here, so the position moves in whole-frame steps: 15.7 of 60
    // frames counts as 15 and gives 0.25.
    const int32_t i = static_cast<int32_t>(si->ImageIndex(track));
    // Leaves the -1 in place and keeps the division below from running with a zero count.
    if (n == 0) return;
    SetReal(r, std::clamp(static_cast<double>(i) / n, 0.0, 1.0));
}

// Turns a position into a whole frame of the track and sets it. The result is 0 in every case, so
// a script cannot tell from it whether a frame was set.
void F_SkeletonAnimationSetPosition(RValue& r, CInstance* self, CInstance*, int, RValue* args) {
    const int32_t track = ZZGetInt32(args, 0);
    const double position = ZZGetReal(args, 1);
    SetReal(r, 0);
    CSkeletonInstance* si = SelfSkeleton(self);
    if (si == nullptr) return;
    const int32_t n = static_cast<int32_t>(si->FrameCount(nullptr, track));
    if (n == 0) return;
    int32_t f = 0;
    if (!std::isnan(position)) {
        // Keeps only the part after the point and lifts negatives into range, so positions wrap.
        // With 60 frames, 1.25 becomes 0.25 and frame 15, while -0.25 becomes 0.75 and frame 45. A
        // position of exactly 1 wraps to frame 0, and NaN skips this block and also gives frame 0.
        double p = position - std::trunc(position);
        if (p < 0) p += 1;
        const double scaled = p * n;
        // Tested before the cast, since converting a double beyond the int32 range is undefined.
        f = scaled >= 2147483647.0 ? n : static_cast<int32_t>(scaled);
        if (f < 0) f = 0;
        // Rounding can still reach n: a position of -1e-20 plus 1 is exactly 1.0, which scales to
        // 60 of 60 frames and is pulled back to 59.
        if (f >= n) f = n - 1;
    }
    si->SetImageIndex(track, static_cast<float>(f));
}

void F_SkeletonAnimationGetEventFrames(RValue& r, CInstance* self, CInstance*, int, RValue* args) {
    const std::string anim = ZZGetString(args, 0), event = ZZGetString(args, 1);
    CSkeletonInstance* si = SelfSkeleton(self);
    int32_t count = 0;
    // The returned buffer belongs to this handler, which must release it with delete[] on both
    // ways out. SetArray gets a copy made from it, so the release can follow at once.
    float* frames = si != nullptr ? si->GetAnimationEventFrames(anim.c_str(), event.c_str(), &count) : nullptr;
    // No skeleton, no buffer and no matching frames all give the one-entry array [-1]. Deleting a
    // null buffer does nothing, so the three cases can share this path.
    if (frames == nullptr || count == 0) {
        delete[] frames;
        SetArray(r, {-1.0});
        return;
    }
    SetArray(r, std::vector<double>(frames, frames + count));
    delete[] frames;
}

// ---------------------------------------------------------------- skins and attachments

void F_SkeletonSetSkin(RValue& r, CInstance* self, CInstance*, int, RValue* args) {
    CSkeletonInstance* si = SelfSkeleton(self);
    SetReal(r, -1);
    if (si == nullptr) return;
    // An object value can hold other kinds of object, so the pointer and its m_kind are both
    // checked before the cast to CSkeletonSkin. Any other value is read as a skin name.
    if (KindOf(args[0]) == VALUE_OBJECT && args[0].pObj != nullptr &&
        args[0].pObj->m_kind == OBJECT_KIND_SKELETONSKIN) {
        si->SelectSkin(static_cast<CSkeletonSkin*>(args[0].pObj));
        return;
    }
    si->SelectSkin(ZZGetString(args, 0));
    SetReal(r, 1);
}

void F_SkeletonGetSkin(RValue& r, CInstance* self, CInstance*, int, RValue*) {
    CSkeletonInstance* si = SelfSkeleton(self);
    SetString(r, si != nullptr ? si->GetSkin() : "");
}

// Builds one skin from an array of skin names and returns it as an object. Arguments are checked
// before the skeleton is looked up, so a wrong type is reported even for an instance without one.
void F_SkeletonCreateSkinFromSkins(RValue& r, CInstance* self, CInstance*, int, RValue* args) {
    ZZEnsureSelfInstance(self);
    const std::string name = ZZGetString(args, 0);
    if (KindOf(args[1]) != VALUE_ARRAY) {
        ZZError("skeleton_skin_create argument 2 incorrect type (%s) expecting an Array", KindName(&args[1]));
        return;
    }
    std::vector<std::string> names;
    RefDynamicArrayOfRValue* arr = args[1].pRefArray;
    const int n = Array_GetLength(arr);
    for (int i = 0; i < n; ++i) {
        RValue* e = Array_GetEntry(arr, i);
        // A missing or non-string entry is reported with its index and left out, while the
        // remaining names are still gathered.
        if (e == nullptr || KindOf(*e) != VALUE_STRING) {
            ZZError("skeleton_skin_create argument 2 [array element %d] incorrect type (%s) expecting a String", i,
                    e != nullptr ? KindName(e) : "undefined");
            continue;
        }
        // e points at a single value, which is read as a one-entry argument list, hence index 0.
        names.push_back(ZZGetString(e, 0));
    }
    CSkeletonInstance* si = Instance_SkeletonAnimation(self);
    if (si == nullptr) return;
    std::vector<const char*> ptrs;
    // The pointers are taken only after names is complete. Adding a string later could move the
    // stored strings and leave earlier c_str() pointers dangling.
    for (const std::string& s : names) ptrs.push_back(s.c_str());
    CSkeletonSkin* skin = si->CreateSkinFromSkins(name.c_str(), ptrs.data(), static_cast<int32_t>(ptrs.size()));
    FREE_RValue(&r);
    r.pObj = skin;
    r.flags = 0;
    r.kind = VALUE_OBJECT;
}

// Puts an attachment in a slot. The second argument may be an attachment name, -1 for none, or a
// sprite, which is turned into an attachment when the slot has none of that name.
void F_SkeletonSetAttachment(RValue& r, CInstance* self, CInstance*, int, RValue* args) {
    ZZEnsureSelfInstance(self);
    const std::string slot = ZZGetString(args, 0);
    const uint32_t kind = KindOf(args[1]);
    std::string name;
    bool none = false;
    CSprite* sprite = nullptr;
    if (kind == VALUE_STRING) {
        name = ZZGetString(args, 1);
    } else if ((kind == VALUE_REAL && args[1].val == -1) || (kind == VALUE_INT32 && args[1].v32 == -1) ||
               (kind == VALUE_INT64 && args[1].v64 == -1)) {
        none = true;
    } else {
        sprite = SpriteArg(args, 1);
    }
    SetReal(r, -1);
    CSkeletonInstance* si = Instance_SkeletonAnimation(self);
    if (si == nullptr) return;
    if (sprite != nullptr) {
        name = sprite->m_pName != nullptr ? sprite->m_pName : "";
        // The sprite's name serves as the attachment's name, so a second call with the same sprite
        // finds the first attachment and does not create another. A new one uses frame 0, the
        // sprite's origin, scale 1, no rotation, white and full alpha.
        if (si->FindAttachment(slot.c_str(), name.c_str(), false) == nullptr)
            si->CreateAttachment(name.c_str(), sprite, 0, static_cast<float>(sprite->m_xOrigin),
                                 static_cast<float>(sprite->m_yOrigin), 1, 1, 0, 0xFFFFFFFF, 1, false);
    }
    // None is passed as a null pointer, which keeps it apart from an attachment whose name is
    // empty.
    si->SetAttachment(slot.c_str(), none ? nullptr : name.c_str(), false);
    SetReal(r, 1);
}

void F_SkeletonGetAttachment(RValue& r, CInstance* self, CInstance*, int, RValue* args) {
    CSkeletonInstance* si = SelfSkeleton(self);
    SetString(r, si != nullptr ? si->GetAttachment(ZZGetString(args, 0)) : "");
}

// Shared by the four create and replace handlers: colour says whether arguments 8 and 9 are read,
// and replace is passed on to CreateAttachment. The result stays -1 for a missing skeleton or
// sprite, a negative frame or a sprite that is not a bitmap.
void CreateAttachmentRow(RValue& r, CInstance* self, int argc, RValue* args, bool colour, bool replace) {
    CSkeletonInstance* si = SelfSkeleton(self);
    SetReal(r, -1);
    if (si == nullptr) return;
    const std::string name = ZZGetString(args, 0);
    CSprite* sprite = SpriteArg(args, 1);
    const int32_t frame = ZZGetInt32(args, 2);
    if (sprite == nullptr || frame < 0) return;
    if (sprite->m_kind != eSpriteKind_Bitmap) {
        rel_csol->Output("ERROR: Sprite '%s' is not valid for use as an attachment (must be a bitmap)\n",
                         sprite->m_pName != nullptr ? sprite->m_pName : "");
        return;
    }
    // The argument count is checked as well as the flag, so a short call falls back to white and
    // full alpha instead of reading past the arguments.
    const uint32_t col = colour && argc > 8 ? ZZGetUint32(args, 8) : 0xFFFFFFFFu;
    const float alpha = colour && argc > 9 ? ZZGetFloat(args, 9) : 1.0f;
    si->CreateAttachment(name.c_str(), sprite, frame, ZZGetFloat(args, 3), ZZGetFloat(args, 4), ZZGetFloat(args, 5),
                         ZZGetFloat(args, 6), ZZGetFloat(args, 7), col, alpha, replace);
    SetReal(r, 1);
}
void F_SkeletonCreateAttachment(RValue& r, CInstance* self, CInstance*, int argc, RValue* args) {
    CreateAttachmentRow(r, self, argc, args, false, false);
}
void F_SkeletonCreateAttachmentCol(RValue& r, CInstance* self, CInstance*, int argc, RValue* args) {
    CreateAttachmentRow(r, self, argc, args, true, false);
}
void F_SkeletonReplaceAttachment(RValue& r, CInstance* self, CInstance*, int argc, RValue* args) {
    CreateAttachmentRow(r, self, argc, args, false, true);
}
void F_SkeletonReplaceAttachmentCol(RValue& r, CInstance* self, CInstance*, int argc, RValue* args) {
    CreateAttachmentRow(r, self, argc, args, true, true);
}

// Writes no result. An unknown name is only noted on the debug console, so destroying an
// attachment twice does not stop the script.
void F_SkeletonDestroyAttachment(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    ZZEnsureSelfInstance(self);
    const std::string name = ZZGetString(args, 0);
    CSkeletonInstance* si = Instance_SkeletonAnimation(self);
    if (si == nullptr) return;
    if (!si->DestroyAttachment(name.c_str()))
        dbg_csol->Output("skeleton_attachment_destroy: Attempted to destroy non-existant attachment '%s'\n",
                         name.c_str());
}

void F_SkeletonAttachmentExists(RValue& r, CInstance* self, CInstance*, int, RValue* args) {
    ZZEnsureSelfInstance(self);
    const std::string name = ZZGetString(args, 0);
    CSkeletonInstance* si = Instance_SkeletonAnimation(self);
    if (si == nullptr) return;
    // The null slot means the search names no slot and goes by the attachment name alone. Without
    // a skeleton this line is not reached and r keeps what it held.
    SetBool(r, si->FindAttachment(nullptr, name.c_str(), true) != nullptr);
}

// ---------------------------------------------------------------- bones, slots, bounds

void F_SkeletonGetBoneData(RValue& r, CInstance* self, CInstance*, int, RValue* args) {
    // The four bone handlers share one scheme of results: -1 without a skeleton, 0 when the call
    // fails and 1 when it succeeds.
    CSkeletonInstance* si = SelfSkeleton(self);
    SetReal(r, -1);
    if (si != nullptr) SetReal(r, si->GetBoneData(ZZGetString(args, 0), ZZGetInt32(args, 1)) ? 1 : 0);
}
void F_SkeletonSetBoneData(RValue& r, CInstance* self, CInstance*, int, RValue* args) {
    CSkeletonInstance* si = SelfSkeleton(self);
    SetReal(r, -1);
    if (si != nullptr) SetReal(r, si->SetBoneData(ZZGetString(args, 0), ZZGetInt32(args, 1)) ? 1 : 0);
}
void F_SkeletonGetBoneState(RValue& r, CInstance* self, CInstance*, int, RValue* args) {
    CSkeletonInstance* si = SelfSkeleton(self);
    SetReal(r, -1);
    // The state calls also take self, unlike the bone data calls above.
    if (si != nullptr) SetReal(r, si->GetBoneState(self, ZZGetString(args, 0), ZZGetInt32(args, 1)) ? 1 : 0);
}
void F_SkeletonSetBoneState(RValue& r, CInstance* self, CInstance*, int, RValue* args) {
    CSkeletonInstance* si = SelfSkeleton(self);
    SetReal(r, -1);
    if (si != nullptr) SetReal(r, si->SetBoneState(self, ZZGetString(args, 0), ZZGetInt32(args, 1)) ? 1 : 0);
}

// Colour and alpha are separate settings of the slot, written by two calls. The result is 1 after
// both, with no word on whether the slot was found.
void F_SkeletonSlotColourSet(RValue& r, CInstance* self, CInstance*, int, RValue* args) {
    ZZEnsureSelfInstance(self);
    const std::string slot = ZZGetString(args, 0);
    const uint32_t colour = ZZGetUint32(args, 1);
    const float alpha = ZZGetFloat(args, 2);
    SetReal(r, -1);
    CSkeletonInstance* si = Instance_SkeletonAnimation(self);
    if (si == nullptr) return;
    si->SetSlotColour(slot.c_str(), colour);
    si->SetSlotAlpha(slot.c_str(), alpha);
    SetReal(r, 1);
}
void F_SkeletonSlotColourGet(RValue& r, CInstance* self, CInstance*, int, RValue* args) {
    ZZEnsureSelfInstance(self);
    const std::string slot = ZZGetString(args, 0);
    SetReal(r, -1);
    CSkeletonInstance* si = Instance_SkeletonAnimation(self);
    if (si != nullptr) SetReal(r, si->GetSlotColour(slot.c_str()));
}
void F_SkeletonSlotAlphaGet(RValue& r, CInstance* self, CInstance*, int, RValue* args) {
    ZZEnsureSelfInstance(self);
    const std::string slot = ZZGetString(args, 0);
    SetReal(r, -1);
    CSkeletonInstance* si = Instance_SkeletonAnimation(self);
    if (si != nullptr) SetReal(r, si->GetSlotAlpha(slot.c_str()));
}

void F_SkeletonSlotDataInstance(RValue& r, CInstance* self, CInstance*, int, RValue* args) {
    SetReal(r, -1);
    // A null self ends quietly with -1 here, before SelfSkeleton could raise its script error.
    if (self == nullptr) return;
    // The list is looked up before the skeleton, so a bad list index is reported even when self
    // has no skeleton.
    CDS_List* list = ListArg(args, 0);
    CSkeletonInstance* si = SelfSkeleton(self);
    if (si == nullptr || list == nullptr) return;
    si->GetSlotData(list);
    SetReal(r, 1);
}

// Goes through the sprite of self rather than its skeleton instance, and passes self along so the
// sprite can look at that instance's slots.
void F_SkeletonFindSlot(RValue& r, CInstance* self, CInstance*, int, RValue* args) {
    ZZEnsureSelfInstance(self);
    const float x = ZZGetFloat(args, 0), y = ZZGetFloat(args, 1);
    CDS_List* list = ListArg(args, 2);
    CSprite* sprite = Sprite_Data(self->i_spriteindex);
    // The list is the answer; the call itself returns undefined.
    FREE_RValue(&r);
    if (sprite == nullptr || list == nullptr) return;
    sprite->GetSkeletonSlotsAtPoint(self, x, y, list);
}

void F_SkeletonSetDrawCollision(RValue& r, CInstance* self, CInstance*, int, RValue* args) {
    CSkeletonInstance* si = SelfSkeleton(self);
    SetReal(r, -1);
    if (si == nullptr) return;
    // The flag is kept on this skeleton instance, so other instances of the same sprite are not
    // affected.
    si->m_drawCollision = ZZGetBool(args, 0);
    SetReal(r, 1);
}

void F_SkeletonGetMinmax(RValue& r, CInstance* self, CInstance*, int, RValue*) {
    CSkeletonInstance* si = SelfSkeleton(self);
    float a = 0, b = 0, c = 0, d = 0;
    // GetBoundingBox answers relative to the skeleton's origin, so the instance position is added:
    // a left edge of -20 at x 100 comes out as 80. The order is left, top, right, bottom, and
    // failure gives four zeros.
    if (si != nullptr && si->GetBoundingBox(&a, &b, &c, &d))
        SetArray(r, {a + self->i_x, b + self->i_y, c + self->i_x, d + self->i_y});
    else
        SetArray(r, {0, 0, 0, 0});
}

void F_SkeletonGetNumBounds(RValue& r, CInstance* self, CInstance*, int, RValue*) {
    CSkeletonInstance* si = SelfSkeleton(self);
    SetReal(r, si != nullptr ? si->GetNumBoundingBoxAttachments() : 0);
}

// Returns one bounding box as a flat array: the point count, the name, then x and y for each
// point. A box with 4 points makes 10 entries.
void F_SkeletonGetBounds(RValue& r, CInstance* self, CInstance*, int, RValue* args) {
    CSkeletonInstance* si = SelfSkeleton(self);
    const int32_t index = ZZGetInt32(args, 0);
    std::string name;
    int32_t count = 0;
    std::vector<const char*> texts{nullptr, ""};
    // The first call passes no buffer and learns just the name and the count; a bad index or
    // missing skeleton ends here with the short array of count 0 and a text.
    if (si == nullptr || !si->GetBoundingBoxAttachment(index, &name, &count, nullptr)) {
        SetArray(r, {0, 0}, &texts);
        return;
    }
    // Two floats for each point, the room the second call needs to copy the vertices.
    std::vector<float> points(static_cast<size_t>(count) * 2);
    si->GetBoundingBoxAttachment(index, nullptr, nullptr, points.data());
    std::vector<double> values{static_cast<double>(count), 0};
    // Replaces the placeholder 0 beside it. SetArray reads the pointer later, so name must stay
    // alive and unchanged until then.
    texts[1] = name.c_str();
    for (int32_t i = 0; i < count; ++i) {
        values.push_back(points[i * 2] + self->i_x);
        values.push_back(points[i * 2 + 1] + self->i_y);
        // Two null texts match the two numbers just added, keeping both lists the same length as
        // SetArray requires.
        texts.push_back(nullptr);
        texts.push_back(nullptr);
    }
    SetArray(r, values, &texts);
}

// ---------------------------------------------------------------- sprite-level lists

template <void (CSkeletonSprite::*Fill)(CDS_List*) const>
void SpriteList(RValue& r, RValue* args, const char* error, double result) {
    // The member function given as template argument fills the list, so the handlers below differ
    // only in that function, the error text and the result. When the sprite is no skeleton the
    // error is raised and r is not written.
    CSkeletonSprite* ss = SkeletonSpriteOf(SpriteArg(args, 0));
    if (ss == nullptr) {
        ZZErrorC(error);
        return;
    }
    CDS_List* list = ListArg(args, 1);
    if (list != nullptr) (ss->*Fill)(list);
    // Written even when the list was not found; the entries added to the list are the real answer.
    SetReal(r, result);
}
void F_SkeletonAnimationList(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    SpriteList<&CSkeletonSprite::GetAnimationList>(r, args, "skeleton_animation_list: Sprite is not a Skeleton", -1);
}
void F_SkeletonSkinList(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    SpriteList<&CSkeletonSprite::GetSkinList>(r, args, "skeleton_skin_list: Sprite is not a Skeleton", -1);
}
void F_SkeletonBoneList(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    SpriteList<&CSkeletonSprite::GetBoneList>(r, args, "skeleton_skin_list: Sprite is not a Skeleton", -1);
}
void F_SkeletonSlotList(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    SpriteList<&CSkeletonSprite::GetSlotList>(r, args, "skeleton_skin_list: Sprite is not a Skeleton", -1);
}
void F_SkeletonSlotData(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    // SpriteList leaves r alone when the sprite is no skeleton, so -1 is set beforehand to make
    // that case differ from the 1 given otherwise.
    SetReal(r, -1);
    SpriteList<&CSkeletonSprite::GetSlotData>(r, args, "skeleton_slot_map: Sprite is not a Skeleton", 1);
}

// ---------------------------------------------------------------- drawing

// Text arguments that may be absent (undefined): null then.
std::string OptText(RValue* args, int i, bool* given) {
    *given = KindOf(args[i]) == VALUE_STRING;
    // given tells an absent text from an empty one, which the string alone cannot. The caller
    // holds the returned copy, so its c_str() stays valid through the draw call.
    return *given ? std::string(ZZGetString(args, i)) : std::string();
}

// Draws a sprite's skeleton with an optional animation and skin. Self need not be an instance
// here, and r stays -1 even after a successful draw.
void F_SkeletonDraw(RValue& r, CInstance* self, CInstance*, int, RValue* args) {
    SetReal(r, -1);
    CSprite* sprite = SpriteArg(args, 0);
    CSkeletonSprite* ss = SkeletonSpriteOf(sprite);
    if (ss == nullptr) return;
    bool hasAnim, hasSkin;
    const std::string anim = OptText(args, 1, &hasAnim), skin = OptText(args, 2, &hasSkin);
    // Self is handed on only when it is an instance that currently shows this very sprite;
    // otherwise its skeleton would not belong to the data being drawn.
    CInstance* inst = IsInstance(self) && Sprite_Data(self->i_spriteindex) == sprite ? self : nullptr;
    ss->Draw(hasAnim ? anim.c_str() : nullptr, hasSkin ? skin.c_str() : nullptr, ZZGetFloat(args, 3),
             ZZGetFloat(args, 4), ZZGetFloat(args, 5), ZZGetFloat(args, 6), ZZGetFloat(args, 7), ZZGetFloat(args, 8),
             ZZGetUint32(args, 9), ZZGetFloat(args, 10), inst, sprite);
}

// Takes its arguments in the same places as F_SkeletonDraw but passes no instance on, so the
// calling instance plays no part.
void F_SkeletonDrawTime(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    SetReal(r, -1);
    CSkeletonSprite* ss = SkeletonSpriteOf(SpriteArg(args, 0));
    if (ss == nullptr) return;
    bool hasAnim, hasSkin;
    const std::string anim = OptText(args, 1, &hasAnim), skin = OptText(args, 2, &hasSkin);
    ss->DrawTime(hasAnim ? anim.c_str() : nullptr, hasSkin ? skin.c_str() : nullptr, ZZGetFloat(args, 3),
                 ZZGetFloat(args, 4), ZZGetFloat(args, 5), ZZGetFloat(args, 6), ZZGetFloat(args, 7),
                 ZZGetFloat(args, 8), ZZGetUint32(args, 9), ZZGetFloat(args, 10));
}

void F_SkeletonDrawInstance(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(r, -1);
    // Registered with four arguments but reading eleven: a shorter call is a
    // script error rather than a read past the arguments.
    if (argc < 11) {
        ZZError("draw_skeleton_instance: expects 11 arguments, got %d", argc);
        return;
    }
    const int32_t id = ZZGetInt32(args, 0);
    // Negative ids are treated as not found without a search.
    CInstance* inst = id >= 0 ? CInstance::ms_ID2Instance.Find(id) : nullptr;
    if (inst == nullptr) {
        dbg_csol->Output("skeleton_draw_instance: could not find specified instance %d\n", id);
        return;
    }
    CSkeletonInstance* si = Instance_SkeletonAnimation(inst);
    if (si == nullptr) {
        dbg_csol->Output("skeleton_draw_instance: specified instance %d does not have skeleton data\n", id);
        return;
    }
    // The drawing object comes from the instance's sprite and is checked apart from the skeleton
    // instance above, as both are needed.
    CSkeletonSprite* ss = SkeletonSpriteOf(Sprite_Data(inst->i_spriteindex));
    if (ss == nullptr) return;
    bool hasAnim, hasSkin;
    const std::string anim = OptText(args, 1, &hasAnim), skin = OptText(args, 2, &hasSkin);
    // Draws with the named instance's own skeleton, si, rather than that of the instance running
    // the script.
    ss->DrawFrame(si, hasAnim ? anim.c_str() : nullptr, hasSkin ? skin.c_str() : nullptr, ZZGetFloat(args, 3),
                  ZZGetFloat(args, 4), ZZGetFloat(args, 5), ZZGetFloat(args, 6), ZZGetFloat(args, 7),
                  ZZGetFloat(args, 8), ZZGetUint32(args, 9), ZZGetFloat(args, 10));
}

// There is no skin argument, so the numbers start at index 2, one place earlier than in the other
// draw handlers.
void F_SkeletonDrawCollision(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    SetReal(r, -1);
    CSprite* sprite = SpriteArg(args, 0);
    CSkeletonSprite* ss = SkeletonSpriteOf(sprite);
    if (ss == nullptr) return;
    bool hasAnim;
    const std::string anim = OptText(args, 1, &hasAnim);
    ss->DrawCollision(hasAnim ? anim.c_str() : nullptr, ZZGetFloat(args, 2), ZZGetFloat(args, 3), ZZGetFloat(args, 4),
                      ZZGetFloat(args, 5), ZZGetFloat(args, 6), ZZGetFloat(args, 7), ZZGetUint32(args, 8), sprite);
}

// ---------------------------------------------------------------- switches

void F_DrawEnableSkeletonBlendmodes(RValue&, CInstance*, CInstance*, int, RValue* args) {
    // One global switch for the program, not a setting of an instance or sprite; it keeps its
    // value until a script sets it again.
    g_SpinePerSlotBlendmodes = ZZGetBool(args, 0);
}
void F_DrawGetEnableSkeletonBlendmodes(RValue& r, CInstance*, CInstance*, int, RValue*) {
    SetBool(r, g_SpinePerSlotBlendmodes);
}
void F_DrawEnableSkeletonBlendOverride(RValue&, CInstance*, CInstance*, int, RValue* args) {
    g_SpineOverrideDefaultBlendmode = ZZGetBool(args, 0);
}
void F_DrawGetEnableSkeletonBlendOverride(RValue& r, CInstance*, CInstance*, int, RValue*) {
    SetBool(r, g_SpineOverrideDefaultBlendmode);
}

}  // namespace

// Each row holds the script name, its handler and the argument count to register. Spelling
// variants share a handler, as do skeleton_animation_get and its _ext form. Some handlers accept
// more than the registered count and test argc themselves: skeleton_animation_set is registered
// with 1 but reads a second argument when present.
const SkeletonFunctionRow kSkeletonFunctions[] = {
    {"skeleton_animation_set", F_SkeletonSetAnimation, 1},
    {"skeleton_animation_get", F_SkeletonGetAnimation, 0},
    {"skeleton_animation_mix", F_SkeletonAnimationMix, 3},
    {"skeleton_animation_set_ext", F_SkeletonSetAnimationExt, 2},
    {"skeleton_animation_get_ext", F_SkeletonGetAnimation, 1},
    {"skeleton_animation_get_duration", F_SkeletonGetDuration, 1},
    {"skeleton_animation_get_frames", F_SkeletonGetFrames, 1},
    {"skeleton_animation_clear", F_SkeletonClearAnimation, 1},
    {"skeleton_skin_set", F_SkeletonSetSkin, 2},
    {"skeleton_skin_get", F_SkeletonGetSkin, 2},
    {"skeleton_skin_create", F_SkeletonCreateSkinFromSkins, 2},
    {"skeleton_attachment_set", F_SkeletonSetAttachment, 2},
    {"skeleton_attachment_get", F_SkeletonGetAttachment, 2},
    {"skeleton_attachment_create", F_SkeletonCreateAttachment, 8},
    {"skeleton_attachment_create_colour", F_SkeletonCreateAttachmentCol, 10},
    {"skeleton_attachment_create_color", F_SkeletonCreateAttachmentCol, 10},
    {"skeleton_attachment_replace", F_SkeletonReplaceAttachment, 8},
    {"skeleton_attachment_replace_colour", F_SkeletonReplaceAttachmentCol, 10},
    {"skeleton_attachment_replace_color", F_SkeletonReplaceAttachmentCol, 10},
    {"skeleton_attachment_destroy", F_SkeletonDestroyAttachment, 1},
    {"skeleton_attachment_exists", F_SkeletonAttachmentExists, 1},
    {"skeleton_collision_draw_set", F_SkeletonSetDrawCollision, 1},
    {"skeleton_bone_data_get", F_SkeletonGetBoneData, 2},
    {"skeleton_bone_data_set", F_SkeletonSetBoneData, 2},
    {"skeleton_bone_state_get", F_SkeletonGetBoneState, 2},
    {"skeleton_bone_state_set", F_SkeletonSetBoneState, 2},
    {"draw_skeleton", F_SkeletonDraw, 11},
    {"draw_skeleton_time", F_SkeletonDrawTime, 11},
    {"draw_skeleton_instance", F_SkeletonDrawInstance, 4},
    {"draw_skeleton_collision", F_SkeletonDrawCollision, 9},
    {"draw_enable_skeleton_blendmodes", F_DrawEnableSkeletonBlendmodes, 1},
    {"draw_get_enable_skeleton_blendmodes", F_DrawGetEnableSkeletonBlendmodes, 0},
    {"draw_enable_skeleton_blend_override", F_DrawEnableSkeletonBlendOverride, 1},
    {"draw_get_enable_skeleton_blend_override", F_DrawGetEnableSkeletonBlendOverride, 0},
    {"skeleton_animation_list", F_SkeletonAnimationList, 2},
    {"skeleton_skin_list", F_SkeletonSkinList, 2},
    {"skeleton_bone_list", F_SkeletonBoneList, 2},
    {"skeleton_slot_list", F_SkeletonSlotList, 2},
    {"skeleton_slot_data", F_SkeletonSlotData, 2},
    {"skeleton_slot_data_instance", F_SkeletonSlotDataInstance, 1},
    {"skeleton_slot_colour_set", F_SkeletonSlotColourSet, 3},
    {"skeleton_slot_color_set", F_SkeletonSlotColourSet, 3},
    {"skeleton_slot_colour_get", F_SkeletonSlotColourGet, 1},
    {"skeleton_slot_color_get", F_SkeletonSlotColourGet, 1},
    {"skeleton_slot_alpha_get", F_SkeletonSlotAlphaGet, 1},
    {"skeleton_animation_get_frame", F_SkeletonAnimationGetFrame, 1},
    {"skeleton_animation_set_frame", F_SkeletonAnimationSetFrame, 2},
    {"skeleton_animation_is_looping", F_SkeletonAnimationIsLooping, 1},
    {"skeleton_animation_is_finished", F_SkeletonAnimationIsFinished, 1},
    {"skeleton_animation_get_position", F_SkeletonAnimationGetPosition, 1},
    {"skeleton_animation_set_position", F_SkeletonAnimationSetPosition, 2},
    {"skeleton_animation_get_event_frames", F_SkeletonAnimationGetEventFrames, 2},
    {"skeleton_get_minmax", F_SkeletonGetMinmax, 0},
    {"skeleton_get_num_bounds", F_SkeletonGetNumBounds, 0},
    {"skeleton_get_bounds", F_SkeletonGetBounds, 1},
    {"skeleton_find_slot", F_SkeletonFindSlot, 3},
};
// Derived from the table's size, so adding or removing a row needs no change here.
const int32_t kSkeletonFunctionCount = static_cast<int32_t>(sizeof kSkeletonFunctions / sizeof kSkeletonFunctions[0]);

// Hands each row to the function registry, aliases included, so a handler becomes callable under a
// name only if the table has a row for it.
void InitSkeletonFunctions() {
    for (const SkeletonFunctionRow& r : kSkeletonFunctions) Function_Add(r.name, r.handler, r.argc, true);
}
