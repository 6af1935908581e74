// Reading and writing the pixels of textures and surfaces, and copying between
// surfaces.
#include "core/memory_manager.h"
#include "graphics/device.h"
#include "graphics/matrices.h"
#include "graphics/pixel_read.h"
#include "graphics/vertex_batch.h"
#include "texture/gl_texture.h"
#include "texture/render_targets.h"
#include "texture/surfaces.h"
#include "texture/texture_table.h"

#include <algorithm>
#include <cstring>

namespace Graphics {

// Copies a rectangle into a new buffer that the caller must free. A texture that is no render
// target and has CPU pixels is read from memory; otherwise GL reads it back. Null means no
// texture, an empty or oversized rectangle, or nothing to read from.
uint8_t* Texture_GrabRect(void* texture, int32_t x, int32_t y, int32_t w, int32_t h) {
    auto* t = static_cast<Texture*>(texture);
    if (t == nullptr || w <= 0 || h <= 0 || static_cast<int64_t>(w) * h > int64_t{8192} * 8192) return nullptr;
    if ((t->flags & kTexFlag_RenderTarget) == 0 && t->cpuPixels != nullptr) {
        const int64_t bpp = TextureFormatBytesPerPixel(t->format);
        auto* out = static_cast<uint8_t*>(VQ_ALLOC(static_cast<size_t>(w * bpp * h), true));
        // Only the part inside the image is copied; the rest stays zero.
        const int64_t x0 = std::max(x, 0), x1 = std::min<int64_t>(static_cast<int64_t>(x) + w, t->width);
        // Clipping example: x = -2, w = 5 on a 10-wide image gives x0 = 0 and x1 = 3, so three
        // pixels land at output column 2. Rows outside the image are skipped.
        for (int64_t r = 0; r < h && x1 > x0; ++r) {
            const int64_t sy = static_cast<int64_t>(y) + r;
            if (sy < 0 || sy >= t->height) continue;
            std::memcpy(out + (r * w + (x0 - x)) * bpp, t->cpuPixels + (sy * t->width + x0) * bpp,
                        static_cast<size_t>((x1 - x0) * bpp));
        }
        return out;
    }
    if (!t->HasGLObject() || !g_GraphicsInitialised) return nullptr;
    // Batched drawing may still target this texture, so it is sent out before the pixels are read.
    Flush();
    GLuint fb = 0;
    // A texture cannot be read directly here, so it is attached to a temporary framebuffer.
    g_GL.GenFramebuffers(1, &fb);
    DBG_BIND_FRAMEBUFFER(fb);
    g_GL.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->glName, 0);
    uint8_t* out = ReadPixelsInFormat(x, y, w, h, t->format);
    // The tracked framebuffer is bound again before the temporary one is deleted, since deleting a
    // bound framebuffer makes GL fall back to framebuffer 0.
    DBG_BIND_FRAMEBUFFER(g_CurrentFrameBuffer);
    g_GL.DeleteFramebuffers(1, &fb);
    return out;
}

// Reads through the surface's own framebuffer, so a texture without one gives null. The caller
// frees the buffer.
uint8_t* Surface_GrabRect(void* surfaceTexture, int32_t x, int32_t y, int32_t w, int32_t h) {
    auto* t = static_cast<Texture*>(surfaceTexture);
    if (t == nullptr || !g_GraphicsInitialised || t->framebuffer == kNoGLName) return nullptr;
    Flush();
    DBG_BIND_FRAMEBUFFER(t->framebuffer);
    uint8_t* out = ReadPixelsInFormat(x, y, w, h, t->format);
    DBG_BIND_FRAMEBUFFER(g_CurrentFrameBuffer);
    return out;
}

void Surface_SetRect(const void* pixels, void* surfaceTexture, int32_t x, int32_t y, int32_t w, int32_t h) {
    auto* t = static_cast<Texture*>(surfaceTexture);
    if (t == nullptr || pixels == nullptr || !g_GraphicsInitialised || !t->HasGLObject()) return;
    Flush();
    // Clips to the texture, with sums in 64 bits so that x + w cannot wrap; a rectangle wholly
    // outside uploads nothing.
    const int64_t x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int64_t x1 = std::min<int64_t>(static_cast<int64_t>(x) + w, t->width);
    const int64_t y1 = std::min<int64_t>(static_cast<int64_t>(y) + h, t->height);
    if (x1 <= x0 || y1 <= y0) return;
    GLint internal;
    GLenum format, type;
    ConvertTexFormat(t->format, &internal, &format, &type);
    BindBlankTexture();
    g_GL.BindTexture(GL_TEXTURE_2D, t->glName);
    // The bind above went straight to GL, so the remembered last texture no longer holds.
    SetLastTextureDirty();
    const auto* src = static_cast<const uint8_t*>(pixels);
    const int64_t bpp = TextureFormatBytesPerPixel(t->format);
    if (x0 == x && y0 == y && x1 - x0 == w && y1 - y0 == h) {
        g_GL.TexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, format, type, src);
        return;
    }
    // Source rows stay w pixels apart even when clipped, so each visible row is uploaded
    // separately. With x = -3 and w = 8, five pixels are taken from source column 3.
    for (int64_t row = y0; row < y1; ++row)
        g_GL.TexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(x0), static_cast<GLint>(row),
                           static_cast<GLsizei>(x1 - x0), 1, format, type,
                           src + ((row - y) * w + (x0 - x)) * bpp);
}

// Copies by drawing a textured quad into the destination's framebuffer. It leaves blending and
// depth testing to the caller, which must switch them off for a plain copy.
void SurfaceCopy(void* dst, int32_t dx, int32_t dy, void* src, int32_t sx, int32_t sy, int32_t w, int32_t h) {
    auto* d = static_cast<Texture*>(dst);
    auto* s = static_cast<Texture*>(src);
    if (d == nullptr || s == nullptr || !g_GraphicsInitialised || d->framebuffer == kNoGLName || s->width <= 0 ||
        s->height <= 0)
        return;
    Flush();
    float saved[eMatrix_MAX][16];
    for (int32_t m = 0; m < eMatrix_MAX; ++m) GetMatrix(m, saved[m]);
    DBG_BIND_FRAMEBUFFER(d->framebuffer);
    const int32_t savedActive = g_RenderTargetActive;
    const bool savedCull = g_IgnoreSpriteCull;
    g_RenderTargetActive = -1;
    // One unit equals one destination pixel under this projection, so dx, dy, w and h can serve as
    // quad corners unchanged.
    GR_3D_Projection_Ortho(0.0f, 0.0f, static_cast<float>(d->width), static_cast<float>(d->height), 0.0f);
    g_GL.Viewport(0, 0, d->width, d->height);
    g_GL.Scissor(0, 0, d->width, d->height);
    const uint32_t white[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    const float sw = static_cast<float>(s->width), sh = static_cast<float>(s->height);
    const float x0 = static_cast<float>(dx), y0 = static_cast<float>(dy);
    const float x1 = x0 + static_cast<float>(w), y1 = y0 + static_cast<float>(h);
    // Source pixels become fractions of the texture: sx = 64 and w = 128 on a 256-wide source give
    // u from 0.25 to 0.75.
    const float u0 = static_cast<float>(sx) / sw, v0 = static_cast<float>(sy) / sh;
    const float u1 = (static_cast<float>(sx) + static_cast<float>(w)) / sw;
    const float v1 = (static_cast<float>(sy) + static_cast<float>(h)) / sh;
    DrawIt_Color(s, x0, y0, x1, y0, x1, y1, x0, y1, u0, v0, u1, v1, white[0], white[1], white[2], white[3]);
    // The quad must be drawn while the destination, viewport and projection are still set; the
    // restoring steps follow.
    Flush();
    g_RenderTargetActive = savedActive;
    GR_Set_IgnoreSpriteCull(savedCull);
    SetMatrices(saved[eMatrix_World], saved[eMatrix_View], saved[eMatrix_Projection]);
    SetViewPort(old_view_port_x, old_view_port_y, old_view_port_w, old_view_port_h);
    DBG_BIND_FRAMEBUFFER(g_CurrentFrameBuffer);
}

}  // namespace Graphics
