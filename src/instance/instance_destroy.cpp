/*
 * Destroys one instance or each instance a target names. DoInstanceDestroy walks the target and
 * hands instances to DoDestroy, which either marks them for removal at once or, for managed
 * instances in a rollback game, records a provisional death. Both outcomes set a flag, raise a
 * shared counter and dirty the active list, so the three must stay in step.
 */
#include "instance/instance_destroy.h"

#include "core/error.h"
#include "instance/event_dispatch.h"
#include "instance/events.h"
#include "instance/instance.h"
#include "instance/instance_lifecycle.h"
#include "instance/objects.h"
#include "vm/managed_objects.h"

RollbackStateHooks g_RollbackState;

namespace {

// With no hook installed this is false, so managed instances are marked like any others.
bool InRollbackGame() {
    return g_RollbackState.inRollbackMultiplayer != nullptr && g_RollbackState.inRollbackMultiplayer();
}

bool ObjectIsManaged(const CInstance* instance) {
    return instance->m_pObject != nullptr && (instance->m_pObject->m_Flags & OBJECT_FLAG_MANAGED) != 0;
}

}  // namespace

void DoDestroy(CInstance* instance, bool performEvents, bool force) {
    if (instance == nullptr || instance->m_kind != OBJECT_KIND_INSTANCE) return;
    if (ObjectIsManaged(instance) && g_nManagedObjectGuard != 0)
        ZZError("Unable to destroy managed object during draw or destroy event and before the rollback start event.");
    if ((instance->m_Instflags & (INSTANCE_FLAG_MARKED | INSTANCE_FLAG_DEACTIVATED)) != 0) return;
    if ((instance->m_Instflags & INSTANCE_FLAG_MANAGED) == 0 || force || !InRollbackGame()) {
        if (performEvents) {
            Instance_DestroyWithEvents(instance, true);
            return;
        }
        // No destroy event runs on this path, only the clean-up.
        Perform_Event(instance, instance, EVENT_CLEANUP, 0);
        // The clean-up code may itself have destroyed the instance.
        if ((instance->m_Instflags & INSTANCE_FLAG_MARKED) != 0) return;
        instance->m_Instflags |= INSTANCE_FLAG_MARKED;
        ++CInstance::ms_markedCount;
        g_ActiveListDirty = true;
        return;
    }
    // A repeated destroy keeps the first death's frame and event choice, and does not count the
    // instance twice.
    if ((instance->m_Instflags & INSTANCE_FLAG_PROVISIONALLY_DEAD) != 0) return;
    instance->m_Instflags |= INSTANCE_FLAG_PROVISIONALLY_DEAD;
    ++CInstance::ms_provisionallyDeadCount;
    instance->m_provisionalDeathFrame =
        g_RollbackState.currentFrame != nullptr ? g_RollbackState.currentFrame() : 0;
    // Remembers whether destroy events were requested; the else branch clears a value left from an
    // earlier death.
    if (performEvents)
        instance->m_Instflags |= INSTANCE_FLAG_DESTROY_PENDING;
    else
        instance->m_Instflags &= ~INSTANCE_FLAG_DESTROY_PENDING;
    g_ActiveListDirty = true;
}

void DoInstanceDestroy(ZZObjectBase* self, ZZObjectBase* other, int32_t target, bool performEvents, bool force) {
    WithObjIterator it(target, self, other, false);
    while (*it != nullptr) {
        ZZObjectBase* current = *it;
        if (current->m_kind == OBJECT_KIND_INSTANCE) DoDestroy(static_cast<CInstance*>(current), performEvents, force);
        it.Next();
    }
}
