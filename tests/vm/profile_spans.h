// Hooks that stand for the profiler's and count its spans, for a scope: how many
// are open, and whether one was closed while none was.
#pragma once

#include "vm/debug_hooks.h"

namespace profile_spans {

inline int g_open = 0;
inline bool g_closedUnopened = false;
// The spans opened for code (not built-ins) since the last Reset.
inline int g_codeOpened = 0;

class Counted {
public:
    Counted() : m_saved(g_VMDebugHooks) {
        Reset();
        g_VMDebugHooks.profilePush = [](int kind, int) {
            ++g_open;
            if (kind == PROFILE_KIND_CODE) ++g_codeOpened;
        };
        g_VMDebugHooks.profilePop = [] {
            if (g_open == 0)
                g_closedUnopened = true;
            else
                --g_open;
        };
    }
    ~Counted() {
        g_bProfile = false;
        g_VMDebugHooks = m_saved;
    }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

    static void Reset() {
        g_open = 0;
        g_closedUnopened = false;
        g_codeOpened = 0;
    }
    // Every span opened was closed, and none closed that was not open.
    static bool Balanced() { return g_open == 0 && !g_closedUnopened; }

private:
    VMDebugHooks m_saved;
};

}  // namespace profile_spans
