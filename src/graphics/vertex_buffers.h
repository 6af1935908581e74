// Script vertex buffers: the record of one buffer, the table of buffers by
// handle, the element writers (checked and unchecked), freezing into a GL buffer
// object and drawing a range of vertices through the batch or the buffer object.
// Everything runs on the main thread.
#pragma once

#include <cstdint>

class VertexBuffer;
class VertexFormat;
struct BufferVertexSource;

struct Buffer_Vertex {
    uint8_t* m_pData = nullptr;       // zero-filled at creation; null once frozen
    uint32_t m_Size = 0;              // bytes allocated for the data
    uint32_t m_WritePos = 0;          // bytes; the start of the vertex being written (checked writers)
    int32_t m_ElementsWritten = 0;    // elements of the current vertex (unchecked writers)
    int32_t m_ElementCount = 0;       // elements of the format opened for writing
    uint32_t m_WrittenMask = 0;       // element bits of the current vertex (checked writers)
    int32_t m_VertexCount = 0;        // complete vertices
    uint8_t m_Frozen = 0;             // the contents live only in a GL buffer object
    int32_t m_CurrentFormat = -1;     // the format while open for writing, else -1
    int32_t m_LastFormat = -1;        // the format the contents were last completed with
    VertexFormat* m_pFormat = nullptr;  // the current format while writing
    VertexBuffer* m_pVB = nullptr;    // the GL side of a frozen buffer
    uint32_t m_FrozenBytes = 0;       // bytes handed to the GL buffer at freezing

    // The index of the first element of that usage and type not yet written in
    // the current vertex, its bit added to the written mask; -1 after raising the
    // error. Writes the out-of-order warning for every earlier element missing.
    int32_t FindNextUsage(int32_t usage, int32_t type, const char* name);
    // The same by type alone, without the warning.
    int32_t FindNextType(int32_t type);

    // Grows the data to exactly bytes (zero-filled) when it is smaller; false
    // after reporting a request the allocator cannot serve.
    bool Reserve(uint64_t bytes);
    // Closes the buffer with its contents completed in the format: the write
    // offset and vertex count become at least end and vertices.
    void Complete(int32_t format, uint32_t end, int32_t vertices);
    // Vertices of the stride that lie wholly inside the bytes there are, from
    // vertex first, at most count.
    int64_t VerticesInside(int64_t first, int64_t count, int32_t stride) const;
};

extern Buffer_Vertex** g_VertexBuffers;
extern int32_t g_VertexBufferCount;

// The record of a valid index, else null.
Buffer_Vertex* GetBufferVertex(int32_t index);
// A new record with size bytes of zeroed data in the first free slot: its index,
// or -1 when the data could not be allocated (reported by the allocator).
int32_t AllocBufferVertex(uint32_t size);
// Deletes the record of a valid index (data, GL buffer, record) and frees its slot.
void FreeBufferVertex(int32_t index);
// Live buffers; last = the highest live index (-1 when none), slots = table size.
int32_t CountVertexBuffers(int32_t& last, int32_t& slots);
// Deletes every buffer and the table (shutdown and tests).
void FreeAllVertexBuffers();
void FINALIZE_VertexBuffers();

// Opens a buffer for writing in a known format (no checks).
void VertexBuffer_Begin(Buffer_Vertex* buffer, VertexFormat* format);
// Closes it: the current format becomes the last one.
void VertexBuffer_End(Buffer_Vertex* buffer);

// The checked writer: the bytes of one element of that usage and type (by type
// alone when usage is 0) into the current vertex, growing the data when a vertex
// starts. Raises the builder errors; false when it did.
bool VertexBuffer_WriteChecked(Buffer_Vertex* buffer, int32_t usage, int32_t type, const char* name,
                               const void* bytes);
// The unchecked writer: the bytes appended at the write offset, whatever the
// format says. A buffer that is frozen or not open for writing ignores it.
void VertexBuffer_WriteUnchecked(Buffer_Vertex* buffer, const void* bytes, int32_t size);

// Moves the contents into a new GL buffer object and frees the data: 0, or -1
// when the device has no buffer objects (nothing changes then).
int32_t _FreezeBuffer(Buffer_Vertex* buffer);
// Destroys the GL buffer of every frozen buffer (the device is going away); a
// later draw builds it again.
void InvalidateFrozenVBs();

// The vertices a draw of count vertices (negative: to the end) from first takes.
int64_t VertexBuffer_DrawCount(const Buffer_Vertex* buffer, int32_t first, int32_t count);
// Draws n vertices from first with the primitive kind and texture: frozen
// buffers straight from their GL buffer, others through the batch (split into
// reservations the batch can take). Raises "vertex_submit: vertex format
// invalid" for a last format that names no format.
void VertexBuffer_Draw(Buffer_Vertex* buffer, int32_t prim, void* texture, int32_t first, int64_t n);

// What the byte-buffer built-ins read of a vertex buffer (data, frozen flag,
// the vertices that lie inside the data and their size); false for an invalid
// index. The vertex-buffer built-ins install it as g_pfnGetBufferVertex.
bool DescribeBufferVertex(int32_t index, BufferVertexSource* out);
