/*
 * Draws the debug window that graphs heap use and garbage collector activity over recent frames.
 * Each Render first takes one sample into four histories and then shows the current figures and
 * the graphs built from them. The histories keep a fixed reserved capacity and drop their oldest
 * entry when nearly full, and that same capacity sets the width of the graphs' x axes. The
 * collector's figures are read straight from its globals, and the buttons act on it by setting
 * globals too.
 */
#include "core/gc.h"
#include "core/memory_manager.h"
#include "core/object.h"
#include "debug/overlay_plot.h"
#include "debug/overlay_windows.h"

#include <algorithm>

namespace {

constexpr double kMegabyte = 1048576.0;

// Appends a value and drops the oldest one first when only a single free place is left, so a
// reserved vector never grows. With a capacity of 1000 the size rises to 999; the next call erases
// one entry, pushes one and stays at 999. The size test keeps erase away from an empty vector.
template <typename T>
void Slide(ImVector<T>& v, T value) {
    if (v.Size >= v.Capacity - 1 && v.Size > 0) v.erase(v.begin());
    v.push_back(value);
}

}  // namespace

MemoryWindow::MemoryWindow() : DebugWindow("Memory", kOverlayMemory) {
    // These reservations are part of the logic, not just a saving: both the sliding and the axis
    // ranges read Capacity, so a different number here changes how many frames the graphs span.
    allocated.reserve(1000);
    freeMem.reserve(1000);
    touched.reserve(1000);
    collected.reserve(1000);
}

void MemoryWindow::Sample() {
    int64_t used = 0;
    int64_t freeBytes = 0;
    int64_t peak = 0;
    Debug_QueryHeapMem(used, freeBytes, peak);
    // One test on allocated serves both vectors, because they are always erased and pushed
    // together and so have equal length. Any new push to one needs a matching push to the other.
    if (allocated.Size >= allocated.Capacity - 1 && allocated.Size > 0) {
        allocated.erase(allocated.begin());
        freeMem.erase(freeMem.begin());
    }
    allocated.push_back(static_cast<double>(used) / kMegabyte);
    freeMem.push_back(static_cast<double>(freeBytes) / kMegabyte);
    int t = 0;
    int c = 0;
    // The generation number indexes g_GCGens, so it is checked against 0 to 4 first. When no
    // collection is flagged, t and c stay 0 and the graph shows a zero for that frame.
    if (g_LastGenCollected >= 0 && g_LastGenCollected < 5 && g_fDidGC) {
        t = g_GCGens[g_LastGenCollected].m_touched;
        c = g_GCGens[g_LastGenCollected].m_freed;
    }
    Slide(touched, t);
    Slide(collected, c);
}

void MemoryWindow::Render() {
    // Sampling comes before Begin, so the histories go on filling while the window is collapsed
    // and its contents are skipped.
    Sample();
    int64_t used = 0;
    int64_t freeBytes = 0;
    int64_t peak = 0;
    Debug_QueryHeapMem(used, freeBytes, peak);
    ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_Once);
    if (ImGui::Begin("Memory", &open)) {
        ImGui::Columns(1);
        if (ImGui::CollapsingHeader("Memory##header", ImGuiTreeNodeFlags_DefaultOpen)) {
            ImGui::Columns(2);
            ImGui::TextUnformatted("Allocated memory");
            ImGui::NextColumn();
            ImGui::Text("%lld (0x%08llx) bytes %.2fMB", static_cast<long long>(used), static_cast<unsigned long long>(used),
                        used / kMegabyte);
            ImGui::NextColumn();
            ImGui::TextUnformatted("Free memory");
            ImGui::NextColumn();
            ImGui::Text("%lld (0x%08llx) bytes %.2fMB", static_cast<long long>(freeBytes),
                        static_cast<unsigned long long>(freeBytes), freeBytes / kMegabyte);
            ImGui::NextColumn();
            ImGui::Columns(1);
            OverlayPlot::Colours colours;
            if (OverlayPlot::BeginPlot("Memory Graph", ImVec2(-1, 200), colours)) {
                // The axis stands still until frames passes the capacity and then scrolls: at
                // frame 1500 with capacity 1000 it runs from 500 to 1500.
                const int xs = std::max(frames - allocated.Capacity, 0);
                OverlayPlot::SetupTitles("frames", "MB");
                OverlayPlot::SetupAxes(xs, xs + allocated.Capacity, 0, 1);
                // Fitting y replaces the 0 to 1 limits just given with the range of the data in
                // EndPlot; x keeps the range computed above.
                OverlayPlot::SetupAxisFit(false, true);
                OverlayPlot::SetNextFillAlpha(0.5f);
                OverlayPlot::PlotLine("alloc", allocated.Data, allocated.Size, xs, 1);
                OverlayPlot::SetNextFillAlpha(0.5f);
                OverlayPlot::PlotLine("free", freeMem.Data, freeMem.Size, xs, 1);
                OverlayPlot::EndPlot();
            }
        }
        if (ImGui::CollapsingHeader("Garbage Collector##header", ImGuiTreeNodeFlags_DefaultOpen)) {
            if (ImGui::Button("Force Collection")) {
                // This only raises a request through globals. The sample for this frame is already
                // taken, so any effect shows in a later one.
                g_fForceSingleGC = true;
                g_GenToCollect = 3;
            }
            ImGui::SameLine();
            if (ImGui::Button("Toggle GC")) g_fDoGC = !g_fDoGC;
            ImGui::Columns(2);
            const auto row = [](const char* label) {
                ImGui::TextUnformatted(label);
                ImGui::NextColumn();
            };
            row("GC Enabled");
            ImGui::Text("%s", g_fDoGC ? "true" : "false");
            ImGui::NextColumn();
            row("Objects Touched");
            ImGui::Text("%d", touched.Size > 0 ? touched.back() : 0);
            ImGui::NextColumn();
            row("Objects Collected");
            ImGui::Text("%d", collected.Size > 0 ? collected.back() : 0);
            ImGui::NextColumn();
            const bool ran = g_LastGenCollected >= 0 && g_LastGenCollected < 5 && g_fDidGC;
            row("Traversal Time");
            ImGui::Text("%lld", static_cast<long long>(ran ? g_GCGens[g_LastGenCollected].m_executionTime : 0));
            ImGui::NextColumn();
            row("Collection Time");
            ImGui::Text("%d", static_cast<int>(g_GCThreadExecutionTime.load()));
            ImGui::NextColumn();
            row("GC Frame");
            ImGui::Text("%d", g_GCframe);
            ImGui::NextColumn();
            row("Generation Collected");
            ImGui::Text("%d", g_LastGenCollected);
            ImGui::NextColumn();
            int counts[5] = {};
            int seen = 0;
            // The scan ends as soon as m_used occupied slots have been seen, which spares the
            // empty tail of the table. An object whose generation lies outside 0 to 4 still counts
            // as seen, or the loop would run on to the end.
            for (int32_t i = 0; i < g_slotObjects.m_capacity && seen < g_slotObjects.m_used; ++i) {
                ZZObjectBase* o = g_slotObjects.m_pObjects[i];
                if (o == nullptr) continue;
                ++seen;
                if (o->m_GCgen >= 0 && o->m_GCgen < 5) ++counts[o->m_GCgen];
            }
            for (int g = 0; g < 5; ++g) {
                ImGui::Text("Generation %d", g);
                ImGui::NextColumn();
                ImGui::Text("%d", counts[g]);
                ImGui::NextColumn();
            }
            ImGui::Columns(1);
            OverlayPlot::Colours colours;
            if (OverlayPlot::BeginPlot("GC graph", ImVec2(-1, 200), colours)) {
                const int xs = std::max(frames - touched.Capacity, 0);
                OverlayPlot::SetupTitles("frames", "num objects");
                OverlayPlot::SetupAxes(xs, xs + touched.Capacity, 0, 1);
                OverlayPlot::SetupAxisFit(false, true);
                OverlayPlot::PlotLine("touched", touched.Data, touched.Size, xs, 1);
                OverlayPlot::PlotLine("collected", collected.Data, collected.Size, xs, 1);
                OverlayPlot::EndPlot();
            }
        }
    }
    RecordCollapsed();
    // ImGui needs End for every Begin, even one that returned false, so this stays outside the if.
    ImGui::End();
    ++frames;
}
