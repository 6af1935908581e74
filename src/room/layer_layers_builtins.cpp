// Built-ins on whole layers: finding them by name or depth, creating and
// destroying them, instances on layers, visibility, offsets and speeds, the
// scripts and shader around a layer's drawing, and (de)activating the instances
// of a layer.
#include "core/arguments.h"
#include "core/console.h"
#include "core/error.h"
#include "core/ref_names.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "room/layer_builtins.h"
#include "room/room.h"
#include "room/run_room.h"
#include "vm/error.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "sequence/flex_nodes.h"
#include "sequence/ui_layers.h"

using namespace layerfn;

namespace {

// Instances are destroyed with their elements only in the running room: the
// instance elements of any other room name instances that this room may hold
// under the same ids (the definition of the running room itself, for one).
bool DestroysInstances(const CRoom* room) { return room == Run_Room; }

// UI layers (kinds 2 and 4) keep their offsets and layout in UI layer objects,
// which this build does not have yet: their offsets read 0 and ignore changes,
// and showing one lays nothing out. Said once on the debug console.
void NoteMissingUILayers() {
    // The flag is shared by every caller, so whichever built-in first meets a UI layer uses up the
    // note for the rest of the run.
    static bool s_noted = false;
    if (s_noted) return;
    s_noted = true;
    dbg_csol->Output("Layer built-ins: UI layer objects are not available yet; UI layers keep no offsets or layout\n");
}

}  // namespace

// The result starts as a layer reference of -1, so each early return and an unknown name give the
// script the same "no layer" answer. An unknown name adds no warning here.
VQ_LAYER_BUILTIN(F_LayerGetId) {
    SetLayerRef(result, -1);
    CRoom* room = TargetRoom();
    if (room == nullptr) return;
    if (argc != 1) {
        ZZError("layer_get_id() - takes a single argument");
        return;
    }
    const char* name = ZZGetString(args, 0);
    if (name == nullptr) return;
    if (CLayer* layer = CLayerManager::GetLayerFromName(room, name)) SetLayerRef(result, layer->m_id);
}

// With the right argument count the answer is an array of layer references that has at least one
// entry. With layers at depths 100, 100 and 200, asking for 100 gives two references, while asking
// for 300 gives one entry, the reference -1. Callers can therefore read index 0 without checking
// the length first.
VQ_LAYER_BUILTIN(F_LayerGetIdAtDepth) {
    if (argc != 1) {
        ZZError("layer_get_id_at_depth() - takes a single argument");
        return;
    }
    // The array is made only after the count check, so a wrong count leaves the result as the
    // caller passed it in.
    SetNewArray(result);
    RValue none{};
    none.kind = VALUE_REF;
    none.v64 = MakeRef(REFID_LAYER, -1);
    CRoom* room = TargetRoom();
    if (room == nullptr) {
        AppendToArray(result, none);
        return;
    }
    const int32_t depth = ZZGetInt32(args, 0);
    int32_t found = 0;
    for (CLayer* l = room->m_Layers.m_pFirst; l != nullptr; l = l->m_pNext) {
        // Dynamic layers stay hidden from scripts here, as they do in layer_get_all, so a depth
        // held only by dynamic layers counts as not found.
        if (l->m_depth != depth || l->m_dynamic) continue;
        RValue ref{};
        ref.kind = VALUE_REF;
        ref.v64 = MakeRef(REFID_LAYER, l->m_id);
        AppendToArray(result, ref);
        ++found;
    }
    if (found == 0) AppendToArray(result, none);
}

VQ_LAYER_BUILTIN(F_LayerGetDepth) {
    // -1 is also a depth that a layer may really have, so the result alone cannot tell a layer at
    // depth -1 from a failed lookup; the warning below marks the failure.
    SetReal(result, -1);
    if (!CountIs(argc, 1, "layer_get_depth")) return;
    CRoom* room = TargetRoom();
    if (CLayer* layer = LayerArg(room, args, 0)) {
        SetReal(result, layer->m_depth);
        return;
    }
    ZZWarning("layer_get_depth() - layer not found in current room\n");
}

// The layer gets its id and depth before it goes into the active list. Its type starts as 1, an
// ordinary room layer, and only a name given by the script can change that.
VQ_LAYER_BUILTIN(F_LayerCreate) {
    SetLayerRef(result, -1);
    if (argc < 1) {
        ZZError("layer_create() - must have at least 1 argument");
        return;
    }
    const int32_t depth = ZZGetInt32(args, 0);
    const char* name = argc >= 2 ? ZZGetString(args, 1) : nullptr;
    CRoom* room = TargetRoom();
    CLayer* layer = CLayerManager::GetNewLayer();
    layer->m_id = CLayerManager::NewLayerID();
    layer->m_depth = depth;
    layer->m_dynamic = false;
    layer->m_type = 1;
    // The id is copied out because, without a room, the layer is freed before the result is
    // written.
    const int32_t id = layer->m_id;
    if (name != nullptr) {
        layer->m_pName = CopyLayerText(name);
        CLayerManager::InsertLayerIntoActiveList(room, layer);
        // The longer text must be tested first, since "gui_gui_layer" itself contains "gui_layer"
        // and the second test would catch it as type 2. So "my_gui_gui_layer" becomes 4 and
        // "gui_layer_1" becomes 2. The match is case-sensitive and may start anywhere in the name,
        // so "GUI_layer" stays 1.
        if (std::strstr(name, "gui_gui_layer") != nullptr)
            layer->m_type = 4;
        else if (std::strstr(name, "gui_layer") != nullptr)
            layer->m_type = 2;
    } else {
        CLayerManager::InsertLayerIntoActiveList(room, layer);
        // Sixteen bytes are an exact fit: "_layer_" takes 7, a 32-bit id in hex takes up to 8, and
        // the terminator takes 1. Id 26 gives "_layer_1a". A longer prefix needs a larger buffer,
        // or snprintf cuts the digits off.
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%s_%x", "_layer", static_cast<unsigned>(id));
        layer->m_pName = CopyLayerText(buffer);
    }
    // With no room at all the layer is numbered but kept nowhere.
    if (room == nullptr) CLayerManager::FreeLayer(layer);
    SetLayerRef(result, id);
}

VQ_LAYER_BUILTIN(F_LayerDestroy) {
    // This stays the result after a successful destroy too, so a script cannot read success from
    // it.
    SetReal(result, -1);
    if (!CountIs(argc, 1, "layer_destroy")) return;
    CRoom* room = TargetRoom();
    CLayer* layer = LayerArg(room, args, 0);
    if (layer == nullptr) {
        ZZWarning("layer_destroy() - layer not found in current room\n");
        return;
    }
    // In a room that is not running, the elements come off first, with the flag for destroying
    // instances off, so RemoveLayer is handed an empty layer. In the running room it gets the
    // layer with its elements still in place.
    if (!DestroysInstances(room)) {
        while (CLayerElementBase* e = layer->m_elements.m_pFirst) {
            // The loop takes the head of the list again and again, so it ends only if every pass
            // removes something. When RemoveElement leaves the count as it was, the element is
            // unlinked by hand; otherwise the same head would come back forever.
            const int32_t before = layer->m_elements.m_Count;
            CLayerManager::RemoveElement(room, layer, e, false, true);
            if (layer->m_elements.m_Count == before) layer->m_elements.Unlink(e);
        }
    }
    CLayerManager::RemoveLayer(room, layer->m_id);
}

VQ_LAYER_BUILTIN(F_LayerDestroyInstances) {
    SetReal(result, -1);
    if (argc != 1) {
        ZZError("layer_destroy_instances() - takes one argument");
        return;
    }
    CRoom* room = TargetRoom();
    if (room == nullptr) return;
    CLayer* layer = LayerArg(room, args, 0);
    if (layer == nullptr) {
        ZZWarning("layer_destroy_instances() - can't find specified layer\n");
        return;
    }
    // The ids first: destroy events may change the layer's list under the walk.
    std::vector<int32_t> ids;
    for (CLayerElementBase* e = layer->m_elements.m_pFirst; e != nullptr; e = e->m_pNext)
        if (e->Kind() == eLayerElementType_Instance) ids.push_back(e->m_id);
    // The layer's id is kept for the same reason as the element ids: a destroy event may remove
    // the layer itself, so the old pointer is not used after this line.
    const int32_t layerId = layer->m_id;
    for (int32_t id : ids) {
        CLayer* on = nullptr;
        // Each element is looked up afresh by id. It is passed over if an earlier destroy event
        // removed it, if it now sits on another layer, or if the id no longer names an instance
        // element. The removal then uses the layer found by this lookup.
        CLayerElementBase* e = CLayerManager::GetElementFromID(room, id, &on);
        if (e == nullptr || on == nullptr || on->m_id != layerId || e->Kind() != eLayerElementType_Instance) continue;
        CLayerManager::RemoveElement(room, on, e, DestroysInstances(room), false);
    }
}

// There are two separate paths. In the running room a live instance is moved and its own layer
// fields matter; in any other room only instance elements are handled, matched by instance id, and
// no live instance is looked up.
VQ_LAYER_BUILTIN(F_LayerAddInstance) {
    SetReal(result, -1);
    if (!CountIs(argc, 2, "layer_add_instance")) return;
    CRoom* room = TargetRoom();
    CLayer* layer = LayerArg(room, args, 0);
    if (layer == nullptr) {
        ZZError("layer_add_instance() - could not find specified layer in current room");
        return;
    }
    const int32_t id = ZZGetInt32(args, 1);
    if (room == Run_Room) {
        // A negative number is never looked up and ends in the same error as an unknown id.
        CInstance* inst = id >= 0 ? CInstance::ms_ID2Instance.Find(id) : nullptr;
        if (inst == nullptr) {
            ZZError("layer_add_instance() - could not find specified instance");
            return;
        }
        // An instance sits on one layer at a time, so it leaves the old one before it is added to
        // the new one.
        if ((inst->m_Instflags & INSTANCE_FLAG_ON_LAYER) != 0) {
            if (CLayer* old = CLayerManager::GetLayerFromID(room, inst->m_nLayerID)) {
                CLayerManager::RemoveInstanceFromLayer(room, old, inst);
            } else {
                // The instance claims a layer that the room no longer has, so there is no list to
                // take it from. Its layer id and all three layer flags are cleared by hand, which
                // lets the add below start from an instance that is on no layer.
                inst->m_nLayerID = -1;
                inst->m_Instflags &= ~(INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_UI_LAYER | INSTANCE_FLAG_UI_LAYER_KIND4);
            }
        }
        CLayerManager::AddInstanceToLayer(room, layer, inst);
        return;
    }
    // The instance's element leaves its old layer of that room; a live instance
    // of the running room with the same id is not touched.
    if (CLayerInstanceElement** stored = room->m_InstanceElementLookup.Find(id)) {
        if ((*stored)->m_pLayer != nullptr) CLayerManager::RemoveElement(room, *stored, true, false, false);
    }
    // The new element carries the instance's number and not a pointer, as no live instance takes
    // part in this path.
    CLayerInstanceElement* e = CLayerManager::GetNewInstanceElement();
    e->m_instanceID = id;
    // Element ids come from one running counter: the element takes the current value and the
    // counter moves on to the next.
    e->m_id = CLayerManager::m_CurrentElementID++;
    CLayerManager::AddElementToLayer(room, layer, e, false);
}

// The second argument may be an instance id or an object index, and its size decides which. An
// instance id is answered from the instance's own fields, and an object index by walking the
// layer's elements.
VQ_LAYER_BUILTIN(F_LayerHasInstance) {
    SetBool(result, false);
    if (!CountIs(argc, 2, "layer_has_instance")) return;
    CRoom* room = TargetRoom();
    CLayer* layer = LayerArg(room, args, 0);
    if (layer == nullptr) {
        ZZWarning("layer_has_instance() - could not find specified layer in current room\n");
        return;
    }
    const int32_t value = ZZGetInt32(args, 1);
    // Values from 100000 up are taken as instance ids, so 100000 is looked up as an instance while
    // 99999 is still compared as an object index.
    if (value > 99999) {
        CInstance* inst = CInstance::ms_ID2Instance.Find(value);
        if (inst == nullptr) {
            ZZWarning("layer_has_instance() - could not find specified instance\n");
            return;
        }
        // The flag is tested along with the id because m_nLayerID means something only while the
        // instance is on a layer.
        SetBool(result, (inst->m_Instflags & INSTANCE_FLAG_ON_LAYER) != 0 && inst->m_nLayerID == layer->m_id);
        return;
    }
    for (CLayerElementBase* e = layer->m_elements.m_pFirst; e != nullptr; e = e->m_pNext) {
        if (e->Kind() != eLayerElementType_Instance) continue;
        const CInstance* inst = static_cast<CLayerInstanceElement*>(e)->m_pInstance;
        // Instances of child objects count as well: if object 5 descends from object 3, an
        // instance of 5 on the layer makes the answer for 3 true. Elements without a live instance
        // or an object are skipped.
        if (inst != nullptr && inst->m_pObject != nullptr && inst->m_pObject->IsOrDescendsFrom(value)) {
            SetBool(result, true);
            return;
        }
    }
}

VQ_LAYER_BUILTIN(F_LayerSetVisible) {
    SetReal(result, -1);
    if (!CountIs(argc, 2, "layer_set_visible")) return;
    CRoom* room = TargetRoom();
    CLayer* layer = LayerArg(room, args, 0);
    if (layer == nullptr) {
        ZZWarning("layer_set_visible() - could not find specified layer in current room\n");
        return;
    }
    const bool visible = ZZGetBool(args, 1);
    // Setting the state the layer already has does nothing. On a UI layer this also keeps a
    // repeated call from activating instances that were deactivated one by one in the meantime.
    if (visible == layer->m_visible) return;
    layer->m_visible = visible;
    // For an ordinary room layer the flag is the whole change; its instances are not activated or
    // deactivated.
    if (layer->m_type == 1) return;
    // A UI layer: only the instances follow the layer's visibility here.
    if (visible) NoteMissingUILayers();
    for (CLayerElementBase* e = layer->m_elements.m_pFirst; e != nullptr; e = e->m_pNext) {
        if (e->Kind() != eLayerElementType_Instance) continue;
        CInstance* inst = static_cast<CLayerInstanceElement*>(e)->m_pInstance;
        if (inst == nullptr) continue;
        if (visible)
            inst->Activate();
        else
            inst->Deactivate();
    }
}

// A layer that is not found gives 0, which a script reads much like a hidden layer; the warning
// tells the two apart.
VQ_LAYER_BUILTIN(F_LayerGetVisible) {
    SetReal(result, 0);
    if (!CountIs(argc, 1, "layer_get_visible")) return;
    CRoom* room = TargetRoom();
    if (CLayer* layer = LayerArg(room, args, 0)) {
        SetBool(result, layer->m_visible);
        return;
    }
    ZZWarning("layer_get_visible() - could not find specified layer in current room\n");
}

VQ_LAYER_BUILTIN(F_LayerExists) {
    SetReal(result, 0);
    if (!CountIs(argc, 1, "layer_exists")) return;
    CRoom* room = TargetRoom();
    // A missing layer is a normal answer to this question, so unlike most lookups here it gives
    // false without a warning.
    SetBool(result, LayerArg(room, args, 0) != nullptr);
}

namespace {

// One body serves all the float setters. The field is a template argument, so each built-in names
// the member it writes, and kRoomLayersOnly makes layers of a type other than 1 refuse the value.
// For example, layer_x on a type 2 layer stores nothing and leaves the note, while layer_hspeed on
// that layer stores its value. A missing layer is ignored silently.
template <float CLayer::*Field, bool kRoomLayersOnly>
void SetLayerFloat(RValue& result, int argc, RValue* args, const char* name) {
    SetReal(result, -1);
    if (!CountIs(argc, 2, name)) return;
    CRoom* room = TargetRoom();
    CLayer* layer = LayerArg(room, args, 0);
    if (layer == nullptr) return;
    const float value = ZZGetFloat(args, 1);
    if (kRoomLayersOnly && layer->m_type != 1) {
        NoteMissingUILayers();
        return;
    }
    layer->*Field = value;
}

// The counterpart of SetLayerFloat. The 0 set at the start remains for a wrong count, a missing
// layer and a refused UI layer, so a script cannot tell these from a stored 0.
template <float CLayer::*Field, bool kRoomLayersOnly>
void GetLayerFloat(RValue& result, int argc, RValue* args, const char* name) {
    SetReal(result, 0);
    if (!CountIs(argc, 1, name)) return;
    CRoom* room = TargetRoom();
    CLayer* layer = LayerArg(room, args, 0);
    if (layer == nullptr) return;
    if (kRoomLayersOnly && layer->m_type != 1) {
        NoteMissingUILayers();
        return;
    }
    SetReal(result, layer->*Field);
}

}  // namespace

VQ_LAYER_BUILTIN(F_LayerX) { SetLayerFloat<&CLayer::m_xoffset, true>(result, argc, args, "layer_x"); }
VQ_LAYER_BUILTIN(F_LayerY) { SetLayerFloat<&CLayer::m_yoffset, true>(result, argc, args, "layer_y"); }
VQ_LAYER_BUILTIN(F_LayerGetX) { GetLayerFloat<&CLayer::m_xoffset, true>(result, argc, args, "layer_get_x"); }
VQ_LAYER_BUILTIN(F_LayerGetY) { GetLayerFloat<&CLayer::m_yoffset, true>(result, argc, args, "layer_get_y"); }
// The speeds pass false and so are kept on layers of any type, unlike the offsets above.
VQ_LAYER_BUILTIN(F_LayerHspeed) { SetLayerFloat<&CLayer::m_hspeed, false>(result, argc, args, "layer_hspeed"); }
VQ_LAYER_BUILTIN(F_LayerVspeed) { SetLayerFloat<&CLayer::m_vspeed, false>(result, argc, args, "layer_vspeed"); }
VQ_LAYER_BUILTIN(F_LayerGetHspeed) {
    GetLayerFloat<&CLayer::m_hspeed, false>(result, argc, args, "layer_get_hspeed");
}
VQ_LAYER_BUILTIN(F_LayerGetVspeed) {
    GetLayerFloat<&CLayer::m_vspeed, false>(result, argc, args, "layer_get_vspeed");
}

// This takes a name only, not a layer id, and looks among the UI layers without asking for the
// target room.
VQ_LAYER_BUILTIN(F_LayerGetFlexpanelNode) {
    if (argc != 1) {
        ZZError("layer_get_flexpanel_node() - wrong number of arguments");
        return;
    }
    // Undefined is the answer when no UI layer has that name. It is set after the count check, so
    // a wrong count leaves the result untouched.
    result.kind = VALUE_UNDEFINED;
    const char* name = ZZGetString(args, 0);
    if (vq::uilayer::UILayer* layer = UILayers_Get_By_Name(name)) result = FLEXPANEL_MakeRef(layer->get_flexpanel_node());
}

namespace {

void SetLayerScript(RValue& result, int argc, RValue* args, bool begin) {
    SetReal(result, -1);
    if (!CountIs(argc, 2, begin ? "layer_script_begin" : "layer_script_end")) return;
    CRoom* room = TargetRoom();
    CLayer* layer = LayerArg(room, args, 0);
    if (layer == nullptr) return;
    // The script value is passed on unconverted, and the setter reports whether it was stored.
    // Only a stored script asks for the layer's script instance, so a rejected value does not
    // create a need for one.
    const bool stored = begin ? CLayerManager::SetLayerBeginScript(layer, args[1])
                              : CLayerManager::SetLayerEndScript(layer, args[1]);
    if (stored) CLayerManager::EnsureScriptInstance(layer);
}

void GetLayerScript(RValue& result, int argc, RValue* args, bool begin) {
    SetRef(result, REFID_SCRIPT, -1);
    if (!CountIs(argc, 1, begin ? "layer_get_script_begin" : "layer_get_script_end")) return;
    CRoom* room = TargetRoom();
    CLayer* layer = LayerArg(room, args, 0);
    if (layer == nullptr) return;
    // The result already holds the script reference -1, so it is released before the stored value
    // is copied over it.
    FREE_RValue(&result);
    COPY_RValue(&result, begin ? &layer->m_beginScript : &layer->m_endScript);
}

}  // namespace

VQ_LAYER_BUILTIN(F_LayerScriptBegin) { SetLayerScript(result, argc, args, true); }
VQ_LAYER_BUILTIN(F_LayerScriptEnd) { SetLayerScript(result, argc, args, false); }
VQ_LAYER_BUILTIN(F_LayerGetScriptBegin) { GetLayerScript(result, argc, args, true); }
VQ_LAYER_BUILTIN(F_LayerGetScriptEnd) { GetLayerScript(result, argc, args, false); }

VQ_LAYER_BUILTIN(F_LayerShader) {
    SetReal(result, -1);
    if (!CountIs(argc, 2, "layer_shader")) return;
    CRoom* room = TargetRoom();
    CLayer* layer = LayerArg(room, args, 0);
    if (layer == nullptr) return;
    // The number is stored as read, with no check that such a shader exists.
    layer->m_shaderID = ZZGetInt32(args, 1);
}

// The stored number goes out as a shader reference. A layer whose stored id is -1 gives the same
// result as a layer that was not found.
VQ_LAYER_BUILTIN(F_LayerGetShader) {
    SetRef(result, REFID_SHADER, -1);
    if (!CountIs(argc, 1, "layer_get_shader")) return;
    CRoom* room = TargetRoom();
    if (CLayer* layer = LayerArg(room, args, 0)) SetRef(result, REFID_SHADER, layer->m_shaderID);
}

namespace {

// Deactivated instances gather at the back of a room layer and active ones at
// the front (the list update moves them), so each walk stops at the first
// instance already in the wanted state.
void SetLayerActivation(RValue& result, int argc, RValue* args, bool deactivate) {
    SetReal(result, 0);
    if (!CountIs(argc, 1, deactivate ? "instance_deactivate_layer" : "instance_activate_layer")) return;
    CRoom* room = TargetRoom();
    CLayer* layer = LayerArg(room, args, 0);
    if (layer == nullptr) return;
    // With active A and B followed by deactivated C, deactivating visits A and B and stops at C,
    // while activating starts at C and stops at B. Starting from the wrong end would stop at the
    // first instance and change nothing.
    CLayerElementBase* e = deactivate ? layer->m_elements.m_pFirst : layer->m_elements.m_pLast;
    while (e != nullptr) {
        // The neighbour is read before the instance is changed, so the walk does not depend on
        // what the change does to this element.
        CLayerElementBase* step = deactivate ? e->m_pNext : e->m_pPrev;
        CInstance* inst =
            e->Kind() == eLayerElementType_Instance ? static_cast<CLayerInstanceElement*>(e)->m_pInstance : nullptr;
        // Other kinds of element, and instance elements without a live instance, are stepped over
        // and do not end the walk.
        if (inst != nullptr) {
            const bool isDeactivated = (inst->m_Instflags & INSTANCE_FLAG_DEACTIVATED) != 0;
            if (isDeactivated == deactivate) break;
            inst->SetDeactivated(deactivate);
            // The instance is queued for the later list update instead of being moved here, which
            // keeps the order that this walk relies on.
            g_InstanceActivateDeactive.insert(inst);
        }
        e = step;
    }
}

}  // namespace

VQ_LAYER_BUILTIN(F_InstanceDeactivateLayer) { SetLayerActivation(result, argc, args, true); }
VQ_LAYER_BUILTIN(F_InstanceActivateLayer) { SetLayerActivation(result, argc, args, false); }
