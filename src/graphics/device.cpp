/*
 * Drives the graphics device through a table of GL functions: opening and closing, frames,
 * viewport and scissor, clears, read-back and basic settings. A backend has to be installed before
 * GR_D3D_Init, which otherwise only notes the request and leaves g_GraphicsInitialised false, the
 * flag that the frame, viewport, clear and read-back functions test before they touch GL. Render
 * states pass through g_States and vertices wait in batches, so code that changes what waiting
 * draws depend on flushes first. GR_D3D_End releases the resources and puts the shared state back
 * for another opening.
 */
#include "graphics/device.h"
#include "graphics/graphics_perf.h"

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/support.h"
#include "platform/platform_variables.h"
#include "graphics/builtin_shaders.h"
#include "graphics/capabilities.h"
#include "graphics/glsl_programs.h"
#include "graphics/graphics_state.h"
#include "graphics/matrices.h"
#include "graphics/pixel_read.h"
#include "graphics/render_state.h"
#include "graphics/texture_hooks.h"
#include "graphics/vertex_batch.h"
#include "graphics/vertex_buffers.h"

#include <bit>
#include <cstring>

GLApi g_GL;
GLObjectCounts g_GLLiveObjects;

bool g_GraphicsInitialised = false;
int32_t region_width = 0, region_height = 0;
int32_t g_ViewPortX = 0, g_ViewPortY = 0, g_ViewPortW = 0, g_ViewPortH = 0;
// The viewport last given to Graphics::SetViewPort, recorded even while the device is closed.
// Clear compares it with the target size to see whether the whole target is covered.
int32_t old_view_port_x = 0, old_view_port_y = 0, old_view_port_w = 0, old_view_port_h = 0;
// Holds x, y, width and height as the caller gave them, before the rows are turned over for GL.
int32_t g_scissorRect[4] = {};
// From 0 upwards, y positions are turned over for GL; a negative value makes them pass unchanged.
int32_t g_RenderTargetActive = 1;
int32_t g_CurrFBOWidth = 0, g_CurrFBOHeight = 0;
int32_t g_CurrentFrameBufferFormat = 6;
bool g_InterpolatePixels = false;
bool g_KeepAspectRatio = false;
// 1 between SceneBegin and SceneEnd, so a second begin or an end without a begin does nothing.
int32_t begin_end = 0;
int32_t g_SceneBegin = 0;
bool g_fFlip = false;
uint32_t g_LastColour = 0;
// Goes up by one for each clear made while the device is initialised, whichever way it is done.
int32_t g_col = 0;
bool g_Legacy_Primitive_Drawing_Behaviour = false;
bool g_MarkVerts = false;

// The size and flags as requested, kept even when there is no backend. The usable size is
// region_width by region_height.
int32_t g_DeviceOpenWidth = 0;
int32_t g_DeviceOpenHeight = 0;
uint32_t g_DeviceScreenFlags = 0;
bool g_DeviceOpen = false;

int32_t MAX_TEXTURE_SIZE = 0;
int32_t g_GLVersionMajor = 0, g_GLVersionMinor = 0;
std::string g_GLSLVersionString = "0";
const bool g_IsGLES = true;
bool g_SupportVBOs = false, g_SupportNPOT = false, g_Support24bitDepth = false, g_SupportPackedDepthStencil = false;
bool g_SupportDepthTexture = false, g_SupportSeparate8bitStencil = false, g_SupportMinMaxBlending = false;
bool g_SupportLODBias = false, g_SupportMinMaxLOD = false;
// Keeps this value unless LOD bias is supported and GL is asked for its own limit.
float g_MaxLODBias = 4.0f;
bool g_SupportAniso = false;
int32_t g_MaxAniso = 1;
bool g_SupportSubFourChannelIntSurfs = false, g_IntSurfsUseSizedFormats = false;
bool g_SupportHalfFloatSurfs = false, g_SupportSubFourChannelHalfFloatSurfs = false;
bool g_HalfFloatSurfsUseSizedFormats = false;
bool g_SupportFloatSurfs = false, g_SupportSubFourChannelFloatSurfs = false, g_FloatSurfsUseSizedFormats = false;
bool g_AppendDerivativesExtToShader = false;

GraphicsPerfHooks g_GraphicsPerfHooks;
int32_t g_SolidWhiteTexture = -1;
void* g_SolidWhiteTexturePtr = nullptr;
DeviceResourceHooks g_DeviceResourceHooks;
GraphicsProfileHooks g_GraphicsProfileHooks;

namespace {

bool s_hasBackend = false;

// May return null, so callers test the result before they print or copy it.
const char* GLText(GLenum name) {
    const GLubyte* text = g_GL.GetString(name);
    return reinterpret_cast<const char*>(text);
}

constexpr GLenum kTextureMaxAnisotropy = 0x84FE;
constexpr GLenum kMaxTextureMaxAnisotropy = 0x84FF;
constexpr GLenum kMaxTextureLodBias = 0x84FD;

}  // namespace

// ---- backend ----

void Graphics_InstallBackend(const GLApi* api, int32_t deviceWidth, int32_t deviceHeight) {
    if (api == nullptr) {
        // Removing the backend empties the table and leaves the device size as it was. A later
        // GR_D3D_Init then takes the path without a GL context.
        g_GL = GLApi();
        s_hasBackend = false;
        return;
    }
    // The table is copied, so the caller's own need not outlive this call.
    g_GL = *api;
    s_hasBackend = true;
    g_DeviceWidth = deviceWidth;
    g_DeviceHeight = deviceHeight;
}

bool Graphics_HasBackend() { return s_hasBackend; }

// ---- capabilities ----

void GetOpenGLInfo() {
    const char* version = GLText(GL_VERSION);
    const char* vendor = GLText(GL_VENDOR);
    dbg_csol->Output("OpenGL: version string %s\n", version != nullptr ? version : "");
    dbg_csol->Output("OpenGL: vendor string %s\n", vendor != nullptr ? vendor : "");
    GLint maxTexture = 0;
    g_GL.GetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    MAX_TEXTURE_SIZE = maxTexture;
    const char* glsl = GLText(GL_SHADING_LANGUAGE_VERSION);
    if (glsl != nullptr) {
        g_GLSLVersionString = glsl;
        dbg_csol->Output("OpenGL GLSL: version string %s\n", glsl);
    } else {
        dbg_csol->Output("Error finding GLSL version, using 0\n");
// g++ 12 reports a false overlap in the inlined copy of a literal into a std::string (GCC bug 105329).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
        g_GLSLVersionString = "0";
#pragma GCC diagnostic pop
    }

    const GLCapabilities caps = ReadGLCapabilities(version, GLText(GL_EXTENSIONS));
    // The line is passed as an argument and not as the format, since it can hold driver text in
    // which a percent sign would be misread.
    for (const std::string& line : caps.log) dbg_csol->Output("%s", line.c_str());
    g_GLVersionMajor = caps.versionMajor;
    g_GLVersionMinor = caps.versionMinor;
    g_SupportVBOs = caps.supportVBOs;
    g_SupportNPOT = caps.supportNPOT;
    g_Support24bitDepth = caps.support24bitDepth;
    g_SupportPackedDepthStencil = caps.supportPackedDepthStencil;
    g_SupportMinMaxBlending = caps.supportMinMaxBlending;
    g_SupportDepthTexture = caps.supportDepthTexture;
    g_SupportSeparate8bitStencil = caps.supportSeparate8bitStencil;
    g_SupportLODBias = caps.supportLODBias;
    g_SupportMinMaxLOD = caps.supportMinMaxLOD;
    g_SupportSubFourChannelIntSurfs = caps.supportSubFourChannelIntSurfs;
    g_IntSurfsUseSizedFormats = caps.intSurfsUseSizedFormats;
    g_SupportHalfFloatSurfs = caps.supportHalfFloatSurfs;
    g_SupportSubFourChannelHalfFloatSurfs = caps.supportSubFourChannelHalfFloatSurfs;
    g_HalfFloatSurfsUseSizedFormats = caps.halfFloatSurfsUseSizedFormats;
    g_SupportFloatSurfs = caps.supportFloatSurfs;
    g_SupportSubFourChannelFloatSurfs = caps.supportSubFourChannelFloatSurfs;
    g_FloatSurfsUseSizedFormats = caps.floatSurfsUseSizedFormats;
    g_AppendDerivativesExtToShader = caps.appendDerivativesExtToShader;

    // The limit is a token of the extension, so it is queried only when the extension was found.
    if (g_SupportLODBias) {
        g_GL.GetFloatv(kMaxTextureLodBias, &g_MaxLODBias);
        dbg_csol->Output("Max mip bias = %f\n", static_cast<double>(g_MaxLODBias));
    }
    // Set back first, so that a second opening on another backend does not keep the old answer.
    g_SupportAniso = false;
    g_MaxAniso = 1;
    if (caps.anisoExtension) {
        // The extension must also accept a setting without a GL error.
        while (g_GL.GetError() != GL_NO_ERROR) {
        }
        GLuint scratch = 0;
        g_GL.GenTextures(1, &scratch);
        g_GL.BindTexture(GL_TEXTURE_2D, scratch);
        g_GL.TexParameterf(GL_TEXTURE_2D, kTextureMaxAnisotropy, 1.0f);
        // Old errors were drained above, so an error read here comes from the probe. The probe
        // works on a scratch texture so that no real texture has its settings changed, and it
        // leaves texture 0 bound.
        const bool accepted = g_GL.GetError() == GL_NO_ERROR;
        g_GL.BindTexture(GL_TEXTURE_2D, 0);
        g_GL.DeleteTextures(1, &scratch);
        if (accepted) {
            GLfloat maximum = 1.0f;
            g_GL.GetFloatv(kMaxTextureMaxAnisotropy, &maximum);
            g_SupportAniso = true;
            g_MaxAniso = static_cast<int32_t>(maximum);
            dbg_csol->Output("Anisotropic filtering supported, max aniso %d\n", g_MaxAniso);
        }
    }
}

// ---- opening and closing ----

namespace Graphics {

// The window and size arguments are not used; the function only prepares an existing context.
// GetOpenGLInfo runs before the shader, vertex and texture resources are created, so the
// capability globals are already filled when those run.
int32_t OpenWindow(void* /*window*/, int32_t /*w*/, int32_t /*h*/, int32_t flags) {
    g_GraphicsInitialised = true;
    g_GL.DepthRangef(0.0f, 1.0f);
    g_GL.Enable(GL_SCISSOR_TEST);
    g_GL.Disable(GL_BLEND);
    g_GL.Disable(GL_CULL_FACE);
    g_GL.Disable(GL_STENCIL_TEST);
    g_GL.Disable(GL_DITHER);
    g_GL.DepthFunc(GL_LEQUAL);
    GetOpenGLInfo();
    // With alignment 1 GL packs rows without padding: 3 pixels of one byte take 3 bytes, not the 4
    // of GL's default. GrabScreenRect relies on this when it counts a row as width times bytes per
    // pixel.
    g_GL.PixelStorei(GL_PACK_ALIGNMENT, 1);
    g_GL.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Both options are single bits of the flags, so 24 switches on both.
    g_InterpolatePixels = (flags & 8) != 0;
    g_KeepAspectRatio = (flags & 16) != 0;
    InitShaderManagerResources();
    InitVertexBuilderResources();
    if (g_TextureHooks.initResources != nullptr) g_TextureHooks.initResources();
    return 1;
}

void Init() {
    if (g_GraphicsPerfHooks.init != nullptr) g_GraphicsPerfHooks.init();
    // Drawing starts on the screen itself, so the current target has the device's size.
    g_CurrFBOWidth = g_DeviceWidth;
    g_CurrFBOHeight = g_DeviceHeight;
}

// There is nothing to rebuild here, so the reset succeeds at once and GR_D3D_Reset passes that
// result on.
bool GraphicsReset() { return true; }
void EndInit() {}
void Quit() {}
void UpdateWindowSize() {}
void SetMultiSample(int32_t) {}
void* Surface_GrabDepth(void*) { return nullptr; }
int32_t Surface_SetDepth(void*, void*) { return 0; }

}  // namespace Graphics

// The order matters: OpenWindow sets g_GraphicsInitialised, without which the settings, the clear
// and the viewport below would return without doing anything. A true result does not mean that
// drawing is possible, as a run without a GL context also succeeds.
bool GR_D3D_Init(void* window, int32_t width, int32_t height, uint32_t flags) {
    g_DeviceOpenWidth = width;
    g_DeviceOpenHeight = height;
    g_DeviceScreenFlags = flags;
    g_DeviceOpen = true;
    if (!s_hasBackend) {
        // No GL context was made for this run (a run without a window): the
        // device stays closed and drawing does nothing.
        dbg_csol->Output("Graphics: no GL context for this run, drawing is off\n");
        return true;
    }
    // The region is the smaller of the requested and the device size on each side: 1920 asked of a
    // device 1280 wide gives 1280.
    region_width = width < g_DeviceWidth ? width : g_DeviceWidth;
    region_height = height < g_DeviceHeight ? height : g_DeviceHeight;
    Graphics::OpenWindow(window, width, height, static_cast<int32_t>(flags));
    Graphics::Init();
    const zzMatrix identity = zzMatrix::Identity();
    Graphics::SetMatrix(eMatrix_World, identity.m);
    g_States.Reset();
    GR_D3D_Settings_Init();
    Graphics::Clear(0, 1.0f, 0, eClear_Colour | eClear_Depth | eClear_Stencil);
    GR_D3D_Set_View_Port(0, 0, g_DeviceWidth, g_DeviceHeight);
    GR_D3D_Set_View_Area(0.0f, 0.0f, static_cast<float>(region_width), static_cast<float>(region_height), 0.0f);
    // Created only while the pointer is null, so a repeated call does not make a second texture.
    // GR_D3D_End clears the pointer, so the next opening makes it again.
    if (g_SolidWhiteTexturePtr == nullptr && g_DeviceResourceHooks.createSolidWhite != nullptr)
        g_DeviceResourceHooks.createSolidWhite();
    return true;
}

void GR_D3D_Settings_Init() {
    if (!g_GraphicsInitialised) return;
    g_DefaultTextureStage = 0;
    Graphics::ResetBlends();
    g_States.SetRenderState(eRS_AlphaBlendEnable, 1);
    Graphics::SetTexture(0, nullptr);
    GR_D3D_Set_Texture_Interpolation(g_InterpolatePixels);
    // Pending work goes out with the new settings before the manager is forced.
    Graphics::Flush();
    g_States.Force();
}

bool GR_D3D_Reset() {
    // Surfaces are released before the reset, and the state manager is forced last, after the
    // clear has changed states of its own.
    if (g_DeviceResourceHooks.freeAllSurfaces != nullptr) g_DeviceResourceHooks.freeAllSurfaces();
    const bool result = Graphics::GraphicsReset();
    Graphics::Clear(0, 1.0f, 0, eClear_Colour | eClear_Depth | eClear_Stencil);
    g_States.Force();
    return result;
}

void GR_D3D_PartialReset() {}
void ExitFullScreen() {}
int32_t DisplayGetMouseX() { return 0; }
int32_t DisplayGetMouseY() { return 0; }
void DisplaySetMouse(int32_t, int32_t) {}

// g_GraphicsInitialised stays set, so GR_D3D_End calls this again even if it has already run by
// itself. The release functions used here must therefore bear a second call.
void FINALIZE_Graphics_Display() {
    if (!g_GraphicsInitialised) return;
    Graphics::Flush();
    Graphics::ResetVBuffers();
    if (g_TextureHooks.freeResources != nullptr) g_TextureHooks.freeResources();
    FreeVertexBuilderResources();
    FreeShaderManagerResources();
    DeleteVertexBuilderResources();
    DeleteShaderManagerResources();
}

void GR_D3D_End() {
    if (g_DeviceResourceHooks.freeSolidWhite != nullptr) g_DeviceResourceHooks.freeSolidWhite();
    g_SolidWhiteTexture = -1;
    g_SolidWhiteTexturePtr = nullptr;
    if (g_DeviceResourceHooks.freeAllSurfaces != nullptr) g_DeviceResourceHooks.freeAllSurfaces();
    InvalidateFrozenVBs();
    FreeAllVertexData();
    Graphics::Quit();
    // The flag may only be cleared after this call, because FINALIZE_Graphics_Display returns at
    // once when it is false.
    if (g_GraphicsInitialised) {
        // Whatever FINALIZE_Graphics_Display did not release goes now.
        FINALIZE_Graphics_Display();
    }
    g_GraphicsInitialised = false;
    g_DeviceOpen = false;
    begin_end = 0;
    g_fFlip = false;
    g_ShaderDirtyM = false;
    Graphics::RefreshQuadBatch();
    Matrices_Reset();
    Lights_Reset();
    // The manager as at program start: the blend equations (never reset) back
    // to add and the stack empty.
    g_States = RenderStateManager();
    g_States.Reset();
}

// ---- frame ----

namespace Graphics {

void SceneBegin() {
    if (begin_end != 0 || !g_GraphicsInitialised) return;
    ++g_SceneBegin;
    begin_end = 1;
    if (g_GraphicsPerfHooks.beginFrame != nullptr) g_GraphicsPerfHooks.beginFrame();
    g_fFlip = false;
    if (g_TextureHooks.invalidateTextureState != nullptr) g_TextureHooks.invalidateTextureState();
}

void SceneEnd() {
    if (begin_end == 0) return;
    if (g_GraphicsPerfHooks.endFrame != nullptr) g_GraphicsPerfHooks.endFrame();
    ++GraphicsPerf::ms_frameCount;
    if (g_GraphicsInitialised) {
        // Waiting vertices are drawn before the buffers that hold them are reset.
        Flush();
        ResetVBuffers();
        // Later texture calls outside a frame then act on unit 0, whichever unit the last draw
        // used.
        g_GL.ActiveTexture(GL_TEXTURE0);
    }
    begin_end = 0;
}

int32_t Flip() {
    // Only records the request, and the next SceneBegin clears it; no buffers are swapped here.
    g_fFlip = true;
    return 1;
}

}  // namespace Graphics

namespace {
// A profiler section for as long as it lives, when profiling is on.
class ProfileSection {
public:
    explicit ProfileSection(int32_t id) {
        const GraphicsProfileHooks& h = g_GraphicsProfileHooks;
        // The answer is kept for the life of the section. If profiling is switched on or off in
        // between, there is still exactly one pop for each push.
        m_open = h.profiling != nullptr && h.push != nullptr && h.pop != nullptr && h.profiling();
        if (m_open) h.push(kProfileKindGraphics, id);
    }
    ~ProfileSection() {
        if (m_open) g_GraphicsProfileHooks.pop();
    }
    // A copy would pop the same section a second time.
    ProfileSection(const ProfileSection&) = delete;
    ProfileSection& operator=(const ProfileSection&) = delete;

private:
    bool m_open;
};
}  // namespace

bool GR_D3D_Start_Frame() {
    if (!g_GraphicsInitialised) return false;
    ProfileSection section(kProfileSceneBegin);
    Graphics::SceneBegin();
    return true;
}

bool GR_D3D_Finish_Frame(bool present) {
    if (!g_GraphicsInitialised) return false;
    ProfileSection section(kProfileSceneEnd);
    Graphics::SceneEnd();
    // Taken after the last draws were flushed and before the flip is requested. With present false
    // the frame ends in the same way but no flip is asked for.
    g_preFlipTime = Timing_Time();
    if (present) Graphics::Flip();
    return true;
}

// ---- region, viewport and scissor ----

void GR_D3D_Set_Region(int32_t w, int32_t h) {
    if (w > g_DeviceWidth) w = g_DeviceWidth;
    if (h > g_DeviceHeight) h = g_DeviceHeight;
    // An unchanged size returns here, which spares the flush and leaves a viewport or view area
    // set by other means alone.
    if (w == region_width && h == region_height) return;
    region_width = w;
    region_height = h;
    if (g_GraphicsInitialised) {
        Graphics::Flush();
        GR_D3D_Set_View_Port(0, 0, w, h);
    }
    // The view area is set even while the device is closed; only the viewport needs GL.
    GR_D3D_Set_View_Area(0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h), 0.0f);
}

void GR_D3D_Get_Region(int32_t& w, int32_t& h) {
    w = region_width;
    h = region_height;
}

void GR_D3D_Set_View_Port(int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!g_GraphicsInitialised) return;
    // Draws already batched belong to the old viewport, so they go out before it changes.
    Graphics::Flush();
    g_ViewPortX = x, g_ViewPortY = y, g_ViewPortW = w, g_ViewPortH = h;
    Graphics::SetViewPort(x, y, w, h);
}

namespace Graphics {

namespace {
// GL's origin is bottom-left: the screen's rows are turned over.
int32_t ToGLY(int32_t y, int32_t h) { return g_RenderTargetActive >= 0 ? g_DeviceHeight - y - h : y; }
}  // namespace

void SetViewPort(int32_t x, int32_t y, int32_t w, int32_t h) {
    old_view_port_x = x, old_view_port_y = y, old_view_port_w = w, old_view_port_h = h;
    if (!g_GraphicsInitialised) return;
    // On a screen 720 high, y 10 with height 100 becomes 720 - 10 - 100 = 610, the distance from
    // the bottom edge to the lower side of the rectangle.
    const int32_t glY = ToGLY(y, h);
    g_GL.Enable(GL_SCISSOR_TEST);
    g_GL.Viewport(x, glY, w, h);
    // The scissor follows the viewport because a GL clear ignores the viewport and is limited by
    // the scissor alone.
    g_GL.Scissor(x, glY, w, h);
    g_scissorRect[0] = x, g_scissorRect[1] = y, g_scissorRect[2] = w, g_scissorRect[3] = h;
}

// Nothing is flushed here, so a caller with draws still waiting must flush first or they are cut
// by the new rectangle. The viewport and its record stay as they are.
void ScissorRect(int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!g_GraphicsInitialised) return;
    g_GL.Enable(GL_SCISSOR_TEST);
    g_GL.Scissor(x, ToGLY(y, h), w, h);
    g_scissorRect[0] = x, g_scissorRect[1] = y, g_scissorRect[2] = w, g_scissorRect[3] = h;
}

// ---- clearing ----

namespace {

// The last viewport covers the whole target: it starts at the origin and its
// size is the target's, either way round (both sides must match together).
bool ViewportCoversTarget() {
    if (old_view_port_x != 0 || old_view_port_y != 0) return false;
    const int32_t w = old_view_port_w, h = old_view_port_h;
    const int32_t W = g_CurrFBOWidth, H = g_CurrFBOHeight;
    return (w == W && h == H) || (w == H && h == W);
}

// Clears by drawing a rectangle over the whole viewport, with states chosen so that it writes only
// the buffers named in flags. The matrices, the user shader and the render states are saved first
// and put back at the end, so the caller's next draw is not affected. The depth must already be
// mapped to 0-1, as Clear does.
void ManualClear(uint32_t colour, float depth, int32_t stencil, uint32_t flags) {
    float saved[3][16];
    GetMatrix(eMatrix_World, saved[0]);
    GetMatrix(eMatrix_View, saved[1]);
    GetMatrix(eMatrix_Projection, saved[2]);
    const int32_t savedShader = g_NextActiveUserShaderM;
    g_States.SaveStates();
    Shader_SetM(-1);
    g_States.SetRenderState(eRS_AlphaBlendEnable, 0);
    g_States.SetRenderState(eRS_AlphaTestEnable, 0);
    g_States.SetRenderState(eRS_Lighting, 0);
    g_States.SetRenderState(eRS_CullMode, 0);
    // 15 opens all four colour channels and 0 closes them, so a clear of depth or stencil alone
    // draws without changing the picture.
    g_States.SetRenderState(eRS_ColorWriteEnable, (flags & eClear_Colour) != 0 ? 15 : 0);
    if ((flags & eClear_Depth) != 0) {
        // GL writes depth only while the depth test is enabled, so a depth clear needs this state
        // as well as the write state.
        g_States.SetRenderState(eRS_ZEnable, 1);
        g_States.SetRenderState(eRS_ZWriteEnable, 1);
        g_States.SetRenderState(eRS_ZFunc, 8);
    } else {
        g_States.SetRenderState(eRS_ZEnable, 0);
        g_States.SetRenderState(eRS_ZWriteEnable, 0);
    }
    if ((flags & eClear_Stencil) != 0) {
        g_States.SetRenderState(eRS_StencilEnable, 1);
        g_States.SetRenderState(eRS_StencilFunc, 8);
        g_States.SetRenderState(eRS_StencilMask, 0xFFFFFFFFu);
        g_States.SetRenderState(eRS_StencilWriteMask, 0xFFFFFFFFu);
        g_States.SetRenderState(eRS_StencilPass, 3);
        g_States.SetRenderState(eRS_StencilRef, static_cast<uint32_t>(stencil));
    } else {
        g_States.SetRenderState(eRS_StencilEnable, 0);
    }
    const zzMatrix identity = zzMatrix::Identity();
    // With identity matrices the corner positions are already clip coordinates, so -1 to 1 spans
    // the viewport exactly.
    SetMatrices(identity.m, identity.m, identity.m);
    struct Vertex {
        float x, y, z;
        uint32_t colour;
    };
    // The size of 16 bytes must match Vertex: three floats make 12 and the colour adds 4.
    Vertex* v = static_cast<Vertex*>(AllocVerts(ePrimType_TriangleStrip, nullptr, 16, 4));
    // The strip needs this zigzag order, lower pair and then upper pair, for its two triangles to
    // fill the rectangle.
    const float corners[4][2] = {{-1.0f, -1.0f}, {1.0f, -1.0f}, {-1.0f, 1.0f}, {1.0f, 1.0f}};
    for (int32_t i = 0; i < 4; ++i) v[i] = {corners[i][0], corners[i][1], depth, colour};
    // The rectangle has to be drawn while the clearing states and identity matrices are in force;
    // after the lines below it would be drawn with the caller's.
    Flush();
    g_States.RestoreStates(false);
    SetMatrices(saved[0], saved[1], saved[2]);
    Shader_SetM(savedShader);
}

}  // namespace

void Clear(uint32_t colour, float depth, int32_t stencil, uint32_t flags) {
    if (!g_GraphicsInitialised) return;
    Flush();
    // Maps a depth from -1 to 1 onto 0 to 1: -1 gives 0, 0 gives 0.5 and 1 stays 1.
    const float mappedDepth = depth * 0.5f + 0.5f;
    if (g_bManualClear) {
        ManualClear(colour, mappedDepth, stencil, flags);
    } else {
        // A GL clear obeys the write masks. The masks of the requested buffers are opened below,
        // the others are closed, and the caller's states return afterwards.
        g_States.SaveStates();
        GLbitfield mask = 0;
        if ((flags & eClear_Colour) != 0) {
            g_LastColour = colour;
            // Red is in the low byte and alpha in the top one, so 0xFF0000FF clears to opaque red.
            g_GL.ClearColor(static_cast<float>(colour & 0xFF) / 255.0f, static_cast<float>((colour >> 8) & 0xFF) / 255.0f,
                            static_cast<float>((colour >> 16) & 0xFF) / 255.0f,
                            static_cast<float>((colour >> 24) & 0xFF) / 255.0f);
            g_States.SetRenderState(eRS_ColorWriteEnable, 15);
            g_States.SetRenderState(eRS_AlphaBlendEnable, 0);
            mask |= GL_COLOR_BUFFER_BIT;
        } else {
            g_States.SetRenderState(eRS_ColorWriteEnable, 0);
        }
        if ((flags & eClear_Depth) != 0) {
            g_GL.ClearDepthf(mappedDepth);
            g_States.SetRenderState(eRS_ZWriteEnable, 1);
            mask |= GL_DEPTH_BUFFER_BIT;
        } else {
            g_States.SetRenderState(eRS_ZWriteEnable, 0);
        }
        if ((flags & eClear_Stencil) != 0) {
            g_GL.ClearStencil(stencil);
            g_States.SetRenderState(eRS_StencilWriteMask, 0xFFFFFFFFu);
            g_States.SetRenderState(eRS_StencilEnable, 1);
            mask |= GL_STENCIL_BUFFER_BIT;
        } else {
            g_States.SetRenderState(eRS_StencilEnable, 0);
        }
        // The state changes above must reach GL before the clear, or it would run with the old
        // write masks.
        g_States.Flush();
        const bool whole = ViewportCoversTarget();
        // The scissor is lifted only when the viewport covers the whole target. For a smaller
        // viewport it stays on, so the clear does not spill over the rest of the target. It is
        // switched on again straight after, as the rest of the device code expects.
        if (whole) g_GL.Disable(GL_SCISSOR_TEST);
        g_GL.Clear(mask);
        if (whole) g_GL.Enable(GL_SCISSOR_TEST);
        g_States.RestoreStates(false);
    }
    ++g_col;
}

// ---- read-back ----

uint8_t* GrabScreenRect(int32_t, int32_t, int32_t x, int32_t y, int32_t* w, int32_t* h, int32_t* format) {
    // The size is only read through w and h and is never changed; a null pointer or an empty size
    // gives null.
    if (!g_GraphicsInitialised || w == nullptr || h == nullptr || *w <= 0 || *h <= 0) return nullptr;
    Flush();
    // The current target's own format: a float target reads back as floats.
    const int32_t fmt = g_CurrentFrameBufferFormat;
    // Turned over with the height of the current target, not of the device: on a target 480 high,
    // y 20 with height 100 reads from 360.
    const int32_t glY = g_RenderTargetActive >= 0 ? g_CurrFBOHeight - y - *h : y;
    uint8_t* scratch = ReadPixelsInFormat(x, glY, *w, *h, fmt);
    if (scratch == nullptr) return nullptr;
    const size_t rowBytes = static_cast<size_t>(*w) * static_cast<size_t>(TextureFormatBytesPerPixel(fmt));
    // The result is a new block that passes to the caller; the scratch block is freed here.
    auto* result = static_cast<uint8_t*>(VQ_ALLOC(rowBytes * static_cast<size_t>(*h), true));
    // GL delivers the bottom row first. Row 0 of the result is the last row of the scratch block,
    // so the picture comes out top row first.
    for (int32_t row = 0; row < *h; ++row)
        std::memcpy(result + rowBytes * static_cast<size_t>(row), scratch + rowBytes * static_cast<size_t>(*h - 1 - row),
                    rowBytes);
    MemoryManager::Free(scratch);
    if (format != nullptr) *format = fmt;
    return result;
}

bool IsTextureFormatSupported(int32_t format) {
    // The two formats that return true need no capability. The others follow the flags filled by
    // GetOpenGLInfo, so before the device is opened they count as unsupported.
    switch (format) {
        case eTextureFormat_A8R8G8B8:
        case eTextureFormat_A4R4G4B4: return true;
        case eTextureFormat_R8:
        case eTextureFormat_R8G8: return g_SupportSubFourChannelIntSurfs;
        case eTextureFormat_R16F: return g_SupportSubFourChannelHalfFloatSurfs;
        case eTextureFormat_R32F: return g_SupportSubFourChannelFloatSurfs;
        case eTextureFormat_R16G16B16A16F: return g_SupportHalfFloatSurfs;
        case eTextureFormat_R32G32B32A32F: return g_SupportFloatSurfs;
        default: return false;
    }
}

// Only stores the wish; no GL or window call is made here.
void SetVSync(bool on) { g_Sync = on ? 1 : 0; }
bool ShadersSupported() { return true; }

WhiteColourCache g_WhiteColours;
TintColourCache g_TintColours;

// Returns the four corner colours of a quad for one colour and alpha. The array belongs to a
// shared cache, so its contents last only until a later call refills it. White has a cache of its
// own, which means that tinted draws in between do not disturb it.
const uint32_t* GetColourArrayAny(uint32_t colour, float alpha) {
    WhiteColourCache& w = g_WhiteColours;
    TintColourCache& tint = g_TintColours;
    const bool white = (colour & 0xFFFFFFu) == 0xFFFFFFu;
    // Alpha is compared by its bits, so the tint array is reused only for exactly the same value,
    // colour and marking.
    if (!white && tint.colour == (colour & 0xFFFFFFu) && tint.alphaBits == std::bit_cast<uint32_t>(alpha) &&
        tint.marked == g_MarkVerts)
        return tint.colours;
    // The fraction is cut off, so an alpha of 0.5 gives 127; the lines below hold the result
    // within 0 to 255.
    int32_t a = static_cast<int32_t>(alpha * 255.0f);
    if (alpha * 255.0f >= 256.0f) a = 255;
    if (a < 0) a = 0;
    if (a > 255) a = 255;
    const uint32_t base = (colour & 0xFFFFFFu) | (static_cast<uint32_t>(a) << 24);
    auto fill = [&](uint32_t* out, bool mark) {
        for (uint32_t corner = 0; corner < 4; ++corner) {
            uint32_t c = base;
            if (mark) {
                // The corner number is written into two colour bits, which must be cleared first.
                // With base 0xFF336699 the corners become 0xFF326698, 0xFF326699, 0xFF336698 and
                // 0xFF336699, so each channel changes by one step at most.
                c &= ~0x010001u;
                if ((corner & 1) != 0) c |= 0x000001u;  // red's lowest bit
                if ((corner & 2) != 0) c |= 0x010000u;  // blue's lowest bit
            }
            out[corner] = c;
        }
    };
    if (white) {
        // White is refilled only when alpha has moved by more than 0.0001. Both arrays are filled
        // together, so a change of g_MarkVerts only selects the other one.
        if (!w.cached || alpha - w.alpha > 0.0001f || w.alpha - alpha > 0.0001f) {
            fill(w.unmarked, false);
            fill(w.marked, true);
            w.alpha = alpha;
            w.cached = true;
            // Raised only when the white arrays are rewritten; a refill of the tint cache leaves
            // it alone.
            g_QuickDrawStale = true;
        }
        return g_MarkVerts ? w.marked : w.unmarked;
    }
    // There is one tint array for both kinds, so the marking is stored as part of its key and a
    // change of g_MarkVerts causes a refill.
    fill(tint.colours, g_MarkVerts);
    tint.marked = g_MarkVerts;
    tint.colour = colour & 0xFFFFFFu;
    tint.alphaBits = std::bit_cast<uint32_t>(alpha);
    return tint.colours;
}

}  // namespace Graphics

int32_t TextureFormatBytesPerPixel(int32_t format) {
    // GrabScreenRect builds its row size from this: 10 pixels of format 14 take 80 bytes. An
    // unlisted format counts as one byte per pixel.
    switch (format) {
        case 6: return 4;
        case 7: return 1;
        case 8: return 4;
        case 9: return 2;
        case 10: return 4;
        case 11: return 2;
        case 12: return 1;
        case 13: return 2;
        case 14: return 8;
        case 15: return 16;
        default: return 1;
    }
}

// ---- settings ----

void GR_D3D_Set_Blend_Ext(int32_t src, int32_t dest) {
    // Colour and alpha get the same pair of factors, so separate alpha factors set earlier are
    // overwritten.
    g_States.SetRenderState(eRS_SrcBlend, static_cast<uint32_t>(src));
    g_States.SetRenderState(eRS_SrcBlendAlpha, static_cast<uint32_t>(src));
    g_States.SetRenderState(eRS_DestBlend, static_cast<uint32_t>(dest));
    g_States.SetRenderState(eRS_DestBlendAlpha, static_cast<uint32_t>(dest));
}

void GR_D3D_Set_Blend(int32_t mode) {
    switch (mode) {
        case 1: GR_D3D_Set_Blend_Ext(5, 2); break;
        case 2: GR_D3D_Set_Blend_Ext(5, 4); break;
        case 3: GR_D3D_Set_Blend_Ext(1, 4); break;
        // Mode 0 and every unlisted mode share this pair.
        default: GR_D3D_Set_Blend_Ext(5, 6); break;
    }
}

void GR_D3D_Set_Texture_Interpolation(bool linear) {
    // All stages are set together, for enlarging and shrinking alike.
    for (int32_t stage = 0; stage < kTextureStages; ++stage) {
        g_States.SetSamplerState(stage, eSS_MagFilter, linear ? 1 : 0);
        g_States.SetSamplerState(stage, eSS_MinFilter, linear ? 1 : 0);
    }
}

// Stage 0 answers for all stages, which holds as long as no single stage has been set on its own
// since.
bool GR_D3D_Get_Texture_Interpolation() { return g_States.GetSamplerState(0, eSS_MagFilter) == 1; }

// Gives the size of the device, which can be larger than the region and differ from the current
// target.
int32_t Graphics_DisplayWidth() { return g_DeviceWidth; }
int32_t Graphics_DisplayHeight() { return g_DeviceHeight; }
