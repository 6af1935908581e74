/*
 * Times each frame in named blocks and draws the debug overlay over the game. BeginFrame resets
 * the timing data, sets up the toolkit and its windows when needed, opens a toolkit frame and
 * pushes the "Total" block; Push and Pop nest further blocks inside it. EndFrame closes the timing
 * and derives the frame rate. While the overlay is on, it also updates and renders the open
 * windows, sends the draw lists through the engine renderer and stores the windows' open states.
 * The display and minimised flag words carry window state from one frame to the next.
 */
#include "debug/overlay_frame.h"

#include "core/arguments.h"
#include "core/game_data.h"
#include "core/game_header.h"
#include "core/game_options.h"
#include "core/ref_string.h"
#include "core/support.h"
#include "debug/imgui_binding.h"
#include "debug/overlay_views.h"
#include "debug/overlay_windows.h"
#include "graphics/device.h"
#include "core/game_globals.h"
#include "graphics/matrices.h"
#include "graphics/render_state.h"
#include "graphics/texture_hooks.h"
#include "graphics/vertex_batch.h"
#include "platform/platform_variables.h"
#include "room/room_draw.h"
#include "sprite/particles.h"
#include "texture/gl_texture.h"

#include <imgui.h>

#include <cstring>

namespace GraphicsPerf {

float ms_frameScale = 1.0f;
float ms_debugAlpha = 0.8f;
bool ms_debugGamepadEnable = false;
int32_t ms_debugGamepadIndex = -1;

int64_t ms_Time = 0;
float ms_Resolution = 66666.664f;
TimingBlock TimingData[kMaxTimingBlocks] = {};
int32_t g_PerfCurrentBlock = 0;
TimingBlock* TimingStack[kTimingStackDepth] = {};
// Next free slot of TimingStack: the innermost open block is at SP - 1, and 0 means that no block
// is open.
int32_t SP = 0;
// 1 from BeginFrame until EndFrame finishes. Push and EndFrame start a frame themselves when they
// find 0 here.
int32_t g_BeginPerf = 0;

}  // namespace GraphicsPerf

// 1 while a toolkit frame is open, 0 once EndFrame has rendered it. BeginFrame tests it so that
// NewFrame is not called twice without a Render in between.
int32_t g_Imgui_NewFrameCount = 0;
void* g_pDebugFontTexture = nullptr;

DebugWindow* g_pDebugWindows = nullptr;
FPSWindow* g_pFPS = nullptr;
VQLogWindow* g_pLog = nullptr;
VQAudioWindow* g_pAudio = nullptr;
MemoryWindow* g_pGCView = nullptr;
TextureGroupWindow* g_pTextureGroupView = nullptr;
VQTextureView* g_pTextureView = nullptr;
FlexPanelWindow* g_pFlexPanelView = nullptr;
DebugViewWindow* g_pDebugView = nullptr;

namespace {

// The built-in image of the debug font.
constexpr int32_t kDebugFontImage = 15;

// Render state saved around the overlay's drawing.
bool g_OldZEnable = false;
uint32_t g_OldCullMode = 0;
bool g_OldLightingEnable = false;
bool g_OldFogState = false;
float g_old_view[16];
float g_old_projection[16];

// The values go into a single set of globals, so one save and restore pair must finish before the
// next begins; a nested save would overwrite the outer values.
void SaveRenderStates() {
    g_States.SaveStates();
    g_OldZEnable = g_States.GetRenderState(eRS_ZEnable) != 0;
    g_OldCullMode = g_States.GetRenderState(eRS_CullMode);
    g_OldLightingEnable = g_States.GetRenderState(eRS_Lighting) != 0;
    g_OldFogState = g_States.GetRenderState(eRS_FogEnable) != 0;
}

// Device pixels, y down, for the toolkit and the debug draw.
void SetupRenderState() {
    Graphics::GetMatrix(eMatrix_Projection, g_old_projection);
    Graphics::GetMatrix(eMatrix_View, g_old_view);
    const zzMatrix identity = zzMatrix::Identity();
    Graphics::SetMatrix(eMatrix_World, identity.m);
    const int32_t w = g_DeviceWidth;
    const int32_t h = g_DeviceHeight;
    // The view moves the origin from the middle of the screen to its top left corner: at 1920 by
    // 1080 the offsets are -960 - 1/1920 and -540 + 1/1080. The z offset of 16000 puts z = 0 about
    // midway between the near plane at 1 and the far plane at 32000. The zero tests avoid dividing
    // by an empty device size.
    zzMatrix view = zzMatrix::Identity();
    view.m[12] = static_cast<float>(-(w / 2)) - (w != 0 ? 1.0f / static_cast<float>(w) : 0.0f);
    view.m[13] = static_cast<float>(-(h / 2)) + (h != 0 ? 1.0f / static_cast<float>(h) : 0.0f);
    view.m[14] = 16000.0f;
    Graphics::SetMatrix(eMatrix_View, view.m);
    zzMatrix proj;
    // The negative height flips the y axis, so larger y values lie further down the screen, as in
    // the toolkit's coordinates.
    zzMatrix::OrthoLH(&proj, static_cast<float>(w), -static_cast<float>(h), 1.0f, 32000.0f);
    Graphics::SetMatrix(eMatrix_Projection, proj.m);
    g_States.SetRenderState(eRS_CullMode, 0);
    // Depth, lighting and fog are switched off so that the scene's settings cannot hide or tint
    // the overlay; blending is needed for translucent window backgrounds.
    g_States.SetRenderState(eRS_ZEnable, 0);
    g_States.SetRenderState(eRS_Lighting, 0);
    g_States.SetRenderState(eRS_FogEnable, 0);
    g_States.SetRenderState(eRS_AlphaBlendEnable, 1);
}

void RestoreRenderStates() {
    g_States.SetRenderState(eRS_CullMode, g_OldCullMode);
    g_States.SetRenderState(eRS_ZEnable, g_OldZEnable ? 1 : 0);
    g_States.SetRenderState(eRS_Lighting, g_OldLightingEnable ? 1 : 0);
    g_States.SetRenderState(eRS_FogEnable, g_OldFogState ? 1 : 0);
    g_States.SetRenderState(eRS_AlphaBlendEnable, 1);
    Graphics::SetMatrix(eMatrix_View, g_old_view);
    Graphics::SetMatrix(eMatrix_Projection, g_old_projection);
    g_States.RestoreStates(false);
}

void MainMenuBar() {
    // EndMainMenuBar may be called only after BeginMainMenuBar has returned true, hence the early
    // return.
    if (!ImGui::BeginMainMenuBar()) return;
    if (ImGui::BeginMenu("Debug")) {
        // MenuItem flips w->open in place. EndFrame draws this menu before the windows, so a click
        // takes effect in the same frame, and StoreOpen then carries it into the display flags.
        for (DebugWindow* w = g_pDebugWindows; w != nullptr; w = w->next) ImGui::MenuItem(w->name, nullptr, &w->open);
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Views")) {
        if (g_pDebugView != nullptr) {
            for (DBGView* v = g_pDebugView->firstView; v != nullptr; v = static_cast<DBGView*>(v->next))
                ImGui::MenuItem(v->name != nullptr ? v->name : "", nullptr, &v->visible);
        }
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("System")) {
        using GraphicsPerf::ms_debugAlpha;
        using GraphicsPerf::ms_frameScale;
        if (ImGui::BeginMenu("Scale")) {
            // The exact float comparisons work because the menu assigns the same literals it
            // compares with. A scale of 0.5 or anything below it ticks the first entry.
            if (ImGui::MenuItem("x0.5", nullptr, ms_frameScale <= 0.5f)) ms_frameScale = 0.5f;
            if (ImGui::MenuItem("x1", nullptr, ms_frameScale == 1.0f)) ms_frameScale = 1.0f;
            if (ImGui::MenuItem("x2", nullptr, ms_frameScale == 2.0f)) ms_frameScale = 2.0f;
            if (ImGui::MenuItem("x3", nullptr, ms_frameScale == 3.0f)) ms_frameScale = 3.0f;
            if (ImGui::MenuItem("x4", nullptr, ms_frameScale == 4.0f)) ms_frameScale = 4.0f;
            ImGui::EndMenu();
        }
        if (ImGui::BeginMenu("Alpha")) {
            if (ImGui::MenuItem("0.5", nullptr, ms_debugAlpha <= 0.5f)) ms_debugAlpha = 0.5f;
            if (ImGui::MenuItem("0.8", nullptr, ms_debugAlpha == 0.8f)) ms_debugAlpha = 0.8f;
            if (ImGui::MenuItem("1.0", nullptr, ms_debugAlpha == 1.0f)) ms_debugAlpha = 1.0f;
            ImGui::EndMenu();
        }
        ImGui::EndMenu();
    }
    // Starts the version text 400 pixels from the right edge: in a bar 1280 wide it begins at x =
    // 880.
    ImGui::SameLine(ImGui::GetWindowWidth() - 400.0f);
    ImGui::Text("Velqor v%d.%d.%d.%d", kVelqorVersion[0], kVelqorVersion[1], kVelqorVersion[2], kVelqorVersion[3]);
    if (g_pZZHeader != nullptr) {
        ImGui::SameLine();
        ImGui::Text(" - v%d.%d.%d.%d %s", g_GameVersionMajor, g_GameVersionMinor, g_GameVersionRevision,
                    g_GameVersionBuild, g_pGameFileName != nullptr ? g_pGameFileName : "");
    }
    ImGui::EndMainMenuBar();
}

// The static instance below runs this constructor during static initialisation, so the hooks are
// filled in without an explicit call.
struct Installer {
    Installer() {
        g_GraphicsPerfHooks.init = GraphicsPerf::Init;
        g_GraphicsPerfHooks.beginFrame = GraphicsPerf::BeginFrame;
        g_GraphicsPerfHooks.endFrame = GraphicsPerf::EndFrame;
    }
} s_installer;

}  // namespace

// ---- windows ----

DebugWindow::DebugWindow(const char* n, uint32_t f) : name(ZZStrDup(n)), flag(f) {}
// Frees the copy of the name that the constructor made with ZZStrDup.
DebugWindow::~DebugWindow() { ZZFree(name); }

// Takes the open state from the display flags, leaving out the overlay's master bit. With flag
// 0x4, flags of 0x40000004 open the window and 0x40000002 close it. A window whose flag is 0 has
// no bit to read and keeps its own open value.
void DebugWindow::UpdateOpen() {
    if (flag != 0) open = ((flag & GraphicsPerf::ms_DisplayFlags) & ~kOverlayOn) != 0;
}

// Must run right before Render, because the toolkit applies these settings to the next window
// begun. The collapsed state is forced every time, so a user's click on the collapse arrow lasts
// only if RecordCollapsed stores it.
void DebugWindow::PrepareWindow() {
    ImGui::SetNextWindowCollapsed(((flag & GraphicsPerf::ms_MinimisedFlags) & ~kOverlayOn) != 0, ImGuiCond_Always);
    ImGui::SetNextWindowBgAlpha(GraphicsPerf::ms_debugAlpha);
}

// Call it between the window's Begin and End, since IsWindowCollapsed asks about the current
// window. Clearing keeps the master bit: 0x40000006 with flag 0x4 becomes 0x40000002.
void DebugWindow::RecordCollapsed() {
    if (ImGui::IsWindowCollapsed())
        GraphicsPerf::ms_MinimisedFlags |= flag;
    else
        GraphicsPerf::ms_MinimisedFlags &= ~flag | kOverlayOn;
}

// The counterpart of UpdateOpen, run after the menu bar and the windows have had their chance to
// change open. Without it the next UpdateOpen would undo a click. The master bit survives the
// clearing, so closing the last window does not switch the overlay off.
void DebugWindow::StoreOpen() {
    if (flag == 0) return;
    if (open)
        GraphicsPerf::ms_DisplayFlags |= flag;
    else
        GraphicsPerf::ms_DisplayFlags &= ~flag | kOverlayOn;
}

void Overlay_CreateWindows() {
    // The list head doubles as the "already made" mark, so a second call changes nothing and early
    // callers need no check.
    if (g_pDebugWindows != nullptr) return;
    g_pFPS = new FPSWindow();
    g_pLog = new VQLogWindow();
    g_pAudio = new VQAudioWindow();
    g_pGCView = new MemoryWindow();
    g_pTextureGroupView = new TextureGroupWindow();
    g_pTextureView = new VQTextureView();
    g_pFlexPanelView = new FlexPanelWindow();
    g_pDebugView = new DebugViewWindow();
    DebugWindow* list[] = {g_pFPS, g_pLog, g_pAudio, g_pGCView, g_pTextureGroupView, g_pTextureView, g_pFlexPanelView, g_pDebugView};
    // Eight windows need seven links. The last one keeps its default null next, which ends every
    // walk over the list.
    for (size_t i = 0; i + 1 < sizeof list / sizeof list[0]; ++i) list[i]->next = list[i + 1];
    g_pDebugWindows = list[0];
}

// ---- the frame ----

namespace GraphicsPerf {

void Init() {
    ms_Resolution = 66666.664f;
    SP = 0;
    // The debug font's image (built-in image 15). The texture record outlives
    // device restarts (only its GL object goes), so it is made once.
    if (g_pDebugFontTexture == nullptr && g_pfnParticleBuiltinImage != nullptr) {
        uint32_t size = 0;
        const uint8_t* data = g_pfnParticleBuiltinImage(kDebugFontImage, &size);
        if (data != nullptr && size != 0) {
            Texture* t = Graphics::CreateTextureFromFile(const_cast<uint8_t*>(data), size, nullptr, 0, true);
            // The bytes belong to the program: the texture never frees them.
            if (t != nullptr) t->ownsEncoded = false;
            // If creation failed this stays null, and a later Init tries again.
            g_pDebugFontTexture = t;
        }
    }
    g_BeginPerf = 0;
}

void BeginFrame() {
    SP = 0;
    // Must be set before the Push below: Push calls BeginFrame while this is 0, and the two would
    // otherwise recurse without end.
    g_BeginPerf = 1;
    ms_Time = Timing_Time();
    g_PerfCurrentBlock = 0;
    g_numTextureSwaps = 0;
    g_numVertexBatches = 0;
    // The windows may exist before the first frame (scripts build views early);
    // the toolkit is set up on the first frame either way.
    if (!g_Imgui_Inited) ImGui_DoInit();
    if (g_pDebugWindows == nullptr) Overlay_CreateWindows();
    // While the overlay is off EndFrame does not render, so the count stays at 1 and the same
    // toolkit frame remains open across several game frames.
    if (g_Imgui_Inited && g_Imgui_NewFrameCount == 0) {
        ActionFontInfo();
        ImGui_ImplVQ_NewFrame();
        if (ImGui_ImplVQGFX_FontTexture() == nullptr) ImGui_ImplVQGFX_CreateFontsTexture();
        ImGui::NewFrame();
        ++g_Imgui_NewFrameCount;
    }
    // Always lands in TimingData[0], the block EndFrame measures, because the block counter was
    // reset above. The caller's first own block is therefore TimingData[1].
    Push(0xFF000080u, "Total");
}

void Push(uint32_t colour, const char* name) {
    if (g_BeginPerf == 0) BeginFrame();
    // With all 1024 blocks in use, further ones go unrecorded until BeginFrame resets the counter.
    if (g_PerfCurrentBlock == kMaxTimingBlocks) return;
    TimingBlock* block = &TimingData[g_PerfCurrentBlock++];
    // A nesting deeper than the stack keeps the block but cannot close it.
    if (SP < kTimingStackDepth) TimingStack[SP++] = block;
    // Only the pointer to the name is kept, so the string must live as long as the block may be
    // read.
    block->start = Timing_Time();
    block->colour = colour;
    block->name = name;
}

// Closes the innermost open block; a surplus Pop on an empty stack does nothing.
void Pop() {
    if (SP - 1 < 0) return;
    --SP;
    TimingStack[SP]->end = Timing_Time();
}

void EndFrame() {
    if (g_BeginPerf == 0) BeginFrame();
    // Closes "Total", provided that the callers have matched each Push with a Pop; the innermost
    // block is the one that gets closed.
    Pop();
    SP = 0;
    const int64_t ticks = TimingData[0].end - TimingData[0].start;
    g_GLSleepTime = 0;
    if (g_Imgui_Inited && (ms_DisplayFlags & kOverlayOn) != 0 && Draw_Automatic) {
        // The scale comes back as FramebufferScale in the draw data, where
        // ImGui_ImplVQGFX_RenderDrawData applies it to positions and clip rectangles.
        ImGui::GetIO().DisplayFramebufferScale = ImVec2(ms_frameScale, ms_frameScale);
        // Runs over the whole list before the menu bar, so that its check marks match the flags
        // and a click is not overwritten before the windows are drawn.
        for (DebugWindow* w = g_pDebugWindows; w != nullptr; w = w->next) w->UpdateOpen();
        MainMenuBar();
        for (DebugWindow* w = g_pDebugWindows; w != nullptr; w = w->next) {
            if (!w->open) continue;
            w->PrepareWindow();
            w->Render();
            w->AfterRender();
        }
        ImGui::Render();
        ImGui_ImplVQGFX_RenderDrawData(ImGui::GetDrawData());
        g_Imgui_NewFrameCount = 0;
        for (DebugWindow* w = g_pDebugWindows; w != nullptr; w = w->next) w->StoreOpen();
    }
    // A tick is a microsecond here: 16667 ticks give about 60 frames per second. A zero duration
    // gives 0 instead of a division by zero.
    g_curRoomFPS = ticks != 0 ? 1000000.0f / static_cast<float>(ticks) : 0.0f;
    BeginDebugDraw();
    EndDebugDraw();
    g_BeginPerf = 0;
}

// GetIO needs a toolkit context, so the initialisation test has to come first in the chain.
bool IsMouseOverDebugOverlay() {
    return g_Imgui_Inited && (ms_DisplayFlags & kOverlayOn) != 0 && ImGui::GetIO().WantCaptureMouse;
}

bool IsKeyboardDebugOverlay() {
    return g_Imgui_Inited && (ms_DisplayFlags & kOverlayOn) != 0 && ImGui::GetIO().WantCaptureKeyboard;
}

void BeginDebugDraw() {
    SaveRenderStates();
    SetupRenderState();
    // These values mirror the near and far planes that SetupRenderState gives to OrthoLH; change
    // them together.
    g_ProjIsOrtho = true;
    g_ProjNear = 1.0f;
    g_ProjFar = 32000.0f;
    Graphics::SetTexture(g_DefaultTextureStage, g_pDebugFontTexture);
}

void EndDebugDraw() {
    Graphics::SetTexture(g_DefaultTextureStage, nullptr);
    RestoreRenderStates();
}

}  // namespace GraphicsPerf

// ---- the toolkit's draw data through the renderer ----

void ImGui_ImplVQGFX_RenderDrawData(ImDrawData* drawData) {
    // Without an open device (a run without a GL context) there is nothing to draw into.
    if (drawData == nullptr || !g_GraphicsInitialised) return;
    // A display of 1280 by 720 with a scale of 2 gives a target of 2560 by 1440. A zero size, as
    // with a minimised window, draws nothing.
    const ImVec2 scale = drawData->FramebufferScale;
    const int32_t fbWidth = static_cast<int32_t>(drawData->DisplaySize.x * scale.x);
    const int32_t fbHeight = static_cast<int32_t>(drawData->DisplaySize.y * scale.y);
    if (fbWidth == 0 || fbHeight == 0) return;
    SaveRenderStates();
    SetupRenderState();
    const ImVec2 origin = drawData->DisplayPos;
    for (int n = 0; n < drawData->CmdListsCount; ++n) {
        const ImDrawList* list = drawData->CmdLists[n];
        for (int c = 0; c < list->CmdBuffer.Size; ++c) {
            const ImDrawCmd& cmd = list->CmdBuffer[c];
            if (cmd.UserCallback != nullptr) {
                if (cmd.UserCallback == ImDrawCallback_ResetRenderState)
                    SetupRenderState();
                else
                    cmd.UserCallback(list, &cmd);
                continue;
            }
            // Clip rectangles are made relative to the display's origin and then scaled: with
            // origin 0 and scale 2, x from 100 to 300 becomes 200 to 600, a width of 400.
            const float minX = (cmd.ClipRect.x - origin.x) * scale.x;
            const float minY = (cmd.ClipRect.y - origin.y) * scale.y;
            const float maxX = (cmd.ClipRect.z - origin.x) * scale.x;
            const float maxY = (cmd.ClipRect.w - origin.y) * scale.y;
            // Written as a negated test so that NaN bounds are skipped along with empty
            // rectangles.
            if (!(minX < maxX && minY < maxY)) continue;
            // Vertices already queued belong to the previous rectangle and must be drawn before
            // the scissor changes.
            Graphics::Flush();
            Graphics::ScissorRect(static_cast<int32_t>(minX), static_cast<int32_t>(minY),
                                  static_cast<int32_t>(maxX - minX), static_cast<int32_t>(maxY - minY));
            const int32_t count = static_cast<int32_t>(cmd.ElemCount);
            if (count <= 0) continue;
            // The renderer gets a plain triangle list, so each index is expanded into a full
            // vertex of 24 bytes: position at 0, colour at 12 and texture coordinates at 16.
            auto* out = static_cast<uint8_t*>(
                Graphics::AllocVerts(ePrimType_TriangleList, cmd.TextureId, 24, count));
            if (out == nullptr) continue;
            const ImDrawIdx* indices = list->IdxBuffer.Data + cmd.IdxOffset;
            const ImDrawVert* vertices = list->VtxBuffer.Data + cmd.VtxOffset;
            // Indices count from VtxOffset, so the limit shrinks with it: 500 vertices and an
            // offset of 200 leave indices 0 to 299.
            const int vertexLimit = list->VtxBuffer.Size - static_cast<int>(cmd.VtxOffset);
            for (int32_t i = 0; i < count; ++i) {
                const int index = indices[i];
                // Slots 0 to 2 are the position, with z left at 0, and 4 and 5 the texture
                // coordinates; slot 3 is not copied.
                float v[6] = {};
                uint32_t colour = 0;
                // An index past the list's vertices (a malformed list) draws a degenerate point.
                if (index < vertexLimit) {
                    const ImDrawVert& src = vertices[index];
                    v[0] = src.pos.x * scale.x;
                    v[1] = src.pos.y * scale.y;
                    v[4] = src.uv.x;
                    v[5] = src.uv.y;
                    colour = src.col;
                }
                std::memcpy(out, v, 12);
                std::memcpy(out + 12, &colour, 4);
                std::memcpy(out + 16, &v[4], 8);
                out += 24;
            }
        }
    }
    RestoreRenderStates();
    Graphics::Flush();
    // Widens the scissor to the whole device again, so that later drawing is not clipped to the
    // last command's rectangle.
    Graphics::ScissorRect(0, 0, g_DeviceWidth, g_DeviceHeight);
}
