// A skeleton's atlas text and skeleton text read from any bytes (the atlas up
// to the first zero byte, the skeleton text after it), then, when they make
// skeleton data, every animation posed at a few times with every skin, and the
// bounds and slot queries run on each pose.
#include "fuzz_target.h"
#include "harness.h"

#include "sprite/skeleton_sprite.h"

#include <cstring>
#include <string>

VQ_FUZZ_TARGET(skeleton_texts) {
    fuzz::Setup();
    const char* text = reinterpret_cast<const char*>(data);
    const void* zero = std::memchr(data, 0, size);
    const size_t atlasLength = zero != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - data) : 0;
    const size_t jsonStart = zero != nullptr ? atlasLength + 1 : 0;
    spAtlas* atlas = spAtlas_create(text, static_cast<int>(atlasLength), "", nullptr);
    spSkeletonJson* json = spSkeletonJson_create(atlas);
    spSkeletonData* skeletonData = spSkeletonJson_readSkeletonData(json, text + jsonStart, size - jsonStart);
    if (skeletonData != nullptr) {
        CSkeletonSprite sprite("fuzz.json", -1);  // no such files: no data of its own
        sprite.m_data = skeletonData;
        for (int yDown = 0; yDown < 2; ++yDown) {
            spBone_setYDown(yDown);
            CSkeletonInstance si(&sprite);
            for (const spSkin* skin : skeletonData->skins) {
                si.SelectSkin(skin->name.c_str());
                for (const spAnimation* a : skeletonData->animations) {
                    si.SelectAnimation(a->name.c_str(), true, nullptr);
                    for (float frame : {0.0f, 3.0f, 17.5f, 2.0f})
                        si.PointCollision(frame, 0, 0, 1.5f, -1, 30, 1, 1);
                    si.RectangleCollision(5, 0, 0, 1, 1, 0, -3, -3, 3, 3);
                    si.EllipseCollision(6, 0, 0, 1, 1, 45, tagZZRECT{-4, -4, 4, 4});
                    float minX, minY, maxX, maxY;
                    si.GetBoundingBox(&minX, &minY, &maxX, &maxY);
                    for (const spSlot* slot : si.m_skeleton->slots)
                        if (slot->attachment != nullptr && slot->attachment->type == SP_ATTACHMENT_MESH)
                            CSkeletonSprite::PointInMesh(const_cast<spSlot*>(slot), 0, 0);
                }
            }
        }
        sprite.m_data = nullptr;
        spBone_setYDown(0);
    }
    spSkeletonData_dispose(skeletonData);
    spSkeletonJson_dispose(json);
    g_bFreeingSpineSprite = true;
    spAtlas_dispose(atlas);
    g_bFreeingSpineSprite = false;
    return 0;
}
