// What the element built-ins (tile data, layer queries, tiles, instances and
// sequences, particle systems, text) share: result writers, the argument-count
// check, and how a layer or an element named by a script is found in the room
// the layer built-ins act on.
#pragma once

#include "core/arguments.h"
#include "core/error.h"
#include "core/ref_names.h"
#include "core/value.h"
#include "room/layer_elements.h"
#include "room/layers.h"
#include "room/room.h"
#include "vm/error.h"

#include <cstdint>

// Registration routines of the element families, each adding its built-ins in
// table order (the layer registration table calls them in its own order).
void InitLayerQueryFunctions();
void InitTileDataFunctions();
void InitTileElementFunctions();
void InitSequenceElementFunctions();
void InitParticleElementFunctions();
void InitTextElementFunctions();

namespace vq_elements {

#define VQ_ELEMENT_BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int argc, RValue* args)

inline void SetNumber(RValue& r, double d) {
    FREE_RValue(&r);
    r.kind = VALUE_REAL;
    r.val = d;
}
inline void SetInt32(RValue& r, int32_t v) {
    FREE_RValue(&r);
    r.kind = VALUE_INT32;
    r.v32 = v;
}
// A bool answer is the real 1.0 or 0.0.
inline void SetBool(RValue& r, bool b) { SetNumber(r, b ? 1.0 : 0.0); }
inline void SetRef(RValue& r, uint32_t type, int32_t index) {
    FREE_RValue(&r);
    r.kind = VALUE_REF;
    r.v64 = MakeRef(type, index);
}

// False, after the error with the text given verbatim, when the count differs.
inline bool CountIs(int argc, int wanted, const char* message) {
    if (argc == wanted) return true;
    ZZErrorC(message);
    return false;
}

// The room the layer built-ins act on (null before the first room).
inline CRoom* TargetRoom() { return CLayerManager::GetTargetRoomObj(); }

// The layer named by args[index]: a name (first match ignoring case in the room's
// layer order), a layer ref or a layer id. Null when the room has no such layer.
inline CLayer* LayerArg(CRoom* room, RValue* args, int index) {
    if (KindOf(args[index]) == VALUE_STRING) {
        const char* name = ZZGetString(args, index);
        if (room == nullptr || name == nullptr || *name == '\0') return nullptr;
        return CLayerManager::GetLayerFromName(room, name);
    }
    const int32_t id = ZZGetRef(args, index, REFID_LAYER, 0, static_cast<void* const*>(nullptr), true, false);
    return room != nullptr ? CLayerManager::GetLayerFromID(room, id) : nullptr;
}

// The element with that id whatever its kind (also one waiting for removal).
inline CLayerElementBase* AnyElement(CRoom* room, int32_t id) {
    return room != nullptr ? CLayerManager::GetElementFromID(room, id) : nullptr;
}

// The element of args[index] when its whole kind word is `kind`: an element of
// another kind, or one waiting for removal, is not found.
template <typename T>
T* ElementArg(CRoom* room, RValue* args, int index, int32_t kind) {
    if (room == nullptr) return nullptr;
    CLayerElementBase* e = AnyElement(room, ZZGetInt32(args, index));
    return e != nullptr && e->m_type == kind ? static_cast<T*>(e) : nullptr;
}

// The first element of the layer's list with that id (the room's map is not used).
inline CLayerElementBase* ElementOnLayer(CLayer* layer, int32_t id) {
    for (CLayerElementBase* e = layer->m_elements.m_pFirst; e != nullptr; e = e->m_pNext)
        if (e->m_id == id) return e;
    return nullptr;
}

// The first element of the layer's list whose name equals `name` ignoring ASCII case.
CLayerElementBase* ElementOnLayerByName(CLayer* layer, const char* name);

// Destroys the element with that id in the room (whatever its kind): queued for
// the step's list update in the current room, removed at once elsewhere.
void DestroyElementByID(CRoom* room, int32_t id);

}  // namespace vq_elements
