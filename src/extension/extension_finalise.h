// The extension subsystem's one finalise routine.
#pragma once

// Resets all of the extension subsystem's state for the next run: the package
// table, the call tables and the extension objects.
void FINALIZE_Extension();
