// Debug references as handle checks see them.
#pragma once

#include <cstdint>

// The number of debug reference slots.
extern int32_t g_capacityDbgRefs;
