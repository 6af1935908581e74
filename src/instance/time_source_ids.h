// Time sources as handle checks see them.
#pragma once

// True when the index names a time source that exists.
bool TimeSource_Exists(int index);
