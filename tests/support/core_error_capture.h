// Errors raised through the core error channel, kept for tests of any layer.
//
// The log puts itself in front of the reporter in place when a test first
// clears it (after start-up, so a VM's reporter is already installed): each
// message is kept and then handed on, so the VM's error display (when the test
// binary has one) still shows or throws it.
#pragma once

#include "core/error.h"
#include "vm_shared_objects.h"

#include <string>

struct CoreErrorLog {
    bool occurred = false;
    // The first message since the log was cleared, as an error display keeps
    // the first error it shows.
    std::string first;
    ErrorReporter next = nullptr;
    bool installed = false;

    // Forgets what was kept, with the VM's display flags when there is a VM
    // (and installs the log the first time).
    void Clear();
};

inline CoreErrorLog& CoreErrors() {
    static CoreErrorLog log;
    return log;
}

inline void CaptureCoreError(const char* message) {
    CoreErrorLog& log = CoreErrors();
    if (!log.occurred) log.first = message != nullptr ? message : "";
    log.occurred = true;
    if (log.next != nullptr) log.next(message);
}

inline void CoreErrorLog::Clear() {
    occurred = false;
    first.clear();
    ResetVMErrorFlags();
    if (!installed) {
        installed = true;
        next = SetErrorReporter(&CaptureCoreError);
    }
}
