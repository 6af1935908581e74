#include "sequence/sequences.h"

// Sequences are built with the sequence loader; until then there is nothing to
// prepare or delete.
bool Sequence_Prepare() { return true; }
void FINALIZE_Sequence_Main() {}
