// The layer built-ins: the rules every family shares (which room a built-in acts
// on, how a layer or element argument is found, result writers, the argument
// count check, creating and destroying elements) and the handlers that the
// registration table of CLayerManager::InitLayerFunctions (layer_builtins.cpp)
// names. Each family keeps its handlers in a file of its own; the table file
// declares them.
#pragma once

#include "core/arguments.h"
#include "core/value.h"
#include "room/layers.h"

#include <cstdint>

class CInstance;
class CRoom;

#define VQ_LAYER_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)

namespace layerfn {

// ---- results (each releases what the result held) ----
void SetReal(RValue& result, double value);
// A bool answer is the real 1.0 or 0.0.
void SetBool(RValue& result, bool value);
void SetRef(RValue& result, uint32_t type, int32_t index);
// The layer ref of a layer id (-1: no layer).
void SetLayerRef(RValue& result, int32_t id);
void SetUndefined(RValue& result);
// The result becomes a new, empty array; AppendToArray adds a value to it.
void SetNewArray(RValue& result);
void AppendToArray(RValue& array, RValue value);

// The count check of most layer built-ins: false after the script error
// "<name>() - wrong number of arguments".
bool CountIs(int argc, int wanted, const char* name);

// The room the layer built-ins act on (the target room, else the current room);
// null when there is none.
CRoom* TargetRoom();

// A layer argument: a text names the first layer of the room's order with that
// name (ASCII case ignored); anything else is read as a layer ref or a layer id.
// Null when the room or the layer is missing.
CLayer* LayerArg(CRoom* room, RValue* args, int index);

// The element of that id in the room (cache first, then the map) when its whole
// kind word is `kind`: elements of another kind and elements waiting for their
// removal are not found.
CLayerElementBase* FindElement(CRoom* room, int32_t id, int32_t kind);
// The element argument (read as a plain int32 id) of a family's kind.
template <typename T>
T* ElementArg(CRoom* room, RValue* args, int index, int32_t kind) {
    if (room == nullptr) return nullptr;
    return static_cast<T*>(FindElement(room, ZZGetInt32(args, index), kind));
}
// The first element of the layer's list with that id, whatever its kind.
CLayerElementBase* LayerElementWithId(const CLayer* layer, int32_t id);
// The element a `layer_*_get_id` without a name finds: the first element whose
// name is the layer's own name when it is of `kind`, else the last element of
// `kind` on the layer; null for none.
CLayerElementBase* LayerElementByLayerName(const CLayer* layer, int32_t kind);

// Numbers a new element, puts it on the layer and, in the running room only,
// builds its run-time data. Returns the element's id.
int32_t AddScriptElement(CRoom* room, CLayer* layer, CLayerElementBase* element);

// The whole of the element destroy built-ins (`layer_*_destroy`): result -1,
// count 1, and the element of that id (any kind) queued for removal at the next
// list update in the running room or removed at once from any other room.
void DestroyElement(RValue& result, int argc, RValue* args, const char* name);

}  // namespace layerfn

