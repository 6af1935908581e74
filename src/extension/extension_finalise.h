// The extension subsystem's one finalise routine.
#pragma once

// Resets all of the extension subsystem's state for the next run: nothing yet: extensions are not loaded, so there is no state to let go.
void FINALIZE_Extension();
