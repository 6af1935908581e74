#include "runner/resource_names.h"

// The asset tables are filled by the game-data loader; until a loader keeps
// named assets there is no asset to name.
const char* ResourceGetName(int /*index*/, int /*type*/) { return nullptr; }
