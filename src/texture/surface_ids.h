// Surface ids as handle checks see them.
#pragma once

#include <cstdint>

// The id the next surface gets; ids below it have been handed out.
extern int32_t g_currSurfID;
