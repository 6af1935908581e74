// Rooms: a room definition as the game data gives it, and the live room that
// runs. A room holds its size, speed and flags, its eight views, its creation
// code, its two instance lists, its layers with their lookup maps and the
// instance records that create its instances.
#pragma once

#include "instance/running_room.h"

#include "core/hash_map.h"

#include <cstddef>
#include <cstdint>

class CInstance;
class CCode;
class CLayer;
class CLayerElementBase;
class CLayerInstanceElement;
class CPhysicsWorld;
class IBuffer;

// The intrusive list of a room's layers in depth order; the layer code keeps it.
struct CLayerList {
    CLayer* m_pFirst = nullptr;
    CLayer* m_pLast = nullptr;
    int32_t m_Count = 0;
};

// A growable array of int32 ids.
struct CRoomIdArray {
    int32_t* m_pData = nullptr;
    int32_t m_Count = 0;
    int32_t m_Capacity = 0;

    void Free();
    // Makes room for at least `needed` ids: the first allocation holds `first`
    // ids, later ones add `step` (0: double).
    bool Reserve(int32_t needed, int32_t first, int32_t step);
};

// The room record of the ROOM chunk (all fields 32-bit little-endian; offsets
// from the image start, 0 meaning absent).
struct ZZRoom {
    uint32_t name;
    uint32_t caption;
    int32_t width;
    int32_t height;
    int32_t speed;
    uint32_t persistent;
    uint32_t unused18;
    uint32_t unused1C;
    int32_t creationCode;
    uint32_t flags;  // bit 0 views, bit 1 clear viewports, bit 2 keep display buffer, 16-31 version
    uint32_t backgrounds;
    uint32_t views;
    uint32_t instances;
    uint32_t tiles;
    uint32_t creationOrder;
    uint32_t physicsWorld;
    uint32_t unused40[4];
    float gravityX;
    float gravityY;
    float pixelsToMeters;
    uint32_t layers;
    uint32_t sequences;
};
static_assert(sizeof(ZZRoom) == 0x64, "room record layout");

// The view record of a room record.
struct ZZRoomView {
    int32_t visible;
    int32_t xview, yview, wview, hview;
    int32_t xport, yport, wport, hport;
    int32_t hborder, vborder, hspeed, vspeed;
    int32_t object;
};
static_assert(sizeof(ZZRoomView) == 0x38, "view record layout");

// An instance record: in the game data image, or owned by a room that was given
// instances at run time. The two code fields hold code-entry positions once the
// room has been loaded.
struct ZZInstanceRecord {
    int32_t x;
    int32_t y;
    int32_t objectIndex;  // negative: creates nothing
    int32_t id;
    int32_t creationCode;
    float image_xscale;
    float image_yscale;
    float image_speed;
    int32_t image_index;
    uint32_t colour;  // low 24 bits blend, high 8 bits alpha
    float image_angle;
    int32_t preCreateCode;
};
static_assert(sizeof(ZZInstanceRecord) == 48, "instance record layout");

// The instance-record table: a 64-bit count, then that many record pointers.
struct ZZInstanceTable {
    int64_t count;
    ZZInstanceRecord* records[1];
};

// Size in bytes of a run-time owned room record, and the markers its instances
// and tiles fields hold (nonzero, so tests for present instances succeed).
constexpr size_t kOwnedRoomRecordBytes = 108;
constexpr uint32_t kOwnedInstancesMarker = 92;
constexpr uint32_t kOwnedTilesMarker = 100;

// One of the eight views of a room.
class CRoomView {
public:
    void Reset();

    bool visible = false;
    float xview = 0, yview = 0, wview = 640, hview = 480;
    int32_t xport = 0, yport = 0, wport = 640, hport = 480;
    float angle = 0;
    int32_t hborder = 32, vborder = 32;
    int32_t hspeed = -1, vspeed = -1;
    int32_t object = -1;
    int32_t surface_id = -1;
    int32_t cameraID = -1;
};

using CRoomIntMapLayer = CHashMap<int32_t, CLayer*, IntKeyHash>;
using CRoomIntMapElement = CHashMap<int32_t, CLayerElementBase*, IntKeyHash>;
using CRoomIntMapInstanceElement = CHashMap<int32_t, CLayerInstanceElement*, IntKeyHash>;

class CRoom {
public:
    static constexpr int kViews = 8;

    CRoom();
    ~CRoom();
    CRoom(const CRoom&) = delete;
    CRoom& operator=(const CRoom&) = delete;

    // Back to an empty room of the default size; what the room owns is freed by
    // the destructor, not here.
    void Clear();
    // Fills a definition from its record in the game data image. False (with the
    // load failure reported) when the record or a list it names does not fit in
    // the image.
    bool LoadFromChunk(ZZRoom* record, unsigned char* base);
    // Copies a definition into this room; creates the instances of its records
    // when asked.
    void Assign(CRoom* source, bool clearFirst, bool createInstances);

    // An owned empty record, for rooms made at run time.
    void CreateWADStorage();
    // Appends an instance record for an instance of the object at (x, y); returns its id.
    int AddInstanceToStorage(float x, float y, int objectIndex);
    // Frees the instance-record table unless it lies inside the game data.
    void ClearStorageInstances();

    // Creates an instance of the object and puts it into the room.
    CInstance* AddInstance(float x, float y, int objectIndex);
    CInstance* AddInstance(float x, float y, int depth, int objectIndex);
    CInstance* AddInstance(float x, float y, CLayer* layer, int objectIndex);
    // Puts the instance into the room: appended to the active list and entered
    // into the id table.
    void AddInstance(CInstance* instance);

    void ClearInstances(bool keepCarried);
    void ClearDeactiveInstances(bool keepCarried);
    void ClearManagedInstances();
    void RemoveDeadInstance(CInstance* instance);
    void RemovePersistentInstance(CInstance* instance, bool removeFromLayer);
    void DetachInstance(CInstance* instance, bool fullRemoval, bool removeFromLayer, bool checkMembership);
    void RemoveMarked(bool rollbackAhead);
    void UpdateActive();
    // One step of layer scrolling and element animation.
    void UpdateLayers();

    // ---- saved-game record (room_serialise.cpp) ----
    // Writes the room, its views, layers and instances. A room that simulates
    // physics cannot be saved: a script error, nothing written and false.
    bool Serialise(IBuffer* buffer);
    // Reads a record into a freshly made room. For the current room the
    // instances also join their objects' lists, the id table and their layers.
    // False when the record is cut short or a count does not fit in the bytes
    // left; the room then holds what was read so far.
    bool DeSerialise(IBuffer* buffer, bool isCurrentRoom);

    void AddSeqInstance(int id);
    void RemoveSeqInstance(int id);
    void AddEffectLayerID(int id);
    void RemoveEffectLayerID(int id);
    void ClearEffectLayerIDs();

    char* m_caption = nullptr;
    int32_t m_speed = 30;
    int32_t m_width = 640;
    int32_t m_height = 480;
    bool m_persistent = false;
    bool m_enableViews = false;
    bool m_clearViewportBackground = false;
    bool m_clearDisplayBuffer = false;
    CRoomView* m_Views[kViews] = {};
    char* m_codeText = nullptr;
    CCode* m_pCode = nullptr;
    bool m_physicsWorld = false;
    int32_t m_physicsGravityX = 0;
    int32_t m_physicsGravityY = 0;
    float m_physicsPixToMeters = 0.1f;
    CInstanceList m_Active;
    CInstanceList m_Deactive;
    CRoomIdArray m_CreationOrder;
    ZZRoom* m_pRoomRecord = nullptr;
    CPhysicsWorld* m_pPhysicsWorld = nullptr;
    ZZInstanceTable* m_pInstanceRecords = nullptr;
    char* m_pName = nullptr;
    bool m_ownsStorage = false;
    CLayerList m_Layers;
    CRoomIntMapLayer m_LayerLookup;
    CRoomIntMapElement m_ElementLookup;
    CLayerElementBase* m_pLastElementLookup = nullptr;
    CRoomIntMapInstanceElement m_InstanceElementLookup;
    CRoomIdArray m_SeqInstances;
    CRoomIdArray m_EffectLayerIDs;
    // The sequence indices of the record's sequence list (record version 3 and
    // later), kept for the sequence player, which builds the room's sequence
    // layer from them.
    CRoomIdArray m_RecordSequences;

private:
    void FreeOwnedRecord();
    // Frees the instance-record table when it is this room's own storage;
    // otherwise only forgets it.
    void ReleaseStorageTable();
    bool m_ownsRecord = false;  // m_pRoomRecord was allocated by this room
    // The table of record pointers that loading this definition allocated. Live
    // rooms share it, so it lives as long as the definition, whatever
    // m_pInstanceRecords points at later.
    ZZInstanceTable* m_pLoadedTable = nullptr;
};

// The number of frames of a sprite; 0 when it does not exist.
int _GetSpriteFrames(int spriteIndex);
// An image index moved once into [0, frames) by adding or subtracting the
// frame count.
float WrapImageIndex(float index, int frames);

// Whether the first room's instances have been created (program-wide; cleared
// when the game restarts).
extern bool g_DoneFirstRoomCreation;

// Scrolls the room's layers for the step (nothing for no room).
void Room_UpdateLayers(CRoom* room);
// Frees the creation code the loader made for the rooms of this run; called
// once the rooms are gone.
void Room_FreeLoadedCreationCode();
