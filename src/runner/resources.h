// Finding the game's assets by name.
#pragma once

#include <cstdint>
#include <vector>

// Asset types as the lookup reports them.
enum : int {
    ASSET_OBJECT = 0,
    ASSET_SPRITE = 1,
    ASSET_SOUND = 2,
    ASSET_ROOM = 3,
    ASSET_PATH = 4,
    ASSET_SCRIPT = 5,
    ASSET_FONT = 6,
    ASSET_TIMELINE = 7,
    ASSET_SHADER = 8,
    ASSET_SEQUENCE = 9,
    ASSET_ANIMCURVE = 10,
    ASSET_PARTICLESYSTEM = 11,
    ASSET_NONE = 12,
    ASSET_TILESET = 13,
};

// The name of an asset type in messages ("unknown" outside 0 to 13 and for 12).
const char* AssetTypeName(int type);

// Index (>= 0) of the first asset with that name, with its type in *type; -1 when
// no asset has the name (the type is then not written). Built-in functions count
// as scripts.
int ResourceGetTypeIndex(const char* name, int* type);

// The name of the asset of that type and index, or null for a negative index, a
// type outside 0 to 13, type 12 or an index the family does not have. Script
// indices below 100000 name built-in functions.
const char* ResourceGetName(int index, int type);

// Appends the indices of the existing assets of the type in the family's order
// (nothing for type 12 and types outside 0 to 13).
void ResourceList(int type, std::vector<int32_t>& out);

// Index of the built-in function of that name, or -1; names beginning with "@@"
// are never found.
int BuiltInScriptFind(const char* name);
