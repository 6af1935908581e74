// Registration of the graphics family's stand-ins (graphics_pending_builtins.cpp).
#pragma once

void InitPendingGraphicFunctions();
