// Particle systems: live containers of particles that sit on room layers, their
// emitters, the particle-system assets (templates read from the game data or
// built at run time) and the table of live systems; also the simulation step and
// drawing of particles (particle_sim.cpp, particle_draw.cpp).
//
// The particle code sits below the room: where it needs the running room's
// layers it calls the hooks of ParticleLayerHooks, which the room installs
// (room/room_particles.cpp). Without them systems simply have no layer element.
#pragma once

#include "graphics/matrices.h"

#include <cstdint>
#include <vector>

struct RParticle {
    uint8_t alive;
    int32_t type;
    int32_t age;
    int32_t life;
    float x, y;
    float xprevious, yprevious;
    float speed;
    float direction;
    float angle;
    int32_t colmode;
    uint32_t colpar[6];
    uint32_t colour;
    float alpha;
    float xsize, ysize;
    int32_t frame;
    float framepos;
    int32_t seed;
};

// The particle list of an emitter: the first count records are the live
// particles, oldest first; records past the count stay allocated for reuse.
struct DynamicArrayOfRParticle {
    int32_t capacity = 0;
    RParticle** particles = nullptr;
    int32_t count = 0;

    // Makes room for at least `slots` entries (new entries are null).
    void Grow(int32_t slots);
    // The record at a position, allocated when the slot is empty.
    RParticle* At(int32_t index);
    void FreeAll();
};

struct SEmitter {
    DynamicArrayOfRParticle parts;
    bool created = false;
    bool dying = false;
    char* name = nullptr;  // owned
    bool enabled = true;
    int32_t mode = -1;  // -1 made at run time (streams), 0 stream, 1 burst
    float number = 0.0f;
    bool relative = false;
    double delay_min = 0, delay_max = 0, delay_left = 0;
    int32_t delay_unit = 1;  // 0 seconds, 1 steps
    double interval_min = 0, interval_max = 0, interval_left = 0;
    int32_t interval_unit = 1;
    float xmin = 0, xmax = 0, ymin = 0, ymax = 0;
    int32_t distribution = 0;  // 0 linear, 1 gaussian, 2 inverse gaussian
    int32_t shape = 0;         // 0 rectangle, 1 ellipse, 2 diamond, 3 line
    int32_t parttype = 0;

    SEmitter() = default;
    SEmitter(const SEmitter&) = delete;
    SEmitter& operator=(const SEmitter&) = delete;
    ~SEmitter();
    // Fields 5 to 18 back to their start values (the list is kept).
    void Clear();
};

struct RParticleSystem {
    int32_t id = -1;
    int32_t asset = -1;
    std::vector<SEmitter*> emitters;  // capacity = count
    bool oldtonew = true;
    float depth = 0.0f;
    float xorigin = 0.0f, yorigin = 0.0f;
    float x = 0.0f, y = 0.0f;
    bool autoUpdate = true, autoDraw = true;
    uint32_t colour = 0xFFFFFF;
    float alpha = 1.0f;
    float angle = 0.0f;
    bool globalSpace = false;
    zzMatrix matrix = zzMatrix::Identity();
    int32_t elementId = -1;
    bool destroyAtRoomEnd = false;

    int32_t EmitterCount() const { return static_cast<int32_t>(emitters.size()); }
};

// Ids below this are slots of the direct array; ids from here up (given by room
// layer elements) live in the sorted array.
constexpr int32_t kParticleSortedIdBase = 0x800000;

class RParticleSystemManager {
public:
    RParticleSystem* Get(int32_t id);
    // A new zero-state record: the lowest free direct slot (id < 0), else at its id.
    RParticleSystem* Add(int32_t id);
    void Remove(int32_t id);
    void RemoveAll();
    // Every live system: the direct slots in order, then the sorted ids.
    std::vector<RParticleSystem*> All() const;
    int32_t Number() const { return static_cast<int32_t>(m_direct.size()) + m_sortedCount; }
    int32_t SortedCapacity() const { return m_sortedCapacity; }
    // Slot i of All()'s walk including empty direct slots (for the room-change name list).
    const std::vector<RParticleSystem*>& Direct() const { return m_direct; }
    const std::vector<RParticleSystem*>& Sorted() const { return m_sorted; }

    static constexpr int32_t kInitialSortedCapacity = 2;

private:
    int32_t m_sortedCapacity = kInitialSortedCapacity;
    std::vector<RParticleSystem*> m_sorted;  // first m_sortedCount entries used
    int32_t m_sortedCount = 0;
    RParticleSystem* m_pLastFound = nullptr;
    std::vector<RParticleSystem*> m_direct;
};

extern RParticleSystemManager g_particleSystemManager;
// Emitters that are created, over all systems.
extern int32_t activeParticleEmitters;
// Emitter templates of the assets (null for empty entries).
extern std::vector<SEmitter*> g_PSEmitters;

// A particle-system asset: a template of emitters copied into live systems.
class CParticleSystem {
public:
    ~CParticleSystem();
    // A new empty asset appended to instances.
    static CParticleSystem* Create();
    // An asset from a record of the game data (PSYS); null for a record that does
    // not fit in the image.
    static CParticleSystem* CreateFromWAD(uint64_t recordOffset);
    // A live system filled from the asset; -1 when the system cannot be made.
    int32_t MakeInstance(int32_t layerId, bool persistent, void* element, int32_t id);
    static CParticleSystem* Get(int32_t index);
    static bool Exists(int32_t index) { return Get(index) != nullptr; }
    // Deletes every asset (program end).
    static void FreeAll();

    char* m_pName = nullptr;
    int32_t m_xorigin = 0, m_yorigin = 0;
    int32_t m_drawOrder = 0;
    bool m_globalSpace = false;
    std::vector<int32_t> m_ownedTemplates;
    std::vector<int32_t> m_ownedTypes;
    int32_t m_index = -1;
    std::vector<int32_t> m_emitters;

    static std::vector<CParticleSystem*> instances;
};

// What the particle code asks of the room. Elements are passed as opaque
// pointers to particle layer elements; element and layer ids are the room's.
struct ParticleElementInfo {
    int32_t layerId = -1;
    float layerDepth = 0.0f;
    bool layerDynamic = false;
    const char* layerName = nullptr;  // borrowed
    float x = 0, y = 0, xscale = 1, yscale = 1, angle = 0;
};
struct ParticleLayerHooks {
    // A particle element from the pool (its runtime data marked as built).
    void* (*newElement)() = nullptr;
    // Binds the element to a system; returns the element's id.
    int32_t (*bindElement)(void* element, int32_t systemId) = nullptr;
    // Adds the element to the running room at a depth; its id or -1.
    int32_t (*addAtDepth)(void* element, int32_t depth) = nullptr;
    // Adds the element to a layer of the running room; its id or -1.
    int32_t (*addToLayer)(void* element, int32_t layerId) = nullptr;
    // Returns an element that was never added to the pool.
    void (*freeElement)(void* element) = nullptr;
    // Where a layer id lies for the layer functions: -1 no such layer (or no
    // target room), 1 in the running room, 0 in another room; depth when found.
    int32_t (*findLayer)(int32_t layerId, float* depth) = nullptr;
    // A layer of that name in the running room, made (named, at the depth) when
    // missing; its id, or -1 without a running room.
    int32_t (*namedLayer)(const char* name, int32_t depth) = nullptr;
    // Removes (and frees) an element of the running room.
    void (*removeElement)(int32_t elementId) = nullptr;
    // Unbinds an element from its system (its system id becomes -1).
    void (*detachElement)(int32_t elementId) = nullptr;
    // An element of the running room and its layer; false when there is none.
    bool (*elementInfo)(int32_t elementId, ParticleElementInfo* out) = nullptr;
    // The running room's size; false when no room is running.
    bool (*roomSize)(int32_t* width, int32_t* height) = nullptr;
};
extern ParticleLayerHooks g_ParticleLayerHooks;
// Queues a system's depth change for the frame loop (installed by the runner).
extern void (*g_pfnQueueParticleDepthChange)(int32_t id);

// ---- systems ----
int32_t ParticleSystem_Create(int32_t layerId, bool persistent, int32_t id);
int32_t ParticleSystem_CreateOnElement(int32_t layerId, bool persistent, void* element, int32_t id);
void ParticleSystem_Destroy(int32_t id);
void ParticleSystem_DestroyAll();
void ParticleSystem_Clear(int32_t id, bool move);
bool ParticleSystem_Exists(int32_t id);
RParticleSystem* ParticleSystem_Get(int32_t id);
int32_t ParticleSystem_Number();
int32_t CountParticleSystems(int32_t* last, int32_t* total);
void ParticleSystem_RemoveAllFromLayers();
void ParticleSystem_AddAllToLayers();

int32_t ParticleSystem_GetLayer(int32_t id);
void ParticleSystem_Layer(int32_t id, int32_t layerId);
void ParticleSystem_Depth(int32_t id, float depth);
void ParticleSystem_ChangeDepth(int32_t id);
void ParticleSystem_GlobalSpace(int32_t id, bool flag);
void ParticleSystem_DrawOrder(int32_t id, bool oldtonew);
void ParticleSystem_Color(int32_t id, uint32_t colour, float alpha);
void ParticleSystem_Position(int32_t id, float x, float y);
void ParticleSystem_Angle(int32_t id, float degrees);
void ParticleSystem_AutomaticUpdate(int32_t id, bool flag);
void ParticleSystem_AutomaticDraw(int32_t id, bool flag);
void ParticleSystem_SetMatrix(int32_t id, const float* matrix);

// ---- emitters ----
int32_t ParticleSystem_Emitter_Create(int32_t id);
void ParticleSystem_Emitter_Clear(int32_t id, int32_t index);
void ParticleSystem_Emitter_Destroy(int32_t id, int32_t index);
void ParticleSystem_Emitter_DestroyAll(int32_t id);
bool ParticleSystem_Emitter_Exists(int32_t id, int32_t index);
void ParticleSystem_Emitter_Enable(int32_t id, int32_t index, bool flag);
void ParticleSystem_Emitter_Region(int32_t id, int32_t index, float xmin, float xmax, float ymin, float ymax,
                                   int32_t shape, int32_t distribution);
void ParticleSystem_Emitter_Burst(int32_t id, int32_t index, int32_t type, float number);
void ParticleSystem_Emitter_Stream(int32_t id, int32_t index, int32_t type, float number);
void ParticleSystem_Emitter_Delay(int32_t id, int32_t index, double min, double max, int32_t unit);
void ParticleSystem_Emitter_Interval(int32_t id, int32_t index, double min, double max, int32_t unit);
void ParticleSystem_Emitter_Relative(int32_t id, int32_t index, bool flag);
void EmitterRandomizeDelay(SEmitter* emitter);
// A time left drawn from a delay or interval range (unit 1: whole steps).
double ParticleDrawTime(double min, double max, int32_t unit);
// The created emitter at an index of a system, or null.
SEmitter* ParticleSystem_Emitter_Get(int32_t id, int32_t index);

// ---- particles made directly ----
void ParticleSystem_Particles_Create(int32_t id, float x, float y, int32_t type, int32_t number);
void ParticleSystem_Particles_Create_Color(int32_t id, float x, float y, int32_t type, uint32_t colour,
                                           int32_t number);
void ParticleSystem_Particles_Burst(int32_t id, float x, float y, int32_t asset);
void ParticleSystem_Particles_Clear(int32_t id);
int32_t ParticleSystem_Particles_Count(int32_t id);

// ---- game data ----
bool ParticleSystem_Emitters_Load(uint8_t* payload, uint32_t size, uint8_t* base);
bool ParticleSystems_Load(uint8_t* payload, uint32_t size, uint8_t* base);

// ---- simulation (particle_sim.cpp) ----
void CreateParticle(RParticleSystem* system, float x, float y, int32_t type, RParticle* particle);
void Compute_Color(RParticle* particle);
void ParticleSystem_Emit(RParticleSystem* system, SEmitter* emitter, int32_t shape, int32_t distribution,
                         int32_t type, float left, float top, float width, float height, float number);
void ParticleSystem_Update(int32_t id);
void ParticleSystem_UpdateAll();
void HandleLife(int32_t id, int32_t emitter);
void HandleMotion(int32_t id, int32_t emitter);
void HandleShape(int32_t id, int32_t emitter);
// The system matrix as the update computes it.
void ParticleSystem_ComputeMatrix(RParticleSystem* system);

// ---- drawing (particle_draw.cpp) ----
void ParticleSystem_Draw(int32_t id, uint32_t colour, float alpha);
void DrawParticles(RParticleSystem* system, DynamicArrayOfRParticle* list, int32_t first, int32_t end, int32_t step,
                   uint32_t colour, float alpha);
