// Opening what earlier replies referred to: instances by id, structs and arrays
// by handle, and the structs behind flex-panel nodes.
#include "debug/debug_inspect.h"

#include "core/array.h"
#include "core/builtin_variables.h"
#include "core/console.h"
#include "core/error.h"
#include "core/object.h"
#include "core/value.h"
#include "core/value_convert.h"
#include "debug/dbg_values.h"
#include "debug/debug_commands.h"
#include "instance/instance.h"
#include "sequence/flex_nodes.h"
#include "sprite/sprites.h"


namespace {

// How a field travels: as one of three 32-bit numbers, or as Value, the full serialised script
// value, which skips the conversion to a number.
enum class Field { U32, F32, S32, Value };

// A built-in variable's value as its getter produces it, errors suppressed;
// undefined when there is no such variable or the getter fails.
RValue GetBuiltIn(CInstance* instance, const char* name, int index = ARRAY_INDEX_NO_INDEX) {
    RValue v{};
    // Set before the lookup so that the early return below already hands back undefined.
    v.kind = VALUE_UNDEFINED;
    const int32_t id = Variable_BuiltIn_Find(name);
    if (id < 0 || builtin_variables[id].f_getroutine == nullptr) return v;
    // The previous setting is put back at the end rather than cleared, so a caller that had
    // already suppressed errors keeps them suppressed. The catch below swallows every exception,
    // so the restoring line is always reached.
    const bool saved = g_fSuppressErrors;
    g_fSuppressErrors = true;
    try {
        if (!builtin_variables[id].f_getroutine(instance, index, &v)) {
            // A getter may have written something before it failed; that is released before the
            // result is reset to undefined.
            FREE_RValue(&v);
            v.kind = VALUE_UNDEFINED;
        }
    } catch (...) {
        FREE_RValue(&v);
        v.kind = VALUE_UNDEFINED;
    }
    g_fSuppressErrors = saved;
    return v;
}

// The value as a number, 0 where it is none.
double NumberOf(const RValue& v) {
    // The mask strips everything but the kind from the tag before comparing. Strings, undefined
    // and other kinds count as 0, so a numeric field is still written when its getter failed.
    switch (v.kind & KIND_MASK) {
    case VALUE_REAL:
    case VALUE_BOOL: return v.val;
    case VALUE_INT32: return v.v32;
    case VALUE_INT64: return static_cast<double>(v.v64);
    default: return 0.0;
    }
}

void WriteNumber(DbgWriter& out, Field type, double value) {
    switch (type) {
    // Going through a 64-bit integer keeps negative numbers defined: -1 becomes 0xFFFFFFFF,
    // whereas converting a negative double straight to an unsigned type is undefined in C++.
    case Field::U32: out.U32(static_cast<uint32_t>(static_cast<int64_t>(value))); break;
    case Field::S32: out.S32(static_cast<int32_t>(static_cast<int64_t>(value))); break;
    default: out.F32(static_cast<float>(value)); break;
    }
}

// Writes the value only, never the name. The reader identifies a field by its position, so the
// order and types in the tables below are the wire format.
void WriteBuiltIn(DbgWriter& out, CInstance* instance, const char* name, Field type, int index = ARRAY_INDEX_NO_INDEX) {
    RValue v = GetBuiltIn(instance, name, index);
    if (type == Field::Value)
        VM::WriteRValueToBuffer(&v, out);
    else
        WriteNumber(out, type, NumberOf(v));
    FREE_RValue(&v);
}

struct Entry {
    const char* name;
    Field type;
};

// Fields 3 to 13 and 15 to 22.
constexpr Entry kMotion[] = {
    {"x", Field::F32}, {"y", Field::F32}, {"direction", Field::F32}, {"friction", Field::F32},
    {"gravity", Field::F32}, {"gravity_direction", Field::F32}, {"hspeed", Field::F32}, {"vspeed", Field::F32},
    {"speed", Field::F32}, {"xprevious", Field::F32}, {"yprevious", Field::F32},
};
// These follow the sprite index, which WriteInstanceBuiltInVariables writes itself between the
// motion and image tables.
constexpr Entry kImage[] = {
    {"image_alpha", Field::F32}, {"image_angle", Field::F32}, {"image_blend", Field::U32},
    {"image_index", Field::F32}, {"image_number", Field::U32}, {"image_speed", Field::F32},
    {"image_xscale", Field::F32}, {"image_yscale", Field::F32},
};
// Fields 35 to 41, with the values sent without path and timeline state.
struct PathEntry {
    const char* name;
    Field type;
    double absent;
};
// The third member is sent when the instance has no path: path_index -1 goes out as 0xFFFFFFFF,
// and path_scale as 1.
constexpr PathEntry kPath[] = {
    {"path_index", Field::U32, -1}, {"path_position", Field::F32, 0}, {"path_positionprevious", Field::F32, 0},
    {"path_endaction", Field::U32, 0}, {"path_scale", Field::F32, 1}, {"path_speed", Field::F32, 0},
    {"path_orientation", Field::F32, 0},
};
constexpr Entry kPlacement[] = {
    {"xstart", Field::F32}, {"ystart", Field::F32}, {"persistent", Field::U32}, {"depth", Field::F32},
    {"visible", Field::U32}, {"mask_index", Field::S32}, {"solid", Field::U32}, {"bbox_top", Field::F32},
    {"bbox_bottom", Field::F32}, {"bbox_left", Field::F32}, {"bbox_right", Field::F32},
};
// Fields 57 to 74.
constexpr Entry kPhysics[] = {
    {"phy_active", Field::U32}, {"phy_fixed_rotation", Field::U32}, {"phy_angular_velocity", Field::F32},
    {"phy_linear_velocity_x", Field::F32}, {"phy_linear_velocity_y", Field::F32}, {"phy_speed_x", Field::F32},
    {"phy_speed_y", Field::F32}, {"phy_position_x", Field::F32}, {"phy_position_y", Field::F32},
    {"phy_rotation", Field::F32}, {"phy_bullet", Field::U32}, {"phy_com_x", Field::F32}, {"phy_com_y", Field::F32},
    {"phy_dynamic", Field::U32}, {"phy_kinematic", Field::U32}, {"phy_inertia", Field::F32},
    {"phy_mass", Field::F32}, {"phy_sleeping", Field::U32},
};
constexpr PathEntry kTimeline[] = {
    {"timeline_index", Field::U32, -1}, {"timeline_running", Field::U32, 0}, {"timeline_speed", Field::F32, -1},
    {"timeline_position", Field::F32, -1}, {"timeline_loop", Field::U32, 0},
};

// Writes a flag of 1 followed by the object's variables, or a lone 0 when there is no object or
// its kind is above 29. The reader needs the flag to know whether variables follow.
void WriteStructEntry(DbgWriter& reply, ZZObjectBase* obj) {
    if (obj != nullptr && obj->m_kind <= 29) {
        reply.U32(1);
        VM::GetObjectBaseVariables(reply, obj, true);
    } else {
        reply.U32(0);
    }
}

}  // namespace

namespace VM {

void WriteInstanceBuiltInVariables(DbgWriter& out, CInstance* inst) {
    out.U32(static_cast<uint32_t>(inst->m_ID));
    out.U32(static_cast<uint32_t>(inst->i_objectindex));
    for (const Entry& e : kMotion) WriteBuiltIn(out, inst, e.name, e.type);
    out.U32(static_cast<uint32_t>(inst->i_spriteindex));
    for (const Entry& e : kImage) WriteBuiltIn(out, inst, e.name, e.type);
    for (int i = 0; i < CInstance::kAlarmCount; ++i) out.U32(static_cast<uint32_t>(inst->GetTimer(i)));
    // This one test decides both the path fields here and the timeline fields further down.
    const bool hasPath = inst->pPath != nullptr;
    for (const PathEntry& e : kPath) {
        if (hasPath)
            WriteBuiltIn(out, inst, e.name, e.type);
        else
            WriteNumber(out, e.type, e.absent);
    }
    // Comes before the placement table because that table reads the four bbox_ variables.
    inst->Maybe_Compute_BoundingBox(false);
    for (const Entry& e : kPlacement) WriteBuiltIn(out, inst, e.name, e.type);
    const CSprite* sprite = Sprite_Data(inst->i_spriteindex);
    if (sprite != nullptr) {
        // Size and origin are sent as scaled by the instance: a sprite 32 wide with a horizontal
        // scale of 2 gives 64, and a scale of -1 gives -32.
        out.F32(static_cast<float>(sprite->m_width) * inst->i_imagescalex);
        out.F32(static_cast<float>(sprite->m_height) * inst->i_imagescaley);
        out.F32(static_cast<float>(sprite->m_xOrigin) * inst->i_imagescalex);
        out.F32(static_cast<float>(sprite->m_yOrigin) * inst->i_imagescaley);
    } else {
        // Four zeros take the places of the width, height and two origin values.
        for (int i = 0; i < 4; ++i) out.F32(0.0f);
    }
    for (const Entry& e : kPhysics) {
        // Without a physics object the getters are not called at all; each field is sent as 0 in
        // its own type.
        if (inst->m_pPhysicsObject != nullptr)
            WriteBuiltIn(out, inst, e.name, e.type);
        else
            WriteNumber(out, e.type, 0);
    }
    for (const PathEntry& e : kTimeline) {
        if (hasPath)
            WriteBuiltIn(out, inst, e.name, e.type);
        else
            WriteNumber(out, e.type, e.absent);
    }
    // Sent as full values, so their kind reaches the debugger as well, unlike the numeric fields
    // around them.
    WriteBuiltIn(out, inst, "layer", Field::Value);
    WriteBuiltIn(out, inst, "sequence_instance", Field::Value);
    out.U32((inst->m_Instflags & INSTANCE_FLAG_UI_LAYER) != 0 ? 1 : 0);
    WriteBuiltIn(out, inst, "collision_space", Field::U32);
    GetInstanceVariables(out, inst, true);
}

}  // namespace VM

// Takes a count and that many ids. Each id is echoed, followed by 1 and the instance record, or by
// 0 alone.
void Debug_GetInstances(DbgReader& request, DbgWriter& reply) {
    const uint32_t n = request.U32();
    if (request.Short()) return;
    reply.U32(n);
    for (uint32_t i = 0; i < n && !request.Short(); ++i) {
        const uint32_t id = request.U32();
        if (request.Short()) return;
        reply.U32(id);
        CInstance* inst = CInstance::ms_ID2Instance.Find(static_cast<int32_t>(id));
        // An instance still in the id table but no longer alive is reported just like an unknown
        // id.
        if (inst == nullptr || !inst->IsAlive()) {
            reply.U32(0);
            continue;
        }
        reply.U32(1);
        VM::WriteInstanceBuiltInVariables(reply, inst);
    }
}

// Same batch layout as Debug_GetInstances, but keyed by 64-bit handles that are resolved to
// objects; a handle that resolves to nothing gets the 0 flag from WriteStructEntry.
void Debug_GetJSInstances(DbgReader& request, DbgWriter& reply) {
    const uint32_t n = request.U32();
    if (request.Short()) return;
    reply.U32(n);
    for (uint32_t i = 0; i < n && !request.Short(); ++i) {
        const uint64_t handle = request.U64();
        if (request.Short()) return;
        reply.U64(handle);
        WriteStructEntry(reply, Debug_ObjectForHandle(handle));
    }
}

void Debug_GetArrays(DbgReader& request, DbgWriter& reply) {
    const uint32_t n = request.U32();
    if (request.Short()) return;
    reply.U32(n);
    for (uint32_t i = 0; i < n && !request.Short(); ++i) {
        // A 32-bit word follows each handle. It is read and discarded, but the read has to stay,
        // or the next handle would start four bytes early.
        const uint64_t handle = request.U64();
        (void)request.S32();
        if (request.Short()) return;
        reply.U64(handle);
        RefDynamicArrayOfRValue* array = Debug_ArrayForHandle(handle);
        // An unresolved handle, an array with no storage and an empty array all give length 0, so
        // the loop below never touches the pointer in those cases.
        const int32_t length = array != nullptr && array->m_Array != nullptr && array->m_length > 0 ? array->m_length : 0;
        // The length goes out twice with a 0 between: an array of 7 sends 7, 0, 7 and then all
        // seven elements, with no paging.
        reply.U32(static_cast<uint32_t>(length));
        reply.U32(0);
        reply.U32(static_cast<uint32_t>(length));
        for (int32_t k = 0; k < length; ++k) VM::WriteRValueToBuffer(&array->m_Array[k], reply);
    }
}

void Debug_GetFlexPanelNodeData(DbgReader& request, DbgWriter& reply) {
    const uint32_t n = request.U32();
    if (request.Short()) return;
    reply.U32(n);
    for (uint32_t i = 0; i < n && !request.Short(); ++i) {
        const uint64_t node = request.U64();
        if (request.Short()) return;
        reply.U64(node);
        RValue made{};
        // The node arrives as 64 bits, but only its low 32 bits are used as the id; the reply
        // above echoes all 64.
        FLEXPANEL_GetStructForNodeId(static_cast<int32_t>(static_cast<uint32_t>(node)), &made);
        WriteStructEntry(reply, (made.kind & KIND_MASK) == VALUE_OBJECT ? made.pObj : nullptr);
        // Released only after WriteStructEntry is done, since the object it writes is reached
        // through this value.
        FREE_RValue(&made);
    }
}
