// Timelines: what other subsystems read of them by index.
#pragma once

// The timeline's name, or "<undefined>" when there is no such timeline.
const char* TimeLine_Name(int index);

// Start of a load: deletes the timelines of the previous run.
void TimeLine_Init();
// Prepares the loaded timelines' moments; false on failure.
bool TimeLine_Prepare();
// Shutdown: frees every timeline (TimeLine_Quit) and the module (FINALIZE_Timeline_Main).
void TimeLine_Quit();
void FINALIZE_Timeline_Main();
