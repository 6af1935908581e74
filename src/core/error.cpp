/*
 * Formats a script error into one message, cut to 1023 bytes, and passes it to the current
 * reporter. While errors are suppressed, it sets the flag and formats nothing.
 */
#include "core/error.h"

#include "core/console.h"

#include <cstdarg>
#include <cstdio>

bool Code_Error_Occured = false;
bool g_fSuppressErrors = false;

namespace {

constexpr size_t kMessageSize = 1024;

void ConsoleReporter(const char* message) {
    rel_csol->Output("%s\n", message);
}

ErrorReporter g_reporter = &ConsoleReporter;

void Report(const char* message) { g_reporter(message); }

}  // namespace

ErrorReporter SetErrorReporter(ErrorReporter reporter) {
    ErrorReporter previous = g_reporter;
    // The pointer is never left null, because Report calls it without a test.
    g_reporter = reporter != nullptr ? reporter : &ConsoleReporter;
    return previous;
}

void ZZError(const char* format, ...) {
    if (g_fSuppressErrors) {
        Code_Error_Occured = true;
        return;
    }
    char message[kMessageSize];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    // The list is closed before reporting, since the reporter may throw.
    va_end(args);
    Report(message);
}

void ZZErrorC(const char* text) {
    if (g_fSuppressErrors) {
        Code_Error_Occured = true;
        return;
    }
    char message[kMessageSize];
    snprintf(message, sizeof message, "%s", text != nullptr ? text : "");
    Report(message);
}
