// Arguments of a built-in that reads a fixed number of them.
//
// The call instruction checks no argument count, and script_execute or a method
// value may hand a handler fewer arguments than it reads. Such a handler reads
// through FixedArgs: when the call passed enough, it sees the caller's array
// unchanged; otherwise it sees a local copy whose missing cells are undefined,
// so the argument readers report them as they report any undefined argument
// instead of reading past the caller's array.
#pragma once

#include "core/value.h"

template <int N>
class FixedArgs {
public:
    FixedArgs(RValue* args, int argc) : m_args(args) {
        if (argc >= N) return;
        for (int i = 0; i < N; ++i) {
            if (i < argc) {
                m_padded[i] = args[i];  // a plain view: no reference is taken or released
            } else {
                m_padded[i] = RValue{};
                m_padded[i].kind = VALUE_UNDEFINED;
            }
        }
        m_args = m_padded;
    }
    FixedArgs(const FixedArgs&) = delete;
    FixedArgs& operator=(const FixedArgs&) = delete;

    RValue* get() const { return m_args; }

private:
    RValue* m_args;
    RValue m_padded[N];
};
