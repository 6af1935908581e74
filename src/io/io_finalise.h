// The io subsystem's one finalise routine.
#pragma once

// Resets all of the io subsystem's state for the next run: file handles, the file-function state, buffers and data structures.
void FINALIZE_IO();
