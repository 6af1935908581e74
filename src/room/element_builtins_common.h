// What the element built-ins (tile data, layer queries, tiles, instances and
// sequences, particle systems, text) add to the shared layer built-in rules of
// layer_builtins.h.
#pragma once

#include "core/arguments.h"
#include "core/error.h"
#include "core/ref_names.h"
#include "core/value.h"
#include "room/layer_builtins.h"
#include "room/layer_elements.h"
#include "room/layers.h"
#include "room/room.h"
#include "vm/error.h"

#include <cstdint>

namespace vq_elements {

using namespace layerfn;

inline void SetInt32(RValue& r, int32_t v) {
    FREE_RValue(&r);
    r.kind = VALUE_INT32;
    r.flags = 0;
    r.v32 = v;
}

// The count check of built-ins whose message has its own wording: false, after
// the error with the text given verbatim, when the count differs.
inline bool CountIsText(int argc, int wanted, const char* message) {
    if (argc == wanted) return true;
    ZZErrorC(message);
    return false;
}

// The element with that id whatever its kind (also one waiting for removal).
inline CLayerElementBase* AnyElement(CRoom* room, int32_t id) {
    return room != nullptr ? CLayerManager::GetElementFromID(room, id) : nullptr;
}

// The first element of the layer's list whose name equals `name` ignoring ASCII case.
CLayerElementBase* ElementOnLayerByName(const CLayer* layer, const char* name);

}  // namespace vq_elements
