// The sprite subsystem's one finalise routine.
#pragma once

// Resets all of the sprite subsystem's state for the next run: particles, sprites, fonts and text.
void FINALIZE_Sprite();
