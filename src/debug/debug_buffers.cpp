// Raw data for the debugger's memory and graphics views: script buffers in
// 1024-byte chunks and the pixels of textures and surfaces.
#include "core/memory_manager.h"
#include "debug/debug_commands.h"
#include "graphics/device.h"
#include "graphics/vertex_batch.h"
#include "io/buffer.h"
#include "io/buffer_table.h"
#include "texture/gl_texture.h"
#include "texture/surfaces.h"
#include "texture/texture_table.h"

#include <algorithm>

namespace {

// Must stay a power of two, since Debug_GetBuffers rounds offsets down with a mask.
constexpr int64_t kChunk = 1024;

// A texture whose pixels can be read back as 4 bytes each.
bool Readable(const Texture* t) {
    // The 4-byte limit matches the size that WritePixels computes from width and height.
    return t != nullptr && t->glName != kNoGLName && t->width > 0 && t->height > 0 &&
           TextureFormatBytesPerPixel(t->format) == 4;
}

// Takes ownership of the pixels and frees them after copying. A failed grab is answered with -1
// alone, without the header fields.
void WritePixels(DbgWriter& reply, int32_t texture, int32_t surface, const Texture* t, uint8_t* pixels) {
    if (pixels == nullptr) {
        reply.S32(-1);
        return;
    }
    // Widened before multiplying, so large dimensions do not overflow 32 bits.
    const uint64_t bytes = static_cast<uint64_t>(t->width) * static_cast<uint64_t>(t->height) * 4;
    reply.S32(texture);
    reply.S32(surface);
    reply.U32(static_cast<uint32_t>(t->width));
    reply.U32(static_cast<uint32_t>(t->height));
    reply.U32(static_cast<uint32_t>(bytes));
    reply.Put(pixels, static_cast<size_t>(bytes));
    MemoryManager::Free(pixels);
}

}  // namespace

void Debug_GetBuffers(DbgReader& request, DbgWriter& reply) {
    const int32_t n = request.S32();
    if (request.Short()) return;
    reply.U32(static_cast<uint32_t>(n));
    for (int32_t i = 0; i < n && !request.Short(); ++i) {
        const int32_t id = request.S32();
        const uint32_t chunk = request.U32();
        if (request.Short()) return;
        reply.U32(static_cast<uint32_t>(id));
        IBuffer* buffer = GetIBuffer(id);
        // An unusable buffer still gets an answer, its id and 0xFFFFFFFF, so later entries stay
        // matched to their requests.
        if (buffer == nullptr || buffer->m_Size < 0 || (buffer->m_pData == nullptr && buffer->m_Size > 0)) {
            reply.U32(0xFFFFFFFFu);
            continue;
        }
        const int64_t size = buffer->m_Size;
        // 64-bit arithmetic, because a chunk number from the request times 1024 can exceed 32
        // bits.
        int64_t offset = static_cast<int64_t>(chunk) * kChunk;
        // A chunk past the end falls back to the last one. For size 2500 and chunk 5, offset 5120
        // becomes 2048 and the length 452. An empty buffer gives offset and length 0.
        if (offset >= size) offset = size > 0 ? ((size - 1) & ~(kChunk - 1)) : 0;
        const int64_t length = std::min(size - offset, kChunk);
        reply.U32(static_cast<uint32_t>(size));
        reply.U32(static_cast<uint32_t>(buffer->m_Format));
        reply.U32(static_cast<uint32_t>(buffer->m_Alignment));
        reply.U32(static_cast<uint32_t>(buffer->m_Position));
        // The offset actually used is sent, as it may differ from the one requested.
        reply.U32(static_cast<uint32_t>(offset));
        reply.U32(static_cast<uint32_t>(length));
        if (length > 0) reply.Put(buffer->m_pData + offset, static_cast<size_t>(length));
    }
}

void Debug_GetTextures(DbgReader& request, DbgWriter& reply) {
    const int32_t n = request.S32();
    if (request.Short()) return;
    reply.U32(static_cast<uint32_t>(n));
    for (int32_t i = 0; i < n && !request.Short(); ++i) {
        const int32_t id = request.S32();
        const uint32_t kind = request.U32();
        if (request.Short()) return;
        if (!g_GraphicsInitialised) {
            reply.S32(-1);
            continue;
        }
        // Kind 0 reads the id as a surface and reports both its texture and the surface; other
        // kinds read it as a texture and report surface -1.
        if (kind == 0) {
            SurfaceRecord* s = GR_Surface_Get(id);
            Texture* t = s != nullptr ? GR_Texture_Get_Surface(s->texture) : nullptr;
            if (!Readable(t)) {
                reply.S32(-1);
                continue;
            }
            // Batched drawing must reach the surface before its pixels are read, or the picture
            // would lack the latest draws.
            Graphics::Flush();
            WritePixels(reply, s->texture, id, t, Graphics::Surface_GrabRect(t, 0, 0, t->width, t->height));
        } else {
            Texture* t = GR_Texture_Get_Surface(id);
            if (!Readable(t)) {
                reply.S32(-1);
                continue;
            }
            Graphics::Flush();
            WritePixels(reply, id, -1, t, Graphics::Texture_GrabRect(t, 0, 0, t->width, t->height));
        }
    }
}
