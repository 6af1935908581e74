// The debug overlay's frame: the switch words, the per-frame timing markers,
// the list of overlay windows with their common interface, the main menu bar,
// the input-capture queries, and the path by which the toolkit's draw lists
// reach the screen through the engine renderer.
//
// Everything here is static and lives for the whole run; the renderer calls
// BeginFrame and EndFrame through g_GraphicsPerfHooks (installed by this file's
// implementation).
#pragma once

#include "debug/debug_server.h"
#include "graphics/graphics_perf.h"

#include <cstdint>

struct ImDrawData;

// Bits of GraphicsPerf::ms_DisplayFlags and ms_MinimisedFlags.
constexpr uint32_t kOverlayOn = 0x40000000u;
constexpr uint32_t kOverlayFPS = 0x2u;
constexpr uint32_t kOverlayLog = 0x4u;
constexpr uint32_t kOverlayAudio = 0x10u;
constexpr uint32_t kOverlayTextureGroups = 0x80u;
constexpr uint32_t kOverlayDebugView = 0x100u;
constexpr uint32_t kOverlayMemory = 0x200u;
constexpr uint32_t kOverlayTexture = 0x400u;
constexpr uint32_t kOverlayFlexPanel = 0x1000u;

namespace GraphicsPerf {

// Settings read by the windows and the toolkit binding.
extern float ms_frameScale;      // pixel scale of the overlay (0.5 .. 4)
extern float ms_debugAlpha;      // background alpha of the windows and plots
extern bool ms_debugGamepadEnable;
extern int32_t ms_debugGamepadIndex;  // -1: any pad

// Frame timing.
constexpr int32_t kMaxTimingBlocks = 1024;
constexpr int32_t kTimingStackDepth = 20;
struct TimingBlock {
    int64_t start;
    int64_t end;
    uint32_t colour;  // red in the low byte, alpha in the high byte
    const char* name; // owned by the caller
};
extern int64_t ms_Time;
extern float ms_Resolution;
extern TimingBlock TimingData[kMaxTimingBlocks];
extern int32_t g_PerfCurrentBlock;
extern TimingBlock* TimingStack[kTimingStackDepth];
extern int32_t SP;
extern int32_t g_BeginPerf;

void Init();
void BeginFrame();
void Push(uint32_t colour, const char* name);
void Pop();
void EndFrame();
bool IsMouseOverDebugOverlay();
bool IsKeyboardDebugOverlay();
void BeginDebugDraw();
void EndDebugDraw();

}  // namespace GraphicsPerf

extern int32_t g_Imgui_NewFrameCount;
// The instantaneous frame rate (core/game_globals.h) is set by EndFrame.
// The texture the debug-draw bracket binds: the debug font's image, made by
// Init from the built-in image table (null while there is none).
extern void* g_pDebugFontTexture;

// Base of the overlay windows. Windows are never destroyed.
class DebugWindow {
public:
    DebugWindow(const char* name, uint32_t flag);
    DebugWindow(const DebugWindow&) = delete;
    DebugWindow& operator=(const DebugWindow&) = delete;

    virtual void UpdateOpen();
    virtual void PrepareWindow();
    virtual void Render() = 0;
    virtual void AfterRender() {}
    virtual void RecordCollapsed();
    virtual void StoreOpen();

    DebugWindow* next = nullptr;
    char* name = nullptr;
    bool open = false;
    uint32_t flag = 0;

protected:
    ~DebugWindow();
};

class FPSWindow;
class VQLogWindow;
class VQAudioWindow;
class MemoryWindow;
class TextureGroupWindow;
class VQTextureView;
class FlexPanelWindow;
class DebugViewWindow;

extern DebugWindow* g_pDebugWindows;
extern FPSWindow* g_pFPS;
extern VQLogWindow* g_pLog;
extern VQAudioWindow* g_pAudio;
extern MemoryWindow* g_pGCView;
extern TextureGroupWindow* g_pTextureGroupView;
extern VQTextureView* g_pTextureView;
extern FlexPanelWindow* g_pFlexPanelView;
extern DebugViewWindow* g_pDebugView;

// Makes the eight windows and links them in menu order (first overlay frame;
// also called by the debug-view code that needs the DebugView window earlier).
void Overlay_CreateWindows();

// Draws the toolkit's draw data through the engine renderer.
void ImGui_ImplVQGFX_RenderDrawData(ImDrawData* drawData);

// The runtime's own version, shown in the menu bar.
constexpr int kVelqorVersion[4] = {1, 0, 0, 0};
