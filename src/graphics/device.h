// The graphics device: opening and closing it over an installed GL backend,
// what the GL implementation can do, the frame (scene begin and end, the request
// to present), clears, the viewport and scissor, and pixel read-back.
//
// The GL context belongs to whoever made it (the platform's window, or
// egl/ for headless runs and tests); it installs its GL table with
// Graphics_InstallBackend before the device is opened. Without one the device
// stays closed and every device function does nothing.
#pragma once

// g_Sync and g_preFlipTime, which the frame pacing reads, are in the frame-loop state.
#include "core/frame_loop_state.h"

#include "graphics/gl_api.h"
#include "graphics/graphics_state.h"
#include "platform/platform_variables.h"

#include <bit>
#include <cstdint>
#include <limits>
#include <string>

// ---- backend ----
// Installs the GL table the device draws through (copied); null uninstalls.
void Graphics_InstallBackend(const GLApi* api, int32_t deviceWidth, int32_t deviceHeight);
bool Graphics_HasBackend();

// ---- device globals ----
extern bool g_GraphicsInitialised;
// The display size g_DeviceWidth x g_DeviceHeight is the platform's.
extern int32_t region_width, region_height;
extern int32_t g_ViewPortX, g_ViewPortY, g_ViewPortW, g_ViewPortH;
extern int32_t old_view_port_x, old_view_port_y, old_view_port_w, old_view_port_h;
extern int32_t g_scissorRect[4];
extern int32_t g_RenderTargetActive;
extern int32_t g_CurrFBOWidth, g_CurrFBOHeight;
// The texture format of the current target's colour (kept by the render-target
// stack of the texture library; 6 for the screen).
extern int32_t g_CurrentFrameBufferFormat;
extern bool g_InterpolatePixels;
extern bool g_KeepAspectRatio;
extern int32_t begin_end;
extern int32_t g_SceneBegin;
extern bool g_fFlip;
extern uint32_t g_LastColour;
extern int32_t g_col;
extern bool g_Legacy_Primitive_Drawing_Behaviour;

// The size and screen flags the device was last asked to open with.
extern int32_t g_DeviceOpenWidth;
extern int32_t g_DeviceOpenHeight;
extern uint32_t g_DeviceScreenFlags;
extern bool g_DeviceOpen;

// ---- capabilities ----
extern int32_t MAX_TEXTURE_SIZE;
extern int32_t g_GLVersionMajor, g_GLVersionMinor;
extern std::string g_GLSLVersionString;
extern const bool g_IsGLES;
extern bool g_SupportVBOs, g_SupportNPOT, g_Support24bitDepth, g_SupportPackedDepthStencil, g_SupportDepthTexture;
extern bool g_SupportSeparate8bitStencil, g_SupportMinMaxBlending;
// Texture LOD bias and minimum/maximum LOD: one flag each, set here for the
// texture code to read.
extern bool g_SupportLODBias, g_SupportMinMaxLOD;
extern float g_MaxLODBias;
extern bool g_SupportAniso;
extern int32_t g_MaxAniso;
extern bool g_SupportSubFourChannelIntSurfs, g_IntSurfsUseSizedFormats;
extern bool g_SupportHalfFloatSurfs, g_SupportSubFourChannelHalfFloatSurfs, g_HalfFloatSurfsUseSizedFormats;
extern bool g_SupportFloatSurfs, g_SupportSubFourChannelFloatSurfs, g_FloatSurfsUseSizedFormats;
extern bool g_AppendDerivativesExtToShader;

// Reads the GL strings and stores the capabilities (run when the device opens).
void GetOpenGLInfo();

// ---- the debug overlay's part in the frame ----
// The overlay (a higher library) installs these; until it does the device
// keeps its own counters only.
struct GraphicsPerfHooks {
    void (*init)() = nullptr;
    void (*beginFrame)() = nullptr;  // also zeroes the frame's draw-call count
    void (*endFrame)() = nullptr;    // draws the overlay through the batch
};
extern GraphicsPerfHooks g_GraphicsPerfHooks;

// The profiler's sections around the frame's scene begin (kind 6, id 25) and
// scene end (kind 6, id 26), taken while profiling is on. The profiler installs
// these; without them the frame is not profiled.
struct GraphicsProfileHooks {
    bool (*profiling)() = nullptr;
    void (*push)(int32_t kind, int32_t id) = nullptr;
    void (*pop)() = nullptr;
};
extern GraphicsProfileHooks g_GraphicsProfileHooks;
constexpr int32_t kProfileKindGraphics = 6;
constexpr int32_t kProfileSceneBegin = 25;
constexpr int32_t kProfileSceneEnd = 26;

// Adds the GL strings and the largest texture size to a ds_map (a CDS_Map) for
// the OS information built-in; nothing for null.
class CDS_Map;
void AddGraphicsInfo(CDS_Map* map);

// ---- resources the texture library makes for the device ----
// The 1 x 1 opaque white texture of untextured drawing (a texture id and its
// record; -1 and null when absent), and the freeing of every surface on a reset
// and at the end. The texture library installs the hooks.
extern int32_t g_SolidWhiteTexture;
extern void* g_SolidWhiteTexturePtr;
struct DeviceResourceHooks {
    void (*createSolidWhite)() = nullptr;
    void (*freeSolidWhite)() = nullptr;
    void (*freeAllSurfaces)() = nullptr;
};
extern DeviceResourceHooks g_DeviceResourceHooks;

// ---- opening and closing ----
bool GR_D3D_Init(void* window, int32_t width, int32_t height, uint32_t flags);
void GR_D3D_Settings_Init();
bool GR_D3D_Reset();
// Nothing to do on this platform.
void GR_D3D_PartialReset();
void ExitFullScreen();
int32_t DisplayGetMouseX();
int32_t DisplayGetMouseY();
void DisplaySetMouse(int32_t x, int32_t y);
void GR_D3D_End();
void FINALIZE_Graphics_Display();

// ---- frame ----
bool GR_D3D_Start_Frame();
bool GR_D3D_Finish_Frame(bool present);

// ---- region, viewport, blending, filtering ----
void GR_D3D_Set_Region(int32_t w, int32_t h);
void GR_D3D_Get_Region(int32_t& w, int32_t& h);
void GR_D3D_Set_View_Port(int32_t x, int32_t y, int32_t w, int32_t h);
void GR_D3D_Set_Blend(int32_t mode);
void GR_D3D_Set_Blend_Ext(int32_t src, int32_t dest);
void GR_D3D_Set_Texture_Interpolation(bool linear);
bool GR_D3D_Get_Texture_Interpolation();
int32_t Graphics_DisplayWidth();
int32_t Graphics_DisplayHeight();

// Texture formats (the ones the read-back functions know).
enum eTextureFormat : int32_t {
    eTextureFormat_DXT5 = 5,
    eTextureFormat_A8R8G8B8 = 6,
    eTextureFormat_Depth16 = 7,
    eTextureFormat_Depth24Stencil8 = 8,
    eTextureFormat_R16F = 9,
    eTextureFormat_R32F = 10,
    eTextureFormat_A4R4G4B4 = 11,
    eTextureFormat_R8 = 12,
    eTextureFormat_R8G8 = 13,
    eTextureFormat_R16G16B16A16F = 14,
    eTextureFormat_R32G32B32A32F = 15,
};
int32_t TextureFormatBytesPerPixel(int32_t format);

enum eClearFlags : uint32_t { eClear_Colour = 1, eClear_Depth = 2, eClear_Stencil = 4 };

namespace Graphics {
int32_t OpenWindow(void* window, int32_t w, int32_t h, int32_t flags);
void Init();
bool GraphicsReset();
void EndInit();
void Quit();
void UpdateWindowSize();
void SetMultiSample(int32_t level);
// Depth read-back and write are not available on GL ES: null and 0.
void* Surface_GrabDepth(void* surfaceTexture);
int32_t Surface_SetDepth(void* surfaceTexture, void* depth);
void SceneBegin();
void SceneEnd();
int32_t Flip();
void SetViewPort(int32_t x, int32_t y, int32_t w, int32_t h);
void ScissorRect(int32_t x, int32_t y, int32_t w, int32_t h);
void Clear(uint32_t colour, float depth, int32_t stencil, uint32_t flags);
// Reads a rectangle of the current target in its format (top row first); the
// caller frees the block with MemoryManager::Free. Null when the device is
// closed or the rectangle is empty.
uint8_t* GrabScreenRect(int32_t, int32_t, int32_t x, int32_t y, int32_t* w, int32_t* h, int32_t* format);
bool IsTextureFormatSupported(int32_t format);
void SetVSync(bool on);
bool ShadersSupported();
// Four vertex colours for the corners of a quad, with and without the corner
// marks; the white ones of the last alpha are kept. Until they are first made
// their alpha is a NaN, which equals no alpha and has the bits of no draw alpha
// (always a whole number of 255ths), so a match of alpha alone finds them made.
struct WhiteColourCache {
    bool cached = false;
    float alpha = std::numeric_limits<float>::quiet_NaN();
    uint32_t unmarked[4] = {};
    uint32_t marked[4] = {};
};
extern WhiteColourCache g_WhiteColours;
// The last colour other than white, kept with what it was made from: a tinted
// crowd of draws in one colour and alpha fills it once. colour is the colour's
// low 24 bits, or all ones while nothing is kept (no colour matches that).
struct TintColourCache {
    uint32_t colour = 0xFFFFFFFFu;
    uint32_t alphaBits = 0;
    bool marked = false;
    alignas(16) uint32_t colours[4] = {};
};
extern TintColourCache g_TintColours;
const uint32_t* GetColourArrayAny(uint32_t colour, float alpha);
}  // namespace Graphics

// Corner marking of quad colours (the shader corner-id option).
extern bool g_MarkVerts;
inline void GR_Set_MarkVerts(bool on) {
    if (on == g_MarkVerts) return;
    g_MarkVerts = on;
    g_QuickDrawStale = true;
}

namespace Graphics {
// The corner colours when one of the two caches holds them; null otherwise
// (GetColourArrayAny then makes them). No call is made here.
[[gnu::always_inline]] inline const uint32_t* FindColourArray(uint32_t colour, float alpha) {
    const uint32_t rgb = colour & 0xFFFFFFu;
    if (rgb == 0xFFFFFFu) {
        if (alpha == g_WhiteColours.alpha) return g_MarkVerts ? g_WhiteColours.marked : g_WhiteColours.unmarked;
        return nullptr;
    }
    const TintColourCache& t = g_TintColours;
    if (rgb == t.colour && std::bit_cast<uint32_t>(alpha) == t.alphaBits && g_MarkVerts == t.marked)
        return t.colours;
    return nullptr;
}

inline const uint32_t* GetColourArray(uint32_t colour, float alpha) {
    if (const uint32_t* found = FindColourArray(colour, alpha)) return found;
    return GetColourArrayAny(colour, alpha);
}
}  // namespace Graphics
