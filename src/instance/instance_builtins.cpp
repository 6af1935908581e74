// The instance built-ins: thin readers of their arguments over the searches,
// the creation and destruction commands and the activation lists.
#include "instance/instance_builtins.h"

#include "core/arguments.h"
#include "core/array.h"
#include "core/error.h"
#include "core/game_options.h"
#include "core/object.h"
#include "core/ref_names.h"
#include "instance/activation_lists.h"
#include "instance/collision.h"
#include "instance/collision_queries.h"
#include "instance/event_dispatch.h"
#include "instance/events.h"
#include "instance/instance.h"
#include "instance/instance_destroy.h"
#include "instance/objects.h"
#include "room/room.h"
#include "room/room_commands.h"
#include "room/room_table.h"
#include "room/run_room.h"
#include "vm/managed_objects.h"

#include <vector>

namespace {

// These ids go through the same path as real ids and object numbers; -4 doubles as the "nothing
// found" result.
constexpr int32_t kSelf = -1;
constexpr int32_t kOther = -2;
constexpr int32_t kNoone = -4;

// The kind tag is what makes the downcast in AsInstance valid, so a struct or a null pointer comes
// out of it as null.
bool IsInstance(const ZZObjectBase* o) { return o != nullptr && o->m_kind == OBJECT_KIND_INSTANCE; }
CInstance* AsInstance(ZZObjectBase* o) { return IsInstance(o) ? static_cast<CInstance*>(o) : nullptr; }

void SetNumber(RValue& r, double d) { RValue_SetReal(r, d); }
// Overwrites the fields directly without releasing an earlier value, so the result slot must not
// own anything when this runs.
void SetInstanceRef(RValue& r, int32_t id) {
    r.kind = VALUE_REF;
    r.flags = 0;
    r.v64 = MakeRef(REFID_INSTANCE, id);
}
// Null becomes an instance ref with index -4, so a failed search still returns a ref and not a
// number.
void SetInstanceResult(RValue& r, const CInstance* i) { SetInstanceRef(r, i != nullptr ? i->m_ID : kNoone); }

// A target argument: an instance value gives its id, a ref its index, anything
// else is read as an int32.
int32_t TargetArg(RValue* args, int index) {
    RValue& v = args[index];
    // An object value that is not an instance falls through to the int32 read below.
    if (KindOf(v) == VALUE_OBJECT && IsInstance(v.pObj)) return static_cast<CInstance*>(v.pObj)->m_ID;
    // The ref's type is dropped here, so a caller that cares about it must test it before calling.
    if (KindOf(v) == VALUE_REF) return RefIndexOf(v.v64);
    return ZZGetInt32(args, index);
}

// The domain of the activation built-ins: the optional argument, else the caller's.
int32_t DomainArg(CInstance* self, int argc, RValue* args, int index) {
    // With index 1, a call with two arguments reads args[1], while a call with one falls back to
    // the caller's domain.
    return argc > index ? ZZGetInt32(args, index) : GetCollisionDomainForContext(self);
}

// Reads the flag of the object, not of the instance, and dereferences i, so callers check
// IsInstance first.
bool ObjectIsManaged(const CInstance* i) {
    return i->m_pObject != nullptr && (i->m_pObject->m_Flags & OBJECT_FLAG_MANAGED) != 0;
}

// The fifth argument of the creation built-ins: a struct, or none.
ZZObjectBase* CreationStruct(int argc, RValue* args) {
    // An explicit undefined counts as leaving the argument out, so it raises no error.
    if (argc < 5 || KindOf(args[4]) == VALUE_UNDEFINED) return nullptr;
    if (KindOf(args[4]) == VALUE_OBJECT && args[4].pObj != nullptr && args[4].pObj->m_kind == OBJECT_KIND_STRUCT)
        return args[4].pObj;
    ZZError("argument 5 needs to be a struct");
    return nullptr;
}

}  // namespace

// ---- lookup ----

void F_InstanceFind(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
    // Set first, so that running off the end of the walk, or a negative n, leaves noone as the
    // answer.
    SetInstanceRef(result, kNoone);
    const int32_t target = TargetArg(args, 0);
    const int32_t n = ZZGetInt32(args, 1);
    // Starts at -1 because it is incremented before the comparison: n = 0 matches the first living
    // instance and n = 2 the third. Instances that are not alive are skipped before the increment
    // and use up no number.
    int32_t counter = -1;
    for (WithObjIterator it(target, self, other, false); *it != nullptr; it.Next()) {
        CInstance* i = AsInstance(*it);
        if (i == nullptr || !i->IsAlive()) continue;
        if (++counter == n) {
            SetInstanceResult(result, i);
            return;
        }
    }
}

void F_InstanceExists(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
    SetNumber(result, 0);
    RValue& v = args[0];
    int32_t target;
    // Values that cannot name an instance answer 0 here instead of going through the int32
    // conversion, which is left to the default case.
    switch (KindOf(v)) {
    case VALUE_ARRAY:
    case VALUE_UNDEFINED:
        return;
    case VALUE_OBJECT:
        if (!IsInstance(v.pObj)) return;
        target = static_cast<CInstance*>(v.pObj)->m_ID;
        break;
    case VALUE_REF:
        // Once reduced to its index, a ref to some other resource could match an unrelated object
        // number, so other types are turned away while the type is still known.
        if (RefTypeOf(v.v64) != REFID_INSTANCE && RefTypeOf(v.v64) != REFID_OBJECT) return;
        target = RefIndexOf(v.v64);
        break;
    default:
        target = ZZGetInt32(args, 0);
        break;
    }
    // The walk stops at the first living match; an object with instances that are all marked or
    // deactivated does not count as existing.
    for (WithObjIterator it(target, self, other, false); *it != nullptr; it.Next()) {
        CInstance* i = AsInstance(*it);
        if (i != nullptr && i->IsAlive()) {
            SetNumber(result, 1);
            return;
        }
    }
}

void F_InstanceNumber(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
    const int32_t target = TargetArg(args, 0);
    // Self and other depend on the calling context, which Command_InstanceNumber is not given, so
    // they are answered here as 1 or 0.
    if (target == kSelf || target == kOther) {
        CInstance* i = AsInstance(target == kSelf ? self : other);
        SetNumber(result, i != nullptr && i->IsAlive() ? 1 : 0);
        return;
    }
    SetNumber(result, Command_InstanceNumber(target));
}

void F_InstanceNearest(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const float x = ZZGetFloat(args, 0);
    const float y = ZZGetFloat(args, 1);
    SetInstanceResult(result, Command_InstanceNearest(x, y, TargetArg(args, 2)));
}

void F_InstanceFurthest(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const float x = ZZGetFloat(args, 0);
    const float y = ZZGetFloat(args, 1);
    SetInstanceResult(result, Command_InstanceFurthest(x, y, TargetArg(args, 2)));
}

void F_InstanceIdGet(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetInstanceRef(result, kNoone);
    const int32_t n = ZZGetInt32(args, 0);
    // Valid positions run from 0 to m_Count - 1; anything else, or having no room, leaves noone.
    if (Run_Room == nullptr || n < 0 || n >= Run_Room->m_Active.m_Count) return;
    CInstance* i = Run_Room->m_Active.m_pFirst;
    // Follows the list links from the first instance, so the cost grows with n. Unlike
    // F_InstanceFind this does not test IsAlive, so the two can number instances differently.
    for (int32_t k = 0; k < n && i != nullptr; ++k) i = i->m_pNext;
    if (i != nullptr) SetInstanceResult(result, i);
}

// ---- points ----

void F_PositionEmpty(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    const float x = ZZGetFloat(args, 0);
    const float y = ZZGetFloat(args, 1);
    // The search covers any target but only within the caller's collision domain; the answer is
    // inverted, so a hit gives 0.
    SetNumber(result, Command_ObjectAt(x, y, GetCollisionDomainForContext(self), kCollisionTargetAll) ? 0 : 1);
}

// Accepts a single target or an array mixing tilemaps with instances and objects. Tilemap refs go
// to the tilemap hook and the rest to the instance point test, and both feed one hit flag.
void F_PositionMeeting(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
    SetNumber(result, 0);
    const float x = ZZGetFloat(args, 0);
    const float y = ZZGetFloat(args, 1);
    // Takes the whole ref, not its index; while no hook is installed, a tilemap never counts as
    // hit.
    auto tilemapHit = [x, y](int64_t ref) {
        return g_TilemapCollision.point != nullptr && g_TilemapCollision.point(x, y, ref, nullptr);
    };
    // Turns self and other into concrete ids before the query, which receives self but not other.
    // If the context is not an instance, the special number is passed on unchanged.
    auto numberHit = [&](int32_t target) {
        if (target == kSelf && IsInstance(self)) target = self->m_ID;
        if (target == kOther && IsInstance(other)) target = other->m_ID;
        return Command_CollisionPoint(self, x, y, target, true, false, nullptr) != nullptr;
    };
    RValue& v = args[2];
    bool hit = false;
    if (KindOf(v) == VALUE_ARRAY) {
        RefDynamicArrayOfRValue* array = v.pRefArray;
        // Stops at the first hit; a null or empty array leaves hit false, so the result is 0.
        for (int32_t k = 0; array != nullptr && k < array->m_length && !hit; ++k) {
            RValue* e = &array->m_Array[k];
            // The tilemap type must be tested before the ref is reduced to its index, because the
            // index alone no longer tells a tilemap from an instance.
            if (KindOf(*e) == VALUE_REF && RefTypeOf(e->v64) == REFID_TILEMAP)
                hit = tilemapHit(e->v64);
            else
                hit = numberHit(KindOf(*e) == VALUE_REF ? RefIndexOf(e->v64) : ZZGetInt32(e, 0));
        }
    } else if (KindOf(v) == VALUE_REF) {
        const uint32_t type = RefTypeOf(v.v64);
        if (type == REFID_TILEMAP) {
            hit = tilemapHit(v.v64);
        } else {
            if (type != REFID_INSTANCE && type != REFID_OBJECT)
                ZZError("position_meeting being called with handle that isn't a tilemap, instance or object %d\n",
                        static_cast<int>(type));
            hit = numberHit(RefIndexOf(v.v64));
        }
    } else {
        hit = numberHit(TargetArg(args, 2));
    }
    SetNumber(result, hit ? 1 : 0);
}

void F_PositionDestroy(RValue&, CInstance*, CInstance*, int, RValue* args) {
    const float x = ZZGetFloat(args, 0);
    const float y = ZZGetFloat(args, 1);
    Command_DestroyAt(x, y);
}

void F_PositionChange(RValue&, CInstance*, CInstance*, int, RValue* args) {
    // Tested before the arguments are read, so a disabled call converts nothing and changes
    // nothing.
    if (!g_Allow_Instance_Change) {
        ZZError("Calling position_change when it is marked as deprecated");
        return;
    }
    const float x = ZZGetFloat(args, 0);
    const float y = ZZGetFloat(args, 1);
    const int32_t object = TargetArg(args, 2);
    const bool events = ZZGetBool(args, 3);
    Command_ChangeAt(x, y, object, events);
}

// ---- creation, copies, changes and destruction ----

void F_InstanceCreateDepth(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetInstanceRef(result, -1);
    // Checked before the other arguments are converted, so a wrong fifth argument is reported
    // ahead of problems in the first four.
    ZZObjectBase* vars = CreationStruct(argc, args);
    const float x = ZZGetFloat(args, 0);
    const float y = ZZGetFloat(args, 1);
    const int32_t depth = ZZGetInt32(args, 2);
    const int32_t object = TargetArg(args, 3);
    CInstance* instance = Command_Create_Depth(object, x, y, depth, nullptr, vars);
    if (instance != nullptr) SetInstanceResult(result, instance);
}

void F_InstanceCreateLayer(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetInstanceRef(result, kNoone);
    ZZObjectBase* vars = CreationStruct(argc, args);
    const float x = ZZGetFloat(args, 0);
    const float y = ZZGetFloat(args, 1);
    const int32_t object = TargetArg(args, 3);
    CInstance* instance;
    // A string selects the layer by name and any other value is read as a layer id; the two calls
    // differ only in that argument.
    if (KindOf(args[2]) == VALUE_STRING)
        instance = Command_Create_Layer(object, x, y, ZZGetString(args, 2), nullptr, vars);
    else
        instance = Command_Create_Layer(object, x, y, ZZGetInt32(args, 2), nullptr, vars);
    if (instance != nullptr) SetInstanceResult(result, instance);
}

// Builds the copy in a fixed order: new id, copied state, corrected flags and id, entry into the
// room and collision structures, and last the optional creation events, which therefore run on an
// instance the room already holds.
void F_InstanceCopy(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    if (Run_Room == nullptr) {
        // Without a room the result is the plain number -1, while the later failure returns a
        // noone ref.
        SetNumber(result, -1);
        return;
    }
    SetInstanceRef(result, kNoone);
    const bool events = ZZGetBool(args, 0);
    if (!IsInstance(self)) {
        ZZError("instance_copy : source is not an instance");
        return;
    }
    // room_maxid holds the last id handed out, so the increment comes first: from 100005 the copy
    // gets 100006.
    const int32_t id = ++room_maxid;
    auto* copy = new CInstance(self->i_x, self->i_y, id, self->i_objectindex, true);
    copy->Assign(self, true);
    // The copy is a new instance: its own id, on no layer and in no collision
    // structure until the room puts it there.
    copy->m_Instflags &= ~(INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_IN_COLLISION_TREE);
    // Set again after Assign, so the copy carries the new id whatever Assign wrote there, and
    // before AddInstance, so the room receives it under that id.
    copy->m_ID = id;
    Run_Room->AddInstance(copy);
    CollisionInsert(copy);
    if (events) {
        Perform_Event(copy, copy, EVENT_PRE_CREATE, 0);
        // Raised between the two events, so the create event runs with the flag set. With events
        // off, this function raises no flag and runs neither event.
        copy->m_Instflags |= INSTANCE_FLAG_CREATED;
        Perform_Event(copy, copy, EVENT_CREATE, 0);
    }
    // No IsAlive test is made, so a copy that its own create event destroyed is still returned.
    SetInstanceResult(result, copy);
}

void F_InstanceDestroy(RValue&, CInstance* self, CInstance* other, int argc, RValue* args) {
    // With no arguments the caller destroys itself with events; one argument changes the target
    // and a second can turn the events off.
    const int32_t target = argc >= 1 ? TargetArg(args, 0) : kSelf;
    const bool events = argc >= 2 ? ZZGetBool(args, 1) : true;
    DoInstanceDestroy(self, other, target, events, false);
}

void F_InstanceChange(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    if (!g_Allow_Instance_Change) {
        ZZError("Calling instance_change when it is marked as deprecated");
        return;
    }
    if (IsInstance(self) && ObjectIsManaged(self) && g_nManagedObjectGuard != 0)
        ZZError("Unable to change managed object: %s", g_managedObjectGuardError);
    const int32_t object = TargetArg(args, 0);
    const bool events = ZZGetBool(args, 1);
    if (self == nullptr) return;
    Command_Change(self, object, events);
}

// ---- deactivation and activation ----

void F_InstanceDeactivateAll(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    const bool notme = ZZGetBool(args, 0);
    const int32_t domain = DomainArg(self, argc, args, 1);
    // The list is held as a separate vector because deactivating instances changes which ones are
    // active while the loop runs.
    const std::vector<CInstance*> list = GetActiveList(domain, nullptr);
    for (CInstance* i : list)
        if (i->IsAlive()) i->Deactivate();
    // The caller is deactivated with the others and then brought back, rather than skipped in the
    // loop. A marked or provisionally dead caller must not be revived, hence the flag test.
    if (notme && IsInstance(self) &&
        (self->m_Instflags & (INSTANCE_FLAG_MARKED | INSTANCE_FLAG_PROVISIONALLY_DEAD)) == 0)
        self->Activate();
}

void F_InstanceDeactivateObject(RValue&, CInstance* self, CInstance* other, int argc, RValue* args) {
    const int32_t target = TargetArg(args, 0);
    const int32_t domain = DomainArg(self, argc, args, 1);
    for (WithObjIterator it(target, self, other, false); *it != nullptr; it.Next()) {
        CInstance* i = AsInstance(*it);
        // The domain is tested per instance because the iterator selects by target alone.
        if (i != nullptr && i->IsAlive() && OnCollisionDomain(i, domain)) i->Deactivate();
    }
}

void F_InstanceDeactivateRegion(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    const float left = ZZGetFloat(args, 0);
    const float top = ZZGetFloat(args, 1);
    const float width = ZZGetFloat(args, 2);
    const float height = ZZGetFloat(args, 3);
    const bool inside = ZZGetBool(args, 4);
    const bool notme = ZZGetBool(args, 5);
    const int32_t domain = DomainArg(self, argc, args, 6);
    // The region is shared state that the callback on the next line depends on, so it must be set
    // first. Width and height become edges: left 100 and width 50 give a right edge of 150.
    SetActivationRegion(left, top, left + width, top + height, inside);
    // The work happens in the callback; the returned list is not used.
    GetActiveList(domain, InstanceRegionDeactivate);
    // True only if deactivation is the sole reason the caller is not alive, so a caller the region
    // left active, or one that is also being removed, is not touched.
    if (notme && IsInstance(self) && (self->m_Instflags & INSTANCE_NOT_ALIVE_MASK) == INSTANCE_FLAG_DEACTIVATED)
        self->Activate();
}

void F_InstanceActivateAll(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    const int32_t domain = DomainArg(self, argc, args, 0);
    const std::vector<CInstance*> list = GetDeactiveList(domain, nullptr);
    for (CInstance* i : list) {
        // Only plainly deactivated instances are woken; one that carries another not-alive flag as
        // well stays as it is.
        if ((i->m_Instflags & INSTANCE_NOT_ALIVE_MASK) != INSTANCE_FLAG_DEACTIVATED) continue;
        // Records the instance as awaiting activation before its flag is cleared; both steps
        // belong together.
        g_InstanceActivateDeactive.insert(i);
        i->SetDeactivated(false);
    }
}

void F_InstanceActivateObject(RValue&, CInstance* self, CInstance* other, int argc, RValue* args) {
    const int32_t target = TargetArg(args, 0);
    const int32_t domain = DomainArg(self, argc, args, 1);
    ZZVQL_instance_activate_object(self, other, target, domain);
}

void F_InstanceActivateRegion(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    const float left = ZZGetFloat(args, 0);
    const float top = ZZGetFloat(args, 1);
    const float width = ZZGetFloat(args, 2);
    const float height = ZZGetFloat(args, 3);
    const bool inside = ZZGetBool(args, 4);
    const int32_t domain = DomainArg(self, argc, args, 5);
    // Uses the same shared region as deactivation, so each call overwrites the bounds left by the
    // previous one.
    SetActivationRegion(left, top, left + width, top + height, inside);
    GetDeactiveList(domain, InstanceRegionActivate);
}
