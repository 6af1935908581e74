#include "core/core_finalise.h"

#include "core/arguments.h"
#include "core/gc.h"

void FINALIZE_Core() {
    FreeAllObjects();
    DoFinalGC();
    ResetGC();
    NurseryRelease();
}
