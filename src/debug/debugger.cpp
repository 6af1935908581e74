// The debugger's hooks into the interpreter (the message loop of a stop and the
// connection test) are installed beside the message loop, in debug_control.cpp:
// nothing else of this file is called, so a static library would leave it out.
#include "debug/debugger.h"
