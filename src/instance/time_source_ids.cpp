#include "instance/time_source_ids.h"

// No time source exists before the time source module makes its table.
bool TimeSource_Exists(int /*index*/) { return false; }
