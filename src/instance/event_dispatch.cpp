#include "instance/event_dispatch.h"

#include "instance/events.h"
#include "instance/instance.h"
#include "instance/objects.h"

#include <map>
#include <tuple>

namespace {

using EventKey = std::tuple<int32_t, int32_t, int32_t>;

std::map<EventKey, EventHandler>& Handlers() {
    static std::map<EventKey, EventHandler> handlers;
    return handlers;
}

}  // namespace

void Event_SetHandler(int32_t objectIndex, int32_t type, int32_t number, EventHandler handler) {
    EventKey key{objectIndex, type, number};
    if (handler == nullptr) {
        Handlers().erase(key);
    } else {
        Handlers()[key] = handler;
    }
}

void Event_ClearHandlers() { Handlers().clear(); }

bool Perform_Event_Object(CInstance* self, CInstance* other, int32_t objectIndex, int32_t type, int32_t number,
                          bool /*flag*/) {
    const CObjectVQ* object = g_ObjectHash.Find(objectIndex);
    // The walk up the parents is bounded so that a malformed parent cycle cannot hang it.
    for (int depth = 0; object != nullptr && depth < 100000; ++depth, object = object->m_pParent) {
        auto it = Handlers().find(EventKey{object->m_ID, type, number});
        if (it == Handlers().end()) continue;
        const int32_t savedObject = Current_Object;
        const int32_t savedType = Current_Event_Type;
        const int32_t savedNumber = Current_Event_Number;
        Current_Object = object->m_ID;
        Current_Event_Type = type;
        Current_Event_Number = number;
        it->second(self, other);
        Current_Object = savedObject;
        Current_Event_Type = savedType;
        Current_Event_Number = savedNumber;
        return true;
    }
    return false;
}

bool Perform_Event(CInstance* self, CInstance* other, int32_t type, int32_t number) {
    if (self == nullptr || self->m_kind != OBJECT_KIND_INSTANCE || self->m_pObject == nullptr) return false;
    return Perform_Event_Object(self, other, self->m_pObject->m_ID, type, number, false);
}
