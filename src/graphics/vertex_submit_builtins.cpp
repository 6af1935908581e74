// Drawing, freezing and counting vertex buffers, and building or patching them
// from byte buffers and from other vertex buffers.
#include "graphics/vertex_buffer_builtins.h"

#include "core/arguments.h"
#include "core/builtin_args.h"
#include "core/error.h"
#include "core/memory_manager.h"
#include "core/ref_names.h"
#include "graphics/vertex_batch.h"
#include "graphics/vertex_buffers.h"
#include "graphics/vertex_format.h"
#include "io/buffer.h"
#include "io/buffer_table.h"
#include "texture/texture_table.h"

#include <algorithm>
#include <cstring>

namespace {

void SetBufferRef(RValue& r, int32_t index) {
    r.v64 = MakeRef(REFID_VERTEX_BUFFER, index);
    r.flags = 0;
    r.kind = VALUE_REF;
}

int32_t BufferIndex(RValue* args, int i) { return ZZGetRefIndex(args, i, REFID_VERTEX_BUFFER, false); }

// The texture record a submit draws with: null for -1, else the GL texture of a
// live texture id or of a registered page entry. False after the error.
bool ResolveTexture(RValue* value, void** texture) {
    *texture = nullptr;
    int32_t id;
    if (KindOf(*value) == VALUE_PTR) {
        // Only page entries the texture table knows are read; any other address
        // names no texture.
        const ZZTPageEntry* entry = GR_Texture_Find_Entry(value->v64);
        if (entry == nullptr) {
            ZZError("vertex_submit: trying to use a texture that does not exist");
            return false;
        }
        // The entry supplies a texture id, which then goes through the same final lookup as an id
        // passed directly.
        id = entry->texture;
    } else {
        id = ZZGetInt32(value, 0);
        // -1 is the deliberate "no texture" case: it succeeds with the null set at the top, and
        // must be caught before the existence check would reject it.
        if (id == -1) return true;
        if (!GR_Texture_Exists(id, false, false, false, true)) {
            ZZError("vertex_submit: trying to use a texture that does not exist");
            return false;
        }
    }
    const RTexture* t = GR_Texture_Get(id, false, false, false, true);
    // If the lookup finds no record, the texture stays null and the function still succeeds.
    if (t != nullptr) *texture = t->texture;
    return true;
}

// One set of texts per built-in, so that CheckSubmit can serve both submits while each error
// carries the name the script called.
struct SubmitMessages {
    const char* count;
    const char* buffer;
    const char* unfinished;
    const char* prim;
};
const SubmitMessages kSubmit{"vertex_submit: Illegal argument count", "vertex_submit: Illegal vertex buffer specified.",
                             "vertex_submit: Must finish with vertex_end() before submitting.",
                             "vertex_submit: Primitive type error."};
const SubmitMessages kSubmitExt{"vertex_submit_ext: Illegal argument count",
                                "vertex_submit_ext: Illegal vertex buffer specified.",
                                "vertex_submit_ext: Must finish with vertex_end() before submitting.",
                                "vertex_submit_ext: Primitive type error."};

// The checks of the checked submits: the buffer's index, or -1 after the error.
int32_t CheckSubmit(const SubmitMessages& m, int argc, int expected, RValue* args, int32_t* prim) {
    // The count comes first, because the reads below index into args.
    if (argc != expected) {
        ZZError("%s", m.count);
        return -1;
    }
    const int32_t index = BufferIndex(args, 0);
    const Buffer_Vertex* b = GetBufferVertex(index);
    if (b == nullptr) {
        ZZError("%s", m.buffer);
        return -1;
    }
    // Two states are refused: a buffer that has no finished format yet (m_LastFormat is -1) and
    // one whose building is still open (m_CurrentFormat is not -1).
    if (b->m_LastFormat == -1 || b->m_CurrentFormat != -1) {
        ZZError("%s", m.unfinished);
        return -1;
    }
    *prim = ZZGetInt32(args, 1);
    // A buffer object cannot be drawn as a fan.
    const int32_t last = b->m_Frozen != 0 ? ePrimType_TriangleStrip : ePrimType_TriangleFan;
    if (*prim < ePrimType_PointList || *prim > last) {
        ZZError("%s", m.prim);
        return -1;
    }
    return index;
}

bool CheckOffset(int32_t offset) {
    // Zero passes, as it means the first vertex.
    if (offset >= 0) return true;
    ZZError("vertex_submit_ext: offset cannot be a negative number!");
    return false;
}

// Whether a byte offset into a vertex of the format falls on a whole 4-byte
// component of one of its elements.
bool OnElementComponent(const VertexFormat* format, int64_t offset) {
    // Guards the modulo below against a zero stride. It also means that a caller who got true may
    // divide by the stride.
    if (format->m_stride <= 0) return false;
    // Reduces the offset to a place within one vertex. With a single Float3 and a stride of 12,
    // offset 20 becomes 8, the start of the third float, and is accepted; offset 22 becomes 10,
    // two bytes into that float, and is refused.
    const int64_t at = offset % format->m_stride;
    for (int32_t i = 0; i < format->m_numElements; ++i) {
        const VertexElement& e = format->m_elements[i];
        const int32_t size = VertexFormat::GetTypeSize(e.type);
        if (at < e.offset || at >= e.offset + size) continue;
        const int32_t component = VertexFormat::GetElementSizeInType(e.type);
        return component > 0 && (at - e.offset) % component == 0;
    }
    // Reached when no element covers the place.
    return false;
}

// A new vertex buffer holding length bytes (zero-filled), or -1 after the error.
Buffer_Vertex* NewExactBuffer(int64_t length, const char* failed, int32_t* index) {
    *index = -1;
    // Refused while the length is still 64 bits wide, before the casts below could cut it down to
    // a smaller, wrong size.
    if (length >= static_cast<int64_t>(MemoryManager::kMaxRequest)) {
        MemoryManager::ReportAllocFailure(static_cast<size_t>(length), true);
        ZZError("%s", failed);
        return nullptr;
    }
    // At least 256 bytes are requested, so even a length of 0 gets a real block.
    const int32_t made = AllocBufferVertex(static_cast<uint32_t>(std::max<int64_t>(length, 256)));
    Buffer_Vertex* b = GetBufferVertex(made);
    if (b == nullptr) {
        ZZError("%s", failed);
        return nullptr;
    }
    // The capacity is exactly the length; an empty buffer keeps its small block.
    if (length > 0 && length < b->m_Size) {
        // For a length of 100 the 256-byte block is cut to 100. If the reallocation fails, the old
        // block is kept, which is still large enough for the length.
        void* exact = VQ_REALLOC(b->m_pData, static_cast<size_t>(length), false);
        if (exact != nullptr) b->m_pData = static_cast<uint8_t*>(exact);
    }
    // For an empty buffer this records 0 although the small block remains, so later writes have to
    // go through Reserve.
    b->m_Size = static_cast<uint32_t>(length);
    *index = made;
    return b;
}

int32_t ReadVertexFormat(RValue* args, int i, const VertexFormat** format) {
    const int32_t handle = ZZGetRefIndex(args, i, REFID_VERTEX_FORMAT, false);
    *format = GetVertexFormat(handle);
    return handle;
}

}  // namespace

// ---- drawing ----

void ZZVQL_Vertex_Submit(int32_t index, int32_t prim, RValue* texture, int32_t first, int32_t count) {
    Buffer_Vertex* b = GetBufferVertex(index);
    // The checked submits have already tested the index, but the release ones pass theirs straight
    // in and rely on this test.
    if (b == nullptr) {
        ZZError("Vertex Submit being passed an invalid buffer index");
        return;
    }
    // The vertex count to draw is settled before the texture is resolved, so a submit with nothing
    // to draw ends silently even when its texture argument is bad.
    const int64_t n = VertexBuffer_DrawCount(b, first, count);
    if (n < 1) return;
    void* tex = nullptr;
    if (!ResolveTexture(texture, &tex)) return;
    VertexBuffer_Draw(b, prim, tex, first, n);
}

void F_Vertex_Submit_debug(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Both submits answer -1 whether or not anything is drawn; failures show through the error
    // reports.
    RValue_SetReal(result, -1.0);
    int32_t prim = 0;
    const int32_t index = CheckSubmit(kSubmit, argc, 3, args, &prim);
    if (index < 0) return;
    // Start 0 and count -1 stand in for the two extra arguments of the ext form;
    // VertexBuffer_DrawCount turns them into the number of vertices.
    ZZVQL_Vertex_Submit(index, prim, &args[2], 0, -1);
}

void F_Vertex_Submit_Ext_debug(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(result, -1.0);
    int32_t prim = 0;
    // The ext form adds the first vertex as argument 3 and the count as argument 4. CheckSubmit
    // has confirmed that there are five arguments before those two are read.
    const int32_t index = CheckSubmit(kSubmitExt, argc, 5, args, &prim);
    if (index < 0) return;
    const int32_t offset = ZZGetInt32(args, 3);
    if (!CheckOffset(offset)) return;
    ZZVQL_Vertex_Submit(index, prim, &args[2], offset, ZZGetInt32(args, 4));
}

void F_Vertex_Submit_release(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(result, -1.0);
    FixedArgs<3> a(args, argc);
    // The release handlers go directly to the shared submit and leave out CheckSubmit, so the
    // primitive type is passed on as the script gave it.
    ZZVQL_Vertex_Submit(BufferIndex(a.get(), 0), ZZGetInt32(a.get(), 1), &a.get()[2], 0, -1);
}

void F_Vertex_Submit_Ext_release(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(result, -1.0);
    FixedArgs<5> a(args, argc);
    const int32_t offset = ZZGetInt32(a.get(), 3);
    if (!CheckOffset(offset)) return;
    ZZVQL_Vertex_Submit(BufferIndex(a.get(), 0), ZZGetInt32(a.get(), 1), &a.get()[2], offset,
                        ZZGetInt32(a.get(), 4));
}

// ---- freezing and counting ----

void F_Vertex_Freeze_debug(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc != 1) {
        ZZError("vertex_freeze: Illegal argument count");
        return;
    }
    Buffer_Vertex* b = GetBufferVertex(BufferIndex(args, 0));
    // A missing buffer and an already frozen one share this message. The null test must stay
    // first, since the second half reads the buffer.
    if (b == nullptr || b->m_Frozen != 0) {
        ZZError("vertex_freeze: Illegal vertex buffer specified.");
        return;
    }
    // A buffer still being built is refused, because more vertices may yet be written to its
    // memory.
    if (b->m_CurrentFormat != -1) {
        ZZError("vertex_freeze: must end the vertex builder first");
        return;
    }
    // The value of _FreezeBuffer goes to the script unchanged. On the error paths above, result is
    // not written.
    RValue_SetReal(result, _FreezeBuffer(b));
}

void F_Vertex_Freeze_release(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    Buffer_Vertex* b = GetBufferVertex(BufferIndex(a.get(), 0));
    // Freezing again would lose the buffer object's contents (the data are gone):
    // only a buffer that is there and not frozen yet is frozen.
    RValue_SetReal(result, b != nullptr && b->m_Frozen == 0 ? _FreezeBuffer(b) : -1);
}

void F_Vertex_Get_Number_debug(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Set first, so that both error paths read as zero vertices.
    RValue_SetReal(result, 0.0);
    if (argc != 1) {
        ZZError("vertex_get_number: Illegal argument count");
        return;
    }
    const Buffer_Vertex* b = GetBufferVertex(BufferIndex(args, 0));
    if (b == nullptr) {
        ZZError("vertex_get_number: specified vertex buffer doesn't exists");
        return;
    }
    RValue_SetReal(result, b->m_VertexCount);
}

// ---- from byte buffers ----

namespace {

struct CreateMessages {
    const char* count;
    const char* buffer;
    const char* format;
    const char* failed;
};
const CreateMessages kCreate{"vertex_create_buffer_from_buffer: Illegal argument count",
                             "vertex_create_buffer_from_buffer: specified buffer doesn't exists",
                             "vertex_create_buffer_from_buffer: specified vertex format doesn't exist",
                             "vertex_create_buffer_from_buffer: could not create vertex buffer"};
const CreateMessages kCreateExt{"vertex_create_buffer_from_buffer_ext: Illegal argument count",
                                "vertex_create_buffer_from_buffer_ext: specified buffer doesn't exists",
                                "vertex_create_buffer_from_buffer_ext: specified vertex format doesn't exist",
                                "vertex_create_buffer_from_buffer_ext: could not create vertex buffer"};

// The byte buffer and format of a creation, or false after the error.
bool CreationSources(const CreateMessages& m, int argc, int expected, RValue* args, IBuffer** source,
                     const VertexFormat** format) {
    // Tested in the order count, byte buffer, format, and the first failure is the one reported.
    // On true, both output pointers are non-null, which the two creations rely on.
    if (argc != expected) {
        ZZError("%s", m.count);
        return false;
    }
    *source = GetIBuffer(ZZGetRefIndex(args, 0, REFID_BUFFER, false));
    if (*source == nullptr) {
        ZZError("%s", m.buffer);
        return false;
    }
    // The returned handle is dropped, because the creations take it from the format's m_handle.
    ReadVertexFormat(args, 1, format);
    if (*format == nullptr) {
        ZZError("%s", m.format);
        return false;
    }
    return true;
}

// The used bytes of the byte buffer, as a vertex buffer of the format.
void CreateFromUsed(RValue& result, const CreateMessages& m, const IBuffer* source, const VertexFormat* format) {
    // The used size is held within the real size, so the copy below cannot read past the source
    // block: a used size of 300 in a 256-byte buffer counts as 256.
    const int64_t used = std::clamp<int64_t>(source->m_UsedSize, 0, source->m_Size);
    int32_t index;
    Buffer_Vertex* b = NewExactBuffer(used, m.failed, &index);
    if (b == nullptr) return;
    if (used > 0) std::memcpy(b->m_pData, source->m_pData, static_cast<size_t>(used));
    // The vertex count is rounded down, while the byte count keeps the remainder: 50 bytes at a
    // stride of 12 give 4 vertices and 50 used bytes. A stride of 0 gives 0 vertices instead of a
    // division by zero.
    b->Complete(format->m_handle, static_cast<uint32_t>(used),
                format->m_stride > 0 ? static_cast<int32_t>(used / format->m_stride) : 0);
    // Written last, so a failed allocation leaves the -1 reference that the caller stored.
    SetBufferRef(result, index);
}

}  // namespace

void F_Vertex_Create_Buffer_From_Buffer(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Every early return below hands the script a reference with index -1 in place of a buffer.
    SetBufferRef(result, -1);
    IBuffer* source = nullptr;
    const VertexFormat* format = nullptr;
    if (!CreationSources(kCreate, argc, 2, args, &source, &format)) return;
    CreateFromUsed(result, kCreate, source, format);
}

void F_Vertex_Create_Buffer_From_Buffer_Ext(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetBufferRef(result, -1);
    IBuffer* source = nullptr;
    const VertexFormat* format = nullptr;
    if (!CreationSources(kCreateExt, argc, 4, args, &source, &format)) return;
    const int32_t offset = ZZGetInt32(args, 2);
    const int32_t count = ZZGetInt32(args, 3);
    if (count < 0) {
        // A negative count means the whole used size, which has no meaning from
        // another offset: such a call makes nothing.
        if (offset == 0) CreateFromUsed(result, kCreateExt, source, format);
        return;
    }
    // Widened before multiplying: 200,000,000 vertices of 12 bytes make 2,400,000,000, which does
    // not fit in 32 signed bits. NewExactBuffer then judges the true length. A count of 0 gives an
    // empty buffer.
    const int64_t length = int64_t{count} * format->m_stride;
    int32_t index;
    Buffer_Vertex* b = NewExactBuffer(length, kCreateExt.failed, &index);
    if (b == nullptr) return;
    // The offset and count come from the script and may not match the source's extent, so the copy
    // is given the source size and whether the source wraps, which a plain memcpy could not take
    // into account.
    IBuffer::CopyMemoryToMemory(b->m_pData, length, source->m_pData, source->m_Size, offset, length, 0, false,
                                source->m_Format == eBuffer_Format_Wrap);
    b->Complete(format->m_handle, static_cast<uint32_t>(length), count);
    SetBufferRef(result, index);
}

void F_Vertex_Update_Buffer_From_Buffer(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // Arguments 3 (source offset) and 4 (byte count) are optional. Offsets and sizes here are in
    // bytes, unlike the vertex numbers of vertex_update_buffer_from_vertex.
    if (argc < 3 || argc > 5) {
        ZZError("vertex_update_buffer_from_buffer: Illegal argument count");
        return;
    }
    Buffer_Vertex* b = GetBufferVertex(BufferIndex(args, 0));
    if (b == nullptr) {
        ZZError("vertex_update_buffer_from_buffer: Vertex Buffer index is out of range");
        return;
    }
    const int32_t dest = ZZGetInt32(args, 1);
    // Zero is accepted and writes from the start of the buffer.
    if (dest < 0) {
        ZZError("vertex_update_buffer_from_buffer: destination offset must be a positive number");
        return;
    }
    const IBuffer* source = GetIBuffer(ZZGetRefIndex(args, 2, REFID_BUFFER, false));
    if (source == nullptr) {
        ZZError("vertex_update_buffer_from_buffer: specified buffer doesn't exists");
        return;
    }
    const int32_t from = argc > 3 ? ZZGetInt32(args, 3) : 0;
    if (from < 0) {
        ZZError("vertex_update_buffer_from_buffer: source offset must be a positive number");
        return;
    }
    // Freezing gives up the data in memory, so there is nothing left here to copy into.
    if (b->m_Frozen != 0) {
        ZZError("vertex_update_buffer_from_buffer: cannot update a frozen vertex buffer");
        return;
    }
    // The format last completed on the buffer decides the alignment and the vertex count, so a
    // buffer without one cannot be patched this way.
    const VertexFormat* format = GetVertexFormat(b->m_LastFormat);
    if (format == nullptr) {
        ZZError("vertex_update_buffer_from_buffer: unknown vertex buffer format");
        return;
    }
    const int64_t used = std::clamp<int64_t>(source->m_UsedSize, 0, source->m_Size);
    int64_t count = used - from;
    // A missing or negative size means the rest of the used bytes. With 100 used bytes and a
    // source offset of 40, 60 remain; a size of 24 lowers that to 24, while a size of 80 is cut
    // back to 60.
    const int32_t size = argc > 4 ? ZZGetInt32(args, 4) : -1;
    if (size >= 0) count = std::min<int64_t>(size, count);
    // A source offset at or past the used bytes ends here without an error, before the alignment
    // is looked at.
    if (count <= 0) return;
    if (!OnElementComponent(format, dest)) {
        ZZError("vertex_update_buffer_from_buffer: destination offset must be aligned to a vertex element");
        return;
    }
    // One past the last byte written. The end of a vertex wraps to place 0 of the next one, so
    // whole vertices pass: at a stride of 12, offset 4 plus 20 bytes gives 24, which reduces to 0.
    const int64_t end = dest + count;
    if (!OnElementComponent(format, end)) {
        ZZError("vertex_update_buffer_from_buffer: destination size must be aligned to a vertex element");
        return;
    }
    // The room must be secured before the copy, because end may lie beyond the present capacity.
    // When it cannot be had, the buffer's contents are left alone.
    if (!b->Reserve(static_cast<uint64_t>(end))) return;
    std::memmove(b->m_pData + dest, source->m_pData + from, static_cast<size_t>(count));
    // The sizes handed over are measured to the end of this write: at a stride of 12, 24 bytes
    // written at offset 12 give 36 bytes and 3 vertices. An end inside a vertex rounds the count
    // down. The stride cannot be 0 here, as OnElementComponent refuses that.
    b->Complete(b->m_LastFormat, static_cast<uint32_t>(end), static_cast<int32_t>(end / format->m_stride));
}

void F_Vertex_Update_Buffer_From_Vertex(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 3 || argc > 5) {
        ZZError("vertex_update_buffer_from_vertex: Illegal argument count");
        return;
    }
    const int32_t destIndex = BufferIndex(args, 0);
    Buffer_Vertex* dest = GetBufferVertex(destIndex);
    if (dest == nullptr) {
        ZZError("vertex_update_buffer_from_vertex: destination vertex buffer index is out of range");
        return;
    }
    const int32_t destVertex = ZZGetInt32(args, 1);
    if (destVertex < 0) {
        ZZError("vertex_update_buffer_from_buffer: destination vertex must be a positive number");
        return;
    }
    const int32_t srcIndex = BufferIndex(args, 2);
    const Buffer_Vertex* src = GetBufferVertex(srcIndex);
    if (src == nullptr) {
        ZZError("vertex_update_buffer_from_vertex: source vertex buffer index is out of range");
        return;
    }
    // Compared by pointer after both lookups, so two arguments that lead to the same buffer are
    // caught however they were written.
    if (src == dest) {
        ZZError("vertex_update_buffer_from_vertex: source and destination cannot be the same vertex buffer");
        return;
    }
    if (dest->m_Frozen != 0) {
        ZZError("vertex_update_buffer_from_vertex: destination vertex buffer cannot be frozen");
        return;
    }
    // The source must still have its data in memory, which a frozen buffer has given up.
    if (src->m_Frozen != 0) {
        ZZError("vertex_update_buffer_from_vertex: source vertex buffer cannot be frozen");
        return;
    }
    const VertexFormat* format = GetVertexFormat(src->m_LastFormat);
    if (format == nullptr) {
        ZZError("vertex_update_buffer_from_vertex: unknown source vertex buffer format");
        return;
    }
    // This may be null: a destination without a live format skips the comparison and takes on the
    // source's format when it is completed below.
    const VertexFormat* destFormat = GetVertexFormat(dest->m_LastFormat);
    if (destFormat != nullptr && !destFormat->Equals(format)) {
        ZZError("vertex_update_buffer_from_vertex: source and destination vertex buffers must use the same vertex "
                "format");
        return;
    }
    const int32_t srcVertex = argc > 3 ? ZZGetInt32(args, 3) : 0;
    if (srcVertex < 0) {
        ZZError("vertex_update_buffer_from_buffer: source vertex must be a positive number");
        return;
    }
    // The vertices left from the start: with 10 in the source and a start of 4, 6 remain, and a
    // count of 3 lowers that to 3. A missing or negative count takes the rest. A start beyond the
    // end gives a negative number, which ends in the quiet return below.
    int64_t number = int64_t{src->m_VertexCount} - srcVertex;
    const int32_t count = argc > 4 ? ZZGetInt32(args, 4) : -1;
    if (count >= 0) number = std::min<int64_t>(count, number);
    // Only source vertices that lie inside its data are read; a range that
    // starts past the last one copies nothing.
    number = src->VerticesInside(srcVertex, number, format->m_stride);
    if (number <= 0) return;
    // Held in 64 bits so that the products of vertex number and stride below do not overflow 32
    // bits.
    const int64_t stride = format->m_stride;
    // Byte position just past the last vertex written: destination vertex 2 plus 3 vertices at a
    // stride of 12 gives 60, and the copy fills bytes 24 to 59.
    const int64_t end = (int64_t{destVertex} + number) * stride;
    if (!dest->Reserve(static_cast<uint64_t>(end))) return;
    std::memmove(dest->m_pData + destVertex * stride, src->m_pData + srcVertex * stride,
                 static_cast<size_t>(number * stride));
    // The destination keeps its own handle if its format is live, and otherwise gets the source's.
    // The vertex count is measured to the end of this copy, 5 in the example above.
    dest->Complete(destFormat != nullptr ? dest->m_LastFormat : src->m_LastFormat, static_cast<uint32_t>(end),
                   static_cast<int32_t>(destVertex + number));
}
