/*
 * Keeps the program's buffers in a growing table whose indices are the integer handles given to
 * callers. Creation reserves a slot under the lock, builds the buffer outside it and then stores
 * the pointer, so a slot is empty, reserved or filled. Lookups take no lock and treat a reserved
 * slot as empty. A use count on each buffer lets DeleteIBufferIfFree refuse a deletion, while
 * FreeIBuffer deletes regardless of it.
 */
#include "io/buffer_table.h"

#include "core/console.h"
#include "core/error.h"
#include "core/locks.h"
#include "io/async_events.h"
#include "io/io_handles.h"

#include <cstring>
#include <memory>
#include <vector>

// Has g_BufferCount slots, a count of slots rather than of live buffers. A null entry is free for
// reuse.
IBuffer** g_Buffers = nullptr;

namespace {

// Marks a slot between its reservation and its buffer.
IBuffer* const kReserved = reinterpret_cast<IBuffer*>(uintptr_t{1});

// Reserves the lowest empty slot, growing the table when none is left.
int ReserveSlot() {
    MutexGuard lock(BufferAllocMutex());
    for (int32_t i = 0; i < g_BufferCount; ++i) {
        if (g_Buffers[i] == nullptr) {
            g_Buffers[i] = kReserved;
            return i;
        }
    }
    const int32_t old = g_BufferCount;
    // The table starts with 32 slots and then doubles. When 32 are taken it grows to 64 and slot
    // 32 is handed out.
    const int32_t grown = old == 0 ? 32 : old * 2;
    auto** table = new IBuffer*[static_cast<size_t>(grown)];
    for (int32_t i = 0; i < grown; ++i) table[i] = i < old ? g_Buffers[i] : nullptr;
    // Readers look slots up without the lock: the old table is kept so that a
    // lookup that raced the growth still reads valid memory.
    static std::vector<std::unique_ptr<IBuffer*[]>> retired;
    if (g_Buffers != nullptr) retired.emplace_back(g_Buffers);
    // The table is replaced before the count is raised; in the other order an unlocked lookup
    // could index the old table past its end.
    g_Buffers = table;
    g_BufferCount = grown;
    g_Buffers[old] = kReserved;
    return old;
}

void Store(int slot, IBuffer* buffer) {
    MutexGuard lock(BufferAllocMutex());
    g_Buffers[slot] = buffer;
}

void FreeEventBuffer(int32_t handle) { FreeIBuffer(handle); }

// The buffer module frees the buffers posted with events.
const bool g_installed = [] {
    g_pfnFreeEventBuffer = FreeEventBuffer;
    return true;
}();

}  // namespace

Mutex& BufferAllocMutex() {
    // Built on first use, so the mutex is available to other files' static initializers as well.
    static Mutex mutex("Buffer_Alloc");
    return mutex;
}

int CreateBuffer(int size, eBuffer_Format format, int alignment) {
    const int slot = ReserveSlot();
    IBuffer* buffer = nullptr;
    if (format == eBuffer_Format_Fast)
        buffer = new Buffer_Fast(size, format, alignment);
    else if (format >= eBuffer_Format_Fixed && format <= eBuffer_Format_VBuffer)
        buffer = new Buffer_Standard(size, format, alignment);
    // For an unknown format this stores null, which frees the reserved slot again before the error
    // is raised.
    Store(slot, buffer);
    if (buffer == nullptr)
        ZZErrorC("Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, "
                 "buffer_vbuffer");
    return slot;
}

int AllocateIBuffer(void* memory, int size, bool owns, eBuffer_Format format, int alignment) {
    const int slot = ReserveSlot();
    IBuffer* buffer;
    if (format == eBuffer_Format_Fast) {
        buffer = new Buffer_Fast(size, format, alignment);
        // The fast format gets the bytes written into its own storage, while Buffer_Standard is
        // handed the pointer itself along with the owns flag.
        buffer->WriteArray(eBuffer_U8, static_cast<const uint8_t*>(memory), size);
    } else {
        buffer = new Buffer_Standard(memory, size, format, alignment, owns);
    }
    // The content counts as used from the start, since Save, Compress and Base64encode look only
    // at used bytes.
    buffer->m_UsedSize = buffer->m_Size;
    Store(slot, buffer);
    return slot;
}

IBuffer* GetIBuffer(int handle) {
    if (handle < 0 || handle >= g_BufferCount || g_Buffers == nullptr) return nullptr;
    IBuffer* b = g_Buffers[handle];
    return b == kReserved ? nullptr : b;
}

void FreeIBuffer(int handle) {
    MutexGuard lock(BufferAllocMutex());
    if (handle < 0 || handle >= g_BufferCount) return;
    IBuffer* b = g_Buffers[handle];
    // A reserved slot is left for its creator to fill; the marker is not a real object and must
    // not be deleted.
    if (b == kReserved) return;
    g_Buffers[handle] = nullptr;
    delete b;
}

bool DeleteIBufferIfFree(int handle, int32_t* inUse) {
    MutexGuard lock(BufferAllocMutex());
    // GetIBuffer takes no lock, so it can be called with the mutex held. An empty slot counts as
    // success, and inUse is written only on refusal.
    IBuffer* b = GetIBuffer(handle);
    if (b == nullptr) return true;
    if (b->m_InUse > 0) {
        if (inUse != nullptr) *inUse = b->m_InUse;
        return false;
    }
    g_Buffers[handle] = nullptr;
    delete b;
    return true;
}

int CountBuffers(int& last, int& total) {
    int count = 0;
    // With buffers in slots 0 and 3 of a 32-slot table, this returns 2 with last 3 and total 32.
    // Last stays -1 when there are none.
    last = -1;
    total = g_BufferCount;
    for (int32_t i = 0; i < g_BufferCount; ++i) {
        if (GetIBuffer(i) == nullptr) continue;
        ++count;
        last = i;
    }
    return count;
}

bool ReleaseBufferUse(int handle) {
    MutexGuard lock(BufferAllocMutex());
    if (handle < 0 || handle >= g_BufferCount) {
        dbg_csol->Output("Attempting to dec buffer ref count on buffer with invalid index %d\n", handle);
        return false;
    }
    IBuffer* b = GetIBuffer(handle);
    if (b == nullptr) {
        dbg_csol->Output("Attempting to dec buffer ref count on buffer that doesn't exist index: %d\n", handle);
        return false;
    }
    // The count never drops below zero here: an extra release is logged, and the call still
    // returns true because the buffer exists.
    if (b->m_InUse <= 0)
        dbg_csol->Output("Decrementing buffer ref count to less than zero\n");
    else
        --b->m_InUse;
    return true;
}

bool HoldBufferUse(int handle) {
    MutexGuard lock(BufferAllocMutex());
    IBuffer* b = GetIBuffer(handle);
    if (b == nullptr) return false;
    ++b->m_InUse;
    return true;
}

int Buffer_Write_Array(int handle, unsigned char* bytes, int count) {
    IBuffer* b = GetIBuffer(handle);
    if (b == nullptr) {
        ZZError("Illegal Buffer Index %d", handle);
        return -1;
    }
    return b->WriteArray(eBuffer_U8, bytes, count);
}

int ZZVQL_BUFFER_Write(int handle, int type, RValue* value) {
    IBuffer* b = GetIBuffer(handle);
    if (b == nullptr) {
        ZZError("Illegal Buffer Index %d", handle);
        return -1;
    }
    return b->Write(type, value);
}

void FreeAllBuffers() {
    // Use counts are ignored. The table keeps its size, so later creations start again from slot
    // 0.
    for (int32_t i = 0; i < g_BufferCount; ++i) FreeIBuffer(i);
}
