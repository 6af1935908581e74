#include "vm/native_errors.h"

#include "vm/error.h"

#include <cstdarg>
#include <cstdio>

void JSThrowTypeError(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    ZZErrorC(text);
}

void JSThrowReferenceError(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    ZZErrorC(text);
}
