// Built-ins that belong to no one element kind: the target room, the lists of a
// room's layers and of a layer's elements, a layer's name, type and depth, the
// layer and kind of any element, moving an element to another layer and the
// forced draw depth. Also the lookup by element name that several families use.
#include "core/array.h"
#include "core/ref_string.h"
#include "graphics/matrices.h"
#include "instance/instance.h"
#include "room/element_builtins_common.h"
#include "room/tilemap_cells.h"

#include <algorithm>
#include <cstdint>
#include <strings.h>

namespace vq_elements {

// Returns the first element in list order whose name matches without regard to case, whatever its
// kind, so a caller that wants one kind must check the kind itself. Elements without a name are
// skipped, and a null layer or name simply gives null.
CLayerElementBase* ElementOnLayerByName(const CLayer* layer, const char* name) {
    if (layer == nullptr || name == nullptr) return nullptr;
    for (CLayerElementBase* e = layer->m_elements.m_pFirst; e != nullptr; e = e->m_pNext)
        if (e->m_pName != nullptr && strcasecmp(e->m_pName, name) == 0) return e;
    return nullptr;
}

}  // namespace vq_elements

using namespace vq_elements;

namespace {

// The element of a query that takes any kind; null after the warning.
CLayerElementBase* QueriedElement(RValue* args, const char* name) {
    CRoom* room = TargetRoom();
    if (room == nullptr) {
        ZZWarning("%s() - room is invalid\n", name);
        return nullptr;
    }
    CLayerElementBase* e = AnyElement(room, ZZGetInt32(args, 0));
    if (e == nullptr) ZZWarning("%s() - can't find specified element\n", name);
    return e;
}

}  // namespace

// The number is stored as read, with no check that such a room exists. It outlives the call and
// stays until it is set again or reset, so a script that changes it should reset it afterwards.
// Without an argument the old target is kept.
VQ_LAYER_BUILTIN(F_LayerSetTargetRoom) {
    (void)result;
    if (argc < 1) return;
    CLayerManager::m_nTargetRoom = ZZGetInt32(args, 0);
}

VQ_LAYER_BUILTIN(F_LayerGetTargetRoom) {
    (void)argc, (void)args;
    SetReal(result, CLayerManager::m_nTargetRoom);
}

VQ_LAYER_BUILTIN(F_LayerResetTargetRoom) {
    (void)result, (void)argc, (void)args;
    // -1 stands for no chosen room, and it is also what layer_get_target_room reports after a
    // reset.
    CLayerManager::m_nTargetRoom = -1;
}

// Without a room the result is the number -1, otherwise an array. A room with no layers to show
// gives an empty array, unlike layer_get_id_at_depth, which puts a -1 reference in it.
VQ_LAYER_BUILTIN(F_LayerGetAll) {
    (void)args;
    SetReal(result, -1);
    if (!CountIsText(argc, 0, "layer_get_all() - doesn't take any arguments")) return;
    CRoom* room = TargetRoom();
    if (room == nullptr) return;
    SetNewArray(result);
    for (CLayer* l = room->m_Layers.m_pFirst; l != nullptr; l = l->m_pNext) {
        if (l->m_dynamic) continue;
        RValue ref{};
        ref.kind = VALUE_REF;
        ref.v64 = MakeRef(REFID_LAYER, l->m_id);
        AppendToArray(result, ref);
    }
}

VQ_LAYER_BUILTIN(F_LayerGetAllElements) {
    SetReal(result, -1);
    if (!CountIsText(argc, 1, "layer_get_all_elements() - takes one argument")) return;
    CRoom* room = TargetRoom();
    if (room == nullptr) return;
    CLayer* layer = LayerArg(room, args, 0);
    if (layer == nullptr) {
        ZZWarning("layer_get_all_elements() - can't find specified layer\n");
        return;
    }
    SetNewArray(result);
    // The count taken here caps the walk, so it covers no more elements than the layer had at the
    // start. Skipped elements use up the count too: with three elements, one of them an instance
    // being destroyed, the array gets two ids.
    int32_t left = layer->m_elements.m_Count;
    for (CLayerElementBase* e = layer->m_elements.m_pFirst; e != nullptr && left > 0; e = e->m_pNext, --left) {
        if (e->Kind() == eLayerElementType_Instance) {
            const CInstance* inst = static_cast<CLayerInstanceElement*>(e)->m_pInstance;
            // An instance on its way out may still have its element in the list, but scripts must
            // not be given its id.
            if (inst != nullptr && (inst->m_Instflags & (INSTANCE_FLAG_MARKED | INSTANCE_FLAG_BEING_DESTROYED)) != 0)
                continue;
        } else if (e->Kind() == eLayerElementType_Tilemap) {
            // Listing has a side effect on tilemaps: their cells are unpacked before the id is
            // handed out.
            UnpackTilemapCells(static_cast<CLayerTilemapElement*>(e));
        }
        // Element ids go out as plain numbers, whereas layers are listed as references.
        RValue id{};
        id.kind = VALUE_REAL;
        id.val = e->m_id;
        AppendToArray(result, id);
    }
}

VQ_LAYER_BUILTIN(F_LayerGetName) {
    SetReal(result, -1);
    if (!CountIsText(argc, 1, "layer_get_name() - takes a layer name or ID")) return;
    CRoom* room = TargetRoom();
    if (room == nullptr) return;
    CLayer* layer = LayerArg(room, args, 0);
    if (layer == nullptr) {
        ZZWarning("layer_get_name() - can't find specified layer\n");
        return;
    }
    // The -1 set at the start is released before the string takes its place. A layer without a
    // name gives an empty string, so -1 still means that the lookup failed.
    FREE_RValue(&result);
    ZZCreateString(&result, layer->m_pName != nullptr ? layer->m_pName : "");
}

VQ_LAYER_BUILTIN(F_LayerDepth) {
    SetReal(result, -1);
    if (!CountIsText(argc, 2, "layer_depth() - wrong number of parameters")) return;
    CRoom* room = TargetRoom();
    if (room == nullptr) return;
    CLayer* layer = LayerArg(room, args, 0);
    if (layer == nullptr) {
        ZZWarning("layer_depth() - can't find specified layer\n");
        return;
    }
    const int32_t depth = ZZGetInt32(args, 1);
    // Only type 1 layers can change depth, and the test comes before the comparison below, so a UI
    // layer raises the error even when the depth asked for is the one it has.
    if (layer->m_type != 1) {
        ZZErrorC("Can't set depth on a UI layer");
        return;
    }
    // An unchanged depth ends here, so the layer keeps its place and no instance is queued.
    if (depth == layer->m_depth) return;
    CLayerManager::ChangeLayerDepth(room, layer, depth, false);
    // Instances on the layer report the new depth at once; the step's list update
    // moves each to the layer of that depth.
    for (CLayerElementBase* e = layer->m_elements.m_pFirst; e != nullptr; e = e->m_pNext) {
        if (e->Kind() != eLayerElementType_Instance) continue;
        CInstance* inst = static_cast<CLayerInstanceElement*>(e)->m_pInstance;
        if (inst == nullptr) continue;
        inst->i_depth = static_cast<float>(depth);
        // The queue is a plain list, so it is searched first to hold each instance once. If a
        // layer goes from 100 to 200 and then to 300 before the queue is handled, its instances
        // are queued once and carry depth 300. The search is linear, which adds up on layers with
        // many instances.
        if (std::find(g_InstanceChangeDepth.begin(), g_InstanceChangeDepth.end(), inst) == g_InstanceChangeDepth.end())
            g_InstanceChangeDepth.push_back(inst);
    }
}

VQ_LAYER_BUILTIN(F_LayerGetElementLayer) {
    SetReal(result, -1);
    if (!CountIsText(argc, 1, "layer_get_element_layer() - takes a single parameter")) return;
    CLayerElementBase* e = QueriedElement(args, "layer_get_element_layer");
    if (e == nullptr) return;
    if (e->m_pLayer == nullptr) {
        ZZWarning("layer_get_element_layer() - element is not on a valid layer\n");
        return;
    }
    // The layer's id goes out as a plain number, not as a layer reference.
    SetReal(result, e->m_pLayer->m_id);
}

VQ_LAYER_BUILTIN(F_LayerGetElementType) {
    SetReal(result, -1);
    if (!CountIsText(argc, 1, "layer_get_element_type() - takes a single parameter")) return;
    if (CLayerElementBase* e = QueriedElement(args, "layer_get_element_type"); e != nullptr) SetReal(result, e->m_type);
}

// The order matters: the element leaves its old list, a live instance's own layer fields are
// brought into line, the element joins the new list, and only then is activation updated. The
// result stays -1 even when the move succeeds.
VQ_LAYER_BUILTIN(F_LayerElementMove) {
    SetReal(result, -1);
    if (!CountIsText(argc, 2, "layer_element_move() - takes two parameters")) return;
    CRoom* room = TargetRoom();
    if (room == nullptr) {
        ZZWarning("layer_element_move() - room is invalid\n");
        return;
    }
    CLayerElementBase* e = AnyElement(room, ZZGetInt32(args, 0));
    if (e == nullptr) {
        ZZWarning("layer_element_move() - can't find specified element\n");
        return;
    }
    // The target is looked up in the same room as the element, so an element cannot be moved to
    // another room this way.
    CLayer* target = LayerArg(room, args, 1);
    if (target == nullptr) {
        ZZWarning("layer_element_move() - can't find target layer\n");
        return;
    }
    // Moving an element to the layer it is already on changes nothing, not even its place in the
    // list.
    if (e->m_pLayer == target) return;
    // The old layer stays, even when this was its last element.
    if (e->m_pLayer != nullptr) e->m_pLayer->m_elements.Unlink(e);
    CInstance* inst = nullptr;
    if (e->Kind() == eLayerElementType_Instance) {
        inst = static_cast<CLayerInstanceElement*>(e)->m_pInstance;
        if (inst != nullptr) {
            inst->m_nLayerID = target->m_id;
            inst->m_Instflags |= INSTANCE_FLAG_ON_LAYER;
            // Both UI flags are cleared and then set again from the target's type, so none is left
            // over from the old layer. Type 1 ends with neither, type 2 with
            // INSTANCE_FLAG_UI_LAYER only, and type 4 with both.
            inst->m_Instflags &= ~(INSTANCE_FLAG_UI_LAYER | INSTANCE_FLAG_UI_LAYER_KIND4);
            if (target->m_type != 1) inst->m_Instflags |= INSTANCE_FLAG_UI_LAYER;
            if (target->m_type == 4) inst->m_Instflags |= INSTANCE_FLAG_UI_LAYER_KIND4;
        }
    }
    CLayerManager::AddElementToLayer(room, target, e, false);
    // This runs last, when the instance's fields and the layer's list both name the new layer. It
    // is skipped for other kinds and for elements without a live instance.
    if (inst != nullptr) CLayerManager::UpdateInstanceActivation(room, inst);
}

VQ_LAYER_BUILTIN(F_LayerForceDrawDepth) {
    (void)result;
    if (!CountIsText(argc, 2, "layer_force_draw_depth() - takes two parameters")) return;
    // The two values are stored separately, so the depth is replaced even when the first argument
    // turns forcing off.
    CLayerManager::m_ForceDepth = ZZGetBool(args, 0);
    // The depth is clamped before it is kept, so layer_get_forced_depth reports the clamped value,
    // which may differ from the one passed in.
    CLayerManager::m_ForcedDepth = ClampDepth(static_cast<float>(ZZGetInt32(args, 1)));
}

VQ_LAYER_BUILTIN(F_LayerIsDrawDepthForced) {
    (void)argc, (void)args;
    SetBool(result, CLayerManager::m_ForceDepth);
}

VQ_LAYER_BUILTIN(F_LayerGetForcedDepth) {
    (void)argc, (void)args;
    // The stored depth is reported whether or not forcing is on; layer_is_draw_depth_forced tells
    // whether it counts.
    SetReal(result, CLayerManager::m_ForcedDepth);
}

VQ_LAYER_BUILTIN(F_LayerGetType) {
    SetReal(result, -1);
    if (argc < 1) return;
    CRoom* room = TargetRoom();
    if (room == nullptr) return;
    // 1 is an ordinary room layer, and 2 and 4 are UI layers. A missing layer leaves -1 without a
    // warning.
    if (CLayer* layer = LayerArg(room, args, 0); layer != nullptr) SetReal(result, layer->m_type);
}
