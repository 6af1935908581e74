// Destroying instances from scripts, layers and the rollback state loader: the
// one routine that knows about managed instances in a rollback game, where a
// destruction is only provisional until its frame is confirmed.
#pragma once

#include <cstdint>

class CInstance;
class ZZObjectBase;

// What the destroy routine needs to know of a rollback game; the runner
// installs it (until then no rollback game runs).
struct RollbackStateHooks {
    bool (*inRollbackMultiplayer)() = nullptr;
    int64_t (*currentFrame)() = nullptr;
};
extern RollbackStateHooks g_RollbackState;

// Destroys one instance: with events its destroy and clean-up events, without
// only its clean-up event; then it is marked for the room's removal pass. A
// marked or deactivated instance is left alone. A managed instance in a rollback
// game becomes provisionally dead instead, unless force is set. Destroying a
// managed instance while the managed-object guard is up raises an error first.
void DoDestroy(CInstance* instance, bool performEvents, bool force);
// DoDestroy on every instance that the target names (self, other, all, an id or
// an object with its descendants).
void DoInstanceDestroy(ZZObjectBase* self, ZZObjectBase* other, int32_t target, bool performEvents, bool force);
