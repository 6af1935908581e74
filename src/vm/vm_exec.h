// The interpreter's execution records, as code outside the interpreter sees them.
#pragma once

struct VMExec;

// The innermost running execution record; null while no game code runs.
extern VMExec* g_pCurrentExec;
