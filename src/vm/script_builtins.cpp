// The script built-ins: script_exists, script_get_name, script_execute and
// script_execute_ext.
#include "core/arguments.h"
#include "core/array.h"
#include "core/object.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "vm/error.h"
#include "vm/function_registry.h"
#include "vm/interpreter.h"
#include "vm/script.h"

#include <algorithm>
#include <vector>

namespace {

RValue Undefined() {
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = VALUE_UNDEFINED;
    return v;
}

// The null test comes before the read of m_kind. Callers cast pObj to CScriptRef only after this
// has answered true.
bool IsMethod(const RValue& v) {
    return KindOf(v) == VALUE_OBJECT && v.pObj != nullptr && v.pObj->m_kind == OBJECT_KIND_SCRIPTREF;
}

// The function id a method stands for: a script's, an extension function's, or the
// first built-in with its handler; -1 when it names none of these.
int MethodFunctionId(const CScriptRef* method) {
    // The order decides when several fields are set: script, then extension function, then native
    // handler. A script that is not in the table gives -1 at once, without trying the others.
    if (method->m_callScript != nullptr) {
        // A method holds the script's pointer, not its index, so the slot is found by comparing
        // pointers; slot 3 gives 100,003.
        for (int32_t i = 0; i < Script_Main_number; ++i)
            if (Script_Main_items[static_cast<size_t>(i)] == method->m_callScript) return FUNCTION_ID_SCRIPT_BASE + i;
        return -1;
    }
    if (method->m_extensionFunctionId >= 0) return FUNCTION_ID_EXTENSION_BASE + method->m_extensionFunctionId;
    // Built-ins that share one handler cannot be told apart here, so the lowest id is returned.
    if (method->m_callCpp != nullptr)
        for (int32_t i = 0; i < the_numb; ++i)
            if (the_functions[i].routine == method->m_callCpp) return i;
    return -1;
}

// Argument 0 as a script reference bounded by the script count.
int ScriptReference(RValue* args) {
    // The bound is the number of slots, missing ones included, so a reference within it can still
    // name an empty slot; callers test that separately.
    return ZZGetRef(args, 0, REFID_SCRIPT, static_cast<int32_t>(Script_Number()), static_cast<void* const*>(nullptr),
                    true, false);
}

// The function argument 0 names: a method's function id, else a script reference.
int FunctionArgument(RValue* args) {
    // A method that stands for nothing yields -1, which CallFunction turns into the missing-script
    // error.
    if (IsMethod(args[0])) return MethodFunctionId(static_cast<const CScriptRef*>(args[0].pObj));
    return ScriptReference(args);
}

// Moves the called script's result into the built-in's result.
void MoveResult(RValue& result, RValue& called) {
    // The old value of result is released first, since both branches below overwrite it.
    FREE_RValue(&result);
    // A kind that holds a reference is copied by COPY_RValue and the source then released, leaving
    // result with its own hold. Other kinds need only a plain assignment.
    if (KindHoldsRef(called.kind)) {
        COPY_RValue(&result, &called);
        FREE_RValue(&called);
    } else {
        result = called;
        called = Undefined();
    }
}

// Calls a built-in or runs a script with the arguments; raises the missing-script
// error for an id that names neither.
void CallFunction(RValue& result, CInstance* self, CInstance* other, int id, int n, RValue* args, bool setFunction) {
    // The test against the script base keeps script ids out of the built-in table however large
    // the_numb is.
    if (id >= 0 && id < FUNCTION_ID_SCRIPT_BASE && id < the_numb) {
        RFunction* saved = g_pFunction;
        // With setFunction false, g_pFunction stays as the caller had it. It is saved before the
        // change and restored by a destructor, so an exception puts it back too.
        if (setFunction) g_pFunction = &the_functions[id];
        struct Restore {
            RFunction* saved;
            ~Restore() { g_pFunction = saved; }
        } restore{saved};
        the_functions[id].routine(result, self, other, n, args);
        return;
    }
    // Subtracting the base gives the slot: 100,003 asks for slot 3, and an empty slot raises the
    // error as well.
    if (!Script_Exists(id - FUNCTION_ID_SCRIPT_BASE) || id < FUNCTION_ID_SCRIPT_BASE) {
        ZZError("Trying to execute non-existing script.");
        return;
    }
    const int32_t savedCount = g_ArgumentCount;
    struct RestoreCount {
        int32_t saved;
        ~RestoreCount() { g_ArgumentCount = saved; }
    } restoreCount{savedCount};
    g_ArgumentCount = n;
    // The script writes into a separate value, so result keeps its old content until the call has
    // come back without an exception.
    RValue called = Undefined();
    try {
        // The returned bool is not used. A script with an empty body leaves called undefined, and
        // that becomes the result.
        Script_Perform(id, self, other, n, &called, args);
    } catch (...) {
        // Releases whatever the script had stored before it threw, then lets the exception go on
        // to the caller.
        FREE_RValue(&called);
        throw;
    }
    MoveResult(result, called);
}

}  // namespace

void F_ScriptExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result.kind = VALUE_REAL;
    result.flags = 0;
    // A reference to a missing slot gives 0.0, because Script_Exists looks at the slot and not
    // only at the range.
    result.val = Script_Exists(ScriptReference(args)) ? 1.0 : 0.0;
}

void F_ScriptGetName(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    if (IsMethod(args[0])) {
        auto* method = static_cast<CScriptRef*>(args[0].pObj);
        // A method that carries a tag answers with it directly, without a search of the script
        // table.
        if (method->m_tag != nullptr) {
            ZZCreateString(&result, method->m_tag);
            return;
        }
        if (method->m_callCompiled != nullptr) {
            if (CScript* script = Script_FindCallZZC(method->m_callCompiled); script != nullptr && script->m_pName) {
                // Keeps the name found as the method's tag, so the next call takes the short way
                // above. If no script is found, result stays as it was passed in.
                method->m_tag = script->m_pName;
                ZZCreateString(&result, method->m_tag);
            }
        }
        return;
    }
    // The number picks the source of the name: negative is undefined, from 100,000 up a script,
    // below the_numb a built-in, and what lies between is unknown.
    const int n = ScriptReference(args);
    const char* name;
    if (n < 0)
        name = "<undefined>";
    else if (n >= FUNCTION_ID_SCRIPT_BASE)
        name = Script_Id_Name(n);
    else if (n < the_numb)
        name = the_functions[n].name;
    else
        name = "<unknown>";
    ZZCreateString(&result, name);
}

void F_ScriptExecute(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    // Argument 0 is read below, so at least one argument has to be there.
    if (argc < 1) {
        ZZError("script_execute : no script was given");
        return;
    }
    // Sets the flag for the whole call, the resolving of argument 0 included. The member takes the
    // old value before the constructor's body sets 1, so nested calls restore correctly.
    struct ConstructorFlag {
        int32_t saved = g_ZZCConstructorCalledFromNew;
        ConstructorFlag() { g_ZZCConstructorCalledFromNew = 1; }
        ~ConstructorFlag() { g_ZZCConstructorCalledFromNew = saved; }
    } flag;
    const int id = FunctionArgument(args);
    // Skips the argument that names the function: with argc 3 the script gets two arguments, its
    // first being args[1]. They are passed in place, not copied.
    CallFunction(result, self, other, id, std::max(argc - 1, 0), args + 1, true);
}

void F_ScriptExecuteExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    if (argc < 1) {
        ZZError("script_execute_ext : no script was given");
        return;
    }
    RValue* values = nullptr;
    int n = 0;
    // With only the function given, values stays null and n stays 0, and the call is made without
    // arguments.
    if (argc >= 2) {
        if (KindOf(args[1]) == VALUE_ARRAY && args[1].pRefArray != nullptr) {
            values = args[1].pRefArray->m_Array;
            // An array without storage counts as empty, so values is not read later.
            n = values != nullptr ? Array_GetLength(args[1].pRefArray) : 0;
        }
        if (argc >= 3) {
            const int offset = ZZGetInt32(args, 2);
            // An offset equal to the length is allowed and leaves no arguments.
            if (offset < 0 || offset > n) {
                ZZError("array base offset %d is out of range 0..%d", offset, n);
                return;
            }
            n -= offset;
            if (values != nullptr) values += offset;
        }
        // The count can shorten the range but not extend it: for 5 elements, offset 2 and count
        // 10, n is first 3 and stays min(10, 3) = 3.
        if (argc >= 4) n = std::min(ZZGetInt32(args, 3), n);
        // Tested after the offset, so a non-array with an offset other than 0 is reported as a
        // range error, n being 0 for it.
        if (KindOf(args[1]) != VALUE_ARRAY) {
            ZZError("script_execute_ext : argument 2 is not an array");
            return;
        }
    }
    // A negative count can come through the min above; it is taken as no arguments, since n sizes
    // the vector below.
    if (n < 0) n = 0;
    struct ConstructorFlag {
        int32_t saved = g_ZZCConstructorCalledFromNew;
        ConstructorFlag() { g_ZZCConstructorCalledFromNew = 1; }
        ~ConstructorFlag() { g_ZZCConstructorCalledFromNew = saved; }
    } flag;
    const int id = FunctionArgument(args);

    // The arguments are copies, released whatever happens.
    std::vector<RValue> block(static_cast<size_t>(n), Undefined());
    // Declared after the vector and therefore destroyed before it, so the values are released
    // while their storage still exists. Elements not yet filled are undefined values.
    struct ReleaseBlock {
        std::vector<RValue>& block;
        ~ReleaseBlock() {
            for (RValue& v : block) FREE_RValue(&v);
        }
    } release{block};
    for (int i = 0; i < n; ++i) COPY_RValue(&block[static_cast<size_t>(i)], &values[i]);
    // An empty block is passed as null. The false leaves g_pFunction unchanged while a built-in
    // called from here runs, unlike script_execute.
    CallFunction(result, self, other, id, n, block.empty() ? nullptr : block.data(), false);
}
