// Paths: what start-up and shutdown call of the path module.
#pragma once

// Start-up hook of the path module.
void INITIALIZE_Path();
// Start of a load: deletes the paths of the previous run.
void Path_Init();
// Shutdown: frees every path.
void Path_Quit();
