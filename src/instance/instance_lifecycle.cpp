/*
 * Runs the order of events around an instance's start and end. Creation goes through the
 * addInstance hook of g_RunningRoom and hands the new instance to Perform_Event as both arguments.
 * Destruction frees nothing here: it sets flags, counts the instance and marks the list it belongs
 * to, active or deactivated, as dirty.
 */
#include "instance/instance_lifecycle.h"

#include "instance/event_dispatch.h"
#include "instance/events.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "instance/running_room.h"


CInstance* Instance_CreateWithEvents(CRoom* room, float x, float y, int32_t objectIndex) {
    if (room == nullptr || g_ObjectHash.Find(objectIndex) == nullptr) return nullptr;
    if (g_RunningRoom.addInstance == nullptr) return nullptr;
    CInstance* instance = g_RunningRoom.addInstance(room, x, y, objectIndex);  // id room_maxid + 1
    if (instance == nullptr) return nullptr;
    Perform_Event(instance, instance, EVENT_PRE_CREATE, 0);
    instance->m_Instflags |= INSTANCE_FLAG_CREATED;
    Perform_Event(instance, instance, EVENT_CREATE, 0);
    return instance;
}

void Instance_DestroyWithEvents(CInstance* instance, bool withEvents) {
    if (instance == nullptr || (instance->m_Instflags & INSTANCE_FLAG_BEING_DESTROYED) != 0) return;
    // Set before the events run, so a destroy event that destroys its own instance again returns
    // at the check above instead of recursing.
    instance->m_Instflags |= INSTANCE_FLAG_BEING_DESTROYED;
    if (withEvents) {
        Perform_Event(instance, instance, EVENT_DESTROY, 0);
        Perform_Event(instance, instance, EVENT_CLEANUP, 0);
    }
    instance->m_Instflags |= INSTANCE_FLAG_MARKED;
    ++CInstance::ms_markedCount;
    if ((instance->m_Instflags & INSTANCE_FLAG_DEACTIVATED) != 0)
        g_DeactiveListDirty = true;
    else
        g_ActiveListDirty = true;
}
