#pragma once

#include <cstdint>
#include <cstring>

// The switches that have every script call watched: the trace (each call is
// reported by the general call path) and the profiler (each call and return is
// told to it). They lie side by side, so that a call tests both with one load.
struct alignas(2) VMCallWatch {
    bool trace = false;
    bool profile = false;
    bool Any() const {
        uint16_t both;
        std::memcpy(&both, this, sizeof both);
        return both != 0;
    }
};
static_assert(sizeof(VMCallWatch) == 2, "both switches are read as one");
extern VMCallWatch g_vmCallWatch;
// The switches by their own names.
inline bool& g_fVMTrace = g_vmCallWatch.trace;
inline bool& g_bProfile = g_vmCallWatch.profile;
