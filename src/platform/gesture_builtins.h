// The gesture settings' built-ins: a setter (one argument, no result) and a
// getter (no argument, a real) per setting.
#pragma once

// Registers the 22 gesture built-ins (the interaction built-ins' registration
// calls it last).
void AddGestureFunctions();
