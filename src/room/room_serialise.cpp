// The room record of a saved game: the room's settings, its eight views, its
// layers with their backgrounds, tilemaps, sprites and tiles, and its active and
// deactivated instances (each an instance record).
#include "room/room.h"

#include <vector>

#include "core/error.h"
#include "core/game_data.h"
#include "core/gc.h"
#include "core/gc_containers.h"
#include "core/memory_manager.h"
#include "core/ref_string.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "io/save_records.h"
#include "room/layers.h"
#include "room/views.h"

namespace {

// The smallest instance record: the fixed fields, no path record, no variables.
constexpr int32_t kMinInstanceBytes = 188;
// The smallest layer record: its fixed fields with an empty name and four zero counts.
constexpr int32_t kMinLayerBytes = 14 * 4 + 1;

// A script or effect value as the record holds it: -1 for a method or an unset
// value, else its integer value.
int32_t RecordInt(const RValue& v) {
    switch (KindOf(v)) {
        case VALUE_REAL:
        case VALUE_INT32:
        case VALUE_INT64:
        case VALUE_BOOL:
        case VALUE_REF: return static_cast<int32_t>(REAL_RValue_Ex(&v));
        default: return -1;
    }
}

void WriteTilemapCells(SaveRecordWriter& w, const CLayerTilemapElement* e) {
    const int64_t cells = static_cast<int64_t>(e->m_mapWidth) * e->m_mapHeight;
    if (cells <= 0 || e->m_pTiles == nullptr) {
        for (int64_t c = 0; c < cells; ++c) w.U32(0);
        return;
    }
    if (MemoryInWad(e->m_pTiles)) {
        // A definition's cells are still in their run-length form in the game data.
        std::vector<uint32_t> decoded(static_cast<size_t>(cells), 0);
        const auto* data = reinterpret_cast<const uint8_t*>(e->m_pTiles);
        const auto available = static_cast<uint64_t>(g_pWADEndAddress - data);
        DecodeTilemapCells(data, available, decoded.data(), cells);
        for (uint32_t cell : decoded) w.U32(cell);
        return;
    }
    for (int64_t c = 0; c < cells; ++c) w.U32(e->m_pTiles[c]);
}

// A text item; the one-character text that stands for a missing text reads back as none.
char* ReadText(SaveRecordReader& r) {
    char* s = r.Str();
    if (s != nullptr && s[0] == 4 && s[1] == 0) {
        ZZStrFree(s);
        return nullptr;
    }
    return s;
}

CInstance* ReadInstance(CRoom* room, IBuffer* buffer, bool isCurrentRoom, bool deactivated, bool* ok) {
    auto* instance = new CInstance(0, 0, 0, g_DummyObjectIndex, false);
    if (!instance->DeSerialise(buffer, isCurrentRoom)) *ok = false;
    if (g_fGarbageCollection) AddGlobalObject(instance);
    // The list a record is read into decides the flags that say which list an
    // instance is on: the room's removal and activation code picks the list by
    // them, so a record that claims the other list must not be believed.
    constexpr uint32_t kListFlags = INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_IN_DEACTIVE_LIST;
    if (deactivated) {
        room->m_Deactive.Append(instance);
        instance->m_Instflags |= kListFlags;
    } else {
        room->m_Active.Append(instance);
        instance->m_Instflags &= ~kListFlags;
    }
    if (isCurrentRoom && *ok) {
        CInstance::ms_ID2Instance.Insert(instance);
        CLayerManager::AddInstance(room, instance);
    }
    return instance;
}

}  // namespace

void CLayer::Serialize(IBuffer* buffer) const {
    SaveRecordWriter w{buffer};
    w.S32(m_id);
    w.Str(m_pName);
    w.S32(m_depth);
    w.F32(m_xoffset);
    w.F32(m_yoffset);
    w.F32(m_hspeed);
    w.F32(m_vspeed);
    w.Bool(m_visible);
    w.Bool(m_dynamic);
    w.S32(RecordInt(m_beginScript));
    w.S32(RecordInt(m_endScript));
    w.S32(RecordInt(m_effect));
    w.S32(m_shaderID);

    // The element kinds the record carries; an element queued for deletion
    // matches none of them, and the other kinds are not saved.
    std::vector<const CLayerElementBase*> kinds[4];
    for (const CLayerElementBase* e = m_elements.m_pFirst; e != nullptr; e = e->m_pNext) {
        switch (e->m_type) {
            case eLayerElementType_Background: kinds[0].push_back(e); break;
            case eLayerElementType_Tilemap: kinds[1].push_back(e); break;
            case eLayerElementType_Sprite: kinds[2].push_back(e); break;
            case eLayerElementType_Tile: kinds[3].push_back(e); break;
            default: break;
        }
    }
    w.S32(static_cast<int32_t>(kinds[0].size()));
    for (const CLayerElementBase* base : kinds[0]) {
        static const CBackGM kNone{};
        const CBackGM* bg = static_cast<const CLayerBackgroundElement*>(base)->m_pBackground;
        if (bg == nullptr) bg = &kNone;
        w.Bool(bg->visible);
        w.Bool(bg->flag2);
        w.S32(bg->index);
        w.Bool(bg->htiled);
        w.Bool(bg->vtiled);
        w.F32(bg->xscale);
        w.F32(bg->yscale);
        w.Bool(bg->stretch);
        w.S32(static_cast<int32_t>(bg->blend));
        w.F32(bg->alpha);
        w.F32(bg->imageIndex);
        w.F32(bg->imageSpeed);
        w.S32(bg->speedType);
    }
    w.S32(static_cast<int32_t>(kinds[1].size()));
    for (const CLayerElementBase* base : kinds[1]) {
        const auto* e = static_cast<const CLayerTilemapElement*>(base);
        w.S32(e->m_backgroundIndex);
        w.Str(e->m_pName);
        w.F32(e->m_x);
        w.F32(e->m_y);
        w.S32(e->m_mapWidth);
        w.S32(e->m_mapHeight);
        w.F32(e->m_animationFrame);
        WriteTilemapCells(w, e);
        w.U32(e->m_tiledataMask);
    }
    w.S32(static_cast<int32_t>(kinds[2].size()));
    for (const CLayerElementBase* base : kinds[2]) {
        const auto* e = static_cast<const CLayerSpriteElement*>(base);
        w.S32(e->m_spriteIndex);
        w.F32(e->m_imageSpeed);
        w.S32(e->m_speedType);
        w.F32(e->m_imageScaleX);
        w.F32(e->m_imageScaleY);
        w.F32(e->m_imageAngle);
        w.U32(e->m_imageBlend);
        w.F32(e->m_imageAlpha);
        w.F32(e->m_x);
        w.F32(e->m_y);
    }
    w.S32(static_cast<int32_t>(kinds[3].size()));
    for (const CLayerElementBase* base : kinds[3]) {
        const auto* e = static_cast<const CLayerTileElement*>(base);
        w.Bool(e->m_tileVisible);
        w.S32(e->m_index);
        w.F32(e->m_x);
        w.F32(e->m_y);
        w.S32(e->m_w);
        w.S32(e->m_h);
        w.F32(e->m_xscale);
        w.F32(e->m_yscale);
        w.F32(e->m_angle);
        w.U32(e->m_blend);
        w.F32(e->m_alpha);
        w.S32(e->m_xo);
        w.S32(e->m_yo);
    }
}

bool CRoom::Serialise(IBuffer* buffer) {
    if (m_physicsWorld) {
        ZZError("ERROR: game_save unavailable for rooms using physics");
        return false;
    }
    SaveRecordWriter w{buffer};
    w.Str(m_caption);
    w.S32(m_width);
    w.S32(m_height);
    w.S32(m_speed);
    w.Bool(m_persistent);
    w.Str(m_codeText);
    w.Bool(m_enableViews);
    for (const CRoomView* v : m_Views) {
        w.Bool(v->visible);
        w.S32(static_cast<int32_t>(v->xview));
        w.S32(static_cast<int32_t>(v->yview));
        w.S32(static_cast<int32_t>(v->wview));
        w.S32(static_cast<int32_t>(v->hview));
        w.S32(v->xport);
        w.S32(v->yport);
        w.S32(v->wport);
        w.S32(v->hport);
        w.F32(v->angle);
        w.S32(v->hborder);
        w.S32(v->vborder);
        w.S32(v->hspeed);
        w.S32(v->vspeed);
        w.S32(v->object);
        w.S32(v->surface_id);
        w.S32(v->cameraID);
    }
    w.S32(m_Layers.m_Count);
    for (const CLayer* layer = m_Layers.m_pFirst; layer != nullptr; layer = layer->m_pNext) layer->Serialize(buffer);
    w.S32(m_Active.m_Count);
    for (CInstance* i = m_Active.m_pFirst; i != nullptr; i = i->m_pNext) i->Serialise(buffer);
    w.S32(m_Deactive.m_Count);
    for (CInstance* i = m_Deactive.m_pFirst; i != nullptr; i = i->m_pNext) i->Serialise(buffer);
    return true;
}

bool CRoom::DeSerialise(IBuffer* buffer, bool isCurrentRoom) {
    SaveRecordReader r{buffer};
    m_caption = ReadText(r);
    m_width = r.S32();
    m_height = r.S32();
    m_speed = r.S32();
    m_persistent = r.Bool();
    m_codeText = ReadText(r);
    m_enableViews = r.Bool();
    for (CRoomView* v : m_Views) {
        v->visible = r.Bool();
        v->xview = static_cast<float>(r.S32());
        v->yview = static_cast<float>(r.S32());
        v->wview = static_cast<float>(r.S32());
        v->hview = static_cast<float>(r.S32());
        v->xport = r.S32();
        v->yport = r.S32();
        v->wport = r.S32();
        v->hport = r.S32();
        v->angle = r.F32();
        v->hborder = r.S32();
        v->vborder = r.S32();
        v->hspeed = r.S32();
        v->vspeed = r.S32();
        v->object = r.S32();
        v->surface_id = r.S32();
        v->cameraID = r.S32();
    }
    const int32_t layers = r.Count(kMinLayerBytes);
    for (int32_t i = 0; i < layers && r.ok; ++i)
        if (!CLayerManager::DeSerializeLayer(this, buffer)) r.ok = false;
    const int32_t active = r.Count(kMinInstanceBytes);
    for (int32_t i = 0; i < active && r.ok; ++i) ReadInstance(this, buffer, isCurrentRoom, false, &r.ok);
    const int32_t deactivated = r.Count(kMinInstanceBytes);
    for (int32_t i = 0; i < deactivated && r.ok; ++i) ReadInstance(this, buffer, isCurrentRoom, true, &r.ok);
    return r.ok;
}
