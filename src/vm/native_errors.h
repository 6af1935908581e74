// The errors that the language's own operations raise: type errors and
// reference errors.
#pragma once

// Raises a plain script error with the formatted text.
void JSThrowTypeError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Raises a reference error with the formatted text. Until script exceptions can
// carry native error structs, it is raised as a plain script error, so it is
// reported (or caught) like any runtime error.
void JSThrowReferenceError(const char* format, ...) __attribute__((format(printf, 1, 2)));
