/*
 * Loads rooms from the game data image, copies them into live rooms, keeps their instances and
 * animates their layers. LoadFromChunk checks a record and fills a definition with a table of
 * instance records; Assign then copies that definition and builds instances from the table. The
 * room record and the table are either owned or borrowed, as m_ownsRecord and m_ownsStorage tell,
 * so they are released through the helpers that test this. Activation and removal are first only
 * flagged on an instance; UpdateActive and RemoveMarked later walk the active and deactive lists
 * and carry them out. The id map CInstance::ms_ID2Instance is shared by the rooms.
 */
#include "room/room.h"

#include "core/gc.h"
#include "core/gc_containers.h"
#include "core/memory_manager.h"
#include "core/ref_string.h"
#include "core/value_convert.h"
#include "instance/instance.h"
#include "instance/event_dispatch.h"
#include "instance/objects.h"
#include "physics/physics_world.h"
#include "room/layers.h"
#include "room/room_links.h"
#include "room/room_table.h"
#include "room/run_room.h"
#include "room/sequence_element_hooks.h"
#include "room/sprite_element_hooks.h"
#include "room/tilesets.h"
#include "core/game_data.h"
#include "core/game_data.h"
#include "core/game_header.h"
#include "sprite/sprite_pending.h"
#include "core/timing_source.h"
#include "sprite/sprite_services.h"
#include "sprite/sprites.h"
#include "vm/code.h"
#include "vm/error.h"

#include <cmath>
#include <cstring>
#include <vector>

// Until this is set, the first room takes its creation order from a stored id list; afterwards
// Assign appends ids as it creates the instances. Assign sets it once the first room has been its
// source or target.
bool g_DoneFirstRoomCreation = false;

namespace {
// More marked instances than this are removed with one collision-tree rebuild.
constexpr int32_t kBatchedRemovals = 250;
}  // namespace

// ---- instance lists ----


// ---- id arrays ----

void CRoomIdArray::Free() {
    // Leaves a capacity of 0, which Reserve takes as a first allocation, so the array can be used
    // again after this.
    if (m_pData != nullptr) MemoryManager::Free(m_pData);
    m_pData = nullptr;
    m_Count = 0;
    m_Capacity = 0;
}

// Grows the array to hold `needed` ids. The first allocation takes the larger of `first` and
// `needed`; later ones add `step` until it fits, or double when `step` is 0. With first 1 and step
// 0 the capacities run 1, 2, 4, 8. On false the array is unchanged.
bool CRoomIdArray::Reserve(int32_t needed, int32_t first, int32_t step) {
    if (needed <= m_Capacity) return true;
    int64_t capacity = m_Capacity == 0 ? std::max(first, needed) : m_Capacity;
    while (capacity < needed) capacity = step > 0 ? capacity + step : capacity * 2;
    // Keeps the byte size inside a signed 32-bit range, which allows at most 536870911 ids.
    if (capacity > 0x7FFFFFFF / 4) return false;
    auto* grown = static_cast<int32_t*>(
        MemoryManager::ReAlloc(m_pData, static_cast<size_t>(capacity) * 4, __FILE__, __LINE__, false));
    // The old block is still held by m_pData here, so a failed growth loses no ids.
    if (grown == nullptr) return false;
    m_pData = grown;
    m_Capacity = static_cast<int32_t>(capacity);
    return true;
}

namespace {

// Passing n as the first size gives an empty array exactly the room it needs; later growth goes in
// steps of 256. Three ids put into an empty array give a capacity of 3, and a fourth raises it to
// 259. Nothing is added when the memory can't be had.
void AppendIds(CRoomIdArray& array, const int32_t* ids, int32_t n) {
    if (n <= 0 || !array.Reserve(array.m_Count + n, n, 256)) return;
    std::memcpy(array.m_pData + array.m_Count, ids, static_cast<size_t>(n) * 4);
    array.m_Count += n;
}

// Fills the gap with the last id instead of shifting the rest, so the order is not kept: removing
// 5 from 5, 7, 9 leaves 9, 7. A second copy of the id stays, and an unknown id changes nothing.
void RemoveFirst(CRoomIdArray& array, int id) {
    for (int32_t i = 0; i < array.m_Count; ++i) {
        if (array.m_pData[i] != id) continue;
        array.m_pData[i] = array.m_pData[array.m_Count - 1];
        --array.m_Count;
        return;
    }
}

// Texts inside the game data image are not heap blocks and must not be freed. The field ends up
// with its own copy, or null for a null text. The old text is freed before the copy is made, so
// `text` must not point into it.
void ReplaceText(char*& field, const char* text) {
    if (field != nullptr && !MemoryInWad(field)) ZZStrFree(field);
    field = text != nullptr ? ZZStrDup(text) : nullptr;
}

// Copies bytes because an offset need not be aligned to 4. The caller must have checked that the
// four bytes lie in the image.
uint32_t ReadU32At(uint32_t offset) {
    uint32_t v;
    std::memcpy(&v, g_pWADBaseAddress + offset, 4);
    return v;
}

// A list {u32 count, count u32 words} at an offset of the image: its count, or
// -1 when the list does not fit. An offset of 0 is an empty list.
int64_t ListCount(uint32_t offset) {
    if (offset == 0) return 0;
    // The count word itself has to fit before it may be read.
    if (!WadRangeValid(offset, 4)) return -1;
    const uint32_t n = ReadU32At(offset);
    // The size is worked out in 64 bits. A count of 0x40000000 needs 4294967300 bytes, which would
    // wrap to 4 in 32 bits and pass the check.
    if (!WadRangeValid(offset, 4ull + 4ull * n)) return -1;
    return n;
}

// An owned instance-record table of n entries in one block: the count, the
// pointers, then the records.
ZZInstanceTable* NewOwnedTable(int64_t n) {
    // The leading 8 bytes hold the count. With 8-byte pointers and three entries, the pointers
    // fill bytes 8 to 31 and the records start at byte 32.
    const size_t bytes = 8 + static_cast<size_t>(n) * (sizeof(ZZInstanceRecord*) + sizeof(ZZInstanceRecord));
    auto* table = static_cast<ZZInstanceTable*>(MemoryManager::Alloc(bytes, __FILE__, __LINE__, true));
    // Zeroing leaves each record pointer null. An entry exists only once its pointer is set, and
    // the loops over a table rely on that to skip empty entries.
    std::memset(table, 0, bytes);
    table->count = n;
    return table;
}

// The records start after `count` pointers, so the count must be set and must not change while
// slots are in use. This works only on tables from NewOwnedTable; the table the loader makes has
// no record space of its own.
ZZInstanceRecord* OwnedRecordSlot(ZZInstanceTable* table, int64_t i) {
    auto* records = reinterpret_cast<ZZInstanceRecord*>(reinterpret_cast<uint8_t*>(table) + 8 +
                                                         static_cast<size_t>(table->count) * sizeof(ZZInstanceRecord*));
    return &records[i];
}

// A copy of a table into one owned block (null records stay null).
ZZInstanceTable* CopyTable(const ZZInstanceTable* source, int64_t extra) {
    // A null source counts as an empty table. The `extra` entries come after the copied ones and
    // keep null pointers until the caller fills them.
    const int64_t n = source != nullptr ? source->count : 0;
    ZZInstanceTable* table = NewOwnedTable(n + extra);
    for (int64_t i = 0; i < n; ++i) {
        if (source->records[i] == nullptr) continue;
        ZZInstanceRecord* slot = OwnedRecordSlot(table, i);
        *slot = *source->records[i];
        // Points at the copy inside the new block, so the new table does not depend on the
        // source's records.
        table->records[i] = slot;
    }
    return table;
}

// One free is enough, since an owned table keeps its records in the same block. The pointer is
// nulled even when the table belongs to the image and is left alone.
void FreeTable(ZZInstanceTable*& table) {
    if (table != nullptr && !MemoryInWad(table)) MemoryManager::Free(table);
    table = nullptr;
}

ZZRoom* NewOwnedRecord(int32_t speed) {
    auto* record = static_cast<ZZRoom*>(MemoryManager::Alloc(kOwnedRoomRecordBytes, __FILE__, __LINE__, true));
    std::memset(record, 0, kOwnedRoomRecordBytes);
    record->speed = speed;
    // The markers fill the fields where a record from the image has list offsets. Assign reads an
    // instances field of 0 as a room without instances.
    record->instances = kOwnedInstancesMarker;
    record->tiles = kOwnedTilesMarker;
    return record;
}

// Destroys an instance that no collector owns.
void DestroyInstance(CInstance* instance) { delete instance; }

void RaiseCleanUp(CInstance* instance) {
    // Set before the event runs, so code reached from the event already sees the instance as being
    // destroyed.
    instance->m_Instflags |= INSTANCE_FLAG_BEING_DESTROYED;
    Perform_Event(instance, instance, 12, 0);
}

CInstance* NewInstance(float x, float y, int32_t id, int objectIndex) {
    return new CInstance(x, y, id, objectIndex, true);
}

void SetDepth(CInstance* instance, float depth) { instance->i_depth = depth; }

// Instances without the managed flag may be created in any case; only managed ones are put to the
// room link.
bool ManagedCreateAllowed(CInstance* instance) {
    if ((instance->m_Instflags & INSTANCE_FLAG_MANAGED) == 0) return true;
    return RoomLink_ManagedCreateAllowed(instance);
}

// A new instance made from an instance record (its id, object, position and
// image state, and its two code entries).
CInstance* CreateFromRecord(CRoom* room, const ZZInstanceRecord& record) {
    auto* instance = new CInstance(static_cast<float>(record.x), static_cast<float>(record.y), record.id,
                                   record.objectIndex, true);
    RoomLink_SetInstanceCode(instance, Code_GetEntry(record.creationCode), Code_GetEntry(record.preCreateCode));
    instance->SetImageScaleX(record.image_xscale);
    instance->SetImageScaleY(record.image_yscale);
    instance->i_imagespeed = record.image_speed;
    instance->i_imageindex = static_cast<float>(record.image_index);
    // The colour word has the blend in its low 24 bits and the alpha in the top byte: 0x80FF0000
    // gives blend 0xFF0000 and alpha 128/255, about 0.5.
    instance->i_imageblend = record.colour & 0xFFFFFFu;
    instance->i_imagealpha = static_cast<float>(record.colour >> 24) / 255.0f;
    // Plain means no scaling, no rotation, a white blend and full alpha. The comparisons with 1.0f
    // are exact: a top byte of 255 divides to exactly 1, while 254 already makes the image not
    // plain.
    const bool plain = record.image_xscale == 1.0f && record.image_yscale == 1.0f &&
                       instance->i_imageblend == 0xFFFFFFu && record.image_angle == 0.0f &&
                       instance->i_imagealpha == 1.0f;
    if (plain)
        instance->m_Instflags |= INSTANCE_FLAG_PLAIN_IMAGE;
    else
        instance->m_Instflags &= ~INSTANCE_FLAG_PLAIN_IMAGE;
    instance->SetImageAngle(record.image_angle);
    instance->CreatePhysicsBody(room);
    RoomLink_PlaceRecordInstance(room, instance);
    return instance;
}

// A copy of a live room's instance (an instance of the internal object that
// takes the source's state, id included).
CInstance* CopyInstance(CInstance* source, bool addToObjectLists) {
    auto* copy = new CInstance(0, g_DummyObjectIndex, false);
    copy->Assign(source, addToObjectLists);
    return copy;
}

// The carried persistent instances leave the ending room without being destroyed.
void DetachCarried(CRoom* room) {
    for (CInstance* instance : g_RoomCarriedInstances) {
        if (instance == nullptr) continue;
        // The carried list is not kept per room, so membership is tested first. Instances on a UI
        // layer stay on it, because UI layers move to the next room as a whole.
        if (room->m_Active.Contains(instance) || room->m_Deactive.Contains(instance))
            room->RemovePersistentInstance(instance, (instance->m_Instflags & INSTANCE_FLAG_UI_LAYER) == 0);
    }
}

// Switches the current room for the lifetime of the guard.
struct CurrentRoomGuard {
    explicit CurrentRoomGuard(CRoom* room) : m_saved(Run_Room) { Run_Room = room; }
    ~CurrentRoomGuard() { Run_Room = m_saved; }
    CRoom* m_saved;
};

}  // namespace

// ---- views ----

void CRoomView::Reset() { *this = CRoomView(); }

// ---- construction and clearing ----

CRoom::CRoom() {
    // The views must exist before Clear runs, since it resets them through these pointers.
    for (CRoomView*& view : m_Views) view = new CRoomView();
    Clear();
}

// Clean-up events come first, while the lists, layers and views are still whole. Carried instances
// are then taken out, owned memory is released, and Clear drops what is left.
CRoom::~CRoom() {
    // Event code works on the current room, so this room stands in for it while it is torn down;
    // the guard puts the former one back at the end.
    CurrentRoomGuard current(this);
    // An instance with one of these bits set gets no clean-up event. The 0x2 bit counts only for
    // the active list; the loop over the deactive list leaves it out of its mask.
    for (CInstance* i = m_Active.m_pFirst; i != nullptr; i = i->m_pNext)
        if ((i->m_Instflags & (0x1 | 0x2 | 0x40 | 0x2000000)) == 0) RaiseCleanUp(i);
    for (CInstance* i = m_Deactive.m_pFirst; i != nullptr; i = i->m_pNext)
        if ((i->m_Instflags & (0x1 | 0x40 | 0x2000000)) == 0) RaiseCleanUp(i);
    // Must come before Clear, which empties both lists without sparing carried instances.
    DetachCarried(this);
    ReleaseStorageTable();
    // ReleaseStorageTable passes over the loader's table, so it is freed separately.
    FreeTable(m_pLoadedTable);
    FreeOwnedRecord();
    // Caption and code text are released before Clear, which only sets those two pointers to null.
    ReplaceText(m_caption, nullptr);
    ReplaceText(m_codeText, nullptr);
    ReplaceText(m_pName, nullptr);
    Clear();
    for (CRoomView*& view : m_Views) {
        delete view;
        view = nullptr;
    }
    m_SeqInstances.Free();
    m_EffectLayerIDs.Free();
    m_RecordSequences.Free();
    delete m_pPhysicsWorld;
    m_pPhysicsWorld = nullptr;
}

// Frees the table only when this room owns it and it is not the loader's, which m_pLoadedTable
// still holds. m_ownsStorage is left as it was, and Assign depends on that when it tests the flag
// after the release.
void CRoom::ReleaseStorageTable() {
    if (m_ownsStorage && m_pInstanceRecords != m_pLoadedTable) FreeTable(m_pInstanceRecords);
    m_pInstanceRecords = nullptr;
}

// A borrowed record, in the image or shared with another room, is only forgotten. Resetting the
// flag keeps a record borrowed later from being freed as if it were owned.
void CRoom::FreeOwnedRecord() {
    if (m_ownsRecord && m_pRoomRecord != nullptr) MemoryManager::Free(m_pRoomRecord);
    m_ownsRecord = false;
    m_pRoomRecord = nullptr;
}

void CRoom::Clear() {
    m_caption = nullptr;
    m_codeText = nullptr;
    // Owned storage survives a clear; only borrowed pointers are dropped.
    if (!m_ownsRecord) m_pRoomRecord = nullptr;
    if (!m_ownsStorage) m_pInstanceRecords = nullptr;
    m_physicsWorld = false;
    m_speed = 30;
    m_width = 640;
    m_height = 480;
    m_persistent = false;
    m_enableViews = false;
    m_clearViewportBackground = false;
    m_clearDisplayBuffer = false;
    for (CRoomView* view : m_Views) view->Reset();
    // Passing false drops carried instances too. The instances go before the layers, because
    // DropFromList also takes each one off its layer.
    ClearInstances(false);
    ClearDeactiveInstances(false);
    m_CreationOrder.Free();
    RoomLink_CleanLayers(this);
    m_LayerLookup.Clear();
    m_ElementLookup.Clear();
    m_InstanceElementLookup.Clear();
    // Clearing is followed by shrinking, so a large room does not leave its map sizes behind for
    // the next use.
    m_LayerLookup.Shrink(CRoomIntMapLayer::kDefaultCapacity);
    m_ElementLookup.Shrink(CRoomIntMapElement::kDefaultCapacity);
    m_InstanceElementLookup.Shrink(CRoomIntMapInstanceElement::kDefaultCapacity);
    // The cached entry could point at an element that has just been cleaned away.
    m_pLastElementLookup = nullptr;
    m_SeqInstances.m_Count = 0;
}

// ---- loading a definition ----

namespace {

// Fields of a room record that may lie at any offset of the image.
uint32_t RecordInstances(const ZZRoom* record) {
    uint32_t v;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(record) + offsetof(ZZRoom, instances), sizeof v);
    return v;
}
int32_t RecordSpeed(const ZZRoom* record) {
    int32_t v;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(record) + offsetof(ZZRoom, speed), sizeof v);
    return v;
}

// A room's creation code is made by the loader and shared by every copy of
// the room (the running room, duplicates), so no room frees it: it goes at the
// end of the run, with the game data it reads.
std::vector<CCode*>& LoadedCreationCode() {
    // Allocated once and held by a plain pointer, so no static destructor runs for it at exit. The
    // codes themselves are deleted by Room_FreeLoadedCreationCode.
    static std::vector<CCode*>* codes = new std::vector<CCode*>();
    return *codes;
}

// Replaces the code index in a record field of the image with its code-entry
// position; the field may lie at any offset.
void PatchCodeField(uint8_t* field) {
    // The field is rewritten in place. After one pass it holds an entry position, which a second
    // pass would take for a code index.
    int32_t index;
    std::memcpy(&index, field, sizeof index);
    const int32_t entry = Code_CreateEntry(static_cast<unsigned>(index), false);
    std::memcpy(field, &entry, sizeof entry);
}

}  // namespace

// Works in two halves: first all checks, then the changes to the room. A failure in the first half
// leaves the room as it was; if only the layers fail, false is returned with the fields before
// them already loaded.
bool CRoom::LoadFromChunk(ZZRoom* record, unsigned char* base) {
    // Everything the record names is checked before anything is taken from it,
    // so a damaged record leaves an empty room behind.
    const uint64_t at = static_cast<uint64_t>(reinterpret_cast<uint8_t*>(record) - base);
    // Offsets below are resolved from g_pWADBaseAddress, so `base` has to be the same address. A
    // record that lies before it turns into a huge unsigned offset.
    if (base != g_pWADBaseAddress || !WadRangeValid(at, offsetof(ZZRoom, layers))) {
        GameFile_Fail("ROOM: a room record lies outside the game data");
        return false;
    }
    // The record is copied out once: the format aligns nothing, and the patches
    // below write into the image, which may hold the record itself (instance
    // records may overlap it), so nothing is read from it after they begin.
    ZZRoom r{};
    // Only the part up to `layers` is read at first, because the version inside it decides how
    // long the whole record is.
    std::memcpy(&r, record, offsetof(ZZRoom, layers));
    // The upper half of the flags is the version and the lower bits are switches. Flags of
    // 0x00030001 mean version 3 with views enabled and, as bit 4 is clear, the display buffer
    // cleared.
    const uint32_t version = r.flags >> 16;
    const uint64_t recordBytes = version >= 3 ? sizeof(ZZRoom) : version >= 2 ? offsetof(ZZRoom, sequences)
                                                                             : offsetof(ZZRoom, layers);
    if (!WadRangeValid(at, recordBytes)) {
        GameFile_Fail("ROOM: a room record of version %u runs past the end of the game data", version);
        return false;
    }
    // Reads the record again at its full length for the version. Fields that an older version
    // lacks keep the zeros that `r` started with.
    std::memcpy(&r, record, static_cast<size_t>(recordBytes));
    // A name offset of 0 gives an empty name and a caption offset of 0 gives none; only a nonzero
    // offset that can't be resolved is an error.
    const char* name = r.name != 0 ? WadString(r.name) : "";
    const char* caption = r.caption != 0 ? WadString(r.caption) : nullptr;
    if (name == nullptr || (r.caption != 0 && caption == nullptr)) {
        GameFile_Fail("ROOM: a room's name or caption lies outside the game data");
        return false;
    }
    const int64_t backgrounds = ListCount(r.backgrounds);
    const int64_t views = ListCount(r.views);
    const int64_t instances = ListCount(r.instances);
    const int64_t tiles = ListCount(r.tiles);
    // Older records count as having no order list, whatever their bytes say.
    const int64_t order = version >= 4 ? ListCount(r.creationOrder) : 0;
    const int64_t sequences = version >= 3 ? ListCount(r.sequences) : 0;
    if (backgrounds < 0 || views < 0 || instances < 0 || tiles < 0 || order < 0 || sequences < 0) {
        GameFile_Fail("ROOM: room \"%s\" has a list that does not fit in the game data", name);
        return false;
    }
    // Only the first kViews entries are checked, the same ones the fill loop below reads. An
    // offset of 0 means that the view is not defined.
    for (int64_t i = 0; i < views && i < kViews; ++i) {
        const uint32_t view = ReadU32At(r.views + 4 + 4 * static_cast<uint32_t>(i));
        if (view != 0 && !WadRangeValid(view, sizeof(ZZRoomView))) {
            GameFile_Fail("ROOM: view %lld of room \"%s\" lies outside the game data", static_cast<long long>(i), name);
            return false;
        }
    }
    // The instance list is read once, here: the patches of the instance records
    // may rewrite the list itself.
    std::vector<uint32_t> instanceOffsets(static_cast<size_t>(instances));
    for (int64_t i = 0; i < instances; ++i) {
        const uint32_t inst = ReadU32At(r.instances + 4 + 4 * static_cast<uint32_t>(i));
        // Unlike a view, an instance record may not have offset 0, so the loaded table has no null
        // entries.
        if (inst == 0 || !WadRangeValid(inst, sizeof(ZZInstanceRecord))) {
            GameFile_Fail("ROOM: instance record %lld of room \"%s\" lies outside the game data",
                          static_cast<long long>(i), name);
            return false;
        }
        instanceOffsets[static_cast<size_t>(i)] = inst;
    }

    // The order matters: ReleaseStorageTable compares against m_pLoadedTable, so it must run
    // before FreeTable frees that table and nulls the pointer. The other way round, an owned room
    // would free the same table twice.
    ReleaseStorageTable();
    FreeTable(m_pLoadedTable);
    m_RecordSequences.m_Count = 0;
    Clear();
    m_pRoomRecord = record;
    ReplaceText(m_pName, name);
    ReplaceText(m_caption, caption);
    m_width = r.width;
    m_height = r.height;
    m_speed = r.speed;
    m_persistent = r.persistent != 0;
    if (g_fCompiledToVM) {
        ReplaceText(m_codeText, "");
        // A creation code of -1 means the room has none.
        if (r.creationCode != -1) {
            m_pCode = new CCode(r.creationCode, false);
            LoadedCreationCode().push_back(m_pCode);
        }
    }
    m_enableViews = (r.flags & 1) != 0;
    m_clearViewportBackground = (r.flags & 2) != 0;
    // This bit works the other way round from the two above: when set, it turns the clearing off.
    m_clearDisplayBuffer = (r.flags & 4) == 0;

    if (g_wadVersion >= 6) {
        m_physicsWorld = r.physicsWorld != 0;
        m_physicsGravityX = TruncToInt32Saturated(r.gravityX);
        m_physicsGravityY = TruncToInt32Saturated(r.gravityY);
        m_physicsPixToMeters = r.pixelsToMeters;
        if (m_physicsWorld) {
            // A room that is loaded again may still have the world from the last load.
            delete m_pPhysicsWorld;
            m_pPhysicsWorld = new CPhysicsWorld(m_physicsPixToMeters, static_cast<int>(g_WadGameSpeed));
            m_pPhysicsWorld->SetGravity(static_cast<float>(m_physicsGravityX), static_cast<float>(m_physicsGravityY));
        }
    }
    if (backgrounds > 0) ZZError("Background found");

    for (int64_t i = 0; i < views && i < kViews; ++i) {
        const uint32_t offset = ReadU32At(r.views + 4 + 4 * static_cast<uint32_t>(i));
        // A view without a record keeps the defaults that Clear gave it.
        if (offset == 0) continue;
        ZZRoomView v;
        std::memcpy(&v, g_pWADBaseAddress + offset, sizeof v);
        CRoomView* view = m_Views[i];
        view->visible = v.visible != 0;
        view->xview = static_cast<float>(v.xview);
        view->yview = static_cast<float>(v.yview);
        view->wview = static_cast<float>(v.wview);
        view->hview = static_cast<float>(v.hview);
        view->xport = v.xport;
        view->yport = v.yport;
        view->wport = v.wport;
        view->hport = v.hport;
        view->angle = 0;
        view->hborder = v.hborder;
        view->vborder = v.vborder;
        view->hspeed = v.hspeed;
        view->vspeed = v.vspeed;
        view->object = v.object;
        // The camera is made from the view, so this comes after the other fields are filled in.
        view->cameraID = RoomLink_CreateCameraFromView(*view);
    }

    // A list that is present but has no entries gets its offset set to 0 in the image, so that
    // later tests of the record's instances field see a room without instances.
    if (instances == 0) {
        const uint32_t none = 0;
        std::memcpy(reinterpret_cast<uint8_t*>(record) + offsetof(ZZRoom, instances), &none, sizeof none);
    } else {
        // This table has only the count and the pointers. The records stay in the image, where
        // they may be unaligned, so readers must copy them out first.
        const size_t bytes = 8 + static_cast<size_t>(instances) * sizeof(ZZInstanceRecord*);
        m_pInstanceRecords = static_cast<ZZInstanceTable*>(MemoryManager::Alloc(bytes, __FILE__, __LINE__, true));
        m_pInstanceRecords->count = instances;
        // Remembering the table here keeps ReleaseStorageTable from freeing it, as other rooms may
        // borrow it. It goes when this room is loaded again or destroyed.
        m_pLoadedTable = m_pInstanceRecords;
        for (int64_t i = 0; i < instances; ++i) {
            uint8_t* at = g_pWADBaseAddress + instanceOffsets[static_cast<size_t>(i)];
            m_pInstanceRecords->records[i] = reinterpret_cast<ZZInstanceRecord*>(at);
            PatchCodeField(at + offsetof(ZZInstanceRecord, creationCode));
            PatchCodeField(at + offsetof(ZZInstanceRecord, preCreateCode));
        }
    }
    if (tiles > 0) ZZError("Room tiles found\n");
    // Skips the count word at the start of the list. AppendIds copies bytes, so the ids need no
    // alignment.
    if (order > 0)
        AppendIds(m_CreationOrder, reinterpret_cast<const int32_t*>(g_pWADBaseAddress + r.creationOrder + 4),
                  static_cast<int32_t>(order));
    if (version >= 2 && !RoomLink_BuildLayers(this, r.layers)) {
        GameFile_Fail("ROOM: the layers of room \"%s\" do not fit in the game data", name);
        return false;
    }
    // The sequence player builds the room's sequence layer from these indices.
    if (sequences > 0) {
        AppendIds(m_RecordSequences, reinterpret_cast<const int32_t*>(g_pWADBaseAddress + r.sequences + 4),
                  static_cast<int32_t>(sequences));
        // The indices are kept even when no builder is installed.
        if (g_pfnBuildRoomSequences != nullptr)
            g_pfnBuildRoomSequences(this, m_RecordSequences.m_pData, m_RecordSequences.m_Count);
    }
    return true;
}

// ---- run-time storage ----

void CRoom::CreateWADStorage() {
    FreeOwnedRecord();
    m_pRoomRecord = NewOwnedRecord(30);
    m_ownsRecord = true;
    // Released before m_ownsStorage is set. With the flag raised first, a table borrowed from
    // another room would be freed here.
    ReleaseStorageTable();
    m_pInstanceRecords = NewOwnedTable(0);
    m_ownsStorage = true;
}

// Record positions in an owned table depend on its count, so each call builds a new table with one
// more entry and copies the rest. Pointers to records of the former owned table are not valid
// after this. A borrowed table is left untouched and this room gets a copy of its own.
int CRoom::AddInstanceToStorage(float x, float y, int objectIndex) {
    ZZInstanceTable* table = CopyTable(m_pInstanceRecords, 1);
    ReleaseStorageTable();
    m_pInstanceRecords = table;
    m_ownsStorage = true;
    if (m_pRoomRecord == nullptr) {
        m_pRoomRecord = NewOwnedRecord(m_speed);
        m_ownsRecord = true;
    }
    // With a field of 0, Assign would take the room for empty and skip the new record.
    if (m_ownsRecord && m_pRoomRecord->instances == 0) m_pRoomRecord->instances = kOwnedInstancesMarker;

    const int64_t last = table->count - 1;
    ZZInstanceRecord* record = OwnedRecordSlot(table, last);
    // Positions are stored as whole numbers, cut towards zero: 10.7 becomes 10 and -3.5 becomes
    // -3.
    record->x = static_cast<int32_t>(x);
    record->y = static_cast<int32_t>(y);
    record->objectIndex = objectIndex;
    record->id = ++room_maxid;
    record->creationCode = -1;
    record->preCreateCode = -1;
    record->image_xscale = 1.0f;
    record->image_yscale = 1.0f;
    record->image_speed = 1.0f;
    record->image_index = 0;
    // White with full alpha. Together with the scale of 1 and angle of 0, this makes
    // CreateFromRecord flag the instance as a plain image.
    record->colour = 0xFFFFFFFFu;
    record->image_angle = 0.0f;
    table->records[last] = record;
    // Before the first room is created, Assign copies this id list as a whole and does not add the
    // ids of the records, so a record added now has to be entered here.
    if (!g_DoneFirstRoomCreation && isFirstRoom(this)) AppendIds(m_CreationOrder, &record->id, 1);
    return record->id;
}

// Only a table this room owns is freed: a table shared with the definition (or
// the one the loader made) stays for the rooms that share it.
void CRoom::ClearStorageInstances() { ReleaseStorageTable(); }

// ---- copying a definition ----

void CRoom::Assign(CRoom* source, bool clearFirst, bool createInstances) {
    // Makes this room a copy of `source`: settings, views, layers, storage, then instances.
    // Instances come from two places, the stored records when createInstances is set and the live
    // instances on the source's lists. A null source leaves the room as it is after the optional
    // clear.
    if (clearFirst) Clear();
    if (source == nullptr) return;
    ReplaceText(m_caption, source->m_caption);
    ReplaceText(m_codeText, source->m_codeText);
    m_height = source->m_height;
    m_speed = source->m_speed;
    m_width = source->m_width;
    m_persistent = source->m_persistent;
    // The code object is shared by pointer and belongs to the loader's list, so no room deletes
    // it.
    m_pCode = source->m_pCode;
    m_physicsWorld = source->m_physicsWorld;
    m_physicsGravityX = source->m_physicsGravityX;
    m_physicsGravityY = source->m_physicsGravityY;
    m_physicsPixToMeters = source->m_physicsPixToMeters;
    if (source->m_pPhysicsWorld != nullptr) {
        delete m_pPhysicsWorld;
        m_pPhysicsWorld = new CPhysicsWorld(source->m_pPhysicsWorld);
    }
    m_enableViews = source->m_enableViews;
    m_clearViewportBackground = source->m_clearViewportBackground;
    m_clearDisplayBuffer = source->m_clearDisplayBuffer;
    for (int i = 0; i < kViews; ++i) {
        // The surface belongs to this room's view, so it is saved around the copy of the whole
        // struct. The camera is cloned so that the two rooms do not move the same one.
        const int32_t surface = m_Views[i]->surface_id;
        *m_Views[i] = *source->m_Views[i];
        m_Views[i]->surface_id = surface;
        m_Views[i]->cameraID = RoomLink_CloneCamera(source->m_Views[i]->cameraID);
    }
    // Done before the record instances are created, so the layers they are placed on are already
    // there.
    RoomLink_DuplicateLayers(this, source);

    FreeOwnedRecord();
    ReleaseStorageTable();
    // The flag still has the value from before the release. A room with its own storage takes full
    // copies; another room borrows the source's pointers and must not free them.
    if (m_ownsStorage) {
        m_pRoomRecord = NewOwnedRecord(source->m_pRoomRecord != nullptr ? RecordSpeed(source->m_pRoomRecord) : 30);
        m_ownsRecord = true;
        const bool sourceHasInstances = source->m_pRoomRecord != nullptr && RecordInstances(source->m_pRoomRecord) != 0;
        m_pInstanceRecords = CopyTable(sourceHasInstances ? source->m_pInstanceRecords : nullptr, 0);
    } else {
        m_pRoomRecord = source->m_pRoomRecord;
        m_pInstanceRecords = source->m_pInstanceRecords;
    }

    const bool firstRoom = isFirstRoom(source);
    // For the first room, the stored order is taken whole and the record loop below adds no ids.
    // In the other cases the loop adds each id as it creates the instance, so an id is not entered
    // twice.
    if (source->m_CreationOrder.m_Count > 0 && !g_DoneFirstRoomCreation && firstRoom)
        AppendIds(m_CreationOrder, source->m_CreationOrder.m_pData, source->m_CreationOrder.m_Count);

    const ZZInstanceTable* records = source->m_pInstanceRecords;
    if (createInstances && records != nullptr && source->m_pRoomRecord != nullptr &&
        RecordInstances(source->m_pRoomRecord) != 0) {
        for (int64_t i = 0; i < records->count; ++i) {
            if (records->records[i] == nullptr) continue;
            // Records in the image lie at any offset.
            ZZInstanceRecord copy;
            std::memcpy(&copy, records->records[i], sizeof copy);
            const ZZInstanceRecord* record = &copy;
            // A negative object index names no object, so nothing is created for the record.
            if (record->objectIndex < 0) continue;
            // The carried instance with this id is already alive, and creating the record as well
            // would give two instances one id.
            if (RoomLink_IsCarried(record->id)) continue;
            CInstance* instance = CreateFromRecord(this, *record);
            if (instance == nullptr) continue;
            if (g_fGarbageCollection) AddGlobalObject(instance);
            m_Active.Append(instance);
            CInstance::ms_ID2Instance.Insert(instance);
            RoomLink_CollisionInsert(instance);
            if (g_DoneFirstRoomCreation || !firstRoom) AppendIds(m_CreationOrder, &record->id, 1);
        }
    }
    // Set after the record loop, which still needs the old value to decide who fills the creation
    // order.
    if (isFirstRoom(this) || firstRoom) g_DoneFirstRoomCreation = true;

    // Live instances are copied with their state and id, apart from the records, even when
    // createInstances is false.
    for (CInstance* from = source->m_Active.m_pFirst; from != nullptr; from = from->m_pNext) {
        CInstance* copy = CopyInstance(from, true);
        if (g_fGarbageCollection) AddGlobalObject(copy);
        m_Active.Append(copy);
        CInstance::ms_ID2Instance.Insert(copy);
    }
    for (CInstance* from = source->m_Deactive.m_pFirst; from != nullptr; from = from->m_pNext) {
        // Passing false keeps the copy off its object's instance list, which matches UpdateActive:
        // it takes an instance off that list on deactivation.
        CInstance* copy = CopyInstance(from, false);
        if (g_fGarbageCollection) AddGlobalObject(copy);
        // DetachInstance picks the list to unlink from by this bit, so it must agree with the list
        // the copy is appended to.
        copy->m_Instflags |= INSTANCE_FLAG_IN_DEACTIVE_LIST;
        m_Deactive.Append(copy);
        CInstance::ms_ID2Instance.Insert(copy);
    }
}

// ---- instances ----

CInstance* CRoom::AddInstance(float x, float y, int objectIndex) {
    // This form sets no depth and does not ask whether a managed instance is allowed, so it does
    // not return null.
    CInstance* instance = NewInstance(x, y, ++room_maxid, objectIndex);
    instance->CreatePhysicsBody(this);
    AddInstance(instance);
    RoomLink_AddInstance(this, instance);
    RoomLink_CollisionInsert(instance);
    return instance;
}

CInstance* CRoom::AddInstance(float x, float y, int depth, int objectIndex) {
    CInstance* instance = NewInstance(x, y, ++room_maxid, objectIndex);
    // A refused instance is on no list or map yet, so destroying it is enough. The id it took is
    // not given out again.
    if (!ManagedCreateAllowed(instance)) {
        DestroyInstance(instance);
        return nullptr;
    }
    SetDepth(instance, static_cast<float>(depth));
    instance->CreatePhysicsBody(this);
    AddInstance(instance);
    RoomLink_AddInstance(this, instance);
    RoomLink_CollisionInsert(instance);
    return instance;
}

CInstance* CRoom::AddInstance(float x, float y, CLayer* layer, int objectIndex) {
    // Checked before the counter is raised, so a missing layer uses up no id.
    if (layer == nullptr) return nullptr;
    CInstance* instance = NewInstance(x, y, ++room_maxid, objectIndex);
    if (!ManagedCreateAllowed(instance)) {
        DestroyInstance(instance);
        return nullptr;
    }
    // The instance takes the depth of the given layer and then goes on that very layer, without a
    // search by depth.
    SetDepth(instance, RoomLink_LayerDepth(layer));
    instance->CreatePhysicsBody(this);
    AddInstance(instance);
    RoomLink_AddInstanceToLayer(this, layer, instance);
    RoomLink_CollisionInsert(instance);
    return instance;
}

// Only enters the instance in the active list and the id map. Layer placement and the collision
// tree are left to the caller, as in the three forms above.
void CRoom::AddInstance(CInstance* instance) {
    if (instance == nullptr) return;
    if (g_fGarbageCollection) AddGlobalObject(instance);
    m_Active.Append(instance);
    CInstance::ms_ID2Instance.Insert(instance);
}

namespace {

// Takes an instance out of the room's books and the list; destroys it when no
// collector owns it.
void DropFromList(CRoom* room, CInstanceList& list, CInstance* instance, bool activeList) {
    RoomLink_RemoveInstance(room, instance);
    // A copied room has instances with the same ids as its source. The map entry is dropped only
    // when it leads to this instance, so the other one can still be found.
    if (CInstance::ms_ID2Instance.Find(instance->m_ID) == instance) CInstance::ms_ID2Instance.Remove(instance->m_ID);
    if (activeList) {
        // These queues hold plain pointers, which would outlive the instance if they were not
        // cleared.
        std::erase(g_InstanceChangeArray, instance);
        g_InstanceActivateDeactive.erase(instance);
    }
    list.Remove(instance);
    if (g_fGarbageCollection) {
        // Under the collector the instance is only unlinked and unregistered; its memory is
        // reclaimed later. Without it, the instance is deleted at once.
        instance->DisconnectFromLists();
        RemoveGlobalObject(instance);
    } else {
        DestroyInstance(instance);
    }
}

void ClearList(CRoom* room, CInstanceList& list, bool keepCarried, bool activeList, bool managedOnly) {
    for (CInstance* i = list.m_pFirst; i != nullptr;) {
        // Taken before the drop, which unlinks the instance and may free it.
        CInstance* next = i->m_pNext;
        const bool skip = (keepCarried && (i->m_Instflags & 0x2000000) != 0) ||
                          (managedOnly && (i->m_Instflags & INSTANCE_FLAG_MANAGED) == 0);
        if (!skip) {
            // Cleared before the drop, so that code reached from there does not see the bit.
            if (managedOnly) i->m_Instflags &= ~0x40u;
            DropFromList(room, list, i, activeList);
        }
        i = next;
    }
}

}  // namespace

void CRoom::ClearInstances(bool keepCarried) { ClearList(this, m_Active, keepCarried, true, false); }
void CRoom::ClearDeactiveInstances(bool keepCarried) { ClearList(this, m_Deactive, keepCarried, false, false); }
void CRoom::ClearManagedInstances() { ClearList(this, m_Active, false, true, true); }

// Only unlinks and unregisters the instance. It does not free it and leaves the id map and the
// layers alone. An instance on neither list is accepted.
void CRoom::RemoveDeadInstance(CInstance* instance) {
    if (instance == nullptr) return;
    if (m_Deactive.Contains(instance)) m_Deactive.Remove(instance);
    if (m_Active.Contains(instance)) m_Active.Remove(instance);
    if (g_fGarbageCollection) RemoveGlobalObject(instance);
}

// fullRemoval also unregisters the instance from the collector, and either of the first two flags
// takes it off its layer. checkMembership is for callers that can't be sure the instance is on the
// list. Without the collector the instance is freed here and must not be used afterwards.
void CRoom::DetachInstance(CInstance* instance, bool fullRemoval, bool removeFromLayer, bool checkMembership) {
    if (fullRemoval || removeFromLayer) RoomLink_RemoveInstance(this, instance);
    if (CInstance::ms_ID2Instance.Find(instance->m_ID) == instance) CInstance::ms_ID2Instance.Remove(instance->m_ID);
    if (g_fGarbageCollection) {
        instance->DisconnectFromLists();
        if (fullRemoval) RemoveGlobalObject(instance);
    }
    // The list the instance is on: a deactivation or activation asked for this
    // step has changed the request bit but not the list yet, and a removal from
    // the other list would leave the instance linked after it is freed.
    CInstanceList& list = (instance->m_Instflags & INSTANCE_FLAG_IN_DEACTIVE_LIST) != 0 ? m_Deactive : m_Active;
    if (!checkMembership || list.Contains(instance)) list.Remove(instance);
    if (!g_fGarbageCollection) DestroyInstance(instance);
}

void CRoom::RemovePersistentInstance(CInstance* instance, bool removeFromLayer) {
    if (instance == nullptr) return;
    CObjectVQ* object = instance->m_pObject;
    // An instance with this bit stays on its layer whatever the caller asked for.
    const bool fromLayer = (instance->m_Instflags & 0x2000000) != 0 ? false : removeFromLayer;
    // A carried instance lives on in the next room, so no collector hand-over here.
    const bool gc = g_fGarbageCollection;
    // Forces DetachInstance into its collector branch, so it does not delete the instance at the
    // end. As fullRemoval is false, the instance also stays registered. The old value has to be
    // put back right after the call.
    g_fGarbageCollection = true;
    DetachInstance(instance, false, fromLayer, true);
    g_fGarbageCollection = gc;
    // Restores the link to its object whatever the detach did to it, as the instance goes on
    // living.
    instance->m_pObject = object;
}

void CRoom::RemoveMarked(bool /*rollbackAhead*/) {
    // Provisionally dead instances are settled against the rollback frames; they
    // exist only under rollback, which this build does not have.
    //
    // Many removals at once replace the per-instance collision-tree updates by
    // one rebuild.
    const bool batched = CInstance::ms_markedCount > kBatchedRemovals;
    if (batched) RoomLink_DeleteCollisionTrees();
    for (CInstanceList* list : {&m_Active, &m_Deactive}) {
        // When the active list has used up the count, no marked instance is left and the second
        // walk is saved.
        if (list == &m_Deactive && CInstance::ms_markedCount <= 0) break;
        for (CInstance* i = list->m_pFirst; i != nullptr;) {
            CInstance* next = i->m_pNext;
            if ((i->m_Instflags & INSTANCE_FLAG_MARKED) != 0) {
                // A depth change still waiting for this instance would otherwise keep a pointer to
                // it after it is gone.
                std::erase(g_InstanceChangeDepth, i);
                DetachInstance(i, true, true, false);
                --CInstance::ms_markedCount;
            }
            i = next;
        }
    }
    // Starts the next round from zero even if fewer marked instances were met than counted.
    CInstance::ms_markedCount = 0;
    if (batched) RoomLink_RebuildCollisionTree();
}

// INSTANCE_FLAG_DEACTIVATED is the request and INSTANCE_FLAG_IN_DEACTIVE_LIST tells where the
// instance is; this brings the two into line. Instances woken in the first loop are met again in
// the second, but their request bit is clear, so they stay active.
void CRoom::UpdateActive() {
    for (CInstance* i = m_Deactive.m_pFirst; i != nullptr;) {
        CInstance* next = i->m_pNext;
        if ((i->m_Instflags & INSTANCE_FLAG_DEACTIVATED) == 0) {
            m_Deactive.Remove(i);
            m_Active.Append(i);
            i->m_Instflags &= ~INSTANCE_FLAG_IN_DEACTIVE_LIST;
            // An object lists only its active instances, so this list changes together with the
            // room's.
            if (i->m_pObject != nullptr) i->m_pObject->AddInstance(i);
            RoomLink_UpdateInstanceActivation(Run_Room, i);
        }
        i = next;
    }
    for (CInstance* i = m_Active.m_pFirst; i != nullptr;) {
        CInstance* next = i->m_pNext;
        if ((i->m_Instflags & INSTANCE_FLAG_DEACTIVATED) != 0) {
            m_Active.Remove(i);
            m_Deactive.Append(i);
            if (i->m_pObject != nullptr) i->m_pObject->RemoveInstance(i);
            i->m_Instflags |= INSTANCE_FLAG_IN_DEACTIVE_LIST;
            RoomLink_UpdateInstanceActivation(Run_Room, i);
        }
        i = next;
    }
}

// ---- layer step ----

int _GetSpriteFrames(int spriteIndex) {
    const CSprite* sprite = Sprite_Data(spriteIndex);
    return sprite != nullptr ? sprite->m_numb : 0;
}

// Shifts by one length at most. With 4 frames, 5.5 becomes 1.5 and -0.5 becomes 3.5, while 9
// becomes 5. With 0 frames the index comes back unchanged.
float WrapImageIndex(float index, int frames) {
    if (index >= static_cast<float>(frames)) return index - static_cast<float>(frames);
    if (index < 0.0f) return index + static_cast<float>(frames);
    return index;
}

// Steps sprites that play a sequence; while it is null, they stand still.
void (*g_pfnStepSequenceSpriteElement)(CLayerSpriteElement* element, double fps) = nullptr;

namespace {

void StepTilemap(CLayerTilemapElement* tilemap, double fps) {
    const CTileset* tileset = Tileset_Exists(tilemap->m_backgroundIndex) ? Tileset_Data(tilemap->m_backgroundIndex)
                                                                         : nullptr;
    if (tileset == nullptr || tileset->frameCount < 1) return;
    // A frame length of 0 or a stopped timer would make the frame NaN: the
    // animation then stands still.
    if (tileset->frameLength <= 0 || fps <= 0.0) return;
    // The frame length is in microseconds. A length of 100000 is 10 frames a second, so at 60 fps
    // each step advances by 10 / 60, about 0.167 of a frame.
    const double advance = (1000000.0 / static_cast<double>(tileset->frameLength)) / fps;
    // The remainder keeps the frame below the frame count however far one step goes: with 4
    // frames, 3.9 plus 0.167 gives about 0.067.
    tilemap->m_animationFrame = static_cast<float>(
        std::fmod(static_cast<double>(tilemap->m_animationFrame) + advance, static_cast<double>(tileset->frameCount)));
}

void StepBackground(CLayerBackgroundElement* element, double fps) {
    CBackGM* bg = element->m_pBackground;
    if (bg == nullptr) return;
    // For type 1 the speed counts frames per game step; otherwise it counts frames per second, so
    // a speed of 30 at 60 fps adds 0.5. With an fps of 0 the second kind does not move.
    if (bg->speedType == 1)
        bg->imageIndex += bg->imageSpeed;
    else if (fps != 0.0)
        bg->imageIndex += static_cast<float>(bg->imageSpeed / fps);
    bg->imageIndex = WrapImageIndex(bg->imageIndex, _GetSpriteFrames(bg->index));
}

void StepSprite(CLayerSpriteElement* element, double fps) {
    // A sprite that plays a sequence follows the sequence's sprite-frames track.
    if (Sprite_HasSequence(element->m_spriteIndex)) {
        if (g_pfnStepSequenceSpriteElement != nullptr) g_pfnStepSequenceSpriteElement(element, fps);
        return;
    }
    if (fps == 0.0) return;
    // One frame per step is the starting value in case the lookup writes nothing.
    float speed = 1.0f;
    int32_t type = 1;
    Sprite_PlaybackSpeed(element->m_spriteIndex, &speed, &type);
    // The sprite's own speed is scaled by the element's. A speed of 15 a second at 60 fps is 0.25
    // a step, and an element speed of 2 makes it 0.5.
    const double rate = speed / (type == 1 ? 1.0 : fps);
    element->m_imageIndex += static_cast<float>(rate * element->m_imageSpeed);
    element->m_imageIndex = WrapImageIndex(element->m_imageIndex, _GetSpriteFrames(element->m_spriteIndex));
}

}  // namespace

// Moves each layer by its speed and advances its animated elements by one step. Speeds are in
// units per call, and hidden layers are stepped as well.
void CRoom::UpdateLayers() {
    const double fps = g_GameTimer.GetFPS();
    for (CLayer* layer = m_Layers.m_pFirst; layer != nullptr; layer = layer->m_pNext) {
        layer->m_xoffset += layer->m_hspeed;
        layer->m_yoffset += layer->m_vspeed;
        for (CLayerElementBase* e = layer->m_elements.m_pFirst; e != nullptr; e = e->m_pNext) {
            const int32_t kind = e->Kind();
            if (kind == eLayerElementType_Instance) {
                // Deactivated instances sit at the end of a room layer: nothing
                // after the first of them is animated.
                const CInstance* instance = static_cast<CLayerInstanceElement*>(e)->m_pInstance;
                // The early stop holds only for room layers. On the other kinds a deactivated
                // instance is passed over and the elements after it are still animated.
                if (instance != nullptr && (instance->m_Instflags & INSTANCE_FLAG_DEACTIVATED) != 0 &&
                    layer->m_type == 1)
                    break;
            } else if (kind == eLayerElementType_Tilemap) {
                StepTilemap(static_cast<CLayerTilemapElement*>(e), fps);
            } else if (kind == eLayerElementType_Background) {
                StepBackground(static_cast<CLayerBackgroundElement*>(e), fps);
            } else if (kind == eLayerElementType_Sprite) {
                StepSprite(static_cast<CLayerSpriteElement*>(e), fps);
            }
        }
    }
}

// ---- id arrays ----

void CRoom::AddSeqInstance(int id) {
    // A step of 0 doubles the capacity. Ids are not checked for duplicates here, unlike effect
    // layer ids.
    if (!m_SeqInstances.Reserve(m_SeqInstances.m_Count + 1, 1, 0)) return;
    m_SeqInstances.m_pData[m_SeqInstances.m_Count++] = id;
}

void CRoom::RemoveSeqInstance(int id) { RemoveFirst(m_SeqInstances, id); }

void CRoom::AddEffectLayerID(int id) {
    // A layer is listed once at most, so one RemoveEffectLayerID call takes it out completely.
    for (int32_t i = 0; i < m_EffectLayerIDs.m_Count; ++i)
        if (m_EffectLayerIDs.m_pData[i] == id) return;
    if (!m_EffectLayerIDs.Reserve(m_EffectLayerIDs.m_Count + 1, 1, 0)) return;
    m_EffectLayerIDs.m_pData[m_EffectLayerIDs.m_Count++] = id;
}

void CRoom::RemoveEffectLayerID(int id) { RemoveFirst(m_EffectLayerIDs, id); }
// Only the count is reset; the memory is kept for reuse until the room is destroyed.
void CRoom::ClearEffectLayerIDs() { m_EffectLayerIDs.m_Count = 0; }

void Room_UpdateLayers(CRoom* room) {
    if (room != nullptr) room->UpdateLayers();
}

// Rooms and their copies hold plain pointers to these codes, so this may run only when no room
// will use its m_pCode again. The list is emptied too, which makes a second call harmless.
void Room_FreeLoadedCreationCode() {
    for (CCode* code : LoadedCreationCode()) delete code;
    LoadedCreationCode().clear();
}
