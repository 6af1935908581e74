/*
 * Collects named lines for one plot at a time and draws them, with fills, legend and titles,
 * through ImGui draw lists. BeginPlot reserves the area and resets the shared state, the setup and
 * PlotLine calls fill that state, and EndPlot fits the axes, maps the points to the screen and
 * draws everything. Points are copied as they are added, so the caller's arrays need not outlive
 * the PlotLine call. Colour maps live outside the per-plot state and so persist from plot to plot.
 */
#include "debug/overlay_plot.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace OverlayPlot {
namespace {

struct Series {
    std::string name;
    std::vector<ImVec2> points;
    ImU32 colour;
    float fillAlpha;
};

struct State {
    bool active = false;
    ImRect rect;
    double xMin = 0, xMax = 1, yMin = 0, yMax = 1;
    bool fitX = false, fitY = false;
    std::string xTitle, yTitle;
    float nextFill = 0.0f;
    std::vector<Series> series;
};

State g_state;
std::vector<std::string> g_lastLines;
// Runs parallel to g_mapNames: the index returned by AddColormap is valid in both, so entries must
// be added to the two together.
std::vector<std::vector<ImU32>> g_maps;
std::vector<std::string> g_mapNames;
std::vector<int> g_mapStack;
int g_mapCursor = 0;

const ImU32 kDefaultColours[] = {IM_COL32(0, 114, 189, 255), IM_COL32(217, 83, 25, 255), IM_COL32(237, 177, 32, 255),
                                 IM_COL32(126, 47, 142, 255), IM_COL32(119, 172, 48, 255), IM_COL32(77, 190, 238, 255)};

// Must be called before the new line joins the series, since the default colour depends on how
// many lines exist already: the first takes entry 0 and the seventh wraps round to entry 0 again.
// A pushed map that has colours takes precedence and advances its own cursor instead; an empty map
// falls back to the defaults.
ImU32 NextColour() {
    const int n = static_cast<int>(g_state.series.size());
    if (!g_mapStack.empty()) {
        const std::vector<ImU32>& map = g_maps[static_cast<size_t>(g_mapStack.back())];
        if (!map.empty()) return map[static_cast<size_t>(g_mapCursor++) % map.size()];
    }
    return kDefaultColours[n % 6];
}

void Add(const char* name, std::vector<ImVec2>&& points) {
    g_state.series.push_back(Series{name != nullptr ? name : "", std::move(points), NextColour(), g_state.nextFill});
    // The fill setting holds for one line only, so each filled line needs its own SetNextFillAlpha
    // call before it.
    g_state.nextFill = 0.0f;
}

}  // namespace

bool BeginPlot(const char* id, ImVec2 size, const Colours& colours) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return false;
    if (size.x <= 0) size.x = ImGui::GetContentRegionAvail().x;
    if (size.x <= 0) size.x = 1;
    const ImVec2 pos = window->DC.CursorPos;
    const ImRect rect(pos, ImVec2(pos.x + size.x, pos.y + size.y));
    // Layout space is claimed before the clipping test, so the items below keep their place when
    // the plot is scrolled out of view.
    ImGui::ItemSize(rect);
    if (!ImGui::ItemAdd(rect, ImGui::GetID(id))) return false;
    // A fresh state discards the lines, titles, limits and fill of the previous plot, so setup
    // calls have to come after BeginPlot.
    g_state = State();
    g_state.active = true;
    g_state.rect = rect;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(rect.Min, rect.Max, ImGui::GetColorU32(colours.frame));
    const ImVec2 inner(rect.Min.x + 4, rect.Min.y + 4);
    dl->AddRectFilled(inner, ImVec2(rect.Max.x - 4, rect.Max.y - 4), ImGui::GetColorU32(colours.background));
    return true;
}

void SetupAxes(double xMin, double xMax, double yMin, double yMax) {
    g_state.xMin = xMin;
    g_state.xMax = xMax;
    g_state.yMin = yMin;
    g_state.yMax = yMax;
}

void SetupAxisFit(bool fitX, bool fitY) {
    g_state.fitX = fitX;
    g_state.fitY = fitY;
}

void SetupTitles(const char* xTitle, const char* yTitle) {
    g_state.xTitle = xTitle != nullptr ? xTitle : "";
    g_state.yTitle = yTitle != nullptr ? yTitle : "";
}

void SetNextFillAlpha(float alpha) { g_state.nextFill = alpha; }

void PlotLine(const char* name, const ImVec2* points, int count, int offset) {
    std::vector<ImVec2> p;
    p.reserve(static_cast<size_t>(count > 0 ? count : 0));
    // Unrolls a ring buffer from its oldest point. With count 4 and offset 2 the order is 2, 3, 0,
    // 1. A count of 0 never reaches the modulo.
    for (int i = 0; i < count; ++i) p.push_back(points[(offset + i) % count]);
    Add(name, std::move(p));
}

void PlotLine(const char* name, const double* values, int count, double xStart, double xStep) {
    std::vector<ImVec2> p;
    for (int i = 0; i < count; ++i) p.emplace_back(static_cast<float>(xStart + i * xStep), static_cast<float>(values[i]));
    Add(name, std::move(p));
}

void PlotLine(const char* name, const int* values, int count, double xStart, double xStep) {
    std::vector<ImVec2> p;
    for (int i = 0; i < count; ++i) p.emplace_back(static_cast<float>(xStart + i * xStep), static_cast<float>(values[i]));
    Add(name, std::move(p));
}

// Picks one channel out of interleaved samples: with stride 2 and channel 1, sample 3 is read from
// index 7. The minimum and maximum are only widened, never initialised, so the caller sets their
// starting values and can carry them over several calls.
void PlotLine(const char* name, const float* interleaved, int count, int stride, int channel, double* minSeen, double* maxSeen) {
    std::vector<ImVec2> p;
    for (int i = 0; i < count; ++i) {
        const float v = interleaved[static_cast<size_t>(stride) * static_cast<size_t>(i) + static_cast<size_t>(channel)];
        if (minSeen != nullptr && v < *minSeen) *minSeen = v;
        if (maxSeen != nullptr && v > *maxSeen) *maxSeen = v;
        p.emplace_back(static_cast<float>(i), v);
    }
    Add(name, std::move(p));
}

void EndPlot() {
    if (!g_state.active) return;
    State& s = g_state;
    if (s.fitX || s.fitY) {
        double x0 = DBL_MAX, x1 = -DBL_MAX, y0 = DBL_MAX, y1 = -DBL_MAX;
        for (const Series& l : s.series) {
            for (const ImVec2& p : l.points) {
                x0 = std::min(x0, static_cast<double>(p.x));
                x1 = std::max(x1, static_cast<double>(p.x));
                y0 = std::min(y0, static_cast<double>(p.y));
                y1 = std::max(y1, static_cast<double>(p.y));
            }
        }
        // With no points at all the minimum stays above the maximum and the configured limits are
        // kept. If all values are equal the range is stretched by 1, so a flat line at 5 gets the
        // range 5 to 6 and lies on the bottom edge.
        if (x0 <= x1 && s.fitX) {
            s.xMin = x0;
            s.xMax = x1 > x0 ? x1 : x0 + 1;
        }
        if (y0 <= y1 && s.fitY) {
            s.yMin = y0;
            s.yMax = y1 > y0 ? y1 : y0 + 1;
        }
    }
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImRect area(ImVec2(s.rect.Min.x + 4, s.rect.Min.y + 4), ImVec2(s.rect.Max.x - 4, s.rect.Max.y - 4));
    // Points beyond fixed limits are still mapped and drawn, and this clip rectangle is what cuts
    // them off at the plot's inner edge.
    dl->PushClipRect(area.Min, area.Max, true);
    // Limits set by SetupAxes may be equal, and the fallback to 1 avoids a division by zero.
    const double xr = s.xMax - s.xMin != 0 ? s.xMax - s.xMin : 1;
    const double yr = s.yMax - s.yMin != 0 ? s.yMax - s.yMin : 1;
    // Screen y grows downwards, so y is measured up from the bottom edge. On an area 100 high with
    // limits 0 to 1, a value of 0.25 lands 25 above the bottom.
    const auto map = [&](const ImVec2& p) {
        return ImVec2(area.Min.x + static_cast<float>((p.x - s.xMin) / xr) * area.GetWidth(),
                      area.Max.y - static_cast<float>((p.y - s.yMin) / yr) * area.GetHeight());
    };
    for (const Series& l : s.series) {
        // Segments join neighbouring points, so a line with fewer than two points draws nothing
        // here yet still gets its legend entry.
        for (size_t i = 1; i < l.points.size(); ++i) {
            const ImVec2 a = map(l.points[i - 1]);
            const ImVec2 b = map(l.points[i]);
            if (l.fillAlpha > 0) {
                ImVec4 c = ImGui::ColorConvertU32ToFloat4(l.colour);
                c.w *= l.fillAlpha;
                const ImU32 fill = ImGui::GetColorU32(c);
                dl->AddQuadFilled(a, b, ImVec2(b.x, area.Max.y), ImVec2(a.x, area.Max.y), fill);
            }
            dl->AddLine(a, b, l.colour, 1.0f);
        }
    }
    // Legend, north-east, laid out horizontally.
    float x = area.Max.x - 4;
    g_lastLines.clear();
    // Goes backwards from the right edge so that the names read left to right in plotting order.
    // An entry with text 30 wide takes 44: an 8 wide swatch, a gap of 2, the text and a gap of 4.
    for (auto it = s.series.rbegin(); it != s.series.rend(); ++it) {
        const ImVec2 size = ImGui::CalcTextSize(it->name.c_str());
        x -= size.x + 14;
        dl->AddRectFilled(ImVec2(x, area.Min.y + 4), ImVec2(x + 8, area.Min.y + 12), it->colour);
        dl->AddText(ImVec2(x + 10, area.Min.y + 2), IM_COL32_WHITE, it->name.c_str());
    }
    for (const Series& l : s.series) g_lastLines.push_back(l.name);
    if (!s.xTitle.empty())
        dl->AddText(ImVec2(area.Min.x + area.GetWidth() / 2, area.Max.y - 16), IM_COL32_WHITE, s.xTitle.c_str());
    if (!s.yTitle.empty()) dl->AddText(ImVec2(area.Min.x + 2, area.Min.y + 2), IM_COL32_WHITE, s.yTitle.c_str());
    dl->PopClipRect();
    s.active = false;
}

int AddColormap(const char* name, const std::vector<uint32_t>& colours) {
    // Registering a known name returns the existing index and ignores the new colours, so callers
    // may repeat the call every frame.
    for (size_t i = 0; i < g_mapNames.size(); ++i)
        if (g_mapNames[i] == name) return static_cast<int>(i);
    g_mapNames.emplace_back(name);
    g_maps.emplace_back(colours.begin(), colours.end());
    return static_cast<int>(g_maps.size()) - 1;
}

void PushColormap(int map) {
    if (map < 0 || map >= static_cast<int>(g_maps.size())) return;
    g_mapStack.push_back(map);
    g_mapCursor = 0;
}

void PopColormap() {
    if (!g_mapStack.empty()) g_mapStack.pop_back();
}

const std::vector<std::string>& LastLines() { return g_lastLines; }

}  // namespace OverlayPlot
