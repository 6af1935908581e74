// The render-target stack: framebuffer bindings whose base entry is the screen.
// Surfaces push and pop it around drawing into a texture; the platform's
// presenter binds its own framebuffer at the base (bindFBO). Also makes the
// framebuffer of a render-target texture and attaches depth and stencil.
#pragma once

#include <cstdint>

struct Texture;

struct RenderBufferStackEntry {
    uint32_t framebuffer;
    uint32_t attachments[4];
    int32_t formats[4];
    int32_t width, height;
};

constexpr int32_t kRenderBufferStackSize = 100;

extern RenderBufferStackEntry g_RenderBufferStack[kRenderBufferStackSize];
extern int32_t g_RenderBufferStackTop;
extern bool g_RenderBufferStackInitialised;
extern uint32_t g_CurrentFrameBuffer;
extern uint32_t g_CurrentDepthTexture;
extern int32_t g_maxColAttachments;
extern uint32_t g_defaultFramebuffer;
// Where the last framebuffer bind was asked from (file and line).
struct DBGContext {
    const char* file = "";
    int32_t line = 0;
};
extern DBGContext g_DBG_context;

namespace Graphics {
// Pushes a fresh entry (bound by SetRenderTarget); false when 100 are in use.
bool SaveRenderTarget();
// Pops to the entry below and binds it; false with nothing pushed.
bool RestoreRenderTarget();
// Attaches a texture (a Texture record) and its depth to the current entry and
// binds it. Only stage 0 is accepted on this device.
bool SetRenderTarget(int32_t stage, void* texture, void* depthTexture);
}  // namespace Graphics

// Binds a framebuffer as the current entry (the presenter's own framebuffer).
void bindFBO(uint32_t framebuffer, int32_t width, int32_t height, int32_t format);
// The colour format of the entry a restore would return to (6 at the base).
int32_t topRenderBufferStackFormat();
void DBG_BIND_FRAMEBUFFER_AT(uint32_t framebuffer, const char* file, int32_t line);
#define DBG_BIND_FRAMEBUFFER(fb) DBG_BIND_FRAMEBUFFER_AT((fb), __FILE__, __LINE__)
// Makes and clears the framebuffer of a render-target texture.
void _SetupRenderTargetFBO(Texture* texture, int32_t width, int32_t height);
// Makes the depth (and stencil) objects of a depth texture when it has none.
void CreateDepthObjects(Texture* texture);

// Every entry and global back to its state at program start.
void RenderTargets_Reset();
