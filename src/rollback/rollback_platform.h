// The operating-system services of the rollback session library: time, process
// id, the assertion report, boolean settings from the environment and the
// debugger break; and the library's own log, silent unless the environment
// switches it on ("ggpo_log", "ggpo_log_file").
#pragma once

#include <cstdint>

class RollbackPlatform {
public:
    // Milliseconds since the first call, on the monotonic clock (the first call answers 0).
    static uint32_t GetCurrentTimeMS();
    static int32_t GetProcessID();
    // The text and a line end on the standard error stream, flushed.
    static void AssertFailed(const char* text);
    // True when the environment variable equals "true" in any case.
    static bool GetConfigBool(const char* name);
    // Stops in an attached debugger; without one it returns (see the .cpp).
    static void DebugBreak();
    // Tests replace the break so that a sync-test mismatch can be watched.
    static void (*ms_pfnDebugBreak)();
    // Counts breaks taken, for tests.
    static int32_t ms_breakCount;
};

namespace Rollback {
// printf-style line of the library's log (callers end their lines with "\n").
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Forgets the log's lazily read settings and closes its file (start of a run, tests).
void ResetLog();
}  // namespace Rollback
