/*
 * Storage for the interpreter's current-record pointer, which starts out null.
 */
#include "vm/vm_exec.h"

VMExec* g_pCurrentExec = nullptr;
