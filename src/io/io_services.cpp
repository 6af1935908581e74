#include "io/io_services.h"

bool g_strictJsonHandling = true;

// The script-facing file, data-structure and buffer built-ins arrive with their
// modules; until then these families register none, no file, data structure or
// buffer handle is ever open, and there is nothing to set up or free.
void INITIALIZE_Support_File() {}
void FINALIZE_Support_File() {}
void FINALIZE_Function_File() {}
void InitFileFunctions() {}
void InitDataStructuresFunctions() {}
void InitBufferFunctions() {}
void FreeAllDataStructures() {}
void FreeAllBuffers() {}
void Setup_SetupDataStructureFunctions(bool /*debug*/) {}
