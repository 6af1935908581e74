#include "core/core_finalise.h"

#include "core/arguments.h"
#include "core/date_time.h"
#include "core/gc.h"
#include "core/random.h"

void FINALIZE_Core() {
    FreeAllObjects();
    DoFinalGC();
    ResetGC();
    NurseryRelease();
    // Each run draws the same numbers until the game seeds the generator.
    InitRandom(0);
    g_randomSeedGuard = false;
    // Dates start each run in local time.
    DateTime_Reset();
}
