/*
 * Keeps the list of texture records and makes, binds and drops their GL objects. A record outlives
 * its GL objects: a flush deletes them, and the next bind or prefetch has _CreateTexture make them
 * again. BindTextureOnStage is the main path: it skips a texture the stage already holds, uploads
 * one that is missing or has the wrong mip state, binds it and then sends the sampler parameters.
 * _pLastTexture and g_CurrActiveTexture mirror GL's state, so code that binds directly must mark
 * the stage as disturbed.
 */
#include "texture/gl_texture.h"
#include "texture/texture_load.h"

#include "core/console.h"
#include "core/game_data.h"
#include "core/memory_manager.h"
#include "graphics/render_state.h"
#include "graphics/texture_hooks.h"
#include "graphics/vertex_batch.h"
#include "texture/render_targets.h"
#include "texture/texture_table.h"
#include "texture/texture_upload.h"

#include <algorithm>
#include <cstring>

namespace {
// Sized formats and types the GL ES 2 header does not name.
constexpr GLint kGL_RGBA8 = 0x8058;
constexpr GLint kGL_R8 = 0x8229, kGL_RG8 = 0x822B, kGL_R16F = 0x822D, kGL_R32F = 0x822E;
constexpr GLint kGL_RGBA16F = 0x881A, kGL_RGBA32F = 0x8814;
constexpr GLenum kGL_RED = 0x1903, kGL_RG = 0x8227;
constexpr GLenum kGL_HALF_FLOAT = 0x140B, kGL_HALF_FLOAT_OES = 0x8D61;
constexpr GLenum kGL_TEXTURE_LOD_BIAS = 0x8501, kGL_TEXTURE_MIN_LOD = 0x813A, kGL_TEXTURE_MAX_LOD = 0x813B;
constexpr GLenum kGL_TEXTURE_MAX_ANISOTROPY = 0x84FE;
constexpr GLenum kGL_DEPTH_STENCIL_OES = 0x84F9, kGL_UNSIGNED_INT_24_8_OES = 0x84FA;
constexpr GLenum kGL_DEPTH_COMPONENT24_OES = 0x81A6, kGL_STENCIL_INDEX8 = 0x8D48;

void LinkTexture(Texture* t) {
    t->next = Texture::ms_pFirst;
    Texture::ms_pFirst = t;
}

// Walks the links themselves rather than the records, so removing the head needs no special case.
// A texture that is not on the list changes nothing.
void UnlinkTexture(Texture* t) {
    for (Texture** p = &Texture::ms_pFirst; *p != nullptr; p = &(*p)->next)
        if (*p == t) {
            *p = t->next;
            return;
        }
}

void ActivateStage(int32_t stage) {
    if (g_CurrActiveTexture != stage) {
        g_GL.ActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(stage));
        g_CurrActiveTexture = stage;
    }
}

// GL drops the binding of a deleted texture and may hand its name out again, so the stages that
// held it must not count as bound.
void ForgetStages(Texture* t) {
    for (int32_t s = 0; s < 8; ++s)
        if (_pLastTexture[s] == t) {
            _pLastTexture[s] = nullptr;
            g_TextureStageDisturbed[s] = true;
        }
}

// Deletes the GL objects but keeps the record and its source data, so the texture can be uploaded
// again.
void DropGLObjects(Texture* t) {
    if ((t->flags & kTexFlag_Ready) != 0) {
        t->flags &= ~kTexFlag_Ready;
        GR_Refresh_Texture_Status(t->id);
    }
    t->flags &= ~kTexFlag_HasMips;
    if (t->glName != kNoGLName) {
        if (t->glName != 0 && g_GL.DeleteTextures != nullptr) g_GL.DeleteTextures(1, &t->glName);
        ForgetStages(t);
    }
    if (t->framebuffer != kNoGLName && t->framebuffer != 0 && g_GL.DeleteFramebuffers != nullptr) {
        if (g_CurrentFrameBuffer == t->framebuffer) DBG_BIND_FRAMEBUFFER(0);
        g_GL.DeleteFramebuffers(1, &t->framebuffer);
    }
    if (t->depthBuffer != kNoGLName && g_GL.DeleteRenderbuffers != nullptr) g_GL.DeleteRenderbuffers(1, &t->depthBuffer);
    if (t->stencilBuffer != kNoGLName && g_GL.DeleteRenderbuffers != nullptr)
        g_GL.DeleteRenderbuffers(1, &t->stencilBuffer);
    t->glName = t->framebuffer = t->depthBuffer = t->stencilBuffer = kNoGLName;
    // A new GL object starts with GL's default parameters, so the cached values no longer apply
    // and the next _ApplyTextureParams has to send them again.
    t->forceParams = true;
    t->paramSerial = -1;
}

// Binding hooks the renderer calls.
void HookSetTexture(int32_t stage, void* texture, bool force) {
    // Restored at the end rather than cleared, so that an unforced call made while the flag is
    // already set leaves it set.
    const bool saved = g_ForceTextureSet;
    if (force) g_ForceTextureSet = true;
    BindTextureOnStage(stage, static_cast<Texture*>(texture));
    g_ForceTextureSet = saved;
}

// The flush drops the GL objects of the listed textures but keeps their records; the blank texture
// is then freed together with its record.
void HookFreeResources() {
    Graphics::TextureFlush(true);
    FreeTextureResources();
}

struct InstallHooks {
    InstallHooks() { InstallTextureHooks(); }
} s_installHooks;

}  // namespace

void InstallTextureHooks() {
    g_TextureHooks.setTexture = &HookSetTexture;
    g_TextureHooks.updateTextureSettings = &UpdateCurrentTextureSettings;
    g_TextureHooks.invalidateTextureState = &_InvalidateTextureState;
    g_TextureHooks.initResources = &InitTextureResources;
    g_TextureHooks.freeResources = &HookFreeResources;
}

Texture* Texture::ms_pFirst = nullptr;
Texture* _pLastTexture[8] = {};
int32_t g_CurrActiveTexture = -1;
Texture* g_pBlankTexture = nullptr;
bool g_ForceTextureSet = false;
int32_t g_numTextureSwaps = 0;

int32_t TextureFormatBits(int32_t format) {
    switch (format) {
        case 6: case 8: case 10: return 32;
        case 7: case 12: return 8;
        case 9: case 11: case 13: return 16;
        case 14: return 64;
        case 15: return 128;
        default: return 8;
    }
}

// Fills in the rgba8 values first, so that the cases set only what differs; for format 14 the
// pixel format stays GL_RGBA. A false result means that the format cannot be used here, and the
// outputs then hold those defaults.
bool ConvertTexFormat(int32_t format, GLint* internalFormat, GLenum* glFormat, GLenum* type) {
    *internalFormat = g_IsGLES ? GL_RGBA : kGL_RGBA8;
    *glFormat = GL_RGBA;
    *type = GL_UNSIGNED_BYTE;
    switch (format) {
        case 6: return true;
        case 9:
            if (!g_SupportHalfFloatSurfs || !g_SupportSubFourChannelHalfFloatSurfs) return false;
            *internalFormat = g_HalfFloatSurfsUseSizedFormats ? kGL_R16F : static_cast<GLint>(kGL_RED);
            *glFormat = kGL_RED;
            *type = g_HalfFloatSurfsUseSizedFormats ? kGL_HALF_FLOAT : kGL_HALF_FLOAT_OES;
            return true;
        case 10:
            if (!g_SupportFloatSurfs || !g_SupportSubFourChannelFloatSurfs) return false;
            *internalFormat = g_FloatSurfsUseSizedFormats ? kGL_R32F : static_cast<GLint>(kGL_RED);
            *glFormat = kGL_RED;
            *type = GL_FLOAT;
            return true;
        case 11:
            *internalFormat = g_UsingGL2 ? GL_RGBA4 : GL_RGBA;
            *type = GL_UNSIGNED_SHORT_4_4_4_4;
            return true;
        case 12:
        case 13:
            if (!g_SupportSubFourChannelIntSurfs) return false;
            *internalFormat = format == 12 ? (g_IntSurfsUseSizedFormats ? kGL_R8 : static_cast<GLint>(kGL_RED))
                                           : (g_IntSurfsUseSizedFormats ? kGL_RG8 : static_cast<GLint>(kGL_RG));
            *glFormat = format == 12 ? kGL_RED : kGL_RG;
            return true;
        case 14:
            if (!g_SupportHalfFloatSurfs) return false;
            *internalFormat = g_HalfFloatSurfsUseSizedFormats ? kGL_RGBA16F : GL_RGBA;
            *type = g_HalfFloatSurfsUseSizedFormats ? kGL_HALF_FLOAT : kGL_HALF_FLOAT_OES;
            return true;
        case 15:
            if (!g_SupportFloatSurfs) return false;
            *internalFormat = g_FloatSurfsUseSizedFormats ? kGL_RGBA32F : GL_RGBA;
            *type = GL_FLOAT;
            return true;
        // Formats from 16 up pass with the rgba8 values; 7 and 8 have a bit size above but are
        // refused here.
        default: return format >= 16;
    }
}

int32_t GetSize(int32_t size) { return std::min(size, MAX_TEXTURE_SIZE); }

namespace Graphics {

// Makes a record of one of several kinds: empty, depth, render target or plain pixels. A plain
// texture gets just its CPU block here; its GL object comes with CopySurface or the first bind.
Texture* CreateTexture(int32_t width, int32_t height, int32_t mipCount, int32_t flags, int32_t format,
                       unsigned char* data) {
    auto* t = new Texture();
    t->format = format;
    LinkTexture(t);
    if (width == 0 || height == 0) {
        t->glName = t->framebuffer = 0;
        return t;
    }
    if (!g_SupportNPOT) {
        width = std::min(width, MAX_TEXTURE_SIZE);
        height = std::min(height, MAX_TEXTURE_SIZE);
        // A side still above 2048 after the limit is halved once, so 4096 becomes 2048 and 3000
        // becomes 1500. The record can thus be smaller than asked, and CopySurface crops to it
        // instead of scaling.
        if (width > 2048) width /= 2;
        if (height > 2048) height /= 2;
    }
    t->width = width;
    t->height = height;
    t->mipCount = mipCount;
    const int32_t bpp = TextureFormatBytesPerPixel(format);
    if ((flags & eTextureFlag_ASTCData) != 0) {
        // Without the data's length its header cannot be checked: only
        // CreateTextureFromData, which has it, uploads ASTC data.
        dbg_csol->Output("Graphics::CreateTexture: ASTC data needs its length\n");
        t->decodeFailed = true;
        return t;
    }
    if ((flags & eTextureFlag_Depth) != 0) {
        t->flags = kTexFlag_DepthBuffer;
        CreateDepthObjects(t);
        return t;
    }
    if ((flags & eTextureFlag_RenderTarget) != 0) {
        // A render target keeps no pixels: its GL texture and framebuffer are made
        // now (and again, empty, after a flush).
        t->flags |= kTexFlag_RenderTarget;
        GLint internal;
        GLenum glFormat, type;
        // The converted values are not used; the call just tests support. decodeFailed then makes
        // binds fall back to the blank texture.
        if (!ConvertTexFormat(format, &internal, &glFormat, &type)) {
            t->decodeFailed = true;
            return t;
        }
        // Before the graphics are up there is no GL to call; the first bind makes the objects
        // instead.
        if (g_GraphicsInitialised) _CreateTexture(t, true, eMip_Internal, nullptr, 0, 0);
        return t;
    }
    // Widened before multiplying: 16384 by 16384 at 16 bytes is 4294967296, too large for 32 bits.
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(bpp);
    t->cpuBlock = VQ_ALLOC(bytes, false);
    t->cpuPixels = static_cast<uint8_t*>(t->cpuBlock);
    return t;
}

Texture* CreateTextureFromFile(unsigned char* data, uint32_t length, ImageInfo* info, int32_t format, bool scale) {
    auto* t = new Texture();
    t->format = format;
    // The bytes are referenced, not copied, so they have to stay in place as long as the record
    // needs them.
    t->encoded = data;
    t->encodedLength = static_cast<int32_t>(length);
    // Decided now: the game data may be gone by the time the texture is freed.
    t->ownsEncoded = data != nullptr && !MemoryInWad(data);
    if (!scale) t->flags |= kTexFlag_NoScale;
    LinkTexture(t);
    _SetTextureInfo(t);
    if (info != nullptr) {
        info->width = t->width;
        info->height = t->height;
        info->bitsPerPixel = t->format == 6 ? 32 : 16;
        info->zero = 0;
        info->format2 = t->format;
    }
    return t;
}

Texture* CreateTextureFromData(unsigned char* pixels, uint32_t length, int32_t width, int32_t height,
                               ImageInfo* info, int32_t format, int32_t flags) {
    if (info != nullptr) {
        const bool fits = g_SupportNPOT || (width <= MAX_TEXTURE_SIZE && height <= MAX_TEXTURE_SIZE);
        info->width = fits ? width : MAX_TEXTURE_SIZE;
        info->height = fits ? height : MAX_TEXTURE_SIZE;
        info->bitsPerPixel = TextureFormatBits(format);
        info->format = info->format2 = format;
    }
    if ((flags & eTextureFlag_ASTCData) != 0) {
        auto* t = new Texture();
        t->format = format;
        t->width = width;
        t->height = height;
        LinkTexture(t);
        LoadASTCInto(t, pixels, static_cast<int32_t>(std::min<uint32_t>(length, INT32_MAX)));
        return t;
    }
    Texture* t = CreateTexture(width, height, 0, flags, format, pixels);
    // CreateTexture does not read the pixels; this copy stores them and, once the graphics are up,
    // makes the GL object. Depth textures and render targets have no CPU block, so nothing is
    // copied for them.
    CopySurface(t, 0, width, height, pixels, static_cast<int32_t>(std::min<uint32_t>(length, INT32_MAX)), format);
    return t;
}

void FlushTexture(void* texture) {
    if (texture == nullptr) return;
    if (g_TextureDebugMessages != 0) TextureDebugFlushed(static_cast<Texture*>(texture));
    DropGLObjects(static_cast<Texture*>(texture));
}

// Clears the places that can still point at the texture before deleting it, because a later
// allocation may reuse the address and be taken for the old texture.
void FreeTexture(void* texture) {
    if (texture == nullptr) return;
    auto* t = static_cast<Texture*>(texture);
    // Nothing resolved from a page may keep this texture.
    GR_Page_Draw_Changed();
    g_States.ClearTexture(t);
    if (g_pLastTexture == t) {
        g_pLastTexture = nullptr;
        Graphics::RefreshQuadBatch();
    }
    // Called here as well because DropGLObjects forgets the stages just when a GL name is set.
    ForgetStages(t);
    DropGLObjects(t);
    if (t->encoded != nullptr && t->ownsEncoded) VQ_FREE(t->encoded);
    if (t->cpuBlock != nullptr) VQ_FREE(t->cpuBlock);
    UnlinkTexture(t);
    if (g_pBlankTexture == t) g_pBlankTexture = nullptr;
    delete t;
}

}  // namespace Graphics

void BindTextureOnStage(int32_t stage, Texture* t) {
    if (stage < 0 || stage > 7 || !g_UsingGL2) return;
    // An unforced request for what the stage already holds ends here, before the mip checks and
    // the parameters. A null texture counts as the blank one. Changed parameters reach a held
    // texture through UpdateCurrentTextureSettings.
    if (!g_ForceTextureSet) {
        Texture* held = _pLastTexture[stage];
        Texture* wanted = t != nullptr ? t : g_pBlankTexture;
        if (held != nullptr && held == wanted && held->HasGLObject()) return;
    }
    if (!g_GraphicsInitialised || g_GL.BindTexture == nullptr) return;
    ActivateStage(stage);
    // A texture that failed to decode is not tried again on each bind; the blank one is bound
    // instead.
    if (t == nullptr || (t->decodeFailed && !t->HasGLObject())) {
        BindBlankTexture();
        return;
    }
    const uint32_t m = g_States.GetCurrentSamplerState(stage, eSS_MipEnable);
    bool upload = !t->HasGLObject();
    // The texture's mip state must suit the sampler's setting. Here mipmapping is off but the
    // texture has mips, so it is rebuilt; changing the setting can therefore cost a full upload.
    if (m == 0 && (t->flags & kTexFlag_HasMips) != 0) upload = true;
    if (m == 1 && (t->flags & 0x60) == 0x40) upload = true;
    if (m == 2 && ((t->flags & 0x430) == 0x20 || (t->flags & 0x30) == 0x10)) upload = true;
    if (upload) {
        Graphics::FlushTexture(t);
        _CreateTexture(t, true, static_cast<int32_t>(m), nullptr, 0, 0);
        // Selected again so that the bind below does not depend on the stage the upload left
        // active.
        ActivateStage(stage);
        if (!t->HasGLObject()) {
            BindBlankTexture();
            return;
        }
    }
    ++g_numTextureSwaps;
    g_GL.BindTexture(GL_TEXTURE_2D, t->glName);
    _pLastTexture[stage] = t;
    // GL parameters go to the texture bound on the active stage, so this has to follow the bind.
    _ApplyTextureParams(t);
}

namespace Graphics {

// Applies the same mip tests as BindTextureOnStage, with stage 0's setting, so that the upload
// cost is paid ahead of the draw.
void PrefetchTexture(void* texture) {
    if (texture == nullptr || !g_GraphicsInitialised) return;
    auto* t = static_cast<Texture*>(texture);
    const uint32_t m = g_States.GetSamplerState(0, eSS_MipEnable);
    bool upload = !t->HasGLObject() && !t->decodeFailed;
    if (m == 0 && (t->flags & kTexFlag_HasMips) != 0) upload = true;
    if (m == 1 && (t->flags & 0x60) == 0x40) upload = true;
    if (m == 2 && ((t->flags & 0x430) == 0x20 || (t->flags & 0x30) == 0x10)) upload = true;
    if (!upload) return;
    FlushTexture(t);
    _CreateTexture(t, true, static_cast<int32_t>(m), nullptr, 0, 0);
}

void PrefetchTextureWithData(void* texture, const char* pixels, int32_t width, int32_t height) {
    if (texture == nullptr || pixels == nullptr || !g_GraphicsInitialised) return;
    auto* t = static_cast<Texture*>(texture);
    FlushTexture(t);
    _CreateTexture(t, true, static_cast<int32_t>(g_States.GetSamplerState(0, eSS_MipEnable)), pixels, width,
                   height);
}

// Copies the overlap of source and texture from their top left corners, with no scaling. Empty
// sizes count as success, a format mismatch as failure.
bool CopySurface(void* texture, int32_t, int32_t w, int32_t h, const void* source, int32_t length, int32_t format) {
    auto* t = static_cast<Texture*>(texture);
    if (t == nullptr) return false;
    if (t->width == 0 || t->height == 0 || w == 0 || h == 0) return true;
    if (format != t->format) {
        dbg_csol->Output("Graphics::CopySurface - source buffer does not match format of destination texture\n");
        return false;
    }
    if (w < 0 || h < 0 || source == nullptr || t->cpuPixels == nullptr) return false;
    const int64_t bpp = TextureFormatBytesPerPixel(format);
    const int64_t rows = std::min<int64_t>(t->height, h);
    // Just the rows that will be used are required: a 64 by 64 source for a texture 32 rows high
    // at 4 bytes needs 64 * 4 * 32 = 8192 bytes.
    if (static_cast<int64_t>(w) * bpp * rows > length) {
        dbg_csol->Output(
            "Graphics::CopySurface - source buffer does not have enough data for specified width/height\n");
        return false;
    }
    const int64_t rowBytes = std::min<int64_t>(t->width, w) * bpp;
    // A source smaller than the texture leaves a right or bottom margin, cleared to zero so that
    // it holds no old pixels.
    if (w < t->width || h < t->height)
        std::memset(t->cpuPixels, 0, static_cast<size_t>(t->width) * static_cast<size_t>(t->height) * bpp);
    const auto* src = static_cast<const uint8_t*>(source);
    for (int64_t r = 0; r < rows; ++r)
        std::memcpy(t->cpuPixels + r * t->width * bpp, src + r * w * bpp, static_cast<size_t>(rowBytes));
    // Makes the GL object when there is none. An existing one is left alone; UpdateRegion sends
    // changed CPU pixels to it.
    if (!t->HasGLObject() && g_GraphicsInitialised) {
        FlushTexture(t);
        _CreateTexture(t, true, eMip_Internal, nullptr, 0, 0);
    }
    return true;
}

// Returns 0 when there are no CPU pixels to send and 1 otherwise, even if the region misses the
// texture.
int32_t UpdateRegion(void* texture, int32_t x, int32_t y, int32_t w, int32_t h) {
    auto* t = static_cast<Texture*>(texture);
    if (t == nullptr || t->cpuPixels == nullptr) return 0;
    if (!t->HasGLObject()) return 1;
    const int64_t x0 = std::max(x, 0), y0 = std::max(y, 0);
    if (x0 >= t->width || y0 >= t->height) return 1;
    if (static_cast<int64_t>(x) + w < 0 || static_cast<int64_t>(y) + h < 0) return 1;
    // With x = -4 and w = 10, x0 is 0 and 6 columns remain.
    const int64_t cw = std::min<int64_t>(static_cast<int64_t>(x) + w, t->width) - x0;
    const int64_t ch = std::min<int64_t>(static_cast<int64_t>(y) + h, t->height) - y0;
    if (cw <= 0 || ch <= 0) return 1;
    const int64_t bpp = TextureFormatBytesPerPixel(t->format);
    // The region is packed into rows without gaps, since GL ES 2 cannot be told a source row
    // length.
    auto* block = static_cast<uint8_t*>(VQ_ALLOC(static_cast<size_t>(cw * ch * bpp), false));
    for (int64_t r = 0; r < ch; ++r)
        std::memcpy(block + r * cw * bpp, t->cpuPixels + ((y0 + r) * t->width + x0) * bpp,
                    static_cast<size_t>(cw * bpp));
    // The stage cache names the blank texture while GL then holds t directly, so the stage is
    // marked as disturbed below.
    BindBlankTexture();
    g_GL.BindTexture(GL_TEXTURE_2D, t->glName);
    SetLastTextureDirty();
    GLint internal;
    GLenum format, type;
    ConvertTexFormat(t->format, &internal, &format, &type);
    g_GL.TexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(x0), static_cast<GLint>(y0), static_cast<GLsizei>(cw),
                       static_cast<GLsizei>(ch), format, type, block);
    VQ_FREE(block);
    return 1;
}

void TextureFlush(bool) {
    for (Texture* t = Texture::ms_pFirst; t != nullptr; t = t->next) FlushTexture(t);
}

void SetTextureBlending(bool) {}
void PreLoadTexture(void*) {}
void SetTexturePriority(void*, int32_t) {}

}  // namespace Graphics

void BindBlankTexture() {
    if (g_pBlankTexture == nullptr || g_GL.BindTexture == nullptr) return;
    // With the active stage unknown, stage 0 is assumed, which is GL's initial unit.
    const int32_t stage = g_CurrActiveTexture >= 0 && g_CurrActiveTexture < 8 ? g_CurrActiveTexture : 0;
    if (_pLastTexture[stage] != g_pBlankTexture) ++g_numTextureSwaps;
    _pLastTexture[stage] = g_pBlankTexture;
    if (!g_pBlankTexture->HasGLObject()) {
        Graphics::FlushTexture(g_pBlankTexture);
        _CreateTexture(g_pBlankTexture, false, eMip_Internal, nullptr, 0, 0);
    }
    g_GL.BindTexture(GL_TEXTURE_2D, g_pBlankTexture->glName);
    _ApplyTextureParams(g_pBlankTexture);
}

void _ApplyTextureParams(Texture* t) {
    // The serial matches when this texture was already updated for the current g_TexParamUpdateID,
    // which saves the comparisons below.
    if (t == nullptr || t->paramSerial == g_TexParamUpdateID) return;
    const int32_t s = g_CurrActiveTexture >= 0 && g_CurrActiveTexture < 8 ? g_CurrActiveTexture : 0;
    // GL keeps parameters per texture object, so the values last sent are cached in the record and
    // just the changes go out.
    auto set = [&](int32_t& cached, int32_t value, GLenum pname, GLint glValue) {
        if (t->forceParams || cached != value) {
            cached = value;
            g_GL.TexParameteri(GL_TEXTURE_2D, pname, glValue);
        }
    };
    auto setf = [&](float& cached, float value, GLenum pname) {
        if (t->forceParams || cached != value) {
            cached = value;
            g_GL.TexParameterf(GL_TEXTURE_2D, pname, value);
        }
    };
    const int32_t mag = static_cast<int32_t>(g_TextureFilterMag[s]);
    set(t->cachedMag, mag, GL_TEXTURE_MAG_FILTER, mag == 1 ? GL_LINEAR : GL_NEAREST);
    const int32_t min = static_cast<int32_t>(g_TextureFilterMin[s]);
    const int32_t mip = static_cast<int32_t>(g_TextureFilterMip[s]);
    // A mipmap filter on a texture without its mip chain makes it incomplete in GL, so those
    // filters are used just when the mips are there.
    if ((t->flags & kTexFlag_HasMips) != 0) {
        static const GLint kMin[9] = {GL_NEAREST_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_NEAREST,
                                      GL_NEAREST_MIPMAP_LINEAR,  GL_LINEAR_MIPMAP_LINEAR,  GL_LINEAR_MIPMAP_LINEAR,
                                      GL_NEAREST_MIPMAP_LINEAR,  GL_LINEAR_MIPMAP_LINEAR,  GL_LINEAR_MIPMAP_LINEAR};
        // Rows are the mip mode, columns the filter: min 1 and mip 2 give 1 + 3 * 2 = 7,
        // GL_LINEAR_MIPMAP_LINEAR. Rows 1 and 2 hold the same filters; mode 2 differs by allowing
        // anisotropy below.
        const int32_t index = std::clamp(min, 0, 2) + 3 * std::clamp(mip, 0, 2);
        set(t->cachedMin, min + 3 * mip, GL_TEXTURE_MIN_FILTER, kMin[index]);
        t->cachedMip = mip;
        if (g_SupportLODBias) setf(t->cachedLODBias, g_TextureMipBias[s], kGL_TEXTURE_LOD_BIAS);
        if (g_SupportAniso) {
            // A request of 16 with a limit of 8 sends 8; outside mip mode 2 the value is 1, which
            // turns anisotropy off.
            const int32_t aniso =
                mip == 2 ? std::min(static_cast<int32_t>(g_TextureMaxAniso[s]), g_MaxAniso) : 1;
            if (t->forceParams || t->cachedAniso != aniso) {
                t->cachedAniso = aniso;
                g_GL.TexParameterf(GL_TEXTURE_2D, kGL_TEXTURE_MAX_ANISOTROPY, static_cast<float>(aniso));
            }
        }
        if (g_SupportMinMaxLOD) {
            setf(t->cachedMinLOD, g_TextureMinMip[s], kGL_TEXTURE_MIN_LOD);
            setf(t->cachedMaxLOD, g_TextureMaxMip[s], kGL_TEXTURE_MAX_LOD);
        }
    } else {
        set(t->cachedMin, min, GL_TEXTURE_MIN_FILTER, min == 1 ? GL_LINEAR : GL_NEAREST);
    }
    // Plain GL ES 2 treats a non-power-of-two texture with repeat wrapping as incomplete, so the
    // stage's wrap modes are overridden with clamping.
    const bool npot = (t->flags & kTexFlag_NonPow2) != 0;
    const int32_t wu = npot ? 1 : static_cast<int32_t>(g_TextureWrapModeU[s]);
    const int32_t wv = npot ? 1 : static_cast<int32_t>(g_TextureWrapModeV[s]);
    set(t->cachedWrapU, wu, GL_TEXTURE_WRAP_S, wu == 1 ? GL_CLAMP_TO_EDGE : GL_REPEAT);
    set(t->cachedWrapV, wv, GL_TEXTURE_WRAP_T, wv == 1 ? GL_CLAMP_TO_EDGE : GL_REPEAT);
    t->forceParams = false;
    t->paramSerial = g_TexParamUpdateID;
}

void UpdateCurrentTextureSettings(int32_t stage) {
    if (!g_UsingGL2 || stage < 0 || stage > 7 || g_GL.ActiveTexture == nullptr || !g_GraphicsInitialised) return;
    ActivateStage(stage);
    if (_pLastTexture[stage] != nullptr) _ApplyTextureParams(_pLastTexture[stage]);
}

void _InvalidateTextureState() {
    if (!g_UsingGL2 || !g_GraphicsInitialised) return;
    BindBlankTexture();
}

void SetLastTextureDirty() {
    if (g_CurrActiveTexture >= 0 && g_CurrActiveTexture < 8) g_TextureStageDisturbed[g_CurrActiveTexture] = true;
}

void InitTextureResources() {
    if (g_pBlankTexture != nullptr) Graphics::FreeTexture(g_pBlankTexture);
    g_pBlankTexture = nullptr;
    int32_t size = 16;
    // A limit below 16 shrinks the texture; the copy below still passes 16 by 16 pixels and
    // CopySurface crops them.
    if (!g_SupportNPOT && MAX_TEXTURE_SIZE <= 15) size = MAX_TEXTURE_SIZE;
    Texture* t = Graphics::CreateTexture(size, size, 1, 0, eTextureFormat_A8R8G8B8, nullptr);
    uint8_t white[16 * 16 * 4];
    std::memset(white, 0xFF, sizeof white);
    g_pBlankTexture = t;
    Graphics::CopySurface(t, 0, 16, 16, white, sizeof white, eTextureFormat_A8R8G8B8);
}

void FreeTextureResources() {
    if (g_pBlankTexture != nullptr) Graphics::FreeTexture(g_pBlankTexture);
    g_pBlankTexture = nullptr;
    // With the cache empty and the stage at -1, the next bind selects its stage and binds in full,
    // as a new GL context needs.
    for (Texture*& t : _pLastTexture) t = nullptr;
    g_CurrActiveTexture = -1;
}
