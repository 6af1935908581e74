// The struct and method object model: the property rules of script objects.
//
// Every object has a prototype link, a class name and three property hooks
// (get-own-property, delete-property, define-own-property). A hook is looked up
// along the prototype chain: the first object of the chain, starting with the
// object itself, that has the hook set supplies it, and the hook is always
// applied to the object asked about.
//
// Properties are variable cells whose flags word holds the attribute bits
// (VARFLAG_ENUMERABLE, VARFLAG_CONFIGURABLE, VARFLAG_WRITABLE). A cell whose kind
// is unset counts as absent; a deleted member stays in the map as such a cell.
// A property whose value is an accessor pair (object kind 2: getter in slot 0,
// setter in slot 1, each an accessor value holding a callable) is read and
// written through its getter and setter.
#pragma once

#include "core/gc.h"
#include "core/value.h"

#include <cstdint>

class ZZObjectBase;

// Results of the define and put operations.
enum : int {
    JS_DEFINE_REJECTED = 0,
    JS_DEFINE_DONE = 1,
    JS_DEFINE_REJECTED_THROW = 2,  // rejected while the throw flag was set
};

// True for an object value whose object is an accessor pair.
bool JS_IsAccessorPair(const RValue* value);

// ---- the default hooks ----
// Out becomes a view (no reference taken) of the object's own cell for the name,
// or unset when there is none. The name's slot is allocated when new.
void JS_DefaultGetOwnProperty(ZZObjectBase* obj, RValue* out, const char* name);
// Deletes an own member. Out becomes a bool: true when the name is absent or the
// member was configurable (its cell is then left unset, and a later write makes
// it afresh); false for a non-configurable member, which with the strict flag
// also raises "Trying to delete a non-configurable variable in a strict mode
// script.".
void JS_DeleteProperty(ZZObjectBase* obj, RValue* out, const char* name, bool strict);
// Defines or redefines an own property from a descriptor: a value whose flags
// word holds the wanted attributes. Returns JS_DEFINE_*.
int JS_DefineOwnProperty_Internal(ZZObjectBase* obj, const char* name, RValue* descriptor, bool throwFlag);

// ---- property operations ----
// The own property through the get-own-property hook found along the chain
// (a view); unset when no object of the chain has the hook.
void JS_GetOwnProperty(ZZObjectBase* obj, RValue* out, const char* name);
// Whether the object or an object of its prototype chain has the property.
bool JS_HasProperty(ZZObjectBase* obj, const char* name);
// The first own property of the name along the chain, as a view; unset when none.
void JS_GetProperty(ZZObjectBase* obj, RValue* out, const char* name);
// Reads a property along the chain, an accessor property through its getter
// (with the object asked about as self). Out is released first and then receives
// a value of its own: a copy of the property's value, the getter's result,
// undefined for an accessor without a getter, or unset when no object of the
// chain has the property.
void F_JS_Object_Get(ZZObjectBase* obj, RValue* out, const char* name);
// Whether a write of the name may go ahead.
bool JS_CanPut(ZZObjectBase* obj, const char* name);
// Writes a property: through an accessor's setter found along the chain, else as
// an own data property (an existing one keeps its attributes, a new one gets 7).
// A write that JS_CanPut refuses raises "NoMessage" when throwFlag is set.
// Returns JS_DEFINE_* (0 refused, 1 done).
int JS_Object_Put(ZZObjectBase* obj, RValue* value, const char* name, bool throwFlag);

// ---- accessor pairs ----
// A new accessor pair. A getter or setter given as an object value is stored as
// an accessor value; undefined is stored as undefined; anything else (or null)
// leaves that half unset.
ZZObjectBase* JS_NewAccessorPair(const RValue* getter, const RValue* setter);

// ---- members written as JSON ----
// Calls visit(context, name, value) once for each member that the JSON writer
// encodes: the struct's own members and then those of each prototype, in
// variable-map order, skipping unset cells, the statics link and callable
// values; a name already visited is not visited again, so own members shadow
// prototype members. The value is read with accessors resolved and released
// after the call.
using JSMemberVisitor = void (*)(void* context, const char* name, const RValue* value);
void EncodeObject_VisitMembers(ZZObjectBase* obj, JSMemberVisitor visit, void* context);

// Keeps an object on the collector's context stack for the life of the scope.
using JSContextScope = ContextStackScope;
