// Registration of the graphics family's stand-ins (graphics_pending_builtins.cpp).
#pragma once

void InitPendingGraphicFunctions();

#include "core/object.h"

// The debug overlay's handler of one of its built-in names (null for names it
// does not serve); installed by the overlay, which lives above this library.
// Until it is, those names keep their stand-ins.
extern PFUNC_BUILTIN (*g_pfnDebugOverlayBuiltin)(const char* name);
