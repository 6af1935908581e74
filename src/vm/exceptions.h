// Script exceptions: throwing, the try records that compiled code pushes on the
// current call frame, the search for the handler, the handler of exceptions that
// nothing catches, and the exception built-ins.
#pragma once

#include "core/value.h"

#include <cstdint>

class CInstance;

// A thrown exception has not been caught yet (a catch block clears it).
extern bool g_fThrownExceptionUnwinding;
// The handler of exceptions that nothing catches: a method value or undefined.
extern RValue g_unhandledException;
// The process exit code after an exception that nothing caught.
extern int32_t g_ReturnCode;
// Stack position of the arguments of the built-in that the interpreter is
// calling (null outside such a call); the try hook measures its record from it.
extern uint8_t* g_pBuiltinArgsOnStack;

// Throws the value from native code called by the interpreter: keeps a counted
// copy in g_exceptionVar and searches the handler. Also clears the index and
// instance error flags.
void ZZThrow(const RValue& value);
// Finds the try record that handles g_exceptionVar, popping the frames in
// between as returns, and points that record at its catch or finally block. With
// no handler anywhere: a runtime-error struct travels on as a native exception,
// any other value is reported as "Unable to find a handler for exception ...".
void UnwindExceptionStack();

// The built-ins.
void F_JSThrow(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JSTryHook(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JSTryUnHook(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JSFinishCatch(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// The result is a counted copy of the pending exception (g_exceptionVar keeps its
// own); when the search found a handler the call instruction releases it.
void F_JSFinishFinally(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ExceptionUnhandledHandler(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// Forgets the unhandled-exception handler, the pending exception and the exit
// status the handler set (shutdown and tests).
void Exceptions_Reset();
