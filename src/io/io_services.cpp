#include "io/io_services.h"

#include "io/async_events.h"

bool g_strictJsonHandling = true;

// The script-facing file, data-structure and buffer built-ins arrive with their
// modules; until then these families register none, no file, data structure or
// buffer handle is ever open, and there is nothing to set up or free.
void INITIALIZE_Support_File() {}
void FINALIZE_Support_File() {}
void InitFileFunctions() {}
void InitBufferFunctions() {}
void FreeAllBuffers() {}
void Setup_SetupDataStructureFunctions(bool /*debug*/) {}

void FINALIZE_Function_File() {
    // Records still queued are never delivered: each is cleaned up and freed.
    MutexGuard http(HttpMutex());
    while (HTTP_REQ_CONTEXT* record = g_pHttpHead) {
        AsyncList_Unlink(nullptr, record);
        if (record->m_pCleanup != nullptr) record->m_pCleanup(record);
        delete record;
    }
}
