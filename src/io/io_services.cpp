#include "io/io_services.h"

#include "io/async_events.h"
#include "io/buffer_table.h"
#include "io/file_dirs.h"

bool g_strictJsonHandling = true;

// The script-facing file and buffer built-ins arrive with their modules; until
// then these families register none and no file or buffer handle is ever open.
void INITIALIZE_Support_File() { MakeTempDir(); }
void FINALIZE_Support_File() {}

void FINALIZE_Function_File() {
    // Records still queued are never delivered: each is cleaned up and freed.
    MutexGuard http(HttpMutex());
    while (HTTP_REQ_CONTEXT* record = g_pHttpHead) {
        AsyncList_Unlink(nullptr, record);
        if (record->m_pCleanup != nullptr) record->m_pCleanup(record);
        delete record;
    }
}
