// The error channel: native code of every layer raises script errors here.
//
// A raised error is formatted into one message and handed to the reporter. The
// virtual machine installs the reporter that builds the full report (the running
// event, object and line, the call chain) and throws it into script code or shows
// it; until one is installed, the message is written to the release console.
#pragma once

// Set by an error raised while errors are suppressed and by every interpreter error.
extern bool Code_Error_Occured;
// While set, errors are only counted in Code_Error_Occured.
extern bool g_fSuppressErrors;

// Raises a script error with a printf-style message. Returns when the error was
// shown (or suppressed); throws when the reporter passes it to script code.
void ZZError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same with a message used verbatim.
void ZZErrorC(const char* text);

// Receives every message that is not suppressed. May throw.
using ErrorReporter = void (*)(const char* message);
// Installs the reporter; null restores the console reporter. Returns the one it replaced.
ErrorReporter SetErrorReporter(ErrorReporter reporter);
