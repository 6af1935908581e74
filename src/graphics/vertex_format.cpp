/*
 * Builds vertex formats and finds them again by handle. Begin opens the single format under
 * construction, AddElement appends packed elements that each get their own bit, and End gives it a
 * handle, enters it in a hash map and derives the GL attribute description. Lookups go through a
 * one-entry cache in front of the map, which deletion has to clear. Deleting flushes the batch
 * first, as waiting vertices may still use the format.
 */
#include "graphics/vertex_format.h"

#include "core/memory_manager.h"
#include "graphics/gl_api.h"
#include "graphics/graphics_services.h"
#include "graphics/vertex_batch.h"

#include <cstring>
#include <unordered_map>

// Non-null while a format is being declared; only one can be open at a time.
VertexFormat* g_NewFormat = nullptr;
// The bit for the next element; 0 when no format is open or all 32 bits are used up.
uint32_t g_FormatBit = 0;
VertexFormat* g_lastVF = nullptr;

namespace {

// Handle -> format, 128 buckets keyed by handle AND 127.
struct FormatMap {
    struct Entry {
        int32_t handle;
        VertexFormat* format;
        Entry* next;
    };
    Entry* buckets[128] = {};

    VertexFormat* Find(int32_t handle) const {
        for (Entry* e = buckets[handle & 127]; e != nullptr; e = e->next)
            if (e->handle == handle) return e->format;
        return nullptr;
    }
    void Insert(int32_t handle, VertexFormat* format) {
        // Handles that are equal in their low 7 bits share a chain, as 5 and 133 do. The new entry
        // goes in front and points to the old head.
        Entry*& head = buckets[handle & 127];
        head = new Entry{handle, format, head};
    }
    VertexFormat* Remove(int32_t handle) {
        // Walking the links rather than the entries lets the head and a later entry be unhooked in
        // the same way. The format itself is handed back undestroyed.
        for (Entry** link = &buckets[handle & 127]; *link != nullptr; link = &(*link)->next) {
            if ((*link)->handle != handle) continue;
            Entry* e = *link;
            *link = e->next;
            VertexFormat* format = e->format;
            delete e;
            return format;
        }
        return nullptr;
    }
};
FormatMap g_vertexformats;

// Leaves the map and the lookup cache alone, so callers must drop both references themselves.
void DestroyFormat(VertexFormat* format) {
    if (format == nullptr) return;
    FreeVertexFormat(format);
    MemoryManager::Free(format->m_elements);
    delete format;
}

}  // namespace

int32_t VertexFormat::GetTypeSize(int32_t type) {
    switch (type) {
        case eVT_Float1: return 4;
        case eVT_Float2: return 8;
        case eVT_Float3: return 12;
        case eVT_Float4: return 16;
        case eVT_Colour: case eVT_UByte4: return 4;
        default: return 0;
    }
}

// Counts 4-byte words, not components: a colour is one word although it has four parts.
// EndianSwapBuffer relies on this to swap it as a unit.
int32_t VertexFormat::GetNumElementsInType(int32_t type) {
    switch (type) {
        case eVT_Float1: return 1;
        case eVT_Float2: return 2;
        case eVT_Float3: return 3;
        case eVT_Float4: return 4;
        case eVT_Colour: case eVT_UByte4: return 1;
        default: return 0;
    }
}

int32_t VertexFormat::GetElementSizeInType(int32_t type) { return type >= 1 && type <= 6 ? 4 : 0; }

void VertexFormat::Add(int32_t type, int32_t usage, uint32_t bit) {
    // Each element starts where the last one ended, without padding: Float3, Colour and Float2 get
    // offsets 0, 12 and 16 and a stride of 24.
    const int32_t offset = m_stride;
    m_elements = static_cast<VertexElement*>(
        VQ_REALLOC(m_elements, sizeof(VertexElement) * static_cast<size_t>(m_numElements + 1), false));
    // The reference is taken after the reallocation, which may move the array; pointers to
    // elements do not outlast an Add.
    VertexElement& e = m_elements[m_numElements++];
    e.offset = offset;
    e.type = type;
    e.usage = usage;
    e.bit = bit;
    m_elementMask |= bit;
    // The usage serves as a bit number here, so it must lie between 0 and 31.
    m_usageMask |= 1u << usage;
    m_stride = offset + GetTypeSize(type);
}

// Compares the layout and not the handle. Order counts: the same elements declared in another
// order are a different format.
bool VertexFormat::Equals(const VertexFormat* other) const {
    if (other == nullptr || other->m_numElements != m_numElements) return false;
    for (int32_t i = 0; i < m_numElements; ++i) {
        const VertexElement& a = m_elements[i];
        const VertexElement& b = other->m_elements[i];
        if (a.offset != b.offset || a.type != b.type || a.usage != b.usage || a.bit != b.bit) return false;
    }
    return true;
}

void VertexFormat::EndianSwapBuffer(unsigned char* data, int32_t vertexCount, int32_t offset, int32_t bufferSize,
                                    bool wrap) const {
    // Reverses the bytes of every 4-byte word in place, so running it twice over the same vertices
    // restores them.
    if (data == nullptr || m_stride <= 0 || vertexCount <= 0) return;
    if (!wrap) {
        if (bufferSize >= 0) {
            // Only vertices that fit whole are swapped: 100 bytes from offset 10 with a stride of
            // 24 leave 90 / 24 = 3. A negative buffer size means no such limit.
            const int64_t fit = offset >= bufferSize ? 0 : (int64_t{bufferSize} - offset) / m_stride;
            if (fit < vertexCount) vertexCount = static_cast<int32_t>(fit);
        }
        if (offset < 0) return;
    } else {
        if (bufferSize <= 0) return;
        // In a ring, going round more than once would swap bytes back again, so the count stops at
        // the whole vertices the buffer can hold.
        const int32_t whole = bufferSize / m_stride;
        if (whole < vertexCount) vertexCount = whole;
        offset %= bufferSize;
        // The remainder of a negative offset is negative in C++: -10 in a buffer of 100 becomes
        // 90.
        if (offset < 0) offset += bufferSize;
    }
    int64_t position = offset;
    for (int32_t v = 0; v < vertexCount; ++v) {
        for (int32_t i = 0; i < m_numElements; ++i) {
            const VertexElement& e = m_elements[i];
            const int32_t words = GetNumElementsInType(e.type);
            for (int32_t w = 0; w < words; ++w) {
                int64_t at = position + e.offset + w * 4;
                unsigned char* p[4];
                for (int32_t b = 0; b < 4; ++b) {
                    int64_t byte = at + b;
                    // Bytes wrap one by one, so a word may straddle the end: at 98 of 100 it uses
                    // bytes 98, 99, 0 and 1.
                    if (wrap) byte %= bufferSize;
                    p[b] = data + byte;
                }
                std::swap(*p[0], *p[3]);
                std::swap(*p[1], *p[2]);
            }
        }
        position += m_stride;
        if (wrap) position %= bufferSize;
    }
}

VertexFormat* GetVertexFormat(int32_t handle) {
    // The writers look up the same format for element after element, so the last hit is tried
    // first. A miss does not displace it.
    if (g_lastVF != nullptr && g_lastVF->m_handle == handle) return g_lastVF;
    VertexFormat* format = g_vertexformats.Find(handle);
    if (format != nullptr) g_lastVF = format;
    return format;
}

void CreateNativeVertexFormat(VertexFormat* format) {
    if (format == nullptr) return;
    // An earlier description is dropped first, so this can be called again on the same format.
    delete[] format->m_native;
    format->m_native = format->m_numElements > 0 ? new NativeVertexElement[static_cast<size_t>(format->m_numElements)]
                                                 : nullptr;
    int32_t usageCounters[16] = {};
    for (int32_t i = 0; i < format->m_numElements; ++i) {
        const VertexElement& e = format->m_elements[i];
        NativeVertexElement& n = format->m_native[i];
        n.glType = (e.type == eVT_Colour || e.type == eVT_UByte4) ? GL_UNSIGNED_BYTE : GL_FLOAT;
        n.components = e.type == eVT_Float1 ? 1 : e.type == eVT_Float2 ? 2 : e.type == eVT_Float3 ? 3 : 4;
        // Normalised colour bytes reach the shader as 0 to 1, whereas UByte4 keeps its values, so
        // 255 arrives as 1.0 or as 255.0.
        n.normalised = e.type == eVT_Colour ? 1 : 0;
        // Numbers repeated usages in order, so two texture coordinates get 0 and 1. The mask keeps
        // the index inside the 16 counters.
        n.usageIndex = usageCounters[e.usage & 15]++;
    }
}

void FreeVertexFormat(VertexFormat* format) {
    if (format == nullptr) return;
    // Releases just the GL description; the elements stay, and CreateNativeVertexFormat can build
    // it again from them.
    delete[] format->m_native;
    format->m_native = nullptr;
}

bool VertexFormat_Begin() {
    if (g_NewFormat != nullptr) return false;
    g_NewFormat = new VertexFormat();
    g_FormatBit = 1;
    return true;
}

bool VertexFormat_AddElement(int32_t type, int32_t usage) {
    if (g_NewFormat == nullptr || g_FormatBit == 0) return false;
    g_NewFormat->Add(type, usage, g_FormatBit);
    // After the 32nd element the shift leaves 0, and the test above then refuses a 33rd.
    g_FormatBit <<= 1;
    return true;
}

int32_t VertexFormat_End() {
    if (g_NewFormat == nullptr) return 0;
    VertexFormat* format = g_NewFormat;
    // Each call uses up a new id, and existing formats are not compared, so declaring the same
    // elements twice gives two handles.
    format->m_handle = kVertexFormatHandleBit | g_currVertexFormatID++;
    g_vertexformats.Insert(format->m_handle, format);
    CreateNativeVertexFormat(format);
    g_NewFormat = nullptr;
    g_FormatBit = 0;
    return format->m_handle;
}

void VertexFormat_Delete(int32_t handle) {
    Graphics::Flush();
    VertexFormat* format = g_vertexformats.Find(handle);
    if (format == nullptr) return;
    // Without this, GetVertexFormat could return the deleted format from its cache.
    if (g_lastVF == format) g_lastVF = nullptr;
    g_vertexformats.Remove(handle);
    DestroyFormat(format);
}

void VertexFormats_FreeAll() {
    Graphics::Flush();
    // The heads are taken by reference, so every bucket ends up null and the map can be filled
    // again.
    for (FormatMap::Entry*& head : g_vertexformats.buckets) {
        while (head != nullptr) {
            FormatMap::Entry* e = head;
            head = e->next;
            DestroyFormat(e->format);
            delete e;
        }
    }
    g_lastVF = nullptr;
    // A format still being declared is not in the map and has to be destroyed separately.
    DestroyFormat(g_NewFormat);
    g_NewFormat = nullptr;
    g_FormatBit = 0;
}

void FINALIZE_VertexFormats() { VertexFormats_FreeAll(); }
