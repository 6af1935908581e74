// Layers and the layer manager.
//
// A room keeps its drawable content on layers ordered by depth. CLayerManager is
// a static class: it owns the pools that layers and elements come from, hands
// out element and layer ids, keeps a room's layer list in depth order, finds
// layers and elements, keeps instances on the layer that matches their depth and
// carries UI layers from one room to the next.
//
// The room side (room/room.h) holds, per room: m_Layers (the CLayerList head),
// m_LayerLookup, m_ElementLookup (with the one-entry cache m_pLastElementLookup)
// and m_InstanceElementLookup (CHashMaps keyed by int32 with IntKeyHash), plus
// the sequence-instance and effect-layer id arrays.
#pragma once

#include "core/value.h"
#include "room/layer_elements.h"

#include <cstdint>
#include <set>

class CRoom;
class CInstance;
class IBuffer;
class ZZObjectBase;

// One parameter of a layer effect.
struct CLayerEffectParam {
    enum : int32_t { kFloat = 1, kInt = 2, kBool = 3, kText = 4 };
    char* m_pName = nullptr;  // owned
    int32_t m_type = 0;
    int32_t m_count = 0;
    void* m_pValues = nullptr;  // owned: float / int32 / bool values, or owned texts (char*)
};

// The effect of a layer: a type name and its parameters.
class CLayerEffectInfo {
public:
    CLayerEffectInfo() = default;
    CLayerEffectInfo(const CLayerEffectInfo& other);
    CLayerEffectInfo& operator=(const CLayerEffectInfo&) = delete;
    ~CLayerEffectInfo();
    // Appends one value to a parameter (the array grows by one item).
    void AppendFloat(CLayerEffectParam& p, float v);
    void AppendText(CLayerEffectParam& p, const char* text);

    char* m_pEffectName = nullptr;  // owned
    int32_t m_numParams = 0;
    CLayerEffectParam* m_pParams = nullptr;  // owned
    bool m_bSingleLayerOnly = true;
};

class CLayer {
public:
    CLayer() { Reset(); }
    ~CLayer() { Reset(); }
    // Cleans the layer up (owned name, effect info, script values) and puts every
    // field back to its default.
    void Reset();
    // Around the drawing of a UI layer laid out in the view (kind 2): into the
    // view's own space and back; other layers are drawn as they are.
    void SetView();
    void RestoreView();

    // Writes the layer record of a saved game (room_serialise.cpp).
    void Serialize(IBuffer* buffer) const;

    int32_t m_id = -1;
    int32_t m_depth = 0;
    float m_xoffset = 0.0f, m_yoffset = 0.0f;
    float m_hspeed = 0.0f, m_vspeed = 0.0f;
    bool m_visible = true;
    bool m_deleting = false;
    int32_t m_savedViewport[4] = {0, 0, 0, 0};
    float m_savedView[4] = {0, 0, 0, 0};
    bool m_dynamic = false;
    int32_t m_type = 1;  // kind: 1 room layer, 2 and 4 UI layers
    const char* m_pName = nullptr;  // owned unless in the game data image
    RValue m_beginScript;
    RValue m_endScript;
    bool m_effectEnabled = true;
    bool m_effectToBeEnabled = true;
    RValue m_effect;
    CLayerEffectInfo* m_pEffectInfo = nullptr;  // owned
    int32_t m_shaderID = -1;
    CIntrusiveList<CLayerElementBase> m_elements;
    CLayer* m_pNext = nullptr;
    CLayer* m_pPrev = nullptr;
    void* m_pGCProxy = nullptr;
};

class CLayerManager {
public:
    // ---- class state ----
    static uint32_t m_TiledataMask;
    static int32_t m_CurrentElementID;
    static int32_t m_CurrentLayerID;
    static int32_t m_LayerIDWatermark;
    static int32_t m_nTargetRoom;
    // The instance that layer scripts run on; null until a layer script needs it.
    static ZZObjectBase* m_pScriptInstance;
    static bool m_bInitialised;
    static bool m_ForceDepth;
    static float m_ForcedDepth;

    static CLayerPool<CLayer> m_LayerPool;
    static CLayerPool<CLayerBackgroundElement> m_BackgroundElementPool;
    static CLayerPool<CLayerInstanceElement> m_InstanceElementPool;
    static CLayerPool<CLayerOldTilemapElement> m_OldTilemapElementPool;
    static CLayerPool<CLayerSpriteElement> m_SpriteElementPool;
    static CLayerPool<CLayerTilemapElement> m_TilemapElementPool;
    static CLayerPool<CLayerParticleElement> m_ParticleElementPool;
    static CLayerPool<CLayerTileElement> m_TileElementPool;
    static CLayerPool<CLayerSequenceElement> m_SequenceElementPool;
    static CLayerPool<CLayerTextElement> m_TextElementPool;
    static CLayerPool<CTileBlock> m_TilePool;

    // Registers the layer, tilemap and tile built-ins through Function_Add.
    static void InitLayerFunctions();

    // ---- set-up and pools ----
    static void Init();
    // Shutdown: releases the pools' free items and puts the ids and settings back.
    static void Finalise();
    static CLayer* GetNewLayer();
    static CLayerBackgroundElement* GetNewBackgroundElement();
    static CLayerInstanceElement* GetNewInstanceElement();
    static CLayerOldTilemapElement* GetNewOldTilemapElement();
    static CLayerSpriteElement* GetNewSpriteElement();
    static CLayerTilemapElement* GetNewTilemapElement();
    static CLayerParticleElement* GetNewParticleElement();
    static CLayerTileElement* GetNewTileElement();
    static CLayerSequenceElement* GetNewSequenceElement();
    static CLayerTextElement* GetNewTextElement();
    // Resets the element and returns it to the pool of its kind.
    static void FreeElement(CLayerElementBase* element);
    static void FreeLayer(CLayer* layer);
    static void SetLayerIndexWatermark(int32_t id) { m_LayerIDWatermark = id; }
    // The id a new layer takes.
    static int32_t NewLayerID();

    // ---- layers ----
    static CLayer* AddLayer(CRoom* room, int32_t depth, const char* name, int32_t kind = 1);
    static CLayer* AddDynamicLayer(CRoom* room, int32_t depth);
    static void RemoveLayer(CRoom* room, int32_t id, bool unused = false);
    static void InsertLayerIntoActiveList(CRoom* room, CLayer* layer);
    static void ChangeLayerDepth(CRoom* room, CLayer* layer, int32_t depth, bool merge);
    static CLayer* GetLayerFromID(CRoom* room, int32_t id);
    static CLayer* GetLayerFromName(CRoom* room, const char* name);
    static CLayer* GetLayerWithDepth(CRoom* room, int32_t depth, bool dynamicOnly);
    static CRoom* GetTargetRoomObj();
    static void TransitionUILayers(CRoom* room);
    static void RestoreUILayers(CRoom* room);
    static void CleanRoomLayers(CRoom* room);

    // ---- layer scripts ----
    // Store a begin / end script; false (after the script error) for a value
    // that is no script.
    static bool SetLayerBeginScript(CLayer* layer, const RValue& value);
    static bool SetLayerEndScript(CLayer* layer, const RValue& value);

    // ---- elements ----
    static int32_t AddNewElement(CRoom* room, CLayer* layer, CLayerElementBase* element, bool buildRuntime);
    static int32_t AddNewElementAtDepth(CRoom* room, int32_t depth, CLayerElementBase* element, bool buildRuntime,
                                        bool useDynamic);
    static void AddElementToLayer(CRoom* room, CLayer* layer, CLayerElementBase* element, bool atEnd);
    static CLayerElementBase* GetElementFromID(CRoom* room, int32_t id, CLayer** outLayer = nullptr);
    static void RemoveElement(CRoom* room, CLayer* layer, CLayerElementBase* element, bool destroyInstance,
                              bool fromDeletedList);
    static void RemoveElement(CRoom* room, int32_t id, bool dropEmptyDynamic, bool destroyInstance,
                              bool fromDeletedList);
    static void RemoveElement(CRoom* room, CLayerElementBase* element, bool dropEmptyDynamic, bool destroyInstance,
                              bool fromDeletedList);
    static void RemoveInstanceElement(CLayer* layer, CLayerInstanceElement* element, bool destroyInstance);
    static void RemoveTilemapElement(CLayer* layer, CLayerTilemapElement* element);
    static void RemoveTextElement(CLayer* layer, CLayerTextElement* element);
    // Deferred deletion: marks the element and queues it for UpdateActiveLists.
    static void QueueElementForDeletion(CLayerElementBase* element);
    // Removes every queued element from the room (the list update after a phase).
    static void ProcessDeletedElements(CRoom* room);

    // ---- instances on layers ----
    static void AddInstance(CRoom* room, CInstance* instance);
    static void AddInstanceToLayer(CRoom* room, CLayer* layer, CInstance* instance, int32_t order = 0);
    static void UpdateInstanceActivation(CRoom* room, CInstance* instance);
    static void RemoveInstance(CRoom* room, CInstance* instance);
    static void RemoveInstanceFromLayer(CRoom* room, CLayer* layer, CInstance* instance);
    static void RemoveStorageInstanceFromLayer(CRoom* room, CLayer* layer, int32_t instanceID);
    static void ChangeInstanceDepth(CRoom* room, CInstance* instance);
    static int32_t GetLayerIDForInstance(CRoom* room, int32_t instanceID);

    // ---- room layer building and runtime data (room_layers.cpp) ----
    // Builds the layers of a room definition from the layer list at `offset` in
    // the game data image. False (with the room left holding the layers built so
    // far) when a record does not fit inside the image.
    static bool BuildRoomLayers(CRoom* room, uint32_t offset);
    static void BuildRoomLayerRuntimeData(CRoom* room);
    static void CleanRoomLayerRuntimeData(CRoom* room);
    static void BuildElementRuntimeData(CRoom* room, CLayer* layer, CLayerElementBase* element);
    static void CleanElementRuntimeData(CRoom* room, CLayerElementBase* element);
    static void BuildInstanceElementRuntimeData(CRoom* room, CLayer* layer, CLayerInstanceElement* element);
    static void BuildOldTilemapElementRuntimeData(CRoom* room, CLayer* layer, CLayerOldTilemapElement* element);
    static void BuildSequenceElementRuntimeData(CRoom* room, CLayer* layer, CLayerSequenceElement* element);
    static CIntrusiveList<CTileBlock> GetTilesFromPool(int32_t n);
    static void DuplicateRoomLayers(CRoom* dest, CRoom* source);
    // Reads one saved layer; false when the record is cut short or malformed.
    static bool DeSerializeLayer(CRoom* room, IBuffer* buffer);
    // Creates the layer-script instance when the layer's scripts need it.
    static void EnsureScriptInstance(const CLayer* layer);
    static void DestroyScriptInstance();
};

// The live room the game keeps for a room index (built when the game entered it
// and kept while persistent), or null; the runner installs it. Without it only
// the running room counts as live.
extern CRoom* (*g_pLiveRoomForIndex)(int32_t index);

// UI layers between two rooms.
extern CIntrusiveList<CLayer> g_TransitioningUILayers;
// Elements queued for deletion.
extern std::set<CLayerElementBase*> g_LayerElementDeletedList;

// Decodes the run-length tile stream at `data` (at most `available` bytes) into
// at most `maxCells` cells; returns the number of cells produced, which stops
// short when the stream ends inside the bytes given.
int64_t DecodeTilemapCells(const uint8_t* data, uint64_t available, uint32_t* cells, int64_t maxCells);
// The byte length of a run-length stream that yields `cells` cells, or 0 when it
// does not fit inside `available` bytes.
uint64_t TilemapStreamLength(const uint8_t* data, uint64_t available, int64_t cells);
