/*
 * Gives scripts the functions that create, fill, query and delete vertex buffers. A writer is a
 * constant record that ties a script name and a vertex element to an encoder, which turns the
 * arguments into bytes on the stack before the buffer code stores them. Each writer has a checked
 * form that reports errors and a direct form that does not. One table lists them all: start-up
 * registers the checked forms, and a later setup call chooses between the two. Checked writes need
 * vertex_begin first, and vertex_end is refused while a vertex is unfinished.
 */
#include "graphics/vertex_buffer_builtins.h"

#include "core/arguments.h"
#include "core/builtin_args.h"
#include "core/error.h"
#include "core/ref_names.h"
#include "graphics/graphics_builtins.h"
#include "graphics/vertex_buffers.h"
#include "graphics/vertex_format.h"
#include "io/buffer_table.h"
#include "vm/function_registry.h"

#include <cstring>

namespace {

// Index -1 is what the creating functions return when they fail.
void SetBufferRef(RValue& r, int32_t index) {
    r.v64 = MakeRef(REFID_VERTEX_BUFFER, index);
    r.flags = 0;
    r.kind = VALUE_REF;
}

int32_t BufferIndex(RValue* args, int i) { return ZZGetRefIndex(args, i, REFID_VERTEX_BUFFER, false); }

// ---- element encodings ----

// What one writer writes: its script name, registered argument count, the
// element it fills (usage 0: the first of the type, whatever its usage) and how
// its arguments become the element's bytes (at most 16).
struct Writer {
    const char* name;
    // Counts the buffer argument too, so a writer of two floats has 3.
    int argc;
    int32_t usage;
    int32_t type;
    // Reads its values from argument 1 on, as argument 0 is the buffer. It must fill as many bytes
    // as the type's size, since the direct form passes that size on.
    void (*encode)(RValue* args, uint8_t* out);
};

// Argument i + 1 lands at byte 4 * i, so three floats fill bytes 0 to 11. The copy goes through
// memcpy because the output is a plain byte array with no promise of float alignment.
void Floats(RValue* args, int n, uint8_t* out) {
    for (int i = 0; i < n; ++i) {
        const float f = ZZGetFloat(args, i + 1);
        std::memcpy(out + 4 * i, &f, 4);
    }
}
void Word(uint32_t w, uint8_t* out) { std::memcpy(out, &w, 4); }

void EncodeFloat1(RValue* a, uint8_t* o) { Floats(a, 1, o); }
void EncodeFloat2(RValue* a, uint8_t* o) { Floats(a, 2, o); }
void EncodeFloat3(RValue* a, uint8_t* o) { Floats(a, 3, o); }
void EncodeFloat4(RValue* a, uint8_t* o) { Floats(a, 4, o); }

// The colour's low 24 bits (0xBBGGRR) with the alpha byte on top.
void EncodeColour(RValue* a, uint8_t* o) {
    const uint32_t colour = ZZGetUint32(a, 1);
    // Alpha comes in as 0 to 1: 0.5 scales to 127.5 and is stored as 127.
    const float scaled = ZZGetFloat(a, 2) * 255.0f;
    uint32_t alpha = 0;
    // The range tests come before the cast because converting a negative or too large float to
    // unsigned is undefined. NaN fails both tests and leaves alpha 0.
    if (scaled >= 255.0f) {
        alpha = 255;
    } else if (scaled > 0.0f) {
        alpha = static_cast<uint32_t>(scaled);  // toward zero
    }
    // The mask drops whatever the script left in the top byte: colour 0x0000FF with alpha 127
    // becomes 0x7F0000FF.
    Word((colour & 0xFFFFFFu) | (alpha << 24), o);
}

// 0xAARRGGBB stored as 0xAABBGGRR.
void EncodeARGB(RValue* a, uint8_t* o) {
    const uint32_t c = ZZGetUint32(a, 1);
    // Alpha and green stay in place while red and blue change places: 0x80112233 becomes
    // 0x80332211.
    Word((c & 0xFF00FF00u) | ((c >> 16) & 0xFFu) | ((c & 0xFFu) << 16), o);
}

void EncodeUByte4(RValue* a, uint8_t* o) {
    // Values wrap rather than clamp: 255 stays 255, 256 becomes 0.
    for (int i = 0; i < 4; ++i) o[i] = static_cast<uint8_t>(ZZGetUint32(a, i + 1) & 0xFFu);
}

// In each record the argument count, type and encoder must agree: the count is one more than the
// number of values the encoder reads.
constexpr Writer kPosition{"vertex_position", 3, eVU_Position, eVT_Float2, EncodeFloat2};
constexpr Writer kPosition3d{"vertex_position_3d", 4, eVU_Position, eVT_Float3, EncodeFloat3};
constexpr Writer kColour{"vertex_colour", 3, eVU_Colour, eVT_Colour, EncodeColour};
constexpr Writer kARGB{"vertex_argb", 2, eVU_Colour, eVT_Colour, EncodeARGB};
constexpr Writer kTexCoord{"vertex_texcoord", 3, eVU_TexCoord, eVT_Float2, EncodeFloat2};
constexpr Writer kNormal{"vertex_normal", 4, eVU_Normal, eVT_Float3, EncodeFloat3};
constexpr Writer kFloat1{"vertex_float1", 2, 0, eVT_Float1, EncodeFloat1};
constexpr Writer kFloat2{"vertex_float2", 3, 0, eVT_Float2, EncodeFloat2};
constexpr Writer kFloat3{"vertex_float3", 4, 0, eVT_Float3, EncodeFloat3};
constexpr Writer kFloat4{"vertex_float4", 5, 0, eVT_Float4, EncodeFloat4};
constexpr Writer kUByte4{"vertex_ubyte4", 5, 0, eVT_UByte4, EncodeUByte4};

// The buffer the checked writers may write into, or null after the error.
Buffer_Vertex* Init_Vertex_Write(int argc, int expected, RValue* args) {
    // Tested before any argument is read, because a short call has no entry at the later
    // positions.
    if (argc != expected) {
        ZZError("VERTEX BUILDER: Illegal argument count");
        return nullptr;
    }
    Buffer_Vertex* b = GetBufferVertex(BufferIndex(args, 0));
    // A frozen buffer gets the same error as an index that names no buffer.
    if (b == nullptr || b->m_Frozen != 0) {
        ZZError("VERTEX BUILDER: Illegal vertex buffer specified.");
        return nullptr;
    }
    // A format of -1 marks a buffer that has no vertex_begin in force.
    if (b->m_CurrentFormat == -1) {
        ZZError("VERTEX BUILDER: Must use vertex_begin() before writing to buffer");
        return nullptr;
    }
    return b;
}

// The result is set to 0 before the checks, so a refused write and a finished one return the same
// value. Nothing is encoded until the buffer has passed.
void Checked(const Writer& w, RValue& result, int argc, RValue* args) {
    RValue_SetReal(result, 0.0);
    Buffer_Vertex* b = Init_Vertex_Write(argc, w.argc, args);
    if (b == nullptr) return;
    uint8_t bytes[16];
    w.encode(args, bytes);
    VertexBuffer_WriteChecked(b, w.usage, w.type, w.name, bytes);
}

// No checks and no messages: the bytes go where the write offset stands. What
// is not a buffer open for writing is ignored.
void Unchecked(const Writer& w, int argc, RValue* args) {
    // Five covers the widest writers, float4 and ubyte4: the buffer and four values.
    FixedArgs<5> a(args, argc);
    Buffer_Vertex* b = GetBufferVertex(BufferIndex(a.get(), 0));
    if (b == nullptr) return;
    uint8_t bytes[16];
    w.encode(a.get(), bytes);
    // The byte count comes from the record's type, not from the encoder. No usage is passed, so
    // the script has to write elements in the order of the format.
    VertexBuffer_WriteUnchecked(b, bytes, VertexFormat::GetTypeSize(w.type));
}

}  // namespace

// ---- creation and state ----

void F_Vertex_Create_Buffer_debug(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
    // Set ahead of the count check so that an error still leaves a defined result, the reference
    // with index -1.
    SetBufferRef(result, -1);
    if (argc != 0) {
        ZZError("vertex_create_buffer: Illegal argument count");
        return;
    }
    SetBufferRef(result, AllocBufferVertex(32768));
}

void F_Vertex_Create_Buffer_Ext_debug(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetBufferRef(result, -1);
    FixedArgs<1> a(args, argc);
    uint32_t size = ZZGetUint32(a.get(), 0);
    // Sizes up to 256 are raised to 256: a request for 0 or 100 gets 256, while 300 passes
    // unchanged.
    if (size <= 256) size = 256;
    SetBufferRef(result, AllocBufferVertex(size));
}

void F_Vertex_Delete_Buffer_debug(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // This stays the result after a successful delete as well as after an error.
    RValue_SetReal(result, -1.0);
    if (argc != 1) {
        ZZError("vertex_delete_buffer: Illegal argument count");
        return;
    }
    const int32_t index = BufferIndex(args, 0);
    // Looked up first so that an index without a buffer ends in the error and never reaches
    // FreeBufferVertex.
    if (GetBufferVertex(index) == nullptr) {
        ZZError("vertex_delete_buffer: Invalid vertex buffer specified");
        return;
    }
    FreeBufferVertex(index);
}

void F_Vertex_Begin_debug(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> a(args, argc);
    Buffer_Vertex* b = GetBufferVertex(BufferIndex(a.get(), 0));
    VertexFormat* format = GetVertexFormat(ZZGetRefIndex(a.get(), 1, REFID_VERTEX_FORMAT, false));
    // Both arguments are already resolved here, and the buffer is judged first: when both are
    // wrong, only the buffer error is raised. Neither error changes the buffer.
    if (b == nullptr || b->m_Frozen != 0) {
        ZZError("Illegal vertex buffer specified");
        return;
    }
    if (format == nullptr) {
        ZZError("Illegal vertex format specified");
        return;
    }
    VertexBuffer_Begin(b, format);
}

void F_Vertex_End_debug(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    Buffer_Vertex* b = GetBufferVertex(BufferIndex(a.get(), 0));
    if (b == nullptr || b->m_Frozen != 0) {
        ZZError("Illegal vertex buffer specified.");
        return;
    }
    // A nonzero mask means the current vertex has some of its elements but not all. The buffer is
    // left open, so the script can write the rest and end again.
    if (b->m_WrittenMask != 0) {
        ZZError("Must finish writing vertex before end.");
        return;
    }
    VertexBuffer_End(b);
}

// There is no test for a frozen buffer here, so its size can be read as well. An index without a
// buffer gives -1 along with the error.
void F_Vertex_Get_Buffer_Size(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    const Buffer_Vertex* b = GetBufferVertex(BufferIndex(a.get(), 0));
    if (b == nullptr) {
        RValue_SetReal(result, -1.0);
        ZZError("Vertex Buffer index is out of range");
        return;
    }
    RValue_SetReal(result, static_cast<double>(b->m_Size));
}

void F_Vertex_Buffer_Exists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    // An index that finds no buffer is an ordinary answer here, so false is returned and no error
    // is raised by this function.
    const bool exists = GetBufferVertex(ZZGetRefIndex(a.get(), 0, REFID_VERTEX_BUFFER, true)) != nullptr;
    result.val = exists ? 1.0 : 0.0;
    result.flags = 0;
    result.kind = VALUE_BOOL;
}

// ---- writers ----

#define VQ_WRITER_PAIR(stem, writer)                                                            \
    void F_Vertex_##stem##_debug(RValue& result, CInstance*, CInstance*, int argc, RValue* args) { \
        Checked(writer, result, argc, args);                                                    \
    }                                                                                           \
    void F_Vertex_##stem##_release(RValue&, CInstance*, CInstance*, int argc, RValue* args) {      \
        Unchecked(writer, argc, args);                                                          \
    }
// The first name is pasted into both function names: Position makes F_Vertex_Position_debug and
// F_Vertex_Position_release, which the table below refers to. The direct form leaves the result
// untouched.
VQ_WRITER_PAIR(Position, kPosition)
VQ_WRITER_PAIR(Position_3d, kPosition3d)
VQ_WRITER_PAIR(Colour, kColour)
VQ_WRITER_PAIR(ARGB, kARGB)
VQ_WRITER_PAIR(TexCoord, kTexCoord)
VQ_WRITER_PAIR(Normal, kNormal)
VQ_WRITER_PAIR(Float1, kFloat1)
VQ_WRITER_PAIR(Float2, kFloat2)
VQ_WRITER_PAIR(Float3, kFloat3)
VQ_WRITER_PAIR(Float4, kFloat4)
VQ_WRITER_PAIR(ubyte4, kUByte4)
#undef VQ_WRITER_PAIR

// ---- registration ----

namespace {

// The buffer built-ins copy vertex buffers into byte buffers through this.
struct InstallByteBufferView {
    // The constructor of a static object sets the pointer during static initialisation, so no
    // start-up function has to do it.
    InstallByteBufferView() { g_pfnGetBufferVertex = DescribeBufferVertex; }
} s_installByteBufferView;

// A null direct form means that the checked function serves in both modes.
struct Entry {
    const char* name;
    int count;
    PFUNC_BUILTIN checked;
    PFUNC_BUILTIN direct;  // the release form, for the names that have one
};

// Both spellings of the colour writer share one pair of functions, so the name handed on for
// messages is vertex_colour for either. A writer's count here must equal the one in its record,
// which the checked form compares against.
const Entry kVertexBufferFunctions[] = {
    {"vertex_create_buffer", 0, F_Vertex_Create_Buffer_debug, nullptr},
    {"vertex_create_buffer_ext", 1, F_Vertex_Create_Buffer_Ext_debug, nullptr},
    {"vertex_delete_buffer", 1, F_Vertex_Delete_Buffer_debug, nullptr},
    {"vertex_begin", 2, F_Vertex_Begin_debug, nullptr},
    {"vertex_end", 1, F_Vertex_End_debug, nullptr},
    {"vertex_position", 3, F_Vertex_Position_debug, F_Vertex_Position_release},
    {"vertex_position_3d", 4, F_Vertex_Position_3d_debug, F_Vertex_Position_3d_release},
    {"vertex_colour", 3, F_Vertex_Colour_debug, F_Vertex_Colour_release},
    {"vertex_color", 3, F_Vertex_Colour_debug, F_Vertex_Colour_release},
    {"vertex_argb", 2, F_Vertex_ARGB_debug, F_Vertex_ARGB_release},
    {"vertex_texcoord", 3, F_Vertex_TexCoord_debug, F_Vertex_TexCoord_release},
    {"vertex_normal", 4, F_Vertex_Normal_debug, F_Vertex_Normal_release},
    {"vertex_float1", 2, F_Vertex_Float1_debug, F_Vertex_Float1_release},
    {"vertex_float2", 3, F_Vertex_Float2_debug, F_Vertex_Float2_release},
    {"vertex_float3", 4, F_Vertex_Float3_debug, F_Vertex_Float3_release},
    {"vertex_float4", 5, F_Vertex_Float4_debug, F_Vertex_Float4_release},
    {"vertex_ubyte4", 5, F_Vertex_ubyte4_debug, F_Vertex_ubyte4_release},
    {"vertex_submit", 3, F_Vertex_Submit_debug, F_Vertex_Submit_release},
    {"vertex_submit_ext", 5, F_Vertex_Submit_Ext_debug, F_Vertex_Submit_Ext_release},
    {"vertex_freeze", 1, F_Vertex_Freeze_debug, F_Vertex_Freeze_release},
    {"vertex_get_number", 1, F_Vertex_Get_Number_debug, nullptr},
    {"vertex_get_buffer_size", 1, F_Vertex_Get_Buffer_Size, nullptr},
    {"vertex_create_buffer_from_buffer", 2, F_Vertex_Create_Buffer_From_Buffer, nullptr},
    {"vertex_create_buffer_from_buffer_ext", 4, F_Vertex_Create_Buffer_From_Buffer_Ext, nullptr},
    {"vertex_update_buffer_from_buffer", -1, F_Vertex_Update_Buffer_From_Buffer, nullptr},
    {"vertex_update_buffer_from_vertex", -1, F_Vertex_Update_Buffer_From_Vertex, nullptr},
    {"vertex_buffer_exists", 1, F_Vertex_Buffer_Exists, nullptr},
};

}  // namespace

// Every name starts with its checked form, so scripts get the checks until the setup below chooses
// otherwise.
void InitBufferVertexFunctions() {
    for (const Entry& e : kVertexBufferFunctions) Function_Add(e.name, e.checked, e.count, false);
}

// Replaces functions by name, so the names must have been registered first. It works in both
// directions: a later call with debug true puts the checked forms back. Entries without a direct
// form are skipped.
void Setup_VertexBufferFunctions(bool debug) {
    for (const Entry& e : kVertexBufferFunctions)
        if (e.direct != nullptr) Function_Replace(e.name, debug ? e.checked : e.direct);
}
