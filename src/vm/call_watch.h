#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

// Moved whenever the trace, the profiler or the debugger is switched
// (VMWatchedSwitch), and whenever the record kept for the next callback is kept
// again or forgotten: a repeated call that saw the record fit with all of them
// off knows them still off while the stamp it saw stands.
extern uint64_t g_vmKeptStamp;

// A switch every write of which moves g_vmKeptStamp; read as the value it holds.
template <typename T>
class VMWatchedSwitch {
public:
    constexpr VMWatchedSwitch() = default;
    operator T() const { return m_value; }
    VMWatchedSwitch& operator=(T value) {
        m_value = value;
        ++g_vmKeptStamp;
        return *this;
    }
    T operator->() const
        requires std::is_pointer_v<T>
    {
        return m_value;
    }

private:
    T m_value{};
};

// The switches that have every script call watched: the trace (each call is
// reported by the general call path) and the profiler (each call and return is
// told to it). They lie side by side, so that a call tests both with one load.
struct alignas(2) VMCallWatch {
    VMWatchedSwitch<bool> trace;
    VMWatchedSwitch<bool> profile;
    bool Any() const {
        uint16_t both;
        std::memcpy(&both, this, sizeof both);
        return both != 0;
    }
};
static_assert(sizeof(VMCallWatch) == 2, "both switches are read as one");
extern VMCallWatch g_vmCallWatch;
// The switches by their own names.
inline VMWatchedSwitch<bool>& g_fVMTrace = g_vmCallWatch.trace;
inline VMWatchedSwitch<bool>& g_bProfile = g_vmCallWatch.profile;
