#include "core/dbg_refs.h"

// The debugger's reference table sets it as it grows.
int32_t g_capacityDbgRefs = 0;
