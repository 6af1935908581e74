// Sprites: the sprite asset CSprite (frames on texture pages or bitmaps of its
// own, origin, bounding box, collision masks, playback speed), the sprite table
// indexed by sprite number, the reader of the game data's sprite chunk, and the
// drawing of sprite frames into the vertex batch.
#pragma once

#include "sprite/nineslice.h"
#include "texture/bitmaps.h"
#include "texture/texture_table.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class CDS_List;
class CInstance;
class CSequence;
class CSkeletonSprite;
class IBitmap;
class IBitmapLoader;
struct SSpriteLoadRequest;
class VertexBuffer;
struct SWF_Bitmap;
struct SWF_TimelineObject;
struct Vector_GradientFillStyleData;
struct Vector_Shape;

// Sprite kinds.
enum eSpriteKind : int32_t {
    eSpriteKind_Bitmap = 0,
    eSpriteKind_SWF = 1,
    eSpriteKind_Skeleton = 2,
    eSpriteKind_Vector = 3,
};

// Bounding-box modes.
enum eBBoxMode : int32_t { eBBoxMode_Automatic = 0, eBBoxMode_FullImage = 1, eBBoxMode_Manual = 2 };

// Collision kinds of a sprite.
enum eCollisionKind : int32_t {
    eCollision_Rectangle = 0,
    eCollision_Precise = 1,
    eCollision_RotatedRectangle = 2,
    eCollision_Skeleton = 3,
};

// Shape kinds of mask computation.
enum eMaskShape : int32_t {
    eMaskShape_Precise = 0,
    eMaskShape_Rectangle = 1,
    eMaskShape_Ellipse = 2,
    eMaskShape_Diamond = 3,
    eMaskShape_Skeleton = 4,
};

// A mask built at run time: size in bytes and the bytes (owned).
struct CMask {
    int32_t m_size = 0;
    uint8_t* m_mask = nullptr;
};

// What the instance draws read of an instance: its image, position and the
// frames the animation wrapped since the last skeleton draw (written back as 0).
struct SpriteInstanceImage {
    float imageIndex = 0;
    float x = 0, y = 0;
    float xscale = 1, yscale = 1;
    float angle = 0;
    uint32_t blend = 0xFFFFFF;
    float alpha = 1;
    float* frameWrapOffset = nullptr;
};

// A frame of a bitmap sprite resolved for the quick simple draw: what its page
// entry and texture record give, so that the draw reads neither. Good while
// `serial` equals g_PageDrawSerial; a record never made holds 0, which the
// serial never is. One record fills one cache line, so a draw reads one line.
struct alignas(64) SpriteQuickFrame {
    float offset[4] = {};  // xOffset yOffset xOffset yOffset
    float crop[4] = {};    // 0 0 cropWidth cropHeight
    float uv[4] = {};      // u0 v0 u1 v1 on the page
    void* texture = nullptr;
    uint64_t serial = 0;
};
static_assert(sizeof(SpriteQuickFrame) == 64);

class CSprite {
public:
    CSprite();
    virtual ~CSprite();
    CSprite(const CSprite&) = delete;
    CSprite& operator=(const CSprite&) = delete;

    // ---- the asset ----
    void Clear();
    // Fills the sprite from one record of the sprite chunk; false (with the load
    // failure recorded) when the record does not fit in the game data.
    bool LoadFromChunk(const uint8_t* record, uint8_t* base);
    void Assign(CSprite* source);
    void InitTexture(bool compressed, bool mipmapped);
    void InitLocalTPE();
    // The texture handle of a frame: a page-entry address or a texture id; -1 for none.
    int64_t GetTexture(int32_t frame) const;
    void FreeTexture();
    IBitmap* GetBitmap32(int32_t frame) const;

    // ---- masks and boxes ----
    void CreateMask();
    void ComputeMask(bool separate, int32_t mode, const tagZZRECT* rect, int32_t kind, uint32_t tolerance);
    void TMaskCreate(const uint8_t* accumulated, uint8_t* target, const CBitmap32* bitmap, int32_t kind,
                     uint32_t tolerance) const;
    void ComputeBoundingBox();
    void SetBoundingBoxMode(int32_t mode);
    void SetBoundingBox(const tagZZRECT* rect);
    void ComputeCullRadius();
    bool GenerateBitmapData();
    CBitmap32* GenerateBitmapDataForFrame(int32_t frame) const;
    void GetBoundingBoxImg(tagZZRECT* rect, int32_t frame) const;
    // The mask bytes of a frame, or null when the whole box is solid.
    const uint8_t* GetMaskData(int32_t frame) const;
    // Bytes per mask row and rows per mask, from the box.
    uint32_t MaskRowBytes() const;
    uint32_t MaskRows() const;

    // ---- per-pixel collision (precise_collision.cpp, tile_mask_collision.cpp) ----
    // Whether the mask bit at (x, y) of frame space is set; no mask is solid.
    bool ColMaskSet(float x, float y, const uint8_t* mask, float xscale, float yscale, bool useFloor) const;
    bool PreciseCollision(int32_t frame1, const tagZZRECT& box1, float x1, float y1, float xscale1, float yscale1,
                          float angle1, const CSprite* sprite2, int32_t frame2, const tagZZRECT& box2, float x2,
                          float y2, float xscale2, float yscale2, float angle2) const;
    bool OrigPreciseCollision(int32_t frame1, const tagZZRECT& box1, float x1, float y1, float xscale1,
                              float yscale1, float angle1, const CSprite* sprite2, int32_t frame2,
                              const tagZZRECT& box2, float x2, float y2, float xscale2, float yscale2,
                              float angle2) const;
    bool PreciseCollisionPoint(int32_t frame, const tagZZRECT& box, int32_t x, int32_t y, float xscale, float yscale,
                               float angle, float px, float py) const;
    bool OrigPreciseCollisionPoint(int32_t frame, const tagZZRECT& box, int32_t x, int32_t y, float xscale,
                                   float yscale, float angle, int32_t px, int32_t py) const;
    bool PreciseCollisionRectangle(int32_t frame, const tagZZRECT& box, float x, float y, float xscale, float yscale,
                                   float angle, const tagZZRECT& rect) const;
    bool OrigPreciseCollisionRectangle(int32_t frame, const tagZZRECT& box, int32_t x, int32_t y, float xscale,
                                       float yscale, float angle, const tagZZRECT& rect) const;
    bool PreciseCollisionEllipse(int32_t frame, const tagZZRECT& box, int32_t x, int32_t y, float xscale,
                                 float yscale, float angle, const tagZZRECT& bounds) const;
    bool PreciseCollisionLine(int32_t frame, const tagZZRECT& box, float x, float y, float xscale, float yscale,
                              float angle, float x1, float y1, float x2, float y2) const;
    bool OrigPreciseCollisionLine(int32_t frame, const tagZZRECT& box, int32_t x, int32_t y, float xscale,
                                  float yscale, float angle, int32_t x1, int32_t y1, int32_t x2, int32_t y2) const;
    tagZZRECT GetScaledBoundingBox(float xscale, float yscale) const;
    // Tile cells: corners in room space and texel corners in the tile mask, both
    // top-left, top-right, bottom-right, bottom-left.
    bool PreciseCollisionTilemap(int32_t frame, const tagZZRECT& box, float x, float y, float xscale, float yscale,
                                 float angle, const float* colVertPos, const float* colVertTex,
                                 const uint8_t* tileMask, const CSprite* tileSprite) const;
    bool PreciseCollisionTilemapRect(const uint8_t* tileMask, const float* colVertPos, const float* colVertTex,
                                     float left, float top, float right, float bottom) const;
    bool PreciseCollisionTilemapEllipse(const uint8_t* tileMask, const float* colVertPos, const float* colVertTex,
                                        float left, float top, float right, float bottom) const;
    bool PreciseCollisionTilemapLine(const uint8_t* tileMask, const float* colVertPos, const float* colVertTex,
                                     float ax, float ay, float bx, float by) const;
    bool CollisionTilemapEllipse(const float* colVertPos, float left, float top, float right, float bottom) const;
    bool CollisionTilemapLine(const float* colVertPos, float ax, float ay, float bx, float by) const;

    // ---- skeleton sprites (skeleton_sprite.cpp) ----
    // Fills the list with the slots of the instance's posed skeleton under the
    // room point, topmost first; false unless this is a skeleton sprite and an
    // instance and list are given.
    bool GetSkeletonSlotsAtPoint(CInstance* inst, float x, float y, CDS_List* list);

    // ---- SWF-timeline and vector sprites (swf_sprite.cpp, vector_draw.cpp) ----
    // Blocks are read only within their size; a damaged block builds nothing.
    bool BuildSWFData(const uint8_t* block, size_t size, int32_t xorigin, int32_t yorigin);
    bool BuildVectorData(const uint8_t* block, size_t size, int32_t xorigin, int32_t yorigin, int32_t version);
    bool LoadFromZZSFile(const char* name, int32_t xorigin, int32_t yorigin);
    void SetupBitmapTexture(SWF_Bitmap* bitmap, int32_t kind, int32_t width, int32_t height, int32_t size1,
                            int32_t size2, const uint8_t* data1, const uint8_t* data2, const uint8_t* data3,
                            const uint8_t* tables, int32_t tablesLength, int32_t size3);
    static void SetupGradientTexture(Vector_GradientFillStyleData* gradient);
    static uint32_t SampleGradient(const Vector_GradientFillStyleData* gradient, int32_t ratio);
    void SetupSWFCollisionMasks(const uint8_t* const* data, const int32_t* sizes, int32_t count);
    static bool CalculateVectorShapeNumVerts(Vector_Shape* shape);
    void DrawSWF(int32_t frame, float xorigin, float yorigin, float x, float y, float xscale, float yscale,
                 float angle, uint32_t colour, float alpha);
    void DrawSWFObject(const SWF_TimelineObject& object, const float* root, const float* gradientBase,
                       uint32_t colour, bool antiAlias);
    void DrawVector(int32_t frame, float xorigin, float yorigin, float x, float y, float xscale, float yscale,
                    float angle, uint32_t colour, float alpha);
    int32_t DrawVectorShape(Vector_Shape* shape, const float* matrix, const float* gradientBase, uint32_t colour,
                            bool antiAlias);
    // The shape renderer; the number of triangles drawn.
    int32_t DrawVectorShape(Vector_Shape* shape, const float* matrix, float aaScale, bool antiAlias,
                            bool userShader, const float* gradientBase, uint32_t colour, const int32_t* mul,
                            const int32_t* add, void* texture, float uOffset, float vOffset);
    bool ConstructVectorShapeVB(VertexBuffer** out, int32_t count, Vector_Shape* shape, float aaScale,
                                bool antiAlias, bool userShader, const int32_t* mul, const int32_t* add,
                                float uOffset, float vOffset);
    void ClearSWFData();
    void ClearVectorData();

    // ---- drawing ----
    void Draw(float frame, float x, float y, float xscale, float yscale, float angle, uint32_t colour, float alpha);
    void Draw(SpriteInstanceImage& instance);
    void DrawSimple(float frame, float x, float y);
    void DrawSimple(SpriteInstanceImage& instance);
    void DrawPos(float frame, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                 uint32_t colour, float alpha);
    void DrawStretched(float frame, float x, float y, float width, float height, uint32_t colour, float alpha);
    void DrawPart(float frame, float left, float top, float width, float height, float x, float y, float xscale,
                  float yscale, uint32_t colour, float alpha);
    void DrawGeneral(float frame, float left, float top, float width, float height, float x, float y, float xscale,
                     float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
    void DrawTiled(float frame, float x, float y, float xscale, float yscale, bool across, bool down, float left,
                   float top, float width, float height, uint32_t colour, float alpha);
    void DrawSWFTiled(int32_t frame, float x, float y, float xscale, float yscale, bool across, bool down, float left,
                      float top, float width, float height, uint32_t colour, float alpha);
    void DrawVectorTiled(int32_t frame, float x, float y, float xscale, float yscale, bool across, bool down,
                         float left, float top, float width, float height, uint32_t colour, float alpha);
    // Whether a sphere around (x, y) of this radius in sprite units lies outside the view.
    static bool Culled(float x, float y, float radius);

    // Nine-slice settings are drawn when present and enabled.
    bool NineSliceEnabled() const { return m_pNineSlice != nullptr && m_pNineSlice->m_enabled; }
    // Attaches nine-slice settings (none removes them). The object is shared
    // with the scripts that hold it and is never deleted here: the collector
    // frees it once nothing, this sprite included, refers to it.
    void Set_NineSliceData(CNineSliceData* settings) {
        m_pNineSlice = settings;
        GR_Page_Draw_Changed();
    }
    // The frame count and the kind. The resolved frames of the quick simple
    // draw hold only for the count and kind they were made under (and without
    // nine-slice): every change of either moves the page-draw serial on.
    void SetFrameCount(int32_t count) {
        m_numb = count;
        GR_Page_Draw_Changed();
    }
    void SetKind(int32_t kind) {
        m_kind = kind;
        GR_Page_Draw_Changed();
    }

    // ---- sprites made at run time (sprite_runtime.cpp) ----
    // Each loader answers whether the sprite was filled. Keep-as-is takes 32-bit
    // images unchanged (callers pass it as the opposite of remove-background).
    bool LoadFromFile(const char* name, int32_t frames, bool precise, bool removeBack, bool smooth, bool flag4,
                      int32_t xorigin, int32_t yorigin, bool keepAsIs);
    bool LoadFromBuffer(const uint8_t* bytes, size_t size, int32_t frames, bool precise, bool removeBack, bool smooth,
                        int32_t xorigin, int32_t yorigin, bool keepAsIs);
    bool LoadFromData(const void* pixels, int32_t width, int32_t height, int32_t frames, bool precise,
                      bool removeBack, bool smooth, int32_t xorigin, int32_t yorigin, bool keepAsIs);
    void LoadStrip(IBitmapLoader* loader, bool removeBack, bool smooth, int32_t frames, bool keepAsIs);
    void LoadFromAnimation(IBitmapLoader* loader, bool removeBack, bool smooth);
    bool LoadFromDDSData(const uint8_t* bytes, size_t size, int32_t frames, bool precise, int32_t xorigin,
                         int32_t yorigin);
    bool LoadFromASTCData(const uint8_t* bytes, size_t size, int32_t frames, bool precise, int32_t xorigin,
                          int32_t yorigin);
    void CreateFromBitmap(IBitmap* image, int32_t collisionKind, bool removeBack, bool smooth, bool preload,
                          int32_t xorigin, int32_t yorigin, bool keepAsIs);
    void AddFromBitmap(IBitmap* image, bool removeBack, bool smooth, bool keepAsIs);
    void AddFromSprite(CSprite* source);
    void SetAlphaFromSprite(CSprite* source);
    // Sets the sprite up from a decoded strip (the last step of an asynchronous
    // load): one texture made from the file bytes (copied), the given entries as
    // the sprite's own frame table on it, the box given; with prefetch pixels the
    // texture is filled from them now.
    // Queues an asynchronous load of the file for this sprite's slot; false when
    // there is no load manager.
    bool LoadFromFileAsync(const char* name, int32_t frames, int32_t xorigin, int32_t yorigin, bool prefetch,
                           bool fromBundle);
    // The set-up from a decoded request (the manager's hook); true on success.
    bool SetupFromRequest(SSpriteLoadRequest* request);
    bool SetupFromDecodedStrip(const uint8_t* fileBytes, size_t size, int32_t width, int32_t height, int32_t frames,
                               const std::vector<ZZTPageEntry>& entries, const tagZZRECT& box, int32_t xorigin,
                               int32_t yorigin, const uint8_t* prefetchPixels);
    // Whether the frame table is the game data's (shared, not this sprite's own).
    bool FramesFromGameData() const { return m_ppTPE != nullptr && !m_TPEOwned; }
    // Drops a frame table shared with the game data (owned tables stay).
    void DropSharedFrameTable();

    // While true no draw is culled. The renderer owns its changes, made through
    // GR_Set_IgnoreSpriteCull, so the reference only reads it.
    static const bool& ms_ignoreCull;

    // ---- fields ----
    int32_t m_numMasks = 0;
    CMask* m_masks = nullptr;
    int32_t m_numBitmaps = 0;
    CBitmap32** m_ppBitmaps = nullptr;
    int32_t m_numTextures = 0;
    int32_t* m_pTextures = nullptr;
    ZZTPageEntry** m_ppTPE = nullptr;
    CSkeletonSprite* m_pSkeletonSprite = nullptr;
    const uint8_t* m_pMaskBase = nullptr;
    const char* m_pName = nullptr;
    void* m_pSWFObjects = nullptr;
    void* m_pSWFTimeline = nullptr;
    void** m_ppVectorShapes = nullptr;
    int32_t m_numVectorShapes = 0;
    int32_t* m_pFrameToShape = nullptr;
    CSequence* m_pSequence = nullptr;
    CNineSliceData* m_pNineSlice = nullptr;
    void* m_pGCProxy = nullptr;
    int32_t m_numSWFObjects = 0;
    int32_t m_bboxMode = eBBoxMode_Automatic;
    tagZZRECT m_bbox{0, 0, 0, 0};
    int32_t m_numb = 0;
    int32_t m_width = 1, m_height = 1;
    // The origin, the cull radius and the texture format stay side by side:
    // the quick simple draw reads them as one block (kSpriteOriginRadiusOffset).
    int32_t m_xOrigin = 0, m_yOrigin = 0;
    int32_t m_cullRadius = 0;
    int32_t m_textureFormat = 0;
    int32_t m_numOwnedTPE = 0;
    int32_t m_index = 0;
    int32_t m_numMaskBase = 0;
    float m_playbackSpeed = 30.0f;
    int32_t m_playbackSpeedType = 0;
    int32_t m_kind = eSpriteKind_Bitmap;
    bool m_fromGameData = false;
    int32_t m_collisionKind = eCollision_Precise;
    bool m_masksOwned = false;
    bool m_transparent = true;
    bool m_smooth = false;
    bool m_preload = true;
    bool m_sepMasks = true;
    bool m_TPEOwned = false;
    // Entries in the frame table (frames of a skeleton sprite's atlas: fewer than
    // its frame count); the frame table is read only below this count.
    int32_t m_numTPE = 0;
    // Set once drawing has said that this sprite's kind is not built yet.
    bool m_unbuiltReported = false;
    // The quick simple draw's resolved frames (Sprite_PrepareQuickFrame), one a
    // frame-table entry; owned, never copied.
    SpriteQuickFrame* m_quickFrames = nullptr;
    int32_t m_numQuickFrames = 0;
    // The bits of the largest float no larger than m_numQuickFrames (those of
    // +0 while there are none): the frames whose bits are below it are the
    // frames of at least +0 whose whole part has a record.
    uint32_t m_quickFrameLimit = 0;

private:
    void FreeOwnedMasks();
    void FreeOwnedTPE();
    void FreeBitmaps();
    void ResizeBitmaps(int32_t count);
    // The frame-table entry of a wrapped index, or null.
    ZZTPageEntry* Entry(int32_t index) const;
    int32_t TextureId(int32_t index) const;
    bool ReadFrameTable(const uint8_t*& at, const uint8_t* end, uint8_t* base, const char* what);
};

// Where the block of m_xOrigin, m_yOrigin, m_cullRadius and m_textureFormat
// starts in a sprite.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
inline constexpr size_t kSpriteOriginRadiusOffset = offsetof(CSprite, m_xOrigin);
static_assert(offsetof(CSprite, m_yOrigin) == kSpriteOriginRadiusOffset + 4 &&
              offsetof(CSprite, m_cullRadius) == kSpriteOriginRadiusOffset + 8 &&
              offsetof(CSprite, m_textureFormat) == kSpriteOriginRadiusOffset + 12);
#pragma GCC diagnostic pop

// A float modulo that wraps negative values into 0 .. b.
float fwrap(float a, float b);
// A frame index wrapped into 0 .. count - 1 (floor, then remainder moved up).
int32_t WrapFrame(float frame, int32_t count);

// ---- the sprite table ----
extern int32_t g_NumberOfSprites;
extern CSprite** g_SpriteItems;
extern char** g_SpriteNames;

// Start of a load: deletes the sprites of the previous run and empties the table.
void Sprite_Init();
// The sprite chunk; false (with the load failure recorded) for a damaged chunk.
bool Sprite_Load(uint8_t* payload, uint32_t size, uint8_t* base);
// Once the graphics device runs: prepares every sprite's textures.
void Sprite_InitTextures();
inline bool Sprite_Exists(int index) {
    return index >= 0 && index < g_NumberOfSprites && g_SpriteItems != nullptr && g_SpriteItems[index] != nullptr;
}
inline CSprite* Sprite_Data(int index) { return Sprite_Exists(index) ? g_SpriteItems[index] : nullptr; }
const char* Sprite_Name(int index);
int Sprite_Find(const char* name);
void Sprite_List(std::vector<int32_t>& out);
int CountSprites();
// Puts a sprite with its name into a slot, growing the table to hold it; the
// table takes the sprite and a copy of the name.
void Sprite_Put(int index, CSprite* sprite, const char* name);
void FINALIZE_Sprite_Class();
// Shutdown: deletes every sprite and its name.
void FINALIZE_Sprite_Main();

// The playback speed of a sprite and its kind (0 frames per second, 1 frames
// per game frame); 1 frame per game frame for a sprite that does not exist.
void Sprite_PlaybackSpeed(int32_t sprite, float* speed, int32_t* type);
// Whether the sprite is driven by a sequence.
bool Sprite_HasSequence(int32_t sprite);
