/*
 * Gives scripts access to variable cells of the global object, instances and structs, by name or
 * by slot number. Reads, tests and writes by name look among the built-in variables first and in
 * the slot table second; reading and testing leave that table as it is, while writing and asking
 * for a hash create a missing slot. A separate step turns the target argument into an object, and
 * the small helpers at the top then do the access and fill the result. A negative slot stands for
 * no variable, and a cell holding VALUE_UNSET counts as absent in the tests, reads and name lists.
 */
#include "vm/reflection_builtins.h"

#include "core/arguments.h"
#include "core/method_builtins.h"
#include "core/array.h"
#include "core/builtin_args.h"
#include "core/gc.h"
#include "core/object.h"
#include "core/ref_string.h"
#include "core/value_convert.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "vm/builtin_variables.h"
#include "vm/error.h"
#include "vm/global_store.h"
#include "vm/method_calls.h"
#include "vm/struct_construction.h"
#include "vm/variable_access.h"
#include "vm/variable_copy.h"
#include "core/variable_names.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Instances that the exists tests pass over: marked for destruction,
// deactivated, or provisionally dead.
constexpr uint32_t kSkippedInstanceFlags =
    INSTANCE_FLAG_MARKED | INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_PROVISIONALLY_DEAD;

// The kind is set explicitly because holders such as Temp pass this value to FREE_RValue even when
// nothing was stored in it.
RValue UndefinedValue() {
    RValue v{};
    v.kind = VALUE_UNDEFINED;
    return v;
}

// A value released when it leaves scope.
struct Temp {
    // Starts as undefined, so the destructor has a valid value to free on paths that never fill
    // it. Copying is deleted because two holders of one counted value would both release it.
    RValue v = UndefinedValue();
    Temp() = default;
    ~Temp() { FREE_RValue(&v); }
    Temp(const Temp&) = delete;
    Temp& operator=(const Temp&) = delete;
};

// Frees the old content first, since the result may still hold a counted value. A boolean is kept
// as a double: true is 1.0 with kind VALUE_BOOL.
void SetBool(RValue& result, bool b) {
    FREE_RValue(&result);
    result.val = b ? 1.0 : 0.0;
    result.kind = VALUE_BOOL;
}

void SetNumber(RValue& result, double d) {
    FREE_RValue(&result);
    result.val = d;
    result.kind = VALUE_REAL;
}

// Freeing is enough: the helpers here rely on FREE_RValue leaving the value undefined.
void SetUndefined(RValue& result) { FREE_RValue(&result); }

// A null object gives undefined, not an object value with a null pointer, so callers can pass a
// failed lookup straight in.
void SetObject(RValue& result, ZZObjectBase* obj) {
    FREE_RValue(&result);
    if (obj == nullptr) return;
    result.pObj = obj;
    result.kind = VALUE_OBJECT;
}

// The cast keeps the address unchanged, so it holds only while the ZZObjectBase part lies at the
// very start of CInstance.
ZZObjectBase* AsObject(CInstance* inst) { return reinterpret_cast<ZZObjectBase*>(inst); }

// The first object a target designates, or null. An object value names its
// object directly.
ZZObjectBase* FirstTarget(RValue* target, CInstance* self, CInstance* other) {
    // This pointer can itself be null, and the iterator below yields null when nothing is
    // selected, so callers must test the return value in both cases.
    if (KindOf(*target) == VALUE_OBJECT) return target->pObj;
    const int32_t id = INT32_RValue(target);
    WithObjIterator it(id, AsObject(self), AsObject(other), false);
    return *it;
}

// The built-in variable id of the name, or else its slot (never created); -1 for none.
int32_t FindSlot(const char* name) {
    // Built-in ids and slots share one number range as far as callers are concerned: the value
    // returned goes to the same getters and setters either way.
    const int32_t builtin = Variable_BuiltIn_Find(name);
    if (builtin >= 0) return builtin;
    return Code_Variable_Find_Slot_From_Name(nullptr, name);
}

// The built-in variable id of the name, or else its slot, created when missing.
int32_t FindOrAllocSlot(const char* name) {
    // Use this only on paths that really write, because an unknown name gains a slot here. Tests
    // and reads go through FindSlot, so asking for a name that does not exist adds nothing.
    const int32_t builtin = Variable_BuiltIn_Find(name);
    if (builtin >= 0) return builtin;
    return Code_Variable_FindAlloc_Slot_From_Name(nullptr, name);
}

bool DoVariableInstanceExistsFromHash(ZZObjectBase* obj, int32_t slot) {
    if (obj == nullptr || slot < 0) return false;
    if (obj->m_kind == OBJECT_KIND_INSTANCE) {
        // Instances are asked through the general getter, and the value it hands back is needed
        // only for its kind; Temp releases it on return.
        Temp value;
        const bool ok = Variable_GetValue_Direct(obj, slot, ARRAY_INDEX_NO_INDEX, &value.v, false, false);
        return ok && KindOf(value.v) != VALUE_UNSET;
    }
    // Other objects are searched along the prototype chain, and the first cell found decides. If a
    // struct holds the slot as unset and its prototype holds 5, the answer is false, because the
    // walk stops at the struct. The loop ends only if the chain has no cycle, which F_StaticSet
    // checks before it links a prototype.
    for (ZZObjectBase* p = obj; p != nullptr; p = p->m_prototype) {
        if (const RValue* cell = p->InternalReadZZVar(slot)) return KindOf(*cell) != VALUE_UNSET;
    }
    return false;
}

bool DoVariableInstanceExists(ZZObjectBase* obj, const char* name) {
    return DoVariableInstanceExistsFromHash(obj, FindSlot(name));
}

// The exists tests: an object value answers for itself; any other target tries
// every selected instance that counts.
template <typename Test>
bool ExistsForTarget(RValue* target, CInstance* self, CInstance* other, Test test) {
    // The instance flags are tested only in the loop below, so an instance passed as an object
    // value is examined whatever its flags say.
    if (KindOf(*target) == VALUE_OBJECT) return target->pObj != nullptr && test(target->pObj);
    const int32_t id = INT32_RValue(target);
    for (WithObjIterator it(id, AsObject(self), AsObject(other), false); *it != nullptr; it.Next()) {
        if ((InstanceFlagsOf(*it) & kSkippedInstanceFlags) != 0) continue;
        // One match is enough. With three selected instances of which only the second has the
        // variable, the third is not looked at.
        if (test(*it)) return true;
    }
    return false;
}

// Reads the slot of the object into the result; missing or unset gives undefined.
void ReadSlot(RValue& result, ZZObjectBase* obj, int32_t slot) {
    FREE_RValue(&result);
    if (obj == nullptr || slot < 0) return;
    // The getter may report success and still deliver an unset value, so both outcomes are checked
    // and the result is freed again to end as undefined.
    if (!Variable_GetValue_Direct(obj, slot, ARRAY_INDEX_NO_INDEX, &result, false, false) ||
        KindOf(result) == VALUE_UNSET) {
        FREE_RValue(&result);
    }
}

// Raises the message of a name that may not be written; true when the name is fine.
bool CheckWritableName(const char* name, const char* emptyMessage) {
    // The name must not be null. The message goes through "%s" so that a percent sign in it is not
    // taken as a format.
    if (name[0] == '\0') {
        ZZError("%s", emptyMessage);
        return false;
    }
    // Reading name[1] stays inside the string, because name[0] is known to be '@' and not the
    // terminator. "@@x" is refused, while "@x" passes.
    if (name[0] == '@' && name[1] == '@') {
        ZZError("illegal to use internal names (names that start with @@)");
        return false;
    }
    return true;
}

// The names get_names lists: set cells whose slot has a name.
std::vector<std::string> MemberNames(ZZObjectBase* obj) {
    std::vector<std::string> names;
    if (obj == nullptr || obj->m_yyvarsMap == nullptr) return names;
    // Count is an upper limit, as the loop leaves out some entries. The names come out in the
    // map's own order, not sorted.
    names.reserve(static_cast<size_t>(obj->m_yyvarsMap->Count()));
    for (auto& e : *obj->m_yyvarsMap) {
        if (e.m_value == nullptr || KindOf(*e.m_value) == VALUE_UNSET) continue;
        const char* name = Code_Variable_Find_Name(-1, e.m_key);
        // Slots without a name and names beginning with "<u" are left out of both the list and the
        // count.
        if (name == nullptr || std::strncmp(name, "<u", 2) == 0) continue;
        names.emplace_back(name);
    }
    return names;
}

// Removes the cell of the slot from the object's own map (never a prototype's).
bool RemoveCell(ZZObjectBase* obj, int32_t slot) {
    if (obj == nullptr || obj->m_yyvarsMap == nullptr || slot < 0) return false;
    RValue** found = obj->m_yyvarsMap->Find(slot);
    if (found == nullptr) return false;
    // The cell pointer is taken out before Delete, since found points into the map's storage. The
    // map entry goes first and the value is released afterwards, so the map does not refer to a
    // cell that is already freed.
    RValue* cell = *found;
    obj->m_yyvarsMap->Delete(slot);
    if (cell != nullptr) {
        ++g_liveCellsFreed;
        FREE_RValue(cell);
        FreeRValue(cell, nullptr);
    }
    return true;
}

// Holds the object on the collector's context stack while its cells are written.
using ContextScope = ContextStackScope;

// set_pre (wantOld false: the result is the new value) and set_post (the result
// is the value before the write).
void SetPrePost(RValue& result, CInstance* self, CInstance* other, RValue* args, bool wantOld,
                const char* emptyMessage) {
    // The name is checked before the target is looked up, so an illegal name raises its message
    // even when the target does not exist. On these early returns the result is left as the caller
    // passed it.
    const char* name = ZZGetString(args, 1);
    if (!CheckWritableName(name, emptyMessage)) return;
    ZZObjectBase* obj = FirstTarget(&args[0], self, other);
    if (obj == nullptr) return;
    const int32_t slot = FindOrAllocSlot(name);
    if (slot < 0) return;
    // Objects other than the global one have their cell written directly when the slot lies above
    // g_nStartGlobalVariables. The global object and the lower slots go through the general getter
    // and setter instead.
    if (obj != g_pGlobal && slot > g_nStartGlobalVariables) {
        ContextScope scope(obj);
        RValue* cell = obj->InternalGetZZVar(slot);
        // The old value has to be copied before SET_RValue, which overwrites the same cell.
        if (wantOld) {
            FREE_RValue(&result);
            COPY_RValue(&result, cell);
        }
        SET_RValue(cell, &args[2], obj, ARRAY_INDEX_NO_INDEX);
    } else {
        if (wantOld) {
            FREE_RValue(&result);
            Variable_GetValue_Direct(obj, slot, ARRAY_INDEX_NO_INDEX, &result, false, false);
        }
        // Same order as in the other branch: the old value has been read above, before this write
        // replaces it.
        Variable_SetValue_Direct(obj, slot, ARRAY_INDEX_NO_INDEX, &args[2]);
    }
    if (wantOld) {
        // A variable that did not exist before reads as undefined.
        if (KindOf(result) == VALUE_UNSET) SetUndefined(result);
    } else {
        // The new value comes from the argument and is not read back from the variable. Setting x
        // from 3 to 7 gives 7 here, while the wantOld form gives 3.
        FREE_RValue(&result);
        COPY_RValue(&result, &args[2]);
    }
}

}  // namespace

// ---- global variables ----

void F_VariableGlobalExists(RValue& result, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    FixedArgs<1> fixed(rawArgs, argc);
    const int32_t slot = FindSlot(ZZGetString(fixed.get(), 0));
    bool exists = false;
    // A name with neither a built-in id nor a slot skips the read and answers false, and so does a
    // call made while there is no global object.
    if (slot >= 0 && g_pGlobal != nullptr) {
        Temp value;
        exists = Variable_GetValue_Direct(g_pGlobal, slot, ARRAY_INDEX_NO_INDEX, &value.v, false, false) &&
                 KindOf(value.v) != VALUE_UNSET;
    }
    SetBool(result, exists);
}

void F_VariableGlobalGet(RValue& result, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    FixedArgs<1> fixed(rawArgs, argc);
    const char* name = ZZGetString(fixed.get(), 0);
    const int32_t builtin = Variable_BuiltIn_Find(name);
    SetUndefined(result);
    // Built-in ids below g_nStartGlobalVariables do not belong to the global object, so they read
    // as undefined. If the limit were 500, id 20 would stop here and id 510 would be read.
    if (builtin >= 0 && builtin < g_nStartGlobalVariables) return;
    const int32_t slot = builtin >= 0 ? builtin : Code_Variable_Find_Slot_From_Name(nullptr, name);
    ReadSlot(result, g_pGlobal, slot);
}

void F_VariableGlobalSet(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    FixedArgs<2> fixed(rawArgs, argc);
    RValue* args = fixed.get();
    const char* name = ZZGetString(args, 0);
    const int32_t builtin = Variable_BuiltIn_Find(name);
    // An ordinary name gets a slot if it has none and is stored through the global store. Only
    // built-in names go on to the range test below.
    if (builtin < 0) {
        const int32_t slot = Code_Variable_FindAlloc_Slot_From_Name(nullptr, name);
        if (slot >= 0) Variable_Global_SetVar(slot, ARRAY_INDEX_NO_INDEX, &args[1]);
        return;
    }
    // The write is dropped without a message, matching the getter, which gives undefined for the
    // same ids.
    if (builtin < g_nStartGlobalVariables) return;
    Variable_SetValue_Direct(g_pGlobal, builtin, ARRAY_INDEX_NO_INDEX, &args[1]);
}

// ---- instance and struct variables ----

void F_VariableInstanceExists(RValue& result, CInstance* self, CInstance* other, int argc, RValue* rawArgs) {
    FixedArgs<2> fixed(rawArgs, argc);
    RValue* args = fixed.get();
    const char* name = ZZGetString(args, 1);
    // The name is resolved anew for each instance tried, inside the callback.
    SetBool(result, ExistsForTarget(&args[0], self, other,
                                    [name](ZZObjectBase* obj) { return DoVariableInstanceExists(obj, name); }));
}

void F_VariableInstanceExistsFromHash(RValue& result, CInstance* self, CInstance* other, int argc, RValue* rawArgs) {
    FixedArgs<2> fixed(rawArgs, argc);
    RValue* args = fixed.get();
    const int32_t slot = ZZGetInt32(args, 1);
    // The slot test comes first, so a negative hash answers false without walking any instances.
    SetBool(result, slot >= 0 && ExistsForTarget(&args[0], self, other, [slot](ZZObjectBase* obj) {
                        return DoVariableInstanceExistsFromHash(obj, slot);
                    }));
}

void F_VariableInstanceGet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* rawArgs) {
    FixedArgs<2> fixed(rawArgs, argc);
    RValue* args = fixed.get();
    // Set before the lookup, so a missing target returns with undefined already in place.
    SetUndefined(result);
    ZZObjectBase* obj = FirstTarget(&args[0], self, other);
    if (obj == nullptr) return;
    ReadSlot(result, obj, FindSlot(ZZGetString(args, 1)));
}

void F_VariableInstanceGetFromHash(RValue& result, CInstance* self, CInstance* other, int argc, RValue* rawArgs) {
    FixedArgs<2> fixed(rawArgs, argc);
    RValue* args = fixed.get();
    SetUndefined(result);
    ZZObjectBase* obj = FirstTarget(&args[0], self, other);
    if (obj == nullptr) return;
    ReadSlot(result, obj, ZZGetInt32(args, 1));
}

void ZZVQL_variable_struct_set(RValue&, CInstance* self, CInstance* other, RValue* target, const char* name,
                               RValue* value) {
    // An illegal name is reported even when the target is missing, because this check runs first.
    // The lookup of the target then precedes the slot, so a write to nothing creates no slot.
    if (!CheckWritableName(name, "variable_struct_set: illegal to use empty names")) return;
    ZZObjectBase* obj = FirstTarget(target, self, other);
    if (obj == nullptr) return;
    const int32_t slot = FindOrAllocSlot(name);
    if (slot >= 0) Variable_SetValue_Direct(obj, slot, ARRAY_INDEX_NO_INDEX, value);
}

void F_VariableInstanceSet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* rawArgs) {
    FixedArgs<3> fixed(rawArgs, argc);
    RValue* args = fixed.get();
    ZZVQL_variable_struct_set(result, self, other, &args[0], ZZGetString(args, 1), &args[2]);
}

void F_VariableInstanceSetFromHash(RValue& result, CInstance* self, CInstance* other, int argc, RValue* rawArgs) {
    FixedArgs<3> fixed(rawArgs, argc);
    RValue* args = fixed.get();
    SetUndefined(result);
    ZZObjectBase* obj = FirstTarget(&args[0], self, other);
    const int32_t slot = ZZGetInt32(args, 1);
    // A negative slot names no variable.
    if (obj == nullptr || slot < 0) return;
    // There is no name to check on this path: the slot number is used as given.
    Variable_SetValue_Direct(obj, slot, ARRAY_INDEX_NO_INDEX, &args[2]);
}

void F_VariableInstanceSetPre(RValue& result, CInstance* self, CInstance* other, int argc, RValue* rawArgs) {
    FixedArgs<3> fixed(rawArgs, argc);
    // Gives back the new value. It differs from the post form only in that flag and in the text
    // raised for an empty name.
    SetPrePost(result, self, other, fixed.get(), false, "illegal to use empty names");
}

void F_VariableInstanceSetPost(RValue& result, CInstance* self, CInstance* other, int argc, RValue* rawArgs) {
    FixedArgs<3> fixed(rawArgs, argc);
    SetPrePost(result, self, other, fixed.get(), true, "variable_struct_set: illegal to use empty names");
}

void F_VariableInstanceGetNames(RValue& result, CInstance* self, CInstance* other, int argc, RValue* rawArgs) {
    FixedArgs<1> fixed(rawArgs, argc);
    RValue* args = fixed.get();
    ZZObjectBase* obj = FirstTarget(&args[0], self, other);
    // The names are copied into strings of their own before the result is freed and the array is
    // built. A missing target gives an empty array.
    const std::vector<std::string> names = MemberNames(obj);
    FREE_RValue(&result);
    RefDynamicArrayOfRValue* arr = ARRAY_RefAlloc();
    arr->m_Owner = g_CurrentArrayOwner;
    // The result must already be an array here, because the loop stores each element through it.
    result.pRefArray = arr;
    result.kind = VALUE_ARRAY;
    // From the last to the first, so the storage is sized once.
    for (size_t i = names.size(); i-- > 0;) {
        // With three names i runs 2, 1, 0. With none, the condition compares 0 with 0 and the
        // array stays empty.
        Temp name;
        ZZCreateString(&name.v, names[i].c_str());
        SET_RValue_Array(&result, &name.v, nullptr, static_cast<int>(i));
    }
}

void F_VariableInstanceNamesCount(RValue& result, CInstance* self, CInstance* other, int argc, RValue* rawArgs) {
    FixedArgs<1> fixed(rawArgs, argc);
    ZZObjectBase* obj = FirstTarget(&fixed.get()[0], self, other);
    // A missing target gives -1, which tells it apart from an object without members, which gives
    // 0. Counting builds the full name list, so it follows the same filter as the list itself.
    SetNumber(result, obj == nullptr ? -1.0 : static_cast<double>(MemberNames(obj).size()));
}

void ZZVQL_variable_struct_remove(CInstance* self, CInstance* other, RValue* target, const char* name) {
    ZZObjectBase* obj = FirstTarget(target, self, other);
    if (obj == nullptr) return;
    const int32_t builtin = Variable_BuiltIn_Find(name);
    const int32_t slot = Code_Variable_Find_Slot_From_Name(nullptr, name);
    // A member may sit under the built-in id or under the ordinary slot of the same name. The
    // built-in id is tried first, and the slot only if no cell was found there; the comparison
    // below avoids trying the same number twice.
    if (builtin >= 0 && RemoveCell(obj, builtin)) return;
    if (slot >= 0 && slot != builtin) RemoveCell(obj, slot);
}

void F_VariableInstanceRemove(RValue&, CInstance* self, CInstance* other, int argc, RValue* rawArgs) {
    FixedArgs<2> fixed(rawArgs, argc);
    RValue* args = fixed.get();
    ZZVQL_variable_struct_remove(self, other, &args[0], ZZGetString(args, 1));
}

void F_VariableInstanceRemoveFromHash(RValue&, CInstance* self, CInstance* other, int argc, RValue* rawArgs) {
    FixedArgs<2> fixed(rawArgs, argc);
    RValue* args = fixed.get();
    ZZObjectBase* obj = FirstTarget(&args[0], self, other);
    const int32_t slot = ZZGetInt32(args, 1);
    if (obj != nullptr && slot >= 0) RemoveCell(obj, slot);
}

void F_VariableInstanceForeach(RValue&, CInstance* self, CInstance* other, int argc, RValue* rawArgs) {
    FixedArgs<2> fixed(rawArgs, argc);
    RValue* args = fixed.get();
    // Unlike the other functions, this one takes only an object value: an instance id or object
    // index raises the error.
    if (KindOf(args[0]) != VALUE_OBJECT || args[0].pObj == nullptr) {
        ZZError("struct_foreach :: argument 0 should be of type struct");
        return;
    }
    ZZObjectBase* obj = args[0].pObj;
    RValue* callable = ZZGetMethod(args, 1, self, other);
    if (callable == nullptr || obj->m_yyvarsMap == nullptr) return;
    // A counted copy keeps the function alive for the whole loop, even if the callback drops the
    // other references to it.
    Temp method;
    COPY_RValue(&method.v, callable);

    // The slots are taken first: the function may add or remove members, which
    // can move the map's storage. A member removed before its turn is skipped.
    std::vector<int32_t> slots;
    slots.reserve(static_cast<size_t>(obj->m_yyvarsMap->Count()));
    // Members that the callback adds are not in this list and so are not visited during this call.
    for (auto& e : *obj->m_yyvarsMap) slots.push_back(e.m_key);
    VMRepeatedCall call(AsObject(self), AsObject(other), &method.v);
    for (int32_t slot : slots) {
        // The map and the cell are looked up again on each turn, because the previous callback may
        // have changed either.
        if (obj->m_yyvarsMap == nullptr) return;
        RValue* cell = obj->InternalReadZZVar(slot);
        if (cell == nullptr) continue;
        // Both start as undefined so that Release can free them from any point at which the body
        // is left.
        RValue callArgs[2] = {UndefinedValue(), UndefinedValue()};
        struct Release {
            RValue* a;
            ~Release() {
                FREE_RValue(&a[0]);
                FREE_RValue(&a[1]);
            }
        } release{callArgs};
        ZZCreateString(&callArgs[0], Code_Variable_Find_Name(-1, slot));
        // A counted copy: the function may remove the member while it runs.
        callArgs[1] = *cell;
        if (KindOf(*cell) != VALUE_UNSET) {
            callArgs[1] = UndefinedValue();
            COPY_RValue(&callArgs[1], cell);
        }
        Temp ret;
        // A return of 2 ends the iteration. The destructors still run on that path, so the name,
        // the value and the returned value are all released.
        if (call.Call(&ret.v, 2, callArgs) == 2) return;
    }
}

void F_VariableGetHash(RValue& result, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    FixedArgs<1> fixed(rawArgs, argc);
    const char* name = ZZGetString(fixed.get(), 0);
    // This one name gets no slot. The from-hash functions treat -1 as no variable: tests are
    // false, reads give undefined, and writes and removals do nothing.
    if (std::strcmp(name, "@@Dispose@@") == 0) {
        SetNumber(result, -1.0);
        return;
    }
    // Creates the slot when the name is new, so a hash can be fetched before the variable is first
    // set.
    SetNumber(result, static_cast<double>(Code_Variable_FindAlloc_Slot_From_Name(nullptr, name)));
}

// ---- copies ----

void F_VariableClone(RValue& result, CInstance* self, CInstance* other, int argc, RValue* rawArgs) {
    FixedArgs<1> fixed(rawArgs, argc);
    RValue* args = fixed.get();
    int depth = 128;
    if (argc >= 2) {
        // The optional depth is read from rawArgs because the fixed block covers one argument
        // only. Without it the depth is 128; a given 3 stays 3, and 0 or -5 becomes 0.
        const int32_t given = ZZGetInt32(rawArgs, 1);
        depth = given < 1 ? 0 : given;
    }
    Variable_Clone_Begin(depth);
    struct End {
        ~End() { Variable_Clone_End(); }
    } end;
    CloneObjectMap objectMap(8);
    CloneVisitedMap visited(8);
    FREE_RValue(&result);
    Variable_Clone(&result, AsObject(self), AsObject(other), &args[0], depth, &objectMap);
    Variable_Clone_End();
    // Works with the same objectMap that was handed to the copy, so it has to come after
    // Variable_Clone has finished.
    Fixup_Scriptrefs(&result, depth, &objectMap, &visited);
}

// ---- statics ----

void F_StaticGet(RValue& result, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    FixedArgs<1> fixed(rawArgs, argc);
    RValue* args = fixed.get();
    ZZObjectBase* found = nullptr;
    if (KindOf(args[0]) == VALUE_OBJECT && args[0].pObj != nullptr && args[0].pObj->m_kind != OBJECT_KIND_INSTANCE) {
        ZZObjectBase* obj = args[0].pObj;
        // The class name alone does not allow the cast below; the kind must also be
        // OBJECT_KIND_SCRIPTREF. Such a method answers with its own m_pStatic, other structs with
        // their prototype.
        if (obj->m_class != nullptr && std::strcmp(obj->m_class, "method") == 0 && obj->m_kind == OBJECT_KIND_SCRIPTREF)
            found = static_cast<CScriptRef*>(obj)->m_pStatic;
        else
            found = obj->m_prototype;
    } else {
        found = ZZVQL_GetStaticObject(INT32_RValue(&args[0]));
    }
    // When no static object was found the result becomes undefined.
    SetObject(result, found);
}

void F_StaticSet(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    FixedArgs<2> fixed(rawArgs, argc);
    RValue* args = fixed.get();
    ZZObjectBase* obj = ZZGetStruct(args, 0);
    if (obj == nullptr) return;
    // The real argument count decides here: with one argument statics is null, and the assignment
    // below removes the existing link.
    ZZObjectBase* statics = argc >= 2 ? ZZGetStruct(args, 1) : nullptr;
    // Follows the chain that would hang below obj. If A already has B as prototype, setting A as
    // the static of B walks A, then B, meets obj and stops with the error. Setting an object as
    // its own static fails on the first step. A cycle would keep the prototype walk of the exists
    // test from ending.
    for (ZZObjectBase* p = statics; p != nullptr; p = p->m_prototype) {
        if (p == obj) {
            ZZError("static_set :: infinite loop detected, unable to set");
            return;
        }
    }
    obj->m_prototype = statics;
    if (statics != nullptr) DeterminePotentialRoot(obj, statics);
}
