// Motion grids: what shutdown calls of them.
#pragma once

// Shutdown: frees every motion grid.
void FINALIZE_Motion_Grid();
