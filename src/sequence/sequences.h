// Sequences and animation curves as game preparation and shutdown see them.
#pragma once

// Prepares the loaded sequences; false makes game preparation fail.
bool Sequence_Prepare();
// Shutdown: deletes the sequences and the animation curves of the run.
void FINALIZE_Sequence_Main();
