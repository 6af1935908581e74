#include "runner/resources.h"

#include "core/value_convert.h"
#include "instance/objects.h"
#include "instance/paths.h"
#include "instance/timelines.h"
#include "room/room_table.h"
#include "room/tilesets.h"
#include "sequence/curve_objects.h"
#include "sequence/sequence_manager.h"
#include "texture/shader.h"
#include "vm/function_registry.h"
#include "vm/script.h"

#include <cstring>

namespace {

// What the lookups need of one asset family. A family this build does not load
// has no entry: no asset of it exists, so lookups find none.
struct AssetFamily {
    int (*find)(const char* name);    // index of the first asset with the name, or -1
    const char* (*name)(int index);   // the name of an existing asset, or null
    void (*list)(std::vector<int32_t>& out);
};

const char* ObjectName(int index) { return Object_Exists(index) ? Object_Name(index) : nullptr; }
const char* RoomName(int index) { return Room_Exists(index) ? Room_Name(index) : nullptr; }
void RoomList(std::vector<int32_t>& out) {
    std::vector<int> rooms;
    Room_List(rooms);
    out.insert(out.end(), rooms.begin(), rooms.end());
}
const char* TilesetName(int index) { return Tileset_Exists(index) ? Tileset_Name(index) : nullptr; }
void TilesetList(std::vector<int32_t>& out) {
    std::vector<int> tilesets;
    Tileset_List(tilesets);
    out.insert(out.end(), tilesets.begin(), tilesets.end());
}
int TimelineFind(const char* name) { return TimeLine_Find(name); }
const char* TimelineName(int index) { return TimeLine_Exists(index) ? TimeLine_Name(index) : nullptr; }
void TimelineList(std::vector<int32_t>& out) { TimeLine_List(out); }
const char* ShaderAssetName(int index) { return ShaderExists(index) ? Shader_Name(index) : nullptr; }
int PathFind(const char* name) { return Path_Find(name); }
const char* PathName(int index) { return Path_Exists(index) ? Path_Name(index) : nullptr; }
void PathList(std::vector<int32_t>& out) { Path_List(out); }

// Scripts by their ids (100000 and up); ids below name built-in functions.
int ScriptFind(const char* name) {
    const int index = Script_Find(name);
    return index >= 0 ? FUNCTION_ID_SCRIPT_BASE + index : -1;
}
const char* ScriptName(int index) {
    if (index < FUNCTION_ID_SCRIPT_BASE) {
        if (index >= the_numb) return nullptr;
        const char* name = nullptr;
        PFUNC_BUILTIN routine = nullptr;
        int argCount = 0;
        Code_Function_GET_the_function(index, &name, &routine, &argCount);
        return name;
    }
    return Script_Exists(index) ? Script_Id_Name(index) : nullptr;
}
void ScriptList(std::vector<int32_t>& out) { Script_List(out); }

// Indexed by asset type.
const AssetFamily kFamilies[14] = {
    {Object_Find, ObjectName, Object_List},        // object
    {nullptr, nullptr, nullptr},                   // sprite
    {nullptr, nullptr, nullptr},                   // sound
    {Room_Find, RoomName, RoomList},               // room
    {PathFind, PathName, PathList},                // path
    {ScriptFind, ScriptName, ScriptList},          // script
    {nullptr, nullptr, nullptr},                   // font
    {TimelineFind, TimelineName, TimelineList},    // timeline
    {Shader_Find, ShaderAssetName, Shader_List},   // shader
    {Sequence_Find, Sequence_Name, Sequence_List}, // sequence
    {AnimCurve_Find, AnimCurve_Name, AnimCurve_List},  // animation curve
    {nullptr, nullptr, nullptr},                   // particle system
    {nullptr, nullptr, nullptr},                   // no asset kind
    {Tileset_Find, TilesetName, TilesetList},      // tileset
};

// The order in which a name is looked up; the built-in functions come right
// after the scripts.
constexpr int kLookupOrder[] = {ASSET_OBJECT, ASSET_SPRITE,   ASSET_SOUND,   ASSET_TILESET, ASSET_PATH,
                                ASSET_FONT,   ASSET_TIMELINE, ASSET_SCRIPT,  -1,            ASSET_ROOM,
                                ASSET_SHADER, ASSET_SEQUENCE, ASSET_ANIMCURVE, ASSET_PARTICLESYSTEM};

}  // namespace

const char* AssetTypeName(int type) {
    static constexpr const char* kNames[14] = {"object", "sprite",  "sound",    "room",            "path",
                                               "script", "font",    "timeline", "shader",          "sequence",
                                               "animation curve", "particle system", "unknown", "tile set"};
    return type >= 0 && type < 14 ? kNames[type] : "unknown";
}

int BuiltInScriptFind(const char* name) {
    if (name == nullptr || strncmp(name, "@@", 2) == 0) return -1;
    return Code_Function_Find_BuiltIn(name);
}

int ResourceGetTypeIndex(const char* name, int* type) {
    if (name == nullptr) return -1;
    for (int kind : kLookupOrder) {
        int index = -1;
        if (kind < 0) {
            index = BuiltInScriptFind(name);
            kind = ASSET_SCRIPT;
        } else if (kFamilies[kind].find != nullptr) {
            index = kFamilies[kind].find(name);
        }
        if (index >= 0) {
            if (type != nullptr) *type = kind;
            return index;
        }
    }
    return -1;
}

const char* ResourceGetName(int index, int type) {
    if (index < 0 || type < 0 || type >= 14 || type == ASSET_NONE || kFamilies[type].name == nullptr) return nullptr;
    return kFamilies[type].name(index);
}

void ResourceList(int type, std::vector<int32_t>& out) {
    if (type < 0 || type >= 14 || kFamilies[type].list == nullptr) return;
    kFamilies[type].list(out);
}

namespace {
// Asset names resolve wherever handles and constants are read, and the text form
// of asset references names the asset.
const bool kTypeIndexInstalled = (g_pfnResourceGetTypeIndex = &ResourceGetTypeIndex, true);
const bool kNamesInstalled = (g_pfnResourceGetName = &ResourceGetName, true);
}  // namespace
