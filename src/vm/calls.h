// Calls of scripts and function values from the interpreter and from native code,
// and the gathering of a with-block's instances.
#pragma once

#include "core/value.h"

#include <cstdint>

class CScript;
class CInstance;
class ZZObjectBase;
struct VMExec;

// Starts a script call in the running record: the arguments (argc values at args,
// the first lowest) stay where they are, padded with undefined up to the larger of
// minArgs and the entry's declared count, the caller's state goes into a frame
// below them and the record switches to the script's code. Given locals are used
// and not freed by the return. Returns the new stack pointer (the callee's frame).
// A missing script raises "call to non-existent script\n"; a script without code
// consumes the arguments and leaves undefined in the last one's slot, and so does
// a call that cannot start; the record then goes on after the call.
uint8_t* DoCallScript(CScript* script, int argc, uint8_t* args, VMExec* exec, ZZObjectBase* locals, int minArgs = 0);

// The call of a function value on the stack (callee, self value, then argc
// arguments), as its instruction's handler makes it, for the release loop:
// lengthSite is the call site's own cache of where the callee keeps "length".
uint8_t* VMCallValueAt(uint8_t* sp, int argc, VMExec* exec, uint32_t& lengthSite);

// The call of the built-in by registry index `index` with the argc values at sp, as
// its instruction's handler makes it, for the release loop: the stack pointer
// after it, the result in the last argument's slot.
uint8_t* VMCallBuiltinAt(uint8_t* sp, int argc, int32_t index, VMExec* exec);
// Calls a function value from native code with the arguments given by pointer.
// A number that is a valid function id becomes a method bound to self.
RValue& ZZVQL_CallMethod(CInstance* self, CInstance* other, RValue& result, int argc, const RValue& method,
                         RValue** args);

// Releases each of argc stack values at args (16 bytes apart, any alignment) and
// makes them undefined.
void VMReleaseArguments(uint8_t* args, int argc);
