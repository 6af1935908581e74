#include "runner/resource_names.h"

#include "core/value_convert.h"

// The asset tables are filled by the game-data loader; until a loader keeps
// named assets there is no asset to name.
const char* ResourceGetName(int /*index*/, int /*type*/) { return nullptr; }

namespace {
// The text form of asset references names the asset.
const bool kNamesInstalled = (g_pfnResourceGetName = &ResourceGetName, true);
}  // namespace
