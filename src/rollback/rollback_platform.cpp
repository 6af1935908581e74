/*
 * Gives the rollback library its clock, process id, environment settings, debugger break and log.
 * The clock counts from its first call in the process, and the log subtracts a start time of its
 * own so its lines begin near zero. Log settings are read on the first Log call and kept in g_log
 * until ResetLog clears the read flags. A mutex in g_log serialises Log and ResetLog, so neither
 * may be called while it is held.
 */
#include "rollback/rollback_platform.h"

#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {

bool g_haveStart = false;
timespec g_start{};

// Whether a debugger is attached: the tracer line of /proc/self/status.
bool TracerAttached() {
    // On Linux the TracerPid line holds 0 when no process is tracing this one, and atoi skips the
    // blank before the number. If the file can't be opened, the answer is no debugger.
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return false;
    char line[256];
    bool attached = false;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, "TracerPid:", 10) == 0) {
            attached = std::atoi(line + 10) != 0;
            break;
        }
    }
    std::fclose(f);
    return attached;
}

// A debugger break that only traps when someone is there to catch it: the
// sync test goes on with the next frame after a mismatch.
void DefaultDebugBreak() {
    // Without a tracer the default action of SIGTRAP would end the process, hence the test first.
    if (TracerAttached()) std::raise(SIGTRAP);
}

// The generator of the sync test's random inputs is seeded once at start.
const bool kSeeded = (std::srand(static_cast<unsigned>(RollbackPlatform::GetProcessID()) +
                                 RollbackPlatform::GetCurrentTimeMS()),
                      true);

struct LogState {
    bool settingRead = false;
    bool enabled = false;
    bool toFile = false;
    bool fileSettingRead = false;
    bool haveStart = false;
    uint32_t start = 0;
    FILE* file = nullptr;
    std::mutex mutex;
};
LogState g_log;

}  // namespace

void (*RollbackPlatform::ms_pfnDebugBreak)() = DefaultDebugBreak;
int32_t RollbackPlatform::ms_breakCount = 0;

uint32_t RollbackPlatform::GetCurrentTimeMS() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (!g_haveStart) {
        g_start = now;
        g_haveStart = true;
        return 0;
    }
    // The nanosecond part may be negative, and the unsigned sum still comes out right. From 1.9 s
    // to 3.1 s, sec is 2 and ns is -800, giving 2000 - 800 = 1200.
    const uint32_t sec = static_cast<uint32_t>(now.tv_sec - g_start.tv_sec);
    const int32_t ns = static_cast<int32_t>((now.tv_nsec - g_start.tv_nsec) / 1000000);
    return sec * 1000u + static_cast<uint32_t>(ns);
}

int32_t RollbackPlatform::GetProcessID() { return static_cast<int32_t>(getpid()); }

void RollbackPlatform::AssertFailed(const char* text) {
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
}

bool RollbackPlatform::GetConfigBool(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && strcasecmp(v, "true") == 0;
}

void RollbackPlatform::DebugBreak() {
    // Counted before the hook is looked at, so a null hook still leaves a trace for tests.
    ++ms_breakCount;
    if (ms_pfnDebugBreak != nullptr) ms_pfnDebugBreak();
}

void Rollback::ResetLog() {
    std::lock_guard<std::mutex> lock(g_log.mutex);
    if (g_log.file != nullptr) std::fclose(g_log.file);
    g_log.file = nullptr;
    g_log.settingRead = false;
    g_log.enabled = false;
    // toFile needs no reset, because clearing this flag makes Log read it again before use.
    g_log.fileSettingRead = false;
    g_log.haveStart = false;
}

void Rollback::Log(const char* format, ...) {
    (void)kSeeded;
    std::lock_guard<std::mutex> lock(g_log.mutex);
    if (!g_log.settingRead) {
        g_log.enabled = RollbackPlatform::GetConfigBool("ggpo_log");
        g_log.settingRead = true;
    }
    if (!g_log.enabled) return;
    if (!g_log.fileSettingRead) {
        g_log.toFile = RollbackPlatform::GetConfigBool("ggpo_log_file");
        g_log.fileSettingRead = true;
    }
    // If the file can't be opened, the line goes to stdout and the next Log call tries again.
    if (g_log.toFile && g_log.file == nullptr) {
        char name[128];
        std::snprintf(name, sizeof name, "log-%d.log", RollbackPlatform::GetProcessID());
        g_log.file = std::fopen(name, "w");
    }
    if (!g_log.haveStart) {
        g_log.start = RollbackPlatform::GetCurrentTimeMS();
        g_log.haveStart = true;
    }
    const uint32_t t = RollbackPlatform::GetCurrentTimeMS() - g_log.start;
    FILE* out = g_log.file != nullptr ? g_log.file : stdout;
    // Seconds and padded milliseconds: t = 12045 prints as "12.045 : ".
    std::fprintf(out, "%d.%03d : ", static_cast<int>(t / 1000), static_cast<int>(t % 1000));
    va_list args;
    va_start(args, format);
    std::vfprintf(out, format, args);
    va_end(args);
    std::fflush(out);
}
