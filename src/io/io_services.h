// The file, data-structure and buffer modules as start-up and shutdown see them.
#pragma once

// JSON is parsed strictly (the options set it).
extern bool g_strictJsonHandling;

// Start-up hook of the file support: the game's temporary area.
void INITIALIZE_Support_File();
void FINALIZE_Support_File();
// Shutdown: closes the open text files and frees their names.
void FINALIZE_Function_File();
// Registration of the file, data-structure and buffer built-ins.
void InitFileFunctions();
void InitDataStructuresFunctions();
void InitBufferFunctions();
// Shutdown: frees every data structure and every buffer of the run.
void FreeAllDataStructures();
void FreeAllBuffers();
// Rebinds "ds_grid_set" and "ds_grid_get" to their debug (true) or release variants.
void Setup_SetupDataStructureFunctions(bool debug);
