#include "core/memory_manager.h"
#include "debug/profiler.h"

char* g_ProfileDumpFileName = nullptr;
int32_t g_ProfileDumpInterval = 0;

// The call-tree profile and its dump file arrive with the profiler; until then
// there is no profile to write.
void CProfiler::ProfileDump() {}

void CProfiler::Clean() {
    m_open.clear();
    m_paused = false;
    m_enabled = false;
    if (g_ProfileDumpFileName != nullptr) MemoryManager::Free(g_ProfileDumpFileName);
    g_ProfileDumpFileName = nullptr;
    g_ProfileDumpInterval = 0;
}
