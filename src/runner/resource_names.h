// Names of the game's assets by type and index.
#pragma once

// The name of the asset of that type (the asset type numbers of
// runner/resources.h) and index, or null when there is none.
const char* ResourceGetName(int index, int type);
