#include "vm/function_objects.h"

#include "core/arguments.h"
#include "core/gc.h"

ZZObjectBase* JS_Standard_Builtin_Function_Prototype = nullptr;

// The property hooks, the has-instance hook and the construct hook of function
// objects belong to the object model and are set there.
ZZObjectBase* JS_SetupFunction(PFUNC_BUILTIN handler, int argc, bool /*isConstructor*/) {
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = VALUE_UNDEFINED;
    ZZSetScriptRef(&v);
    auto* fn = static_cast<CScriptRef*>(v.pObj);
    fn->m_prototype = JS_Standard_Builtin_Function_Prototype;
    if (fn->m_prototype != nullptr) DeterminePotentialRoot(fn, fn->m_prototype);
    fn->m_flags |= OBJFLAG_EXTENSIBLE;
    fn->m_class = "Function";
    fn->m_callCpp = handler;
    fn->Add("length", argc, 0u);
    return fn;
}
