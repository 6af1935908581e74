// The device log: one line per message on standard error. Tests may install a
// capture hook that receives each line instead.
#pragma once

void ZZNSLog(const char* text);

// Installs a routine that receives every device-log line in place of standard
// error; null restores standard error. Returns the previous hook.
using DeviceLogHook = void (*)(const char* line);
DeviceLogHook SetDeviceLogHook(DeviceLogHook hook);
