// Finding the game's assets by name.
#pragma once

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
    ASSET_TILESET = 13,
};

// Index (>= 0) of the first asset with that name, with its type in *type; -1 when
// no asset has the name (the type is then not written). Built-in functions count
// as scripts.
int ResourceGetTypeIndex(const char* name, int* type);

// Index of the built-in function of that name, or -1; names beginning with "@@"
// are never found.
int BuiltInScriptFind(const char* name);
