// Resource reference type codes with their names, and the names of value kinds.
#include "core/ref_names.h"

#include "core/object.h"

#include <cstring>

// Translates resource type codes to names and back by scanning one table, and names the kind of a
// value through a switch. Codes and names in the table are all distinct, so a name found for a
// code leads back to that code. The array size is fixed at 32: a dropped row would leave a
// zero-filled one at the end, whose null name would reach strcmp in Name2Ref.
const RefNameEntry g_name2ref[32] = {
    {"instance", REFID_INSTANCE},
    {"ds_list", REFID_DS_LIST},
    {"ds_map", REFID_DS_MAP},
    {"ds_grid", REFID_DS_GRID},
    {"ds_queue", REFID_DS_QUEUE},
    {"ds_stack", REFID_DS_STACK},
    {"ds_priority", REFID_DS_PRIORITY},
    {"object", REFID_OBJECT},
    {"sprite", REFID_SPRITE},
    {"sound", REFID_SOUND},
    {"room", REFID_ROOM},
    {"path", REFID_PATH},
    {"script", REFID_SCRIPT},
    {"font", REFID_FONT},
    {"timeline", REFID_TIMELINE},
    {"shader", REFID_SHADER},
    {"sequence", REFID_SEQUENCE},
    {"animcurve", REFID_ANIMCURVE},
    {"particle_system_resource", REFID_PARTICLE_SYSTEM_RESOURCE},
    {"dbgref", REFID_DBGREF},
    {"particle_system_instance", REFID_PARTICLE_SYSTEM_INSTANCE},
    {"particle_emitter", REFID_PARTICLE_EMITTER},
    {"particle_type", REFID_PARTICLE_TYPE},
    {"buffer", REFID_BUFFER},
    {"vertex_buffer", REFID_VERTEX_BUFFER},
    {"vertex_format", REFID_VERTEX_FORMAT},
    {"surface", REFID_SURFACE},
    {"time_source", REFID_TIME_SOURCE},
    {"layer", REFID_LAYER},
    {"flexpanel", REFID_FLEXPANEL},
    {"tilemap", REFID_TILEMAP},
    {"tileset", REFID_TILESET},
};

const char* KindName(const RValue* v) {
    switch (v->kind & KIND_MASK) {
        case VALUE_REAL: return "number";
        case VALUE_STRING: return "string";
        case VALUE_ARRAY: return "array";
        case VALUE_PTR: return "ptr";
        case VALUE_VEC3: return "vec3";
        case VALUE_UNDEFINED: return "undefined";
        // An object value is split by its target: OBJECT_KIND_SCRIPTREF gives "method", and a null
        // pObj fails that test and gives "struct".
        case VALUE_OBJECT: return JS_IsCallable_Object(v->pObj) ? "method" : "struct";
        case VALUE_INT32: return "int32";
        case VALUE_VEC4: return "vec4";
        case VALUE_VEC44: return "vec44";
        case VALUE_INT64: return "int64";
        case VALUE_ACCESSOR: return "accessor";
        case VALUE_NULL: return "null";
        case VALUE_BOOL: return "bool";
        case VALUE_ITERATOR: return "iterator";
        case VALUE_REF: return "ref";
        default: return "unknown";
    }
}

const char* RefName(uint32_t type) {
    for (const RefNameEntry& row : g_name2ref)
        if (row.type == type) return row.name;
    return "unknown";
}

// The match is exact and case-sensitive. Null and unmatched names both give 0xFFFFFFFF, a code no
// row uses, so the "unknown" that RefName returns for a missing code ends here as well.
uint32_t Name2Ref(const char* name) {
    if (name == nullptr) return 0xFFFFFFFFu;
    for (const RefNameEntry& row : g_name2ref)
        if (std::strcmp(row.name, name) == 0) return row.type;
    return 0xFFFFFFFFu;
}
