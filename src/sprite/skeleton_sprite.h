// Skeleton sprites: CSkeletonSprite (the skeleton data and atlas of a sprite of
// skeleton kind, from its game-data record or a pair of files), the per-instance
// CSkeletonInstance (posing from image indices, tracks, skins, attachments, slot
// colours, bones, bounds and collisions), the script skin object CSkeletonSkin,
// and the drawing of posed skeletons.
#pragma once

#include "core/object.h"
#include "sprite/skeleton_runtime.h"
#include "texture/bitmaps.h"
#include "texture/texture_table.h"

#include <cstdint>
#include <string>
#include <vector>

class CInstance;
class CSprite;
class CDS_List;
class CSkeletonInstance;

// What the skeleton code reads of and does to game instances; installed by the
// instance layer (every field may be null in a program without it).
struct SkeletonInstanceHooks {
    // Whether the instance is a game-object instance.
    bool (*isGameInstance)(CInstance* inst) = nullptr;
    int32_t (*spriteIndex)(CInstance* inst) = nullptr;
    // The image index plus the frames the animation wrapped since the last pose
    // (then zeroed).
    float (*poseFrame)(CInstance* inst) = nullptr;
    // The image index alone.
    float (*imageIndex)(CInstance* inst) = nullptr;
    void (*placement)(CInstance* inst, float* x, float* y, float* xscale, float* yscale, float* angle,
                      float* imageSpeed) = nullptr;
    // Raises the instance's other event (58 animation update, 59 animation event).
    void (*otherEvent)(CInstance* inst, int32_t event) = nullptr;
    // The instance's skeleton instance, made on demand; null when its sprite is
    // not a skeleton sprite.
    CSkeletonInstance* (*skeletonOf)(CInstance* inst) = nullptr;
    // Sets the map that event code reads as event_data (-1 for none).
    void (*setEventData)(int32_t map) = nullptr;
};
extern SkeletonInstanceHooks g_SkeletonInstanceHooks;

// The record of an atlas page's texture.
struct SkeletonPageTexture {
    ZZTPageEntry* entry = nullptr;
    int32_t textureId = -1;
    bool notOwned = false;
};

// The pending page list for the next atlas made from a sprite record.
extern ZZTPageEntry** g_SpineTPageEntries;
extern int32_t* g_SpineTextureWidth;
extern int32_t* g_SpineTextureHeight;
extern int32_t* g_SpineTextureSize;
extern const uint8_t** g_pSpineTextureData;
extern int32_t g_MaxSpineTextures;
extern int32_t g_NumSpineTextures;
extern int32_t g_CurrSpineTexture;
extern bool g_bFreeingSpineSprite;

// Drawing switches (changed by the script built-ins).
extern bool g_SpinePerSlotBlendmodes;
extern bool g_SpineOverrideDefaultBlendmode;

// The scramble of the texts in sprite records: each byte has a running key
// subtracted; the key starts at the seed and becomes key + key * key.
constexpr uint8_t kSkeletonScrambleSeed = 0x2B;
void Skeleton_Unscramble(uint8_t* bytes, size_t length);
void Skeleton_Scramble(uint8_t* bytes, size_t length);

class CSkeletonSprite {
public:
    // From a sprite record, versions 0 and 1 (one embedded texture).
    CSkeletonSprite(uint8_t* record, int32_t jsonLength, int32_t atlasLength, int32_t textureSize,
                    int32_t textureWidth, int32_t textureHeight);
    // From a sprite record, versions 2 and 3 (texture records after the texts;
    // the owner's frame entries are the page textures).
    CSkeletonSprite(uint8_t* record, int32_t jsonLength, int32_t atlasLength, int32_t textureCount, CSprite* owner);
    // From files: path of either file; request below 0 loads now.
    CSkeletonSprite(const char* path, int32_t request);
    ~CSkeletonSprite();
    CSkeletonSprite(const CSkeletonSprite&) = delete;
    CSkeletonSprite& operator=(const CSkeletonSprite&) = delete;

    bool LoadFromFile(const char* baseName, const char* directory);
    bool LoadFromFileAsync(const char* baseName, const char* directory, int32_t request);
    bool FixupTexturesFromAsyncRequest(int32_t request);
    bool HasData() const { return m_json != nullptr && m_data != nullptr && m_atlas != nullptr; }

    int32_t GetNumAtlasTextures() const;
    int64_t GetAtlasTextureID(int32_t page) const;
    bool GetPremultiplied() const { return m_premultiplied; }
    void GetAnimationList(CDS_List* list) const;
    void GetSkinList(CDS_List* list) const;
    void GetBoneList(CDS_List* list) const;
    void GetSlotList(CDS_List* list) const;
    void GetSlotData(CDS_List* list) const;
    std::vector<std::string> GetAttachmentsForSlot(const char* slot) const;
    void GetSlotsAtSpritePos(CInstance* inst, const char* animation, const char* skin, float frame, float xscale,
                             float yscale, float angle, float x, float y, CDS_List* list);
    static bool PointInMesh(spSlot* slot, float x, float y);
    static bool PointInBoundingBox(spSlot* slot, float x, float y);

    // ---- drawing (skeleton_draw.cpp) ----
    void DrawSkeleton(spSkeleton* skeleton, float x, float y, uint32_t colour, float alpha, float angle);
    void Draw(float frame, float x, float y, float xscale, float yscale, float angle, uint32_t colour, float alpha,
              CSprite* sprite);
    void Draw(const char* animation, const char* skin, float frame, float x, float y, float xscale, float yscale,
              float angle, uint32_t colour, float alpha, CInstance* inst, CSprite* sprite);
    void DrawTime(const char* animation, const char* skin, float time, float x, float y, float xscale, float yscale,
                  float angle, uint32_t colour, float alpha);
    void DrawFrame(CSkeletonInstance* source, const char* animation, const char* skin, float frame, float x, float y,
                   float xscale, float yscale, float angle, uint32_t colour, float alpha);
    void DrawCollision(const char* animation, float frame, float x, float y, float xscale, float yscale, float angle,
                       uint32_t colour, CSprite* sprite);
    static void DrawCollisionBounds(const spSkeletonBounds* bounds, float x, float y);

    // The instance whose sprite is being drawn.
    static CInstance* ms_drawInstance;

    spSkeletonJson* m_json = nullptr;
    spSkeletonData* m_data = nullptr;
    spAtlas* m_atlas = nullptr;
    spSkeletonClipping* m_clipper = nullptr;
    bool m_premultiplied = false;
    // The state of an asynchronous load (skeleton_async.cpp) while its request runs.
    struct SkeletonAsyncLoad* m_async = nullptr;

private:
    void Build(uint8_t* json, int32_t jsonLength, uint8_t* atlas, int32_t atlasLength);
};

// ---- asynchronous loads (skeleton_async.cpp) ----
struct SSpriteLoadRequest;
// Called by the atlas of an asynchronous load for each page: the page file is
// collected in the request and read later.
void Skeleton_CollectAsyncPage(spAtlasPage* page, const char* path);
// The steps of the pipeline: the two texts arrive, are parsed, the page files
// arrive, are decoded; each takes the request id.
void SkeletonLoadAtlasFileFunc(uint8_t* data, size_t size, int32_t request);
void SkeletonLoadJSONFileFunc(uint8_t* data, size_t size, int32_t request);
void SkeletonLoadCheckCompleteFunc(int32_t request);
void SkeletonLoadTextureFileFunc(uint8_t* data, size_t size, int32_t request, int32_t index);
void SkeletonLoadTextureCheckCompleteFunc(int32_t request);
void SkeletonTextureDecompressAsyncFunc(const char* pixels, int32_t width, int32_t height, int32_t request,
                                        int32_t index);
void SkeletonTextureDecompressionCompleteFunc(int32_t request);
// The sprite's set-up from a finished skeleton request: the page textures made
// and the skeleton handed to the sprite. False when there is no skeleton data.
bool Skeleton_SetupSpriteFromRequest(CSprite* sprite, SSpriteLoadRequest* request);
// Frees what a skeleton request still holds (its skeleton and load state).
void Skeleton_FreeRequestData(SSpriteLoadRequest* request);
// Frees the load state a skeleton sprite still holds.
void Skeleton_FreeAsyncState(CSkeletonSprite* skeleton);
// A texture from page image bytes, by their first four bytes; -1 for any other
// data. The bytes stay the caller's.
int32_t Skeleton_TextureFromImage(uint8_t* bytes, size_t size, int32_t* width, int32_t* height);
// Whether an atlas page name stays inside the skeleton's folder.
bool Skeleton_PageNameAllowed(const std::string& name);

// The script skin object: a skin combined from others.
class CSkeletonSkin : public ZZObjectBase {
public:
    explicit CSkeletonSkin(spSkin* skin, bool owns);
    ~CSkeletonSkin() override;
    void Free(bool flag) override;
    void ThreadFree(bool flag, GCContext* context) override;
    void PreFree() override;

    spSkin* m_skin = nullptr;
    bool m_ownsSkin = false;
    int32_t m_useCount = 0;
};

class CSkeletonInstance {
public:
    explicit CSkeletonInstance(CSkeletonSprite* sprite);
    explicit CSkeletonInstance(const CSkeletonInstance* source);
    ~CSkeletonInstance();
    CSkeletonInstance(const CSkeletonInstance&) = delete;
    CSkeletonInstance& operator=(const CSkeletonInstance&) = delete;

    void SetupSkeletonData(spSkeletonData* data);
    bool SelectAnimation(const char* name, bool loop, CInstance* inst);
    bool SelectAnimationExt(const char* name, int32_t track, bool loop, CInstance* inst);
    void SetAnimationMix(const char* from, const char* to, float seconds);
    void ClearAnimation(int32_t track, bool empty, float mix);
    std::string GetAnimation(int32_t track) const;
    float FrameCount(CSprite* sprite, int32_t track) const;
    float ImageIndex(int32_t track) const;
    void SetImageIndex(int32_t track, float frame);
    bool Looping(int32_t track) const;
    bool Finished(int32_t track) const;
    bool SetAnimationTransform(float frame, float xscale, float yscale, float angle, CInstance* inst, CSprite* sprite);
    void SetAnimationTransformInstance(CInstance* inst);
    void SelectSkin(const char* name);
    void SelectSkin(CSkeletonSkin* skin);
    std::string GetSkin() const;
    void SetOnlySkinSlots(spSkeleton* skeleton);
    CSkeletonSkin* CreateSkinFromSkins(const char* name, const char* const* names, int32_t count);
    void SetAttachment(const char* slot, const char* attachment, bool customOnly);
    std::string GetAttachment(const char* slot) const;
    const char* FindAttachment(const char* slot, const char* attachment, bool customOnly) const;
    void CreateAttachment(const char* name, const char* pageName, int32_t texture, ZZTPageEntry* entry, int32_t width,
                          int32_t height, float u, float v, float u2, float v2, float x, float y, float xscale,
                          float yscale, float rotation, spColor colour, bool replace);
    void CreateAttachment(const char* name, CSprite* sprite, int32_t frame, float xorigin, float yorigin,
                          float xscale, float yscale, float rotation, uint32_t colour, float alpha, bool replace);
    bool DestroyAttachment(const char* name);
    void SetSlotColour(const char* slot, uint32_t colour);
    void SetSlotAlpha(const char* slot, float alpha);
    uint32_t GetSlotColour(const char* slot) const;
    float GetSlotAlpha(const char* slot) const;
    void GetSlotData(CDS_List* list) const;
    bool GetBoneData(const char* bone, int32_t map);
    bool SetBoneData(const char* bone, int32_t map);
    bool GetBoneState(CInstance* inst, const char* bone, int32_t map);
    bool SetBoneState(CInstance* inst, const char* bone, int32_t map);
    float GetDuration(const char* animation) const;
    int32_t GetFrames(const char* animation) const;
    float* GetAnimationEventFrames(const char* animation, const char* event, int32_t* count) const;
    void EventCallback(int32_t track, int32_t kind, const spEvent* event);

    // ---- bounds and collisions (skeleton_bounds.cpp) ----
    static void RotateSkeletonBounds(spSkeletonBounds* bounds, float angle, float cx, float cy);
    void RefreshBounds();
    bool ComputeBoundingBox(tagZZRECT* box, float frame, float x, float y, float xscale, float yscale, float angle);
    bool GetBoundingBox(float* minX, float* minY, float* maxX, float* maxY);
    int32_t GetNumBoundingBoxAttachments();
    bool GetBoundingBoxAttachment(int32_t index, std::string* name, int32_t* count, float* points);
    bool PointCollision(float frame, float x, float y, float xscale, float yscale, float angle, float px, float py);
    bool LineCollision(float frame, float x, float y, float xscale, float yscale, float angle, float x1, float y1,
                       float x2, float y2);
    bool RectangleCollision(float frame, float x, float y, float xscale, float yscale, float angle, float left,
                            float top, float right, float bottom);
    bool EllipseCollision(float frame, float x, float y, float xscale, float yscale, float angle,
                          const tagZZRECT& bounds);
    bool SpriteCollision(float frame, float x, float y, float xscale, float yscale, float angle, CSprite* sprite,
                         const tagZZRECT& box, int32_t spriteFrame, float sx, float sy, float sxscale, float syscale,
                         float sangle);
    bool SkeletonCollision(float frame, float x, float y, float xscale, float yscale, float angle,
                           CSkeletonInstance* other, float oframe, float ox, float oy, float oxscale, float oyscale,
                           float oangle);

    float m_lastFrame = 0;
    int32_t m_lastDirection = 0;
    float m_eventsFrame = -1;
    bool m_drawCollision = false;
    bool m_dirty = true;
    float m_lastAngle = 0;
    std::vector<spRegionAttachment*> m_customAttachments;
    std::vector<spAtlas*> m_customAtlases;
    spSkeleton* m_skeleton = nullptr;
    spSkeletonBounds* m_bounds = nullptr;
    spSkeletonBounds* m_rotatedBounds = nullptr;
    spAnimation* m_animation = nullptr;
    spAnimationState* m_state = nullptr;
    spAnimationStateData* m_stateData = nullptr;
    spSkeletonData* m_data = nullptr;
    CSkeletonSkin* m_skin = nullptr;
    const CSkeletonSprite* m_sprite = nullptr;

private:
    void ReleaseSkin();
    float Fps(CSprite* sprite) const;
};

// Draws a skeleton sprite (the sprite draws hand theirs here): the pose of
// CSkeletonSprite::ms_drawInstance when it has one, else a stand-alone pose.
void Skeleton_DrawSprite(CSprite* sprite, float frame, float x, float y, float xscale, float yscale, float angle,
                         uint32_t colour, float alpha);

// The game frame rate (the game timer's), at least 1 when unknown.
float Skeleton_GameFPS();
