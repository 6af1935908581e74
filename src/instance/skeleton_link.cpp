// Instances of skeleton sprites: each owns the skeleton instance of its sprite
// (made on demand, remade when the sprite changes), which draws it, poses it and
// collides for it; the skeleton code reaches instances through the hooks
// installed here.
#include "instance/skeleton_link.h"

#include "instance/event_dispatch.h"
#include "instance/instance.h"
#include "instance/instance_hooks.h"
#include "sprite/skeleton_sprite.h"
#include "sprite/sprites.h"
#include "vm/event_state.h"

namespace {

bool IsGameInstance(CInstance* inst) { return inst != nullptr && inst->m_kind == OBJECT_KIND_INSTANCE; }
int32_t SpriteIndex(CInstance* inst) { return inst->i_spriteindex; }
// Reading the frame also consumes the pending amount. With an image index of 2 and 0.5 pending the
// first call answers 2.5, and the next answers 2 if nothing else changed, so call it once per
// pose.
float PoseFrame(CInstance* inst) {
    const float frame = inst->GetImageIndex() + inst->i_imageindexPending;
    inst->i_imageindexPending = 0;
    return frame;
}
// Reads the stored field alone and leaves the pending amount for PoseFrame.
float ImageIndex(CInstance* inst) { return inst->i_imageindex; }
void Placement(CInstance* inst, float* x, float* y, float* xs, float* ys, float* angle, float* speed) {
    *x = inst->i_x;
    *y = inst->i_y;
    *xs = inst->i_imagescalex;
    *ys = inst->i_imagescaley;
    *angle = inst->i_imageangle;
    *speed = inst->i_imagespeed;
}
void OtherEvent(CInstance* inst, int32_t event) { Perform_Event(inst, inst, EVENT_OTHER, event); }
void SetEventData(int32_t map) { g_Generic_EventData = map; }

// The initialiser runs during static initialisation, so the hooks are filled without an install
// call; the constant exists only for that effect.
const bool kInstalled = [] {
    g_SkeletonInstanceHooks.isGameInstance = IsGameInstance;
    g_SkeletonInstanceHooks.spriteIndex = SpriteIndex;
    g_SkeletonInstanceHooks.poseFrame = PoseFrame;
    g_SkeletonInstanceHooks.imageIndex = ImageIndex;
    g_SkeletonInstanceHooks.placement = Placement;
    g_SkeletonInstanceHooks.otherEvent = OtherEvent;
    g_SkeletonInstanceHooks.skeletonOf = Instance_SkeletonAnimation;
    g_SkeletonInstanceHooks.setEventData = SetEventData;
    return true;
}();

// The tests run in this order because each one guards the pointer that the next one reads.
CSkeletonSprite* SkeletonOfSprite(int32_t index) {
    CSprite* s = Sprite_Data(index);
    if (s == nullptr || s->m_kind != eSpriteKind_Skeleton || s->m_pSkeletonSprite == nullptr ||
        !s->m_pSkeletonSprite->HasData())
        return nullptr;
    return s->m_pSkeletonSprite;
}

}  // namespace

CSkeletonInstance* Instance_SkeletonAnimation(CInstance* inst) {
    if (inst == nullptr) return nullptr;
    CSkeletonSprite* ss = SkeletonOfSprite(inst->i_spriteindex);
    auto* si = static_cast<CSkeletonInstance*>(inst->m_pSkeletonAnimation);
    // A sprite change is noticed by comparing the skeleton sprite the instance was built from with
    // the current one. Changing to a sprite without skeleton data also ends here, with nothing
    // built afterwards.
    if (si != nullptr && (ss == nullptr || si->m_sprite != ss)) {
        // The collision pointer is a second, non-owning reference to the same object, so it is
        // dropped before the delete to keep it from dangling.
        if (inst->m_pCollisionSkeleton == si) inst->m_pCollisionSkeleton = nullptr;
        delete si;
        si = nullptr;
        inst->m_pSkeletonAnimation = nullptr;
    }
    if (si == nullptr && ss != nullptr) {
        si = new CSkeletonInstance(ss);
        inst->m_pSkeletonAnimation = si;
    }
    // The instance collides by the skeleton when its collision sprite is this
    // skeleton sprite with the skeleton collision kind.
    const int32_t maskIndex = inst->i_maskindex >= 0 ? inst->i_maskindex : inst->i_spriteindex;
    const CSprite* mask = Sprite_Data(maskIndex);
    // Worked out again on every call, so a new mask or collision kind takes effect at the next
    // one. With sprite 5, a mask index of -1 resolves to 5 and the skeleton collides; a mask index
    // of 7 leaves the pointer null.
    inst->m_pCollisionSkeleton = si != nullptr && maskIndex == inst->i_spriteindex && mask != nullptr &&
                                         mask->m_collisionKind == eCollision_Skeleton
                                     ? si
                                     : nullptr;
    return si;
}

// The old skeleton is freed before the source is read, so the source has to be a different
// instance.
void Instance_CopySkeleton(CInstance* inst, const CInstance* source) {
    Instance_FreeSkeleton(inst);
    const auto* si = static_cast<const CSkeletonInstance*>(source->m_pSkeletonAnimation);
    if (si == nullptr) return;
    auto* copy = new CSkeletonInstance(si);
    inst->m_pSkeletonAnimation = copy;
    // The collision pointer must name the new copy; pointing it at the source's skeleton would
    // leave it dangling once the source is freed.
    if (source->m_pCollisionSkeleton == si) inst->m_pCollisionSkeleton = copy;
}

void Instance_FreeSkeleton(CInstance* inst) {
    delete static_cast<CSkeletonInstance*>(inst->m_pSkeletonAnimation);
    inst->m_pSkeletonAnimation = nullptr;
    inst->m_pCollisionSkeleton = nullptr;
}

bool Instance_SkeletonBoundingBox(CInstance* inst) {
    const CSprite* mask = Sprite_Data(inst->i_maskindex >= 0 ? inst->i_maskindex : inst->i_spriteindex);
    if (mask == nullptr || mask->m_kind != eSpriteKind_Skeleton || mask->m_collisionKind != eCollision_Skeleton)
        return false;
    // Called for its side effect: it brings m_pCollisionSkeleton up to date before that is read.
    // The pointer stays null when the mask is a skeleton sprite other than the instance's own, and
    // the answer is then false.
    Instance_SkeletonAnimation(inst);
    auto* si = static_cast<CSkeletonInstance*>(inst->m_pCollisionSkeleton);
    if (si == nullptr) return false;
    // The shared draw instance is cleared while the bounds are computed and put back afterwards,
    // so a caller that is in the middle of drawing finds its own value again.
    CInstance* saved = CSkeletonSprite::ms_drawInstance;
    CSkeletonSprite::ms_drawInstance = nullptr;
    tagZZRECT box;
    if (si->ComputeBoundingBox(&box, inst->i_imageindex, inst->i_x, inst->i_y, inst->i_imagescalex,
                               inst->i_imagescaley, inst->i_imageangle))
        inst->i_bbox = CBBox{box.left, box.top, box.right, box.bottom};
    else
        inst->i_bbox = CBBox{inst->i_x, inst->i_y, inst->i_x, inst->i_y};
    CSkeletonSprite::ms_drawInstance = saved;
    return true;
}
