/*
 * Lets scripts build a vertex format step by step and then query or delete it by handle. One
 * format is built at a time: begin opens it, the adds append elements in call order, and end
 * closes it and returns a typed reference. The adds and end depend on the shared g_NewFormat, and
 * the adds also on g_FormatBit, so calling them out of order reports an error. Delete, info and
 * exists instead take a handle argument, read through ReadHandle. InitVertexFormats puts the
 * handlers in the function registry under their script names.
 */
#include "graphics/vertex_format_builtins.h"

#include "core/arguments.h"
#include "core/array.h"
#include "core/builtin_args.h"
#include "core/object.h"
#include "core/ref_names.h"
#include "graphics/graphics_builtins.h"
#include "graphics/vertex_format.h"
#include "vm/struct_constructor.h"
#include "vm/error.h"
#include "vm/function_registry.h"

namespace {

void SetReal(RValue& result, double value) {
    result.val = value;
    result.flags = 0;
    result.kind = VALUE_REAL;
}

// The fixed adds: each reports with its own name.
void AddFixed(const char* name, int32_t type, int32_t usage) {
    // Both preconditions of VertexFormat_AddElement are tested here first, because it answers a
    // plain false for either one and the two cases need different messages.
    if (g_NewFormat == nullptr) {
        ZZError("%s(): haven't started a new format.", name);
        return;
    }
    // The bit of the next element is zero once 32 elements have been added, since no bit of the
    // 32-bit mask is left.
    if (g_FormatBit == 0) {
        ZZError("%s(): Too many elements", name);
        return;
    }
    VertexFormat_AddElement(type, usage);
}

// The quiet flag is handed on to ZZGetRef: exists passes true, as a bad handle is an ordinary
// question there, while delete and info pass false.
int32_t ReadHandle(RValue* args, int argc, bool quiet) {
    FixedArgs<1> a(args, argc);
    return ZZGetRef(a.get(), 0, REFID_VERTEX_FORMAT, static_cast<bool (*)(int32_t)>(nullptr), false, quiet);
}

}  // namespace

void F_VertexFormatBegin(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
    // Stays -1 on success too; the handle comes from vertex_format_end.
    SetReal(result, -1.0);
    if (argc != 0) {
        ZZError("vertex_format_begin(): Illegal argument count");
        return;
    }
    if (!VertexFormat_Begin()) ZZError("vertex_format_begin(): Can't start a new format, still creating another one.");
}

void F_VertexFormatAddPosition(RValue&, CInstance*, CInstance*, int, RValue*) {
    AddFixed("vertex_format_add_position", eVT_Float2, eVU_Position);
}
void F_VertexFormatAddPosition3D(RValue&, CInstance*, CInstance*, int, RValue*) {
    AddFixed("vertex_format_add_position_3d", eVT_Float3, eVU_Position);
}
void F_VertexFormatAddColour(RValue&, CInstance*, CInstance*, int, RValue*) {
    AddFixed("vertex_format_add_colour", eVT_Colour, eVU_Colour);
}
void F_VertexFormatAddNormal(RValue&, CInstance*, CInstance*, int, RValue*) {
    AddFixed("vertex_format_add_normal", eVT_Float3, eVU_Normal);
}
void F_VertexFormatAddTextcoord(RValue&, CInstance*, CInstance*, int, RValue*) {
    AddFixed("vertex_format_add_textcoord", eVT_Float2, eVU_TexCoord);
}

void F_VertexFormatAddCustom(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> a(args, argc);
    const int32_t type = ZZGetInt32(a.get(), 0);
    int32_t usage = ZZGetInt32(a.get(), 1);
    // The accepted range is exactly the values of zzVertexType, eVT_Float1 (1) to eVT_UByte4 (6).
    if (type < 1 || type > 6) {
        ZZError("vertex_format_add_custom(): illegal types");
        return;
    }
    if (usage < 1 || usage > 14) {
        ZZError("vertex_format_add_custom(): illegal usage");
        return;
    }
    // Usages 5 and 6 are stored as texture coordinates, so a script passing 5 reads back 4 from
    // vertex_format_get_info. The others, including 7 to 14, are stored as given.
    if (usage == 5 || usage == 6) usage = eVU_TexCoord;
    // Like its fixed sisters it needs a format in progress with room left.
    AddFixed("vertex_format_add_custom", type, usage);
}

void F_VertexFormatEnd(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // Checked before VertexFormat_End, whose 0 for "none in progress" would otherwise be wrapped
    // into a reference. On this path result is left as the caller set it.
    if (g_NewFormat == nullptr) {
        ZZError("vertex_format_end(): Can't end format, you haven't started one yet.");
        return;
    }
    const int32_t handle = VertexFormat_End();
    result.v64 = MakeRef(REFID_VERTEX_FORMAT, handle);
    result.flags = 0;
    result.kind = VALUE_REF;
}

void F_VertexFormatDelete(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    VertexFormat_Delete(ReadHandle(args, argc, false));
}

void F_VertexFormatGetInfo(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    const VertexFormat* format = GetVertexFormat(ReadHandle(args, argc, false));
    if (format == nullptr) return;
    // The old value is released before its fields are overwritten below.
    FREE_RValue(&result);
    ZZObjectBase* info = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    result.pObj = info;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
    // The constructor works on the value, so the object, flags and kind must be in place before
    // this call.
    JS_GenericObjectConstructor(result, self, other, 0, nullptr);
    info->Add("stride", static_cast<double>(format->m_stride), VARFLAG_DEFAULT);
    info->Add("num_elements", static_cast<double>(format->m_numElements), VARFLAG_DEFAULT);
    RValue elements{};
    elements.pRefArray = ARRAY_RefAlloc();
    elements.flags = 0;
    elements.kind = VALUE_ARRAY;
    // Filled from the last index down: with three elements the stores go to 2, 1, 0, and index i
    // still matches the element's place in the format.
    for (int32_t i = format->m_numElements - 1; i >= 0; --i) {
        const VertexElement& e = format->m_elements[i];
        RValue entry{};
        ZZObjectBase* element = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
        entry.pObj = element;
        entry.flags = 0;
        entry.kind = VALUE_OBJECT;
        JS_GenericObjectConstructor(entry, self, other, 0, nullptr);
        element->Add("usage", static_cast<double>(e.usage), VARFLAG_DEFAULT);
        element->Add("type", static_cast<double>(e.type), VARFLAG_DEFAULT);
        // The size is not kept in the element; it is worked out from the type.
        element->Add("size", static_cast<double>(VertexFormat::GetTypeSize(e.type)), VARFLAG_DEFAULT);
        element->Add("offset", static_cast<double>(e.offset), VARFLAG_DEFAULT);
        SET_RValue_Array(&elements, &entry, info, i);
    }
    info->Add("elements", elements, VARFLAG_DEFAULT);
    // The local array value is released after Add has received it; the other order would pass on a
    // freed array.
    FREE_RValue(&elements);
}

void F_VertexFormatExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const bool exists = GetVertexFormat(ReadHandle(args, argc, true)) != nullptr;
    result.val = exists ? 1.0 : 0.0;
    result.flags = 0;
    result.kind = VALUE_BOOL;
}

void InitVertexFormats() {
    struct Entry {
        const char* name;
        PFUNC_BUILTIN handler;
        int count;
    };
    static const Entry kTable[] = {
        {"vertex_format_begin", F_VertexFormatBegin, 0},
        {"vertex_format_add_position", F_VertexFormatAddPosition, 0},
        {"vertex_format_add_position_3d", F_VertexFormatAddPosition3D, 0},
        {"vertex_format_add_colour", F_VertexFormatAddColour, 0},
        {"vertex_format_add_color", F_VertexFormatAddColour, 0},
        {"vertex_format_add_normal", F_VertexFormatAddNormal, 0},
        {"vertex_format_add_textcoord", F_VertexFormatAddTextcoord, 0},
        {"vertex_format_add_texcoord", F_VertexFormatAddTextcoord, 0},
        {"vertex_format_add_custom", F_VertexFormatAddCustom, 2},
        {"vertex_format_end", F_VertexFormatEnd, 0},
        {"vertex_format_delete", F_VertexFormatDelete, 1},
        {"vertex_format_get_info", F_VertexFormatGetInfo, 1},
        {"vertex_format_exists", F_VertexFormatExists, 1},
    };
    // The colour/color and textcoord/texcoord pairs share a handler, so an error from either
    // spelling names the first one.
    for (const Entry& e : kTable) Function_Add(e.name, e.handler, e.count, false);
}
