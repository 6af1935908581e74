/*
 * Turns the running game into one byte stream and brings it back from one. Saving walks the live
 * state in a fixed section order into a buffer, which the named form then writes to a file.
 * Loading has two parts: a request only notes a buffer in file-level state, and
 * Check_LoadGameState, which the default game step calls ahead of its update, applies it.
 * ApplySave reads the globals, cameras and virtual keys twice, first to check and then to apply,
 * so the writer, the checks and the deserialisers must agree on the fields and their order.
 */
#include "runner/game_save.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "core/console.h"
#include "core/error.h"
#include "core/game_header.h"
#include "core/gc.h"
#include "core/memory_manager.h"
#include "core/ref_string.h"
#include "core/variable_names.h"
#include "debug/debug_pending.h"
#include "instance/collision.h"
#include "instance/instance_hooks.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "io/buffer_table.h"
#include "io/load_save.h"
#include "io/save_records.h"
#include "platform/virtual_keys.h"
#include "room/cameras.h"
#include "room/layers.h"
#include "room/room.h"
#include "room/room_pending.h"
#include "room/room_table.h"
#include "room/run_room.h"
#include "room/views.h"
#include "runner/game_state.h"
#include "runner/room_transitions.h"
#include "vm/event_state.h"
#include "vm/global_store.h"

namespace {

// Null when no load is queued. The pointer owns nothing: a script's buffer stays the script's, and
// a file load's buffer is freed through g_TempLoadBufferIndex.
IBuffer* g_pPendingLoadBuffer = nullptr;
// Index of the buffer made for a queued file load, or -1. While it is set, further load requests
// are refused.
int32_t g_TempLoadBufferIndex = -1;
// First word of the last save that was tried, kept even when that save was refused.
int32_t g_LastLoadFormatTag = 0;

// Starting size only; the buffer is created in the growing format.
constexpr int kSaveBufferSize = 131072;
constexpr int kPathSize = 1024;
// Limits that no real game reaches; a save naming more is refused before
// anything is allocated for it.
constexpr int32_t kMaxRoomSlots = 1 << 20;
constexpr int32_t kMaxSavedCameraSlots = 1 << 16;
// One entry is two 16-bit values and ten 32-bit words, 44 bytes, as VirtualKeys_Validate reads it.
constexpr int32_t kVirtualKeyBytes = 2 + 2 + 10 * 4;

// ---- captions ----

RefString* MakeCaption(const char* text) {
    RValue v{};
    v.kind = VALUE_UNDEFINED;
    ZZCreateString(&v, text != nullptr ? text : "");
    // The reference held by v is not released here; it passes to the caller.
    return v.pRefString;
}

// The new string is made before the old one is let go, so text that points into the old caption is
// still readable while it is used.
void ReplaceCaption(RefString*& caption, const char* text) {
    RefString* fresh = MakeCaption(text);
    if (caption != nullptr) caption->Dec();
    caption = fresh;
}

// A missing caption is saved as an empty string, so after a load it comes back as an empty caption
// and not as null.
const char* CaptionText(const RefString* caption) {
    return caption != nullptr && caption->m_thing != nullptr ? caption->m_thing : "";
}

// ---- the virtual keys block ----

// Checks the block without touching the table; VirtualKeys_DeSerialise reads it
// over the table once the whole save has been checked.
bool VirtualKeys_Validate(SaveRecordReader& r) {
    if (r.S32() != kSaveGameFormat || !r.ok) return false;
    const int32_t n = r.S32();
    // The product is taken in 64 bits so that it cannot overflow. Three entries, for example, need
    // 3 * 44 = 132 bytes still unread.
    if (!r.ok || n < 0 || n > kVirtualKeySlots || static_cast<int64_t>(n) * kVirtualKeyBytes > r.Remaining())
        return false;
    // The values are dropped; reading them moves the position past the block, which is where
    // ApplySave takes the end of the save.
    for (int32_t i = 0; i < n && r.ok; ++i) {
        r.Num(eBuffer_S16);
        r.Num(eBuffer_S16);
        for (int k = 0; k < 10; ++k) r.S32();
    }
    return r.ok;
}

// ---- staging ----

struct StagedGlobals {
    int32_t currentRoom = -1, newRoom = -1, transitionKind = 0, score = 0;
    bool scoreShow = false, scoreShowSet = false;
    // The strings taken from the reader belong to this struct and are freed by ZZStrFree whenever
    // ApplySave returns, early or not.
    std::unique_ptr<char, void (*)(char*)> scoreCaption{nullptr, ZZStrFree};
    int32_t lives = 0;
    bool livesShow = false;
    std::unique_ptr<char, void (*)(char*)> livesCaption{nullptr, ZZStrFree};
    double health = 0;
    bool healthShow = false;
    std::unique_ptr<char, void (*)(char*)> healthCaption{nullptr, ZZStrFree};
    int32_t cursorSprite = -1, cursorSubimage = 0;
    bool drawAutomatic = true;
};

// Rooms read but not yet part of the game. Anything still staged when the load
// gives up is thrown away without running game code.
struct StagedRooms {
    // Indexed like Run_Room_List, with null for a slot that holds no room.
    std::vector<CRoom*> slots;
    ~StagedRooms() {
        for (CRoom* room : slots) Discard(room);
    }
    static void Discard(CRoom* room) {
        if (room == nullptr) return;
        // Marked instances raise no clean-up event on their way out.
        for (CInstance* i = room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext) i->m_Instflags |= INSTANCE_FLAG_MARKED;
        // Deactivated instances hang on a list of their own and need the same mark.
        for (CInstance* i = room->m_Deactive.m_pFirst; i != nullptr; i = i->m_pNext)
            i->m_Instflags |= INSTANCE_FLAG_MARKED;
        delete room;
    }
};

// Zero and negative words both read as false.
bool ReadFlag(SaveRecordReader& r) { return r.S32() > 0; }

// The order of reads mirrors WriteSave from the game id on. The fields are not tested one by one,
// so g may be used only when this returns true.
bool ReadGlobalState(SaveRecordReader& r, StagedGlobals& g) {
    r.S32();  // the game id is kept for information only
    g.currentRoom = r.S32();
    g.newRoom = r.S32();
    g.transitionKind = r.S32();
    g.score = r.S32();
    g.scoreShow = ReadFlag(r);
    g.scoreShowSet = ReadFlag(r);
    g.scoreCaption.reset(r.Str());
    g.lives = r.S32();
    g.livesShow = ReadFlag(r);
    g.livesCaption.reset(r.Str());
    g.health = r.F64();
    g.healthShow = ReadFlag(r);
    g.healthCaption.reset(r.Str());
    g.cursorSprite = r.S32();
    g.cursorSubimage = r.S32();
    g.drawAutomatic = ReadFlag(r);
    return r.ok;
}

// Checks the globals section as Variable_Global_DeSerialise reads it, without
// changing anything. A count of variables other than the running game's is
// reported through *countDiffers.
bool ValidateGlobals(SaveRecordReader& r, bool* countDiffers) {
    // A different g_nGlobalVariables refuses the save, while a different number of stored
    // variables, below, is only reported.
    if (r.S32() != g_nGlobalVariables || !r.ok) return false;
    const int32_t declared = r.Count(4);
    if (!r.ok) return false;
    for (int32_t i = 0; i < declared && r.ok; ++i) r.S32();
    const int32_t count = r.Count(8);
    if (!r.ok) return false;
    for (int32_t i = 0; i < count && r.ok; ++i) {
        r.S32();
        if (!r.ok) return false;
        // A scratch value: decoding it is the only way past its bytes, and it is freed whether or
        // not the decoding worked.
        RValue value{};
        value.kind = VALUE_UNDEFINED;
        const bool ok = value.DeSerialise(r.b);
        FREE_RValue(&value);
        if (!ok) return false;
    }
    // Without a global object the game counts as having no variables. A save with 12 against a
    // game with 10 sets *countDiffers and still passes.
    const int32_t current =
        g_pGlobal != nullptr && g_pGlobal->m_yyvarsMap != nullptr ? g_pGlobal->m_yyvarsMap->Count() : 0;
    *countDiffers = count != current;
    return r.ok;
}

// Checks the cameras section as CCameraManager::DeSerialize reads it.
bool ValidateCameras(SaveRecordReader& r) {
    const int32_t n = r.S32();
    if (!r.ok) return false;
    for (int32_t i = 0; r.ok && i < n && i < kMaxSavedCameraSlots; ++i) {
        // A zero word is an empty slot with no camera data after it. After a failed read the loop
        // condition ends the loop.
        if (r.S32() == 0 || !r.ok) continue;
        // Read into a local just to check the bytes and step over them; g_CM reads the same bytes
        // again once the save is accepted.
        CCamera camera;
        bool ok = true;
        camera.DeSerialize(r.b, &ok);
        if (!ok) r.ok = false;
    }
    return r.ok;
}

// False when a room could not be saved: the save ends there.
bool WriteSave(IBuffer* buffer) {
    SaveRecordWriter w{buffer};
    w.S32(kSaveGameFormat);
    w.S32(Game_Id);
    w.S32(Current_Room);
    w.S32(New_Room);
    w.S32(Transition_Kind);
    w.S32(Score);
    w.Bool(Score_ShowCaption);
    w.Bool(Score_ShowCaptionSet);
    w.Str(CaptionText(Score_Caption));
    w.S32(Lives);
    w.Bool(Lives_ShowCaption);
    w.Str(CaptionText(Lives_Caption));
    w.F64(Health);
    w.Bool(Health_ShowCaption);
    w.Str(CaptionText(Health_Caption));
    w.S32(Cursor_Sprite);
    w.S32(Cursor_Subimage);
    w.Bool(Draw_Automatic);
    Variable_Global_Serialise(buffer);
    g_CM.Serialize(buffer);
    // Empty slots are counted too, so that a room keeps its index and Current_Room still names the
    // same slot after loading.
    w.S32(static_cast<int32_t>(Run_Room_List.size()));
    w.S32(room_maxid);
    w.S32(room_maxtileid);
    for (CRoom* room : Run_Room_List) {
        // Slots holding a room, nothing and a room are written as 1, room data, 0, 1, room data.
        w.S32(room != nullptr ? 1 : 0);
        if (room != nullptr && !room->Serialise(buffer)) return false;
    }
    VirtualKeys_Serialise(buffer);
    return true;
}

void AddTag(const char* text) {
    if (g_DebugBuild == 0) Debug_AddTag(2, text);
}

// A script's buffer is not touched, as only a file load sets the index. A second call finds -1 and
// does nothing.
void FreeTemporaryBuffer() {
    if (g_TempLoadBufferIndex != -1) FreeIBuffer(g_TempLoadBufferIndex);
    g_TempLoadBufferIndex = -1;
}

// Brings the staged current room into the game: object lists, id table, layers,
// collision tree and the run-time data of its restored elements.
void EnterCurrentRoom(CRoom* room) {
    for (CInstance* i = room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext) {
        // An instance flagged as deactivated still gets its id and layer entries below, but is not
        // added to its object.
        if (i->m_pObject != nullptr && (i->m_Instflags & INSTANCE_FLAG_DEACTIVATED) == 0) i->m_pObject->AddInstance(i);
        CInstance::ms_ID2Instance.Insert(i);
        CLayerManager::AddInstance(room, i);
    }
    for (CInstance* i = room->m_Deactive.m_pFirst; i != nullptr; i = i->m_pNext) {
        CInstance::ms_ID2Instance.Insert(i);
        CLayerManager::AddInstance(room, i);
    }
    for (CLayer* layer = room->m_Layers.m_pFirst; layer != nullptr; layer = layer->m_pNext)
        for (CLayerElementBase* e = layer->m_elements.m_pFirst; e != nullptr; e = e->m_pNext)
            if (!e->m_bRuntimeDataInitialised) CLayerManager::BuildElementRuntimeData(room, layer, e);
}

// Reads the saved game in `buffer` and applies it; false (nothing changed) when
// it is not a saved game or does not read through to its end.
bool ApplySave(IBuffer* buffer) {
    // A script's buffer may stand anywhere, for example at its end right after a save was written
    // into it.
    if (buffer->m_Position != 0) buffer->Seek(eBuffer_Start, 0);
    SaveRecordReader r{buffer};
    g_LastLoadFormatTag = r.S32();
    if (!r.ok || g_LastLoadFormatTag != kSaveGameFormat) return false;

    // Everything is read first.
    StagedGlobals g;
    if (!ReadGlobalState(r, g)) return false;
    // The offsets of the sections read twice are kept, so that applying can return to them.
    const int32_t globalsAt = buffer->m_Position;
    bool countDiffers = false;
    if (!ValidateGlobals(r, &countDiffers)) {
        dbg_csol->Output("Save game format has changed\n");
        return false;
    }
    const int32_t camerasAt = buffer->m_Position;
    if (!ValidateCameras(r)) return false;
    const int32_t slotCount = r.S32();
    const int32_t maxId = r.S32();
    const int32_t maxTileId = r.S32();
    // Every slot takes at least its presence word.
    if (!r.ok || slotCount < 0 || slotCount > kMaxRoomSlots || slotCount > r.Remaining() / 4) return false;
    // Owns the rooms from here on: a return before the hand-over below discards whatever has been
    // read.
    StagedRooms staged;
    staged.slots.assign(static_cast<size_t>(slotCount), nullptr);
    for (int32_t s = 0; s < slotCount; ++s) {
        if (!r.Bool()) continue;
        auto* room = new CRoom();
        // Stored before it is read, so that a room failing halfway is discarded with the others.
        staged.slots[static_cast<size_t>(s)] = room;
        if (!room->DeSerialise(buffer, false)) return false;
    }
    const int32_t virtualKeysAt = buffer->m_Position;
    if (!r.ok || !VirtualKeys_Validate(r)) return false;
    const int32_t endAt = buffer->m_Position;

    // Then applied.
    Current_Room = g.currentRoom;
    New_Room = g.newRoom;
    Transition_Kind = g.transitionKind;
    Score = g.score;
    Score_ShowCaption = g.scoreShow;
    Score_ShowCaptionSet = g.scoreShowSet;
    ReplaceCaption(Score_Caption, g.scoreCaption.get());
    Lives = g.lives;
    Lives_ShowCaption = g.livesShow;
    ReplaceCaption(Lives_Caption, g.livesCaption.get());
    Health = g.health;
    Health_ShowCaption = g.healthShow;
    ReplaceCaption(Health_Caption, g.healthCaption.get());
    Cursor_Sprite = g.cursorSprite;
    Cursor_Subimage = g.cursorSubimage;
    Draw_Automatic = g.drawAutomatic;

    buffer->Seek(eBuffer_Start, globalsAt);
    {
        // A differing variable count is reported once, here, and the save is
        // restored anyway.
        if (countDiffers) dbg_csol->Output("Save game format has changed\n");
        // The previous setting is put back instead of false, so a caller that had already
        // suppressed errors keeps it that way.
        const bool suppressed = g_fSuppressErrors;
        g_fSuppressErrors = true;
        // The second argument is true for a script's buffer and false for a load from a file.
        Variable_Global_DeSerialise(buffer, g_TempLoadBufferIndex == -1);
        g_fSuppressErrors = suppressed;
    }
    // Seeking to the checked offset makes the cameras independent of where the globals' reader
    // stopped.
    buffer->Seek(eBuffer_Start, camerasAt);
    g_CM.DeSerialize(buffer);

    // The persistent lists have to be generated while the old instances still exist;
    // RestorePersistentInstances comes after the new room is in place.
    if (CRoom* current = Run_Room) {
        GeneratePersistentLists(false);
        current->ClearInstances(true);
        current->ClearDeactiveInstances(true);
    }
    room_maxid = maxId;
    room_maxtileid = maxTileId;
    for (CRoom*& slot : Run_Room_List) {
        if (slot == nullptr) continue;
        // The loaded cameras stay: the room's views let go of theirs first.
        for (CRoomView* view : slot->m_Views) view->cameraID = -1;
        CRoom* old = slot;
        // The slot is emptied first, so the list does not hold a room that is being deleted.
        slot = nullptr;
        if (old == Run_Room) CLayerManager::CleanRoomLayerRuntimeData(old);
        delete old;
        if (old == Run_Room) Run_Room_Set(nullptr);
    }
    Run_Room_List.assign(staged.slots.begin(), staged.slots.end());
    // Run_Room_List owns the rooms now. Without this the destructor of staged would delete them
    // while the game uses them.
    staged.slots.clear();

    // The saved index was not checked when it was read. With three slots, -1 and 3 both give no
    // running room, as does an empty slot, and the room steps below are skipped.
    CRoom* room = Current_Room >= 0 && Current_Room < static_cast<int32_t>(Run_Room_List.size())
                      ? Run_Room_List[static_cast<size_t>(Current_Room)]
                      : nullptr;
    Run_Room_Set(room);
    Draw_Room_SetSize();
    if (room != nullptr) {
        EnterCurrentRoom(room);
        CLayerManager::RestoreUILayers(room);
        RestorePersistentInstances();
        for (CInstance* i = room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext) {
            // Instances entered by EnterCurrentRoom are found here and passed over, so they do not
            // get a second layer entry; the others are registered now.
            if (CInstance::ms_ID2Instance.Find(i->m_ID) == nullptr) {
                CInstance::ms_ID2Instance.Insert(i);
                CLayerManager::AddInstance(room, i);
            }
            // Every instance of the loaded room takes part in the collision tests
            // (the carried ones are on the test list already).
            CollisionRemove(i);
            // The removal just before keeps an instance that was already listed from being entered
            // twice.
            CollisionInsert(i);
        }
    }
    // Done after the last insertion, and also when there is no running room.
    RebuildTree(true);
    buffer->Seek(eBuffer_Start, virtualKeysAt);
    VirtualKeys_DeSerialise(buffer);
    // Leaves the buffer just behind the save, however far the virtual keys' reader went. This
    // matters for a script's buffer, which outlives the load.
    buffer->Seek(eBuffer_Start, endAt);
    return true;
}

}  // namespace

// Writes from the buffer's current position without rewinding. When a room fails, the part already
// written stays in the buffer.
bool Command_SaveGame(int32_t bufferIndex) {
    IBuffer* buffer = GetIBuffer(bufferIndex);
    if (buffer == nullptr) return false;
    if (!WriteSave(buffer)) return false;
    AddTag("Save game");
    return true;
}

bool Command_SaveGame(const char* name) {
    const int index = CreateBuffer(kSaveBufferSize, eBuffer_Format_Grow, 1);
    IBuffer* buffer = GetIBuffer(index);
    if (buffer == nullptr) return false;
    // Frees the temporary buffer on each return from here on, including the failed ones.
    struct Release {
        int index;
        ~Release() { FreeIBuffer(index); }
    } release{index};
    // A save that could not be completed writes no file.
    if (!WriteSave(buffer)) return false;
    AddTag("Save game");
    char path[kPathSize];
    // The name goes through the one resolver: a refused name writes nothing.
    if (name == nullptr || LoadSave::_GetSaveFileName(path, sizeof path, name) != 0) {
        dbg_csol->Output("WARNING: Game save failed, %s cannot be written\n", name != nullptr ? name : "(null)");
        return false;
    }
    // The position after writing from the start is the length of the save; the buffer itself may
    // be larger.
    return LoadSave::WriteFile(name, buffer->m_pData, static_cast<size_t>(buffer->m_Position));
}

bool Command_LoadGame(int32_t bufferIndex) {
    // Only a queued file load blocks this. A script's buffer that is already queued is replaced by
    // the new one.
    if (g_TempLoadBufferIndex != -1) {
        dbg_csol->Output("WARNING: Load game being ignored due to load game already queued\n");
        return false;
    }
    IBuffer* buffer = GetIBuffer(bufferIndex);
    if (buffer == nullptr) {
        dbg_csol->Output("WARNING: No buffer available for %d\n", bufferIndex);
        return false;
    }
    // Only the pointer is kept and the bytes are read when the load is applied, so the buffer must
    // exist until then, and changes made to it meanwhile are loaded too.
    g_pPendingLoadBuffer = buffer;
    AddTag("Load game");
    return true;
}

bool Command_LoadGame(const char* name) {
    if (name == nullptr) {
        dbg_csol->Output("WARNING: Game load failed, null filename passed\n");
        return false;
    }
    // Stays empty when the name is in neither place, which skips the read and ends in the warning
    // below.
    char path[kPathSize] = "";
    if (LoadSave::SaveFileExists(name))
        LoadSave::_GetSaveFileName(path, sizeof path, name);
    else if (LoadSave::BundleFileExists(name))
        LoadSave::_GetBundleFileName(path, sizeof path, name);
    size_t length = 0;
    uint8_t* data = path[0] != '\0' ? LoadSave::_ReadFile(path, &length) : nullptr;
    // The buffer calls below take the length as an int, so a larger file is refused here.
    if (data == nullptr || length > static_cast<size_t>(INT32_MAX)) {
        if (data != nullptr) MemoryManager::Free(data);
        dbg_csol->Output("WARNING: Game load failed, %s not found\n", path);
        return false;
    }
    const int index = CreateBuffer(static_cast<int>(length), eBuffer_Format_Grow, 1);
    IBuffer* buffer = GetIBuffer(index);
    if (buffer != nullptr && length > 0) {
        buffer->WriteArray(eBuffer_U8, data, static_cast<int>(length));
        buffer->Seek(eBuffer_Start, 0);
    }
    MemoryManager::Free(data);
    // The earlier file load stays queued and the buffer just made is given back.
    if (g_TempLoadBufferIndex != -1) {
        dbg_csol->Output("WARNING: Load game being ignored due to load game already queued\n");
        FreeIBuffer(index);
        return false;
    }
    if (buffer == nullptr) {
        dbg_csol->Output("WARNING: No buffer available for %d\n", index);
        return false;
    }
    g_pPendingLoadBuffer = buffer;
    AddTag("Load game");
    // Marks the buffer as one to free here after the load.
    g_TempLoadBufferIndex = index;
    return true;
}

void Check_LoadGameState() {
    IBuffer* buffer = g_pPendingLoadBuffer;
    // Cleared before applying, so a save that is refused is not tried again at the next step.
    g_pPendingLoadBuffer = nullptr;
    if (buffer == nullptr) return;
    // The temporary buffer is freed only on the way out, because ApplySave reads from it and uses
    // its index to tell a file load from a script's.
    struct Done {
        ~Done() { FreeTemporaryBuffer(); }
    } done;
    // A save with another format tag is dropped without this message.
    if (!ApplySave(buffer) && g_LastLoadFormatTag == kSaveGameFormat)
        dbg_csol->Output("WARNING: Game load failed, the saved game is damaged; nothing was changed\n");
}

IBuffer* GameSave_PendingBuffer() { return g_pPendingLoadBuffer; }
int32_t GameSave_TemporaryBufferIndex() { return g_TempLoadBufferIndex; }
int32_t GameSave_LastFormatTag() { return g_LastLoadFormatTag; }

void FINALIZE_GameSave() {
    // The pointer goes first, as the next call may free the buffer it points to.
    g_pPendingLoadBuffer = nullptr;
    FreeTemporaryBuffer();
    g_LastLoadFormatTag = 0;
}
