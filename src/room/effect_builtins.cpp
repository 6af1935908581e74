/*
 * Implements the script functions that create FX objects, read and change their parameters, and
 * attach them to room layers. Each function stores its fallback result before checking anything,
 * so an early return after an error still gives the script a defined value. FX and LayerArg turn
 * arguments into pointers that may be null, and callers test them before use. Functions that
 * change something leave the fallback of -1 in place on success too, so their result does not tell
 * success from failure.
 */
#include "room/effect_builtins.h"

#include "core/array.h"
#include "core/arguments.h"
#include "core/error.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "room/effects.h"
#include "room/layers.h"
#include "room/room.h"

#include <string>

namespace {

void SetReal(RValue& result, double v) { RValue_SetReal(result, v); }

// The FX object of an argument, or null.
EffectInstance* FX(RValue* args, int index) { return EffectsManager::GetEffectInstance(args[index]); }

// True when the count is right; otherwise the family's message.
bool Count(const char* name, int argc, int want) {
    if (argc == want) return true;
    ZZError("%s() - wrong number of arguments", name);
    return false;
}

// A layer by name (text) or by reference or id, in the room that layer
// built-ins act on; null when there is none.
CLayer* LayerArg(RValue* args, int index, CRoom** roomOut = nullptr) {
    CRoom* room = CLayerManager::GetTargetRoomObj();
    // Written before the null checks, so the caller gets the room even when no layer is found. A
    // returned layer implies a non-null room, which is why callers use the room only after testing
    // the layer.
    if (roomOut != nullptr) *roomOut = room;
    if (room == nullptr) return nullptr;
    // Text is always taken as a layer name, so a string of digits is not treated as an id.
    if (KindOf(args[index]) == VALUE_STRING) return CLayerManager::GetLayerFromName(room, ZZGetString(args, index));
    const int32_t id = ZZGetRef(args, index, REFID_LAYER, 0, static_cast<void* const*>(nullptr), true, true);
    return CLayerManager::GetLayerFromID(room, id);
}

}  // namespace

void F_FXCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (!Count("fx_create", argc, 1)) return;
    EffectInstance* e = g_EffectsManager.CreateNewEffectInstance(ZZGetString(args, 0));
    // When no instance could be created the script gets -1 without an error from this function, so
    // scripts have to test the result.
    if (e == nullptr) return;
    result = RValue{};
    result.pObj = e;
    result.kind = VALUE_OBJECT;
}

void F_FXGetName(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (!Count("fx_get_name", argc, 1)) return;
    EffectInstance* e = FX(args, 0);
    if (e == nullptr) {
        ZZError("fx_get_name() - parameter should be an FX object");
        return;
    }
    // An FX object without effect info has no name to give and leaves -1, a number where a string
    // is otherwise returned.
    if (e->m_pInfo != nullptr) ZZCreateString(&result, e->m_pInfo->name.c_str());
}

void F_FXGetParameterNames(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (!Count("fx_get_parameter_names", argc, 1)) return;
    EffectInstance* e = FX(args, 0);
    if (e == nullptr) {
        ZZError("fx_get_parameter_names() - parameter should be an FX object");
        return;
    }
    // An effect without parameters yields -1, not an empty array, so callers must check the result
    // before indexing it.
    if (e->m_pInfo == nullptr || e->m_pInfo->params.empty()) return;
    e->GetParamNames(result);
}

void F_FXGetParameter(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (!Count("fx_get_parameter", argc, 2)) return;
    EffectInstance* e = FX(args, 0);
    if (e == nullptr) {
        ZZError("fx_get_parameter() - first parameter should be an FX object");
        return;
    }
    const RValue* v = e->GetParamVar(ZZGetString(args, 1));
    // Copied into the result, so the script gets its own value and the effect keeps its parameter.
    // A null from GetParamVar leaves -1 and raises no error here.
    if (v != nullptr) COPY_RValue(&result, v);
}

void F_FXGetParameters(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (!Count("fx_get_parameters", argc, 1)) return;
    EffectInstance* e = FX(args, 0);
    if (e == nullptr) {
        ZZError("fx_get_parameters() - parameter should be an FX object");
        return;
    }
    if (e->m_pInfo == nullptr || e->m_pInfo->params.empty()) return;
    e->GetParamVars(result);
}

void F_FXGetSingleLayer(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The fallback is 0 here, so the answer reads as false even after an argument error.
    SetReal(result, 0);
    if (!Count("fx_get_single_layer", argc, 1)) return;
    EffectInstance* e = FX(args, 0);
    if (e == nullptr) {
        ZZError("fx_get_single_layer() - parameter should be an FX object");
        return;
    }
    RValue* v = e->GetVar("vqAffectsSingleLayerOnly");
    // A variable that is unset or undefined counts as off; both kinds are ruled out before the
    // value is converted to a bool.
    if (v != nullptr && KindOf(*v) != VALUE_UNSET && KindOf(*v) != VALUE_UNDEFINED && ZZGetBool(v, 0)) SetReal(result, 1);
}

void F_FXSetParameter(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (argc < 3) {
        ZZError("fx_set_parameter() - wrong number of arguments");
        return;
    }
    EffectInstance* e = FX(args, 0);
    if (e == nullptr) {
        ZZError("fx_set_parameter() - first parameter should be an FX object");
        return;
    }
    // Kept in a string of its own, so the name does not depend on the argument storage while
    // further values are gathered.
    const std::string name = ZZGetString(args, 1);
    // A single value is stored as it is. More values are packed into an array first: six arguments
    // in all means values at 2 to 5, which become elements 0 to 3.
    if (argc == 3) {
        e->SetParamVar(name.c_str(), args[2]);
        return;
    }
    RValue array{};
    array.pRefArray = ARRAY_RefAlloc();
    array.kind = VALUE_ARRAY;
    for (int i = 2; i < argc; ++i) SET_RValue_Array(&array, &args[i], e->m_pScriptObject, i - 2);
    e->SetParamVar(name.c_str(), array);
    // Releases this function's own hold on the array once the effect has been given it.
    FREE_RValue(&array);
}

void F_FXSetParameters(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (!Count("fx_set_parameters", argc, 2)) return;
    EffectInstance* e = FX(args, 0);
    if (e == nullptr) {
        ZZError("fx_set_parameters() - first parameter should be an FX object");
        return;
    }
    // The pointer is passed on directly, so null has to be refused here along with values that are
    // not objects.
    if (KindOf(args[1]) != VALUE_OBJECT || args[1].pObj == nullptr) {
        ZZError("fx_set_parameters() - second parameter should be a parameter struct");
        return;
    }
    e->SetParamVars(args[1].pObj);
}

void F_FXSetSingleLayer(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (!Count("fx_set_single_layer", argc, 2)) return;
    EffectInstance* e = FX(args, 0);
    if (e == nullptr) {
        ZZError("fx_set_single_layer() - first parameter should be an FX object");
        return;
    }
    const bool on = ZZGetBool(args, 1);
    // Writes the same variable that fx_get_single_layer reads, so the two names must stay
    // identical. The count of 1 matches the single bool whose address is passed.
    e->SetParam("vqAffectsSingleLayerOnly", eEffectParam_Bool, 1, &on);
}

void F_LayerSetFX(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (!Count("layer_set_fx", argc, 2)) return;
    CRoom* room = nullptr;
    CLayer* layer = LayerArg(args, 0, &room);
    // Checked before the layer, so a wrong FX argument raises an error even if the layer does not
    // exist, while a missing layer alone just returns -1.
    if (!EffectsManager::IsRValueAnEffect(args[1])) {
        ZZError("layer_set_fx() - second parameter should be an FX object");
        return;
    }
    if (layer == nullptr) return;
    SetLayerEffect(layer, args[1]);
    // The room keeps a list of the layers that carry effects. It is updated together with the
    // layer here and in layer_clear_fx; changing only one side would leave the list out of step.
    room->AddEffectLayerID(layer->m_id);
}

void F_LayerGetFX(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (!Count("layer_get_fx", argc, 1)) return;
    CLayer* layer = LayerArg(args, 0);
    // The stored value is tested first, so a layer holding something other than an effect gives -1
    // and that value does not reach the script.
    if (layer != nullptr && EffectsManager::IsRValueAnEffect(layer->m_effect)) COPY_RValue(&result, &layer->m_effect);
}

void F_LayerClearFX(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (!Count("layer_clear_fx", argc, 1)) return;
    CRoom* room = nullptr;
    CLayer* layer = LayerArg(args, 0, &room);
    if (layer == nullptr) return;
    // Clearing means storing undefined through SetLayerEffect, the same path that sets an effect,
    // so replacing and removing are handled in one place.
    RValue undefined{};
    undefined.kind = VALUE_UNDEFINED;
    SetLayerEffect(layer, undefined);
    room->RemoveEffectLayerID(layer->m_id);
}

void F_LayerEnableFX(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (!Count("layer_enable_fx", argc, 2)) return;
    CLayer* layer = LayerArg(args, 0);
    const bool on = ZZGetBool(args, 1);
    // Only records the wanted state on the layer. It does not look at whether an effect is
    // attached, so the flag can be set before layer_set_fx is called.
    if (layer != nullptr) layer->m_effectToBeEnabled = on;
}

void F_LayerFXIsEnabled(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The fallback is 1, so a missing layer or a wrong argument count reads as enabled.
    SetReal(result, 1);
    if (!Count("layer_fx_is_enabled", argc, 1)) return;
    CLayer* layer = LayerArg(args, 0);
    // Reports the requested state that layer_enable_fx stores, whether or not the layer has an
    // effect.
    if (layer != nullptr) SetReal(result, layer->m_effectToBeEnabled ? 1 : 0);
}
