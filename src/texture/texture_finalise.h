// The texture subsystem's one finalise routine.
#pragma once

// Resets all of the texture subsystem's state for the next run: the texture table and the application surface settings.
void FINALIZE_Texture();
