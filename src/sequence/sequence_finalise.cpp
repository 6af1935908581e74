#include "sequence/sequence_finalise.h"

#include "sequence/sequences.h"

void FINALIZE_Sequence() {
    FINALIZE_Sequence_Main();
}
