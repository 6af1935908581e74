/*
 * Moves the game between rooms and runs its start, restart and end. Requests arrive in New_Room;
 * DoAStep_CheckRoomChange reads it and stops the runner, restarts the game or calls SwitchRoom,
 * which leaves the old room with EndRoom and enters the next with StartRoom. EndRoom parks the
 * travelling instances in persinst, with their layer names at the same positions in
 * persinstlayernames, and StartRoom places them before the new room's own instances get their
 * create events. A filled slot in Run_Room_List marks a return visit, which skips those events.
 * EndRoom has to come first, because it works on Run_Room.
 */
#include "runner/room_transitions.h"

#include "core/console.h"
#include "core/gc.h"
#include "core/gc_containers.h"
#include "core/memory_manager.h"
#include "core/object.h"
#include "core/ref_string.h"
#include "core/value_convert.h"
#include "debug/debug_server.h"
#include "graphics/device.h"
#include "graphics/graphics_state.h"
#include "instance/event_dispatch.h"
#include "instance/events.h"
#include "instance/instance.h"
#include "instance/instance_hooks.h"
#include "instance/objects.h"
#include "instance/time_sources.h"
#include "platform/input.h"
#include "room/layers.h"
#include "room/room.h"
#include "room/room_links.h"
#include "room/room_table.h"
#include "room/run_room.h"
#include "runner/game_state.h"
#include "runner/game_step.h"
#include "runner/header.h"
#include "runner/options.h"
#include "core/run_state.h"
#include "runner/startup.h"
#include "graphics/render_state.h"
#include "audio/audio_pending.h"
#include "debug/debug_pending.h"
#include "extension/extension_pending.h"
#include "instance/instance_pending.h"
#include "instance/instance_physics.h"
#include "platform/game_view.h"
#include "platform/platform_pending.h"
#include "room/room_pending.h"
#include "sequence/sequence_pending.h"
#include "sprite/particle_effects.h"
#include "sprite/sprite_pending.h"
#include "room/effects.h"
#include "texture/texture_pending.h"
#include "core/timing_source.h"
#include "runner/vari_load.h"
#include "vm/code.h"
#include "vm/exception.h"
#include "vm/exception_report.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// StartRoom fills a slot when it builds a room, and EndRoom empties it when the room is not
// persistent. A filled slot therefore means that the creation events and code of that room have
// already had their turn.
std::vector<CRoom*> Run_Room_List;
std::vector<CInstance*>& persinst = g_RoomCarriedInstances;
// Runs parallel to persinst: entry k names the layer of instance k. The strings are owned here,
// made by ZZStrDup and released by FreeLayerName, so shrinking the vector directly would leak
// them.
std::vector<char*> persinstlayernames;
// Can be smaller than persinst.size(), because the list is sized with spare null entries. Loops
// that go by the vector's size have to skip nulls.
int32_t persnumb = 0;

namespace {

// The layer built-ins change a persistent room the game has left in its kept copy.
CRoom* LiveRoomForIndex(int32_t index) {
    // The sign is tested before the cast, since a negative index would become a huge size_t. An
    // index in range can still give null, when that room is not alive.
    return index >= 0 && static_cast<size_t>(index) < Run_Room_List.size() ? Run_Room_List[static_cast<size_t>(index)]
                                                                           : nullptr;
}
// The comma expression stores the hook as a side effect of initialising this constant, so no
// start-up call is needed. Run_Room_List is defined above it and so is constructed first.
const bool kLiveRoomInstalled = (g_pLiveRoomForIndex = &LiveRoomForIndex, true);

// Other-event subtypes of the game and room events.
constexpr int32_t kOtherGameStart = 2;
constexpr int32_t kOtherGameEnd = 3;
constexpr int32_t kOtherRoomStart = 4;
constexpr int32_t kOtherRoomEnd = 5;

// Debugger tag kind of a room switch.
constexpr int32_t kTagRoomSwitch = 2;

constexpr uint32_t kObjectCollisionFlags = OBJECT_FLAG_COLLISION | OBJECT_FLAG_IN_COLLISION;

// Restores the running event's description when it leaves scope.
struct CurrentEventScope {
    // The old record is copied in the initialiser, before the three fields change. Scopes can
    // therefore nest, and the destructor puts the record back even when an exception passes
    // through.
    CurrentEventScope(int32_t object, int32_t type, int32_t number) : m_saved(RunningEvent()) {
        RunningEventRecord& running = RunningEvent();
        running.object = object;
        running.type = type;
        running.number = number;
    }
    ~CurrentEventScope() { RunningEvent() = m_saved; }
    RunningEventRecord m_saved;
};

// Runs code with self as both the instance and the other instance, and drops what the code
// returns. The local Release object frees that value on a normal return and also when Code_Execute
// throws.
void RunCode(ZZObjectBase* self, CCode* code) {
    RValue result{};
    result.kind = VALUE_UNDEFINED;
    struct Release {
        RValue* value;
        ~Release() { FREE_RValue(value); }
    } release{&result};
    auto* as = reinterpret_cast<CInstance*>(self);
    Code_Execute(as, as, code, &result, 0);
}

// Does nothing for an index past the end or an entry that is already null. The pointer is nulled
// after the free, so a second call on the same entry is harmless.
void FreeLayerName(size_t i) {
    if (i < persinstlayernames.size() && persinstlayernames[i] != nullptr) {
        MemoryManager::Free(persinstlayernames[i]);
        persinstlayernames[i] = nullptr;
    }
}

// Both arrays to `size` entries: names beyond it freed, new entries null.
void ResizePreserveList(size_t size) {
    // The names have to be freed before the resize, because the vector holds raw pointers and
    // would simply forget them. Instances cut off here are not released; callers deal with them
    // first.
    for (size_t i = size; i < persinstlayernames.size(); ++i) FreeLayerName(i);
    persinst.resize(size, nullptr);
    persinstlayernames.resize(size, nullptr);
}

// An instance that leaves the game outside any room: the collector takes it, or
// it is deleted at once when there is no collector.
void ReleaseLooseInstance(CInstance* instance) {
    if (instance == nullptr) return;
    // Out of its object's lists first: the collector may free it after the
    // objects are gone.
    instance->DisconnectFromLists();
    if (g_fGarbageCollection)
        RemoveGlobalObject(instance);
    else
        delete instance;
}

// In an empty list the instance becomes both first and last. Otherwise only the old first entry is
// relinked and m_pLast stays as it was.
void PrependToList(CInstanceList& list, CInstance* instance) {
    instance->m_pPrev = nullptr;
    instance->m_pNext = list.m_pFirst;
    if (list.m_pFirst != nullptr)
        list.m_pFirst->m_pPrev = instance;
    else
        list.m_pLast = instance;
    list.m_pFirst = instance;
    ++list.m_Count;
}

// Looks only at active instances. The except argument lets a caller ask whether some other
// instance holds the id.
CInstance* FindActiveById(CRoom* room, int32_t id, const CInstance* except) {
    for (CInstance* i = room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext)
        if (i != except && i->m_ID == id) return i;
    return nullptr;
}

// Raises the clean-up event on every active persistent instance (game end).
void CleanPersistent(CRoom* room) {
    for (CInstance* i = room->m_Active.m_pFirst; i != nullptr;) {
        // The next link is read before the event runs, so the walk does not depend on the state
        // the clean-up event leaves this instance in.
        CInstance* next = i->m_pNext;
        if ((i->m_Instflags & INSTANCE_FLAG_PERSISTENT) != 0) Perform_Event(i, i, EVENT_CLEANUP, 0);
        i = next;
    }
}

// Run_Room can be null after game code has run, so callers may pass it here without a check.
void RemoveMarked(CRoom* room, bool rollbackAhead) {
    if (room != nullptr) room->RemoveMarked(rollbackAhead);
}

// Must run before the switch itself, while Current_Room still names the room being left. Longer
// texts are cut to the 512-byte buffer by snprintf.
void TagRoomSwitch(int32_t to) {
    if (g_DebugBuild != 0) return;
    char text[512];
    std::snprintf(text, sizeof text, "Room switch from %s to %s", Room_Name(Current_Room), Room_Name(to));
    Debug_AddTag(kTagRoomSwitch, text);
}

// The room's own instances: pre-create, create and their code, in creation order.
void CreateRoomInstances(CRoom* room) {
    // The order list holds ids, not pointers, so an instance that earlier events removed from the
    // id map is found as null and skipped.
    for (int32_t k = 0; k < room->m_CreationOrder.m_Count; ++k) {
        CInstance* instance = CInstance::ms_ID2Instance.Find(room->m_CreationOrder.m_pData[k]);
        if (instance == nullptr) continue;
        // RestorePersistentInstances sets this flag on an own instance that took over a carried
        // one. Such an instance has lived before, so its create events are skipped once and the
        // flag is cleared.
        if ((instance->m_Instflags & INSTANCE_FLAG_RESTORED_PERSISTENT) != 0) {
            instance->m_Instflags &= ~INSTANCE_FLAG_RESTORED_PERSISTENT;
            continue;
        }
        // An earlier instance's create event may have destroyed this one while it is still in the
        // id map; it must not be created after that.
        if ((instance->m_Instflags & (INSTANCE_FLAG_MARKED | INSTANCE_FLAG_PROVISIONALLY_DEAD)) != 0) continue;
        const RoomInstanceCode code = RoomLink_InstanceCode(instance->m_ID);
        // While a room change is pending only persistent rooms and persistent or
        // UI-layer instances run their code.
        auto codeRuns = [&] {
            // Evaluated anew before both pieces of code, because the events in between may have
            // set New_Room. The pre-create and create events themselves run regardless.
            return New_Room == ROOM_NONE ||
                   (instance->m_Instflags & (INSTANCE_FLAG_PERSISTENT | INSTANCE_FLAG_UI_LAYER)) != 0 ||
                   room->m_persistent;
        };
        Perform_Event_Object(instance, instance, instance->i_objectindex, EVENT_PRE_CREATE, 0, false);
        if (code.preCreation != nullptr && Run_Room != nullptr && codeRuns()) {
            CurrentEventScope scope(instance->i_objectindex, EVENT_PRE_CREATE, 0);
            RunCode(instance, code.preCreation);
        }
        // Set before the create event, so code run by that event already sees the instance as
        // created.
        instance->m_Instflags |= INSTANCE_FLAG_CREATED;
        Perform_Event(instance, instance, EVENT_CREATE, 0);
        if (code.creation != nullptr && codeRuns()) RunCode(instance, code.creation);
    }
    room->m_CreationOrder.Free();
}

void RunRoomCreationCode(CRoom* room) {
    if (room->m_pCode == nullptr) return;
    // The struct needs room for the larger of the two variable counts: with 40 instance and 12
    // global variables it gets 40 slots. The outer max keeps a negative count from turning into a
    // huge unsigned size.
    const int32_t slots = std::max(std::max(g_nInstanceVariables, g_nGlobalVariables), 0);
    ZZObjectBase* self = ZZObjectBase::Alloc(static_cast<uint32_t>(slots), VALUE_UNSET, OBJECT_KIND_STRUCT);
    CurrentEventScope scope(-1, EVENT_ROOM_CREATION, -1);
    RunCode(self, room->m_pCode);
}

}  // namespace

// ---- the pending room value ----

bool DoAStep_CheckRoomChange() {
    // Read once, so the tests below agree on one value even though the calls they lead to may
    // change New_Room.
    const int32_t pending = New_Room;
    if (pending == ROOM_NONE) return false;
    if (pending == ROOM_ABORTGAME || pending == ROOM_ENDGAME) {
        // A fatal error, or the game ended: the runner stops and the shell takes
        // the runtime down.
        Run_Running = false;
        return true;
    }
    if (pending == ROOM_RESTARTGAME) {
        // EndRoom puts the restart value back into New_Room, and StartGame then replaces it with
        // the first room.
        Run_EndGame();
        GamePadRestart();
        Debug_RestartedTarget();
        // Run_EndGame has cleared this flag. It is set before StartGame, not after, because
        // StartGame clears it again when the game ends before its first room.
        Run_Running = true;
        StartGame(true);
        return false;
    }
    if (pending < 0) {
        // No other negative value names anything: it is dropped.
        New_Room = ROOM_NONE;
        return false;
    }
    SwitchRoom(pending);
    return false;
}

// Switching to the current room also works: a room that is not persistent is deleted by EndRoom
// and built anew by StartRoom, while a persistent one is entered again as a return visit.
void SwitchRoom(int32_t index) {
    TagRoomSwitch(index);
    EndRoom(false);
    StartRoom(index, false);
}

// ---- the game ----

void Game_Prepare() {
    Draw_Color = g_InitialDrawColor;
    g_GameTimer.SetFrameRate(g_WadGameSpeed);
    Score = 0;
    Lives = -1;
    Cursor_Sprite = -1;
    Cursor_Subimage = 0;
    Transition_Kind = 0;
    GR_Window_Set_Cursor(option_showcursor ? 0 : -1);
    GR_D3D_Set_Texture_Interpolation(option_interpolate);
}

void StartGame(bool restart) {
    g_EffectsManager.Init();
    rel_csol->Output("Done g_EffectsManager.Init()\n");
    g_States.RestoreStates(false);
    g_States.SaveStates();
    rel_csol->Output("Done RenderStateManager\n");
    Create_Object_Lists();
    rel_csol->Output("Done ObjectLists\n");
    if (!Extension_Initialize()) return;
    rel_csol->Output("Done Extension_Initialize\n");
    if (restart) {
        UILayers_Reload();
        // A restart has to repeat the first-room creation work, so the marker left by the previous
        // run is taken back.
        g_DoneFirstRoomCreation = false;
    }

    const int32_t rooms = std::max(Room_Number(), 0);
    // Rooms past the game's own (left by a run that never ended its game) go; the
    // running room must not stay one of them, as the game may end before it
    // enters its first room and the end of the game then ends the running room.
    for (size_t i = static_cast<size_t>(rooms); i < Run_Room_List.size(); ++i) {
        if (Run_Room_List[i] == Run_Room) Run_Room_Set(nullptr);
        delete Run_Room_List[i];
    }
    // After Run_EndGame has cleared the list, this leaves nothing but null slots, so a restarted
    // game builds its rooms afresh.
    Run_Room_List.resize(static_cast<size_t>(rooms), nullptr);

    if (persnumb > 0) {
        rel_csol->Output("Doing Persistent Instances\n");
        for (int32_t i = 0; i < persnumb && i < static_cast<int32_t>(persinst.size()); ++i) {
            CInstance* instance = persinst[static_cast<size_t>(i)];
            if (instance == nullptr) continue;
            // On a restart the persistent instances parked by the final EndRoom are released here
            // and so do not survive it. Entries without the flag, such as those from UI layers,
            // stay for RestorePersistentInstances.
            if (restart && (instance->m_Instflags & INSTANCE_FLAG_PERSISTENT) == 0) continue;
            // The entry is emptied before the release, so the list does not hold a pointer to an
            // instance that may be deleted.
            persinst[static_cast<size_t>(i)] = nullptr;
            FreeLayerName(static_cast<size_t>(i));
            ReleaseLooseInstance(instance);
        }
        rel_csol->Output("Done Persistent Instances\n");
    }
    if (!restart) {
        ResizePreserveList(0);
        persnumb = 0;
    }

    if (!g_bWaitForDebuggerConnect) {
        // A fatal error, or game_end called by a global script, before the first room.
        if (New_Room == ROOM_ABORTGAME || New_Room == ROOM_ENDGAME) {
            dbg_csol->Output("Game ended before loading first room\n");
            Run_Running = false;
            return;
        }
        if (New_Room == ROOM_RESTARTGAME || New_Room == ROOM_NONE) New_Room = Room_First();
        // A game without rooms runs with no room.
        if (New_Room >= 0 && New_Room < rooms) {
            rel_csol->Output("About to startroom\n");
            StartRoom(New_Room, true);
            // The first room's start asked for another room: switch once, now.
            if (New_Room >= 0) SwitchRoom(New_Room);
        } else {
            New_Room = ROOM_NONE;
        }
    }
    MemoryManager::DumpMemory(nullptr, nullptr, false);
}

void Run_EndGame() {
    try {
        // The UI layers go while the running room still exists, since EndRoom may delete it.
        UILayers_Destroy();
        EndRoom(true);
        // EndRoom has already emptied the slot of a room that was not persistent, so what is left
        // are kept rooms, possibly including the one just ended. Run_Room is nulled afterwards for
        // that last case.
        for (CRoom*& room : Run_Room_List) {
            delete room;
            room = nullptr;
        }
        Run_Room_List.clear();
        Run_Room_Set(nullptr);
        // The game is over: from here on nothing runs game code (dispose
        // methods of freed objects included). A restart sets it again.
        Run_Running = false;
        if (Extension_Finalize()) {
            GR_Window_Set_Cursor(0);
            Audio_SoundStopAll();
            GR_Text_ResetToDefault();
            g_States.Reset();
            CleanCollisions();
            g_EffectsManager.Clean();
            TimeSources_DestroySelfDestructing();
            DoGenerationalGC(4);
        }
    } catch (const ZZVQLException& e) {
        ZZCatchVQLException(e);
    }
}

// ---- rooms ----

void StartRoom(int32_t index, bool gameStart) {
    // Cleared first, so that a value found in New_Room afterwards is a new request made by this
    // room's own events. It waits there until the next check.
    New_Room = ROOM_NONE;
    if (gameStart) IO_Clear();
    Effect_Clear();
    if (index < 0) return;

    // Entering room 7 with a list of 5 grows it to 8 slots, the new ones null.
    if (static_cast<size_t>(index) >= Run_Room_List.size()) Run_Room_List.resize(static_cast<size_t>(index) + 1, nullptr);
    Current_Room = index;
    CRoom* room = Run_Room_List[static_cast<size_t>(index)];
    Run_Room_Set(room);
    const bool revisit = room != nullptr;

    // Undoes what EndRoom did to a kept room. The active instances return to their objects' lists
    // and the id map, and get new physics bodies because GeneratePersistentLists deleted the old
    // ones.
    if (revisit) {
        for (CInstance* i = room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext) {
            if (i->m_pObject != nullptr) i->m_pObject->AddInstance(i);
            Instance_RebuildPhysicsBody(i);
            CInstance::ms_ID2Instance.Insert(i);
            // The flag still describes the tree of the last visit, so it is cleared before the
            // insert.
            i->m_Instflags &= ~INSTANCE_FLAG_IN_COLLISION_TREE;
            RoomLink_CollisionInsert(i);
        }
        // Deactivated instances get their bodies back but are not added to their objects' lists.
        for (CInstance* i = room->m_Deactive.m_pFirst; i != nullptr; i = i->m_pNext) {
            Instance_RebuildPhysicsBody(i);
            i->m_Instflags &= ~INSTANCE_FLAG_IN_COLLISION_TREE;
        }
    } else {
        room = new CRoom();
        Run_Room_List[static_cast<size_t>(index)] = room;
        room->Assign(Room_Data(index), true, true);
        Run_Room_Set(room);
    }

    Collision_RebuildTree();
    Camera_StartRoom(room);
    ParticleSystem_AddAllToLayers();
    Draw_Room_SetSize();
    CLayerManager::RestoreUILayers(room);
    UILayers_Create();

    // Must precede CreateRoomInstances, which relies on the restored flag to leave carried
    // instances alone, and BuildRoomLayerRuntimeData, so that layers added here for carried
    // instances are there when it runs.
    RestorePersistentInstances();
    CLayerManager::BuildRoomLayerRuntimeData(room);

    if (!revisit) CreateRoomInstances(room);

    UpdateActiveLists();
    RemoveMarked(Run_Room, false);
    persnumb = 0;

    // The order on a game's first room is create events, Game Start, room creation code, Room
    // Start. Instances marked for removal are swept between the stages, so a later event does not
    // reach them.
    if (gameStart) {
        Perform_Event_All(EVENT_OTHER, kOtherGameStart);
        UpdateActiveLists();
        RemoveMarked(Run_Room, false);
    }
    if (!revisit && Run_Room != nullptr) RunRoomCreationCode(Run_Room);

    Perform_Event_All(EVENT_OTHER, kOtherRoomStart);
    g_EffectsManager.ExecuteEffectEventsForRoom("room_start", Run_Room, false);
    UpdateActiveLists();
    RemoveMarked(Run_Room, false);
    g_GameStarted = true;
}

void EndRoom(bool gameEnding) {
    CRoom* room = Run_Room;
    if (room == nullptr) return;

    // The view cameras are told whether to survive before Camera_EndRoom runs; those of a
    // persistent room are kept for its next visit.
    for (CRoomView* view : room->m_Views)
        if (view != nullptr && view->cameraID != -1) Camera_SetKeepAtRoomEnd(view->cameraID, room->m_persistent);
    Camera_EndRoom();
    UpdateActiveLists();
    RemoveMarked(room, true);

    // The room's last events run whatever room change is pending.
    const int32_t pending = New_Room;
    // Example: on a switch to room 5, New_Room is 5 here, ROOM_NONE during the events and 5 again
    // afterwards. A room asked for by these last events is overwritten and thus ignored.
    New_Room = ROOM_NONE;
    g_EffectsManager.ExecuteEffectEventsForRoom("room_end", room, false);
    Perform_Event_All(EVENT_OTHER, kOtherRoomEnd);
    UpdateActiveLists();
    RemoveMarked(room, true);
    if (gameEnding) {
        Perform_Event_All(EVENT_OTHER, kOtherGameEnd);
        CleanPersistent(room);
        UpdateActiveLists();
        RemoveMarked(room, true);
    }
    New_Room = pending;

    ParticleSystem_RemoveAllFromLayers();
    DeleteAllVirtualKeys();
    room->UpdateActive();
    g_InstanceActivateDeactive.clear();

    // Needs the old room intact, since it reads the instances and their layer names from Run_Room.
    // It therefore comes before the room's layers are cleaned or the room is deleted.
    GeneratePersistentLists(true);
    g_ActiveListDirty = true;
    g_DeactiveListDirty = true;

    if (room->m_persistent) {
        CRoom* kept = Current_Room >= 0 && static_cast<size_t>(Current_Room) < Run_Room_List.size()
                          ? Run_Room_List[static_cast<size_t>(Current_Room)]
                          : room;
        CLayerManager::TransitionUILayers(kept);
        constexpr uint32_t kStays = INSTANCE_FLAG_MARKED | INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_PERSISTENT |
                                    INSTANCE_FLAG_PROVISIONALLY_DEAD | INSTANCE_FLAG_UI_LAYER;
        // Instances staying behind in a kept room leave their objects' lists and the id map, so
        // that events and lookups in the next room do not find them. StartRoom puts them back.
        for (CInstance* i = room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext) {
            if ((i->m_Instflags & kStays) != 0) continue;
            if (i->m_pObject != nullptr) i->m_pObject->RemoveInstance(i);
            // The entry is removed only if it still points to this instance; another instance
            // registered under the same id keeps its place.
            if (CInstance::ms_ID2Instance.Find(i->m_ID) == i) CInstance::ms_ID2Instance.Remove(i->m_ID);
        }
        CLayerManager::CleanRoomLayerRuntimeData(room);
        CleanCollisions();
    } else {
        CLayerManager::CleanRoomLayerRuntimeData(room);
        // The slots are emptied before the delete, so the next visit finds null and builds a new
        // room.
        for (CRoom*& slot : Run_Room_List)
            if (slot == room) slot = nullptr;
        delete room;
        // The room is gone: nothing may reach it until the next room starts.
        Run_Room_Set(nullptr);
    }
    g_InstanceActivateDeactive.clear();
}

// ---- the preserve list ----

void GeneratePersistentLists(bool carryPersistent) {
    persnumb = 0;
    // Every entry starts empty: the room code consults the whole list.
    for (size_t i = 0; i < persinst.size(); ++i) {
        persinst[i] = nullptr;
        FreeLayerName(i);
    }
    // Ten entries are made up front, which avoids growing the list for a small number of
    // travellers.
    ResizePreserveList(10);
    CRoom* room = Run_Room;
    if (room == nullptr) return;
    constexpr uint32_t kCarriedMask = 0x100043;  // persistent, marked, deactivated, provisionally dead
    for (CInstance* i = room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext) {
        Instance_DeletePhysicsBody(i);
        // UI-layer instances travel whatever their other flags. The rest need the persistent bit
        // set and the other three bits of the mask clear, so a persistent instance that is marked
        // or deactivated is not carried.
        if ((i->m_Instflags & INSTANCE_FLAG_UI_LAYER) != 0 ||
            (carryPersistent && (i->m_Instflags & kCarriedMask) == INSTANCE_FLAG_PERSISTENT))
            AddInstanceToPreserveList(i);
    }
    for (CInstance* i = room->m_Deactive.m_pFirst; i != nullptr; i = i->m_pNext) {
        Instance_DeletePhysicsBody(i);
        if ((i->m_Instflags & INSTANCE_FLAG_UI_LAYER) != 0) AddInstanceToPreserveList(i);
    }
    if (room->m_persistent && persnumb > 0) {
        // A persistent room outlives the switch, so the carried instances are taken out of it;
        // left in, they would belong to two rooms.
        for (int32_t k = 0; k < persnumb; ++k) room->RemovePersistentInstance(persinst[static_cast<size_t>(k)], true);
    }
    UpdateActiveLists();
    RemoveMarked(room, true);
}

void AddInstanceToPreserveList(CInstance* instance) {
    ++persnumb;
    // The eleventh instance finds 10 entries, so the list grows to 16 and the instance goes to
    // position 10. The spare entries save a resize for the next five.
    if (static_cast<int32_t>(persinst.size()) < persnumb) ResizePreserveList(static_cast<size_t>(persnumb) + 5);
    const size_t at = static_cast<size_t>(persnumb) - 1;
    persinst[at] = instance;
    FreeLayerName(at);
    // Run_Room must still be the room being left. The name is copied because the layer may be gone
    // by the time the next room looks it up; run-time layers leave no name.
    CLayer* layer = CLayerManager::GetLayerFromID(Run_Room, instance->m_nLayerID);
    if (layer != nullptr && !layer->m_dynamic && layer->m_pName != nullptr)
        persinstlayernames[at] = ZZStrDup(layer->m_pName);
}

void RestorePersistentInstances() {
    CRoom* room = Run_Room;
    for (size_t k = 0; k < persinst.size(); ++k) {
        CInstance* instance = persinst[k];
        if (instance == nullptr) continue;
        if (room == nullptr) break;

        CLayer* layer = nullptr;
        if (k < persinstlayernames.size() && persinstlayernames[k] != nullptr) {
            // Layers are matched by name across rooms. If the new room has none of that name, one
            // is added at the instance's depth cut to an integer, for example 250 for 250.7.
            layer = CLayerManager::GetLayerFromName(room, persinstlayernames[k]);
            if (layer == nullptr)
                layer = CLayerManager::AddLayer(room, TruncToInt32Saturated(instance->i_depth), persinstlayernames[k]);
        }
        const int32_t layerId = layer != nullptr ? layer->m_id : -1;

        if (CInstance* own = FindActiveById(room, instance->m_ID, instance)) {
            // The room's own instance of that id takes over the carried one.
            CLayerManager::RemoveInstance(room, own);
            own->Assign(instance, true);
            Instance_RebuildPhysicsBody(own);
            own->m_Instflags &= ~(INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_UI_LAYER | INSTANCE_FLAG_UI_LAYER_KIND4 |
                                  INSTANCE_FLAG_RESTORED_PERSISTENT);
            // Set again after Assign, which may have brought other flags along;
            // CreateRoomInstances then skips the create events of this instance.
            own->m_Instflags |= INSTANCE_FLAG_RESTORED_PERSISTENT;
            own->m_nLayerID = layerId;
            CLayerManager::AddInstance(room, own);
            if (layer != nullptr) own->i_depth = static_cast<float>(layer->m_depth);
            own->m_Instflags &= ~INSTANCE_FLAG_IN_COLLISION_TREE;
            // The room's own instance now holds the carried state, so the carried object is
            // surplus. Its entry is cleared before it is released.
            persinst[k] = nullptr;
            ReleaseLooseInstance(instance);
        } else {
            if (instance->m_pObject == nullptr) instance->m_pObject = g_ObjectHash.Find(instance->i_objectindex);
            const bool deactivated = (instance->m_Instflags & INSTANCE_FLAG_DEACTIVATED) != 0;
            if (!deactivated && instance->m_pObject != nullptr) instance->m_pObject->AddInstance(instance);
            instance->MarkBoxDirty();
            // UI-layer instances keep their layer id and depth and return to the active or
            // deactivated list they belong to. The others are put on the layer found above.
            if ((instance->m_Instflags & INSTANCE_FLAG_UI_LAYER) != 0) {
                Instance_RebuildPhysicsBody(instance);
                PrependToList(deactivated ? room->m_Deactive : room->m_Active, instance);
                CInstance::ms_ID2Instance.Insert(instance);
            } else {
                // The room's stored layers may list this id on a different layer. That entry is
                // removed first, so the instance does not end up on two.
                const int32_t heldOn = CLayerManager::GetLayerIDForInstance(room, instance->m_ID);
                if (heldOn != -1 && heldOn != layerId)
                    CLayerManager::RemoveStorageInstanceFromLayer(room, CLayerManager::GetLayerFromID(room, heldOn),
                                                                   instance->m_ID);
                Instance_RebuildPhysicsBody(instance);
                PrependToList(room->m_Active, instance);
                CInstance::ms_ID2Instance.Insert(instance);
                instance->m_Instflags &= ~INSTANCE_FLAG_ON_LAYER;
                instance->m_nLayerID = layerId;
                CLayerManager::AddInstance(room, instance);
                if (layer != nullptr) instance->i_depth = static_cast<float>(layer->m_depth);
            }
            instance->m_Instflags &= ~INSTANCE_FLAG_IN_COLLISION_TREE;
            instance->m_Instflags |= INSTANCE_FLAG_RESTORED_PERSISTENT;
            // An object with neither collision flag takes part in collisions if an ancestor does.
            // The walk stops at the first ancestor with either flag.
            CObjectVQ* object = instance->m_pObject;
            if (object != nullptr && (object->m_Flags & kObjectCollisionFlags) == 0) {
                for (CObjectVQ* a = object->m_pParent; a != nullptr; a = a->m_pParent) {
                    if ((a->m_Flags & kObjectCollisionFlags) != 0) {
                        object->m_Flags |= OBJECT_FLAG_IN_COLLISION;
                        break;
                    }
                }
            }
            persinst[k] = nullptr;
        }
    }
    ResizePreserveList(0);
    persnumb = 0;
}

void FINALIZE_Run_Main() {
    // The reference lets the loop empty the entry itself. Without a collector, an instance whose
    // id is -1 is not deleted here, only dropped from the list.
    for (CInstance*& instance : persinst) {
        // With a collector the instances are its to free, but they leave their
        // objects' lists now: the objects are finalised before the collector
        // runs for the last time.
        if (instance != nullptr && (g_fGarbageCollection || instance->m_ID != -1)) ReleaseLooseInstance(instance);
        instance = nullptr;
    }
    ResizePreserveList(0);
    persnumb = 0;
}
