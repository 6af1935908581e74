#include "runner/resources.h"

#include "core/value_convert.h"

#include "vm/function_registry.h"
#include "vm/script.h"

#include <cstring>

int BuiltInScriptFind(const char* name) {
    if (name == nullptr || strncmp(name, "@@", 2) == 0) return -1;
    return Code_Function_Find_BuiltIn(name);
}

// First match wins, in the order objects, sprites, sounds, tilesets, paths,
// fonts, timelines, scripts, built-in functions, rooms, shaders, sequences,
// animation curves, particle systems. Of these only the scripts and the built-in
// functions are kept by this build of the runtime.
int ResourceGetTypeIndex(const char* name, int* type) {
    if (name == nullptr) return -1;
    int index = Script_Find(name);
    if (index < 0) index = BuiltInScriptFind(name);
    if (index >= 0) {
        if (type != nullptr) *type = ASSET_SCRIPT;
        return index;
    }
    return -1;
}

namespace {
// Asset names resolve wherever handles and constants are read.
const bool kTypeIndexInstalled = (g_pfnResourceGetTypeIndex = &ResourceGetTypeIndex, true);
}  // namespace
