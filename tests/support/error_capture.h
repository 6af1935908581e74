// Reading back the last error that was shown.
//
// A shown report starts with header lines that name the running event and object
// ("ERROR in action number 1\nof Create Event for object <undefined>:\n") and then
// the message. Tests that check what a routine reported compare the message alone.
#pragma once

#include "core/ref_string.h"
#include "instance/events.h"
#include "instance/objects.h"
#include "vm/error.h"

#include <cstdio>
#include <string>

// The whole text of the last report shown, empty when none.
inline std::string LastErrorReport() {
    if (Display_Error_Message == nullptr || Display_Error_Message->Get() == nullptr) return std::string();
    return Display_Error_Message->Get();
}

// The message of the last report shown by an object event with no code running:
// the report without its two header lines. A report of any other form is returned whole.
inline std::string LastErrorMessage() {
    std::string report = LastErrorReport();
    char header[1024];
    snprintf(header, sizeof header, "ERROR in action number %d\nof %s for object %s:\n", Current_Action_Index + 1,
             Get_Event_Name(RunningEvent().type, RunningEvent().number), Object_Name(RunningEvent().object));
    const std::string prefix = header;
    if (report.compare(0, prefix.size(), prefix) == 0) return report.substr(prefix.size());
    return report;
}

// Ready for the next error: nothing shown yet, errors shown again, and no fatal
// error pending, as at the start of a run.
inline void ResetShownErrors() { Error_ResetState(); }
