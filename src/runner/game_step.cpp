#include "runner/game_step.h"

#include "core/gc.h"
#include "core/memory_manager.h"
#include "debug/overlay_frame.h"
#include "instance/event_dispatch.h"
#include "instance/events.h"
#include "instance/instance.h"
#include "instance/instance_hooks.h"
#include "instance/instance_destroy.h"
#include "instance/objects.h"
#include "instance/time_sources.h"
#include "instance/timelines.h"
#include "room/layers.h"
#include "room/room.h"
#include "room/run_room.h"
#include "core/frame_loop_state.h"
#include "graphics/draw_builtins.h"
#include "room/room_draw.h"
#include "room/window_views.h"
#include "runner/game_state.h"
#include "runner/input_events.h"
#include "runner/other_events.h"
#include "runner/room_transitions.h"
#include "graphics/render_state.h"
#include "audio/audio_pending.h"
#include "instance/instance_pending.h"
#include "io/io_pending.h"
#include "net/net_pending.h"
#include "room/room_physics.h"
#include "platform/input.h"
#include "vm/debug_hooks.h"
#include "platform/platform_pending.h"
#include "room/room_pending.h"
#include "runner/runner_pending.h"
#include "sequence/sequence_events.h"
#include "sequence/sequence_instance.h"
#include "sequence/track_eval.h"
#include "vm/ops_compare.h"
#include "sequence/sequence_pending.h"
#include "sprite/sprite_pending.h"
#include "sprite/sprites.h"
#include "room/effects.h"
#include "texture/texture_pending.h"
#include "runner/async_delivery.h"
#include "core/timing_source.h"

#include <algorithm>
#include <cmath>
#include <vector>

DefaultSteps defaultSteps;
int64_t g_CurrentRollbackFrame = 0;
int64_t g_ConfirmedRollbackFrame = 0;
bool g_InRollbackMultiplayer = false;
int32_t* g_ParticleDepthChange = nullptr;
int32_t g_ParticleDepthChangeCount = 0;

namespace {

StepFunction s_stepFunction = nullptr;
int32_t s_particleDepthCapacity = 0;

// Other-event subtypes raised by the step.
constexpr int32_t kOtherAnimationEnd = 7;
constexpr int32_t kOtherEndOfPath = 8;

constexpr uint32_t kSkipInPass = INSTANCE_NOT_ALIVE_MASK;

bool RoomChangePending() { return New_Room != ROOM_NONE; }

// The check after a phase: the queued changes are applied, then a pending room
// change ends the step.
bool PhaseEndsStep() {
    UpdateActiveLists();
    return RoomChangePending();
}

// The copy of an object's list a pass walks, kept for the next pass so that a
// pass allocates nothing once it has grown. A pass started from inside another
// (by an event's code) finds it taken and makes its own.
std::vector<CInstance*> s_passList;

// Copies an object's list into the pass's copy, out of line: the walk that
// follows keeps its registers for the dispatches rather than for the copy.
[[gnu::noinline]] void CopyPassList(std::vector<CInstance*>& copy, const std::vector<CInstance*>& list) { copy = list; }

// Dispatches one event kind to the instances of the objects that have it. The
// creation counter is taken first: instances made during the pass are skipped
// by it. `perInstance` decides for each instance whether its event runs; it may
// raise the event through an EventPass, as nothing here runs code or changes
// the running event between the instances.
template <class PerInstance>
void DispatchToObjects(int32_t type, int32_t subtype, PerInstance perInstance) {
    const uint64_t taken = CInstance::TakeCreateCounter();
    struct PassList {
        std::vector<CInstance*> instances;
        PassList() { instances.swap(s_passList); }
        ~PassList() {
            if (instances.capacity() > s_passList.capacity()) {
                instances.clear();
                instances.swap(s_passList);
            }
        }
    } pass;
    std::vector<CInstance*>& instances = pass.instances;
    for (int32_t n = 0; n < obj_numb_event[type][subtype]; ++n) {
        const CObjectEventList& list = obj_has_event[type][subtype];
        if (list.list == nullptr || n >= list.capacity) break;
        CObjectVQ* object = g_ObjectHash.Find(list.list[n]);
        if (object == nullptr) continue;
        // The object's list as it stands when the object's turn comes: instances
        // joining it during the pass were created after the counter was taken.
        CopyPassList(instances, object->m_Instances);
        for (CInstance* instance : instances) {
            if ((instance->m_Instflags & kSkipInPass) != 0 || instance->CreatedAfter(taken)) continue;
            perInstance(instance);
        }
    }
}

void RaiseOnSelf(CInstance* instance, int32_t type, int32_t subtype) { Perform_Event(instance, instance, type, subtype); }

void RunTimeLine(CInstance* instance) {
    CPathAndTimeline* record = instance->pPath;
    const int32_t timeline = record->i_timelineindex;
    const CTimeLine* data = TimeLine_Data(timeline);
    if (data == nullptr || data->GetCount() <= 0) return;
    const float speed = record->i_timelinespeed;
    const float position = record->i_timelineposition;
    const float previous = record->i_timelineprevposition;
    float target = position;
    // The range is fixed before any moment runs; each moment is looked up again
    // when its turn comes, as the moments before it may change the timeline.
    int32_t first, last;
    if (speed >= 0.0f) {
        if (speed > 0.0f) target = position + speed;
        first = data->FindLarger(speed == 0.0f ? previous : position);
        last = data->FindLarger(target);
        for (int32_t m = first; m < last; ++m) Perform_Event_TimeLine(instance, instance, timeline, m);
    } else {
        target = position + speed;
        first = data->FindSmaller(position);
        last = data->FindLarger(target);
        for (int32_t m = first; m > last; --m) Perform_Event_TimeLine(instance, instance, timeline, m);
    }
    // The moments may have removed the record or moved the position.
    if (instance->pPath == nullptr) {
        instance->PathRecord()->i_timelineposition = target;
    } else if (instance->pPath->i_timelineposition == position) {
        instance->pPath->i_timelineposition = target;
    }
    record = instance->pPath;
    record->i_timelineprevposition = position;
    // Looping reads the timeline as the moments left it.
    data = TimeLine_Data(timeline);
    if ((instance->m_Instflags & INSTANCE_FLAG_TIMELINE_LOOP) != 0 && data != nullptr && data->GetCount() > 0) {
        const float lastStep = static_cast<float>(data->GetStep(data->GetCount() - 1));
        if (speed >= 0.0f) {
            if (record->i_timelineposition > lastStep) record->i_timelineposition = 0.0f;
        } else if (record->i_timelineposition < 0.0f) {
            record->i_timelineposition = lastStep;
        }
    }
}

}  // namespace

// ---- step parts ----

void DefaultSteps::Begin() { g_States.Force(); }

void DefaultSteps::HandleIO() {
    IO_Start_Step();
    UpdateKivoFunctions();
}

void DefaultSteps::Update() { DoAStep_Update(); }
void DefaultSteps::Draw() { DoAStep_Draw(); }

void DefaultSteps::End() {
    if (New_Room == ROOM_NONE) DoGenerationalGC(-1);
}

bool DefaultSteps::CheckRoomChange() { return DoAStep_CheckRoomChange(); }

DefaultSteps& GetDefaultSteps() { return defaultSteps; }
void SetStepFunction(StepFunction function) { s_stepFunction = function; }

void SetCurrentRollbackFrame(int64_t frame) { g_CurrentRollbackFrame = frame; }
int64_t GetCurrentRollbackFrame() { return g_CurrentRollbackFrame; }
void SetConfirmedRollbackFrame(int64_t frame) { g_ConfirmedRollbackFrame = frame; }
int64_t GetConfirmedRollbackFrame() { return g_ConfirmedRollbackFrame; }
void SetInRollbackMultiplayer(bool on) { g_InRollbackMultiplayer = on; }
bool GetInRollbackMultiplayer() { return g_InRollbackMultiplayer; }

// The instance destroy routine asks whether a rollback game runs and its frame.
namespace {
const bool s_rollbackStateInstalled = [] {
    g_RollbackState.inRollbackMultiplayer = GetInRollbackMultiplayer;
    g_RollbackState.currentFrame = GetCurrentRollbackFrame;
    return true;
}();
}  // namespace

// ---- the step ----

void DoAStep() {
    if (s_stepFunction != nullptr) {
        s_stepFunction(defaultSteps);
        return;
    }
    defaultSteps.Begin();
    Check_LoadGameState();
    // The overlay's frame-time markers (colours red in the low byte).
    GraphicsPerf::Push(0xFF00FF00u, "IO&Kivo");
    defaultSteps.HandleIO();
    GraphicsPerf::Pop();
    GraphicsPerf::Push(0xFF0000FFu, "Update");
    DoAStep_Update();
    GraphicsPerf::Pop();
    GraphicsPerf::Push(0xFF00FFFFu, "Draw");
    DoAStep_Draw();
    GraphicsPerf::Pop();
    defaultSteps.End();
}

void DoAStep_Update() {
    CRoom* room = Run_Room;
    if (room == nullptr) return;

    // Previous positions and animation; note whether any path or timeline runs.
    bool anyPaths = false;
    bool anyTimelines = false;
    for (CInstance* instance = room->m_Active.m_pFirst; instance != nullptr;) {
        CInstance* next = instance->m_pNext;
        instance->i_xprevious = instance->i_x;
        instance->i_yprevious = instance->i_y;
        if (instance->pPath != nullptr) {
            instance->pPath->i_pathpositionprevious = instance->pPath->i_pathposition;
            if (instance->pPath->i_pathindex >= 0) anyPaths = true;
        }
        if ((instance->m_Instflags & INSTANCE_FLAG_TIMELINE_RUNNING) != 0) anyTimelines = true;
        Instance_Animate(instance);
        instance = next;
    }

    Room_UpdateLayers(room);

    Sequence_PerformInstanceEvents(room, EVENT_STEP, 1);
    HandleStep(1);
    if (PhaseEndsStep()) return;
    ProcessNetworking();
    if (PhaseEndsStep()) return;
    if (anyTimelines) {
        HandleTimeLine();
        if (PhaseEndsStep()) return;
    }
    HandleTimeSources();
    if (PhaseEndsStep()) return;
    HandleAlarm();
    if (PhaseEndsStep()) return;
    HandleKeyboard();
    if (PhaseEndsStep()) return;
    HandleJoystick();
    if (PhaseEndsStep()) return;
    HandleMouse();
    if (PhaseEndsStep()) return;

    g_EffectsManager.StepEffectsForRoom(room);
    Sequence_UpdateInstancesForRoom(room);
    Sequence_PerformInstanceEvents(room, EVENT_STEP, 0);
    HandleStep(0);
    if (PhaseEndsStep()) return;

    ProcessSpriteMessageEvents();
    ResetSpriteMessageEvents();

    const bool physicsRan = HandleInstanceMovement(anyPaths);
    if (PhaseEndsStep()) return;
    HandleOther();
    if (PhaseEndsStep()) return;
    HandleAsyncEvents();
    if (PhaseEndsStep()) return;
    if (!physicsRan) {
        HandleCollision();
        if (PhaseEndsStep()) return;
    }
    Sequence_PerformInstanceEvents(Run_Room, EVENT_STEP, 2);
    HandleStep(2);
    if (PhaseEndsStep()) return;

    ParticleSystem_UpdateAll();
    Wallpaper_ProcessNetwork();
}

void DoAStep_Draw() {
    if (New_Room != ROOM_NONE) return;
    TextureLoadManager_Process();
    if (Run_Room != nullptr) Run_Room->RemoveMarked(false);
    if (Draw_Automatic) {
        Draw_Room();
        UpdateActiveLists();
    }
    UpdateActiveLists();
    ++Cursor_Subimage;
}

// ---- pending lists ----

void QueueParticleDepthChange(int32_t particleSystem) {
    // A system is listed once however often its depth changes in a phase.
    for (int32_t i = 0; i < g_ParticleDepthChangeCount; ++i)
        if (g_ParticleDepthChange[i] == particleSystem) return;
    if (g_ParticleDepthChangeCount >= s_particleDepthCapacity) {
        const int32_t capacity = s_particleDepthCapacity == 0 ? 32 : s_particleDepthCapacity * 2;
        auto* grown = static_cast<int32_t*>(MemoryManager::ReAlloc(
            g_ParticleDepthChange, static_cast<size_t>(capacity) * sizeof(int32_t), __FILE__, __LINE__, false));
        if (grown == nullptr) return;
        g_ParticleDepthChange = grown;
        s_particleDepthCapacity = capacity;
    }
    g_ParticleDepthChange[g_ParticleDepthChangeCount++] = particleSystem;
}

// The particle module queues its systems' depth changes here.
namespace {
const bool s_particleDepthHook = (g_pfnQueueParticleDepthChange = QueueParticleDepthChange, true);
}  // namespace

void UpdateActiveLists() {
    VMProfileSpan span(6, 7);
    CRoom* room = Run_Room;
    if (!g_InstanceActivateDeactive.empty()) {
        if (room != nullptr) room->UpdateActive();
        g_InstanceActivateDeactive.clear();
    }
    if (!g_InstanceChangeArray.empty()) {
        // Relinking may queue nothing new, but the list is taken first so that a
        // relink never walks a list that changes under it.
        std::vector<CInstance*> changed;
        changed.swap(g_InstanceChangeArray);
        for (CInstance* instance : changed) {
            instance->RelinkObjectTypes();
            instance->m_Instflags &= ~INSTANCE_FLAG_OBJECT_CHANGED;
        }
    }
    if (!g_InstanceChangeDepth.empty()) {
        std::vector<CInstance*> changed;
        changed.swap(g_InstanceChangeDepth);
        for (CInstance* instance : changed) CLayerManager::ChangeInstanceDepth(room, instance);
    }
    if (g_ParticleDepthChangeCount > 0) {
        const int32_t count = g_ParticleDepthChangeCount;
        g_ParticleDepthChangeCount = 0;
        for (int32_t i = 0; i < count; ++i) ParticleSystem_ChangeDepth(g_ParticleDepthChange[i]);
    }
    if (!g_LayerElementDeletedList.empty()) CLayerManager::ProcessDeletedElements(room);
    Audio_SubTick();
}

void INITIALIZE_Main() {
    FrameLoop_ResetState();
    g_InstanceChangeArray.clear();
    g_InstanceChangeArray.reserve(32);
    g_InstanceChangeDepth.clear();
    g_InstanceChangeDepth.reserve(32);
    g_InstanceActivateDeactive.clear();
    g_ParticleDepthChangeCount = 0;
    s_stepFunction = nullptr;
}

// ---- phases ----

void HandleAlarm() {
    VMProfileSpan span(6, 8);
    for (int32_t n = 0; n < CInstance::kAlarmCount; ++n) {
        const EventPass pass(EVENT_ALARM, n);
        DispatchToObjects(EVENT_ALARM, n, [n, pass](CInstance* instance) {
            int32_t counter = instance->GetTimer(n);
            if (counter >= 0) {
                --counter;
                instance->SetTimer(n, counter);
            }
            if (instance->GetTimer(n) == 0) pass.Raise(instance, instance);
        });
    }
}

namespace {

[[gnu::always_inline]] inline void StepPass(int32_t kind) {
    const EventPass pass(EVENT_STEP, kind);
    DispatchToObjects(EVENT_STEP, kind, [pass](CInstance* instance) { pass.Raise(instance, instance); });
}

template <int32_t kKind>
[[gnu::noinline]] void StepPassOf() {
    StepPass(kKind);
}

}  // namespace

void HandleStep(int32_t kind) {
    VMProfileSpan span(6, 4);
    // The three step events each have a pass of their own, in which the event
    // and its table slot are constants.
    switch (kind) {
        case 0: StepPassOf<0>(); break;
        case 1: StepPassOf<1>(); break;
        case 2: StepPassOf<2>(); break;
        default: StepPass(kind); break;
    }
}

void HandleJoystick() {}

void HandleTimeLine() {
    CRoom* room = Run_Room;
    if (room == nullptr) return;
    const uint64_t taken = CInstance::TakeCreateCounter();
    for (CInstance* instance = room->m_Active.m_pFirst; instance != nullptr;) {
        CInstance* next = instance->m_pNext;
        const bool runs = (instance->m_Instflags & kSkipInPass) == 0 &&
                          (instance->m_Instflags & INSTANCE_FLAG_TIMELINE_RUNNING) != 0 &&
                          !instance->CreatedAfter(taken) && instance->pPath != nullptr &&
                          instance->pPath->i_timelineindex >= 0;
        if (runs) RunTimeLine(instance);
        instance = next;
    }
}

void HandleTimeSources() { TimeSources_Step(g_VQL_DeltaTime); }

bool HandleInstanceMovement(bool anyPaths) {
    VMProfileSpan span(6, 5);
    CRoom* room = Run_Room;
    if (room == nullptr) return false;
    if (room->m_pPhysicsWorld != nullptr) {
        Physics_UpdateWorld(room, static_cast<int32_t>(g_GameTimer.GetFPS()), anyPaths);
        return true;
    }
    const uint64_t taken = CInstance::TakeCreateCounter();
    for (CInstance* instance = room->m_Active.m_pFirst; instance != nullptr;) {
        CInstance* next = instance->m_pNext;
        Instance_AdaptSpeed(instance);
        if (Instance_AdaptPath(instance) && !instance->CreatedAfter(taken))
            RaiseOnSelf(instance, EVENT_OTHER, kOtherEndOfPath);
        instance->SetPosition(instance->i_x + instance->i_hspeed, instance->i_y + instance->i_vspeed);
        instance = next;
    }
    return false;
}

namespace {

// The sprite-frames track of a sprite's frame sequence: its first track, when
// that is one.
CSequenceBaseTrack* SpriteFramesTrackOf(CSequence* sequence) {
    CSequenceBaseTrack* first = sequence != nullptr ? sequence->m_newestTrack : nullptr;
    return first != nullptr && first->m_type == eSTT_SpriteFrames ? first : nullptr;
}

// An instance whose sprite plays a frame sequence: an image index the script
// changed moves the sequence position first, then the position advances.
void AnimateSequenceSprite(CInstance* instance, CSequence* sequence) {
    if (CSequenceBaseTrack* frames = SpriteFramesTrackOf(sequence)) {
        CKeyFrameStore* store = frames->getKeyframeStore();
        if (store != nullptr && store->GetCount() > 0) {
            const float current = SpriteFramesTrack_GetValue(frames, instance->i_sequencePos);
            if (std::fabs(instance->i_imageindex - current) > g_VQLMathEpsilon)
                SetNewSequencePosition(instance, ConvertImageIndexToSequencePos(instance, instance->i_imageindex),
                                       true);
        }
    }
    float rate = sequence->m_playbackSpeed;
    if (sequence->m_playbackSpeedType == 0) {
        const double fps = g_GameTimer.GetFPS();
        rate = fps != 0.0 ? static_cast<float>(rate / fps) : 0.0f;
    }
    SetNewSequencePosition(instance,
                           instance->i_sequencePos + instance->i_sequenceDir * instance->i_imagespeed * rate, false);
}

}  // namespace

void Instance_Animate(CInstance* instance) {
    if (instance == nullptr) return;
    const int32_t sprite = instance->i_spriteindex;
    const bool hasSprite = Sprite_Exists(sprite);
    if (hasSprite && Sprite_HasSequence(sprite)) {
        AnimateSequenceSprite(instance, Sprite_Data(sprite)->m_pSequence);
        return;
    }
    if (!hasSprite) {
        instance->i_imageindex += instance->i_imagespeed;
    } else {
        float playbackSpeed = 1.0f;
        int32_t playbackType = 1;
        Sprite_PlaybackSpeed(sprite, &playbackSpeed, &playbackType);
        if (playbackType == 1) {
            instance->i_imageindex += instance->i_imagespeed * playbackSpeed;
        } else {
            const double fps = g_GameTimer.GetFPS();
            if (fps != 0.0)
                instance->i_imageindex += static_cast<float>(playbackSpeed / fps) * instance->i_imagespeed;
        }
    }
    // One wrap per step.
    const float frames = static_cast<float>(instance->GetImageNumber());
    if (instance->i_imageindex >= frames) {
        instance->i_imageindex -= frames;
        instance->i_imageindexPending += frames;
        RaiseOnSelf(instance, EVENT_OTHER, kOtherAnimationEnd);
    } else if (instance->i_imageindex < 0.0f) {
        instance->i_imageindex += frames;
        instance->i_imageindexPending -= frames;
        RaiseOnSelf(instance, EVENT_OTHER, kOtherAnimationEnd);
    }
}

void SetNewSequencePosition(CInstance* instance, float position, bool fromImageIndexChange) {
    if (instance == nullptr) return;
    const CSprite* sprite = Sprite_Data(instance->i_spriteindex);
    CSequence* sequence = sprite != nullptr ? sprite->m_pSequence : nullptr;
    instance->i_lastSequencePos = instance->i_sequencePos;
    instance->i_sequencePos = position;
    if (sequence == nullptr) return;
    const float motion = instance->i_imagespeed < 0 ? -1.0f : 1.0f;
    float step = instance->i_sequenceDir * instance->i_imagespeed;
    bool finished = false, wrapped = false;
    HandleSequenceWrapping(sequence, instance->i_sequencePos, step, finished, wrapped);
    // A ping-pong bounce turns the sequence direction round.
    if (wrapped && sequence->m_playbackMode == 2) instance->i_sequenceDir = step * motion;
    if (CSequenceBaseTrack* frames = SpriteFramesTrackOf(sequence))
        instance->i_imageindex = SpriteFramesTrack_GetValue(frames, instance->i_sequencePos);
    CKeyFrameStore* messages = sequence->m_messageEvents;
    if (!fromImageIndexChange && sequence->m_playbackSpeed != 0 && messages != nullptr && messages->GetCount() > 0) {
        CRoom* room = Run_Room;
        CLayerInstanceElement** element =
                room != nullptr ? room->m_InstanceElementLookup.Find(instance->m_ID) : nullptr;
        const int32_t id = element != nullptr ? (*element)->m_id : -1;
        HandleSpriteMessageEvents(sequence, id, g_GameTimer.GetFPS(), sequence->m_playbackSpeed, step,
                                  instance->i_lastSequencePos, instance->i_sequencePos);
    }
    if (wrapped || finished) RaiseOnSelf(instance, EVENT_OTHER, kOtherAnimationEnd);
}

float ConvertImageIndexToSequencePos(CInstance* instance, float imageIndex) {
    const CSprite* sprite = instance != nullptr ? Sprite_Data(instance->i_spriteindex) : nullptr;
    CSequenceBaseTrack* frames = sprite != nullptr ? SpriteFramesTrackOf(sprite->m_pSequence) : nullptr;
    CKeyFrameStore* store = frames != nullptr ? frames->getKeyframeStore() : nullptr;
    const int32_t count = store != nullptr ? store->GetCount() : 0;
    const int32_t images = instance->GetImageNumber();
    if (count <= 0 || images <= 0) return imageIndex;
    const double q = static_cast<double>(imageIndex) / images;
    double cycle = q - std::trunc(q);
    if (cycle < 0) cycle += 1.0;
    const double scaled = cycle * count;
    int64_t k = static_cast<int64_t>(scaled);
    double remainder = scaled - static_cast<double>(k);
    if (remainder + g_VQLMathEpsilon >= 1.0) {
        ++k;
        remainder = 0;
    }
    k = std::clamp<int64_t>(k, 0, count - 1);
    const Keyframe* key = store->m_keys[static_cast<size_t>(k)];
    return static_cast<float>(key->m_time + remainder * key->m_length);
}

// ---- what room drawing and the screen built-ins need of the runner ----

namespace {

// Room drawing runs the list update between its passes.
const bool kListsHookInstalled = (g_pUpdateActiveLists = &UpdateActiveLists, true);

// The screen built-ins see the window and the views: the area of the device
// that shows the application surface, the window size, and a room position of
// the view being drawn as a pixel of the target.
void WorldToTarget(float x, float y, int32_t* px, int32_t* py) {
    GR_Window_View_Convert_World(Current_View, x, y, px, py);
}
int32_t WindowWidth() { return GR_Window_Get_Width(); }
int32_t WindowHeight() { return GR_Window_Get_Height(); }
const bool kScreenHooksInstalled = (g_DrawScreenHooks.fullScreenOffset = &Get_FullScreenOffset,
                                    g_DrawScreenHooks.windowWidth = &WindowWidth,
                                    g_DrawScreenHooks.windowHeight = &WindowHeight,
                                    g_DrawScreenHooks.worldToTarget = &WorldToTarget, true);

}  // namespace
