/*
 * Creates, orders, finds, moves and removes layers and the elements on them, and carries UI layers
 * from one room to the next. A layer is linked into its room's ordered list and entered in the
 * room's id map; an element is linked into its layer's list and entered in the room's element map,
 * and an instance element also in a map by instance id. Code that changes a list has to keep the
 * maps and the last-lookup pointer in step. Objects come from pools, get their id before they are
 * linked, and are unlinked before they go back. Removing an element can destroy an instance or
 * drop an emptied dynamic layer, so pointers held across a removal may be stale.
 */
#include "room/layers.h"

#include "room/cameras.h"

#include "core/gc.h"
#include "core/memory_manager.h"
#include "core/object.h"
#include "core/ref_names.h"
#include "core/support.h"
#include "core/value_convert.h"
#include "instance/instance.h"
#include "instance/instance_lifecycle.h"
#include "room/room.h"
#include "room/room_table.h"
#include "room/run_room.h"
#include "core/game_data.h"
#include "vm/error.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <strings.h>

// Every bit but the top one passes. This global mask is combined with each tilemap's own mask when
// a tile value is tested.
uint32_t CLayerManager::m_TiledataMask = 0x7FFFFFFF;
// This is the next element id to hand out, so the first element gets 0. The layer counter below
// works the other way and holds the last id given.
int32_t CLayerManager::m_CurrentElementID = 0;
int32_t CLayerManager::m_CurrentLayerID = 0;
// New layer ids start above this value even when the counter is lower, as NewLayerID shows.
int32_t CLayerManager::m_LayerIDWatermark = 0;
// The value -1 selects the running room. Any other value is a room index that GetTargetRoomObj
// resolves.
int32_t CLayerManager::m_nTargetRoom = -1;
ZZObjectBase* CLayerManager::m_pScriptInstance = nullptr;
bool CLayerManager::m_bInitialised = false;
bool CLayerManager::m_ForceDepth = false;
float CLayerManager::m_ForcedDepth = 0.0f;

CLayerPool<CLayer> CLayerManager::m_LayerPool;
CLayerPool<CLayerBackgroundElement> CLayerManager::m_BackgroundElementPool;
CLayerPool<CLayerInstanceElement> CLayerManager::m_InstanceElementPool;
CLayerPool<CLayerOldTilemapElement> CLayerManager::m_OldTilemapElementPool;
CLayerPool<CLayerSpriteElement> CLayerManager::m_SpriteElementPool;
CLayerPool<CLayerTilemapElement> CLayerManager::m_TilemapElementPool;
CLayerPool<CLayerParticleElement> CLayerManager::m_ParticleElementPool;
CLayerPool<CLayerTileElement> CLayerManager::m_TileElementPool;
CLayerPool<CLayerSequenceElement> CLayerManager::m_SequenceElementPool;
CLayerPool<CLayerTextElement> CLayerManager::m_TextElementPool;
CLayerPool<CTileBlock> CLayerManager::m_TilePool;

// Layers in this list belong to no room: they are in no room's list or maps until RestoreUILayers
// puts them into one.
CIntrusiveList<CLayer> g_TransitioningUILayers;
// This hook is optional. While it is null, GetTargetRoomObj recognises only the current room as
// live.
CRoom* (*g_pLiveRoomForIndex)(int32_t index) = nullptr;
// The set holds plain pointers, so an element must be erased from it before it goes back to its
// pool. Queueing the same element twice leaves one entry.
std::set<CLayerElementBase*> g_LayerElementDeletedList;

// ---- owned memory ----

char* CopyLayerText(const char* text) {
    // Null stays null, so an unnamed layer stays unnamed. Any other result is a new block that the
    // caller owns and must give back to MemoryManager.
    if (text == nullptr) return nullptr;
    size_t n = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(MemoryManager::Alloc(n, kLayerPoolSource, __LINE__, false));
    std::memcpy(copy, text, n);
    return copy;
}

namespace {

// Names, cells and texts may point straight into the loaded game data, which is not theirs to
// release. Only separately allocated blocks are freed.
void FreeUnlessInWad(const void* p) {
    if (p != nullptr && !MemoryInWad(p)) MemoryManager::Free(const_cast<void*>(p));
}

void SetNumber(RValue& v, double d) { RValue_SetReal(v, d); }

void SetUndefined(RValue& v) {
    // The payload and flags are cleared along with the kind, so no old pointer stays behind in the
    // value.
    v.v64 = 0;
    v.flags = 0;
    v.kind = VALUE_UNDEFINED;
}

}  // namespace

void CLayerElementBase::ResetBase(int32_t type) {
    // The old clip rectangle is released before the pointer is cleared below, so the field must
    // hold null or an owned block when this is called.
    if (m_pClipRect != nullptr) MemoryManager::Free(m_pClipRect);
    // The whole type is overwritten, which also drops a delete mark left on the element.
    m_type = type;
    m_id = -1;
    m_bVisible = true;
    m_bRuntimeDataInitialised = false;
    m_order = 0;
    m_pName = nullptr;
    m_pLayer = nullptr;
    m_pUIOwner = nullptr;
    m_pClipRect = nullptr;
    // The links are cleared without touching the neighbours, so the element must already be off
    // its layer's list.
    m_pNext = m_pPrev = nullptr;
}

void CLayerBackgroundElement::Reset() {
    delete m_pBackground;
    m_pBackground = nullptr;
    ResetBase(eLayerElementType_Background);
}

void CLayerInstanceElement::Reset() {
    m_instanceID = -1;
    // The instance is not owned by the element: only the pointer is dropped.
    m_pInstance = nullptr;
    ResetBase(eLayerElementType_Instance);
}

void CLayerOldTilemapElement::Reset() {
    if (m_pTiles != nullptr) MemoryManager::Free(m_pTiles);
    m_pTiles = nullptr;
    m_numTiles = 0;
    // The blocks come from their own pool and go back to it one at a time. Each is unlinked first,
    // which also moves the head on to the next.
    while (m_Blocks.m_pFirst != nullptr) {
        CTileBlock* block = m_Blocks.m_pFirst;
        m_Blocks.Unlink(block);
        CLayerManager::m_TilePool.Return(block);
    }
    ResetBase(eLayerElementType_OldTilemap);
}

void CLayerSpriteElement::Reset() {
    // Only the sprite data part is assigned from a fresh object. The base fields and list links
    // are left for ResetBase, which still needs the old clip rectangle pointer to free it.
    static_cast<CSpriteElementData&>(*this) = CSpriteElementData();
    m_sequencePos = 0.0f;
    m_sequenceDir = 1.0f;
    m_htiled = m_vtiled = false;
    for (float& f : m_tileArea) f = 0.0f;
    ResetBase(eLayerElementType_Sprite);
}

void CLayerTilemapElement::Reset() {
    FreeUnlessInWad(m_pTiles);
    // The pointer is cleared at once, so a second Reset finds nothing to free.
    m_pTiles = nullptr;
    m_backgroundIndex = -1;
    m_collisionMaskSprite = -1;
    m_x = m_y = 0.0f;
    m_mapWidth = m_mapHeight = 0;
    m_animationFrame = 0.0f;
    m_tiledataMask = 0x7FFFFFFF;
    ResetBase(eLayerElementType_Tilemap);
}

void CLayerParticleElement::Reset() {
    static_cast<CParticleElementData&>(*this) = CParticleElementData();
    ResetBase(eLayerElementType_ParticleSystem);
}

void CLayerTileElement::Reset() {
    static_cast<CTileElementData&>(*this) = CTileElementData();
    ResetBase(eLayerElementType_Tile);
}

void CLayerSequenceElement::Reset() {
    static_cast<CSequenceElementData&>(*this) = CSequenceElementData();
    m_dirtyFlags = 0;
    ResetBase(eLayerElementType_Sequence);
}

void CLayerTextElement::Reset() {
    // The text has to be released while its pointer is still held, so this precedes the assignment
    // of default data.
    FreeUnlessInWad(m_pText);
    m_pText = nullptr;
    static_cast<CTextElementData&>(*this) = CTextElementData();
    ResetBase(eLayerElementType_Text);
}

// ---- effect info ----

namespace {

void FreeParamValues(CLayerEffectParam& p) {
    if (p.m_pValues == nullptr) return;
    // Text values have two levels: each string is a block of its own and the array holds only
    // pointers. Freeing the array alone would lose the strings.
    if (p.m_type == CLayerEffectParam::kText) {
        auto** texts = static_cast<char**>(p.m_pValues);
        for (int32_t i = 0; i < p.m_count; ++i) MemoryManager::Free(texts[i]);
    }
    MemoryManager::Free(p.m_pValues);
    // With the pointer cleared, a second call for the same parameter returns at the first test.
    p.m_pValues = nullptr;
}

// These sizes must agree with what the append functions store: a pointer for text and four bytes
// for a float. Three bools take 3 bytes, three floats 12.
size_t ParamItemSize(int32_t type) {
    switch (type) {
        case CLayerEffectParam::kText: return sizeof(char*);
        case CLayerEffectParam::kBool: return sizeof(bool);
        default: return 4;
    }
}

}  // namespace

// Makes a deep copy: names, value arrays and strings all get blocks of their own, so either object
// can be destroyed without affecting the other.
CLayerEffectInfo::CLayerEffectInfo(const CLayerEffectInfo& other)
    : m_pEffectName(CopyLayerText(other.m_pEffectName)),
      m_numParams(other.m_numParams),
      m_bSingleLayerOnly(other.m_bSingleLayerOnly) {
    if (m_numParams <= 0) return;
    m_pParams = static_cast<CLayerEffectParam*>(
        MemoryManager::Alloc(sizeof(CLayerEffectParam) * m_numParams, kLayerPoolSource, __LINE__, true));
    for (int32_t i = 0; i < m_numParams; ++i) {
        const CLayerEffectParam& s = other.m_pParams[i];
        CLayerEffectParam& d = m_pParams[i];
        d.m_pName = CopyLayerText(s.m_pName);
        d.m_type = s.m_type;
        d.m_count = s.m_count;
        if (s.m_count > 0 && s.m_pValues != nullptr) {
            // The item size depends on the type: two floats need 8 bytes, while two texts need two
            // pointers.
            size_t bytes = ParamItemSize(s.m_type) * static_cast<size_t>(s.m_count);
            d.m_pValues = MemoryManager::Alloc(bytes, kLayerPoolSource, __LINE__, false);
            // Copying the text pointers byte by byte would make both objects own the same strings,
            // and the two destructors would free them twice.
            if (s.m_type == CLayerEffectParam::kText) {
                for (int32_t k = 0; k < s.m_count; ++k)
                    static_cast<char**>(d.m_pValues)[k] = CopyLayerText(static_cast<char**>(s.m_pValues)[k]);
            } else {
                // The other types hold plain values without pointers, so their bytes can be copied
                // as they are.
                std::memcpy(d.m_pValues, s.m_pValues, bytes);
            }
        }
    }
}

CLayerEffectInfo::~CLayerEffectInfo() {
    MemoryManager::Free(m_pEffectName);
    for (int32_t i = 0; i < m_numParams; ++i) {
        MemoryManager::Free(m_pParams[i].m_pName);
        // The values are released before the parameter array, because the pointers to them are
        // stored in it.
        FreeParamValues(m_pParams[i]);
    }
    MemoryManager::Free(m_pParams);
}

void CLayerEffectInfo::AppendFloat(CLayerEffectParam& p, float v) {
    // The array grows by exactly one item per call. With two floats stored it becomes 12 bytes,
    // the new value goes into slot 2 and the count becomes 3.
    p.m_pValues = MemoryManager::ReAlloc(p.m_pValues, sizeof(float) * (p.m_count + 1), kLayerPoolSource, __LINE__,
                                         false);
    static_cast<float*>(p.m_pValues)[p.m_count++] = v;
}

// The type is not set here. The parameter must already be marked as text, because copying and
// freeing decide by the type whether the strings are handled one by one.
void CLayerEffectInfo::AppendText(CLayerEffectParam& p, const char* text) {
    p.m_pValues = MemoryManager::ReAlloc(p.m_pValues, sizeof(char*) * (p.m_count + 1), kLayerPoolSource, __LINE__,
                                         false);
    static_cast<char**>(p.m_pValues)[p.m_count++] = CopyLayerText(text);
}

// ---- layers ----

void CLayer::Reset() {
    // What the layer owns is released first, while the old pointers are still in place. The fields
    // are then overwritten, so a pooled layer carries nothing over into its next use.
    FreeUnlessInWad(m_pName);
    delete m_pEffectInfo;
    // A slot that is zero in both kind and payload holds nothing to release and is skipped. The
    // same holds for the other two values.
    if (m_beginScript.kind != 0 || m_beginScript.v64 != 0) FREE_RValue(&m_beginScript);
    if (m_endScript.kind != 0 || m_endScript.v64 != 0) FREE_RValue(&m_endScript);
    if (m_effect.kind != 0 || m_effect.v64 != 0) FREE_RValue(&m_effect);
    m_id = -1;
    m_depth = 0;
    m_xoffset = m_yoffset = m_hspeed = m_vspeed = 0.0f;
    m_visible = true;
    m_deleting = false;
    for (int i = 0; i < 4; ++i) {
        m_savedViewport[i] = 0;
        m_savedView[i] = 0.0f;
    }
    m_dynamic = false;
    m_type = 1;
    m_pName = nullptr;
    // The two scripts start as the number -1, while the effect starts as undefined.
    SetNumber(m_beginScript, -1);
    SetNumber(m_endScript, -1);
    m_effectEnabled = m_effectToBeEnabled = true;
    SetUndefined(m_effect);
    m_pEffectInfo = nullptr;
    m_shaderID = -1;
    // Reset does not release the elements. RemoveLayer, ChangeLayerDepth and CleanRoomLayers empty
    // the list before the layer gets here.
    m_elements.Forget();
    // As with elements, the links are only cleared, so the layer must have been unlinked
    // beforehand.
    m_pNext = m_pPrev = nullptr;
    m_pGCProxy = nullptr;
}

// ---- set-up and pools ----

void CLayerManager::Init() {
    // The pools are made once. A later Init skips them and only drops the script instance and
    // restores the global mask, so existing layers survive it.
    if (!m_bInitialised) {
        m_LayerPool.Create(32);
        m_BackgroundElementPool.Create(32);
        m_InstanceElementPool.Create(256);
        m_OldTilemapElementPool.Create(32);
        m_SpriteElementPool.Create(64);
        m_TilemapElementPool.Create(32);
        m_ParticleElementPool.Create(32);
        m_TileElementPool.Create(1024);
        m_SequenceElementPool.Create(32);
        m_TextElementPool.Create(32);
        m_TilePool.Create(32);
        m_bInitialised = true;
    }
    DestroyScriptInstance();
    m_TiledataMask = 0x7FFFFFFF;
}

void CLayerManager::Finalise() {
    // Layer and element ids, the forced depth and the script's layer instance
    // start again with the next run, as in the first.
    DestroyScriptInstance();
    // The queue points at pooled elements, so it is emptied before the pools are destroyed.
    g_LayerElementDeletedList.clear();
    m_CurrentElementID = 0;
    m_CurrentLayerID = 0;
    m_LayerIDWatermark = 0;
    m_nTargetRoom = -1;
    m_ForceDepth = false;
    m_ForcedDepth = 0.0f;
    m_TiledataMask = 0x7FFFFFFF;
    // The counters and settings above are reset even when no pool was ever created; only the pools
    // depend on the flag.
    if (!m_bInitialised) return;
    m_LayerPool.Destroy();
    m_BackgroundElementPool.Destroy();
    m_InstanceElementPool.Destroy();
    m_OldTilemapElementPool.Destroy();
    m_SpriteElementPool.Destroy();
    m_TilemapElementPool.Destroy();
    m_ParticleElementPool.Destroy();
    m_TileElementPool.Destroy();
    m_SequenceElementPool.Destroy();
    m_TextElementPool.Destroy();
    // Resetting an old tilemap element returns its blocks to this pool, so it must outlive that
    // element pool. Keep it last.
    m_TilePool.Destroy();
    // With the flag cleared, the next Init or the next request for a new object builds the pools
    // again.
    m_bInitialised = false;
}

void CLayerManager::DestroyScriptInstance() {
    // With the collector on, the collector owns it and frees it once unreachable.
    ReleaseScriptInstance(m_pScriptInstance);
}

// Each function made by this macro sets up the pools on first use, so elements can be requested
// before anything has called Init. That first call also carries out the other steps of Init.
#define VQ_POOL_TAKE(Name, Pool, Type)   \
    Type* CLayerManager::Name() {        \
        if (!m_bInitialised) Init();     \
        return Pool.Take();              \
    }
VQ_POOL_TAKE(GetNewLayer, m_LayerPool, CLayer)
VQ_POOL_TAKE(GetNewBackgroundElement, m_BackgroundElementPool, CLayerBackgroundElement)
VQ_POOL_TAKE(GetNewInstanceElement, m_InstanceElementPool, CLayerInstanceElement)
VQ_POOL_TAKE(GetNewOldTilemapElement, m_OldTilemapElementPool, CLayerOldTilemapElement)
VQ_POOL_TAKE(GetNewSpriteElement, m_SpriteElementPool, CLayerSpriteElement)
VQ_POOL_TAKE(GetNewTilemapElement, m_TilemapElementPool, CLayerTilemapElement)
VQ_POOL_TAKE(GetNewParticleElement, m_ParticleElementPool, CLayerParticleElement)
VQ_POOL_TAKE(GetNewTileElement, m_TileElementPool, CLayerTileElement)
VQ_POOL_TAKE(GetNewSequenceElement, m_SequenceElementPool, CLayerSequenceElement)
VQ_POOL_TAKE(GetNewTextElement, m_TextElementPool, CLayerTextElement)
#undef VQ_POOL_TAKE

void CLayerManager::FreeElement(CLayerElementBase* element) {
    if (element == nullptr) return;
    // An element must return to the pool it was taken from, and the casts rest on its kind. The
    // caller has to unlink it first, since its Reset clears the links without repairing the list.
    switch (element->Kind()) {
        case eLayerElementType_Background:
            m_BackgroundElementPool.Return(static_cast<CLayerBackgroundElement*>(element));
            break;
        case eLayerElementType_Instance:
            m_InstanceElementPool.Return(static_cast<CLayerInstanceElement*>(element));
            break;
        case eLayerElementType_OldTilemap:
            m_OldTilemapElementPool.Return(static_cast<CLayerOldTilemapElement*>(element));
            break;
        case eLayerElementType_Sprite: m_SpriteElementPool.Return(static_cast<CLayerSpriteElement*>(element)); break;
        case eLayerElementType_Tilemap:
            m_TilemapElementPool.Return(static_cast<CLayerTilemapElement*>(element));
            break;
        case eLayerElementType_ParticleSystem:
            m_ParticleElementPool.Return(static_cast<CLayerParticleElement*>(element));
            break;
        case eLayerElementType_Tile: m_TileElementPool.Return(static_cast<CLayerTileElement*>(element)); break;
        case eLayerElementType_Sequence:
            m_SequenceElementPool.Return(static_cast<CLayerSequenceElement*>(element));
            break;
        case eLayerElementType_Text: m_TextElementPool.Return(static_cast<CLayerTextElement*>(element)); break;
        // An element of unknown kind is left alone, because no pool can be chosen for it.
        default: break;
    }
}

void CLayerManager::FreeLayer(CLayer* layer) {
    // Only the pool is involved here. DiscardLayer takes the layer out of the room's list and map
    // before calling this.
    if (layer != nullptr) m_LayerPool.Return(layer);
}

int32_t CLayerManager::NewLayerID() {
    // The id is one above the larger of the two counters. With the counter at 7 and the watermark
    // at 20 the layer gets 21, and the next one 22.
    int32_t id = (m_CurrentLayerID > m_LayerIDWatermark ? m_CurrentLayerID : m_LayerIDWatermark) + 1;
    m_CurrentLayerID = id;
    return id;
}

// ---- layers ----

CLayer* CLayerManager::AddLayer(CRoom* room, int32_t depth, const char* name, int32_t kind) {
    if (room == nullptr) return nullptr;
    CLayer* layer = GetNewLayer();
    // The id, depth and type must be set before the insertion, which uses the depth and type to
    // find the place and the id as the map key.
    layer->m_id = NewLayerID();
    layer->m_depth = depth;
    layer->m_dynamic = false;
    layer->m_type = kind;
    // The layer gets its own copy of the name, which Reset later frees. The caller's text need not
    // outlive the call.
    layer->m_pName = CopyLayerText(name);
    InsertLayerIntoActiveList(room, layer);
    return layer;
}

CLayer* CLayerManager::AddDynamicLayer(CRoom* room, int32_t depth) {
    CLayer* layer = AddLayer(room, depth, nullptr, 1);
    // The flag marks a layer that exists for its contents: it may be removed when its last element
    // goes and merged with another dynamic layer when its depth changes.
    if (layer != nullptr) layer->m_dynamic = true;
    return layer;
}

void CLayerManager::InsertLayerIntoActiveList(CRoom* room, CLayer* layer) {
    if (room == nullptr || layer == nullptr) return;
    auto& list = room->m_Layers;
    // If no layer is found to stand in front of, this stays null and the layer goes to the end of
    // the list.
    CLayer* before = nullptr;
    // An ordinary layer is compared only with other type 1 layers, so it passes over the leading
    // UI layers. The test is strict, so a new layer goes behind those of equal depth: 100 added to
    // 0, 100 and 200 lands just before 200.
    if (layer->m_type == 1) {
        for (CLayer* l = list.m_pFirst; l != nullptr; l = l->m_pNext)
            if (l->m_type == 1 && l->m_depth > layer->m_depth) {
                before = l;
                break;
            }
    } else {
        // A UI layer also stops at the first ordinary layer, whatever its depth. This keeps the UI
        // layers together at the front of the list.
        for (CLayer* l = list.m_pFirst; l != nullptr; l = l->m_pNext)
            if (l->m_depth > layer->m_depth || l->m_type == 1) {
                before = l;
                break;
            }
    }
    ListInsertBefore(list, before, layer);
    // The list and the map must hold the same layers; GetLayerFromID sees only the map.
    room->m_LayerLookup.Insert(layer->m_id, layer);
}

CLayer* CLayerManager::GetLayerFromID(CRoom* room, int32_t id) {
    if (room == nullptr) return nullptr;
    CLayer** found = room->m_LayerLookup.Find(id);
    return found != nullptr ? *found : nullptr;
}

CLayer* CLayerManager::GetLayerFromName(CRoom* room, const char* name) {
    if (room == nullptr || name == nullptr) return nullptr;
    // Letter case is ignored, unnamed layers are skipped and, if several names match, the first in
    // list order wins.
    for (CLayer* l = room->m_Layers.m_pFirst; l != nullptr; l = l->m_pNext)
        if (l->m_pName != nullptr && strcasecmp(l->m_pName, name) == 0) return l;
    return nullptr;
}

CLayer* CLayerManager::GetLayerWithDepth(CRoom* room, int32_t depth, bool dynamicOnly) {
    if (room == nullptr) return nullptr;
    for (CLayer* l = room->m_Layers.m_pFirst; l != nullptr; l = l->m_pNext) {
        if (l->m_type == 1 && l->m_depth > depth) break;  // UI layers lead the list out of depth order
        // Without dynamicOnly any layer of this depth matches, whether designed in the room, made
        // on demand or a UI layer.
        if (l->m_depth == depth && (!dynamicOnly || l->m_dynamic)) return l;
    }
    return nullptr;
}

CRoom* CLayerManager::GetTargetRoomObj() {
    if (m_nTargetRoom == -1) return Run_Room;
    CRoom* live = nullptr;
    // The hook, when present, decides which live room belongs to the index. Without it only the
    // current room can be live.
    if (g_pLiveRoomForIndex != nullptr)
        live = g_pLiveRoomForIndex(m_nTargetRoom);
    else if (m_nTargetRoom == Current_Room)
        live = Run_Room;
    // A live room is used only if it is persistent. Otherwise the target is the stored room data,
    // so changes go there and not into the running copy.
    if (live != nullptr && live->m_persistent) return live;
    CRoom* data = Room_Data(m_nTargetRoom);
    // An index without room data falls back to the running room, which can itself be null.
    return data != nullptr ? data : Run_Room;
}

namespace {

// Unlinks the layer from the room's list and map, cleans it up and pools it.
void DiscardLayer(CRoom* room, CLayer* layer) {
    ListUnlink(room->m_Layers, layer);
    // The id is the map key, so it must be read before the layer is returned to the pool.
    room->m_LayerLookup.Delete(layer->m_id);
    CLayerManager::FreeLayer(layer);
}

// Takes a layer's elements out of the room's maps (they stay on the layer).
void ForgetLayerElements(CRoom* room, CLayer* layer) {
    for (CLayerElementBase* e = layer->m_elements.m_pFirst; e != nullptr; e = e->m_pNext) {
        room->m_ElementLookup.Delete(e->m_id);
        // The last-lookup pointer is a shortcut past the map. If it were left set,
        // GetElementFromID could still return an element that the room no longer knows.
        if (room->m_pLastElementLookup == e) room->m_pLastElementLookup = nullptr;
        if (e->Kind() == eLayerElementType_Instance)
            room->m_InstanceElementLookup.Delete(static_cast<CLayerInstanceElement*>(e)->m_instanceID);
    }
}

}  // namespace

void CLayerManager::RemoveLayer(CRoom* room, int32_t id, bool) {
    CLayer* layer = GetLayerFromID(room, id);
    // Removing elements can destroy instances and can lead back here when a dynamic layer runs
    // empty. The flag makes such a nested call return instead of discarding the layer twice.
    if (layer == nullptr || layer->m_deleting) return;
    layer->m_deleting = true;
    while (layer->m_elements.m_pFirst != nullptr) {
        // The first element is read afresh on each pass, since one removal may take others with it
        // and a saved next pointer could be stale.
        CLayerElementBase* e = layer->m_elements.m_pFirst;
        // The count shows whether the removal made progress. Without this check an element of
        // unknown type would keep the loop running forever.
        int32_t before = layer->m_elements.m_Count;
        // The last argument also takes the element off the deletion queue, so no pointer to it
        // stays there.
        RemoveElement(room, layer, e, true, true);
        if (layer->m_elements.m_Count == before) {  // an element that cannot be removed stays: unlink it
            layer->m_elements.Unlink(e);
        }
    }
    DiscardLayer(room, layer);
}

void CLayerManager::ChangeLayerDepth(CRoom* room, CLayer* layer, int32_t depth, bool merge) {
    if (room == nullptr || layer == nullptr || layer->m_depth == depth) return;
    auto& list = room->m_Layers;
    const int32_t kind = layer->m_type;
    // The list is sorted by depth, so only the neighbours on one side need to be walked. A smaller
    // depth means moving towards the front.
    const bool shallower = depth < layer->m_depth;
    layer->m_depth = depth;
    CLayer* target = nullptr;  // dynamic layer of the new depth to merge into
    CLayer* stop = nullptr;    // the first layer the walk did not pass
    if (shallower) {
        stop = layer->m_pPrev;
        // The walk also passes layers of equal depth and stops at another type, so UI and ordinary
        // layers do not mix. Moving 300 to 100 among 0, 100, 200 passes 200 and 100 and stops at
        // 0, giving 0, moved layer, 100, 200.
        while (stop != nullptr && stop->m_type == kind && stop->m_depth >= depth) {
            // Merging needs the caller's consent and two dynamic layers. A layer designed in the
            // room is passed by even at the same depth.
            if (merge && layer->m_dynamic && stop->m_dynamic && stop->m_depth == depth) {
                target = stop;
                break;
            }
            stop = stop->m_pPrev;
        }
    } else {
        stop = layer->m_pNext;
        // This mirrors the walk above: moving 0 to 200 among 100, 200 and 300 passes 100 and 200
        // and stops at 300, so the layer ends up between 200 and 300.
        while (stop != nullptr && stop->m_type == kind && stop->m_depth <= depth) {
            if (merge && layer->m_dynamic && stop->m_dynamic && stop->m_depth == depth) {
                target = stop;
                break;
            }
            stop = stop->m_pNext;
        }
    }
    if (target == nullptr) {
        // If the walk stopped at the direct neighbour, it passed nobody. The new depth fits the
        // old position and relinking is not needed.
        if (stop == (shallower ? layer->m_pPrev : layer->m_pNext)) return;  // already in place
        ListUnlink(list, layer);
        if (shallower)
            ListInsertAfter(list, stop, layer);  // null: the very front
        else
            ListInsertBefore(list, stop, layer);  // null: the very end
        return;
    }

    // Merge: the moving layer's elements in three runs.
    auto inDeactiveList = [](const CLayerElementBase* e) {
        if (e->Kind() != eLayerElementType_Instance) return false;
        const CInstance* inst = static_cast<const CLayerInstanceElement*>(e)->m_pInstance;
        return inst != nullptr && (inst->m_Instflags & INSTANCE_FLAG_IN_DEACTIVE_LIST) != 0;
    };
    auto activeInstance = [&](const CLayerElementBase* e) {
        // An instance element that has no instance attached counts as active, because
        // inDeactiveList is false for it.
        return e->Kind() == eLayerElementType_Instance && !inDeactiveList(e);
    };
    // Run 0 takes the active instances, run 1 the elements that are not instances, and run 2 the
    // instances in the deactivated list. Appending keeps the old order within each run.
    CIntrusiveList<CLayerElementBase> runs[3];
    while (layer->m_elements.m_pFirst != nullptr) {
        CLayerElementBase* e = layer->m_elements.m_pFirst;
        layer->m_elements.Unlink(e);
        runs[activeInstance(e) ? 0 : (inDeactiveList(e) ? 2 : 1)].Append(e);
        // The elements keep their ids and addresses, so the room's maps need no change. Only the
        // back pointers to the layer have to be updated, here and in the instance.
        e->m_pLayer = target;
        if (e->Kind() == eLayerElementType_Instance) {
            CInstance* inst = static_cast<CLayerInstanceElement*>(e)->m_pInstance;
            if (inst != nullptr) inst->m_nLayerID = target->m_id;
        }
    }
    auto& tl = target->m_elements;
    // Run 1 at the front, in order.
    CLayerElementBase* after = nullptr;
    // Inserting after null puts the first element at the very front, and each later one follows
    // its predecessor. A and B moved into C, tile, D give A, B, C, tile, D.
    while (CLayerElementBase* e = runs[0].m_pFirst) {
        runs[0].Unlink(e);
        tl.InsertAfter(after, e);
        after = e;
    }
    // Run 2 after the leading run of instance elements not in the deactivated list.
    after = nullptr;
    // This run of active instances now includes the ones just moved. In the example, with D
    // deactivated, the walk ends at C, so run 1 goes between C and the target's own tile.
    for (CLayerElementBase* e = tl.m_pFirst; e != nullptr && activeInstance(e); e = e->m_pNext) after = e;
    while (CLayerElementBase* e = runs[1].m_pFirst) {
        runs[1].Unlink(e);
        tl.InsertAfter(after, e);
        after = e;
    }
    // Run 3 before the first instance element in the deactivated list (or at the end).
    CLayerElementBase* before = nullptr;
    for (CLayerElementBase* e = tl.m_pFirst; e != nullptr; e = e->m_pNext)
        if (inDeactiveList(e)) {
            before = e;
            break;
        }
    // The insertion point stays fixed, so the run keeps its order and ends up ahead of the
    // target's own deactivated instances.
    while (CLayerElementBase* e = runs[2].m_pFirst) {
        runs[2].Unlink(e);
        tl.InsertBefore(before, e);
    }
    // The moving layer is empty by now, so it can be discarded without touching the elements it
    // held.
    DiscardLayer(room, layer);
}

// ---- layer scripts ----

namespace {

// A script index (number, int32, int64 or bool), a callable method or a script reference.
bool ValidScriptValue(const RValue& v) {
    switch (KindOf(v)) {
        // For plain numbers only the kind is checked: whether a script with that index exists is
        // not tested here.
        case VALUE_REAL:
        case VALUE_INT32:
        case VALUE_INT64:
        case VALUE_BOOL: return true;
        case VALUE_OBJECT: return v.pObj != nullptr && v.pObj->m_kind == OBJECT_KIND_SCRIPTREF;
        // The upper 32 bits of a reference hold its type and must say script. The index in the
        // lower half is not looked at.
        case VALUE_REF: return static_cast<uint32_t>(static_cast<uint64_t>(v.v64) >> 32) == REFID_SCRIPT;
        default: return false;
    }
}

// Stores a script value: strings, arrays and objects as counted references.
bool StoreScript(CLayer* layer, RValue* slot, const RValue& value, const char* name) {
    // A null layer comes with a null slot, so this test must stay ahead of any use of the slot.
    if (layer == nullptr) return false;
    // A refused value raises an error and leaves the script already stored in place.
    if (!ValidScriptValue(value)) {
        ZZError("%s :: invalid script reference", name);
        return false;
    }
    // The new object is held before the old value is released, since the slot may already contain
    // the same object and freeing it first could leave nothing to copy.
    std::optional<ContextStackScope> held;
    if (KindOf(value) == VALUE_OBJECT) held.emplace(value.pObj);
    FREE_RValue(slot);
    COPY_RValue(slot, &value);
    return true;
}

}  // namespace

bool CLayerManager::SetLayerBeginScript(CLayer* layer, const RValue& value) {
    // The slot's address is formed only for a real layer; a null layer is passed on and makes
    // StoreScript return false.
    return StoreScript(layer, layer != nullptr ? &layer->m_beginScript : nullptr, value, "layer_script_begin");
}

bool CLayerManager::SetLayerEndScript(CLayer* layer, const RValue& value) {
    return StoreScript(layer, layer != nullptr ? &layer->m_endScript : nullptr, value, "layer_script_end");
}

// ---- elements ----

int32_t CLayerManager::AddNewElement(CRoom* room, CLayer* layer, CLayerElementBase* element, bool buildRuntime) {
    if (room == nullptr || layer == nullptr || element == nullptr) return -1;
    // The id is given before the insertion, because the room's element map uses it as its key.
    element->m_id = m_CurrentElementID++;
    AddElementToLayer(room, layer, element, false);
    // The runtime data is built last, once the element has its layer and can be found by id.
    if (buildRuntime) BuildElementRuntimeData(room, layer, element);
    return element->m_id;
}

int32_t CLayerManager::AddNewElementAtDepth(CRoom* room, int32_t depth, CLayerElementBase* element,
                                            bool buildRuntime, bool useDynamic) {
    if (room == nullptr || element == nullptr) return -1;
    CLayer* layer = GetLayerWithDepth(room, depth, useDynamic);
    if (layer == nullptr) {
        // Only callers that accept dynamic layers get a missing layer made for them. For the
        // others the call fails with -1 and the element remains theirs.
        if (!useDynamic) return -1;
        layer = AddDynamicLayer(room, depth);
    }
    return AddNewElement(room, layer, element, buildRuntime);
}

namespace {

bool InstanceDeactivated(const CLayerElementBase* e) {
    // The cast is valid only for instance elements, so callers must test the kind first. An
    // element without an attached instance counts as not deactivated.
    const CInstance* inst = static_cast<const CLayerInstanceElement*>(e)->m_pInstance;
    return inst != nullptr && (inst->m_Instflags & INSTANCE_FLAG_DEACTIVATED) != 0;
}

}  // namespace

void CLayerManager::AddElementToLayer(CRoom* room, CLayer* layer, CLayerElementBase* element, bool atEnd) {
    if (room == nullptr || layer == nullptr || element == nullptr) return;
    auto& list = layer->m_elements;
    if (atEnd) {
        list.Append(element);
    } else if (layer->m_type == 1) {
        // On an ordinary layer the newest instance goes to the very front, ahead of the other
        // active ones.
        if (element->Kind() == eLayerElementType_Instance) {
            list.Prepend(element);
        } else {
            // Other elements go right behind the leading run of active instances. A sprite added
            // to two instances and a tile lands between the second instance and the tile, so the
            // newest comes first among the non-instances.
            CLayerElementBase* after = nullptr;
            for (CLayerElementBase* e = list.m_pFirst; e != nullptr; e = e->m_pNext) {
                if (e->Kind() != eLayerElementType_Instance || InstanceDeactivated(e)) break;
                after = e;
            }
            list.InsertAfter(after, element);
        }
    } else {
        // UI layers are kept in falling order of m_order, and the new element goes behind the last
        // one that is not smaller. With 5, 3 and 1 present, a new 3 is placed after the old 3.
        CLayerElementBase* after = nullptr;
        for (CLayerElementBase* e = list.m_pFirst; e != nullptr; e = e->m_pNext)
            if (e->m_order >= element->m_order) after = e;
        list.InsertAfter(after, element);
    }
    element->m_pLayer = layer;
    room->m_ElementLookup.Insert(element->m_id, element);
    if (element->Kind() == eLayerElementType_Instance) {
        auto* ie = static_cast<CLayerInstanceElement*>(element);
        // The instance id is the key, so it must be set on the element before this function is
        // called.
        room->m_InstanceElementLookup.Insert(ie->m_instanceID, ie);
    }
}

CLayerElementBase* CLayerManager::GetElementFromID(CRoom* room, int32_t id, CLayer** outLayer) {
    // The output is cleared first, so it is null on each path that finds no element.
    if (outLayer != nullptr) *outLayer = nullptr;
    if (room == nullptr) return nullptr;
    // The last element found is tried before the map, which makes repeated access to one element
    // cheap. Each place that removes an element must clear this pointer if it refers to that
    // element.
    CLayerElementBase* e = room->m_pLastElementLookup;
    if (e == nullptr || e->m_id != id) {
        CLayerElementBase** found = room->m_ElementLookup.Find(id);
        if (found == nullptr) return nullptr;
        e = *found;
        room->m_pLastElementLookup = e;
    }
    if (outLayer != nullptr) *outLayer = e->m_pLayer;
    return e;
}

void CLayerManager::RemoveElement(CRoom* room, CLayer* layer, CLayerElementBase* element, bool destroyInstance,
                                  bool fromDeletedList) {
    if (room == nullptr || layer == nullptr || element == nullptr) return;
    // With this flag the element is taken off the deletion queue and loses its mark.
    // ProcessDeletedElements passes false, because it has already done both.
    if (fromDeletedList) {
        g_LayerElementDeletedList.erase(element);
        element->m_type &= ~kLayerElementDeleteMark;
    }
    // The element leaves the id map before its runtime data is cleaned and an instance is possibly
    // destroyed, so code run by those steps no longer finds it by id.
    room->m_ElementLookup.Delete(element->m_id);
    if (room->m_pLastElementLookup == element) room->m_pLastElementLookup = nullptr;
    CleanElementRuntimeData(room, element);
    switch (element->Kind()) {
        case eLayerElementType_Instance: {
            auto* ie = static_cast<CLayerInstanceElement*>(element);
            CLayerInstanceElement** mapped = room->m_InstanceElementLookup.Find(ie->m_instanceID);
            // The entry is removed only if it points at this element, so another element
            // registered under the same instance id is not lost.
            if (mapped != nullptr && *mapped == ie) room->m_InstanceElementLookup.Delete(ie->m_instanceID);
            RemoveInstanceElement(layer, ie, destroyInstance);
            return;
        }
        case eLayerElementType_Tilemap: RemoveTilemapElement(layer, static_cast<CLayerTilemapElement*>(element)); return;
        case eLayerElementType_Text: RemoveTextElement(layer, static_cast<CLayerTextElement*>(element)); return;
        case eLayerElementType_Background:
        case eLayerElementType_OldTilemap:
        case eLayerElementType_Sprite:
        case eLayerElementType_ParticleSystem:
        case eLayerElementType_Tile:
        case eLayerElementType_Sequence:
            // Unlinking comes first, because freeing the element clears the links that the list
            // needs.
            layer->m_elements.Unlink(element);
            FreeElement(element);  // frees the background record, tile array and blocks, clip rectangle
            return;
        // The element is out of the id map by now but still on its layer. Loops that empty a layer
        // notice the unchanged count and unlink it themselves.
        default: ZZError("Trying to remove layer element of unknown type: %d\n", element->Kind()); return;
    }
}

void CLayerManager::RemoveElement(CRoom* room, int32_t id, bool dropEmptyDynamic, bool destroyInstance,
                                  bool fromDeletedList) {
    CLayer* layer = nullptr;
    CLayerElementBase* element = GetElementFromID(room, id, &layer);
    if (element == nullptr) return;
    RemoveElement(room, element, dropEmptyDynamic, destroyInstance, fromDeletedList);
}

void CLayerManager::RemoveElement(CRoom* room, CLayerElementBase* element, bool dropEmptyDynamic,
                                  bool destroyInstance, bool fromDeletedList) {
    if (room == nullptr || element == nullptr) return;
    // The layer is read before the removal, since the element's fields are reset once it is back
    // in its pool.
    CLayer* layer = element->m_pLayer;
    if (layer == nullptr) return;
    RemoveElement(room, layer, element, destroyInstance, fromDeletedList);
    // The last element to go takes a dynamic layer with it if the caller asked for that. If
    // RemoveLayer is already at work on the layer, its m_deleting test ends this call.
    if (dropEmptyDynamic && layer->m_dynamic && layer->m_elements.m_Count == 0) RemoveLayer(room, layer->m_id);
}

namespace {

void ClearLayerFlags(CInstance* inst, bool kind4Too) {
    inst->m_nLayerID = -1;
    inst->m_Instflags &= ~(INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_UI_LAYER);
    // RemoveInstanceElement leaves this flag set, while the paths that detach an instance
    // explicitly clear it too.
    if (kind4Too) inst->m_Instflags &= ~INSTANCE_FLAG_UI_LAYER_KIND4;
}

}  // namespace

void CLayerManager::RemoveInstanceElement(CLayer* layer, CLayerInstanceElement* element, bool destroyInstance) {
    if (layer == nullptr || element == nullptr) return;
    // The flags are cleared before the instance is destroyed. RemoveInstanceFromLayer then finds
    // the instance not on a layer and returns, so this element is not freed a second time
    // underneath this function.
    if (element->m_pInstance != nullptr) ClearLayerFlags(element->m_pInstance, false);
    // An element whose instance id is -14 does not destroy anything, whatever the flag says.
    if (destroyInstance && element->m_instanceID != -14) {
        // The instance is looked up by id instead of through the element's pointer, so one that is
        // already gone is simply skipped.
        CInstance* inst = CInstance::ms_ID2Instance.Find(element->m_instanceID);
        if (inst != nullptr) Instance_DestroyWithEvents(inst, true);
    }
    layer->m_elements.Unlink(element);
    FreeElement(element);
}

void CLayerManager::RemoveTilemapElement(CLayer* layer, CLayerTilemapElement* element) {
    if (layer == nullptr || element == nullptr) return;
    FreeUnlessInWad(element->m_pTiles);
    // The pointer is cleared because FreeElement leads to the same release again through Reset.
    element->m_pTiles = nullptr;
    layer->m_elements.Unlink(element);
    FreeElement(element);
}

void CLayerManager::RemoveTextElement(CLayer* layer, CLayerTextElement* element) {
    if (layer == nullptr || element == nullptr) return;
    FreeUnlessInWad(element->m_pText);
    element->m_pText = nullptr;
    layer->m_elements.Unlink(element);
    FreeElement(element);
}

void CLayerManager::QueueElementForDeletion(CLayerElementBase* element) {
    if (element == nullptr) return;
    // The element stays on its layer and in the room's maps until ProcessDeletedElements runs;
    // until then the mark is what tells it apart.
    element->m_type |= kLayerElementDeleteMark;
    g_LayerElementDeletedList.insert(element);
}

// g++ 12 takes the swap of a local std::set for a dangling pointer to it (a false positive of -Wdangling-pointer).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
void CLayerManager::ProcessDeletedElements(CRoom* room) {
    std::set<CLayerElementBase*> queued;
    // The queue is moved into a local set first. Anything queued during the removals goes into the
    // emptied global set and waits for the next call, so the loop's iterators stay valid.
    queued.swap(g_LayerElementDeletedList);
    for (CLayerElementBase* e : queued) {
        e->m_type &= ~kLayerElementDeleteMark;
        // A dynamic layer left empty is dropped, but an instance behind a queued element is not
        // destroyed.
        RemoveElement(room, e, true, false, false);
    }
}

#pragma GCC diagnostic pop

// ---- instances on layers ----

namespace {

// The layer depth of an instance: its depth truncated and held within 32 bits.
int32_t InstanceLayerDepth(const CInstance* instance) {
    // Fractions are cut towards zero: a depth of 99.7 belongs to layer depth 99, and -0.5 to 0.
    return TruncToInt32Saturated(instance->i_depth);
}

}  // namespace

void CLayerManager::AddInstance(CRoom* room, CInstance* instance) {
    if (room == nullptr || instance == nullptr) return;
    if ((instance->m_Instflags & INSTANCE_FLAG_ON_LAYER) != 0) return;
    CLayer* layer = nullptr;
    // The layer the instance already names is preferred. Its depth decides only when it names none
    // or the named layer is not in this room.
    if (instance->m_nLayerID != -1) layer = GetLayerFromID(room, instance->m_nLayerID);
    if (layer == nullptr) {
        const int32_t depth = InstanceLayerDepth(instance);
        // Only dynamic layers are searched, so an instance placed by depth does not join a
        // designed layer that happens to have the same depth.
        layer = GetLayerWithDepth(room, depth, true);
        if (layer == nullptr) layer = AddDynamicLayer(room, depth);
    }
    AddInstanceToLayer(room, layer, instance, 0);
}

void CLayerManager::AddInstanceToLayer(CRoom* room, CLayer* layer, CInstance* instance, int32_t order) {
    if (room == nullptr || layer == nullptr || instance == nullptr) return;
    if ((instance->m_Instflags & INSTANCE_FLAG_ON_LAYER) != 0) return;
    CLayerInstanceElement* element = nullptr;
    bool reused = false;
    if (CLayerInstanceElement** found = room->m_InstanceElementLookup.Find(instance->m_ID)) {
        // An element can be registered under this id without an instance attached. That one is
        // taken over; one that already has an instance means a second addition and is refused.
        if ((*found)->m_pInstance != nullptr) {
            ZZWarning("Attempting to add instance %d multiple times to a layer\n", instance->m_ID);
            return;
        }
        element = *found;
        reused = true;
    } else {
        element = GetNewInstanceElement();
        // These fields are set before AddElementToLayer, which uses both ids as map keys and
        // m_order for the place on a UI layer.
        element->m_id = m_CurrentElementID++;
        element->m_instanceID = instance->m_ID;
        element->m_order = order;
    }
    element->m_pInstance = instance;
    instance->m_nLayerID = layer->m_id;
    // Flags from an earlier layer are cleared before the new ones are set. A layer of type 4 then
    // gives both UI flags and one of type 1 neither.
    instance->m_Instflags &= ~(INSTANCE_FLAG_UI_LAYER | INSTANCE_FLAG_UI_LAYER_KIND4);
    instance->m_Instflags |= INSTANCE_FLAG_ON_LAYER;
    if (layer->m_type != 1) instance->m_Instflags |= INSTANCE_FLAG_UI_LAYER;
    if (layer->m_type == 4) instance->m_Instflags |= INSTANCE_FLAG_UI_LAYER_KIND4;
    // The layer decides: the instance's own depth is overwritten with the layer's, so a fraction
    // such as 99.7 becomes 99.
    instance->i_depth = static_cast<float>(layer->m_depth);
    element->m_bRuntimeDataInitialised = true;
    if (!reused) {
        // An instance in the deactivated list goes to the end, which keeps the active ones
        // together at the front for later insertions.
        AddElementToLayer(room, layer, element, (instance->m_Instflags & INSTANCE_FLAG_IN_DEACTIVE_LIST) != 0);
    } else if ((instance->m_Instflags & INSTANCE_FLAG_DEACTIVATED) != 0) {
        // A reused element is already linked, so it keeps its place unless the instance is
        // deactivated and has to move to the end.
        UpdateInstanceActivation(room, instance);
    }
}

void CLayerManager::UpdateInstanceActivation(CRoom* room, CInstance* instance) {
    if (room == nullptr || instance == nullptr) return;
    if ((instance->m_Instflags & INSTANCE_FLAG_ON_LAYER) == 0) return;
    CLayer* layer = GetLayerFromID(room, instance->m_nLayerID);
    // UI layers are ordered by m_order alone, so activation does not move anything there.
    if (layer == nullptr || layer->m_type != 1) return;
    CLayerInstanceElement** found = room->m_InstanceElementLookup.Find(instance->m_ID);
    // The map, the instance and the layer must agree on the element. Unlinking it from a list it
    // is not on would damage that list.
    if (found == nullptr || (*found)->m_pInstance != instance || (*found)->m_pLayer != layer) return;
    CLayerInstanceElement* e = *found;
    layer->m_elements.Unlink(e);
    // Deactivated instances go to the end and reactivated ones to the front. AddElementToLayer
    // relies on this, since it looks for the end of the leading active run. The maps are not
    // affected.
    if ((instance->m_Instflags & INSTANCE_FLAG_DEACTIVATED) != 0)
        layer->m_elements.Append(e);
    else
        layer->m_elements.Prepend(e);
}

void CLayerManager::RemoveInstance(CRoom* room, CInstance* instance) {
    if (room == nullptr || instance == nullptr) return;
    CLayer* layer = GetLayerFromID(room, instance->m_nLayerID);
    if (layer == nullptr) {
        // Without a layer there is no list to take the instance from, so only its own layer marks
        // are cleared.
        ClearLayerFlags(instance, true);
        return;
    }
    RemoveInstanceFromLayer(room, layer, instance);
}

namespace {

void DetachInstanceElement(CRoom* room, CLayer* layer, int32_t instanceID, CInstance* instance) {
    CLayerInstanceElement** found = room->m_InstanceElementLookup.Find(instanceID);
    if (found == nullptr) return;
    CLayerInstanceElement* e = *found;
    // If the element sits on another layer, nothing is changed, since the given layer's list does
    // not contain it.
    if (e->m_pLayer != layer) {
        ZZWarning("Layer system integrity compromised, instance %d not on layer %d\n", instanceID, layer->m_id);
        return;
    }
    // The map entries are deleted while the element still holds its ids; returning it to the pool
    // resets them.
    room->m_ElementLookup.Delete(e->m_id);
    room->m_InstanceElementLookup.Delete(instanceID);
    if (room->m_pLastElementLookup == e) room->m_pLastElementLookup = nullptr;
    layer->m_elements.Unlink(e);
    CLayerManager::FreeElement(e);
    if (instance != nullptr) ClearLayerFlags(instance, true);
    // The layer may no longer exist after this line, so callers must not use their layer pointer
    // once this function has returned.
    if (layer->m_dynamic && layer->m_elements.m_Count == 0) CLayerManager::RemoveLayer(room, layer->m_id);
}

}  // namespace

void CLayerManager::RemoveInstanceFromLayer(CRoom* room, CLayer* layer, CInstance* instance) {
    if (room == nullptr || layer == nullptr || instance == nullptr) return;
    if ((instance->m_Instflags & INSTANCE_FLAG_ON_LAYER) == 0) return;
    DetachInstanceElement(room, layer, instance->m_ID, instance);
}

void CLayerManager::RemoveStorageInstanceFromLayer(CRoom* room, CLayer* layer, int32_t instanceID) {
    if (room == nullptr || layer == nullptr) return;
    // This path works from the id alone and does not test the on-layer flag. If the id belongs to
    // no live instance, null is passed and the flag clearing is skipped.
    DetachInstanceElement(room, layer, instanceID, CInstance::ms_ID2Instance.Find(instanceID));
}

void CLayerManager::ChangeInstanceDepth(CRoom* room, CInstance* instance) {
    if (room == nullptr || instance == nullptr) return;
    if ((instance->m_Instflags & INSTANCE_FLAG_ON_LAYER) == 0) return;
    CLayer* layer = GetLayerFromID(room, instance->m_nLayerID);
    if (layer == nullptr) return;
    const int32_t depth = InstanceLayerDepth(instance);
    if (layer->m_depth == depth) return;
    // If the instance is alone on a dynamic layer and moves less than 20, the layer itself moves
    // along. From 100 to 110 the layer goes to 110 or merges into a dynamic layer there; from 100
    // to 130 the instance is taken off and added again.
    if (std::fabs(instance->i_depth - static_cast<float>(layer->m_depth)) < 20.0f && layer->m_dynamic &&
        layer->m_elements.m_Count == 1 && layer->m_elements.m_pFirst->Kind() == eLayerElementType_Instance &&
        static_cast<CLayerInstanceElement*>(layer->m_elements.m_pFirst)->m_pInstance == instance) {
        ChangeLayerDepth(room, layer, depth, true);
        return;
    }
    RemoveInstanceFromLayer(room, layer, instance);
    // The stored layer id is dropped so that AddInstance chooses by the new depth and does not
    // return the instance to its former layer.
    instance->m_nLayerID = -1;
    AddInstance(room, instance);
}

int32_t CLayerManager::GetLayerIDForInstance(CRoom* room, int32_t instanceID) {
    if (room == nullptr) return -1;
    // The answer comes from the element map, so it also works for an id whose instance is not
    // loaded at the moment.
    CLayerInstanceElement** found = room->m_InstanceElementLookup.Find(instanceID);
    if (found == nullptr || (*found)->m_pLayer == nullptr) return -1;
    return (*found)->m_pLayer->m_id;
}

// ---- UI layers between rooms ----

void CLayerManager::TransitionUILayers(CRoom* room) {
    if (room == nullptr) return;
    CLayer* l = room->m_Layers.m_pFirst;
    while (l != nullptr) {
        // The next layer is read first, because unlinking and appending change this layer's links.
        CLayer* next = l->m_pNext;
        if (l->m_type != 1) {
            // The room forgets the elements while they stay on the layer, so the layer moves with
            // its contents intact. The ids are kept and go into the next room's maps.
            ForgetLayerElements(room, l);
            ListUnlink(room->m_Layers, l);
            room->m_LayerLookup.Delete(l->m_id);
            g_TransitioningUILayers.Append(l);
        }
        l = next;
    }
}

void CLayerManager::RestoreUILayers(CRoom* room) {
    if (room == nullptr) return;
    while (g_TransitioningUILayers.m_pLast != nullptr) {
        CLayer* l = g_TransitioningUILayers.m_pLast;
        g_TransitioningUILayers.Unlink(l);
        // This finds the place by depth among the room's UI layers and enters the layer in the id
        // map. The elements still have to be registered one by one below.
        InsertLayerIntoActiveList(room, l);
        for (CLayerElementBase* e = l->m_elements.m_pFirst; e != nullptr; e = e->m_pNext) {
            room->m_ElementLookup.Insert(e->m_id, e);
            // Sequence elements must also be registered with the new room; its element map alone
            // is not enough.
            if (e->Kind() == eLayerElementType_Sequence) room->AddSeqInstance(e->m_id);
            if (e->Kind() == eLayerElementType_Instance) {
                auto* ie = static_cast<CLayerInstanceElement*>(e);
                room->m_InstanceElementLookup.Insert(ie->m_instanceID, ie);
            }
        }
    }
}

void CLayerManager::CleanRoomLayers(CRoom* room) {
    if (room == nullptr) return;
    CLayer* l = room->m_Layers.m_pFirst;
    while (l != nullptr) {
        CLayer* next = l->m_pNext;
        if (l->m_type == 1) {
            while (l->m_elements.m_pFirst != nullptr) {
                CLayerElementBase* e = l->m_elements.m_pFirst;
                int32_t before = l->m_elements.m_Count;
                // Instances are not destroyed here: they only lose their element and layer marks.
                // The last argument keeps the deletion queue free of elements that go away.
                RemoveElement(room, l, e, false, true);
                // As in RemoveLayer, an element that the removal left in place is unlinked so that
                // the loop can end.
                if (l->m_elements.m_Count == before) l->m_elements.Unlink(e);
            }
            DiscardLayer(room, l);
        } else {
            // UI layers outlive the room: they are parked with their elements for RestoreUILayers.
            ForgetLayerElements(room, l);
            ListUnlink(room->m_Layers, l);
            room->m_LayerLookup.Delete(l->m_id);
            g_TransitioningUILayers.Append(l);
        }
        l = next;
    }
    // Each layer has now been discarded or parked, so whatever is left in the maps is stale. The
    // last-lookup pointer is dropped for the same reason.
    room->m_LayerLookup.Clear();
    room->m_InstanceElementLookup.Clear();
    room->m_ElementLookup.Clear();
    room->m_pLastElementLookup = nullptr;
}
