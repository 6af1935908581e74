// The call-tree profiler. Instrumented call sites (scripts and built-ins in the
// virtual machine, named engine sections) open and close spans; the profiler
// keeps a tree of call paths with calls and time per node, and totals per frame
// and per game step. The remote debugger switches it on and collects the tree;
// with a report file from the command line it also writes a text report.
// Main thread only. Times are microseconds of the frame clock, with the
// profiler's own cost left out.
#pragma once

#include "debug/dbg_wire.h"
#include "vm/debug_hooks.h"

#include <cstdint>
#include <string>
#include <vector>

// Span kinds.
enum : int {
    PROFILE_KIND_SECTION = 6,  // a named engine section (ids below)
};

// Engine section ids.
enum : int {
    PROFILE_SECTION_HANDLE_COLLISION = 0,
    PROFILE_SECTION_HANDLE_STEP = 4,
    PROFILE_SECTION_HANDLE_INSTANCE_MOVEMENT = 5,
    PROFILE_SECTION_UPDATE_ACTIVE_LISTS = 7,
    PROFILE_SECTION_HANDLE_ALARM = 8,
    PROFILE_SECTION_HANDLE_OTHER = 10,
    PROFILE_SECTION_ROOM_SPEED_SYNC = 20,
    PROFILE_SECTION_DO_A_STEP = 21,
    PROFILE_SECTION_COUNT = 27,
};

// The name of an engine section; null for an unknown id.
const char* Profiler_SectionName(int id);

struct ProfileSpan {
    int32_t kind;
    int32_t id;
    int32_t node;
    uint64_t start;
};

struct ProfileNode {
    uint32_t key;          // kind in bits 28-31, id in bits 0-27
    uint64_t calls;
    uint64_t time;         // all its calls
    int32_t firstChild;    // -1 none
    int32_t nextSibling;   // -1 none
    uint32_t frameTime;    // time added to it, in 32 bits
};

// One line of the report: every node of the same key summed.
struct ProfileDumpEntry {
    uint32_t key;
    uint64_t calls;
    uint64_t time;
};
// Report order: -1 when a took longer, 1 when shorter, 0 when equal.
int cmpDumpNode(const ProfileDumpEntry& a, const ProfileDumpEntry& b);
// Formats one line (at most 1022 characters) onto the open report file.
void ProfileWriteLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

class CProfiler {
public:
    // Start-up: the report file name (or null) and the report interval in seconds.
    void Init(const char* fileName, int32_t interval);
    void BeginFrame();
    void EndFrame();
    void BeginStep();
    void EndStep();
    // Opens a span of kind and id under the current node / closes the innermost.
    void Push(int kind, int id);
    void Pop();
    // A breakpoint or the debugger pauses (true) or resumes (false) the game.
    void Pause(bool paused);
    // The debugger switches profiling on and off.
    void Enable(bool enabled);
    // Appends the profile to a debugger reply and starts a new measurement; a
    // frame in progress or no complete frame gives the single count 0.
    void WriteProfileData(DbgWriter& out);
    // Writes the report at game end when one was asked for.
    void ProfileDump();
    // Writes the report now.
    void DumpProfileData();
    // Shutdown: releases everything.
    void Clean();

    uint64_t Now() const;
    int32_t FindOrCreateNode(int kind, int id);
    void ResetTree();

    uint64_t m_overhead = 0;
    std::vector<ProfileSpan> m_spans;
    std::vector<ProfileNode> m_nodes;
    bool m_initialised = false;
    bool m_enabled = false;
    bool m_paused = false;
    bool m_inFrame = false;
    bool m_reportToFile = false;
    std::string m_reportPath;
    bool m_reportInSaveArea = false;  // its folder is made when missing
    uint64_t m_reportReference = 0;
    std::vector<std::string> m_codeNames;
    bool m_haveCodeNames = false;
    int32_t m_reportInterval = 0;
    int32_t m_frameCount = 0;
    uint64_t m_frameStart = 0;
    uint64_t m_frameTotal = 0;
    uint64_t m_wallTotal = 0;
    uint64_t m_stepStart = 0;
    uint64_t m_stepTotal = 0;
    uint64_t m_lastStepTime = 0;
    int32_t m_currentNode = 0;
};

extern CProfiler g_Profiler;

// The report file and interval ("-profiledump"); null / 0 when not asked for.
extern char* g_ProfileDumpFileName;
extern int32_t g_ProfileDumpInterval;
