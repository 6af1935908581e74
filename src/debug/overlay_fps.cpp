/*
 * Shows where frame time goes, as a coloured bar in the window's title and as a scrolling plot
 * below it. Render first calls Sample, which turns the current timing blocks into one new point
 * per buffer, and then draws from those buffers. Both sides share bufferCount, so the buffers must
 * be resized in Sample before Render indexes them.
 */
#include "core/game_globals.h"
#include "debug/overlay_plot.h"
#include "debug/overlay_windows.h"
#include "graphics/vertex_batch.h"
#include "platform/platform_variables.h"
#include "texture/gl_texture.h"

#include <imgui_internal.h>

#include <cmath>
#include <cstdio>

namespace {

// Block times are in microseconds: a span of 16000 gives 0.016.
double Seconds(const GraphicsPerf::TimingBlock& b) { return static_cast<double>(b.end - b.start) / 1000000.0; }

}  // namespace

bool FPSWindow::Sample(float deltaSeconds) {
    using namespace GraphicsPerf;
    // While frames are being skipped nothing is recorded, and Render returns before opening the
    // window.
    if (framesToSkip > 0) {
        --framesToSkip;
        return false;
    }
    const int32_t n = g_PerfCurrentBlock;
    // A changed block count starts all buffers afresh and drops their history. The colour map is
    // added only once, while colourMap is still -1.
    if (buffers.empty() || n != bufferCount) {
        buffers.assign(static_cast<size_t>(n > 0 ? n : 0), ScrollingBuffer());
        bufferCount = n;
        if (colourMap == -1) {
            colourMapColours.assign(1024, 0xFFFFFFFFu);
            for (int32_t i = 1; i < n && i < 1024; ++i) colourMapColours[static_cast<size_t>(i)] = TimingData[i].colour;
            if (n < 1024) colourMapColours[static_cast<size_t>(n > 0 ? n : 0)] = 0xFFFFFFFFu;
            colourMap = OverlayPlot::AddColormap("FPS", colourMapColours);
        }
    }
    time += deltaSeconds;
    if (n > 0) buffers[0].AddPoint(time, static_cast<float>(Seconds(TimingData[0])));
    // Each block stores the sum so far, so the curves stack: blocks of 2, 3 and 5 ms give 0.002,
    // 0.005 and 0.010.
    double sum = 0.0;
    for (int32_t i = 1; i < n; ++i) {
        sum += Seconds(TimingData[i]);
        buffers[static_cast<size_t>(i)].AddPoint(time, static_cast<float>(sum));
    }
    // With no block after "Total" the sum is 0 and the limit stays.
    if (sum < 1.0 / 30.0 && sum > 0.0) yMaximum = std::max(yMaximum, std::pow(10.0, std::ceil(std::log10(sum))));
    return true;
}

void FPSWindow::Render() {
    using namespace GraphicsPerf;
    if (!Sample(ImGui::GetIO().DeltaTime)) return;
    const int32_t n = bufferCount;
    ImGui::SetNextWindowSize(ImVec2(g_DeviceWidth * 0.8f, -1), ImGuiCond_FirstUseEver);
    char title[256];
    // The part after ### alone forms the window's ID, so the changing numbers don't make ImGui
    // treat it as a new window each frame.
    std::snprintf(title, sizeof title, "FPS - tswaps=%d, vbatches=%d, %dfps###%s", g_numTextureSwaps, g_numVertexBatches,
                  static_cast<int>(g_curRoomFPS), name);
    const bool shown = ImGui::Begin(title, &open);
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The normal clip rectangle leaves out the title bar, so it is replaced, not intersected, by
    // the whole window.
    dl->PushClipRect(window->Pos, ImVec2(window->Pos.x + window->Size.x, window->Pos.y + window->Size.y), false);
    const ImVec2 text = ImGui::CalcTextSize(title, nullptr, true);
    // Moves to the next multiple of 75 past the title, so small changes in text width don't shift
    // the bar: widths 150 and 200 both give 225.
    const int barOffset = (static_cast<int>(text.x) + 75) / 75 * 75;
    const float barX = window->Pos.x + static_cast<float>(barOffset);
    const float barY = window->Pos.y + ImGui::GetStyle().FramePadding.y;
    const float barW = static_cast<float>(static_cast<int>(window->Size.x - 75 - static_cast<float>(barOffset)));
    const float barH = static_cast<float>(static_cast<int>(text.y));
    for (int32_t i = 1; i < n && i < g_PerfCurrentBlock; ++i) {
        const TimingBlock& b = TimingData[i];
        const float x0 = barX + static_cast<float>(b.start - ms_Time) / ms_Resolution * barW;
        const float x1 = barX + static_cast<float>(b.end - ms_Time) / ms_Resolution * barW;
        dl->AddRectFilled(ImVec2(x0, barY), ImVec2(x1, barY + barH), b.colour);
    }
    const int q = static_cast<int>(barW) / 4;
    for (int k = 0; k < 5; ++k) {
        const float x = barX + static_cast<float>(k * q);
        dl->AddLine(ImVec2(x, barY), ImVec2(x, barY + barH), IM_COL32_WHITE, 1.0f);
    }
    dl->PopClipRect();
    if (shown) {
        ImGui::BeginGroup();
        ImGui::Checkbox("Stacked", &stacked);
        ImGui::SameLine();
        ImGui::TextUnformatted("       ");
        ImGui::SameLine();
        ImGui::SliderFloat("History", &history, 1, 30, "%.1f s");
        ImGui::EndGroup();
        OverlayPlot::Colours colours;
        colours.frame = colours.background = ImVec4(0.2f, 0.2f, 0.2f, ms_debugAlpha);
        if (OverlayPlot::BeginPlot("##Scrolling", ImVec2(-1, 200), colours)) {
            // yMaximum only grows, in powers of ten: a block sum of 0.004 s asks for 0.01, and
            // 0.02 s for 0.1. Sums of 1/30 s or more don't raise it, so a long stall can't flatten
            // the plot.
            OverlayPlot::SetupAxes(time - history, time, 0, yMaximum);
            if (stacked) {
                OverlayPlot::PushColormap(colourMap);
                for (int32_t i = 1; i < n; ++i) {
                    const ScrollingBuffer& b = buffers[static_cast<size_t>(i)];
                    OverlayPlot::SetNextFillAlpha(0.5f);
                    OverlayPlot::PlotLine(TimingData[i].name, b.points.data(), static_cast<int>(b.points.size()), b.offset);
                }
                OverlayPlot::PopColormap();
            }
            if (n > 0) {
                OverlayPlot::SetNextFillAlpha(0.5f);
                OverlayPlot::PlotLine("FrameTime", buffers[0].points.data(), static_cast<int>(buffers[0].points.size()), buffers[0].offset);
            }
            OverlayPlot::EndPlot();
        }
    }
    RecordCollapsed();
    ImGui::End();
}
