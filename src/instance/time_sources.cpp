#include "instance/time_sources.h"

// Time sources arrive with their module; until then there is nothing to set up
// or free, and the family registers no built-ins.
void INITIALIZE_Time_Main() {}
void FINALIZE_Time_Main() {}
void InitTimeFunctions() {}
