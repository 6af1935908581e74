/*
 * Builds callable objects around built-in handlers and holds the prototype they share. Each object
 * takes the prototype as it is when the object is built: one made while the pointer is still null
 * gets none, and setting the pointer later does not change it.
 */
#include "vm/function_objects.h"

#include "core/arguments.h"
#include "core/gc.h"
#include "vm/js_conversions.h"
#include "vm/object_model.h"
#include "vm/struct_prototypes.h"

ZZObjectBase* JS_Standard_Builtin_Function_Prototype = nullptr;

namespace {
// Once the collector has freed every object, nothing of this is left to hold.
const bool kForgetOnFreeAll = (GC_AddFreeAllHook([] { JS_Standard_Builtin_Function_Prototype = nullptr; }), true);
}  // namespace

ZZObjectBase* JS_SetupFunction(PFUNC_BUILTIN handler, int argc, bool isConstructor) {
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
    fn->m_getOwnProperty = JS_DefaultGetOwnProperty;
    fn->m_deleteProperty = JS_DeleteProperty;
    fn->m_defineOwnProperty = JS_DefineOwnProperty_Internal;
    fn->m_callCpp = handler;
    fn->m_hasInstance = HasInstance;
    // Otherwise m_construct stays as ZZSetScriptRef left it.
    if (isConstructor) fn->m_construct = JS_StandardBuiltInObjectConstructor;
    fn->Add("length", argc, 0u);
    return fn;
}
