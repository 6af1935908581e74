// The audio subsystem's one finalise routine.
#pragma once

// Resets all of the audio subsystem's state for the next run: the audio engine and the game's audio bus struct.
void FINALIZE_Audio();
