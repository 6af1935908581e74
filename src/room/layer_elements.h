// Layer elements: the typed items a layer draws, the intrusive lists that chain
// layers, elements and tile blocks, and the pools they are taken from.
#pragma once

#include "core/memory_manager.h"

#include <cstdint>
#include <new>
#include <type_traits>

class CLayer;
class CInstance;

// Source name that tags every pooled layer item in the memory manager.
inline constexpr const char* kLayerPoolSource = "RI_Zarizu/Files/Room/Room_Layers";

// A copy of the text in memory tagged with that source (null for null).
char* CopyLayerText(const char* text);

// ---- intrusive lists ----

// How a list treats its items when the list itself is destroyed.
enum eLayerListDelete : int32_t {
    eLayerListDelete_Keep = 0,
    eLayerListDelete_Delete = 1,
    eLayerListDelete_Free = 2,
    eLayerListDelete_DestroyFree = 3,
};

// Operations on any list head with m_pFirst, m_pLast and m_Count over items that
// carry their own m_pNext / m_pPrev links (the room's layer list is such a head).

// Links the item after `after` (at the front when after is null).
template <typename H, typename T>
void ListInsertAfter(H& head, T* after, T* item) {
    item->m_pPrev = after;
    item->m_pNext = after != nullptr ? after->m_pNext : head.m_pFirst;
    if (item->m_pNext != nullptr)
        item->m_pNext->m_pPrev = item;
    else
        head.m_pLast = item;
    if (after != nullptr)
        after->m_pNext = item;
    else
        head.m_pFirst = item;
    ++head.m_Count;
}
// Links the item before `before` (at the end when before is null).
template <typename H, typename T>
void ListInsertBefore(H& head, T* before, T* item) {
    ListInsertAfter(head, before != nullptr ? before->m_pPrev : head.m_pLast, item);
}
// Unlinks an item of the list.
template <typename H, typename T>
void ListUnlink(H& head, T* item) {
    if (item->m_pPrev != nullptr)
        item->m_pPrev->m_pNext = item->m_pNext;
    else
        head.m_pFirst = item->m_pNext;
    if (item->m_pNext != nullptr)
        item->m_pNext->m_pPrev = item->m_pPrev;
    else
        head.m_pLast = item->m_pPrev;
    item->m_pNext = nullptr;
    item->m_pPrev = nullptr;
    --head.m_Count;
}

// A list head with a delete mode.
template <typename T>
struct CIntrusiveList {
    T* m_pFirst = nullptr;
    T* m_pLast = nullptr;
    int32_t m_Count = 0;
    int32_t m_DeleteMode = eLayerListDelete_Keep;

    void Append(T* item) { ListInsertAfter(*this, m_pLast, item); }
    void Prepend(T* item) { ListInsertAfter(*this, static_cast<T*>(nullptr), item); }
    void InsertAfter(T* after, T* item) { ListInsertAfter(*this, after, item); }
    void InsertBefore(T* before, T* item) { ListInsertBefore(*this, before, item); }
    void Unlink(T* item) { ListUnlink(*this, item); }
    // Forgets the items without touching them.
    void Forget() {
        m_pFirst = m_pLast = nullptr;
        m_Count = 0;
    }
    // Empties the list by its delete mode.
    void DestroyItems() {
        T* item = m_pFirst;
        while (item != nullptr) {
            T* next = item->m_pNext;
            switch (m_DeleteMode) {
                case eLayerListDelete_Delete: delete item; break;
                case eLayerListDelete_Free: MemoryManager::Free(item); break;
                case eLayerListDelete_DestroyFree:
                    item->~T();
                    MemoryManager::Free(item);
                    break;
                default: break;
            }
            item = next;
        }
        Forget();
    }
};

// ---- pools ----

// Free items of one record type, and how many to allocate when it runs dry.
template <typename T>
struct CLayerPool {
    // The free list chains items through their own links (the element head's for elements).
    using Link = std::remove_pointer_t<decltype(T::m_pNext)>;
    CIntrusiveList<Link> m_Free;
    int32_t m_GrowCount = 0;
    int64_t m_Allocated = 0;  // items allocated so far (free or in use)

    // Allocates the initial items; the grow count starts at the same number.
    void Create(int32_t initial) {
        m_Free.m_DeleteMode = eLayerListDelete_DestroyFree;
        m_GrowCount = initial;
        Grow(initial);
    }
    // A free item at its defaults; allocates the grow count first when empty and
    // then doubles it.
    T* Take() {
        if (m_Free.m_pFirst == nullptr) {
            Grow(m_GrowCount);
            m_GrowCount = m_GrowCount > 0x3FFFFFFF ? m_GrowCount : m_GrowCount * 2;
        }
        Link* item = m_Free.m_pFirst;
        m_Free.Unlink(item);
        return static_cast<T*>(item);
    }
    // Resets the item (freeing what it owns) and puts it first on the free list.
    void Return(T* item) {
        item->Reset();
        m_Free.Prepend(item);
    }
    // Releases the free items' memory.
    void Destroy() { m_Free.DestroyItems(); }

private:
    void Grow(int32_t n) {
        for (int32_t i = 0; i < n; ++i) {
            void* block = MemoryManager::Alloc(sizeof(T), kLayerPoolSource, __LINE__, true);
            T* item = new (block) T();
            m_Free.Append(item);
            ++m_Allocated;
        }
    }
};

// ---- elements ----

enum eLayerElementType : int32_t {
    eLayerElementType_Undefined = 0,
    eLayerElementType_Background = 1,
    eLayerElementType_Instance = 2,
    eLayerElementType_OldTilemap = 3,
    eLayerElementType_Sprite = 4,
    eLayerElementType_Tilemap = 5,
    eLayerElementType_ParticleSystem = 6,
    eLayerElementType_Tile = 7,
    eLayerElementType_Sequence = 8,
    eLayerElementType_Text = 9,
};
// Bit of the type word that marks an element queued for deletion.
constexpr int32_t kLayerElementDeleteMark = 0x10000;

// The common head of every element.
class CLayerElementBase {
public:
    virtual ~CLayerElementBase() = default;
    // The kind without the deletion mark.
    int32_t Kind() const { return m_type & ~kLayerElementDeleteMark; }
    // Frees what the element owns and puts every field back to its default.
    virtual void Reset() = 0;

    int32_t m_type = eLayerElementType_Undefined;
    int32_t m_id = -1;
    bool m_bVisible = true;
    bool m_bRuntimeDataInitialised = false;
    int32_t m_order = 0;
    const char* m_pName = nullptr;
    CLayer* m_pLayer = nullptr;
    void* m_pUIOwner = nullptr;
    float* m_pClipRect = nullptr;  // left, top, right, bottom; owned
    CLayerElementBase* m_pNext = nullptr;
    CLayerElementBase* m_pPrev = nullptr;

protected:
    void ResetBase(int32_t type);
};

// The background of a background layer.
struct CBackGM {
    bool visible = false;
    bool flag2 = false;
    int32_t index = -1;
    bool htiled = false;
    bool vtiled = false;
    float xscale = 1.0f;
    float yscale = 1.0f;
    bool stretch = false;
    uint32_t blend = 0xFFFFFF;
    float alpha = 1.0f;
    float imageIndex = 0.0f;
    float imageSpeed = 0.0f;
    int32_t speedType = 0;
};

class CLayerBackgroundElement : public CLayerElementBase {
public:
    CLayerBackgroundElement() { Reset(); }
    void Reset() override;
    CBackGM* m_pBackground = nullptr;  // owned
};

class CLayerInstanceElement : public CLayerElementBase {
public:
    CLayerInstanceElement() { Reset(); }
    void Reset() override;
    int32_t m_instanceID = -1;
    CInstance* m_pInstance = nullptr;
};

// A tile of a legacy tile group as the data stores it (48 bytes).
struct CLegacyTile {
    int32_t x, y, index, left, top, width, height, depth, id;
    float xscale, yscale;
    uint32_t colour;
};
static_assert(sizeof(CLegacyTile) == 48, "legacy tile records are 48 bytes");

// A legacy tile group's array: count, a table of record pointers, then the records.
struct CLegacyTileArray {
    int32_t count;
    CLegacyTile** tiles;
};

// A run-time legacy tile.
struct CRuntimeTile {
    float x = 0, y = 0;
    int32_t index = 0, left = 0, top = 0, width = 0, height = 0;
    float depth = 0;
    int32_t id = 0;
    float xscale = 0, yscale = 0;
    uint32_t blend = 0;
    float alpha = 0;
    bool visible = false;
};

// A block of 32 run-time tiles.
struct CTileBlock {
    static constexpr int32_t kTiles = 32;
    CTileBlock() = default;
    void Reset() { *this = CTileBlock(); }
    CRuntimeTile tiles[kTiles];
    int32_t count = 0;
    CTileBlock* m_pNext = nullptr;
    CTileBlock* m_pPrev = nullptr;
};

class CLayerOldTilemapElement : public CLayerElementBase {
public:
    CLayerOldTilemapElement() { Reset(); }
    void Reset() override;
    CLegacyTileArray* m_pTiles = nullptr;  // owned
    int32_t m_numTiles = 0;
    CIntrusiveList<CTileBlock> m_Blocks;
};

// The data part of an element: what a copy of the element takes over as a whole
// (resetting an element puts it back to these defaults). Owned memory and
// run-time state stay in the element itself.
struct CSpriteElementData {
    int32_t m_spriteIndex = -1;
    float m_imageIndex = 0.0f;
    float m_imageSpeed = 1.0f;
    int32_t m_speedType = 0;
    float m_imageScaleX = 1.0f, m_imageScaleY = 1.0f;
    float m_imageAngle = 0.0f;
    uint32_t m_imageBlend = 0xFFFFFFFF;
    float m_imageAlpha = 1.0f;
    float m_x = 0.0f, m_y = 0.0f;
};

class CLayerSpriteElement : public CLayerElementBase, public CSpriteElementData {
public:
    CLayerSpriteElement() { Reset(); }
    void Reset() override;
    float m_sequencePos = 0.0f;
    float m_sequenceDir = 1.0f;
    bool m_htiled = false, m_vtiled = false;
    float m_tileArea[4] = {0, 0, 0, 0};
};

class CLayerTilemapElement : public CLayerElementBase {
public:
    CLayerTilemapElement() { Reset(); }
    void Reset() override;
    int32_t m_backgroundIndex = -1;  // the tileset
    int32_t m_collisionMaskSprite = -1;
    float m_x = 0.0f, m_y = 0.0f;
    int32_t m_mapWidth = 0, m_mapHeight = 0;
    float m_animationFrame = 0.0f;
    uint32_t* m_pTiles = nullptr;  // owned unless in the game data image
    uint32_t m_tiledataMask = 0x7FFFFFFF;
};

struct CParticleElementData {
    int32_t m_systemID = -1;
    int32_t m_ps = -1;
    float m_xscale = 1.0f, m_yscale = 1.0f;
    float m_angle = 0.0f;
    uint32_t m_blend = 0x00FFFFFF;
    float m_alpha = 1.0f;
    float m_x = 0.0f, m_y = 0.0f;
};

class CLayerParticleElement : public CLayerElementBase, public CParticleElementData {
public:
    CLayerParticleElement() { Reset(); }
    void Reset() override;
};

struct CTileElementData {
    bool m_tileVisible = false;
    int32_t m_index = -1;
    float m_x = 0.0f, m_y = 0.0f;
    int32_t m_w = 0, m_h = 0;
    float m_xscale = 1.0f, m_yscale = 1.0f;
    float m_angle = 0.0f;
    uint32_t m_blend = 0xFFFFFFFF;
    float m_alpha = 1.0f;
    int32_t m_xo = 0, m_yo = 0;
};

class CLayerTileElement : public CLayerElementBase, public CTileElementData {
public:
    CLayerTileElement() { Reset(); }
    void Reset() override;
};

struct CSequenceElementData {
    int32_t m_sequenceIndex = -1;
    int32_t m_instanceIndex = -1;
    float m_playbackSpeed = 1.0f;
    int32_t m_playbackSpeedType = 0;
    float m_imageScaleX = 1.0f, m_imageScaleY = 1.0f;
    float m_imageAngle = 0.0f;
    uint32_t m_imageBlend = 0xFFFFFFFF;
    float m_imageAlpha = 1.0f;
    float m_x = 0.0f, m_y = 0.0f;
    float m_headPosition = 0.0f;
};

class CLayerSequenceElement : public CLayerElementBase, public CSequenceElementData {
public:
    CLayerSequenceElement() { Reset(); }
    void Reset() override;
    uint64_t m_dirtyFlags = 0;
};

struct CTextElementData {
    float m_x = 0.0f, m_y = 0.0f;
    int32_t m_fontIndex = -1;
    float m_xscale = 1.0f, m_yscale = 1.0f;
    float m_angle = 0.0f;
    uint32_t m_blend = 0x00FFFFFF;
    float m_alpha = 1.0f;
    float m_xorigin = 0.0f, m_yorigin = 0.0f;
    int32_t m_origin = 0;
    uint8_t m_halign = 0, m_valign = 0;
    uint8_t m_alignExtra[2] = {0, 0};  // the alignment word's two upper bytes
    float m_charSpacing = 0.0f, m_lineSpacing = 0.0f, m_paragraphSpacing = 0.0f;
    float m_frameW = -1.0f, m_frameH = -1.0f;
    bool m_wrap = false;
    int32_t m_wrapMode = 0;
};

class CLayerTextElement : public CLayerElementBase, public CTextElementData {
public:
    CLayerTextElement() { Reset(); }
    void Reset() override;
    const char* m_pText = nullptr;  // owned unless in the game data image
};
