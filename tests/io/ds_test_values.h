// Small value makers and an error catcher shared by the data-structure tests.
#pragma once

#include "core/error.h"
#include "core/ref_string.h"
#include "core/value.h"

#include <string>

namespace dstest {

inline RValue Num(double d) {
    RValue v{};
    v.val = d;
    v.kind = VALUE_REAL;
    return v;
}

inline RValue Undef() {
    RValue v{};
    v.kind = VALUE_UNDEFINED;
    return v;
}

// A string value released at the end of the scope.
struct Str {
    RValue v{};
    explicit Str(const char* t) { ZZCreateString(&v, t); }
    ~Str() { FREE_RValue(&v); }
    Str(const Str&) = delete;
    Str& operator=(const Str&) = delete;
};

// A value that the test owns and releases.
struct Owned {
    RValue v{};
    Owned() { v.kind = VALUE_UNDEFINED; }
    ~Owned() { FREE_RValue(&v); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
};

inline std::string TextOf(const RValue& v) {
    const char* t = RValue_StringText(v);
    return t != nullptr ? t : "";
}

// Collects the messages raised while it lives.
struct ErrorCatcher {
    static std::string& Last() {
        static std::string last;
        return last;
    }
    // The first message raised since the catcher was made (or First() cleared).
    static std::string& First() {
        static std::string first;
        return first;
    }
    static void Capture(const char* message) {
        if (First().empty()) First() = message;
        Last() = message;
    }
    ErrorReporter previous;
    ErrorCatcher() : previous(SetErrorReporter(Capture)) {
        Last().clear();
        First().clear();
    }
    ~ErrorCatcher() { SetErrorReporter(previous); }
};

}  // namespace dstest
