// The overlay frame without a game: timing blocks, the switch words, the
// toolkit's draw data through the recording renderer, the input feed and the
// log buffer's trimming.
#include "../graphics/graphics_fixture.h"

#include "core/console.h"
#include "core/game_globals.h"
#include "debug/imgui_binding.h"
#include "debug/overlay_frame.h"
#include "debug/overlay_views.h"
#include "debug/overlay_windows.h"
#include "platform/input_state.h"
#include "runner/rom_disk.h"

#include <imgui.h>

#include <cstring>
#include <string>

namespace {

using namespace GraphicsPerf;

class OverlayFrame : public RecordingTest {
protected:
    void SetUp() override {
        RecordingTest::SetUp();
        m_display = ms_DisplayFlags;
        m_minimised = ms_MinimisedFlags;
        ms_DisplayFlags = 0;
        ms_MinimisedFlags = 0;
        ms_frameScale = 1.0f;
        g_BeginPerf = 0;
    }
    void TearDown() override {
        // Leave no toolkit frame half begun for the next test.
        if (g_BeginPerf != 0) EndFrame();
        Debug_FreeViews();
        ms_DisplayFlags = m_display;
        ms_MinimisedFlags = m_minimised;
        ms_frameScale = 1.0f;
        RecordingTest::TearDown();
    }
    uint32_t m_display = 0, m_minimised = 0;
};

TEST_F(OverlayFrame, TimingBlocksAreBoundedAndPopsAreSafe) {
    // A push before the frame's begin begins the frame itself.
    Push(0xFF0000FFu, "Update");
    EXPECT_EQ(g_BeginPerf, 1);
    ASSERT_EQ(g_PerfCurrentBlock, 2);
    EXPECT_STREQ(TimingData[0].name, "Total");
    EXPECT_STREQ(TimingData[1].name, "Update");
    Pop();
    EXPECT_EQ(SP, 1);
    while (g_PerfCurrentBlock < kMaxTimingBlocks) {
        Push(1, "x");
        Pop();
    }
    // The 1025th push is ignored; its pop still closes the innermost block ("Total").
    TimingData[0].end = -7;
    Push(2, "dropped");
    EXPECT_EQ(g_PerfCurrentBlock, kMaxTimingBlocks);
    Pop();
    EXPECT_NE(TimingData[0].end, -7);
    EXPECT_EQ(SP, 0);
    Pop();  // nothing open: nothing happens
    EXPECT_EQ(SP, 0);
    EndFrame();
    EXPECT_EQ(g_BeginPerf, 0);
}

TEST_F(OverlayFrame, WithTheOverlaySwitchClearNothingIsDrawnAndWindowBitsStay) {
    ms_DisplayFlags = kOverlayFPS | kOverlayLog;
    BeginFrame();
    EndFrame();
    g_GLRecorder.Clear();
    BeginFrame();
    EndFrame();
    Graphics::Flush();
    EXPECT_EQ(g_GLRecorder.Count("DrawArrays"), 0);
    EXPECT_EQ(ms_DisplayFlags, kOverlayFPS | kOverlayLog);
    EXPECT_FALSE(IsMouseOverDebugOverlay());
    EXPECT_FALSE(IsKeyboardDebugOverlay());
}

TEST_F(OverlayFrame, EveryWindowDrawsThroughTheRendererAndKeepsItsBit) {
    const uint32_t all = kOverlayFPS | kOverlayLog | kOverlayAudio | kOverlayTextureGroups | kOverlayDebugView |
                         kOverlayMemory | kOverlayTexture | kOverlayFlexPanel;
    ms_DisplayFlags = kOverlayOn | all;
    for (int frame = 0; frame < 8; ++frame) {
        BeginFrame();
        Push(0xFF0000FFu, "Update");
        Pop();
        EndFrame();
    }
    Graphics::Flush();
    EXPECT_GT(g_GLRecorder.Count("DrawArrays"), 0);
    EXPECT_EQ(ms_DisplayFlags, kOverlayOn | all);
    EXPECT_EQ(g_Imgui_NewFrameCount, 0);
    // The list in menu order.
    std::string names;
    for (DebugWindow* w = g_pDebugWindows; w != nullptr; w = w->next) names += std::string(w->name) + ",";
    EXPECT_EQ(names, "FPS,Log,Audio,Memory,Texture Groups,Texture,FlexPanel,DebugView,");
    // Closing a window through its open flag clears only its bit.
    g_pFPS->open = false;
    g_pFPS->StoreOpen();
    EXPECT_EQ(ms_DisplayFlags, kOverlayOn | (all & ~kOverlayFPS));
}

// One draw list, drawn by hand: two triangles in a visible clip rectangle and a
// command whose clip rectangle is inverted.
struct HandList {
    ImDrawList list{nullptr};
    ImDrawData data;
    ImDrawList* lists[1];
    HandList(ImVec4 clip, ImVec4 badClip) {
        const ImVec2 pos[4] = {{10, 20}, {30, 20}, {30, 40}, {10, 40}};
        for (int i = 0; i < 4; ++i) {
            ImDrawVert v;
            v.pos = pos[i];
            v.uv = ImVec2(i * 0.25f, 0.5f);
            v.col = 0xFF112233u + static_cast<uint32_t>(i);
            list.VtxBuffer.push_back(v);
        }
        const ImDrawIdx idx[6] = {0, 1, 2, 0, 2, 3};
        for (ImDrawIdx i : idx) list.IdxBuffer.push_back(i);
        ImDrawCmd good;
        good.ClipRect = clip;
        good.ElemCount = 6;
        list.CmdBuffer.push_back(good);
        ImDrawCmd bad;
        bad.ClipRect = badClip;
        bad.ElemCount = 3;
        list.CmdBuffer.push_back(bad);
        lists[0] = &list;
        data.Valid = true;
        data.CmdLists = lists;
        data.CmdListsCount = 1;
        data.DisplayPos = ImVec2(0, 0);
        data.DisplaySize = ImVec2(320, 240);
        data.FramebufferScale = ImVec2(2, 2);
    }
};

TEST_F(OverlayFrame, DrawDataBecomesScaledTrianglesInsideTheScissorAndStatesComeBack) {
    g_States.SetRenderState(eRS_CullMode, 2);
    g_States.SetRenderState(eRS_ZEnable, 1);
    float view[16];
    Graphics::GetMatrix(eMatrix_View, view);
    HandList hand(ImVec4(5, 10, 105, 60), ImVec4(50, 50, 40, 60));
    g_GLRecorder.Clear();
    ImGui_ImplVQGFX_RenderDrawData(&hand.data);
    Graphics::Flush();
    const auto draws = g_GLRecorder.Calls("DrawArrays");
    ASSERT_EQ(draws.size(), 1u) << "the inverted command draws nothing";
    ASSERT_EQ(draws[0]->stride, 24);
    ASSERT_EQ(draws[0]->vertices.size(), 6u * 24u);
    // Vertex 2 of the list (index 2 of the first triangle): position x scale, z 0,
    // the colour unchanged, its texture coordinates.
    float xyz[3];
    uint32_t colour = 0;
    float uv[2];
    std::memcpy(xyz, draws[0]->vertices.data() + 2 * 24, 12);
    std::memcpy(&colour, draws[0]->vertices.data() + 2 * 24 + 12, 4);
    std::memcpy(uv, draws[0]->vertices.data() + 2 * 24 + 16, 8);
    EXPECT_FLOAT_EQ(xyz[0], 60.0f);
    EXPECT_FLOAT_EQ(xyz[1], 80.0f);
    EXPECT_FLOAT_EQ(xyz[2], 0.0f);
    EXPECT_EQ(colour, 0xFF112235u);
    EXPECT_FLOAT_EQ(uv[0], 0.5f);
    EXPECT_FLOAT_EQ(uv[1], 0.5f);
    // The scissor of the command (scaled), then the whole device again.
    const auto scissors = g_GLRecorder.Calls("Scissor");
    ASSERT_GE(scissors.size(), 2u);
    EXPECT_EQ(scissors[0]->args[2], 200);
    EXPECT_EQ(scissors[0]->args[3], 100);
    EXPECT_EQ(g_scissorRect[2], 640);
    EXPECT_EQ(g_scissorRect[3], 480);
    EXPECT_EQ(g_States.GetRenderState(eRS_CullMode), 2u);
    EXPECT_EQ(g_States.GetRenderState(eRS_ZEnable), 1u);
    float after[16];
    Graphics::GetMatrix(eMatrix_View, after);
    EXPECT_EQ(std::memcmp(view, after, sizeof view), 0);
}

TEST_F(OverlayFrame, AnEmptyDisplayDrawsNothing) {
    HandList hand(ImVec4(5, 10, 105, 60), ImVec4(5, 10, 105, 60));
    hand.data.DisplaySize = ImVec2(0, 240);
    g_GLRecorder.Clear();
    ImGui_ImplVQGFX_RenderDrawData(&hand.data);
    Graphics::Flush();
    EXPECT_EQ(g_GLRecorder.Count("DrawArrays"), 0);
    EXPECT_EQ(g_GLRecorder.Count("Scissor"), 0);
}

TEST_F(OverlayFrame, TheInputFeedScalesTheMouseAndSendsModifiers) {
    BeginFrame();
    EndFrame();  // the toolkit exists from the first frame on
    ms_frameScale = 2.0f;
    const int32_t savedX = g_MousePosX[0], savedY = g_MousePosY[0];
    g_MousePosX[0] = 200;
    g_MousePosY[0] = 100;
    _IO_KeyDown[17] = 1;
    _IO_KeyDown['A'] = 1;
    ImGui_ImplVQ_NewFrame();
    const ImGuiIO& io = ImGui::GetIO();
    EXPECT_FLOAT_EQ(io.MousePos.x, 100.0f);
    EXPECT_FLOAT_EQ(io.MousePos.y, 50.0f);
    EXPECT_FLOAT_EQ(io.DisplaySize.x, 320.0f);
    EXPECT_TRUE(io.KeyCtrl);
    EXPECT_TRUE(io.KeysDown['A']);
    EXPECT_FALSE(io.KeysDown[16]) << "generic modifier codes have no key of their own";
    _IO_KeyDown[17] = 0;
    _IO_KeyDown['A'] = 0;
    g_MousePosX[0] = savedX;
    g_MousePosY[0] = savedY;
    // The feed ran inside a begun toolkit frame: give the toolkit back the
    // states its frame started with.
    ms_frameScale = 1.0f;
    ImGui_ImplVQ_NewFrame();
}

TEST_F(OverlayFrame, TypedCharactersReachTheToolkitThroughTheInputLayer) {
    BeginFrame();
    EndFrame();
    ASSERT_NE(g_InputOverlayHooks.addCharacter, nullptr);
    ImGuiIO& io = ImGui::GetIO();
    io.InputQueueCharacters.resize(0);
    g_InputOverlayHooks.addCharacter('q');
    ASSERT_EQ(io.InputQueueCharacters.Size, 1);
    EXPECT_EQ(io.InputQueueCharacters[0], 'q');
    io.InputQueueCharacters.resize(0);
    // Nothing of the overlay is using the mouse or keyboard while it is off.
    EXPECT_FALSE(g_InputOverlayHooks.mouseOver());
    EXPECT_FALSE(g_InputOverlayHooks.hasKeyboard());
}

TEST_F(OverlayFrame, TextureViewCallbacksSwitchFilteringAndAlphaBlendAndPutThemBack) {
    VQTextureView view;
    ImDrawCmd cmd;
    cmd.UserCallbackData = &view;
    g_States.SetSamplerState(0, eSS_MagFilter, 2);
    g_States.SetSamplerState(0, eSS_MinFilter, 2);
    g_States.SetRenderState(eRS_SrcBlend, 5);
    g_States.SetRenderState(eRS_DestBlend, 6);
    VQTextureView::setNoTexFilter(nullptr, &cmd);
    VQTextureView::storeDrawAlphaBlend(nullptr, &cmd);
    VQTextureView::setDrawAlphaBlend(nullptr, &cmd);
    EXPECT_EQ(g_States.GetSamplerState(0, eSS_MagFilter), 0u);
    EXPECT_EQ(g_States.GetRenderState(eRS_SrcBlend), 1u);
    EXPECT_EQ(g_States.GetRenderState(eRS_DestBlend), 5u);
    EXPECT_EQ(g_States.GetRenderState(eRS_DestBlendAlpha), 2u);
    VQTextureView::restoreDrawAlphaBlend(nullptr, &cmd);
    VQTextureView::restoreTexFilter(nullptr, &cmd);
    EXPECT_EQ(g_States.GetSamplerState(0, eSS_MagFilter), 2u);
    EXPECT_EQ(g_States.GetSamplerState(0, eSS_MinFilter), 2u);
    EXPECT_EQ(g_States.GetRenderState(eRS_SrcBlend), 5u);
    EXPECT_EQ(g_States.GetRenderState(eRS_DestBlend), 6u);
}

TEST_F(OverlayFrame, TheDebugDrawBracketBindsTheDebugFontAndUnbindsIt) {
    if (g_pDebugFontTexture == nullptr) {
        // The image disk is set up by the first game start; without one yet, set it up here.
        RomDisk::Init();
        Init();
    }
    ASSERT_NE(g_pDebugFontTexture, nullptr) << "made from the built-in image";
    g_States.SetRenderState(eRS_CullMode, 2);
    BeginDebugDraw();
    EXPECT_EQ(g_States.GetTexture(g_DefaultTextureStage), g_pDebugFontTexture);
    EXPECT_EQ(g_States.GetRenderState(eRS_CullMode), 0u);
    EXPECT_TRUE(g_ProjIsOrtho);
    EndDebugDraw();
    EXPECT_EQ(g_States.GetTexture(g_DefaultTextureStage), nullptr);
    EXPECT_EQ(g_States.GetRenderState(eRS_CullMode), 2u);
}

class LogBuffer : public ::testing::Test {
protected:
    void SetUp() override {
        ImGui_DoInit();  // console text reaches the buffer once the toolkit exists
        g_ImGuiTextBuff.clear();
    }
    void TearDown() override { g_ImGuiTextBuff.clear(); }
    static std::string Text() { return std::string(g_ImGuiTextBuff.begin(), g_ImGuiTextBuff.end()); }
};

TEST_F(LogBuffer, DebugConsoleTextArrives) {
    dbg_csol->Output("overlay line %d\n", 5);
    EXPECT_EQ(Text(), "overlay line 5\n");
}

TEST_F(LogBuffer, TrimsWholeLinesFromTheFrontPastTheLimit) {
    // A long text without line ends stays whole; a following line end lets the
    // trim cut everything up to it.
    ImGui_OutputFunc(std::string(20000, 'x').c_str());
    EXPECT_EQ(g_ImGuiTextBuff.size(), 20000);
    ImGui_OutputFunc("end\n");
    EXPECT_EQ(Text(), "");
    // A line start exactly at start + excess does not count: the cut goes to the
    // next one; one character later it does.
    const auto cutFor = [](int excess) {
        g_ImGuiTextBuff.clear();
        const std::string text = "aaaa\n" + std::string(static_cast<size_t>(10240 + excess - 6), 'b') + "\n";
        ImGui_OutputFunc(text.c_str());
        return g_ImGuiTextBuff.size();
    };
    EXPECT_EQ(cutFor(5), 0);
    EXPECT_EQ(cutFor(4), 10240 + 4 - 5);
    // A CR LF pair is one line end: the cut goes after both characters.
    g_ImGuiTextBuff.clear();
    ImGui_OutputFunc(("ab\r\n" + std::string(10238, 'c')).c_str());
    EXPECT_EQ(Text(), std::string(10238, 'c'));
}

}  // namespace
