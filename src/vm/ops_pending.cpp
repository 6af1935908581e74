// Handlers of instructions whose features this build does not have yet: calls
// and with-blocks. Each raises an interpreter error that names what is missing
// and stops the running code.
#include "vm/error.h"
#include "vm/interpreter.h"

namespace {

uint8_t* NotAvailable(VMExec* exec, uint8_t* sp, const char* handler, const char* feature) {
    VMError(exec, "%s :: %s is not available in this build", handler, feature);
    VMStopExec(exec);
    return sp;
}

}  // namespace

uint8_t* DoCall(uint32_t, uint8_t* sp, const uint8_t*, VMExec* exec) {
    return NotAvailable(exec, sp, "DoCall", "calling functions");
}
uint8_t* DoCallLibrary(uint32_t, uint8_t* sp, const uint8_t*, VMExec* exec) {
    return NotAvailable(exec, sp, "DoCallLibrary", "calling built-in functions");
}
uint8_t* DoCallVQL(uint32_t, uint8_t* sp, const uint8_t*, VMExec* exec) {
    return NotAvailable(exec, sp, "DoCallVQL", "calling scripts");
}
uint8_t* DoPushEnv(uint32_t, uint8_t* sp, const uint8_t*, VMExec* exec) {
    return NotAvailable(exec, sp, "DoPushEnv", "with-blocks");
}
uint8_t* DoPopEnv(uint32_t, uint8_t* sp, const uint8_t*, VMExec* exec) {
    return NotAvailable(exec, sp, "DoPopEnv", "with-blocks");
}
