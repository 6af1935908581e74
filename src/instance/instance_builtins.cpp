#include "instance/instance_builtins.h"

#include "core/arguments.h"
#include "core/object.h"
#include "core/ref_names.h"
#include "instance/event_dispatch.h"
#include "instance/events.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "room/room.h"
#include "room/run_room.h"
#include "room/room_commands.h"
#include "vm/error.h"

#include <vector>

namespace {

constexpr int32_t kSelf = -1;
constexpr int32_t kOther = -2;
constexpr int32_t kAll = -3;
constexpr int32_t kFirstInstanceId = 100000;
constexpr uint32_t kNotLive = INSTANCE_FLAG_MARKED | INSTANCE_FLAG_DEACTIVATED;

bool IsInstance(const CInstance* instance) {
    return instance != nullptr && instance->m_kind == OBJECT_KIND_INSTANCE;
}

// The live instances a target names: self, other, all, an instance id or an
// object (with its descendants), in the room's list order.
std::vector<CInstance*> Targets(int32_t target, CInstance* self, CInstance* other) {
    std::vector<CInstance*> out;
    auto live = [](CInstance* i) { return IsInstance(i) && (i->m_Instflags & kNotLive) == 0; };
    if (target == kSelf || target == kOther) {
        CInstance* i = target == kSelf ? self : other;
        if (live(i)) out.push_back(i);
        return out;
    }
    if (target >= kFirstInstanceId) {
        CInstance* i = CInstance::ms_ID2Instance.Find(target);
        if (live(i)) out.push_back(i);
        return out;
    }
    if (Run_Room == nullptr || (target < 0 && target != kAll)) return out;
    for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext) {
        if (!live(i)) continue;
        if (target == kAll || (i->m_pObject != nullptr && i->m_pObject->IsOrDescendsFrom(target))) out.push_back(i);
    }
    return out;
}

// Destroys the instance; without events only its clean-up event runs.
void DoDestroy(CInstance* instance, bool performEvents) {
    if (performEvents) {
        Command_Destroy(instance);
        return;
    }
    if ((instance->m_Instflags & INSTANCE_FLAG_BEING_DESTROYED) != 0) return;
    instance->m_Instflags |= INSTANCE_FLAG_BEING_DESTROYED;
    Perform_Event(instance, instance, EVENT_CLEANUP, 0);
    instance->m_Instflags |= INSTANCE_FLAG_MARKED;
    ++CInstance::ms_markedCount;
    if ((instance->m_Instflags & INSTANCE_FLAG_DEACTIVATED) != 0)
        g_DeactiveListDirty = true;
    else
        g_ActiveListDirty = true;
}

}  // namespace

void F_InstanceCreateDepth(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result.v64 = MakeRef(REFID_INSTANCE, -1);
    result.flags = 0;
    result.kind = VALUE_REF;
    if (argc < 4) {
        ZZError("instance_create_depth() - requires at least 4 arguments");
        return;
    }
    if (argc >= 5 && KindOf(args[4]) != VALUE_UNDEFINED) {
        if (KindOf(args[4]) != VALUE_OBJECT || args[4].pObj == nullptr ||
            args[4].pObj->m_kind != OBJECT_KIND_STRUCT)
            ZZError("argument 5 needs to be a struct");
        else
            // Copying a struct's variables into the new instance is not built yet.
            ZZError("instance_create_depth() - a struct of variables is not supported yet");
    }
    const float x = ZZGetFloat(args, 0);
    const float y = ZZGetFloat(args, 1);
    const int32_t depth = ZZGetInt32(args, 2);
    const int32_t object = ZZGetRefIndex(args, 3, REFID_OBJECT, false);
    CInstance* instance = Command_Create_Depth(object, x, y, depth, nullptr, nullptr);
    if (instance != nullptr) result.v64 = MakeRef(REFID_INSTANCE, instance->m_ID);
}

void F_InstanceDestroy(RValue&, CInstance* self, CInstance* other, int argc, RValue* args) {
    int32_t target = kSelf;
    if (argc >= 1) {
        if (KindOf(args[0]) == VALUE_OBJECT && IsInstance(reinterpret_cast<CInstance*>(args[0].pObj)))
            target = reinterpret_cast<CInstance*>(args[0].pObj)->m_ID;
        else if (KindOf(args[0]) == VALUE_REF)
            target = RefIndexOf(args[0].v64);
        else
            target = ZZGetInt32(args, 0);
    }
    const bool performEvents = argc >= 2 ? ZZGetBool(args, 1) : true;
    for (CInstance* instance : Targets(target, self, other)) DoDestroy(instance, performEvents);
}
