// Time sources: what start-up and shutdown call of them, and their built-ins.
#pragma once

void INITIALIZE_Time_Main();
void FINALIZE_Time_Main();
// Registers the time-source built-ins through Function_Add.
void InitTimeFunctions();
