/*
 * Keeps a stack of framebuffer bindings and makes the GL framebuffer, depth and stencil objects
 * that textures bring to it. The entry at g_RenderBufferStackTop is the current target, and
 * MakeCurrent mirrors it into the globals for framebuffer, format and size. To draw into a
 * texture, SaveRenderTarget pushes a blank entry, SetRenderTarget fills and binds it, and
 * RestoreRenderTarget binds the entry below again. The base entry is filled from the device size
 * by the first call that needs it. Extra colour attachments must come off while their framebuffer
 * is still bound, which fixes the order of steps in several functions.
 */
#include "texture/render_targets.h"

#include "core/console.h"
#include "graphics/device.h"
#include "graphics/render_state.h"
#include "graphics/vertex_batch.h"
#include "platform/platform_variables.h"
#include "texture/gl_texture.h"
#include "texture/texture_upload.h"

namespace {
constexpr GLenum kGL_DEPTH_STENCIL_OES = 0x84F9, kGL_UNSIGNED_INT_24_8_OES = 0x84FA;
constexpr GLenum kGL_DEPTH_COMPONENT24_OES = 0x81A6, kGL_STENCIL_INDEX8 = 0x8D48;

// The size of -1 marks an entry that has no target yet; framebuffer and attachments start at 0.
RenderBufferStackEntry FreshEntry() {
    RenderBufferStackEntry e{};
    for (int32_t& f : e.formats) f = eTextureFormat_A8R8G8B8;
    e.width = e.height = -1;
    return e;
}

// Sets the top back to 0, so it may run only while nothing is pushed. Callers ensure this by
// testing g_RenderBufferStackInitialised first. The size is the device size at that moment.
void SetupBase() {
    RenderBufferStackEntry& base = g_RenderBufferStack[0];
    base = FreshEntry();
    base.width = g_DeviceWidth;
    base.height = g_DeviceHeight;
    g_CurrFBOWidth = g_DeviceWidth;
    g_CurrFBOHeight = g_DeviceHeight;
    // While this is 1, SetRenderTarget refuses stage 1 and above, and DetachExtra returns at once.
    g_maxColAttachments = 1;
    g_RenderBufferStackTop = 0;
    g_RenderBufferStackInitialised = true;
}

// Works on whatever framebuffer GL has bound, so it must run before the next bind, or it would
// strip the wrong one. Slot 0 is skipped because that attachment belongs to the texture's own
// framebuffer, made in _SetupRenderTargetFBO.
void DetachExtra(RenderBufferStackEntry& e) {
    if (e.framebuffer == 0 || g_maxColAttachments < 2) return;
    for (int32_t i = 1; i < g_maxColAttachments && i < 4; ++i) {
        if (e.attachments[i] == 0) continue;
        g_GL.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i), GL_TEXTURE_2D, 0, 0);
        e.attachments[i] = 0;
    }
}

// Copies values only and makes no GL call, so callers pair it with the bind. _SetupRenderTargetFBO
// relies on g_CurrentFrameBuffer to find its way back.
void MakeCurrent(const RenderBufferStackEntry& e) {
    g_CurrentFrameBuffer = e.framebuffer;
    g_CurrentFrameBufferFormat = e.formats[0];
    g_CurrFBOWidth = e.width;
    g_CurrFBOHeight = e.height;
}
}  // namespace

RenderBufferStackEntry g_RenderBufferStack[kRenderBufferStackSize];
int32_t g_RenderBufferStackTop = 0;
bool g_RenderBufferStackInitialised = false;
uint32_t g_CurrentFrameBuffer = 0;
uint32_t g_CurrentDepthTexture = 0;
int32_t g_maxColAttachments = 1;
uint32_t g_defaultFramebuffer = 0;
DBGContext g_DBG_context;

// Resets the records without touching GL. Clearing the initialised flag makes the next user run
// SetupBase with the device size of that time.
void RenderTargets_Reset() {
    for (RenderBufferStackEntry& e : g_RenderBufferStack) e = FreshEntry();
    g_RenderBufferStackTop = 0;
    g_RenderBufferStackInitialised = false;
    g_CurrentFrameBuffer = 0;
    g_CurrentFrameBufferFormat = eTextureFormat_A8R8G8B8;
    g_CurrentDepthTexture = 0;
    g_maxColAttachments = 1;
    g_defaultFramebuffer = 0;
    g_RenderTargetActive = 1;
}

namespace {
// Runs the reset during static initialisation. Plain zeroed entries would have size 0 instead of
// the -1 that FreshEntry gives. It stands below the stack array so that the array is constructed
// first.
struct ResetAtStart {
    ResetAtStart() { RenderTargets_Reset(); }
} s_resetAtStart;
}  // namespace

void DBG_BIND_FRAMEBUFFER_AT(uint32_t framebuffer, const char* file, int32_t line) {
    // Only the pointer is kept, so the text must outlive the call; the __FILE__ literal passed by
    // the macro does.
    g_DBG_context.file = file;
    g_DBG_context.line = line;
    if (framebuffer == 0xFFFFFFFFu) dbg_csol->Output("File: %s\n, Line: %d\n\n", file, line);
    // bindFBO comes here without testing g_GraphicsInitialised, so the function pointer itself is
    // tested.
    if (g_GL.BindFramebuffer != nullptr) g_GL.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
}

namespace Graphics {

// Binds nothing: the framebuffer below stays bound until SetRenderTarget. The base takes one of
// the 100 entries, so 99 pushes fit; with the top at 99 the next one is refused and the stack is
// unchanged.
bool SaveRenderTarget() {
    if (!g_RenderBufferStackInitialised) {
        SetupBase();
    } else if (g_RenderBufferStackTop >= kRenderBufferStackSize - 1) {
        return false;
    }
    ++g_RenderBufferStackTop;
    g_RenderBufferStack[g_RenderBufferStackTop] = FreshEntry();
    return true;
}

bool RestoreRenderTarget() {
    // Batched vertices belong to the target that is still bound, so they are drawn before it
    // changes.
    Flush();
    if (!g_RenderBufferStackInitialised) {
        SetupBase();
        return false;
    }
    if (g_RenderBufferStackTop == 0) return false;
    // Must come before the bind below, while the popped entry's framebuffer is still the bound
    // one.
    if (g_GraphicsInitialised) DetachExtra(g_RenderBufferStack[g_RenderBufferStackTop]);
    const RenderBufferStackEntry& below = g_RenderBufferStack[g_RenderBufferStackTop - 1];
    if (g_GraphicsInitialised) DBG_BIND_FRAMEBUFFER(below.framebuffer);
    MakeCurrent(below);
    --g_RenderBufferStackTop;
    if (g_RenderBufferStackTop == 0) g_RenderTargetActive = 1;
    return true;
}

// Fills the current entry in place, so without an earlier SaveRenderTarget it overwrites the entry
// in use. Returns false for a bad stage, a null colour texture or a device that is not ready; the
// batch has been flushed even then.
bool SetRenderTarget(int32_t stage, void* texture, void* depthTexture) {
    Flush();
    auto* colour = static_cast<Texture*>(texture);
    auto* depth = static_cast<Texture*>(depthTexture);
    // A colour texture can act as its own depth source if it carries the depth flag tested further
    // down.
    if (depth == nullptr && stage == 0) depth = colour;
    if (stage < 0 || stage >= g_maxColAttachments || colour == nullptr) return false;
    if (!g_RenderBufferStackInitialised) SetupBase();
    if (!g_GraphicsInitialised) return false;
    // The texture must exist in GL before its name and framebuffer are read below.
    if (!colour->HasGLObject()) {
        FlushTexture(colour);
        _CreateTexture(colour, true, -1, nullptr, 0, 0);
    }
    RenderBufferStackEntry& entry = g_RenderBufferStack[g_RenderBufferStackTop];
    if (stage >= 1) {
        // An extra stage joins the framebuffer that stage 0 has already bound, so stage 0 has to
        // be set first. The screen takes no texture attachments.
        if (entry.framebuffer != 0 && entry.framebuffer != g_defaultFramebuffer) {
            g_GL.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(stage),
                                      GL_TEXTURE_2D, colour->glName, 0);
            entry.attachments[stage] = colour->glName;
        }
    } else {
        if (colour->framebuffer != 0 && colour->framebuffer != kNoGLName) {
            // The old framebuffer loses its extra attachments before the new one is bound.
            DetachExtra(entry);
            DBG_BIND_FRAMEBUFFER(colour->framebuffer);
            entry.framebuffer = colour->framebuffer;
            entry.width = colour->width;
            entry.height = colour->height;
            entry.formats[0] = colour->format;
            MakeCurrent(entry);
            g_RenderTargetActive = -1;
        }
        if (depth != nullptr && (depth->flags & kTexFlag_DepthBuffer) != 0) {
            // Returns at once when the objects exist. Afterwards either glName holds a depth
            // texture or depthBuffer holds a renderbuffer, and the branches below attach whichever
            // it is.
            CreateDepthObjects(depth);
            if (depth->glName != kNoGLName && depth->glName != 0) {
                g_GL.FramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, depth->glName, 0);
                // A packed depth-stencil texture also serves as the stencil (GL ES 2
                // attaches it at both points).
                if (g_SupportPackedDepthStencil)
                    g_GL.FramebufferTexture2D(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_TEXTURE_2D, depth->glName, 0);
                g_CurrentDepthTexture = depth->glName;
            } else if (depth->depthBuffer != kNoGLName) {
                g_GL.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth->depthBuffer);
            }
            if (depth->stencilBuffer != kNoGLName)
                g_GL.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                             depth->stencilBuffer);
        } else if (colour->framebuffer != 0 && colour->framebuffer != kNoGLName) {
            // No depth source: nothing of an earlier binding stays attached.
            g_GL.FramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
            g_GL.FramebufferTexture2D(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
        }
    }
    // An incomplete framebuffer is only logged; the call still returns true.
    const GLenum status = g_GL.CheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) dbg_csol->Output("Framebuffer error: 0x%x\n", status);
    return true;
}

}  // namespace Graphics

// Replaces the current entry without pushing. Called at the base, it sets the framebuffer, size
// and format that later restores return to.
void bindFBO(uint32_t framebuffer, int32_t width, int32_t height, int32_t format) {
    if (!g_RenderBufferStackInitialised) SetupBase();
    RenderBufferStackEntry& entry = g_RenderBufferStack[g_RenderBufferStackTop];
    if (g_GraphicsInitialised) DetachExtra(entry);
    DBG_BIND_FRAMEBUFFER(framebuffer);
    entry.framebuffer = framebuffer;
    entry.width = width;
    entry.height = height;
    entry.formats[0] = format;
    MakeCurrent(entry);
}

// With one target pushed, this reads entry 0. At the base there is nothing below, so the default
// format is returned.
int32_t topRenderBufferStackFormat() {
    if (!g_RenderBufferStackInitialised) SetupBase();
    if (g_RenderBufferStackTop == 0) return eTextureFormat_A8R8G8B8;
    return g_RenderBufferStack[g_RenderBufferStackTop - 1].formats[0];
}

// Makes the framebuffer in the middle of other drawing, so the target, viewport, colour mask and
// scissor test that it disturbs are set again before it returns.
void _SetupRenderTargetFBO(Texture* t, int32_t width, int32_t height) {
    if (t == nullptr || !t->HasGLObject() || !g_GraphicsInitialised) return;
    BindBlankTexture();
    g_GL.BindTexture(GL_TEXTURE_2D, t->glName);
    // The raw bind above replaces the texture GL had bound, so the remembered last texture no
    // longer holds.
    SetLastTextureDirty();
    t->forceParams = true;
    g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    g_GL.GenFramebuffers(1, &t->framebuffer);
    DBG_BIND_FRAMEBUFFER(t->framebuffer);
    g_GL.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->glName, 0);
    g_GL.Viewport(0, 0, width, height);
    g_GL.Scissor(0, 0, width, height);
    g_GL.ClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    g_GL.ClearDepthf(1.0f);
    // glClear obeys the scissor box, so the test is off while the whole texture is cleared.
    g_GL.Disable(GL_SCISSOR_TEST);
    // Colour writes may be masked by the applied state: open them for the clear.
    g_GL.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    g_GL.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    // Bits 0 to 3 are red, green, blue and alpha: a value of 7 leaves alpha writes off.
    g_GL.ColorMask((g_ColourWriteEnable & 1) != 0, (g_ColourWriteEnable & 2) != 0, (g_ColourWriteEnable & 4) != 0,
                   (g_ColourWriteEnable & 8) != 0);
    g_GL.Enable(GL_SCISSOR_TEST);
    const GLenum status = g_GL.CheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE)
        dbg_csol->Output("CreateTexture(): Ooops frame buffer Kaput(1) 0x%04x (%d)\n", status, status);
    // Goes back to the target recorded by MakeCurrent, so creating a texture does not redirect
    // later drawing.
    DBG_BIND_FRAMEBUFFER(g_CurrentFrameBuffer);
    Graphics::SetViewPort(old_view_port_x, old_view_port_y, old_view_port_w, old_view_port_h);
}

// Prefers one depth texture, packed with stencil where supported, and otherwise makes
// renderbuffers. Either name being set means the work is done, so repeated calls cost nothing.
void CreateDepthObjects(Texture* t) {
    if (t == nullptr || !g_GraphicsInitialised || (t->flags & kTexFlag_DepthBuffer) == 0) return;
    if (t->glName != kNoGLName || t->depthBuffer != kNoGLName) return;
    if (t->width <= 0 || t->height <= 0) return;
    if (g_SupportPackedDepthStencil || g_SupportDepthTexture) {
        g_GL.GenTextures(1, &t->glName);
        g_GL.BindTexture(GL_TEXTURE_2D, t->glName);
        SetLastTextureDirty();
        if (g_SupportPackedDepthStencil)
            g_GL.TexImage2D(GL_TEXTURE_2D, 0, kGL_DEPTH_STENCIL_OES, t->width, t->height, 0, kGL_DEPTH_STENCIL_OES,
                            kGL_UNSIGNED_INT_24_8_OES, nullptr);
        else
            g_GL.TexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, t->width, t->height, 0, GL_DEPTH_COMPONENT,
                            GL_UNSIGNED_INT, nullptr);
        // Only level 0 is given, and GL's default minifying filter expects mipmaps, which would
        // leave the texture incomplete.
        g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        return;
    }
    g_GL.GenRenderbuffers(1, &t->depthBuffer);
    g_GL.BindRenderbuffer(GL_RENDERBUFFER, t->depthBuffer);
    g_GL.RenderbufferStorage(GL_RENDERBUFFER, g_Support24bitDepth ? kGL_DEPTH_COMPONENT24_OES : GL_DEPTH_COMPONENT16,
                             t->width, t->height);
    // Without this support stencilBuffer keeps its old value, and SetRenderTarget attaches a
    // stencil renderbuffer only when that is not kNoGLName.
    if (g_SupportSeparate8bitStencil) {
        g_GL.GenRenderbuffers(1, &t->stencilBuffer);
        g_GL.BindRenderbuffer(GL_RENDERBUFFER, t->stencilBuffer);
        g_GL.RenderbufferStorage(GL_RENDERBUFFER, kGL_STENCIL_INDEX8, t->width, t->height);
    }
    g_GL.BindRenderbuffer(GL_RENDERBUFFER, 0);
}
