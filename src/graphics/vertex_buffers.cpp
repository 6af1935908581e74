/*
 * Keeps script vertex buffers in a table of records whose index is the handle, and carries each
 * one from filling to drawing. Begin opens a record in a format, the checked or unchecked writer
 * adds elements and counts finished vertices, and End turns the current format into the last one,
 * which freezing, drawing and the byte-buffer view go by. Unfrozen data is copied into the batch,
 * while a frozen record draws from its buffer object, which is rebuilt if the device dropped it.
 * Formats are looked up again by handle, since they can be deleted on their own.
 */
#include "graphics/vertex_buffers.h"

#include "core/console.h"
#include "core/error.h"
#include "core/memory_manager.h"
#include "graphics/vertex_batch.h"
#include "graphics/vertex_format.h"
#include "io/buffer_table.h"

#include <algorithm>
#include <cstring>

// Null until the first allocation. A null entry is a free slot, so the count gives slots, not live
// buffers.
Buffer_Vertex** g_VertexBuffers = nullptr;
// g_VertexBufferCount: graphics_services.cpp.

namespace {

// Bytes the batch takes in one reservation, and vertices.
constexpr int64_t kMaxChunkBytes = Graphics::GetMaxDynamicVertexSpace();
// Both limits hold together: a draw goes out in one reservation only when it is below each of
// them.
constexpr int64_t kMaxChunkVertices = Graphics::GetMaxDynamicVertexCount();

// Grows the data by half its size and one vertex, and further when the bytes
// about to be written would still not fit.
bool GrowFor(Buffer_Vertex* b, uint64_t needed, int32_t stride) {
    if (b->m_Size >= needed) return true;
    // With 100 bytes held, a stride of 20 and 120 needed, this asks for 100 + 50 + 20 = 170. The
    // sum is 64-bit so that it cannot wrap before Reserve checks it.
    uint64_t size = uint64_t{b->m_Size} + b->m_Size / 2 + static_cast<uint64_t>(std::max(stride, 0));
    if (size < needed) size = needed;
    return b->Reserve(size);
}

}  // namespace

// ---- the record ----

int32_t Buffer_Vertex::FindNextUsage(int32_t usage, int32_t type, const char* name) {
    // Elements are tried in declaration order and those already written are passed over, so a
    // format with two elements of the same usage and type fills the first on the first call and
    // the second on the next.
    const VertexFormat* format = GetVertexFormat(m_CurrentFormat);
    if (format == nullptr) {
        ZZError("VERTEX BUILDER: vertex format invalid\n\n");
        return -1;
    }
    bool matched = false;
    for (int32_t i = 0; i < format->m_numElements; ++i) {
        const VertexElement& e = format->m_elements[i];
        if (e.usage != usage || e.type != type) continue;
        matched = true;
        if ((m_WrittenMask & e.bit) != 0) continue;
        m_WrittenMask |= e.bit;
        // Bits are handed out in declaration order, so lower bits belong to earlier elements.
        // Writing bit 4 when only bit 1 was set gives mask 5 and one warning, for bit 2. The write
        // still goes ahead.
        for (uint32_t lower = 1; lower < e.bit; lower <<= 1)
            if ((m_WrittenMask & lower) == 0)
                dbg_csol->Output("warning - %s - vertex buffer is being filled out of order, should be filled in "
                                 "same order as format declaration\n",
                                 name);
        return i;
    }
    // A match that was already written means the vertex is incomplete elsewhere; no match means
    // the format lacks such an element.
    ZZError(matched ? "VERTEX BUILDER: element already written, must write the whole vertex first\n\n"
                    : "VERTEX BUILDER: Vertex format does not contain selected type.\n\n");
    return -1;
}

// Takes the first unwritten element of the type whatever its usage, which is how the checked
// writer places data that comes with usage 0.
int32_t Buffer_Vertex::FindNextType(int32_t type) {
    const VertexFormat* format = GetVertexFormat(m_CurrentFormat);
    if (format == nullptr) {
        ZZError("VERTEX BUILDER: vertex format invalid\n\n");
        return -1;
    }
    bool matched = false;
    for (int32_t i = 0; i < format->m_numElements; ++i) {
        const VertexElement& e = format->m_elements[i];
        if (e.type != type) continue;
        matched = true;
        if ((m_WrittenMask & e.bit) != 0) continue;
        m_WrittenMask |= e.bit;
        return i;
    }
    ZZError(matched ? "VERTEX BUILDER: element already written, must write the whole vertex first\n\n"
                    : "VERTEX BUILDER: Vertex format does not contain selected type.\n\n");
    return -1;
}

bool Buffer_Vertex::Reserve(uint64_t bytes) {
    if (bytes <= m_Size) return true;
    // m_Size has 32 bits, so a larger request is reported as a failed allocation instead of being
    // cut short.
    if (bytes > UINT32_MAX) {
        MemoryManager::ReportAllocFailure(static_cast<size_t>(bytes), true);
        return false;
    }
    void* grown = VQ_REALLOC(m_pData, static_cast<size_t>(bytes), true);
    // Pointer and size change only after the allocation succeeded, so a failure leaves the record
    // describing its old data.
    if (grown == nullptr) return false;
    m_pData = static_cast<uint8_t*>(grown);
    m_Size = static_cast<uint32_t>(bytes);
    return true;
}

void Buffer_Vertex::Complete(int32_t format, uint32_t end, int32_t vertices) {
    m_LastFormat = format;
    m_CurrentFormat = -1;
    m_pFormat = nullptr;
    // Taking the larger value keeps contents beyond the part just filled: completing 4 vertices in
    // a buffer that has 10 leaves 10.
    m_WritePos = std::max(m_WritePos, end);
    m_VertexCount = std::max(m_VertexCount, vertices);
    m_ElementsWritten = 0;
    m_WrittenMask = 0;
}

int64_t Buffer_Vertex::VerticesInside(int64_t first, int64_t count, int32_t stride) const {
    if (stride <= 0 || first < 0 || count <= 0) return 0;
    // Frozen records count the bytes that were uploaded, because m_Size still tells the old
    // allocation. With 100 bytes and a stride of 24 there are 4 whole vertices: from vertex 3 a
    // count of 5 gives 1, and from vertex 6 the -2 is clamped to 0.
    const int64_t there = int64_t{m_Frozen != 0 ? m_FrozenBytes : m_Size} / stride;
    return std::clamp<int64_t>(there - first, 0, count);
}

// ---- the table ----

Buffer_Vertex* GetBufferVertex(int32_t index) {
    // A free slot inside the table also yields null, so callers need just one test for a bad or
    // deleted handle.
    if (index < 0 || index >= g_VertexBufferCount || g_VertexBuffers == nullptr) return nullptr;
    return g_VertexBuffers[index];
}

int32_t AllocBufferVertex(uint32_t size) {
    if (g_VertexBuffers == nullptr && g_VertexBufferCount > 0) {
        ZZError("g_VertexBufferCount set without g_VertexBuffers\n");
        return -1;
    }
    // The lowest free slot is taken, so the index of a deleted buffer can come back for a new one.
    int32_t slot = 0;
    while (slot < g_VertexBufferCount && g_VertexBuffers[slot] != nullptr) ++slot;
    // The record and its data are made before the table is touched; if either allocation fails,
    // the table keeps its old contents.
    auto* b = new Buffer_Vertex();
    if (size > 0 && !b->Reserve(size)) {
        delete b;
        return -1;
    }
    if (slot == g_VertexBufferCount) {
        // The table grows 32, 64, 128 and so on. The added entries have to be null, since the
        // search above reads null as free.
        const int32_t grown = g_VertexBufferCount == 0 ? 32 : g_VertexBufferCount * 2;
        auto* table = static_cast<Buffer_Vertex**>(
            VQ_REALLOC(g_VertexBuffers, sizeof(Buffer_Vertex*) * static_cast<size_t>(grown), true));
        if (table == nullptr) {
            // The record is not in the table yet, so FreeBufferVertex cannot reach it and it is
            // released by hand.
            VQ_FREE(b->m_pData);
            delete b;
            return -1;
        }
        g_VertexBuffers = table;
        g_VertexBufferCount = grown;
    }
    g_VertexBuffers[slot] = b;
    return slot;
}

void FreeBufferVertex(int32_t index) {
    Buffer_Vertex* b = GetBufferVertex(index);
    if (b == nullptr) return;
    VQ_FREE(b->m_pData);
    delete b->m_pVB;
    delete b;
    // Clearing the entry makes the handle invalid and the slot free for the next allocation.
    g_VertexBuffers[index] = nullptr;
}

int32_t CountVertexBuffers(int32_t& last, int32_t& slots) {
    int32_t live = 0;
    last = -1;
    for (int32_t i = 0; i < g_VertexBufferCount; ++i) {
        if (g_VertexBuffers[i] == nullptr) continue;
        ++live;
        last = i;
    }
    slots = g_VertexBufferCount;
    return live;
}

void FreeAllVertexBuffers() {
    for (int32_t i = 0; i < g_VertexBufferCount; ++i) FreeBufferVertex(i);
    VQ_FREE(g_VertexBuffers);
    g_VertexBuffers = nullptr;
    // The count must go back to zero with the table, because AllocBufferVertex refuses a count
    // that has no table behind it.
    g_VertexBufferCount = 0;
}

void FINALIZE_VertexBuffers() { FreeAllVertexBuffers(); }

// ---- writing ----

void VertexBuffer_Begin(Buffer_Vertex* b, VertexFormat* format) {
    // Filling restarts at byte 0, but the allocation is kept for reuse and m_LastFormat stays as
    // it was until the buffer is closed.
    b->m_CurrentFormat = format->m_handle;
    b->m_pFormat = format;
    b->m_WritePos = 0;
    b->m_ElementsWritten = 0;
    b->m_WrittenMask = 0;
    b->m_VertexCount = 0;
    b->m_ElementCount = format->m_numElements;
}

void VertexBuffer_End(Buffer_Vertex* b) {
    b->m_LastFormat = b->m_CurrentFormat;
    // At -1 the unchecked writer ignores further calls. Data and vertex count stay for drawing,
    // and a vertex left half written is not counted.
    b->m_CurrentFormat = -1;
    b->m_pFormat = nullptr;
}

bool VertexBuffer_WriteChecked(Buffer_Vertex* b, int32_t usage, int32_t type, const char* name,
                               const void* bytes) {
    // The format is looked up by its handle on every write: a script may have
    // deleted it since the buffer was opened.
    const VertexFormat* format = GetVertexFormat(b->m_CurrentFormat);
    if (format == nullptr) {
        ZZError("VERTEX BUILDER: vertex format invalid\n\n");
        return false;
    }
    // An empty mask means a vertex is starting, so room for all of it is made once, before its
    // first element.
    if (b->m_WrittenMask == 0 && !GrowFor(b, uint64_t{b->m_WritePos} + format->m_stride, format->m_stride))
        return false;
    const int32_t index = usage != 0 ? b->FindNextUsage(usage, type, name) : b->FindNextType(type);
    if (index < 0) return false;
    const VertexElement& e = format->m_elements[index];
    // m_WritePos stays at the start of the vertex until it is complete, so elements land correctly
    // in any order. In the third vertex of a 24-byte format, an element at offset 12 goes to byte
    // 48 + 12 = 60.
    const uint64_t at = uint64_t{b->m_WritePos} + static_cast<uint32_t>(e.offset);
    const int32_t size = VertexFormat::GetTypeSize(type);
    // A vertex begun by the unchecked writers may sit anywhere: keep the write inside.
    if (!GrowFor(b, at + static_cast<uint64_t>(size), format->m_stride)) return false;
    std::memcpy(b->m_pData + at, bytes, static_cast<size_t>(size));
    // Once the bits of all elements are set, the offset moves on by one stride and the mask is
    // cleared for the next vertex.
    if (b->m_WrittenMask == format->m_elementMask) {
        b->m_WritePos += static_cast<uint32_t>(format->m_stride);
        b->m_WrittenMask = 0;
        ++b->m_VertexCount;
    }
    return true;
}

void VertexBuffer_WriteUnchecked(Buffer_Vertex* b, const void* bytes, int32_t size) {
    if (b == nullptr || b->m_Frozen != 0 || b->m_CurrentFormat == -1) return;
    const VertexFormat* format = GetVertexFormat(b->m_CurrentFormat);
    if (format == nullptr) return;
    // Room is asked for a full stride from the current offset even in mid-vertex: at byte 36 with
    // a stride of 24 and a 12-byte element, that is 60 bytes.
    const uint64_t end = uint64_t{b->m_WritePos} + static_cast<uint64_t>(std::max(format->m_stride, size));
    if (!GrowFor(b, end, format->m_stride)) return;
    std::memcpy(b->m_pData + b->m_WritePos, bytes, static_cast<size_t>(size));
    // The offset moves by the element, not by the vertex, so callers must write the elements in
    // declaration order to match the layout.
    b->m_WritePos += static_cast<uint32_t>(size);
    // Vertices are counted by calls: in a format of 3 elements, every third write completes one.
    if (++b->m_ElementsWritten >= b->m_ElementCount) {
        b->m_ElementsWritten = 0;
        ++b->m_VertexCount;
    }
}

// ---- freezing ----

int32_t _FreezeBuffer(Buffer_Vertex* b) {
    auto* vb = new VertexBuffer();
    b->m_pVB = vb;
    // Init comes before the data is given up, so when it fails the record stays unfrozen and can
    // still be drawn from memory.
    if (!vb->Init(b->m_LastFormat, b->m_VertexCount, 0)) {
        delete vb;
        b->m_pVB = nullptr;
        return -1;
    }
    if (b->m_pData != nullptr) {
        // Only written bytes are uploaded: 240 written out of 360 allocated gives 240. The figure
        // is kept for later bounds checks and rebuilds.
        b->m_FrozenBytes = std::min(b->m_WritePos, b->m_Size);
        vb->UpdateFromBuffer(b->m_pData, static_cast<int32_t>(b->m_FrozenBytes));
        VQ_FREE(b->m_pData);
        b->m_pData = nullptr;
    } else {
        // Built again after the device went away: the contents went with the
        // old buffer object, so it is made again of the same size, zero-filled.
        void* zeros = b->m_FrozenBytes > 0 ? VQ_ALLOC(b->m_FrozenBytes, true) : nullptr;
        // A buffer that never had data also comes this way, with zero bytes.
        vb->UpdateFromBuffer(zeros, zeros != nullptr ? static_cast<int32_t>(b->m_FrozenBytes) : 0);
        VQ_FREE(zeros);
    }
    b->m_Frozen = 1;
    return 0;
}

void InvalidateFrozenVBs() {
    for (int32_t i = 0; i < g_VertexBufferCount; ++i) {
        Buffer_Vertex* b = g_VertexBuffers[i];
        if (b == nullptr || b->m_pVB == nullptr) continue;
        // m_Frozen and m_FrozenBytes are left alone; they tell the next draw to rebuild the
        // object, and at what size.
        delete b->m_pVB;
        b->m_pVB = nullptr;
    }
}

// ---- drawing ----

int64_t VertexBuffer_DrawCount(const Buffer_Vertex* b, int32_t first, int32_t count) {
    // With 10 vertices, first 4 and count -1, n starts at 10 and is cut to 6. A first of 12 gives
    // -2, which VertexBuffer_Draw treats as nothing to draw.
    int64_t n = count < 0 ? b->m_VertexCount : count;
    if (int64_t{first} + n > b->m_VertexCount) n = int64_t{b->m_VertexCount} - first;
    return n;
}

void VertexBuffer_Draw(Buffer_Vertex* b, int32_t prim, void* texture, int32_t first, int64_t n) {
    if (prim < ePrimType_PointList || prim > ePrimType_TriangleFan) return;
    if (b->m_Frozen != 0) {
        // A missing or invalid buffer object is rebuilt here before use, through the zero-filled
        // path of _FreezeBuffer.
        if (b->m_pVB == nullptr || !b->m_pVB->IsValid()) {
            delete b->m_pVB;
            b->m_pVB = nullptr;
            _FreezeBuffer(b);
        }
        const VertexFormat* format = GetVertexFormat(b->m_LastFormat);
        if (format == nullptr) {
            ZZError("vertex_submit: vertex format invalid");
            return;
        }
        n = b->VerticesInside(first, n, format->m_stride);
        if (n < 1) return;
        // This draw bypasses the batch, so vertices already waiting there are sent first to keep
        // the drawing order.
        Graphics::Flush();
        Graphics::DrawArrayFromVB(prim, static_cast<int32_t>(n), first * format->m_stride, b->m_LastFormat, texture,
                                  b->m_pVB);
        return;
    }
    const VertexFormat* format = GetVertexFormat(b->m_LastFormat);
    if (format == nullptr) {
        ZZError("vertex_submit: vertex format invalid");
        return;
    }
    const int32_t stride = format->m_stride;
    // Only what the data holds is read: a buffer reopened in a format of another
    // size may count more vertices of the last format than there are bytes.
    n = b->VerticesInside(first, n, stride);
    if (n < 1 || b->m_pData == nullptr) return;
    const uint8_t* src = b->m_pData + int64_t{first} * stride;
    if (n * stride < kMaxChunkBytes && n < kMaxChunkVertices) {
        void* out = Graphics::AllocVerts(prim, texture, b->m_LastFormat, static_cast<int32_t>(n));
        std::memcpy(out, src, static_cast<size_t>(n * stride));
        return;
    }
    // A chunk must respect both limits, and is then rounded down so that no line or triangle is
    // split: 1000 vertices of a triangle list become 999.
    int64_t chunk = std::min(kMaxChunkBytes / stride, kMaxChunkVertices);
    switch (prim) {
        case ePrimType_PointList: break;
        case ePrimType_LineList: chunk -= chunk % 2; break;
        case ePrimType_TriangleList: chunk -= chunk % 3; break;
        // The other kinds, such as a triangle fan, share vertices between primitives and cannot
        // simply be cut, so nothing is drawn.
        default:
            dbg_csol->Output("vertex_submit()::size exceeds maximum allowable size\n");
            return;
    }
    if (chunk < 1) return;
    // With chunks of 999, 2400 vertices go out as 999, 999 and 402.
    for (int64_t done = 0; done < n; done += chunk) {
        const int64_t part = std::min(chunk, n - done);
        void* out = Graphics::AllocVerts(prim, texture, b->m_LastFormat, static_cast<int32_t>(part));
        std::memcpy(out, src + done * stride, static_cast<size_t>(part * stride));
    }
}

// ---- the view of the byte-buffer built-ins ----

bool DescribeBufferVertex(int32_t index, BufferVertexSource* out) {
    const Buffer_Vertex* b = GetBufferVertex(index);
    if (b == nullptr) return false;
    const VertexFormat* format = b->m_LastFormat != -1 ? GetVertexFormat(b->m_LastFormat) : nullptr;
    out->data = b->m_pData;
    out->frozen = b->m_Frozen != 0;
    out->hasFormat = b->m_LastFormat != -1;
    // Size 0 tells the reader that no format was completed or that it has since been deleted; the
    // vertex count is then passed on unclamped.
    out->vertexSize = format != nullptr ? format->m_stride : 0;
    // Readers take count x size bytes: only vertices that lie inside the data.
    out->vertexCount = b->m_VertexCount;
    if (out->vertexSize > 0)
        out->vertexCount = static_cast<int32_t>(b->VerticesInside(0, b->m_VertexCount, out->vertexSize));
    return true;
}
