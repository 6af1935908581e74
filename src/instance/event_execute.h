// The run of one event's code, shared by CEvent::Execute and the dispatch loop,
// which inlines it: the running event's relative flag cleared for the run and restored however
// the code ends, native code called directly, loaded code through the code
// entry with a result that is dropped (an entry with no code buffer without a call).
#pragma once

#include "instance/events.h"
#include "vm/code.h"

// Loaded code run for self and other, its result dropped.
[[gnu::always_inline]] inline void EventRunCode(CCode* code, CInstance* self, CInstance* other) {
    Code_ExecuteDropped(self, other, code);
}

// Whether running the entry goes into the interpreter: an entry with no code
// buffer runs nothing.
inline bool EventCodeHasWords(const CCode* code) { return code->m_pVM != nullptr; }
// What running an entry with no code buffer does: the error flag cleared, as
// by every run of an entry (written only when set).
[[gnu::always_inline]] inline void EventSkipCode() {
    if (Code_Error_Occured) Code_Error_Occured = false;
}

[[gnu::always_inline]] inline void EventRun(const CEvent* event, CInstance* self, CInstance* other) {
    struct Restore {
        uint8_t saved = RunningEvent().relative;
        ~Restore() { RunningEvent().relative = saved; }
    } restore;
    RunningEvent().relative = 0;
    if (event->m_pNative != nullptr) {
        event->m_pNative(self, other);
    } else if (event->m_pCode != nullptr) {
        EventRunCode(event->m_pCode, self, other);
    }
}
