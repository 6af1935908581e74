// The errors that the language's own operations raise: type errors, raised as
// plain script errors, and reference errors, thrown as native error structs that
// a script's try blocks catch like any thrown value.
#pragma once

#include "core/value.h"

class CInstance;
class ZZObjectBase;

// Prototype of reference-error structs. Nothing ever fills it, so reference
// errors have no prototype.
extern ZZObjectBase* JS_Standard_Builtin_ReferenceError_Prototype;

// Built-in shape: the result becomes a native error struct of class "Error" with
// the given prototype: "message" (args[0] as text, empty without arguments),
// "name" and "callstack" (the script call stack as text), and in variable slot 0
// an object (prototype: the standard object prototype) whose "constructor" is the
// error struct.
void NativeErrorCall(const char* errorName, ZZObjectBase* prototype, RValue& result, CInstance* self,
                     CInstance* other, int argc, RValue* args);

// Raises a plain script error with the formatted text.
void JSThrowTypeError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Throws a native error struct named "ReferenceError" with the formatted text as
// its message, as a script "throw" does. It returns to the caller, which must
// leave its instruction at once (the interpreter then resumes at the handler).
// When no try block catches it, it is reported as a script error.
void JSThrowReferenceError(const char* format, ...) __attribute__((format(printf, 1, 2)));
