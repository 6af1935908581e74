/*
 * Connects the particle module to room layers through a table of function pointers filled during
 * static initialisation. The hooks hand a new element around as an untyped pointer, then name it
 * by id and look it up in the running room. Elements from a room definition take another path:
 * their asset creates the system when runtime data is built. Either way, drawing finds the system
 * through the id stored in the element.
 */
#include "room/room_particles.h"

#include "graphics/matrices.h"
#include "room/layers.h"
#include "room/room.h"
#include "room/room_table.h"
#include "room/run_room.h"
#include "sprite/particle_systems.h"

namespace {

// The kind check is what makes the downcast valid. An id that belongs to another kind of element
// gives null, just like an unknown id, so callers need a single test.
CLayerParticleElement* ParticleElement(int32_t id, CLayer** layer) {
    CLayerElementBase* e = CLayerManager::GetElementFromID(Run_Room, id, layer);
    if (e == nullptr || e->Kind() != eLayerElementType_ParticleSystem) return nullptr;
    return static_cast<CLayerParticleElement*>(e);
}

void* NewElement() {
    // Elements live in a running room only.
    if (Run_Room == nullptr) return nullptr;
    CLayerParticleElement* e = CLayerManager::GetNewParticleElement();
    // Elements made for a live system have nothing more to build.
    e->m_bRuntimeDataInitialised = true;
    return e;
}

int32_t BindElement(void* element, int32_t systemId) {
    auto* e = static_cast<CLayerParticleElement*>(element);
    e->m_systemID = systemId;
    return e->m_id;
}

int32_t AddAtDepth(void* element, int32_t depth) {
    return CLayerManager::AddNewElementAtDepth(Run_Room, depth, static_cast<CLayerElementBase*>(element), false, true);
}

int32_t AddToLayer(void* element, int32_t layerId) {
    CLayer* layer = CLayerManager::GetLayerFromID(Run_Room, layerId);
    if (layer == nullptr) return -1;
    return CLayerManager::AddNewElement(Run_Room, layer, static_cast<CLayerElementBase*>(element), false);
}

void FreeElement(void* element) { CLayerManager::FreeElement(static_cast<CLayerElementBase*>(element)); }

// The result has three values: -1 when there is no target room or no such layer, 1 when the layer
// is in the running room, 0 when it is in another target room. The depth is written only for 0 and
// 1.
int32_t FindLayer(int32_t layerId, float* depth) {
    CRoom* target = CLayerManager::GetTargetRoomObj();
    if (target == nullptr) return -1;
    CLayer* layer = CLayerManager::GetLayerFromID(target, layerId);
    if (layer == nullptr) return -1;
    *depth = static_cast<float>(layer->m_depth);
    return target == Run_Room ? 1 : 0;
}

// The depth counts only when the layer has to be created; an existing layer with this name keeps
// its own.
int32_t NamedLayer(const char* name, int32_t depth) {
    if (Run_Room == nullptr) return -1;
    CLayer* layer = CLayerManager::GetLayerFromName(Run_Room, name);
    if (layer == nullptr) layer = CLayerManager::AddLayer(Run_Room, depth, name);
    return layer != nullptr ? layer->m_id : -1;
}

void RemoveElement(int32_t id) {
    CLayer* layer = nullptr;
    CLayerParticleElement* e = ParticleElement(id, &layer);
    if (e == nullptr) return;
    const bool queued = (e->m_type & kLayerElementDeleteMark) != 0;
    CLayerManager::RemoveElement(Run_Room, e, false, false, queued);
}

// Breaks only the link to the system; the element itself stays on its layer, unlike in
// RemoveElement.
void DetachElement(int32_t id) {
    CLayer* layer = nullptr;
    if (CLayerParticleElement* e = ParticleElement(id, &layer)) e->m_systemID = -1;
}

bool ElementInfo(int32_t id, ParticleElementInfo* out) {
    CLayer* layer = nullptr;
    CLayerParticleElement* e = ParticleElement(id, &layer);
    if (e == nullptr || layer == nullptr) return false;
    out->layerId = layer->m_id;
    out->layerDepth = static_cast<float>(layer->m_depth);
    out->layerDynamic = layer->m_dynamic;
    out->layerName = layer->m_pName;
    out->x = e->m_x;
    out->y = e->m_y;
    out->xscale = e->m_xscale;
    out->yscale = e->m_yscale;
    out->angle = e->m_angle;
    return true;
}

bool RoomSize(int32_t* width, int32_t* height) {
    if (Run_Room == nullptr) return false;
    *width = Run_Room->m_width;
    *height = Run_Room->m_height;
    return true;
}

const bool s_installed = [] {
    ParticleLayerHooks& h = g_ParticleLayerHooks;
    h.newElement = NewElement;
    h.bindElement = BindElement;
    h.addAtDepth = AddAtDepth;
    h.addToLayer = AddToLayer;
    h.freeElement = FreeElement;
    h.findLayer = FindLayer;
    h.namedLayer = NamedLayer;
    h.removeElement = RemoveElement;
    h.detachElement = DetachElement;
    h.elementInfo = ElementInfo;
    h.roomSize = RoomSize;
    return true;
}();

}  // namespace

void BuildParticleElementRuntimeData(CRoom*, CLayer* layer, CLayerParticleElement* element) {
    // Set before the checks, so an element whose asset is missing also counts as built.
    element->m_bRuntimeDataInitialised = true;
    CParticleSystem* asset = CParticleSystem::Get(element->m_ps);
    if (asset == nullptr || layer == nullptr) return;
    asset->MakeInstance(layer->m_id, false, element, element->m_systemID);
}

void DrawLayerParticleElement(CLayerParticleElement* element) {
    RParticleSystem* s = ParticleSystem_Get(element->m_systemID);
    // The system must name this element as its own, so a second element holding the same system id
    // does not draw it again.
    if (s == nullptr || !s->autoDraw || s->elementId != element->m_id) return;
    float world[16];
    // The world matrix is saved here and put back after drawing, so later drawing does not inherit
    // the system's transform.
    Graphics::GetMatrix(eMatrix_World, world);
    Graphics::SetMatrix(eMatrix_World, s->matrix.m);
    ParticleSystem_Draw(s->id, element->m_blend, element->m_alpha);
    Graphics::SetMatrix(eMatrix_World, world);
}
