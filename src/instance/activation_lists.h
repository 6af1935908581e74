// The cached lists of the running room's live and deactivated instances on a
// collision domain, which the activation built-ins walk, and the region tests
// of the region built-ins.
#pragma once

#include <cstdint>
#include <vector>

class CInstance;

// The list of live instances on the domain: the room's active list in order,
// then the instances activated in this step that the room has not moved yet.
// A list is rebuilt when an activation changed, when the room's lists changed
// size or another room runs, when another domain is asked for, or when a
// callback is given; the callback is called for each instance collected.
using InstanceListCallback = void (*)(CInstance* instance);
const std::vector<CInstance*>& GetActiveList(int32_t domain, InstanceListCallback callback);
// The same for deactivated instances (neither marked nor provisionally dead):
// those deactivated in this step first, then the room's deactivated list.
const std::vector<CInstance*>& GetDeactiveList(int32_t domain, InstanceListCallback callback);

// The region of the region built-ins: with inside set the instances that touch
// or lie in it, else those wholly outside it.
void SetActivationRegion(float left, float top, float right, float bottom, bool inside);
// Deactivates a live instance that the region selects (by its box).
void InstanceRegionDeactivate(CInstance* instance);
// Activates a deactivated instance that the region selects (by its box, or by
// its position when it has no sprite or mask).
void InstanceRegionActivate(CInstance* instance);

// Activates what the target names: every deactivated instance on the domain
// (-3), other (-2), self (-1), the instance with an id whatever its domain, or
// the deactivated instances of an object and its descendants on the domain.
void ZZVQL_instance_activate_object(CInstance* self, CInstance* other, int32_t target, int32_t domain);

// Forgets the cached lists (end of a run).
void ActivationLists_Reset();
