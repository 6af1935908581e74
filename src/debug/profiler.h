// The profiler as the virtual machine sees it: it is told when calls start and end.
#pragma once

#include "debug/dbg_wire.h"
#include "vm/debug_hooks.h"

#include <cstdint>
#include <vector>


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
    // The debugger switches profiling on and off; off also stops recording.
    void Enable(bool enabled);
    // Appends the profile data to a debugger reply. The call tree is not kept
    // yet, so this is always the form of a profile with no complete frame.
    void WriteProfileData(DbgWriter& out);

    struct OpenCall {
        int kind;
        int index;
    };
    std::vector<OpenCall> m_open;
    bool m_paused = false;
    bool m_enabled = false;
};

extern CProfiler g_Profiler;

// The profile dump file and interval ("-profiledump"); null / 0 when not asked for.
extern char* g_ProfileDumpFileName;
extern int32_t g_ProfileDumpInterval;
