/*
 * Keeps the running particle systems with their emitters and particle lists, and builds systems
 * from particle system assets. Callers hold integer ids, which g_particleSystemManager turns into
 * records; an unknown id makes a call do nothing or return a failure value. A system shows up in a
 * room through an element reached by the hooks in g_ParticleLayerHooks, and stores just that
 * element's id, with -1 for none. Assets list indices into the shared template table g_PSEmitters,
 * and MakeInstance copies those templates into a new system. At a room change
 * ParticleSystem_RemoveAllFromLayers has to run before ParticleSystem_AddAllToLayers, which uses
 * the layer names it saved.
 */
#include "sprite/particle_systems.h"

#include "core/console.h"
#include "core/game_data.h"
#include "core/random.h"
#include "sprite/particle_types.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

RParticleSystemManager g_particleSystemManager;
// Number of emitters with created set, over all systems. Emitter_Create raises it; Emitter_Destroy
// and ParticleSystem_Clear lower it, so code that changes created has to keep it in step.
int32_t activeParticleEmitters = 0;
// Template emitters, addressed by index from the assets. An entry turns null when the asset owning
// it is deleted, so readers check both the range and the pointer.
std::vector<SEmitter*> g_PSEmitters;
// An asset's position here is its m_index. Deleting an asset leaves a null entry so that the other
// indices stay valid.
std::vector<CParticleSystem*> CParticleSystem::instances;
ParticleLayerHooks g_ParticleLayerHooks;
// While this is null, ParticleSystem_Depth still stores the new depth but nobody is told to move
// the element.
void (*g_pfnQueueParticleDepthChange)(int32_t id) = nullptr;

namespace {

// Allocates with malloc because emitter names are released with std::free. A null text gives a
// null copy.
char* CopyText(const char* text) {
    if (text == nullptr) return nullptr;
    const size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    std::memcpy(copy, text, n);
    return copy;
}

// Names of the layers that held persistent systems at room end, by system id.
std::vector<std::pair<int32_t, std::string>> persistentsystemlayernames;

}  // namespace

// ---- particle lists and emitters ----

void DynamicArrayOfRParticle::Grow(int32_t slots) {
    // The list never shrinks here, so a smaller request leaves it as it is.
    if (slots <= capacity) return;
    // Only the pointer table may move; the particles are separate allocations and keep their
    // addresses.
    auto** grown = static_cast<RParticle**>(std::realloc(particles, static_cast<size_t>(slots) * sizeof(RParticle*)));
    if (grown == nullptr) std::abort();
    // realloc leaves the added slots unset. They must be null because At allocates on null and
    // FreeAll frees each slot up to capacity.
    for (int32_t i = capacity; i < slots; ++i) grown[i] = nullptr;
    particles = grown;
    capacity = slots;
}

// Allocates a slot's particle, zeroed, on first use. A slot used before is returned with its old
// contents, so the caller must fill it again. The index must be below capacity.
RParticle* DynamicArrayOfRParticle::At(int32_t index) {
    if (particles[index] == nullptr) particles[index] = static_cast<RParticle*>(std::calloc(1, sizeof(RParticle)));
    return particles[index];
}

void DynamicArrayOfRParticle::FreeAll() {
    // Runs to capacity, not count, because slots past count can still hold particles kept for
    // reuse.
    for (int32_t i = 0; i < capacity; ++i) std::free(particles[i]);
    std::free(particles);
    particles = nullptr;
    capacity = 0;
    count = 0;
}

// Restores the default settings but leaves created and the particle list alone, so clearing an
// emitter does not remove its particles.
void SEmitter::Clear() {
    dying = false;
    std::free(name);
    name = nullptr;
    enabled = true;
    mode = -1;
    number = 0.0f;
    relative = false;
    delay_min = delay_max = delay_left = 0;
    delay_unit = 1;
    interval_min = interval_max = interval_left = 0;
    interval_unit = 1;
    xmin = xmax = ymin = ymax = 0.0f;
    distribution = 0;
    shape = 0;
    parttype = 0;
}

SEmitter::~SEmitter() {
    std::free(name);
    parts.FreeAll();
}

// ---- the table of systems ----

RParticleSystem* RParticleSystemManager::Get(int32_t id) {
    // Ids below kParticleSortedIdBase are positions in m_direct; the rest are found by binary
    // search in m_sorted.
    if (id < 0) return nullptr;
    if (id < kParticleSortedIdBase) return id < static_cast<int32_t>(m_direct.size()) ? m_direct[id] : nullptr;
    // Repeated lookups of one sorted id skip the search. The cached pointer must be dropped when
    // its system is deleted, as Remove and RemoveAll do.
    if (m_pLastFound != nullptr && m_pLastFound->id == id) return m_pLastFound;
    int32_t lo = 0, hi = m_sortedCount - 1;
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const int32_t at = m_sorted[mid]->id;
        if (at == id) {
            m_pLastFound = m_sorted[mid];
            return m_pLastFound;
        }
        if (at < id)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return nullptr;
}

// Registers a new system and returns its record. Callers must read the id from the record, since a
// request below the sorted range is answered with the first free direct slot.
RParticleSystem* RParticleSystemManager::Add(int32_t id) {
    auto* s = new RParticleSystem();
    if (id < 0 || id < kParticleSortedIdBase) {
        // Ids below the sorted range are handed out here whatever was asked.
        int32_t slot = 0;
        while (slot < static_cast<int32_t>(m_direct.size()) && m_direct[slot] != nullptr) ++slot;
        // Freed slots are used before the table grows: with slots 0 to 2 and slot 1 freed, the
        // next system gets id 1. An old id can therefore come to mean a new system.
        if (slot == static_cast<int32_t>(m_direct.size())) m_direct.push_back(nullptr);
        m_direct[slot] = s;
        s->id = slot;
        return s;
    }
    s->id = id;
    // Inserting before the first id that is not smaller keeps m_sorted ascending, which the binary
    // search in Get depends on.
    int32_t at = 0;
    while (at < m_sortedCount && m_sorted[at]->id < id) ++at;
    // This figure is kept beside the vector, which manages its own storage. It doubles when full
    // and halves in Remove at a quarter full, for example from 16 to 8 when 4 systems remain.
    if (m_sortedCount == m_sortedCapacity) m_sortedCapacity *= 2;
    m_sorted.insert(m_sorted.begin() + at, s);
    ++m_sortedCount;
    return s;
}

// Deletes the record itself. ParticleSystem_Destroy first frees the emitters and removes the room
// element, both of which need the record.
void RParticleSystemManager::Remove(int32_t id) {
    RParticleSystem* s = Get(id);
    if (s == nullptr) return;
    if (id < kParticleSortedIdBase) {
        // The slot is emptied, not erased, because erasing would shift the later systems away from
        // their ids.
        m_direct[id] = nullptr;
    } else {
        const auto it = std::find(m_sorted.begin(), m_sorted.end(), s);
        m_sorted.erase(it);
        --m_sortedCount;
        if (m_pLastFound == s) m_pLastFound = nullptr;
        if (m_sortedCount != 0 && m_sortedCount <= m_sortedCapacity / 4) m_sortedCapacity /= 2;
    }
    delete s;
}

void RParticleSystemManager::RemoveAll() {
    // Slots emptied by Remove are null here, and deleting null does nothing.
    for (RParticleSystem* s : m_direct) delete s;
    for (RParticleSystem* s : m_sorted) delete s;
    m_direct.clear();
    m_sorted.clear();
    m_sortedCount = 0;
    m_sortedCapacity = kInitialSortedCapacity;
    m_pLastFound = nullptr;
}

// Returns a separate list of pointers, so callers can destroy systems while looping over it. Null
// direct slots are left out.
std::vector<RParticleSystem*> RParticleSystemManager::All() const {
    std::vector<RParticleSystem*> out;
    for (RParticleSystem* s : m_direct)
        if (s != nullptr) out.push_back(s);
    for (RParticleSystem* s : m_sorted) out.push_back(s);
    return out;
}

RParticleSystem* ParticleSystem_Get(int32_t id) { return g_particleSystemManager.Get(id); }
bool ParticleSystem_Exists(int32_t id) { return ParticleSystem_Get(id) != nullptr; }
int32_t ParticleSystem_Number() { return g_particleSystemManager.Number(); }

// Returns the number of systems found. The last output receives the highest id, or -1 when there
// are none; either output pointer may be null.
int32_t CountParticleSystems(int32_t* last, int32_t* total) {
    int32_t used = 0, highest = -1;
    for (RParticleSystem* s : g_particleSystemManager.All()) {
        ++used;
        highest = std::max(highest, s->id);
    }
    if (last != nullptr) *last = highest;
    if (total != nullptr) *total = g_particleSystemManager.Number();
    return used;
}

// ---- elements ----

namespace {

const ParticleLayerHooks& H() { return g_ParticleLayerHooks; }

void* NewElement() { return H().newElement != nullptr ? H().newElement() : nullptr; }

// Without an element or a bind hook the system is left unchanged, so elementId keeps the -1 its
// creator set.
void Bind(RParticleSystem* s, void* element, bool persistent) {
    if (element == nullptr || H().bindElement == nullptr) return;
    s->elementId = H().bindElement(element, s->id);
    s->destroyAtRoomEnd = !persistent;
}

// Removes the system's element from the running room; the system keeps no element.
void DropElement(RParticleSystem* s) {
    if (s->elementId >= 0 && H().removeElement != nullptr) H().removeElement(s->elementId);
    // Forgotten even when there is no hook to remove it, so that the system counts as having no
    // element from here on.
    s->elementId = -1;
}

// A new element bound to the system at a depth of the running room.
void PlaceAtDepth(RParticleSystem* s, int32_t depth) {
    // Callers make sure the system has no element before this runs. When no element can be made,
    // or the room refuses it, elementId therefore stays -1.
    void* e = NewElement();
    if (e == nullptr) return;
    if (H().addAtDepth(e, depth) < 0) {
        // A refused element belongs to nobody yet, so it is freed here.
        H().freeElement(e);
        return;
    }
    s->elementId = H().bindElement(e, s->id);
}

// On false, info may not have been filled in; callers must test the result before reading it.
bool ElementInfo(const RParticleSystem* s, ParticleElementInfo* info) {
    return s->elementId >= 0 && H().elementInfo != nullptr && H().elementInfo(s->elementId, info);
}

// Forgets the emitter pointers without deleting them, so ParticleSystem_Clear deletes them first.
// The id, elementId and destroyAtRoomEnd are kept.
void ResetSystem(RParticleSystem* s) {
    s->asset = -1;
    s->emitters.clear();
    s->oldtonew = true;
    s->depth = 0.0f;
    s->xorigin = s->yorigin = 0.0f;
    s->x = s->y = 0.0f;
    s->autoUpdate = s->autoDraw = true;
    s->colour = 0xFFFFFF;
    s->alpha = 1.0f;
    s->angle = 0.0f;
    s->globalSpace = false;
    s->matrix = zzMatrix::Identity();
}

}  // namespace

int32_t ParticleSystem_CreateOnElement(int32_t layerId, bool persistent, void* element, int32_t id) {
    RParticleSystem* s = g_particleSystemManager.Add(id);
    s->elementId = -1;
    s->destroyAtRoomEnd = !persistent;
    // Runs before binding because it resets the depth to 0, which would wipe out the layer depth
    // taken below.
    ParticleSystem_Clear(s->id, false);
    Bind(s, element, persistent);
    ParticleElementInfo info;
    if (layerId != -1 && ElementInfo(s, &info)) s->depth = info.layerDepth;
    return s->id;
}

// Prepares an element, then creates the system on it. Layer -1 means depth 0. For another layer
// the lookup result decides: negative fails with -1, 1 puts the element on the layer itself, and
// other values place it at depth 0.
int32_t ParticleSystem_Create(int32_t layerId, bool persistent, int32_t id) {
    void* element = nullptr;
    if (layerId == -1) {
        element = NewElement();
        if (element != nullptr && H().addAtDepth(element, 0) < 0) {
            H().freeElement(element);
            element = nullptr;
        }
    } else {
        float depth = 0.0f;
        const int32_t where = H().findLayer != nullptr ? H().findLayer(layerId, &depth) : -1;
        // Leaves before an element is made, so there is nothing to free.
        if (where < 0) return -1;
        element = NewElement();
        if (where == 1) {
            if (H().addToLayer(element, layerId) < 0) {
                H().freeElement(element);
                return -1;
            }
        } else if (H().addAtDepth(element, 0) < 0) {
            // Unlike a refusal by the layer, a refusal here still yields a system, just one
            // without an element.
            H().freeElement(element);
            element = nullptr;
        }
    }
    return ParticleSystem_CreateOnElement(layerId, persistent, element, id);
}

// Deletes the emitters with their particles and resets the properties. With move set, the system
// also goes to depth 0, unless its element is already on a layer of that depth.
void ParticleSystem_Clear(int32_t id, bool move) {
    RParticleSystem* s = ParticleSystem_Get(id);
    if (s == nullptr) return;
    for (SEmitter* e : s->emitters) {
        // Destroyed emitters stay in the list with created false and were already taken off the
        // count, so they must not be subtracted twice.
        if (e->created) --activeParticleEmitters;
        delete e;
    }
    ResetSystem(s);
    if (!move) return;
    ParticleElementInfo info;
    if (ElementInfo(s, &info) && info.layerDepth == 0.0f) return;
    DropElement(s);
    PlaceAtDepth(s, 0);
}

void ParticleSystem_Destroy(int32_t id) {
    RParticleSystem* s = ParticleSystem_Get(id);
    if (s == nullptr) return;
    // Clearing and dropping the element come first because Remove deletes the record that s points
    // to.
    ParticleSystem_Clear(id, false);
    DropElement(s);
    g_particleSystemManager.Remove(id);
}

void ParticleSystem_DestroyAll() {
    for (RParticleSystem* s : g_particleSystemManager.All()) ParticleSystem_Destroy(s->id);
}

// Ends a room for the systems. Those marked destroyAtRoomEnd are destroyed; the others lose their
// element but keep their emitters, particles and settings until AddAllToLayers places them again.
void ParticleSystem_RemoveAllFromLayers() {
    persistentsystemlayernames.clear();
    for (RParticleSystem* s : g_particleSystemManager.All()) {
        ParticleElementInfo info;
        const bool hasElement = ElementInfo(s, &info);
        if (s->destroyAtRoomEnd) {
            // An element of a layer from the room's definition stays there.
            if (hasElement && !info.layerDynamic && H().detachElement != nullptr) {
                // Once detached, elementId is set to -1 so that the destroy below does not remove
                // the element from its layer.
                H().detachElement(s->elementId);
                s->elementId = -1;
            }
            ParticleSystem_Destroy(s->id);
            continue;
        }
        // Names are saved just for layers that are not dynamic. A system from a dynamic layer is
        // later placed by its depth alone.
        if (hasElement && !info.layerDynamic && info.layerName != nullptr)
            persistentsystemlayernames.emplace_back(s->id, info.layerName);
        DropElement(s);
    }
}

// Gives an element to each system without one. It tries the layer name saved at room end first and
// falls back to the system's own depth if that layer or element cannot be had.
void ParticleSystem_AddAllToLayers() {
    for (RParticleSystem* s : g_particleSystemManager.All()) {
        if (s->elementId != -1) continue;
        const int32_t depth = ParticleTruncInt(s->depth);
        const auto named = std::find_if(persistentsystemlayernames.begin(), persistentsystemlayernames.end(),
                                        [&](const auto& p) { return p.first == s->id; });
        if (named != persistentsystemlayernames.end() && H().namedLayer != nullptr) {
            const int32_t layer = H().namedLayer(named->second.c_str(), depth);
            void* e = layer >= 0 ? NewElement() : nullptr;
            if (e != nullptr) {
                if (H().addToLayer(e, layer) >= 0) {
                    s->elementId = H().bindElement(e, s->id);
                    continue;
                }
                H().freeElement(e);
            }
        }
        PlaceAtDepth(s, depth);
    }
    // The names serve one room change; keeping them would tie systems to layers of an earlier
    // room.
    persistentsystemlayernames.clear();
}

// ---- system properties ----

int32_t ParticleSystem_GetLayer(int32_t id) {
    RParticleSystem* s = ParticleSystem_Get(id);
    ParticleElementInfo info;
    return s != nullptr && ElementInfo(s, &info) ? info.layerId : -1;
}

// Moves a system by dropping its element and binding a new one, so its elementId changes. The
// system takes over the layer's depth only once the layer has accepted the element.
void ParticleSystem_Layer(int32_t id, int32_t layerId) {
    RParticleSystem* s = ParticleSystem_Get(id);
    if (s == nullptr) return;
    DropElement(s);
    float depth = 0.0f;
    const int32_t where = H().findLayer != nullptr ? H().findLayer(layerId, &depth) : -1;
    void* e = NewElement();
    if (e == nullptr) return;
    if (where == 1 && H().addToLayer(e, layerId) >= 0) {
        s->elementId = H().bindElement(e, s->id);
        s->depth = depth;
        return;
    }
    H().freeElement(e);
    // A layer that is not in the running room: the system is not left without an
    // element but placed at its own depth.
    PlaceAtDepth(s, ParticleTruncInt(s->depth));
}

// Records the depth and reports the change; the element itself is moved by
// ParticleSystem_ChangeDepth.
void ParticleSystem_Depth(int32_t id, float depth) {
    RParticleSystem* s = ParticleSystem_Get(id);
    if (s == nullptr) return;
    s->depth = depth;
    if (g_pfnQueueParticleDepthChange != nullptr) g_pfnQueueParticleDepthChange(id);
}

void ParticleSystem_ChangeDepth(int32_t id) {
    RParticleSystem* s = ParticleSystem_Get(id);
    if (s == nullptr) return;
    DropElement(s);
    PlaceAtDepth(s, ParticleTruncInt(s->depth));
}

void ParticleSystem_GlobalSpace(int32_t id, bool flag) {
    if (RParticleSystem* s = ParticleSystem_Get(id)) s->globalSpace = flag;
}
void ParticleSystem_DrawOrder(int32_t id, bool oldtonew) {
    if (RParticleSystem* s = ParticleSystem_Get(id)) s->oldtonew = oldtonew;
}
void ParticleSystem_Color(int32_t id, uint32_t colour, float alpha) {
    if (RParticleSystem* s = ParticleSystem_Get(id)) {
        s->colour = colour;
        s->alpha = alpha;
    }
}
void ParticleSystem_Position(int32_t id, float x, float y) {
    if (RParticleSystem* s = ParticleSystem_Get(id)) {
        s->x = x;
        s->y = y;
    }
}
void ParticleSystem_Angle(int32_t id, float degrees) {
    if (RParticleSystem* s = ParticleSystem_Get(id)) s->angle = degrees;
}
void ParticleSystem_AutomaticUpdate(int32_t id, bool flag) {
    if (RParticleSystem* s = ParticleSystem_Get(id)) s->autoUpdate = flag;
}
void ParticleSystem_AutomaticDraw(int32_t id, bool flag) {
    if (RParticleSystem* s = ParticleSystem_Get(id)) s->autoDraw = flag;
}
void ParticleSystem_SetMatrix(int32_t id, const float* matrix) {
    if (RParticleSystem* s = ParticleSystem_Get(id)) std::memcpy(s->matrix.m, matrix, sizeof(s->matrix.m));
}

// ---- emitters ----

SEmitter* ParticleSystem_Emitter_Get(int32_t id, int32_t index) {
    // Only emitters with created set are returned. A destroyed emitter keeps its place in the list
    // but is null to callers.
    RParticleSystem* s = ParticleSystem_Get(id);
    if (s == nullptr || index < 0 || index >= s->EmitterCount()) return nullptr;
    SEmitter* e = s->emitters[index];
    return e->created ? e : nullptr;
}

// Takes the first slot that is neither created nor dying, or appends one, so the indices of other
// emitters do not change. With emitter 0 in use and emitter 1 dying, the result is 2.
int32_t ParticleSystem_Emitter_Create(int32_t id) {
    RParticleSystem* s = ParticleSystem_Get(id);
    if (s == nullptr) return -1;
    int32_t slot = 0;
    while (slot < s->EmitterCount() && (s->emitters[slot]->created || s->emitters[slot]->dying)) ++slot;
    if (slot == s->EmitterCount()) s->emitters.push_back(new SEmitter());
    SEmitter* e = s->emitters[slot];
    e->created = true;
    e->Clear();
    ++activeParticleEmitters;
    return slot;
}

void ParticleSystem_Emitter_Clear(int32_t id, int32_t index) {
    if (SEmitter* e = ParticleSystem_Emitter_Get(id, index)) e->Clear();
}

// Leaves the emitter and its particles in the list, marked dying so that its slot is not handed
// out yet. The name is nulled after freeing because Clear and the destructor free it again.
void ParticleSystem_Emitter_Destroy(int32_t id, int32_t index) {
    SEmitter* e = ParticleSystem_Emitter_Get(id, index);
    if (e == nullptr) return;
    std::free(e->name);
    e->name = nullptr;
    e->created = false;
    e->dying = true;
    --activeParticleEmitters;
}

void ParticleSystem_Emitter_DestroyAll(int32_t id) {
    RParticleSystem* s = ParticleSystem_Get(id);
    if (s == nullptr) return;
    // Emitters already destroyed come back null from the lookup, so the active count drops once
    // for each.
    for (int32_t i = s->EmitterCount() - 1; i >= 0; --i) ParticleSystem_Emitter_Destroy(id, i);
}

bool ParticleSystem_Emitter_Exists(int32_t id, int32_t index) { return ParticleSystem_Emitter_Get(id, index) != nullptr; }

void ParticleSystem_Emitter_Enable(int32_t id, int32_t index, bool flag) {
    if (SEmitter* e = ParticleSystem_Emitter_Get(id, index)) e->enabled = flag;
}

void ParticleSystem_Emitter_Region(int32_t id, int32_t index, float xmin, float xmax, float ymin, float ymax,
                                   int32_t shape, int32_t distribution) {
    if (SEmitter* e = ParticleSystem_Emitter_Get(id, index)) {
        e->xmin = xmin;
        e->xmax = xmax;
        e->ymin = ymin;
        e->ymax = ymax;
        e->shape = shape;
        e->distribution = distribution;
    }
}

// Emits at once, and not at all from a disabled emitter. The region is passed as a corner and a
// size: xmin 10 and xmax 30 become 10 and a width of 20.
void ParticleSystem_Emitter_Burst(int32_t id, int32_t index, int32_t type, float number) {
    SEmitter* e = ParticleSystem_Emitter_Get(id, index);
    if (e == nullptr || !e->enabled) return;
    ParticleSystem_Emit(ParticleSystem_Get(id), e, e->shape, e->distribution, type, e->xmin, e->ymin,
                        e->xmax - e->xmin, e->ymax - e->ymin, number);
}

// Stores the type and number on the emitter; no particles are created in this call.
void ParticleSystem_Emitter_Stream(int32_t id, int32_t index, int32_t type, float number) {
    RParticleSystem* s = ParticleSystem_Get(id);
    if (s == nullptr) {
        dbg_csol->Output("part_emitter_stream :: particle system does not exist!\n");
        return;
    }
    if (index < 0 || index >= s->EmitterCount()) {
        dbg_csol->Output("part_emitter_stream :: specified emitter does not exist\n");
        return;
    }
    s->emitters[index]->number = number;
    s->emitters[index]->parttype = type;
}

// Draws a time from bounds given in either order; equal bounds return that value without a random
// draw. Unit 1 works in whole steps: 5 and 2 give lo 2 and 3 steps, so the result is 2 plus
// ZZRandom(3).
double ParticleDrawTime(double min, double max, int32_t unit) {
    const double lo = std::min(min, max);
    const double range = std::fabs(max - min);
    if (range == 0) return lo;
    if (unit == 1) {
        const int32_t steps = ParticleTruncInt(range);
        // A range below one step, such as 2 to 2.5, gives the lower bound and keeps ZZRandom from
        // being asked for zero steps.
        if (steps < 1) return lo;
        return lo + static_cast<double>(ZZRandom(steps));
    }
    return lo + fZZRandom(range);
}

void EmitterRandomizeDelay(SEmitter* e) { e->delay_left = ParticleDrawTime(e->delay_min, e->delay_max, e->delay_unit); }

// The countdown is redrawn as soon as the bounds change, and MakeInstance reads the fresh
// delay_left right after this call.
void ParticleSystem_Emitter_Delay(int32_t id, int32_t index, double min, double max, int32_t unit) {
    if (SEmitter* e = ParticleSystem_Emitter_Get(id, index)) {
        e->delay_min = min;
        e->delay_max = max;
        e->delay_unit = unit;
        EmitterRandomizeDelay(e);
    }
}

void ParticleSystem_Emitter_Interval(int32_t id, int32_t index, double min, double max, int32_t unit) {
    if (SEmitter* e = ParticleSystem_Emitter_Get(id, index)) {
        e->interval_min = min;
        e->interval_max = max;
        e->interval_unit = unit;
        e->interval_left = ParticleDrawTime(min, max, unit);
    }
}

void ParticleSystem_Emitter_Relative(int32_t id, int32_t index, bool flag) {
    if (SEmitter* e = ParticleSystem_Emitter_Get(id, index)) e->relative = flag;
}

// ---- particles made directly ----

namespace {

// Creates number particles at (x, y) in the first enabled emitter; the first new
// index and the count made.
std::pair<SEmitter*, int32_t> CreateDirect(int32_t id, float x, float y, int32_t type, int32_t number,
                                           int32_t* first) {
    RParticleSystem* s = ParticleSystem_Get(id);
    if (s == nullptr) {
        dbg_csol->Output("part_particles_create :: particle system does not exist!\n");
        return {nullptr, 0};
    }
    if (!ParticleType_Exists(type)) {
        dbg_csol->Output("part_particles_create :: particle type does not exist!\n");
        return {nullptr, 0};
    }
    SEmitter* e = nullptr;
    for (SEmitter* candidate : s->emitters)
        if (candidate->enabled && candidate->created) {
            e = candidate;
            break;
        }
    // A system with no usable emitter gets one, so direct creation works on a system that was just
    // made.
    if (e == nullptr) e = s->emitters[ParticleSystem_Emitter_Create(id)];
    DynamicArrayOfRParticle& list = e->parts;
    // The list's size stays an int32 however many are asked for.
    number = static_cast<int32_t>(std::min<int64_t>(number, int64_t{INT32_MAX} - 101 - list.count));
    // Covers zero and negative requests as well as a list that is already full.
    if (number <= 0) return {e, 0};
    // Grows with 100 spare slots so that repeated small calls do not reallocate each time: 5
    // particles in an empty list ask for 105. The limit above leaves room for these 100 within an
    // int32.
    if (list.capacity <= list.count + number) list.Grow(list.count + number + 100);
    *first = list.count;
    for (int32_t i = 0; i < number; ++i) {
        CreateParticle(s, x, y, type, list.At(list.count));
        ++list.count;
    }
    return {e, number};
}

}  // namespace

void ParticleSystem_Particles_Create(int32_t id, float x, float y, int32_t type, int32_t number) {
    int32_t first = 0;
    CreateDirect(id, x, y, type, number, &first);
}

void ParticleSystem_Particles_Create_Color(int32_t id, float x, float y, int32_t type, uint32_t colour,
                                           int32_t number) {
    int32_t first = 0;
    const auto [e, made] = CreateDirect(id, x, y, type, number, &first);
    // After a failed creation made is 0, so the loop is skipped and the null emitter is never
    // touched.
    for (int32_t i = first; i < first + made; ++i) {
        RParticle* p = e->parts.particles[i];
        // Replaces the colour settings the particle got at creation, for the new particles alone;
        // older ones in the same emitter keep theirs.
        p->colmode = 0;
        p->colpar[0] = colour;
        p->colour = colour;
    }
}

// Emits the asset's enabled templates once around (x, y), using emitters of an existing system.
// The asset's list is read backwards, as in MakeInstance, so its last template goes to the first
// enabled emitter.
void ParticleSystem_Particles_Burst(int32_t id, float x, float y, int32_t asset) {
    RParticleSystem* s = ParticleSystem_Get(id);
    if (s == nullptr) {
        dbg_csol->Output("part_particles_burst :: particle system does not exist!\n");
        return;
    }
    CParticleSystem* a = CParticleSystem::Get(asset);
    if (a == nullptr) {
        dbg_csol->Output("part_particles_burst :: particle system asset does not exist!\n");
        return;
    }
    const int32_t n = static_cast<int32_t>(a->m_emitters.size());
    std::vector<int32_t> enabled;
    for (int32_t i = 0; i < s->EmitterCount(); ++i)
        if (s->emitters[i]->enabled) enabled.push_back(i);
    // Tops the list up to at least n entries so that enabled[i] below is in range. An asset of 3
    // emitters on a system with 1 enabled creates 2 more.
    for (int32_t k = n - static_cast<int32_t>(enabled.size()); k > 0; --k) enabled.push_back(ParticleSystem_Emitter_Create(id));
    for (int32_t i = 0; i < n; ++i) {
        const int32_t t = a->m_emitters[n - 1 - i];
        // A skipped template still uses up its position, so the pairing of the others does not
        // shift.
        if (t < 0 || t >= static_cast<int32_t>(g_PSEmitters.size()) || g_PSEmitters[t] == nullptr) continue;
        const SEmitter* tpl = g_PSEmitters[t];
        if (!tpl->enabled) continue;
        // Only the corner is moved by x and y; the width and height come from the template
        // unchanged.
        ParticleSystem_Emit(s, s->emitters[enabled[i]], tpl->shape, tpl->distribution, tpl->parttype, tpl->xmin + x,
                            tpl->ymin + y, tpl->xmax - tpl->xmin, tpl->ymax - tpl->ymin, tpl->number);
    }
}

void ParticleSystem_Particles_Clear(int32_t id) {
    // The particles stay allocated, and At hands them out again later.
    if (RParticleSystem* s = ParticleSystem_Get(id))
        for (SEmitter* e : s->emitters) e->parts.count = 0;
}

// Includes particles of destroyed emitters, which remain in the list.
int32_t ParticleSystem_Particles_Count(int32_t id) {
    RParticleSystem* s = ParticleSystem_Get(id);
    if (s == nullptr) return 0;
    int32_t n = 0;
    for (SEmitter* e : s->emitters) n += e->parts.count;
    return n;
}

// ---- assets ----

CParticleSystem* CParticleSystem::Create() {
    auto* a = new CParticleSystem();
    a->m_index = static_cast<int32_t>(instances.size());
    instances.push_back(a);
    return a;
}

CParticleSystem* CParticleSystem::Get(int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(instances.size())) return nullptr;
    return instances[index];
}

// Gives up the asset's own slot, then the templates and particle types it owns. Template entries
// are nulled, not erased, so indices held by other assets still match.
CParticleSystem::~CParticleSystem() {
    std::free(m_pName);
    if (m_index >= 0 && m_index < static_cast<int32_t>(instances.size()) && instances[m_index] == this)
        instances[m_index] = nullptr;
    for (int32_t t : m_ownedTemplates)
        if (t >= 0 && t < static_cast<int32_t>(g_PSEmitters.size())) {
            delete g_PSEmitters[t];
            g_PSEmitters[t] = nullptr;
        }
    for (int32_t t : m_ownedTypes) ParticleType_Destroy(t);
}

// Each destructor nulls its entry in instances but does not resize the vector, so the loop stays
// valid. Assets go first because their destructors delete owned templates; what is left in
// g_PSEmitters is deleted after.
void CParticleSystem::FreeAll() {
    for (CParticleSystem* a : instances) delete a;
    instances.clear();
    for (SEmitter* e : g_PSEmitters) delete e;
    g_PSEmitters.clear();
}

// Creates a system and copies the asset's settings and emitters into it. A given element is used
// directly and layerId is then ignored. Returns -1 when no system could be made.
int32_t CParticleSystem::MakeInstance(int32_t layerId, bool persistent, void* element, int32_t id) {
    const int32_t sid = element != nullptr ? ParticleSystem_CreateOnElement(-1, persistent, element, id)
                                           : ParticleSystem_Create(layerId, persistent, id);
    RParticleSystem* s = ParticleSystem_Get(sid);
    if (s == nullptr) return -1;
    s->asset = m_index;
    s->xorigin = static_cast<float>(m_xorigin);
    s->yorigin = static_cast<float>(m_yorigin);
    s->oldtonew = m_drawOrder == 0;
    s->globalSpace = m_globalSpace;
    // Goes from last to first, so the asset's last emitter becomes emitter 0. Missing templates
    // are skipped without leaving a gap in the indices.
    for (auto it = m_emitters.rbegin(); it != m_emitters.rend(); ++it) {
        const int32_t t = *it;
        if (t < 0 || t >= static_cast<int32_t>(g_PSEmitters.size()) || g_PSEmitters[t] == nullptr) continue;
        const SEmitter& tpl = *g_PSEmitters[t];
        const int32_t index = ParticleSystem_Emitter_Create(sid);
        SEmitter* e = s->emitters[index];
        // The instance needs its own copy, since the template and the emitter each free their
        // name.
        e->name = CopyText(tpl.name);
        e->enabled = tpl.enabled;
        e->mode = tpl.mode;
        e->number = tpl.number;
        e->relative = tpl.relative;
        e->xmin = tpl.xmin, e->xmax = tpl.xmax, e->ymin = tpl.ymin, e->ymax = tpl.ymax;
        e->distribution = tpl.distribution;
        e->shape = tpl.shape;
        e->parttype = tpl.parttype;
        // The setters draw new random countdowns, so instances of one asset can start at different
        // times.
        ParticleSystem_Emitter_Delay(sid, index, tpl.delay_min, tpl.delay_max, tpl.delay_unit);
        ParticleSystem_Emitter_Interval(sid, index, tpl.interval_min, tpl.interval_max, tpl.interval_unit);
        // A disabled emitter is still created with its settings, but it neither streams nor bursts
        // here.
        if (!tpl.enabled) continue;
        // Mode 0 streams. Other modes burst immediately unless the drawn delay is above 0: bounds
        // of 0 and 0 burst now, while 3 and 3 do not burst here.
        if (tpl.mode == 0)
            ParticleSystem_Emitter_Stream(sid, index, tpl.parttype, tpl.number);
        else if (!(e->delay_left > 0))
            ParticleSystem_Emitter_Burst(sid, index, tpl.parttype, tpl.number);
    }
    return sid;
}
