/*
 * Sends each message to the installed hook, or to standard error when none is set; the hook is
 * swapped atomically.
 */
#include "core/device_log.h"

#include <atomic>
#include <cstdio>

namespace {
std::atomic<DeviceLogHook> g_deviceLogHook{nullptr};
}

void ZZNSLog(const char* text) {
    if (DeviceLogHook hook = g_deviceLogHook.load()) {
        hook(text);
        return;
    }
    fprintf(stderr, "%s\n", text);
}

DeviceLogHook SetDeviceLogHook(DeviceLogHook hook) { return g_deviceLogHook.exchange(hook); }
