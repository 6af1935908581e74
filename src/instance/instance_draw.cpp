/*
 * Copies an instance's image settings into one record and passes it to the sprite, choosing the
 * draw call by sprite kind first and plain-image flag second.
 */
#include "instance/instance_draw.h"

#include "instance/instance.h"
#include "sprite/skeleton_sprite.h"
#include "sprite/sprites.h"

void Instance_DrawSprite(CInstance* instance) {
    if (instance == nullptr || instance->m_kind != OBJECT_KIND_INSTANCE) return;
    CSprite* sprite = Sprite_Data(instance->i_spriteindex);
    if (sprite == nullptr) return;
    SpriteInstanceImage image;
    image.imageIndex = instance->GetImageIndex();
    image.x = instance->i_x;
    image.y = instance->i_y;
    image.xscale = instance->i_imagescalex;
    image.yscale = instance->i_imagescaley;
    image.angle = instance->i_imageangle;
    image.blend = instance->i_imageblend;
    image.alpha = instance->i_imagealpha;
    // Passes the field's address, so the draw works with the instance's own pending offset and not
    // a copy.
    image.frameWrapOffset = &instance->i_imageindexPending;
    if (sprite->m_kind == eSpriteKind_Skeleton) {
        // The skeleton draw poses this instance's own skeleton.
        CInstance* saved = CSkeletonSprite::ms_drawInstance;
        // Restored to the previous value rather than null, so an enclosing skeleton draw gets its
        // instance back.
        CSkeletonSprite::ms_drawInstance = instance;
        sprite->Draw(image);
        CSkeletonSprite::ms_drawInstance = saved;
        return;
    }
    if ((instance->m_Instflags & INSTANCE_FLAG_PLAIN_IMAGE) != 0)
        sprite->DrawSimple(image);
    else
        sprite->Draw(image);
}
