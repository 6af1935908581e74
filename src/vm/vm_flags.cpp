/*
 * Starting values of the virtual machine's switches; g_strictMethodOther alone begins true.
 */
#include "vm/vm_flags.h"

bool g_fVMDebug = false;
bool g_fJSIgnoreBadRefs = false;
bool g_strictMethodOther = true;
