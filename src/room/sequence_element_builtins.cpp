// Sequence elements: a playing sequence placed on a layer, with its own
// position, rotation and scale, tied to one sequence instance that the sequence
// player advances. Built-ins that create, destroy and test them, set and read the
// element's transform and control its playback; and the instance an instance
// element stands for.
//
// Playback state lives in the element's sequence instance, which the sequence
// player (above this folder) makes and runs through the hooks of
// sequence_element_hooks.h; without it, every built-in that needs an instance's
// own state reports that it is not available once it has found an element of the
// running room (elements of other rooms have none until their room is entered).
#include "room/element_builtins_common.h"
#include "room/run_room.h"
#include "room/sequence_element_hooks.h"
#include "sequence/sequence_pending.h"

#include <cstdint>

using namespace vq_elements;

namespace {

using Elem = CLayerSequenceElement;

// Change flags the transform setters set for the sequence evaluation.
constexpr uint64_t kRotationSet = 0x100;
constexpr uint64_t kPositionSet = 0x4000;
constexpr uint64_t kScaleSet = 0x8000;

Elem* Sequence(CRoom* room, RValue* args) { return ElementArg<Elem>(room, args, 0, eLayerElementType_Sequence); }

// Reached with an element found and no sequence player installed: says what is missing.
void PlayerMissing(const char* name) {
    ZZError("%s() - sequence instances are not available: the sequence player is not installed", name);
}

// A playback built-in: the default, the count check, then the element and its
// instance. An element of a room that is not running has none until that room is
// entered (the default stands); in the running room it would have one.
void Playback(RValue& result, int argc, RValue* args, int wanted, const char* name, int32_t op) {
    SetReal(result, -1);
    if (!CountIs(argc, wanted, name)) return;
    CRoom* room = TargetRoom();
    Elem* s = Sequence(room, args);
    if (s == nullptr || (s->m_instanceIndex == -1 && room != Run_Room)) return;
    if (g_pfnSequencePlayback == nullptr) {
        PlayerMissing(name);
        return;
    }
    g_pfnSequencePlayback(s, op, args, result);
}

// A transform setter: -1; a warning when the element is not found.
template <typename Store>
void SetTransform(RValue& result, int argc, RValue* args, const char* name, uint64_t flag, Store store) {
    SetReal(result, -1);
    if (!CountIs(argc, 2, name)) return;
    Elem* s = Sequence(TargetRoom(), args);
    if (s == nullptr) {
        ZZWarning("%s() - invalid sequence element specified", name);
        return;
    }
    store(*s, ZZGetFloat(args, 1));
    s->m_dirtyFlags |= flag;
}

template <typename Read>
void GetTransform(RValue& result, int argc, RValue* args, const char* name, Read read) {
    SetReal(result, -1);
    if (!CountIs(argc, 1, name)) return;
    if (const Elem* s = Sequence(TargetRoom(), args); s != nullptr) SetReal(result, read(*s));
}

}  // namespace

VQ_LAYER_BUILTIN(F_LayerInstanceGetInstance) {
    SetRef(result, REFID_INSTANCE, -4);
    if (!CountIs(argc, 1, "layer_instance_get_instance")) return;
    if (const auto* e = ElementArg<CLayerInstanceElement>(TargetRoom(), args, 0, eLayerElementType_Instance))
        SetRef(result, REFID_INSTANCE, e->m_instanceID);
}

VQ_LAYER_BUILTIN(F_LayerSequenceCreate) {
    SetReal(result, -1);
    if (!CountIsText(argc, 4, "layer_sequence_create() - wrong number of arguments")) return;
    CRoom* room = TargetRoom();
    CLayer* layer = LayerArg(room, args, 0);
    if (layer == nullptr) {
        ZZErrorC("layer_sequence_create() - could not find specified layer in current room");
        return;
    }
    if (g_pfnSequenceFromValue == nullptr) {
        ZZErrorC("layer_sequence_create() - sequences are not available: the sequence loader is not built yet");
        return;
    }
    const int32_t sequence = g_pfnSequenceFromValue(args, 3);
    if (sequence < 0) {
        ZZErrorC("layer_sequence_create() - couldn't find specified sequence\n");
        return;
    }
    const float x = static_cast<float>(ZZGetReal(args, 1));
    const float y = static_cast<float>(ZZGetReal(args, 2));
    Elem* s = CLayerManager::GetNewSequenceElement();
    s->m_x = x;
    s->m_y = y;
    s->m_sequenceIndex = sequence;
    // In the current room the runtime data (the sequence instance) is built at
    // once; elsewhere when that room is entered.
    SetReal(result, AddScriptElement(room, layer, s));
}

VQ_LAYER_BUILTIN(F_LayerSequenceDestroy) {
    SetReal(result, -1);
    if (!CountIs(argc, 1, "layer_sequence_destroy")) return;
    const int32_t id = ZZGetInt32(args, 0);
    CRoom* room = TargetRoom();
    if (room == nullptr) return;
    CLayerElementBase* e = AnyElement(room, id);
    const bool isSequence = e != nullptr && e->m_type == eLayerElementType_Sequence;
    // An element with a sequence instance first raises the instance's destroy event.
    if (isSequence && static_cast<Elem*>(e)->m_instanceIndex != -1) {
        if (g_pfnSequenceElementDestroyEvent == nullptr) {
            PlayerMissing("layer_sequence_destroy");
            return;
        }
        g_pfnSequenceElementDestroyEvent(static_cast<Elem*>(e));
    }
    if (room == Run_Room) {
        // Elements of other kinds are left alone here.
        if (isSequence) CLayerManager::QueueElementForDeletion(e);
        return;
    }
    CLayerManager::RemoveElement(room, id, true, false, true);
}

VQ_LAYER_BUILTIN(F_LayerSequenceExists) {
    SetReal(result, 0);
    if (!CountIs(argc, 2, "layer_sequence_exists")) return;
    CLayer* layer = LayerArg(TargetRoom(), args, 0);
    if (layer == nullptr || KindOf(args[1]) == VALUE_UNDEFINED) return;
    const CLayerElementBase* e = LayerElementWithId(layer, ZZGetInt32(args, 1));
    SetBool(result, e != nullptr && e->m_type == eLayerElementType_Sequence);
}

VQ_LAYER_BUILTIN(F_LayerSequenceX) {
    SetTransform(result, argc, args, "layer_sequence_x", kPositionSet, [](Elem& s, float v) { s.m_x = v; });
}
VQ_LAYER_BUILTIN(F_LayerSequenceY) {
    SetTransform(result, argc, args, "layer_sequence_y", kPositionSet, [](Elem& s, float v) { s.m_y = v; });
}
VQ_LAYER_BUILTIN(F_LayerSequenceAngle) {
    SetTransform(result, argc, args, "layer_sequence_angle", kRotationSet, [](Elem& s, float v) { s.m_imageAngle = v; });
}
VQ_LAYER_BUILTIN(F_LayerSequenceXscale) {
    SetTransform(result, argc, args, "layer_sequence_xscale", kScaleSet, [](Elem& s, float v) { s.m_imageScaleX = v; });
}
VQ_LAYER_BUILTIN(F_LayerSequenceYscale) {
    SetTransform(result, argc, args, "layer_sequence_yscale", kScaleSet, [](Elem& s, float v) { s.m_imageScaleY = v; });
}

VQ_LAYER_BUILTIN(F_LayerSequenceGetX) {
    GetTransform(result, argc, args, "layer_sequence_get_x", [](const Elem& s) { return double(s.m_x); });
}
VQ_LAYER_BUILTIN(F_LayerSequenceGetY) {
    GetTransform(result, argc, args, "layer_sequence_get_y", [](const Elem& s) { return double(s.m_y); });
}
VQ_LAYER_BUILTIN(F_LayerSequenceGetAngle) {
    GetTransform(result, argc, args, "layer_sequence_get_angle", [](const Elem& s) { return double(s.m_imageAngle); });
}
VQ_LAYER_BUILTIN(F_LayerSequenceGetXscale) {
    GetTransform(result, argc, args, "layer_sequence_get_xscale", [](const Elem& s) { return double(s.m_imageScaleX); });
}
VQ_LAYER_BUILTIN(F_LayerSequenceGetYscale) {
    GetTransform(result, argc, args, "layer_sequence_get_yscale", [](const Elem& s) { return double(s.m_imageScaleY); });
}

VQ_LAYER_BUILTIN(F_LayerSequenceHeadpos) { Playback(result, argc, args, 2, "layer_sequence_headpos", eSeqOp_Headpos); }
VQ_LAYER_BUILTIN(F_LayerSequenceHeaddir) { Playback(result, argc, args, 2, "layer_sequence_headdir", eSeqOp_Headdir); }
VQ_LAYER_BUILTIN(F_LayerSequencePause) { Playback(result, argc, args, 1, "layer_sequence_pause", eSeqOp_Pause); }
VQ_LAYER_BUILTIN(F_LayerSequencePlay) { Playback(result, argc, args, 1, "layer_sequence_play", eSeqOp_Play); }
VQ_LAYER_BUILTIN(F_LayerSequenceSpeedscale) { Playback(result, argc, args, 2, "layer_sequence_speedscale", eSeqOp_Speedscale); }
VQ_LAYER_BUILTIN(F_LayerSequenceGetHeadpos) { Playback(result, argc, args, 1, "layer_sequence_get_headpos", eSeqOp_GetHeadpos); }
VQ_LAYER_BUILTIN(F_LayerSequenceGetHeaddir) { Playback(result, argc, args, 1, "layer_sequence_get_headdir", eSeqOp_GetHeaddir); }
VQ_LAYER_BUILTIN(F_LayerSequenceGetSequence) { Playback(result, argc, args, 1, "layer_sequence_get_sequence", eSeqOp_GetSequence); }
VQ_LAYER_BUILTIN(F_LayerSequenceGetInstance) { Playback(result, argc, args, 1, "layer_sequence_get_instance", eSeqOp_GetInstance); }
VQ_LAYER_BUILTIN(F_LayerSequenceIsPaused) { Playback(result, argc, args, 1, "layer_sequence_is_paused", eSeqOp_IsPaused); }
VQ_LAYER_BUILTIN(F_LayerSequenceIsFinished) { Playback(result, argc, args, 1, "layer_sequence_is_finished", eSeqOp_IsFinished); }
VQ_LAYER_BUILTIN(F_LayerSequenceGetSpeedscale) { Playback(result, argc, args, 1, "layer_sequence_get_speedscale", eSeqOp_GetSpeedscale); }
VQ_LAYER_BUILTIN(F_LayerSequenceGetLength) { Playback(result, argc, args, 1, "layer_sequence_get_length", eSeqOp_GetLength); }

VQ_LAYER_BUILTIN(F_SequenceInstanceExists) {
    SetBool(result, false);
    if (!CountIs(argc, 1, "sequence_instance_exists")) return;
    const int32_t sequence = ZZGetInt32(args, 0);
    CRoom* room = TargetRoom();
    if (room == nullptr) return;
    for (int32_t i = 0; i < room->m_SeqInstances.m_Count; ++i) {
        const CLayerElementBase* e = AnyElement(room, room->m_SeqInstances.m_pData[i]);
        if (e == nullptr || e->Kind() != eLayerElementType_Sequence) continue;
        if (static_cast<const Elem*>(e)->m_sequenceIndex == sequence) {
            SetBool(result, true);
            return;
        }
    }
}
