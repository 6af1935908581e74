// The profiler as the virtual machine sees it: it is told when calls start and end.
#pragma once

#include <cstdint>
#include <vector>

// Call kinds of Push.
enum : int {
    PROFILE_KIND_BUILTIN = 0,   // a built-in function index
    PROFILE_KIND_CODE = 1,      // a code entry index
};

class CProfiler {
public:
    // Records the start of a call / the end of the innermost open call.
    void Push(int kind, int index);
    void Pop();
    // Called with true when a breakpoint stops the game.
    void Pause(bool paused);
    // Writes the profile to the dump file when profiling and dumping are on.
    void ProfileDump();
    // Frees the profiler's data.
    void Clean();

    struct OpenCall {
        int kind;
        int index;
    };
    std::vector<OpenCall> m_open;
    bool m_paused = false;
};

// Set while profiling; the callers tell the profiler only then.
extern bool g_bProfile;
extern CProfiler g_Profiler;

// The profile dump file and interval ("-profiledump"); null / 0 when not asked for.
extern char* g_ProfileDumpFileName;
extern int32_t g_ProfileDumpInterval;
