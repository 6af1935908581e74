// Switches of the virtual machine set from the command line and the options.
#pragma once

// The virtual machine's trace output ("-vmtrace", the debug-event built-in).
extern bool g_fVMDebug;
// References to freed objects read as undefined instead of failing.
extern bool g_fJSIgnoreBadRefs;
// Method calls on values that are not methods are let through (options flag).
extern bool g_strictMethodOther;
