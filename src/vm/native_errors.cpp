/*
 * Builds the error structs that scripts can catch and raises the errors of the engine's own
 * operations. JSThrowReferenceError formats its text, has NativeErrorCall turn it into a struct
 * and hands that to F_JSThrow; g_fDoExceptionUnwind then tells whether a handler took it or it
 * must be reported through ZZError. JSThrowTypeError builds no struct and goes straight to
 * ZZErrorC. Local values start as undefined, so they can be released or overwritten on each path.
 */
#include "vm/native_errors.h"

#include "core/gc.h"
#include "core/memory_manager.h"
#include "core/object.h"
#include "core/ref_string.h"
#include "core/value_convert.h"
#include "vm/call_stack_text.h"
#include "vm/error.h"
#include "vm/exceptions.h"
#include "vm/interpreter.h"
#include "vm/js_conversions.h"
#include "vm/struct_prototypes.h"

#include <cstdarg>
#include <cstdio>
#include <string>

ZZObjectBase* JS_Standard_Builtin_ReferenceError_Prototype = nullptr;

namespace {

constexpr uint32_t kHiddenAttributes = VARFLAG_CONFIGURABLE | VARFLAG_WRITABLE;  // 6

RValue UndefinedValue() {
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = VALUE_UNDEFINED;
    return v;
}

// Returns a copy, so the text outlives the release of the object; a member that is missing, is not
// a string or has no text gives an empty string.
std::string MemberText(ZZObjectBase* obj, const char* name) {
    RValue* cell = obj->FindValue(name);
    if (cell == nullptr || KindOf(*cell) != VALUE_STRING) return {};
    const char* text = RValue_StringText(*cell);
    return text != nullptr ? text : "";
}

}  // namespace

void NativeErrorCall(const char* errorName, ZZObjectBase* prototype, RValue& result, CInstance*, CInstance*,
                     int argc, RValue* args) {
    // The message first: reading it may run script code (a toString).
    RValue message = UndefinedValue();
    if (argc >= 1 && args != nullptr) F_JS_ToString(&message, &args[0]);
    // Without arguments the message is still undefined here; it becomes an empty string, so the
    // struct's message is a string in each case.
    if (KindOf(message) != VALUE_STRING) {
        FREE_RValue(&message);
        ZZCreateString(&message, "");
    }

    FREE_RValue(&result);
    ZZObjectBase* error = JS_NewPlainStruct(&result);
    error->m_class = "Error";
    error->m_prototype = prototype;
    error->m_flags |= OBJFLAG_EXTENSIBLE;
    // The prototype pointer is assigned directly, so the collector is told about the new link
    // separately.
    if (prototype != nullptr) DeterminePotentialRoot(error, prototype);

    error->Add("message", message, VARFLAG_DEFAULT);
    FREE_RValue(&message);
    error->Add("name", errorName != nullptr ? errorName : "", VARFLAG_DEFAULT);
    char* callstack = vmGetCallStack();
    error->Add("callstack", callstack != nullptr ? callstack : "", VARFLAG_DEFAULT);
    if (callstack != nullptr) MemoryManager::Free(callstack);

    // Slot 0 (the prototype member): an object whose "constructor" is the error.
    RValue holder = UndefinedValue();
    ZZObjectBase* ctorHolder = JS_NewPlainStruct(&holder);
    ctorHolder->Add("constructor", error, kHiddenAttributes);
    error->Add(0, ctorHolder, kHiddenAttributes);
    FREE_RValue(&holder);
}

void JSThrowTypeError(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    ZZErrorC(text);
}

void JSThrowReferenceError(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    // Text beyond 1,023 characters is cut off, as vsnprintf keeps the last byte of the buffer for
    // the terminator.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);

    RValue message = UndefinedValue();
    ZZCreateString(&message, text);
    RValue error = UndefinedValue();
    NativeErrorCall("ReferenceError", JS_Standard_Builtin_ReferenceError_Prototype, error, nullptr, nullptr, 1,
                    &message);
    FREE_RValue(&message);

    RValue unused = UndefinedValue();
    F_JSThrow(unused, nullptr, nullptr, 1, &error);
    FREE_RValue(&unused);
    // Set when a try block will take the error: only the local reference is dropped then, and
    // nothing is reported.
    if (g_fDoExceptionUnwind) {
        FREE_RValue(&error);
        return;
    }
    // No try block caught it. The struct has no prototype and so no text of its
    // own, which would let the throw end without a word; report it by its name
    // and message instead.
    const std::string report = MemberText(error.pObj, "name") + ": " + MemberText(error.pObj, "message");
    const std::string callstack = MemberText(error.pObj, "callstack");
    FREE_RValue(&error);
    ZZError("Unable to find a handler for exception %s\n%s\n", report.c_str(), callstack.c_str());
}
