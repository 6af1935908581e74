// The property rules of script objects: own-property reads, the prototype-chain
// reads and writes, defining and deleting members, accessor pairs, and the member
// walk of the JSON writer.
#include "vm/object_model.h"

#include "core/builtin_variables.h"
#include "core/gc.h"
#include "core/object.h"
#include "core/ref_string.h"
#include "vm/error.h"
#include "vm/js_conversions.h"
#include "vm/method_calls.h"
#include "vm/struct_construction.h"
#include "core/variable_names.h"

#include <cstring>
#include <string>
#include <unordered_set>

// ---- helpers ----

namespace {

// Overwrites the cell without releasing what it held, as SetUndefined and SetBool do too, so it is
// meant for fresh cells, views and cells just released.
inline void SetUnset(RValue* v) {
    v->v64 = 0;
    v->flags = 0;
    v->kind = VALUE_UNSET;
}

inline void SetUndefined(RValue* v) {
    v->v64 = 0;
    v->flags = 0;
    v->kind = VALUE_UNDEFINED;
}

inline void SetBool(RValue* v, bool b) {
    v->val = b ? 1.0 : 0.0;
    v->flags = 0;
    v->kind = VALUE_BOOL;
}

inline bool IsUnset(const RValue& v) { return KindOf(v) == VALUE_UNSET; }
inline bool IsUndefined(const RValue& v) { return KindOf(v) == VALUE_UNDEFINED; }

GetOwnPropertyFn FindGetOwnPropertyHook(ZZObjectBase* obj) {
    for (ZZObjectBase* p = obj; p != nullptr; p = p->m_prototype)
        if (p->m_getOwnProperty != nullptr) return p->m_getOwnProperty;
    return nullptr;
}

DefineOwnPropertyFn FindDefineOwnPropertyHook(ZZObjectBase* obj) {
    for (ZZObjectBase* p = obj; p != nullptr; p = p->m_prototype)
        if (p->m_defineOwnProperty != nullptr) return p->m_defineOwnProperty;
    return nullptr;
}

// Defines through the hook found along the chain, or by the default rules.
int DefineThroughHook(ZZObjectBase* obj, const char* name, RValue* descriptor, bool throwFlag) {
    // The fallback lets objects be written even when nothing on their chain has a define hook.
    DefineOwnPropertyFn define = FindDefineOwnPropertyHook(obj);
    if (define == nullptr) define = JS_DefineOwnProperty_Internal;
    return define(obj, name, descriptor, throwFlag);
}

// The getter (slot 0) or setter (slot 1) cell of an accessor pair, or null.
const RValue* PairCell(const RValue* pair, int slot) { return pair->pObj->InternalReadZZVar(slot); }

// Same value for the redefinition test: numbers by ==, undefined and null
// always, objects by identity, strings by their texts, integers by payload;
// other kinds never.
bool SameForRedefine(const RValue& a, const RValue& b) {
    // Looks at the kind of a alone, so the caller must have checked that both kinds match;
    // otherwise the wrong payload of b would be read.
    switch (KindOf(a)) {
    case VALUE_REAL:
        return a.val == b.val;
    case VALUE_UNDEFINED:
    case VALUE_NULL:
        return true;
    case VALUE_OBJECT:
        return a.pObj == b.pObj;
    case VALUE_STRING: {
        const char* ta = a.pRefString != nullptr ? a.pRefString->m_thing : nullptr;
        const char* tb = b.pRefString != nullptr ? b.pRefString->m_thing : nullptr;
        if (ta == nullptr || tb == nullptr) return ta == tb;
        return std::strcmp(ta, tb) == 0;
    }
    case VALUE_INT32:
        return a.v32 == b.v32;
    case VALUE_INT64:
    case VALUE_REF:
        return a.v64 == b.v64;
    // Bools end up here, so storing true over true counts as a change and goes through the
    // remaining define rules.
    default:
        return false;
    }
}

// Writes a counted copy of the descriptor's value and the attributes into a cell.
void StoreInCell(RValue* cell, const RValue* descriptor, uint32_t attributes) {
    FREE_RValue(cell);
    COPY_RValue(cell, descriptor);
    // The attributes go in last, so they stand whatever flags the copy brought along.
    cell->flags = attributes;
}

}  // namespace

bool JS_IsAccessorPair(const RValue* value) {
    return value != nullptr && KindOf(*value) == VALUE_OBJECT && value->pObj != nullptr &&
           value->pObj->m_kind == OBJECT_KIND_ACCESSOR;
}

// ---- default hooks ----

void JS_DefaultGetOwnProperty(ZZObjectBase* obj, RValue* out, const char* name) {
    SetUnset(out);
    if (obj == nullptr || obj->m_yyvarsMap == nullptr || name == nullptr) return;
    const int32_t slot = Code_Variable_FindAlloc_Slot_From_Name(obj, name);
    if (slot < 0) return;
    // The plain copy brings the cell's flags along, which JS_CanPut and the define rules read as
    // the property's attributes. It holds no counted reference, so callers must not release it.
    if (const RValue* cell = obj->InternalReadZZVar(slot)) *out = *cell;
}

void JS_DeleteProperty(ZZObjectBase* obj, RValue* out, const char* name, bool strict) {
    FREE_RValue(out);
    // The answer starts as true, so a null object, an unknown name and an already deleted member
    // all count as deleted.
    SetBool(out, true);
    if (obj == nullptr || name == nullptr) return;
    // Unlike the default read, this lookup allocates no slot for a name that is not known yet.
    const int32_t slot = Code_Variable_Find_Slot_From_Name(obj, name);
    if (slot < 0) return;
    RValue* cell = obj->InternalReadZZVar(slot);
    if (cell == nullptr || IsUnset(*cell)) return;
    if ((cell->flags & VARFLAG_CONFIGURABLE) != 0) {
        // Only the object's own cell is cleared. Since unset counts as absent, a prototype's
        // member of the same name shows through again afterwards.
        FREE_RValue(cell);
        SetUnset(cell);
        return;
    }
    SetBool(out, false);
    if (strict) ZZError("Trying to delete a non-configurable variable in a strict mode script.");
}

int JS_DefineOwnProperty_Internal(ZZObjectBase* obj, const char* name, RValue* descriptor, bool throwFlag) {
    if (obj == nullptr || name == nullptr || descriptor == nullptr) return JS_DEFINE_REJECTED;
    const int reject = throwFlag ? JS_DEFINE_REJECTED_THROW : JS_DEFINE_REJECTED;
    // Keeps the object on the collector's context stack while the hook and the store below run.
    JSContextScope context(obj);

    RValue current;
    SetUnset(&current);
    GetOwnPropertyFn hook = FindGetOwnPropertyHook(obj);
    if (hook != nullptr) hook(obj, &current, name);

    // An own member holding undefined is handled like an absent one: the object must be
    // extensible, and the descriptor's attributes are taken as given, without the checks below.
    if (hook == nullptr || IsUnset(current) || IsUndefined(current)) {
        if (!obj->IsExtensible()) return reject;
        const int32_t slot = Code_Variable_FindAlloc_Slot_From_Name(obj, name);
        if (slot < 0) return reject;
        StoreInCell(obj->InternalGetZZVar(slot), descriptor, descriptor->flags);
        return JS_DEFINE_DONE;
    }
    // An unset descriptor carries no value, so an existing property is left alone and the call
    // still succeeds.
    if (IsUnset(*descriptor)) return JS_DEFINE_DONE;

    const uint32_t currentFlags = current.flags;
    if (KindOf(current) == KindOf(*descriptor) && SameForRedefine(current, *descriptor) &&
        currentFlags == descriptor->flags)
        return JS_DEFINE_DONE;

    const bool currentConfigurable = (currentFlags & VARFLAG_CONFIGURABLE) != 0;
    // A non-configurable property can't be made configurable or enumerable again, though its
    // enumerable bit may be cleared. JS_Object_Put passes an existing data member's own flags, so
    // an ordinary write passes both tests.
    if (!currentConfigurable) {
        if ((descriptor->flags & VARFLAG_CONFIGURABLE) != 0) return reject;
        if ((currentFlags & VARFLAG_ENUMERABLE) == 0 && (descriptor->flags & VARFLAG_ENUMERABLE) != 0) return reject;
    }

    uint32_t attributes = descriptor->flags;
    const bool currentAccessor = JS_IsAccessorPair(&current);
    const bool descriptorAccessor = JS_IsAccessorPair(descriptor);
    if (currentAccessor != descriptorAccessor) {
        if (!currentConfigurable) return reject;
        const uint32_t kept = VARFLAG_ENUMERABLE | VARFLAG_CONFIGURABLE;
        // A change between data and accessor keeps the enumerable and configurable bits only where
        // both sides have them; the writable bit comes from the descriptor. With current flags 6
        // (configurable, writable) and descriptor flags 7, the result is 6, because the current
        // property is not enumerable.
        attributes = (attributes & ~kept) | (attributes & currentFlags & kept);
    } else if (currentAccessor) {
        ZZError("these are both accessors i guess??");
    } else if (!currentConfigurable && (currentFlags & VARFLAG_WRITABLE) == 0) {
        // A property that is neither configurable nor writable accepts only its present value, and
        // only without the writable bit.
        if ((descriptor->flags & VARFLAG_WRITABLE) != 0 || !JS_SameValue(&current, descriptor)) return reject;
    }

    const int32_t slot = Code_Variable_FindAlloc_Slot_From_Name(obj, name);
    if (slot < 0) return reject;
    // The current value came from a hook, which need not be backed by a cell in this object, so a
    // missing cell is added.
    if (RValue* cell = obj->InternalReadZZVar(slot)) {
        StoreInCell(cell, descriptor, attributes);
    } else {
        obj->Add(slot, *descriptor, attributes);
    }
    return JS_DEFINE_DONE;
}

// ---- property operations ----

void JS_GetOwnProperty(ZZObjectBase* obj, RValue* out, const char* name) {
    SetUnset(out);
    if (obj == nullptr) return;
    if (GetOwnPropertyFn hook = FindGetOwnPropertyHook(obj)) hook(obj, out, name);
}

void JS_GetProperty(ZZObjectBase* obj, RValue* out, const char* name) {
    SetUnset(out);
    for (ZZObjectBase* p = obj; p != nullptr; p = p->m_prototype) {
        JS_GetOwnProperty(p, out, name);
        // Only unset moves the search on to the next prototype; an own member holding undefined
        // counts as found and hides inherited ones.
        if (!IsUnset(*out)) return;
    }
}

bool JS_HasProperty(ZZObjectBase* obj, const char* name) {
    // This is only a view, so there is nothing to release, and testing for an accessor property
    // does not run its getter.
    RValue found;
    JS_GetProperty(obj, &found, name);
    return !IsUnset(found);
}

void F_JS_Object_Get(ZZObjectBase* obj, RValue* out, const char* name) {
    FREE_RValue(out);
    RValue view;
    JS_GetProperty(obj, &view, name);
    if (IsUnset(view)) {
        SetUnset(out);
        return;
    }
    if (!JS_IsAccessorPair(&view)) {
        // The view borrows the cell's reference, so the caller gets a counted copy that it can
        // release on its own.
        COPY_RValue(out, &view);
        return;
    }
    const RValue* getter = PairCell(&view, 0);
    if (getter == nullptr || IsUnset(*getter) || IsUndefined(*getter)) return;
    Call_Accessor_Get(obj, out, &view);
}

bool JS_CanPut(ZZObjectBase* obj, const char* name) {
    if (obj == nullptr) return false;
    const bool extensible = obj->IsExtensible();
    RValue own;
    JS_GetOwnProperty(obj, &own, name);
    // An own member with a defined value settles the question alone: an accessor needs a setter, a
    // data member needs its writable bit. Prototypes are not consulted.
    if (!IsUnset(own) && !IsUndefined(own)) {
        if (JS_IsAccessorPair(&own)) {
            const RValue* setter = PairCell(&own, 1);
            return setter != nullptr && !IsUnset(*setter) && !IsUndefined(*setter);
        }
        return (own.flags & VARFLAG_WRITABLE) != 0;
    }
    if (obj->m_prototype == nullptr) return extensible;
    for (ZZObjectBase* p = obj; p != nullptr; p = p->m_prototype) {
        RValue found;
        JS_GetOwnProperty(p, &found, name);
        if (IsUnset(found)) continue;
        if (IsUndefined(found) || JS_IsAccessorPair(&found)) return extensible;
        // An inherited read-only member blocks the write on the objects below it too. A writable
        // one allows it without a look at extensible; for a new member,
        // JS_DefineOwnProperty_Internal makes that check later.
        return (found.flags & VARFLAG_WRITABLE) != 0;
    }
    return extensible;
}

int JS_Object_Put(ZZObjectBase* obj, RValue* value, const char* name, bool throwFlag) {
    if (obj == nullptr || value == nullptr) return JS_DEFINE_REJECTED;
    if (!JS_CanPut(obj, name)) {
        if (throwFlag) ZZError("NoMessage");
        return JS_DEFINE_REJECTED;
    }

    RValue own;
    JS_GetOwnProperty(obj, &own, name);
    // Only unset is excluded, so an existing member that holds undefined also keeps its attributes
    // here.
    if (!IsUnset(own) && !JS_IsAccessorPair(&own)) {
        // A borrowed copy, so that changing the flags leaves the caller's value alone; with the
        // default rules, StoreInCell takes the counted reference.
        RValue descriptor = *value;
        descriptor.flags = own.flags;
        return DefineThroughHook(obj, name, &descriptor, throwFlag);
    }

    for (ZZObjectBase* p = obj; p != nullptr; p = p->m_prototype) {
        RValue found;
        JS_GetOwnProperty(p, &found, name);
        if (IsUnset(found)) continue;
        if (JS_IsAccessorPair(&found)) {
            // The setter is given the object written to, not the prototype on which the pair was
            // found, so one inherited pair serves many objects.
            Call_Accessor_Set(obj, value, &found);
            return JS_DEFINE_DONE;
        }
        // The nearest property decides: a data member hides an accessor further up the chain, and
        // the write then makes an own member.
        break;
    }

    RValue descriptor = *value;
    descriptor.flags = VARFLAG_DEFAULT;
    return DefineThroughHook(obj, name, &descriptor, throwFlag);
}

// ---- accessor pairs ----

ZZObjectBase* JS_NewAccessorPair(const RValue* getter, const RValue* setter) {
    // Both slots start as unset. A half left that way counts as missing, so JS_CanPut refuses
    // writes to an own property whose pair has no setter.
    ZZObjectBase* pair = ZZObjectBase::Alloc(2, VALUE_UNSET, OBJECT_KIND_ACCESSOR);
    const RValue* halves[2] = {getter, setter};
    for (int slot = 0; slot < 2; ++slot) {
        const RValue* half = halves[slot];
        if (half == nullptr) continue;
        if (KindOf(*half) == VALUE_OBJECT && half->pObj != nullptr) {
            RValue* cell = pair->InternalGetZZVar(slot);
            cell->pObj = half->pObj;
            cell->flags = 0;
            cell->kind = VALUE_ACCESSOR;
            // The callable's pointer was written into the cell directly, so the collector must be
            // told that the pair now refers to it.
            DeterminePotentialRoot(pair, half->pObj);
        } else if (IsUndefined(*half)) {
            SetUndefined(pair->InternalGetZZVar(slot));
        }
    }
    return pair;
}

// ---- members written as JSON ----

void EncodeObject_VisitMembers(ZZObjectBase* obj, JSMemberVisitor visit, void* context) {
    // Shared by all levels of the chain, which is walked from the object upwards, so the nearest
    // member of a name wins.
    std::unordered_set<std::string> seen;
    for (ZZObjectBase* p = obj; p != nullptr; p = p->m_prototype) {
        if (p->m_yyvarsMap == nullptr) continue;
        for (auto& e : *p->m_yyvarsMap) {
            RValue* cell = e.m_value;
            if (cell == nullptr || IsUnset(*cell)) continue;
            if (g_staticSlotIndex >= 0 && e.m_key == g_staticSlotIndex) continue;
            // Skipped before the name is recorded: an own callable x does not hide a prototype's x
            // that holds 3, and that one is still visited. The same goes for unset cells.
            if (KindOf(*cell) == VALUE_OBJECT && JS_IsCallable_Object(cell->pObj)) continue;
            const char* name = Code_Variable_Find_Name(0, e.m_key);
            if (name == nullptr || !seen.insert(name).second) continue;
            RValue read;
            SetUndefined(&read);
            // Reads with the struct being encoded as the object, even for a cell found on a
            // prototype, so inherited accessors work on that struct's data.
            GET_RValue(&read, cell, obj, ARRAY_INDEX_NO_INDEX, false, false);
            visit(context, name, &read);
            // The value is released as soon as the visitor returns, so a visitor must take its own
            // copy of whatever it keeps.
            FREE_RValue(&read);
        }
    }
}

// ---- property objects ----

namespace {
// Property objects answer the default property hooks.
const bool kPropertyHooksInstalled =
    (g_PropertyObjectHooks = {JS_DefaultGetOwnProperty, JS_DeleteProperty, JS_DefineOwnProperty_Internal}, true);
}  // namespace

void ZZObjectBase::SetProperty(const char* name, bool detached, PFUNC_VQLScript getter, PFUNC_VQLScript setter,
                               uint32_t varFlags) {
    // Built-in variable names are tried first so that such a property lands in the built-in's
    // slot; other names get a slot by name, allocated when new.
    int slot = Variable_BuiltIn_Find(name);
    if (slot < 0) slot = Code_Variable_FindAlloc_Slot_From_Name(this, name);
    if (slot < 0) return;
    RValue* cell = InternalGetZZVar(slot);
    FREE_RValue(cell);
    // A detached property is created without an owner, as shared prototypes need; otherwise this
    // object is passed as its owner.
    ZZObjectBase* prop = CreateProperty(detached ? nullptr : this, getter, setter);
    cell->pObj = prop;
    cell->flags = varFlags;
    cell->kind = VALUE_OBJECT;
    DeterminePotentialRoot(this, prop);
}
