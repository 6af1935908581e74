// Buffers by handle: one process-wide table of IBuffer pointers that scripts and
// engine code index, the lock of slot reservation and deletion, and the in-use
// rule of deletion.
#pragma once

#include "io/buffer.h"

#include <cstdint>

class Mutex;

extern IBuffer** g_Buffers;
extern int32_t g_BufferCount;  // capacity of the table (io_handles.h)
// "Buffer_Alloc": slot reservation and deletion by handle.
Mutex& BufferAllocMutex();

// Makes a buffer in the lowest free slot: a Buffer_Fast for format 3, else a
// Buffer_Standard. A format outside 0..4 raises a script error, leaves the slot
// empty and still gives its index.
int CreateBuffer(int size, eBuffer_Format format, int alignment);
// A buffer over the given memory (a fast buffer copies it into memory of its
// own), its used size the whole size.
int AllocateIBuffer(void* memory, int size, bool owns, eBuffer_Format format, int alignment);
// The buffer of a handle, or null (empty, reserved or out of the table).
IBuffer* GetIBuffer(int handle);
// Deletes the slot's buffer, if any, and empties the slot; no in-use check.
void FreeIBuffer(int handle);
// Deletes the slot's buffer unless it is in use; false (nothing done) when in
// use, with the holder count in inUse.
bool DeleteIBufferIfFree(int handle, int32_t* inUse);
// Buffers held; last = the highest held index (-1 when none); total = capacity.
int CountBuffers(int& last, int& total);
// Lowers the in-use count of a handle's buffer, reporting a missing buffer or a
// count already at 0 on the debug console. False when the buffer is gone.
bool ReleaseBufferUse(int handle);
// Raises the in-use count; false when the buffer is gone.
bool HoldBufferUse(int handle);

int Buffer_Write_Array(int handle, unsigned char* bytes, int count);
int ZZVQL_BUFFER_Write(int handle, int type, RValue* value);

void FreeAllBuffers();

// The vertex buffers as the buffer built-ins read them, installed by the layer
// that owns vertex buffers; null until installed (then no vertex buffer exists).
struct BufferVertexSource {
    const uint8_t* data = nullptr;
    int32_t vertexCount = 0;
    int32_t vertexSize = 0;  // bytes of one vertex by its format; 0 without a format
    bool frozen = false;
    bool hasFormat = false;
};
extern bool (*g_pfnGetBufferVertex)(int32_t vertexBuffer, BufferVertexSource* out);
