#include "vm/error.h"

#include "core/console.h"
#include "core/ref_string.h"

#include <cstdarg>
#include <cstdio>

bool Code_Error_Occured = false;
bool Display_Error_Occurred = false;
RefString* Display_Error_Message = nullptr;
bool aborterror = false;
bool g_fSuppressErrors = false;
bool g_ForceErrorOnWarning = false;

void ZZError(const char* format, ...) {
    if (g_fSuppressErrors) {
        Code_Error_Occured = true;
        return;
    }
    char message[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    Error_Show_Action(message, true, false);
}

void ZZErrorC(const char* text) {
    if (g_fSuppressErrors) {
        Code_Error_Occured = true;
        return;
    }
    char message[1024];
    snprintf(message, sizeof message, "%s", text != nullptr ? text : "");
    Error_Show_Action(message, true, false);
}

void ZZWarning(const char* format, ...) {
    char message[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    if (g_ForceErrorOnWarning) {
        ZZErrorC(message);
        return;
    }
    rel_csol->Output("Warning! - %s(%d) : %s\n", "<unknown>", 0, message);
}

// Until the interpreter exists there is no running code to name in the report and
// no script exception to throw: the report is the message alone and it is shown.
void Error_Show_Action(const char* message, bool abort, bool /*forceShow*/) {
    Error_Show(message != nullptr ? message : "", abort);
}

void Error_Show(const char* report, bool abort) {
    if (aborterror) return;
    if (Display_Error_Message != nullptr) Display_Error_Message->Dec();
    RValue tmp{};
    tmp.kind = VALUE_UNDEFINED;
    ZZSetString(&tmp, report);
    Display_Error_Message = tmp.pRefString;
    if (!g_fSuppressErrors) rel_csol->Output("ERROR!!! :: %s\n", report);
    Display_Error_Occurred = true;
    if (abort) {
        aborterror = true;
    }
}
