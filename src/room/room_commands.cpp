#include "room/room_commands.h"

#include "core/error.h"
#include "instance/event_dispatch.h"
#include "instance/events.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "room/room.h"
#include "room/run_room.h"

CInstance* Command_Create_Depth(int32_t objectIndex, float x, float y, int32_t depth, CInstance* /*sequence*/,
                                ZZObjectBase* /*vars*/) {
    if (Run_Room == nullptr) return nullptr;
    if (!Object_Exists(objectIndex)) {
        ZZError("Creating instance for non-existing object: %d", objectIndex);
        return nullptr;
    }
    CInstance* instance = Run_Room->AddInstance(x, y, depth, objectIndex);
    if (instance == nullptr) return nullptr;
    Perform_Event(instance, instance, EVENT_PRE_CREATE, 0);
    instance->m_Instflags |= INSTANCE_FLAG_CREATED;
    Perform_Event(instance, instance, EVENT_CREATE, 0);
    return instance;
}

void Command_Destroy(CInstance* instance) {
    if (instance == nullptr) return;
    if (instance->m_kind != OBJECT_KIND_INSTANCE) {
        ZZError("not an instance");
        return;
    }
    if ((instance->m_Instflags & INSTANCE_FLAG_BEING_DESTROYED) != 0) return;
    instance->m_Instflags |= INSTANCE_FLAG_BEING_DESTROYED;
    Perform_Event(instance, instance, EVENT_DESTROY, 0);
    Perform_Event(instance, instance, EVENT_CLEANUP, 0);
    instance->m_Instflags |= INSTANCE_FLAG_MARKED;
    ++CInstance::ms_markedCount;
    if ((instance->m_Instflags & INSTANCE_FLAG_DEACTIVATED) != 0)
        g_DeactiveListDirty = true;
    else
        g_ActiveListDirty = true;
}
