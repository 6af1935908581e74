/*
 * Draws the audio debug window: a plot of the main mix above a table of mixing sources. A static
 * object hooks the overlay's flag setter into the audio engine, so the engine can switch the
 * display flags. Each Render borrows the engine's debug signal, plots it per channel and gives it
 * back before the table is drawn. The signal range and the debug-mode note live in static members
 * that carry over between frames until the reset clears them.
 */
#include "debug/audio_overlay.h"

#include "audio/audio_facade.h"
#include "audio/engine_lifecycle.h"
#include "debug/debug_server.h"
#include "debug/overlay_plot.h"
#include "debug/overlay_windows.h"

#include <cstdio>

VQAudioWindow::RenderState VQAudioWindow::renderState;
bool VQAudioWindow::enableDebugMode = false;

namespace {

void SetOverlayFlags(uint32_t flags) { GraphicsPerf::ms_DisplayFlags = flags; }

const struct Installer {
    // Constructing the object is its whole purpose: the hook is set during static initialisation,
    // without a setup call.
    Installer() { g_pfnAudioSetOverlayFlags = SetOverlayFlags; }
} g_installer;

// Indexed by source state. Entry 0 is a filler, because Render skips states outside 1 to 5.
const ImVec4 kStateColours[6] = {ImVec4(0, 0, 0, 0), ImVec4(1, 0, 1, 1), ImVec4(1, 1, 1, 1),
                                 ImVec4(1, 1, 0, 1), ImVec4(0, 1, 1, 1), ImVec4(1, 0, 0, 1)};

}  // namespace

// Clears only the window's own note of debug mode; the next visible plot then asks the engine for
// it again.
void AudioOverlay_Reset() {
    VQAudioWindow::renderState = VQAudioWindow::RenderState();
    VQAudioWindow::enableDebugMode = false;
}

void VQAudioWindow::Render() {
    RenderState& rs = renderState;
    ImGui::SetNextWindowPos(ImVec2(20, 40), ImGuiCond_Once);
    ImGui::SetNextWindowSize(ImVec2(520, 400), ImGuiCond_Once);
    if (ImGui::Begin("Audio", &open)) {
        if (ImGui::BeginChild("##Audio")) {
            if (ImGui::CollapsingHeader("Main Mix", ImGuiTreeNodeFlags_DefaultOpen)) {
                OverlayPlot::Colours colours;
                if (OverlayPlot::BeginPlot("##MainMix", ImVec2(-1, 200), colours)) {
                    const double range = rs.maximum - rs.minimum;
                    // The range comes from earlier frames. With -0.2 to 0.6 the pad is 0.4 and the
                    // axis runs from -0.6 to 1.0; a flat signal gets 0.5 each way, so the axis
                    // never has zero height.
                    const double pad = range > 0.000001 ? range / 2 : 0.5;
                    OverlayPlot::SetupAxes(0, rs.sampleCount, rs.minimum - pad, rs.maximum + pad);
                    // Asked for once, and only when the plot is really drawn.
                    if (!enableDebugMode) {
                        CheckZZAL(ZZAL_EngineSetDebugMode(true));
                        enableDebugMode = true;
                    }
                    const ZZAL_DebugSignal signal = Audio_EngineAcquireDebugSignal();
                    rs.samples = signal.samples;
                    rs.sampleCount = signal.numFrames;
                    rs.channelCount = signal.numChannels;
                    lastLines.clear();
                    for (int32_t c = 0; c < rs.channelCount && rs.samples != nullptr; ++c) {
                        rs.currentChannel = c;
                        char line[16];
                        std::snprintf(line, sizeof line, "ch%d", c);
                        lastLines.emplace_back(line);
                        OverlayPlot::SetNextFillAlpha(0.5f);
                        OverlayPlot::PlotLine(line, rs.samples, rs.sampleCount, rs.channelCount, c, &rs.minimum, &rs.maximum);
                    }
                    Audio_EngineReleaseDebugSignal();
                    // The samples are borrowed between acquire and release, so the pointer must
                    // not outlive this frame.
                    rs.samples = nullptr;
                    OverlayPlot::EndPlot();
                }
            }
            lastRows = 0;
            if (ImGui::BeginTable("Sources", 8)) {
                const char* names[7] = {"source", "buffer", "syncSource", "numQueued", "gain", "name", "pos"};
                const float widths[7] = {45, 45, 70, 65, 40, 100, 80};
                for (int i = 0; i < 7; ++i) ImGui::TableSetupColumn(names[i], ImGuiTableColumnFlags_WidthFixed, widths[i]);
                ImGui::TableHeadersRow();
                const std::vector<ZZAL_SourceDebugInfo> sources = Audio_EngineGetDebugInfo();
                for (const ZZAL_SourceDebugInfo& s : sources) {
                    // Also guards the colour lookup below, which has six entries.
                    if (s.state < 1 || s.state > 5) continue;
                    ++lastRows;
                    ImGui::PushStyleColor(ImGuiCol_Text, kStateColours[s.state]);
                    ImGui::TableNextRow();
                    ImGui::TableNextColumn();
                    ImGui::Text("%d", s.source);
                    ImGui::TableNextColumn();
                    ImGui::Text("%d", s.buffer);
                    ImGui::TableNextColumn();
                    ImGui::Text("%d", s.syncedTo);
                    ImGui::TableNextColumn();
                    ImGui::Text("%d", s.queued);
                    ImGui::TableNextColumn();
                    ImGui::Text("%d", s.gain);
                    ImGui::TableNextColumn();
                    ImGui::Text("%-10s", s.bufferName != nullptr ? s.bufferName : "");
                    ImGui::TableNextColumn();
                    ImGui::Text("%08x", s.position);
                    ImGui::PopStyleColor();
                }
                ImGui::EndTable();
            }
        }
        // ImGui wants EndChild and End even when their Begin calls return false, unlike EndTable.
        ImGui::EndChild();
    }
    RecordCollapsed();
    ImGui::End();
}
