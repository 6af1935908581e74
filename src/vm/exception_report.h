// Reporting a script exception that no try block caught.
#pragma once

class ZZVQLException;

// Writes the exception's long message and stack trace between lines of "#" to
// the error console and shows it through the error display as a fatal error.
void ZZCatchVQLException(const ZZVQLException& e);

// Raises the message as a script error (used verbatim) where no script can catch
// it: an error that would travel as an exception is reported here instead, so
// the caller always goes on.
void ZZErrorReported(const char* message);
